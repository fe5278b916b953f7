/*
 * Unpacks a downloaded zip beside the bundle, checks what came out and exchanges its "Contents"
 * with the bundle's. A work folder must exist first; it owns the lock and the cleanup, so an early
 * return needs no tidying of its own. Unpacking reads the archive twice, once for the headers and
 * once for the data, with the same byte limit for both. The bundle itself is touched only by the
 * exchange, after the version and the seal have passed; problems after that point are logged and
 * no longer fail the install.
 */
#include "engine/UpdateInstaller.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "core/Uuid.h"
#include "engine/BundleInfo.h"
#include "engine/FileTree.h"
#include "engine/Logger.h"

namespace nocturo {
namespace {

// Lets a unique_ptr own the libarchive reader, so that every early return in the unpacking closes
// it.
struct ReadFree {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteFree {
    void operator()(archive* a) const { archive_write_free(a); }
};

// "/opt/Nocturo.app" gives "/opt", "/Nocturo.app" gives "/" and a bare "Nocturo.app" gives ".".
// The path must not end in a slash: "/opt/Nocturo.app/" would give the bundle itself.
std::string parentOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// A name the archive may use: relative, with no ".." part.
bool isSafeEntryName(std::string_view name) {
    if (name.empty() || name.starts_with('/'))
        return false;
    // Compares whole parts, so "a/../b" is refused at its second part while "a..b" passes. The
    // trailing slash of a folder entry such as "a/" leaves an empty rest, which ends the loop.
    while (!name.empty()) {
        const auto slash = name.find('/');
        if (name.substr(0, slash) == "..")
            return false;
        if (slash == std::string_view::npos)
            break;
        name.remove_prefix(slash + 1);
    }
    return true;
}

// Only the zip format is enabled, so other archive kinds fail to read. A reader goes forward only,
// which is why each pass of the unpacking opens its own. Null when the file can't be opened.
std::unique_ptr<archive, ReadFree> openArchive(const std::string& zip) {
    std::unique_ptr<archive, ReadFree> reader(archive_read_new());
    if (!reader)
        return nullptr;
    archive_read_support_format_zip(reader.get());
    if (archive_read_open_filename(reader.get(), zip.c_str(), std::size_t{64} * 1024) != ARCHIVE_OK)
        return nullptr;
    return reader;
}

// A name and a kind the archive may use: a safe relative name; a folder, file or link.
bool isAcceptable(archive_entry* entry) {
    const char* name = archive_entry_pathname(entry);
    const mode_t type = archive_entry_filetype(entry);
    // The null test must come first, as a string_view can't be made from null. A hard link carries
    // a second path, which the unpacking would neither check nor put under its folder, so it is
    // refused whatever its type.
    return name != nullptr && isSafeEntryName(name) && archive_entry_hardlink(entry) == nullptr &&
           (type == AE_IFREG || type == AE_IFDIR || type == AE_IFLNK);
}

// Only the user's own attributes: "security." (file capabilities), "trusted." and "system."
// (access lists) would give the files more than the seal vouches for.
void keepUserAttributes(archive_entry* entry) {
    // The names and values are copied because the pointers lead into the entry's own list, which
    // is cleared before the kept ones are added back.
    std::vector<std::pair<std::string, std::string>> kept;
    archive_entry_xattr_reset(entry);
    const char* name = nullptr;
    const void* value = nullptr;
    std::size_t size = 0;
    while (archive_entry_xattr_next(entry, &name, &value, &size) == ARCHIVE_OK) {
        if (name != nullptr && std::string_view(name).starts_with("user."))
            kept.emplace_back(name, std::string(static_cast<const char*>(value), size));
    }
    archive_entry_xattr_clear(entry);
    for (const auto& [key, bytes] : kept)
        archive_entry_xattr_add_entry(entry, key.c_str(), bytes.data(), bytes.size());
}

// Whether `path` is a real folder (not a link to one).
bool isFolder(const std::string& path) {
    // lstat looks at the link itself; stat would follow it and accept a link to a folder
    // elsewhere.
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

noxa::Result<UpdateWorkFolder, UpdateProblem> UpdateWorkFolder::create(const std::string& bundle) {
    // Exchanging "Contents" rewrites entries of the bundle folder and the ".." of "Contents".
    for (const std::string& path : {bundle, bundle + "/Contents"}) {
        // AT_EACCESS asks for the effective user, whose rights decide the later writes; without it
        // the real user would be asked.
        if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)
            return UpdateProblem::fileSystem("Can't write to", path, errno);
    }
    const std::string path = parentOf(bundle) + "/" + prefix + noxa::Uuid::random().text();
    if (::mkdir(path.c_str(), 0700) != 0)
        return UpdateProblem::fileSystem("Can't create", path, errno);
    noxa::UniqueFd lock = FileTree::lock(path);
    if (!lock) {
        // Saved first, since rmdir may overwrite errno and the message would then give the wrong
        // reason.
        const int error = errno;
        ::rmdir(path.c_str());
        return UpdateProblem::fileSystem("Can't lock", path, error);
    }
    return UpdateWorkFolder(path, std::move(lock));
}

// The exchange leaves the other path surely empty, which is what its destructor tests; a plain
// move promises no particular value, and the folder could be removed while the new owner still
// uses it.
UpdateWorkFolder::UpdateWorkFolder(UpdateWorkFolder&& other) noexcept
    : m_path(std::exchange(other.m_path, {})), m_lock(std::move(other.m_lock)) {}

// The body runs before the members are destroyed, so the lock is still held while the folder is
// being removed.
UpdateWorkFolder::~UpdateWorkFolder() {
    if (!m_path.empty())
        FileTree::remove(m_path);
}

namespace UpdateInstaller {

noxa::Status<UpdateProblem> unpack(const std::string& zip, const std::string& into,
                                   const UnpackLimits& limits) {
    struct stat archiveInfo {};
    if (::stat(zip.c_str(), &archiveInfo) != 0)
        return UpdateProblem::badArchive();
    const auto archiveBytes = static_cast<std::uint64_t>(archiveInfo.st_size);
    // Dividing first keeps the product from overflowing; the ratio must not be zero. With the
    // default limits the turning point is 26,843,545 bytes: a 10 MiB archive may expand to 400
    // MiB, a 30 MiB one to the full 1 GiB.
    const std::uint64_t allowed = archiveBytes > limits.maxBytes / limits.ratio
                                      ? limits.maxBytes
                                      : archiveBytes * limits.ratio;

    // First the headers alone: what the entries say they hold, before a byte is written.
    std::uint64_t declared = 0;
    {
        auto reader = openArchive(zip);
        if (!reader)
            return UpdateProblem::badArchive();
        std::uint64_t entries = 0;
        while (true) {
            archive_entry* entry = nullptr;
            const int next = archive_read_next_header(reader.get(), &entry);
            if (next == ARCHIVE_EOF)
                break;
            // The count is raised last, so exactly maxEntries entries still pass and the next one
            // is refused. Warnings from the library are accepted, as the entry is still usable.
            if ((next != ARCHIVE_OK && next != ARCHIVE_WARN) || !isAcceptable(entry) ||
                ++entries > limits.maxEntries) {
                return UpdateProblem::badArchive();
            }
            if (archive_entry_filetype(entry) == AE_IFREG) {
                // A file without a stated size can't be counted here, nor held to its size in the
                // second pass.
                if (!archive_entry_size_is_set(entry) || archive_entry_size(entry) < 0)
                    return UpdateProblem::badArchive();
                declared += static_cast<std::uint64_t>(archive_entry_size(entry));
                if (declared > allowed)
                    return UpdateProblem::badArchive();
            }
        }
    }
    struct statvfs space {};
    // Counts the blocks open to ordinary users, not those reserved for root. If the file system
    // can't be asked, the unpacking goes on and a full disk shows up as a failed write.
    if (::statvfs(into.c_str(), &space) == 0) {
        const std::uint64_t free = static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize;
        const std::uint64_t needed = declared + limits.spare;
        constexpr std::uint64_t mebibyte = std::uint64_t{1024} * 1024;
        if (free < needed) {
            // Rounds up, so a single missing byte reads as 1 MB. With 100 MiB free, 60 MiB
            // declared and 64 MiB to spare, it asks for 24 MB more.
            return UpdateProblem::fileSystem(
                "There isn't enough free space in " + into + " to unpack the update: it needs " +
                std::to_string((needed - free + mebibyte - 1) / mebibyte) + " MB more.");
        }
    }

    // Then the data, counted as it comes: a header may understate what its entry expands to.
    auto reader = openArchive(zip);
    const std::unique_ptr<archive, WriteFree> writer(archive_write_disk_new());
    if (!reader || !writer)
        return UpdateProblem::badArchive();
    // Entry names are checked before the folder is put in front of them, which is why the
    // library's own absolute-path refusal cannot be used: every name it sees is absolute.
    archive_write_disk_set_options(
        writer.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_XATTR |
                          ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
    std::uint64_t written = 0;
    while (true) {
        archive_entry* entry = nullptr;
        const int next = archive_read_next_header(reader.get(), &entry);
        if (next == ARCHIVE_EOF)
            break;
        if ((next != ARCHIVE_OK && next != ARCHIVE_WARN) || !isAcceptable(entry))
            return UpdateProblem::badArchive();
        const char* name = archive_entry_pathname(entry);
        // The archive's permission bits, without set-id or sticky bits.
        archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
        keepUserAttributes(entry);
        // Folders and links get a limit of zero, so any data that comes with them is refused.
        const std::uint64_t entryLimit = archive_entry_filetype(entry) == AE_IFREG
                                             ? static_cast<std::uint64_t>(archive_entry_size(entry))
                                             : 0;
        // The new path is built in full before the call, because the name points into the entry
        // being changed. It also has to follow the acceptance check, which refuses absolute names.
        archive_entry_set_pathname(entry, (into + "/" + name).c_str());

        if (archive_write_header(writer.get(), entry) != ARCHIVE_OK)
            return UpdateProblem::badArchive();
        const void* block = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        std::uint64_t entryBytes = 0;
        while (true) {
            const int read = archive_read_data_block(reader.get(), &block, &size, &offset);
            if (read == ARCHIVE_EOF)
                break;
            // Counted before the write, so the block that crosses a limit never reaches the disk.
            entryBytes += size;
            written += size;
            if (read != ARCHIVE_OK || entryBytes > entryLimit || written > allowed ||
                archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK) {
                return UpdateProblem::badArchive();
            }
        }
        if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK)
            return UpdateProblem::badArchive();
    }
    // Closing applies the folder permissions and times that the library puts off until the files
    // are in. It is called here because the deleter, which would also close, drops the result.
    if (archive_write_close(writer.get()) != ARCHIVE_OK)
        return UpdateProblem::badArchive();
    return {};
}

noxa::Result<std::string, UpdateProblem> install(const UpdateWorkFolder& work,
                                                 const std::string& zip, const std::string& bundle,
                                                 const std::string& runningVersion,
                                                 CodeSignature& signature,
                                                 const noxa::SigningRequirement& requirement,
                                                 BundleSwap& swap, Log& log,
                                                 const UnpackLimits& limits, const StepHook& step) {
    const auto reached = [&step](std::string_view name) {
        if (step)
            step(name);
    };
    // A subfolder of its own keeps the archive's entries apart from whatever else is in the work
    // folder. It must not exist yet, so a work folder serves one install.
    const std::string unpacked = work.path() + "/unpacked";
    if (::mkdir(unpacked.c_str(), 0700) != 0)
        return UpdateProblem::fileSystem("Can't create", unpacked, errno);
    if (auto done = unpack(zip, unpacked, limits); !done)
        return done.error();
    reached("unpacked");

    const std::string app = unpacked + "/Nocturo.app";
    if (!isFolder(app))
        return UpdateProblem::badArchive();
    const std::optional<std::string> version = BundleInfo::shortVersion(app);
    if (!version)
        return UpdateProblem::badArchive();
    if (!noxa::UpdateFeed::isVersion(*version, runningVersion))
        return UpdateProblem::notNewer();

    // Checks the unpacked files themselves, the same ones the exchange moves, while the bundle is
    // still untouched. The detail goes to the log and the caller gets a general sentence.
    if (auto sealed = signature.verify(app, requirement); !sealed) {
        Logger(log, "update").error("Update refused: " + sealed.error());
        return UpdateProblem::untrusted();
    }
    reached("verified");

    // On disk before it takes the old contents' place: after a power cut the bundle holds
    // either the old contents or the whole new ones.
    if (auto synced = FileTree::sync(app + "/Contents"); !synced)
        return UpdateProblem::fileSystem("Can't save the update to disk: " + synced.error() + ".");
    // One step: either both folders trade places or nothing changes.
    if (auto swapped = swap.exchange(bundle + "/Contents", app + "/Contents"); !swapped)
        return swapped.error();
    // The exchange itself on disk before the old contents are removed with the work folder.
    for (const std::string& folder : {bundle, app}) {
        // Both folders had an entry replaced, so both are flushed. A failure is only logged: the
        // new contents are already in place, and returning a problem would claim otherwise.
        if (auto synced = FileTree::syncFolder(folder); !synced)
            Logger(log, "update").error("Couldn't flush the exchange: " + synced.error());
    }
    reached("exchanged");
    // The unpacked app now holds the old contents, so the version must be the one read before the
    // exchange.
    return *version;
}

}  // namespace UpdateInstaller
}  // namespace nocturo
