#include "beneath.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
}

void UniqueFd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

namespace beneath {

namespace {

// As the kernel allows in one resolution.
constexpr int MAX_LINKS = 40;
// Folders held open at once by the walk.
constexpr std::size_t MAX_DEPTH = 256;

struct Root {
    UniqueFd fd;
    std::vector<std::string> absolute;  // texts that absolute links inside begin with
    bool walkOnly = false;              // forced by a test
    bool noOpenat2 = false;             // the kernel lacks it
};
Root root;

UniqueFd failWith(int error) {
    errno = error;
    return UniqueFd();
}

std::deque<std::string> components(std::string_view path) {
    std::deque<std::string> parts;
    std::size_t i = 0;
    while (i < path.size()) {
        std::size_t end = path.find('/', i);
        if (end == std::string_view::npos) end = path.size();
        if (end > i) parts.emplace_back(path.substr(i, end - i));
        i = end + 1;
    }
    return parts;
}

// The part of absolute link text `target` below the root, or false when it
// does not point beneath the root.
bool belowRoot(std::string_view target, std::string& rest) {
    for (const std::string& prefix : root.absolute) {
        if (prefix == "/") {
            rest = target.substr(1);
            return true;
        }
        if (target.substr(0, prefix.size()) != prefix) continue;
        if (target.size() > prefix.size() && target[prefix.size()] != '/') continue;
        rest = target.substr(std::min(target.size(), prefix.size() + 1));
        return true;
    }
    return false;
}

// What the link `name` in `folder` holds ("" for the descriptor itself).
bool readLink(int folder, const char* name, std::string& target) {
    std::string buffer(PATH_MAX, '\0');
    ssize_t n = readlinkat(folder, name, buffer.data(), buffer.size());
    if (n < 0) return false;
    if (n == 0) {  // no file system lets a link be empty; should one, it names nothing
        errno = ENOENT;
        return false;
    }
    if (static_cast<std::size_t>(n) >= buffer.size()) {
        errno = ENAMETOOLONG;
        return false;
    }
    buffer.resize(static_cast<std::size_t>(n));
    target = std::move(buffer);
    return true;
}

UniqueFd rootCopy() { return UniqueFd(fcntl(root.fd.get(), F_DUPFD_CLOEXEC, 0)); }

// One component at a time: each opened with O_NOFOLLOW below the folder
// reached so far, links read and their text put in front of what is left,
// ".." taken back along the folders held, never past the root.
UniqueFd walkFolder(std::string_view relative) {
    std::vector<UniqueFd> held;  // the folders below the root, innermost last
    auto current = [&] { return held.empty() ? root.fd.get() : held.back().get(); };
    std::deque<std::string> left = components(relative);
    int links = 0;
    while (!left.empty()) {
        const std::string part = std::move(left.front());
        left.pop_front();
        if (part == ".") continue;
        if (part == "..") {
            if (held.empty()) return failWith(EXDEV);
            held.pop_back();
            continue;
        }
        UniqueFd next(openat(current(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat st;
        if (!next || fstat(next.get(), &st) != 0) return UniqueFd();
        if (S_ISLNK(st.st_mode)) {
            std::string target;
            if (++links > MAX_LINKS) return failWith(ELOOP);
            if (!readLink(next.get(), "", target)) return UniqueFd();
            if (target.front() == '/') {
                std::string rest;
                if (!belowRoot(target, rest)) return failWith(EXDEV);
                held.clear();
                target = rest;
            }
            std::deque<std::string> more = components(target);
            left.insert(left.begin(), more.begin(), more.end());
            continue;
        }
        if (!S_ISDIR(st.st_mode)) return failWith(ENOTDIR);
        if (held.size() >= MAX_DEPTH) return failWith(ENAMETOOLONG);
        held.push_back(std::move(next));
    }
    return held.empty() ? rootCopy() : std::move(held.back());
}

UniqueFd openat2Folder(std::string_view relative) {
    open_how how{};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const std::string path = relative.empty() ? std::string(".") : std::string(relative);
    // A rename or mount elsewhere while resolving makes the kernel ask for a retry.
    for (int attempt = 0; attempt < 3; ++attempt) {
        long fd = syscall(SYS_openat2, root.fd.get(), path.c_str(), &how, sizeof how);
        if (fd >= 0) return UniqueFd(static_cast<int>(fd));
        if (errno != EAGAIN) break;
    }
    return UniqueFd();
}

}  // namespace

bool openRoot(const std::string& folder) {
    closeRoot();
    UniqueFd fd(open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return false;
    std::error_code ec;
    std::filesystem::path given = std::filesystem::absolute(folder, ec).lexically_normal();
    std::string text = given.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    if (char* real = realpath(folder.c_str(), nullptr)) {
        root.absolute.emplace_back(real);
        std::free(real);
    }
    if (!ec && !text.empty() && (root.absolute.empty() || root.absolute.front() != text)) root.absolute.push_back(text);
    root.fd = std::move(fd);
    return true;
}

void closeRoot() {
    root.fd.reset();
    root.absolute.clear();
}

bool rootOpen() { return static_cast<bool>(root.fd); }

void forceWalk(bool on) { root.walkOnly = on; }

UniqueFd openFolder(std::string_view relative) {
    if (!root.fd) return failWith(EBADF);
    if (!root.walkOnly && !root.noOpenat2) {
        UniqueFd fd = openat2Folder(relative);
        if (fd) return fd;
        // Missing from the kernel (or barred by a filter): walk from now on.
        if (errno == ENOSYS || errno == EPERM) root.noOpenat2 = true;
        // openat2 refuses every absolute link; the walk lets through those
        // that point inside. Other answers would be the walk's too.
        else if (errno != EXDEV && errno != EAGAIN) return UniqueFd();
    }
    return walkFolder(relative);
}

bool locate(std::string_view relative, bool followLast, Place& place) {
    std::string path(relative);
    for (int links = 0;;) {
        while (!path.empty() && path.back() == '/') path.pop_back();
        const std::size_t cut = path.find_last_of('/');
        const std::string folder = cut == std::string::npos ? std::string() : path.substr(0, cut);
        std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
        if (name.empty() || name == "." || name == "..") {
            // A folder as a whole: its own "." entry.
            place.folder = openFolder(path);
            place.name.assign(1, '.');  // (not = ".": GCC 12 warns wrongly of overlap)
            return static_cast<bool>(place.folder);
        }
        place.folder = openFolder(folder);
        if (!place.folder) return false;
        place.name = name;
        if (!followLast) return true;
        struct stat st;
        if (fstatat(place.folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
        if (!S_ISLNK(st.st_mode)) return true;
        std::string target;
        if (++links > MAX_LINKS) {
            errno = ELOOP;
            return false;
        }
        if (!readLink(place.folder.get(), name.c_str(), target)) return false;
        if (target.front() == '/') {
            std::string rest;
            if (!belowRoot(target, rest)) {
                errno = EXDEV;
                return false;
            }
            path = rest;
        } else {
            path = folder.empty() ? target : folder + '/' + target;
        }
    }
}

}  // namespace beneath
