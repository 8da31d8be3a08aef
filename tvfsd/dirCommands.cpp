#include "dirCommands.hpp"

#include "commands.hpp"
#include "link.hpp"
#include "openFiles.hpp"
#include "pathMapping.hpp"
#include "platform/hostFs.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace {

constexpr std::size_t NAME_FIELD = 16;
constexpr std::uint32_t MAX_FIELD24 = 0xFFFFFF;
constexpr std::uint8_t SETATTRIB_APPLY = 0x04;

// The statuses these commands answer with.
enum DirStatus : std::uint8_t {
    DS_DONE = 0x00,             // also when nothing matched
    DS_PARAMETERS = 0x07,       // bad parameters; a folder that cannot be removed
    DS_NOT_FOUND = 0x0B,        // path or file not found
    DS_DIR_EXISTS = 0x0C,
    DS_WRITE_PROTECTED = 0x2E,  // a read-only file, or a read-only export
    // searches
    DS_FOUND = 0x60,
    DS_NOTHING_FOUND = 0xE0,    // also: the search path is not found
    // CMD_ACCESS
    DS_ACCESSIBLE = 0x60,       // also writeable, or a new name that may be made
    DS_NOT_WRITABLE = 0x20,
    DS_WRONG_ACCESS_TYPE = 0xC7,
    DS_PATH_NOT_FOUND = 0xCB,
    DS_FILE_NOT_FOUND = 0xC0,
    // CMD_GETDEFAULTPATH
    DS_PATH = 0x60,
    DS_PATH_FALLBACK = 0x20,    // the request was not found: the current folder instead
};

struct AttributeBit {
    std::uint8_t machine;
    unsigned host;
};
constexpr AttributeBit attributeBits[] = {
    {FA_DIR, HA_FOLDER},
    {FA_ARCHIVE, HA_ARCHIVE},
    {FA_HIDDEN, HA_HIDDEN},
    {FA_READONLY, HA_READONLY},
};

unsigned toHost(std::uint8_t machine) {
    unsigned host = 0;
    for (const AttributeBit& b : attributeBits)
        if (machine & b.machine) host |= b.host;
    return host;
}

std::uint8_t toMachine(unsigned host) {
    std::uint8_t machine = 0;
    for (const AttributeBit& b : attributeBits)
        if (host & b.host) machine |= b.machine;
    return machine;
}

// ---- answers --------------------------------------------------------------------

void put(std::string& out, unsigned byte) { out += static_cast<char>(byte & 0xFF); }

void put24(std::string& out, std::uint32_t value) {
    for (int shift = 0; shift < 24; shift += 8) put(out, value >> shift);
}

void answer(std::uint8_t code, const std::string& bytes) {
    sendDataPacket(code, reinterpret_cast<const std::uint8_t*>(bytes.data()), static_cast<int>(bytes.size()));
}

// Hour, minute, second, year less 2000 (modulo 256), month, day.
void putDateTime(std::string& out, const HostDateTime& t) {
    for (int value : {t.hour, t.minute, t.second, t.year + 48, t.month, t.day}) put(out, static_cast<unsigned>(value));
}

// The name as the machine gets it: at most 16 characters.
std::string nameField(const std::string& name) { return name.substr(0, NAME_FIELD); }

std::string ffnRecord(int slot, const HostEntry& e) {
    std::string r;
    put(r, static_cast<unsigned>(slot));
    put(r, static_cast<unsigned>(slot) >> 8);
    r.append(19, '\0');
    putDateTime(r, e.changed);
    put24(r, static_cast<std::uint32_t>(std::min<std::uint64_t>(e.size, MAX_FIELD24)));
    put(r, toMachine(e.attributes));
    std::string name = nameField(e.name);
    name.resize(NAME_FIELD, '\0');
    return r + name;
}

void answerFound(std::uint8_t code, int slot, const HostEntry& e) {
    answer(code, static_cast<char>(DS_FOUND) + ffnRecord(slot, e));
}

// ---- requests ---------------------------------------------------------------------

// Text in a request: it ends at a zero byte, at the latest the one behind the payload.
std::string text(const std::uint8_t* at) { return reinterpret_cast<const char*>(at); }

