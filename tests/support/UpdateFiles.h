// Files for the update tests: small bundles on disk, zip archives with any entries (also the
// malformed ones a real zip tool would refuse to make), and snapshots of a folder tree to show
// that a failed install changed nothing.
//
//   makeBundle(temp + "/Nocturo.app", "1.4");
//   writeZip(temp + "/Nocturo.zip", entriesOf(temp + "/new", ""));
//   const auto before = snapshot(bundle);
//   ... EXPECT_EQ(snapshot(bundle), before);
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace nocturo::test {

inline void writeFile(const std::string& path, const std::string& bytes,
                      std::filesystem::perms permissions = std::filesystem::perms(0644)) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    std::filesystem::permissions(path, permissions);
}

inline std::string readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

inline std::string infoPlist(const std::string& version,
                             const std::string& identifier = "app.nocturo.Nocturo") {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n<dict>\n"
           "\t<key>CFBundleIdentifier</key>\n\t<string>" +
           identifier +
           "</string>\n"
           "\t<key>CFBundleShortVersionString</key>\n\t<string>" +
           version +
           "</string>\n"
           "\t<key>NocturoTeamIdentifier</key>\n\t<string>NOCTURODEV</string>\n"
           "</dict>\n</plist>\n";
}

// A bundle of version `version`: Info.plist, an executable and a helper.
inline void makeBundle(const std::string& bundle, const std::string& version) {
    writeFile(bundle + "/Contents/Info.plist", infoPlist(version));
    writeFile(bundle + "/Contents/MacOS/Nocturo", "#!/bin/sh\necho " + version + "\n",
              std::filesystem::perms(0755));
    writeFile(bundle + "/Contents/Helpers/noxa", "noxa " + version + "\n",
              std::filesystem::perms(0755));
}

// Every file, folder and link under `root`: path → what it holds ("file:{mode}:{bytes}",
// "link:{target}", "folder").
inline std::map<std::string, std::string> snapshot(const std::string& root) {
    std::map<std::string, std::string> entries;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(root, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        const std::string path = it->path().lexically_relative(root).string();
        const auto status = std::filesystem::symlink_status(it->path());
        if (std::filesystem::is_symlink(status)) {
            entries[path] = "link:" + std::filesystem::read_symlink(it->path()).string();
        } else if (std::filesystem::is_directory(status)) {
            entries[path] = "folder";
        } else {
            entries[path] = "file:" + std::to_string(static_cast<int>(status.permissions())) + ":" +
                            readFile(it->path().string());
        }
    }
    return entries;
}

struct ZipEntry {
    enum class Kind { file, folder, symlink };
    std::string name;
    Kind kind = Kind::file;
    std::string data;  // a file's bytes or a link's target
    int mode = 0644;
};

// Every file, folder and link under `root`, named `prefix` + its relative path.
inline std::vector<ZipEntry> entriesOf(const std::string& root, const std::string& prefix) {
    std::vector<ZipEntry> entries;
    for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
        const std::string name = prefix + item.path().lexically_relative(root).string();
        const auto status = std::filesystem::symlink_status(item.path());
        const int mode = static_cast<int>(status.permissions());
        if (std::filesystem::is_symlink(status)) {
            entries.push_back({name, ZipEntry::Kind::symlink,
                               std::filesystem::read_symlink(item.path()).string(), 0777});
        } else if (std::filesystem::is_directory(status)) {
            entries.push_back({name + "/", ZipEntry::Kind::folder, {}, mode});
        } else {
            entries.push_back({name, ZipEntry::Kind::file, readFile(item.path().string()), mode});
        }
    }
    return entries;
}

// Writes a zip archive of exactly `entries`, names as given.
inline bool writeZip(const std::string& path, const std::vector<ZipEntry>& entries) {
    struct Free {
        void operator()(archive* a) const { archive_write_free(a); }
    };
    const std::unique_ptr<archive, Free> zip(archive_write_new());
    if (archive_write_set_format_zip(zip.get()) != ARCHIVE_OK ||
        archive_write_open_filename(zip.get(), path.c_str()) != ARCHIVE_OK) {
        return false;
    }
    for (const ZipEntry& item : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, item.name.c_str());
        archive_entry_set_perm(entry, static_cast<mode_t>(item.mode));
        switch (item.kind) {
            case ZipEntry::Kind::file:
                archive_entry_set_filetype(entry, AE_IFREG);
                archive_entry_set_size(entry, static_cast<la_int64_t>(item.data.size()));
                break;
            case ZipEntry::Kind::folder:
                archive_entry_set_filetype(entry, AE_IFDIR);
                break;
            case ZipEntry::Kind::symlink:
                archive_entry_set_filetype(entry, AE_IFLNK);
                archive_entry_set_symlink(entry, item.data.c_str());
                break;
        }
        const bool ok = archive_write_header(zip.get(), entry) == ARCHIVE_OK &&
                        (item.kind != ZipEntry::Kind::file ||
                         archive_write_data(zip.get(), item.data.data(), item.data.size()) ==
                             static_cast<la_ssize_t>(item.data.size()));
        archive_entry_free(entry);
        if (!ok)
            return false;
    }
    return archive_write_close(zip.get()) == ARCHIVE_OK;
}

// The zip archive `bytes` with every entry's uncompressed size, in its headers and data
// descriptors, said to be `size`: a bomb's way to pass a check of the declared sizes.
inline std::string understateSizes(std::string bytes, std::uint32_t size) {
    const auto put = [&bytes, size](std::size_t at) {
        for (int i = 0; i < 4; ++i)
            bytes[at + static_cast<std::size_t>(i)] = static_cast<char>((size >> (8 * i)) & 0xFF);
    };
    struct Field {
        const char* signature;
        std::size_t offset;
    };
    for (const Field field :
         {Field{"PK\x01\x02", 24}, Field{"PK\x03\x04", 22}, Field{"PK\x07\x08", 12}}) {
        for (std::size_t at = bytes.find(field.signature, 0, 4); at != std::string::npos;
             at = bytes.find(field.signature, at + 4, 4)) {
            if (at + field.offset + 4 <= bytes.size())
                put(at + field.offset);
        }
    }
    return bytes;
}

}  // namespace nocturo::test
