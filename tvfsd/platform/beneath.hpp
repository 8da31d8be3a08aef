// Paths resolved beneath one folder that is opened once (Linux): no path,
// symbolic link or ".." reaches outside it, also when the host changes the
// tree between two calls. Folders are found with openat2(RESOLVE_BENEATH)
// where the kernel has it, else by a walk that opens one component at a time
// with O_NOFOLLOW and follows links itself. Every operation then acts on a
// descriptor of the folder found and a last name inside it (the *at calls),
// never on a path the kernel would resolve again.
#pragma once

#include <string>
#include <string_view>
#include <utility>

// A file descriptor, closed when the object goes.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

namespace beneath {

// Makes `folder` the root that every call below resolves beneath; false
// (with errno) when it is no folder. An absolute link counts as inside when
// its text begins with the root's real path or with `folder` made absolute.
bool openRoot(const std::string& folder);
void closeRoot();
bool rootOpen();

// Resolve with the walk even where openat2 exists (tests use both ways).
void forceWalk(bool on);

// The folder `relative` names (empty or "." for the root), with every link
// on the way followed as long as it stays beneath the root: an O_PATH
// descriptor, or none with errno set. EXDEV means that the path, or a link
// on it, leads outside the root.
UniqueFd openFolder(std::string_view relative);

// Where `relative` lives: the folder holding its last component and that
// component's name ("." when the path names a folder as a whole, such as
// the root). With `followLast` a last component that is a link is followed
// too, so that `name` is no link; it may name nothing yet (a name to
// create). False with errno set as for openFolder.
struct Place {
    UniqueFd folder;
    std::string name;
};
bool locate(std::string_view relative, bool followLast, Place& place);

}  // namespace beneath