// The first and the second name of a rename or move request; false when
// either is missing.
bool twoNames(const std::uint8_t* payload, int length, std::string& first, std::string& second) {
    if (length <= 2) return false;
    first = text(payload);
    std::size_t secondAt = first.size() + 1;
    if (first.empty() || secondAt >= static_cast<std::size_t>(length)) return false;
    second = text(payload + secondAt);
    if (second.empty()) return false;
    second = stripDriveNumber(second);
    return true;
}

// ---- entries ----------------------------------------------------------------------

// The folder of a host path, up to and including its last separator.
std::string folderPart(const std::string& path) {
    std::size_t cut = path.find_last_of('/');
    return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

// Which entries a search reports: those the machine may see, or every name
// the folder holds, links that lead nowhere the machine may go among them
// (standing for themselves).
enum class Entries { visible, names };

// Calls act(entry, its full host path) for every entry that matches hostPath
// and carries every bit of `mask`, until act returns false. The entries are
// collected when the search starts, so renaming them on the way meets none twice.
template <typename Act>
void forEachMatch(const std::string& hostPath, unsigned mask, Act act, Entries entries = Entries::visible) {
    const std::string folder = folderPart(hostPath);
    HostSearch search;
    int r = entries == Entries::names ? startNameSearch(search, hostPath) : startSearch(search, hostPath, mask);
    for (; r == 0; r = nextEntry(search))
        if (!act(search.entry, folder + search.entry.name)) break;
    endSearch(search);
}

// As forEachMatch with mask 0, for the entries that are no folders. A name
// without jokers names one file, even where the host holds case twins of it
// (the search hands the exact spelling out first).
template <typename Act>
void forEachFile(const std::string& hostPath, Entries entries, Act act) {
    const bool pattern = hasJoker(hostPath);
    forEachMatch(
        hostPath, 0,
        [&](const HostEntry& e, const std::string& path) {
            if (e.attributes & HA_FOLDER) return true;
            act(e, path);
            return pattern;
        },
        entries);
}

std::optional<HostEntry> firstMatch(const std::string& hostPath) {
    std::optional<HostEntry> found;
    forEachMatch(hostPath, 0, [&](const HostEntry& e, const std::string&) {
        found = e;
        return false;
    });
    return found;
}

// True when no entry in the folder of `path` bears its last component as
// name, without regard to case (the machine does not tell case apart);
// `self` is the entry being renamed, which may take another case.
bool nameFree(const std::string& path, std::string_view self = {}) {
    const std::string name = lastComponent(path);
    bool taken = false;
    forEachMatch(
        path, 0,
        [&](const HostEntry& e, const std::string&) {
            taken = e.name != self && strcasecmp(e.name.c_str(), name.c_str()) == 0;
            return !taken;
        },
        Entries::names);
    return !taken;
}

// A new name that stays a name of its folder: not empty, not dots only.
bool plainName(const std::string& name) { return name.find_first_not_of('.') != std::string::npos; }

// Renames or moves `from` to `to`, never onto an existing name and never
// away from under a file the machine holds open.
bool moveEntry(const std::string& from, const std::string& to, std::string_view self) {
    return plainName(lastComponent(to)) && to.size() <= MAX_HOST_PATH && !isNameOrContentInUse(from) &&
           nameFree(to, self) && renameEntry(from, to) == 0;
}

bool makeFolder(const std::string& path) {
    return path.size() <= MAX_HOST_PATH && nameFree(path) && createFolder(path) == 0;
}

// A command that would change the host, on a read-only export: answers and true.
bool refuseChange(std::uint8_t code) {
    if (!refusedAsReadOnly(code)) return false;
    sendStatus(code, DS_WRITE_PROTECTED);
    return true;
}

// A name that leads outside the exported folder does not exist for the
// machine: answers `status` and true.
bool refuseOutside(std::uint8_t code, std::uint8_t status, const std::string& hostPath) {
    if (!refusedAsOutside(code, hostPath)) return false;
    sendStatus(code, status);
    return true;
}

// Folders are named without jokers: answers and true when the name holds one.
bool refuseJoker(std::uint8_t code, const std::string& name) {
    if (!hasJoker(name)) return false;
    answerLogged(code, DS_PARAMETERS, "Error: joker in directory name: '%s'\n", name.c_str());
    return true;
}

// Takes the slot for a new search: lastSearchSlot when free, else the next
// free one after it; with all in use, lastSearchSlot's search is ended.
int takeSearchSlot() {
    int slot = lastSearchSlot;
    for (int step = 0; step < SEARCH_SLOTS && searchTable[slot].inUse; ++step) slot = (slot + 1) % SEARCH_SLOTS;
    if (searchTable[slot].inUse) {
        logCommand(CMD_FINDFIRST, "out of handle, closing handle p=%i\n", slot);
        endSearch(searchTable[slot].search);
    }
    lastSearchSlot = slot;
    searchTable[slot].inUse = true;
    return slot;
}

}  // namespace

