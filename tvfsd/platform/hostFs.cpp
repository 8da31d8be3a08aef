#include "hostFs.hpp"

#include "beneath.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <random>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

// ---- host files ---------------------------------------------------------------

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

// ---- the exported folder ----------------------------------------------------

namespace {

// The exported folder as the server names it, ending with '/'.
std::string exportPrefix;

// The part of host path `path` below the exported folder; false (EXDEV)
// when `path` is not in it, or (EBADF) when no folder is exported.
bool relativePath(const std::string& path, std::string& relative) {
    if (!beneath::rootOpen()) {
        errno = EBADF;
        return false;
    }
    if (path.compare(0, exportPrefix.size(), exportPrefix) == 0) {
        relative = path.substr(exportPrefix.size());
        return true;
    }
    if (path.size() + 1 == exportPrefix.size() && exportPrefix.compare(0, path.size(), path) == 0) {
        relative.clear();
        return true;
    }
    errno = EXDEV;
    return false;
}

bool locatePath(const std::string& path, bool followLast, beneath::Place& place) {
    std::string relative;
    return relativePath(path, relative) && beneath::locate(relative, followLast, place);
}

// What `place` names, not following a link there.
bool statAt(const beneath::Place& place, struct stat& st) {
    return fstatat(place.folder.get(), place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// What `path` names, every link on the way followed.
bool statPath(const std::string& path, struct stat& st) {
    beneath::Place place;
    return locatePath(path, true, place) && statAt(place, st);
}

}  // namespace

bool openExportedFolder(const std::string& folder) {
    closeExportedFolder();
    if (folder.empty() || !beneath::openRoot(folder)) return false;
    exportPrefix = folder;
    if (exportPrefix.back() != '/') exportPrefix += '/';
    return true;
}

void closeExportedFolder() {
    beneath::closeRoot();
    exportPrefix.clear();
}

bool leadsOutside(const std::string& path) {
    std::string relative;
    if (!relativePath(path, relative)) return errno == EXDEV;
    beneath::Place place;
    return !beneath::locate(relative, true, place) && errno == EXDEV;
}

bool hostFolderExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void resolveByWalk(bool on) { beneath::forceWalk(on); }

// ---- files ------------------------------------------------------------------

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
    beneath::Place place;
    if (m == std::end(modes) || !locatePath(path, true, place)) return HostFile();
    // Not inherited by programs started later; opening a FIFO must not wait
    // for its other end, with the server deaf to the machine and the quit key
    // meanwhile; a terminal never becomes the server's own; and a link put
    // in the name's place since it was looked up is not followed.
    UniqueFd fd(openat(place.folder.get(), place.name.c_str(), m->flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW,
                       0666));
    // Folders, FIFOs and character devices (a terminal, say, whose reads wait
    // for someone to type) are no files and never open.
    struct stat st;
    if (!fd || fstat(fd.get(), &st) != 0 || S_ISDIR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) ||
        fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK) != 0)
        return HostFile();
    std::FILE* file = fdopen(fd.get(), mode);
    if (!file) return HostFile();
    fd.release();
    if (m->text != "rb") std::setvbuf(file, nullptr, _IONBF, 0);
    return HostFile(file);
}

