#include "platform/linux/ManifestSignature.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>

#include "core/BundleManifest.h"
#include "core/UniqueFd.h"

namespace nocturo {
namespace {

using noxa::BundleManifest;
using noxa::UniqueFd;

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct MdFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct DirClose {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// Reads from `fd` to its end, at most `limit` bytes; nothing on an error or a longer file.
std::optional<std::string> readAll(int fd, std::size_t limit) {
    std::string bytes;
    std::array<char, std::size_t{64} * 1024> buffer{};
    while (true) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            return bytes;
        if (bytes.size() + static_cast<std::size_t>(got) > limit)
            return std::nullopt;
        bytes.append(buffer.data(), static_cast<std::size_t>(got));
    }
}

UniqueFd openRegular(int folder, const char* name) {
    UniqueFd file(::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat info {};
    if (!file || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return UniqueFd();
    return file;
}

std::optional<std::string> sha256(int fd) {
    const std::unique_ptr<EVP_MD_CTX, MdFree> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        return std::nullopt;
    std::array<unsigned char, std::size_t{64} * 1024> buffer{};
    while (true) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        if (EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(got)) != 1)
            return std::nullopt;
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1)
        return std::nullopt;
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 0xF];
    }
    return text;
}

bool signatureMatches(const std::string& publicKeyPem, const std::string& message,
                      const std::string& signature) {
    const std::unique_ptr<BIO, BioFree> bio(
        BIO_new_mem_buf(publicKeyPem.data(), static_cast<int>(publicKeyPem.size())));
    if (!bio)
        return false;
    const std::unique_ptr<EVP_PKEY, PkeyFree> key(
        PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519)
        return false;
    const std::unique_ptr<EVP_MD_CTX, MdFree> context(EVP_MD_CTX_new());
    if (!context ||
        EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
        return false;
    }
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                            signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()),
                            message.size()) == 1;
}

// Compares everything under one folder of "Contents" with the manifest; `seen` collects the
// listed paths that were found.
class Walk final {
public:
    Walk(const BundleManifest& manifest, std::set<std::string>& seen)
        : m_manifest(manifest), m_seen(seen) {}

    noxa::Status<std::string> folder(int fd, const std::string& prefix, int depth) {
        if (depth > ManifestSignature::maxDepth)
            return prefix + ": folders nested too deeply";
        UniqueFd listing(::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!listing)
            return prefix + ": can't be read";
        const std::unique_ptr<DIR, DirClose> dir(::fdopendir(listing.get()));
        if (!dir)
            return prefix + ": can't be read";
        listing.release();
        while (const dirent* entry = ::readdir(dir.get())) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            if (auto checked = item(fd, name, prefix + name, depth); !checked)
                return checked;
        }
        return {};
    }

private:
    noxa::Status<std::string> item(int fd, const std::string& name, const std::string& path,
                                   int depth) {
        struct stat info {};
        if (::fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            return path + ": can't be read";
        if (S_ISDIR(info.st_mode)) {
            UniqueFd sub(
                ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!sub)
                return path + ": can't be read";
            return folder(sub.get(), path + "/", depth + 1);
        }
        if (path == BundleManifest::manifestPath || path == BundleManifest::signaturePath)
            return {};
        const auto listed = m_manifest.files.find(path);
        if (listed == m_manifest.files.end())
            return path + ": not in the seal";
        const BundleManifest::Entry& entry = listed->second;
        if (S_ISREG(info.st_mode)) {
            if (entry.kind != BundleManifest::Entry::Kind::file)
                return path + ": a file where the seal has a link";
            UniqueFd file = openRegular(fd, name.c_str());
            const auto hash = file ? sha256(file.get()) : std::nullopt;
            if (!hash)
                return path + ": can't be read";
            if (*hash != entry.value)
                return path + ": changed after signing";
        } else if (S_ISLNK(info.st_mode)) {
            if (entry.kind != BundleManifest::Entry::Kind::symlink)
                return path + ": a link where the seal has a file";
            std::string target(PATH_MAX, '\0');
            const ssize_t length = ::readlinkat(fd, name.c_str(), target.data(), target.size());
            if (length < 0 || static_cast<std::size_t>(length) >= target.size())
                return path + ": can't be read";
            target.resize(static_cast<std::size_t>(length));
            if (target != entry.value)
                return path + ": link changed after signing";
        } else {
            return path + ": neither a file, a folder nor a link";
        }
        m_seen.insert(path);
        return {};
    }

    const BundleManifest& m_manifest;
    std::set<std::string>& m_seen;
};

// Gives back OpenSSL's state of the calling thread (its error queue, made by the key's parsing)
// when it goes out of scope. Checks run on the run loop's pool threads, which Qt never joins: a
// thread still ending as the app exits has not given that state back yet, and LeakSanitizer
// counts it lost.
struct OpenSslThreadState {
    OpenSslThreadState() = default;
    OpenSslThreadState(const OpenSslThreadState&) = delete;
    OpenSslThreadState& operator=(const OpenSslThreadState&) = delete;
    ~OpenSslThreadState() { OPENSSL_thread_stop(); }
};

}  // namespace

noxa::Status<std::string> ManifestSignature::verify(const std::string& bundlePath,
                                                    const noxa::SigningRequirement& requirement) {
    const OpenSslThreadState givenBackAtTheEnd;
    UniqueFd contents(::open((bundlePath + "/Contents").c_str(),
                             O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!contents)
        return std::string("no Contents folder");
    UniqueFd seal(::openat(contents.get(), BundleManifest::folder,
                           O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    UniqueFd manifestFile = seal ? openRegular(seal.get(), "CodeResources") : UniqueFd();
    UniqueFd signatureFile = seal ? openRegular(seal.get(), "CodeSignature") : UniqueFd();
    if (!manifestFile || !signatureFile)
        return std::string("not signed");
    const auto manifestBytes = readAll(manifestFile.get(), maxManifestBytes);
    const auto signature = readAll(signatureFile.get(), 1024);
    if (!manifestBytes || !signature)
        return std::string("the signature can't be read");
    if (!signatureMatches(m_publicKeyPem, *manifestBytes, *signature))
        return std::string("not signed by the trusted key");

    const auto manifest = BundleManifest::decode(*manifestBytes);
    if (!manifest)
        return std::string("the seal is malformed");
    if (manifest->identifier != requirement.identifier)
        return "sealed for " + manifest->identifier + ", not " + requirement.identifier;
    if (manifest->team != requirement.team)
        return "sealed by team " + manifest->team + ", not " + requirement.team;

    std::set<std::string> seen;
    if (auto walked = Walk(*manifest, seen).folder(contents.get(), "", 0); !walked)
        return walked;
    for (const auto& [path, entry] : manifest->files) {
        if (seen.count(path) == 0)
            return path + ": missing";
    }
    return {};
}

}  // namespace nocturo