std::array<SearchSlot, SEARCH_SLOTS> searchTable;
int lastSearchSlot = 0;

void endAllSearches() {
    for (SearchSlot& slot : searchTable) {
        endSearch(slot.search);
        slot.inUse = false;
    }
}

std::uint32_t freeSpaceField(std::int32_t freeBytes) {
    return freeBytes < 0 || static_cast<std::uint32_t>(freeBytes) >= MAX_FIELD24
               ? MAX_FIELD24
               : static_cast<std::uint32_t>(freeBytes);
}

// ---- searches -----------------------------------------------------------------------

void cmdFindFirst(std::uint8_t* payload, int length) {
    if (length <= 31)
        return answerLogged(CMD_FINDFIRST, DS_PARAMETERS, "Error: parameters: length=%u\n",
                            static_cast<unsigned>(length));
    const unsigned mask = toHost(payload[30]);
    const std::string request = text(payload + 31);
    std::string hostPath;
    if (resolvePath(request, hostPath) != 0)
        return answerLogged(CMD_FINDFIRST, DS_NOTHING_FOUND, "path not found: '%s'\n", request.c_str());
    HostSearch search;
    if (startSearch(search, hostPath, mask) != 0) {
        endSearch(search);
        return answerLogged(CMD_FINDFIRST, DS_NOTHING_FOUND, "nothing found (mask='%s', attrib=%u)\n", hostPath.c_str(),
                            mask);
    }
    const int slot = takeSearchSlot();
    searchTable[slot].search = std::move(search);
    const HostEntry& e = searchTable[slot].search.entry;
    logCommand(CMD_FINDFIRST, "found '%s', p=%i (mask='%s', attrib=%u)\n", nameField(e.name).c_str(), slot,
               hostPath.c_str(), mask);
    answerFound(CMD_FINDFIRST, slot, e);
}

void cmdFindNext(std::uint8_t* payload, int length) {
    // With a one-byte payload the high byte is the zero behind it.
    const int slot = payload[0] | (payload[1] << 8);
    if (length < 2 || slot >= SEARCH_SLOTS)
        return answerLogged(CMD_FINDNEXT, DS_PARAMETERS, "Error: parameters: length=%u, p=%i\n",
                            static_cast<unsigned>(length), slot);
    SearchSlot& s = searchTable[slot];
    if (!s.inUse) return answerLogged(CMD_FINDNEXT, DS_PARAMETERS, "Error: invalid ffn structure: p=%i\n", slot);
    if (nextEntry(s.search) != 0) {
        endSearch(s.search);
        s.inUse = false;
        return answerLogged(CMD_FINDNEXT, DS_NOTHING_FOUND, "nothing more found for p=%i\n", slot);
    }
    logCommand(CMD_FINDNEXT, "found '%s', p=%i\n", nameField(s.search.entry.name).c_str(), slot);
    answerFound(CMD_FINDNEXT, slot, s.search.entry);
}

// ---- attributes and access ------------------------------------------------------------

