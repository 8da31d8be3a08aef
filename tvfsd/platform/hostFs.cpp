#include "hostFs.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstdlib>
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
        last_ = other.last_;
        other.file_ = nullptr;
    }
    return *this;
}

void HostFile::turnTo(Direction direction) {
    if (last_ != direction && last_ != Direction::none) std::fseek(file_, 0, SEEK_CUR);
    last_ = direction;
}

int HostFile::getByte() {
    if (!file_) return -1;
    turnTo(Direction::reading);
    return std::fgetc(file_);
}

std::size_t HostFile::read(void* buffer, std::size_t count) {
    if (!file_) return 0;
    turnTo(Direction::reading);
    return std::fread(buffer, 1, count, file_);
}

bool HostFile::putByte(std::uint8_t byte) {
    if (!file_) return false;
    turnTo(Direction::writing);
    return std::fputc(byte, file_) != EOF;
}

std::size_t HostFile::write(const void* data, std::size_t count) {
    if (!file_) return 0;
    turnTo(Direction::writing);
    return std::fwrite(data, 1, count, file_);
}

bool HostFile::flush() { return file_ && std::fflush(file_) == 0; }

bool HostFile::seek(long position) {
    last_ = Direction::none;
    return file_ && std::fseek(file_, position, SEEK_SET) == 0;
}

bool HostFile::seekEnd() {
    last_ = Direction::none;
    return file_ && std::fseek(file_, 0, SEEK_END) == 0;
}

long HostFile::tell() { return file_ ? std::ftell(file_) : -1; }

bool HostFile::atEnd() const { return !file_ || std::feof(file_); }

bool HostFile::sync() { return file_ && std::fflush(file_) == 0 && fsync(fileno(file_)) == 0; }

bool HostFile::close() {
    if (!file_) return true;
    bool ok = std::fclose(file_) == 0;
    file_ = nullptr;
    last_ = Direction::none;
    return ok;
}

HostFile openHostFile(const std::string& path, const char* mode) {
    struct OpenMode {
        std::string_view text;
        int flags;
    };
    static constexpr OpenMode modes[] = {
        {"rb", O_RDONLY},
        {"r+b", O_RDWR},
        {"wb", O_WRONLY | O_CREAT | O_TRUNC},
        {"w+b", O_RDWR | O_CREAT | O_TRUNC},
    };
    const OpenMode* m = std::find_if(std::begin(modes), std::end(modes), [&](const OpenMode& o) { return o.text == mode; });
    if (m == std::end(modes)) return HostFile();
    // Not inherited by programs started later; opening a FIFO must not wait
    // for its other end, with the server deaf to the machine and the quit key
    // meanwhile; and a terminal never becomes the server's own.
    int fd = ::open(path.c_str(), m->flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
    if (fd < 0) return HostFile();
    // Folders, FIFOs and character devices (a terminal, say, whose reads wait
    // for someone to type) are no files and never open.
    struct stat st;
    std::FILE* file = nullptr;
    if (fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode) && !S_ISFIFO(st.st_mode) && !S_ISCHR(st.st_mode) &&
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0)
        file = fdopen(fd, mode);
    if (!file) {
        ::close(fd);
        return HostFile();
    }
    if (m->text != "rb") std::setvbuf(file, nullptr, _IONBF, 0);
    return HostFile(file);
}

namespace {

// Writes everything, in pieces of at most 32 KiB.
bool writeAll(HostFile& file, const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t piece = 0x8000;
    for (std::size_t done = 0; done < size; done += piece) {
        std::size_t n = std::min(piece, size - done);
        if (file.write(data + done, n) != n) return false;
    }
    return true;
}

}  // namespace

int replaceFileContents(const std::string& path, const std::uint8_t* data, std::size_t size) {
    char real[PATH_MAX];
    std::string target = realpath(path.c_str(), real) ? std::string(real) : path;
    struct stat old;
    bool existed = stat(target.c_str(), &old) == 0;
    // As opening it for writing would be, a file made read-only is refused.
    if (existed && access(target.c_str(), W_OK) != 0) return -1;

    // A block device, or a file that has further names, is written where it is.
    int fd = -1;
    std::string temp;
    if (!existed || (S_ISREG(old.st_mode) && old.st_nlink == 1)) {
        std::size_t cut = target.find_last_of('/');
        std::size_t nameAt = cut == std::string::npos ? 0 : cut + 1;
        temp = target.substr(0, nameAt) + "." + target.substr(nameAt) + ".XXXXXX";
        fd = mkostemp(temp.data(), O_CLOEXEC);
    }
    if (fd < 0) {
        HostFile inPlace = openHostFile(target, "wb");
        bool ok = inPlace.isOpen() && writeAll(inPlace, data, size);
        return inPlace.close() && ok ? 0 : -1;
    }
    // The new file gets the permissions and owner of the old one, or those
    // that creating it in place would have given.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, existed ? (old.st_mode & 07777) : (0666 & ~mask));
    if (existed && fchown(fd, old.st_uid, old.st_gid) != 0) {
        // Only a privileged server can give the file back to its owner.
    }
    HostFile file(fdopen(fd, "wb"));
    if (!file.isOpen()) close(fd);
    bool ok = file.isOpen() && writeAll(file, data, size) && file.sync();
    ok = file.close() && ok && std::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) unlink(temp.c_str());
    return ok ? 0 : -1;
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