namespace {

constexpr std::size_t WRITE_PIECE = 0x8000;

// Writes `data` from the file's start, in pieces of at most 32 KiB; the
// count written, which falls short of `size` on an error.
std::size_t writeFromStart(int fd, const std::uint8_t* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = pwrite(fd, data + done, std::min(WRITE_PIECE, size - done), static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

bool readAllAt(int fd, std::uint8_t* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = pread(fd, data + done, size - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Errors that say the volume (or the server's share of it) is full.
bool noRoom(int error) { return error == ENOSPC || error == EDQUOT || error == EFBIG; }

// A new file for writing only, under a hidden name beside `name`.
UniqueFd createTemporary(const beneath::Place& place, std::string& tempName) {
    static std::mt19937 random{std::random_device{}()};
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        tempName.assign(1, '.');  // (not "." + name: GCC 12 warns wrongly of overlap)
        tempName.append(place.name, 0, 200);
        tempName += '.';
        for (int i = 0; i < 6; ++i) tempName += letters[random() % (sizeof letters - 1)];
        UniqueFd fd(openat(place.folder.get(), tempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                           0600));
        if (fd || errno != EEXIST) return fd;
    }
    return UniqueFd();
}

// Gives the new file the old one's owner and permissions, or those a file
// created in its place would have had.
bool takeOwnerAndMode(int fd, const struct stat* old) {
    if (!old) {
        mode_t mask = umask(0);
        umask(mask);
        return fchmod(fd, 0666 & ~mask) == 0;
    }
    struct stat now;
    if (fstat(fd, &now) != 0) return false;
    // The owner first: changing it clears the set-user and set-group bits.
    if ((now.st_uid != old->st_uid || now.st_gid != old->st_gid) && fchown(fd, old->st_uid, old->st_gid) != 0)
        return false;
    return fchmod(fd, old->st_mode & 07777) == 0;
}

// The new contents through a new file that replaces the old one. 0 done; -1
// failed with nothing changed, errno telling why.
int replaceByNewFile(const beneath::Place& place, const struct stat* old, const std::uint8_t* data, std::size_t size,
                     bool& ownerOrMode) {
    std::string tempName;
    UniqueFd temp = createTemporary(place, tempName);
    if (!temp) return -1;
    int error = 0;
    ownerOrMode = !takeOwnerAndMode(temp.get(), old);
    if (ownerOrMode) {
        error = errno;
    } else if (writeFromStart(temp.get(), data, size) == size && fsync(temp.get()) == 0) {
        temp.reset();
        if (renameat(place.folder.get(), tempName.c_str(), place.folder.get(), place.name.c_str()) == 0) return 0;
        error = errno;
    } else {
        error = errno;
    }
    temp.reset();
    unlinkat(place.folder.get(), tempName.c_str(), 0);
    errno = error;
    return -1;
}

// The new contents written over the old file. The bytes to be overwritten
// are read first, and the room for a longer file is reserved; should a write
// fail all the same, the old bytes go back. A file whose bytes cannot be read
// back, or for which there is no room, is refused unchanged.
int writeInPlace(const beneath::Place& place, const struct stat& old, const std::uint8_t* data, std::size_t size) {
    UniqueFd fd(openat(place.folder.get(), place.name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
    const off_t end = fd ? lseek(fd.get(), 0, SEEK_END) : -1;
    if (end < 0) return -1;
    const bool regular = S_ISREG(old.st_mode);
    std::vector<std::uint8_t> saved(std::min(static_cast<std::size_t>(end), size));
    if (!readAllAt(fd.get(), saved.data(), saved.size())) return -1;
    if (regular && size > static_cast<std::size_t>(end) && fallocate(fd.get(), 0, 0, static_cast<off_t>(size)) != 0 &&
        errno != EOPNOTSUPP && errno != ENOSYS)
        return -1;

    const std::size_t written = writeFromStart(fd.get(), data, size);
    if (written == size && (!regular || ftruncate(fd.get(), static_cast<off_t>(size)) == 0) && fsync(fd.get()) == 0)
        return 0;
    const int error = errno;
    const std::size_t spoilt = std::min(written, saved.size());
    if (writeFromStart(fd.get(), saved.data(), spoilt) == spoilt && (!regular || ftruncate(fd.get(), end) == 0))
        fsync(fd.get());
    errno = error;
    return -1;
}

}  // namespace

int replaceFileContents(const std::string& path, const std::uint8_t* data, std::size_t size, std::string* inPlace) {
    beneath::Place place;
    if (!locatePath(path, true, place)) return -1;
    struct stat old;
    const bool existed = statAt(place, old);
    if (!existed) {
        bool ownerOrMode = false;
        return replaceByNewFile(place, nullptr, data, size, ownerOrMode);
    }
    // As opening it for writing would be, a file made read-only is refused.
    if ((!S_ISREG(old.st_mode) && !S_ISBLK(old.st_mode)) ||
        faccessat(place.folder.get(), place.name.c_str(), W_OK, AT_EACCESS) != 0)
        return -1;

    const char* why = "it is a device";
    if (S_ISREG(old.st_mode) && old.st_nlink > 1) {
        why = "it has further names (hard links)";
    } else if (S_ISREG(old.st_mode)) {
        bool ownerOrMode = false;
        if (replaceByNewFile(place, &old, data, size, ownerOrMode) == 0) return 0;
        if (ownerOrMode) why = "a new file cannot take its owner and mode";
        else if (errno == EACCES || errno == EPERM || errno == EROFS || noRoom(errno)) why = "no new file fits beside it";
        else return -1;
    }
    if (writeInPlace(place, old, data, size) != 0) return -1;
    if (inPlace) *inPlace = why;
    return 0;
}

std::uint64_t hostFileSize(const std::string& path) {
    struct stat st;
    if (statPath(path, st) && S_ISREG(st.st_mode)) return static_cast<std::uint64_t>(st.st_size);
    HostFile f = openHostFile(path, "rb");
    if (!f.isOpen() || !f.seekEnd()) return 0;
    long end = f.tell();
    return end < 0 ? 0 : static_cast<std::uint64_t>(end);
}

bool folderExists(const std::string& path) {
    struct stat st;
    return statPath(path, st) && S_ISDIR(st.st_mode);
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

// The entry data of `name` from what it names; a link that stands for
// itself (in a name search) is a plain entry of size 0.
bool describe(const std::string& name, const struct stat& st, HostEntry& e) {
    e.name = name;
    e.attributes = 0;
    if (S_ISDIR(st.st_mode)) e.attributes |= HA_FOLDER;
    if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) e.attributes |= HA_ARCHIVE;
    if (!S_ISLNK(st.st_mode) && !(st.st_mode & S_IWUSR)) e.attributes |= HA_READONLY;
    if (name[0] == '.') e.attributes |= HA_HIDDEN;
    e.size = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;  // a folder's size means nothing
    struct tm t;
    if (!localtime_r(&st.st_mtime, &t)) return false;
    e.changed = {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec};
    return true;
}

// What entry `name` of the folder `relative` (below the exported folder,
// empty or ending with '/') stands for: a link is followed beneath the
// exported folder. A link that leads outside, dangles or loops stands for
// nothing, or for itself when `links` is set.
bool lookAt(int listed, const std::string& relative, const std::string& name, bool links, struct stat& st) {
    if (fstatat(listed, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (!S_ISLNK(st.st_mode)) return true;
    beneath::Place place;
    struct stat target;
    if (beneath::locate(relative + name, true, place) && statAt(place, target)) {
        st = target;
        return true;
    }
    return links;
}

int searchFolder(HostSearch& search, const std::string& path, unsigned mask, bool links) {
    endSearch(search);
    search.active = true;
    search.mask = mask;
    std::size_t cut = path.find_last_of('/');
    std::string folder = cut == std::string::npos ? "" : path.substr(0, cut + 1);
    std::string pattern = cut == std::string::npos ? path : path.substr(cut + 1);
    std::string relative;
    if (pattern.empty() || !relativePath(folder, relative)) return -1;
    UniqueFd found = beneath::openFolder(relative);
    UniqueFd listing(found ? openat(found.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1);
    DIR* dir = listing ? fdopendir(listing.get()) : nullptr;
    if (!dir) return -1;
    listing.release();
    while (dirent* d = readdir(dir)) {
        std::string name = d->d_name;
        if (!jokerMatch(pattern, name)) continue;
        struct stat st;
        HostEntry e;
        if (!lookAt(dirfd(dir), relative, name, links, st) || !describe(name, st, e)) continue;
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

}  // namespace

bool jokerMatch(const std::string& pattern, const std::string& name) { return matchFrom(pattern.c_str(), name.c_str()); }

int startSearch(HostSearch& search, const std::string& path, unsigned mask) {
    return searchFolder(search, path, mask, false);
}

int startNameSearch(HostSearch& search, const std::string& path) { return searchFolder(search, path, 0, true); }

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

namespace {

int result(bool ok) { return ok ? 0 : -1; }

// Mode bits of `mode` with the read-only attribute set or cleared.
mode_t withReadOnly(mode_t mode, bool readOnly) {
    return readOnly ? mode & ~(S_IWUSR | S_IWGRP | S_IWOTH) : mode | S_IWUSR;
}

}  // namespace

int createFolder(const std::string& path) {
    beneath::Place place;
    return result(locatePath(path, false, place) && mkdirat(place.folder.get(), place.name.c_str(), 0777) == 0);
}

int removeFolder(const std::string& path) {
    beneath::Place place;
    return result(locatePath(path, false, place) && unlinkat(place.folder.get(), place.name.c_str(), AT_REMOVEDIR) == 0);
}

int deleteFile(const std::string& path) {
    beneath::Place place;
    return result(locatePath(path, false, place) && unlinkat(place.folder.get(), place.name.c_str(), 0) == 0);
}

int renameEntry(const std::string& from, const std::string& to) {
    beneath::Place source, target;
    if (!locatePath(from, false, source) || !locatePath(to, false, target)) return -1;
    const int f = source.folder.get(), t = target.folder.get();
    const char *fromName = source.name.c_str(), *toName = target.name.c_str();
    if (renameat2(f, fromName, t, toName, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    // A file system that cannot refuse atomically: test first.
    struct stat st;
    if (statAt(target, st)) return -1;
    return result(renameat(f, fromName, t, toName) == 0);
}

int setAttributes(const std::string& path, unsigned attributes) {
    beneath::Place place;
    struct stat st;
    if (!locatePath(path, true, place) || !statAt(place, st)) return -1;
    const mode_t mode = withReadOnly(st.st_mode & 07777, attributes & HA_READONLY);
    // The name is no link; should one take its place meanwhile, it is not followed.
    if (fchmodat(place.folder.get(), place.name.c_str(), mode, AT_SYMLINK_NOFOLLOW) == 0) return 0;
    if (errno != EOPNOTSUPP && errno != ENOTSUP) return -1;
    // Without /proc the C library cannot change a name's mode without
    // following it: change it through a descriptor instead.
    UniqueFd fd(openat(place.folder.get(), place.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    return result(fd && fchmod(fd.get(), mode) == 0);
}

std::int32_t capFreeSpace(std::uint64_t bytes) {
    return bytes >= 0x80000000u ? 0x7FFFFFFF : static_cast<std::int32_t>(bytes);
}

std::int32_t freeSpace(const std::string& path) {
    std::string relative;
    if (!relativePath(path, relative)) return -1;
    UniqueFd folder = beneath::openFolder(relative);
    struct stat st;
    struct statvfs vfs;
    // A folder removed meanwhile has no volume any more.
    if (!folder || fstat(folder.get(), &st) != 0 || st.st_nlink == 0 || fstatvfs(folder.get(), &vfs) != 0) return -1;
    return capFreeSpace(static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize);
}