void cmdGetAttrib(std::uint8_t* payload, int length) {
    if (length <= 9) return answerLogged(CMD_GETATTRIB, DS_PARAMETERS, "Error: parameters\n");
    std::string hostPath;
    if (resolvePath(text(payload + 9), hostPath) != 0)
        return answerLogged(CMD_GETATTRIB, DS_NOT_FOUND, "Error: path not found\n");
    std::optional<HostEntry> e = firstMatch(hostPath);
    if (!e) return answerLogged(CMD_GETATTRIB, DS_NOT_FOUND, "Error: file not found\n");
    const std::string name = nameField(e->name);
    std::string a;
    put(a, DS_DONE);
    put(a, payload[0]);
    putDateTime(a, e->changed);
    put(a, toMachine(e->attributes));
    put(a, payload[8]);
    a += name;
    put(a, 0);
    logCommand(CMD_GETATTRIB, "file '%s'\n", name.c_str());
    answer(CMD_GETATTRIB, a);
}

void cmdSetAttrib(std::uint8_t* payload, int length) {
    if (length <= 9) return answerLogged(CMD_SETATTRIB, DS_PARAMETERS, "Error: parameters\n");
    if ((payload[0] & SETATTRIB_APPLY) && refuseChange(CMD_SETATTRIB)) return;
    const std::string request = text(payload + 9);
    std::string hostPath, folder;
    if (resolvePath(request, hostPath) != 0 || hostDirOf(hostPath, folder) != 0)
        return answerLogged(CMD_SETATTRIB, DS_NOT_FOUND, "Error: path not found: '%s'\n",
                            (hostPath.empty() ? request : hostPath).c_str());
    // Nothing there for the machine: nothing to change.
    if (!hasJoker(hostPath) && refuseOutside(CMD_SETATTRIB, DS_DONE, hostPath)) return;
    if (payload[0] & SETATTRIB_APPLY) {
        const unsigned set = toHost(static_cast<std::uint8_t>(payload[7] & ~FA_DIR)),
                       clear = toHost(static_cast<std::uint8_t>(payload[8] & ~FA_DIR));
        forEachFile(hostPath, Entries::visible, [&](const HostEntry& e, const std::string& path) {
            if (setAttributes(path, (e.attributes | set) & ~clear) == 0)
                logCommand(CMD_SETATTRIB, "set attrib: '%s'\n", path.c_str());
        });
    }
    sendStatus(CMD_SETATTRIB, DS_DONE);
}

void cmdAccess(std::uint8_t* payload, int) {
    std::string name = text(payload);
    unsigned flags = 0;
    if (parseTypeSpec(name, flags) != 0)
        return answerLogged(CMD_ACCESS, DS_WRONG_ACCESS_TYPE, "Error: wrong access type\n");
    const bool write = flags & (FT_WRITE | FT_APPEND);
    std::string hostPath;
    if (resolvePath(name, hostPath) != 0) return answerLogged(CMD_ACCESS, DS_PATH_NOT_FOUND, "Error: path not found\n");
    const std::string last = lastComponent(hostPath);
    if (last == "*" || last == ".") {
        hostPath.resize(hostPath.size() - last.size());
        return answerLogged(CMD_ACCESS, DS_ACCESSIBLE, "directory '%s' is accessible\n", hostPath.c_str());
    }
    if (refuseOutside(CMD_ACCESS, DS_FILE_NOT_FOUND, hostPath)) return;
    if (std::optional<HostEntry> e = firstMatch(hostPath)) {
        if (write && ((e->attributes & HA_READONLY) || exportReadOnly)) {
            answerLogged(CMD_ACCESS, DS_NOT_WRITABLE, "file '%s' not writable\n", e->name.c_str());
        } else {
            answerLogged(CMD_ACCESS, DS_ACCESSIBLE, "file '%s' is accessible\n", e->name.c_str());
        }
    } else if (write && exportReadOnly) {
        answerLogged(CMD_ACCESS, DS_NOT_WRITABLE, "file '%s' not writable\n", hostPath.c_str());
    } else if (write) {
        // A new file of that name can be made.
        answerLogged(CMD_ACCESS, DS_ACCESSIBLE, "file '%s' is writeable\n", hostPath.c_str());
    } else {
        answerLogged(CMD_ACCESS, DS_FILE_NOT_FOUND, "Error: file not found\n");
    }
}

// ---- deleting, renaming, moving ------------------------------------------------------------

