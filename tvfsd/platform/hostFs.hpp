// Host files, directory searches, folder and attribute operations and the
// free-space query. Paths are host paths written with '/', and every one of
// them lies in the exported folder: each operation resolves its path
// beneath that folder, which is opened once, so no path, ".." or symbolic
// link reaches outside it, also when the host changes the folder meanwhile.
// A link that leads outside, or dangles toward outside, is a name that does
// not exist: it is not listed, opened or created through; only deleting or
// renaming a name acts on the link itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Host attribute bits (the machine's bits are translated to and from these).
inline constexpr unsigned HA_READONLY = 0x01;
inline constexpr unsigned HA_HIDDEN = 0x02;
inline constexpr unsigned HA_FOLDER = 0x10;
inline constexpr unsigned HA_ARCHIVE = 0x20;

// A host file; closed when the object goes. Files opened for writing are
// unbuffered, so a write that fails shows at once with the count written.
// Reads and writes may follow one another in any order.
class HostFile {
public:
    HostFile() = default;
    explicit HostFile(std::FILE* file) : file_(file) {}
    ~HostFile() { close(); }
    HostFile(HostFile&& other) noexcept : file_(other.file_), last_(other.last_) { other.file_ = nullptr; }
    HostFile& operator=(HostFile&& other) noexcept;
    HostFile(const HostFile&) = delete;
    HostFile& operator=(const HostFile&) = delete;

    bool isOpen() const { return file_ != nullptr; }
    // The next byte, or -1 at the end of the file (which atEnd then shows) or on an error.
    int getByte();
    std::size_t read(void* buffer, std::size_t count);
    bool putByte(std::uint8_t byte);
    std::size_t write(const void* data, std::size_t count);
    bool flush();
    // Seeks clear the end-of-file indication.
    bool seek(long position);
    bool seekEnd();
    // The position, or -1 when it cannot be learnt.
    long tell();
    bool atEnd() const;
    // Flushes and has the host put the data on its disk.
    bool sync();
    // False when the last buffered data could not be written.
    bool close();

private:
    enum class Direction { none, reading, writing };
    // Input and output on one stream need a positioning call between them.
    void turnTo(Direction direction);

    std::FILE* file_ = nullptr;
    Direction last_ = Direction::none;
};

// ---- the exported folder ----------------------------------------------------

// Opens `folder` (ending with '/') as the exported folder. From then on the
// operations below take paths that begin with `folder`, or are `folder`
// without its '/'; any other path names nothing. False when `folder` is no
// folder; then, as before any call, no path names anything.
bool openExportedFolder(const std::string& folder);
void closeExportedFolder();
// True when `path`, or a link on its way, leads outside the exported folder.
bool leadsOutside(const std::string& path);
// The host's own answer, outside any exported folder: for the choice of the
// folder at start-up only.
bool hostFolderExists(const std::string& path);
// Resolves paths by the component walk even where the kernel could do it
// (tests run both ways).
void resolveByWalk(bool on);

// ---- files ------------------------------------------------------------------

// Opens in mode "rb", "r+b", "wb" or "w+b"; the result is not open on failure.
// A folder, a FIFO or a character device is no file and never opens.
HostFile openHostFile(const std::string& path, const char* mode);
// Makes the file at `path` (or the file a link there names) hold exactly
// `size` bytes of `data`, never leaving it cut short: they go to a new file
// beside it, which takes the old file's owner and permissions and replaces
// it once all is written and synced. Where no such file can do (the file
// has further names, the server may not give a new file its owner or mode,
// there is no room for a copy, or it is a block device) the file is written
// where it is: the room is reserved first, and a write that fails all the
// same puts the old contents back. 0, with `inPlace` naming why the file
// was written where it is when it was; -1 when the data are not stored (also
// when the file may not be written), the old contents kept.
int replaceFileContents(const std::string& path, const std::uint8_t* data, std::size_t size,
                        std::string* inPlace = nullptr);
// The file's length; 0 when it cannot be learnt.
std::uint64_t hostFileSize(const std::string& path);
bool folderExists(const std::string& path);

struct HostDateTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

struct HostEntry {
    std::string name;            // last component only
    unsigned attributes = 0;     // HA_ bits
    std::uint64_t size = 0;      // the length in bytes; 0 for a folder
    HostDateTime changed;        // local time of the last change
};

// One directory search. The matching entries are collected when the search
// starts, in the order of their names without regard to case.
struct HostSearch {
    unsigned mask = 0;
    HostEntry entry;             // the entry found last
    std::vector<HostEntry> pending;
    std::size_t next = 0;
    bool active = false;
};

// Finds the first entry that matches `path`, whose last component may hold
// the jokers '?' (one character) and '*' (any run); names match without
// regard to case, and a pattern ending in ".*" also matches names without
// that dot, so "*.*" finds every name. Folders whose name begins with a dot
// are never reported; with a non-zero mask only entries that carry every
// bit of it are. Returns 0 with search.entry filled, -1 when nothing matches.
int startSearch(HostSearch& search, const std::string& path, unsigned mask);
// As startSearch with mask 0, for the commands that act on names (delete,
// rename, and the test whether a name is taken): also reports a link that
// leads outside the exported folder, dangles or loops, as a plain entry
// (archive, size 0) that stands for the link itself.
int startNameSearch(HostSearch& search, const std::string& path);
// The next matching entry: 0, or -1 when there is none.
int nextEntry(HostSearch& search);
void endSearch(HostSearch& search);
// True when `name` fits the joker pattern, as startSearch matches names.
bool jokerMatch(const std::string& pattern, const std::string& name);

// Results: 0 done, -1 failed. A last component that is a link is the link
// itself here: removing or renaming it leaves what it names alone.
int createFolder(const std::string& path);
int removeFolder(const std::string& path);
int deleteFile(const std::string& path);
// Renames or moves a file, folder or link; fails when `to` exists.
int renameEntry(const std::string& from, const std::string& to);
// HA_READONLY set takes every write permission away, clear gives the owner
// write permission back; hidden, archive and folder are not stored.
int setAttributes(const std::string& path, unsigned attributes);
// Bytes available to this user on the volume holding `path`, capped at
// 0x7FFFFFFF; -1 when the query fails.
std::int32_t freeSpace(const std::string& path);
std::int32_t capFreeSpace(std::uint64_t bytes);
