/*
 * Opens fake watches on real folders and runs their callbacks when told to. Each watch handle is
 * the lasting owner of its record while the watcher keeps weak pointers, so destroying the handle
 * is what closes the watch. Dropping a watch only clears its live flag. Callbacks run inside the
 * firing call and may open or close watches.
 */
#include "platform/fake/FakeDirectoryWatcher.h"

#include <sys/stat.h>

#include <algorithm>

namespace nocturo {

class FakeDirectoryWatcher::FakeWatch final : public DirectoryWatch {
public:
    explicit FakeWatch(std::shared_ptr<Record> record) : m_record(std::move(record)) {}
    [[nodiscard]] std::uint64_t inode() const override { return m_record->inode; }
    [[nodiscard]] bool isLive() const override { return m_record->live; }

private:
    std::shared_ptr<Record> m_record;
};

std::unique_ptr<DirectoryWatch> FakeDirectoryWatcher::watch(const std::string& path,
                                                            std::function<void()> onChange) {
    if (m_refuse)
        return nullptr;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return nullptr;
    auto record = std::make_shared<Record>();
    record->path = path;
    record->inode = static_cast<std::uint64_t>(info.st_ino);
    record->onChange = std::make_shared<std::function<void()>>(std::move(onChange));
    // Forgets closed watches; m_openedPaths still keeps the full history.
    std::erase_if(m_records, [](const std::weak_ptr<Record>& r) { return r.expired(); });
    m_records.push_back(record);
    m_openedPaths.push_back(path);
    ++m_opened;
    return std::make_unique<FakeWatch>(std::move(record));
}

void FakeDirectoryWatcher::notify(const std::string& path) {
    // Collected first: a callback may close its own watch or open new ones.
    std::vector<std::weak_ptr<Record>> targets;
    for (const auto& weak : m_records) {
        auto record = weak.lock();
        if (record && record->live && record->path == path)
            targets.push_back(record);
    }
    for (const auto& weak : targets) {
        auto record = weak.lock();
        // Checked again because an earlier callback may have changed things: with two watches on a
        // path, if the first callback destroys the second watch, the second is not called.
        if (!record || !record->live)
            continue;
        const auto onChange = record->onChange;
        // Let go before the call, so a callback that destroys its own watch closes it at once; the
        // copied onChange keeps the running function alive.
        record.reset();
        if (*onChange)
            (*onChange)();
    }
}

void FakeDirectoryWatcher::drop(const std::string& path) {
    for (const auto& weak : m_records) {
        if (auto record = weak.lock(); record && record->path == path)
            record->live = false;
    }
}

void FakeDirectoryWatcher::vanish(const std::string& path) {
    std::vector<std::shared_ptr<std::function<void()>>> told;
    for (const auto& weak : m_records) {
        if (auto record = weak.lock(); record && record->live && record->path == path) {
            // Every matching watch is marked before the first callback runs, so callbacks already
            // see isLive() as false on all of them.
            record->live = false;
            told.push_back(record->onChange);
        }
    }
    for (const auto& onChange : told) {
        if (*onChange)
            (*onChange)();
    }
}

int FakeDirectoryWatcher::watchesOpened(const std::string& path) const {
    return static_cast<int>(std::count(m_openedPaths.begin(), m_openedPaths.end(), path));
}

int FakeDirectoryWatcher::openWatches(const std::string& path) const {
    return static_cast<int>(std::count_if(m_records.begin(), m_records.end(), [&](const auto& w) {
        auto record = w.lock();
        // Dropped watches count too, until their handle is destroyed.
        return record && record->path == path;
    }));
}

}  // namespace nocturo