void cmdDelete(std::uint8_t* payload, int) {
    if (refuseChange(CMD_DELETE)) return;
    const std::string request = text(payload);
    std::string hostPath, folder;
    if (resolvePath(request, hostPath) != 0 || hostDirOf(hostPath, folder) != 0)
        return answerLogged(CMD_DELETE, DS_NOT_FOUND, "Error: path not found: '%s'\n",
                            (hostPath.empty() ? request : hostPath).c_str());
    // A read-only file stays, as the machine's own rules have it.
    bool protectedFile = false;
    forEachFile(hostPath, Entries::names, [&](const HostEntry& e, const std::string& path) {
        if (e.attributes & HA_READONLY) {
            logCommand(CMD_DELETE, "Error: file write protected: '%s'\n", path.c_str());
            protectedFile = true;
        } else if (!isNameOrContentInUse(path) && deleteFile(path) == 0) {
            logCommand(CMD_DELETE, "deleted: '%s'\n", path.c_str());
        }
    });
    sendStatus(CMD_DELETE, protectedFile ? DS_WRITE_PROTECTED : DS_DONE);
}

void cmdRename(std::uint8_t* payload, int length) {
    std::string first, second;
    if (!twoNames(payload, length, first, second))
        return answerLogged(CMD_RENAME, DS_PARAMETERS, "Error: missing filename\n");
    if (refuseChange(CMD_RENAME)) return;
    std::string from, to = second;
    const bool toHasFolder = second.find_first_of("/\\") != std::string::npos;
    if (resolvePath(first, from) != 0 || (toHasFolder && resolvePath(second, to) != 0))
        return answerLogged(CMD_RENAME, DS_NOT_FOUND, "Error: path not found\n");
    // Renaming never moves a file to another folder.
    if (toHasFolder && folderPart(from) != folderPart(to))
        return answerLogged(CMD_RENAME, DS_NOT_FOUND, "Error: path not equal\n");
    std::string folder;
    if (hostDirOf(from, folder) != 0)
        return answerLogged(CMD_RENAME, DS_NOT_FOUND, "Error: path not found: '%s'\n", from.c_str());
    const std::string pattern = lastComponent(to);
    forEachFile(from, Entries::names, [&](const HostEntry& e, const std::string& path) {
        const std::string newName = applyRenamePattern(e.name, pattern);
        if (moveEntry(path, folderPart(path) + newName, e.name))
            logCommand(CMD_RENAME, "renamed: '%s' -> '%s'\n", path.c_str(), newName.c_str());
    });
    sendStatus(CMD_RENAME, DS_DONE);
}

void cmdMove(std::uint8_t* payload, int length) {
    std::string first, second;
    if (!twoNames(payload, length, first, second))
        return answerLogged(CMD_MOVE, DS_PARAMETERS, "Error: missing filename\n");
    if (refuseChange(CMD_MOVE)) return;
    std::string from, to;
    if (resolvePath(first, from) != 0 || resolvePath(second, to) != 0)
        return answerLogged(CMD_MOVE, DS_NOT_FOUND, "Error: path not found\n");
    if (!hasJoker(from) && refuseOutside(CMD_MOVE, DS_DONE, from)) return;
    if (to.back() == '/') to += '*';
    const std::string sourceFolder = folderPart(from), destFolder = folderPart(to), pattern = lastComponent(to);
    const bool onlyFirst = !hasJoker(pattern);
    forEachMatch(from, HA_FOLDER, [&](const HostEntry& e, const std::string& path) {
        const std::string newPath = destFolder + applyRenamePattern(e.name, pattern);
        if (moveEntry(path, newPath, sourceFolder == destFolder ? std::string_view(e.name) : std::string_view()))
            logCommand(CMD_MOVE, "moved: '%s' -> '%s'\n", path.c_str(), newPath.c_str());
        return !onlyFirst;
    });
    sendStatus(CMD_MOVE, DS_DONE);
}

// ---- folders and free space ------------------------------------------------------------------

