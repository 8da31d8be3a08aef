#include "hostFs.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

// ---- files ----------------------------------------------------------------

HostFile& HostFile::operator=(HostFile&& other) noexcept {
    if (this != &other) {
        close();
        file_ = other.file_;
        other.file_ = nullptr;
    }
    return *this;
}

int HostFile::getByte() { return file_ ? std::fgetc(file_) : -1; }

std::size_t HostFile::read(void* buffer, std::size_t count) {
    return file_ ? std::fread(buffer, 1, count, file_) : 0;
}

bool HostFile::putByte(std::uint8_t byte) { return file_ && std::fputc(byte, file_) != EOF; }

std::size_t HostFile::write(const void* data, std::size_t count) {
    return file_ ? std::fwrite(data, 1, count, file_) : 0;
}

bool HostFile::flush() { return file_ && std::fflush(file_) == 0; }

bool HostFile::seek(long position) { return file_ && std::fseek(file_, position, SEEK_SET) == 0; }

bool HostFile::seekEnd() { return file_ && std::fseek(file_, 0, SEEK_END) == 0; }

long HostFile::tell() { return file_ ? std::ftell(file_) : -1; }

bool HostFile::atEnd() const { return !file_ || std::feof(file_); }

bool HostFile::close() {
    if (!file_) return true;
    bool ok = std::fclose(file_) == 0;
    file_ = nullptr;
    return ok;
}

HostFile openHostFile(const std::string& path, const char* mode) {
    static constexpr const char* modes[] = {"rb", "r+b", "wb", "w+b"};
    if (std::none_of(std::begin(modes), std::end(modes), [&](const char* m) { return std::string_view(m) == mode; }))
        return HostFile();
    // "e": the file is not inherited by programs started later.
    return HostFile(std::fopen(path.c_str(), (std::string(mode) + "e").c_str()));
}

std::uint64_t hostFileSize(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return static_cast<std::uint64_t>(st.st_size);
    HostFile f = openHostFile(path, "rb");
    if (!f.isOpen() || !f.seekEnd()) return 0;
    long end = f.tell();
    return end < 0 ? 0 : static_cast<std::uint64_t>(end);
}

bool folderExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// ---- directory search -------------------------------------------------------

namespace {

char fold(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Glob matching with one backtracking point (the last '*'), so no pattern
// costs more than name length times pattern length.
bool matchFrom(const char* p, const char* n) {
    const char* star = nullptr;
    const char* mark = nullptr;
    while (*n) {
        if (*p == '*') {
            star = ++p;
            mark = n;
        } else if (*p && (*p == '?' || fold(*p) == fold(*n))) {
            ++p;
            ++n;
        } else if (star) {
            p = star;
            n = ++mark;
        } else {
            return false;
        }
    }
    while (*p == '*') ++p;
    // "X.*" also fits a name that ends where the dot would be.
    if (p[0] == '.' && p[1] == '*') {
        p += 2;
        while (*p == '*') ++p;
    }
    return !*p;
}

bool hasJokers(const std::string& s) { return s.find_first_of("?*") != std::string::npos; }

bool lessFolded(const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return fold(x) < fold(y); });
}

bool describe(const std::string& folder, const std::string& name, HostEntry& e) {
    struct stat st;
    if (stat((folder + name).c_str(), &st) != 0) return false;
    e.name = name;
    e.attributes = 0;
    if (S_ISDIR(st.st_mode)) e.attributes |= HA_FOLDER;
    if (S_ISREG(st.st_mode)) e.attributes |= HA_ARCHIVE;
    if (!(st.st_mode & S_IWUSR)) e.attributes |= HA_READONLY;
    if (name[0] == '.') e.attributes |= HA_HIDDEN;
    e.size = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;  // a folder's size means nothing
    struct tm t;
    if (!localtime_r(&st.st_mtime, &t)) return false;
    e.changed = {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec};
    return true;
}

}  // namespace

bool jokerMatch(const std::string& pattern, const std::string& name) { return matchFrom(pattern.c_str(), name.c_str()); }

int startSearch(HostSearch& search, const std::string& path, unsigned mask) {
    endSearch(search);
    search.active = true;
    search.mask = mask;
    std::size_t cut = path.find_last_of('/');
    std::string folder = cut == std::string::npos ? "" : path.substr(0, cut + 1);
    std::string pattern = cut == std::string::npos ? path : path.substr(cut + 1);
    if (pattern.empty()) return -1;

    DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return -1;
    while (dirent* d = readdir(dir)) {
        std::string name = d->d_name;
        if (!jokerMatch(pattern, name)) continue;
        HostEntry e;
        if (!describe(folder, name, e)) continue;
        if ((e.attributes & HA_FOLDER) && name[0] == '.') continue;
        if ((e.attributes & mask) != mask) continue;
        search.pending.push_back(std::move(e));
    }
    closedir(dir);
    std::stable_sort(search.pending.begin(), search.pending.end(),
                     [](const HostEntry& a, const HostEntry& b) { return lessFolded(a.name, b.name); });
    // A plain name found in the host's own spelling comes first.
    if (!hasJokers(pattern)) {
        auto exact = std::find_if(search.pending.begin(), search.pending.end(),
                                  [&](const HostEntry& e) { return e.name == pattern; });
        if (exact != search.pending.end()) std::rotate(search.pending.begin(), exact, exact + 1);
    }
    return nextEntry(search);
}

int nextEntry(HostSearch& search) {
    if (!search.active || search.next >= search.pending.size()) return -1;
    search.entry = std::move(search.pending[search.next++]);
    return 0;
}

void endSearch(HostSearch& search) {
    search.pending.clear();
    search.next = 0;
    search.active = false;
}

// ---- folders, names, attributes, space --------------------------------------

int createFolder(const std::string& path) { return mkdir(path.c_str(), 0777) == 0 ? 0 : -1; }

int removeFolder(const std::string& path) { return rmdir(path.c_str()) == 0 ? 0 : -1; }

int deleteFile(const std::string& path) { return unlink(path.c_str()) == 0 ? 0 : -1; }

int renameEntry(const std::string& from, const std::string& to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    // A file system that cannot refuse atomically: test first.
    struct stat st;
    if (lstat(to.c_str(), &st) == 0) return -1;
    return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : -1;
}

int setAttributes(const std::string& path, unsigned attributes) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return -1;
    mode_t mode = st.st_mode & 07777;
    mode = (attributes & HA_READONLY) ? mode & ~(S_IWUSR | S_IWGRP | S_IWOTH) : mode | S_IWUSR;
    return chmod(path.c_str(), mode) == 0 ? 0 : -1;
}

std::int32_t capFreeSpace(std::uint64_t bytes) {
    return bytes >= 0x80000000u ? 0x7FFFFFFF : static_cast<std::int32_t>(bytes);
}

std::int32_t freeSpace(const std::string& path) {
    struct statvfs vfs;
    if (statvfs(path.empty() ? "." : path.c_str(), &vfs) != 0) return -1;
    return capFreeSpace(static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize);
}
