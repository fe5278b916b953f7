// Installing a downloaded copy of the app over the running bundle, in place.
//
// An install works in a hidden folder beside the bundle, ".nocturo-update-{UUID}", so that it
// is on the bundle's file system: the new "Contents" then takes the place of the old one with a
// single exchange of the two folders (the platform's `BundleSwap`), and the bundle is never
// without its contents. The folder
// (with the old contents after a success) goes when the `UpdateWorkFolder` goes; while it lives
// it is locked, so that a copy starting meanwhile does not take it for a crash's leftover.
//
// The unpacking is bounded before anything is written (the entries' declared sizes and count,
// and the free space) and while it writes (the bytes really produced), so that a small archive
// that expands enormously is refused early. What is unpacked reaches the disk (fsync) before
// the exchange, and the exchange itself before the old contents go. An install takes seconds
// for a large bundle: it runs away from the main thread.
//
//   auto work = UpdateWorkFolder::create(bundle);        // fails early for a read-only install
//   if (!work) return work.error();
//   ... download into work->path() + "/Nocturo.zip" ...
//   auto installed = UpdateInstaller::install(*work, zip, bundle, "1.4", signature, requirement,
//                                             swap, log);
//
// Every failure leaves the running bundle exactly as it was.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/Result.h"
#include "core/UniqueFd.h"
#include "core/UpdateFeed.h"
#include "engine/UpdateProblem.h"
#include "engine/platform/BundleSwap.h"
#include "engine/platform/CodeSignature.h"
#include "engine/platform/Log.h"

namespace nocturo {

class UpdateWorkFolder final {
public:
    static constexpr const char* prefix = ".nocturo-update-";

    // Checks that this user may change the bundle and its "Contents", then creates the folder
    // beside the bundle. The problem is the file-system error's sentence.
    static noxa::Result<UpdateWorkFolder, UpdateProblem> create(const std::string& bundle);

    UpdateWorkFolder(UpdateWorkFolder&& other) noexcept;
    UpdateWorkFolder& operator=(UpdateWorkFolder&&) = delete;
    UpdateWorkFolder(const UpdateWorkFolder&) = delete;
    // Removes the folder and everything in it, ignoring errors.
    ~UpdateWorkFolder();

    [[nodiscard]] const std::string& path() const { return m_path; }
    bool operator==(const UpdateWorkFolder& other) const { return m_path == other.m_path; }

private:
    UpdateWorkFolder(std::string path, noxa::UniqueFd lock)
        : m_path(std::move(path)), m_lock(std::move(lock)) {}
    std::string m_path;
    noxa::UniqueFd m_lock;  // held for the folder's life
};

// How far an archive may expand. The expanded size is at most `ratio` times the archive's and
// never more than `maxBytes`; a bundle's files compress by a few times, a bomb by a million.
struct UnpackLimits {
    std::uint64_t ratio = 40;
    std::uint64_t maxBytes = 1024ull * 1024 * 1024;
    std::uint64_t maxEntries = 20000;
    // Free space that must be left on the file system once everything is unpacked.
    std::uint64_t spare = 64ull * 1024 * 1024;
};

namespace UpdateInstaller {

// Unpacks the zip archive at `zip` into the existing folder `into`, refusing entries with an
// absolute path or "..", writing through links, and anything but folders, files and links.
// Entries keep their permission bits (less set-id and sticky) and their "user." extended
// attributes. Any refusal, a damaged archive or one past `limits` is `badArchive`; too little
// free space is a `fileSystem` problem that says how much is needed. What was written stays in
// `into` for the caller to remove.
noxa::Status<UpdateProblem> unpack(const std::string& zip, const std::string& into,
                                   const UnpackLimits& limits = {});

// The steps of an install, for tests that stop it there: "unpacked", "verified", "exchanged".
using StepHook = std::function<void(std::string_view step)>;

// Unpacks `zip` in `work`, checks that it holds "Nocturo.app" with a version newer than
// `runningVersion`, then its seal against `requirement`, puts it on disk, and only then
// exchanges its "Contents" with the bundle's through `swap`. Gives the installed version. Safe
// to run away from the main thread when `log` is.
noxa::Result<std::string, UpdateProblem> install(
    const UpdateWorkFolder& work, const std::string& zip, const std::string& bundle,
    const std::string& runningVersion, CodeSignature& signature,
    const noxa::SigningRequirement& requirement, BundleSwap& swap, Log& log,
    const UnpackLimits& limits = {}, const StepHook& step = nullptr);

}  // namespace UpdateInstaller
}  // namespace nocturo