void cmdMakeDir(std::uint8_t* payload, int) {
    const std::string request = text(payload);
    if (refuseJoker(CMD_MAKEDIR, request) || refuseChange(CMD_MAKEDIR)) return;
    std::string hostPath;
    const int result = resolveDirPath(request, hostPath);
    if (result < 0) return answerLogged(CMD_MAKEDIR, DS_NOT_FOUND, "Error: path not found: '%s'\n", request.c_str());
    if (result == 1 && refuseOutside(CMD_MAKEDIR, DS_NOT_FOUND, hostPath)) return;
    // A name taken by a file gets a folder with "_d" appended instead.
    if (result == 0 || (!makeFolder(hostPath) && !makeFolder(hostPath += "_d")))
        return answerLogged(CMD_MAKEDIR, DS_DIR_EXISTS, "Error: directory exist: '%s'\n", hostPath.c_str());
    answerLogged(CMD_MAKEDIR, DS_DONE, "new directory: '%s'\n", hostPath.c_str());
}

void cmdRemakeDir(std::uint8_t* payload, int) {
    const std::string request = text(payload);
    if (refuseJoker(CMD_REMAKEDIR, request) || refuseChange(CMD_REMAKEDIR)) return;
    std::string hostPath;
    const int result = resolveDirPath(request, hostPath);
    if (result != 0)
        return answerLogged(CMD_REMAKEDIR, DS_NOT_FOUND, "Error: path not found: '%s'\n",
                            (result > 0 ? hostPath : request).c_str());
    // "/" and ".." reach the exported folder itself, which stays.
    const bool exported = hostPath.size() == exportedFolder.size();
    if (!hostPath.empty() && hostPath.back() == '/') hostPath.pop_back();
    if (exported || removeFolder(hostPath) != 0)
        return answerLogged(CMD_REMAKEDIR, DS_PARAMETERS, "Error deleting directory: '%s'\n", hostPath.c_str());
    answerLogged(CMD_REMAKEDIR, DS_DONE, "deleted: '%s'\n", hostPath.c_str());
}

void cmdFreeSpace(std::uint8_t*, int) {
    const std::int32_t freeBytes = freeSpace(exportedFolder);
    if (freeBytes < 0)
        logCommand(CMD_FREESPACE, "get space failed!\n");
    else
        logCommand(CMD_FREESPACE, "free space: %li bytes\n", static_cast<long>(freeBytes));
    std::string a(1, static_cast<char>(DS_DONE));
    put24(a, freeSpaceField(freeBytes));
    answer(CMD_FREESPACE, a);
}

// ---- the current folder ------------------------------------------------------------------

void cmdGetDefaultPath(std::uint8_t* payload, int) {
    std::string request = text(payload);
    std::uint8_t status = DS_PATH;
    if (!request.empty()) {
        if (!isSeparator(request.back())) request += '/';
        std::string hostPath;
        int result = resolveDirPath(request, hostPath);
        std::string below = hostPath.empty() ? std::string() : hostPath.substr(exportedFolder.size());
        if (result == 0) {
            logCommand(CMD_GETDEFAULTPATH, "'%s'\n", below.c_str());
            return answer(CMD_GETDEFAULTPATH, static_cast<char>(status) + below);
        }
        logCommand(CMD_GETDEFAULTPATH, "path not found: '%s'\n", below.c_str());
        status = DS_PATH_FALLBACK;
    }
    const std::string current = defaultPath.empty() ? "/" : defaultPath;
    logCommand(CMD_GETDEFAULTPATH, "'%s'\n", current.c_str());
    answer(CMD_GETDEFAULTPATH, static_cast<char>(status) + current);
}

void cmdSetDefaultPath(std::uint8_t* payload, int) {
    const std::string request = text(payload);
    std::string hostPath;
    if (request.empty() || resolveDirPath(request, hostPath) != 0)
        return answerLogged(CMD_SETDEFAULTPATH, DS_NOT_FOUND, "path not found: '%s'\n", request.c_str());
    defaultPath = hostPath.substr(exportedFolder.size());
    if (!defaultPath.empty() && isSeparator(defaultPath.back())) defaultPath.pop_back();
    answerLogged(CMD_SETDEFAULTPATH, DS_DONE, "new path: '%s'\n", defaultPath.c_str());
}
