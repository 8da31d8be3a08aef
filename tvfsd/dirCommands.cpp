#include "dirCommands.hpp"

#include "commands.hpp"
#include "link.hpp"
#include "openFiles.hpp"
#include "pathMapping.hpp"
#include "platform/hostFs.hpp"
#include "platform/serverLog.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace {

constexpr std::size_t NAME_FIELD = 16;
constexpr std::uint32_t MAX_FIELD24 = 0xFFFFFF;
constexpr std::uint8_t SETATTRIB_APPLY = 0x04;

constexpr std::uint8_t FOUND = 0x60;
constexpr std::uint8_t NOTHING_FOUND = 0xE0;
constexpr std::uint8_t BAD_PARAMETERS = 0x07;
constexpr std::uint8_t NOT_FOUND = 0x0B;
constexpr std::uint8_t DIR_EXISTS = 0x0C;
constexpr std::uint8_t WRITE_PROTECTED = 0x2E;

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
    answer(code, static_cast<char>(FOUND) + ffnRecord(slot, e));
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
bool refuseChange(const char* command, std::uint8_t code) {
    if (!refusedAsReadOnly(command)) return false;
    sendStatus(code, WRITE_PROTECTED);
    return true;
}

// Folders are named without jokers: answers and true when the name holds one.
bool refuseJoker(const char* command, std::uint8_t code, const std::string& name) {
    if (!hasJoker(name)) return false;
    serverLog("%s - Error: joker in directory name: '%s'\n", command, name.c_str());
    sendStatus(code, BAD_PARAMETERS);
    return true;
}

// Takes the slot for a new search: lastSearchSlot when free, else the next
// free one after it; with all in use, lastSearchSlot's search is ended.
int takeSearchSlot() {
    int slot = lastSearchSlot;
    for (int step = 0; step < SEARCH_SLOTS && searchTable[slot].inUse; ++step) slot = (slot + 1) % SEARCH_SLOTS;
    if (searchTable[slot].inUse) {
        serverLog("CMD_FINDFIRST - out of handle, closing handle p=%i\n", slot);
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
    return freeBytes < 0 || static_cast<std::uint32_t>(freeBytes) >= MAX_FIELD24 ? MAX_FIELD24
                                                                                : static_cast<std::uint32_t>(freeBytes);
}

// ---- searches -----------------------------------------------------------------------

void cmdFindFirst(std::uint8_t* payload, int length) {
    if (length <= 31) {
        serverLog("CMD_FINDFIRST - Error: parameters: length=%u\n", static_cast<unsigned>(length));
        sendStatus(CMD_FINDFIRST, BAD_PARAMETERS);
        return;
    }
    const unsigned mask = toHost(payload[30]);
    const std::string request = text(payload + 31);
    std::string hostPath;
    if (resolvePath(request, hostPath) != 0) {
        serverLog("CMD_FINDFIRST - path not found: '%s'\n", request.c_str());
        sendStatus(CMD_FINDFIRST, NOTHING_FOUND);
        return;
    }
    HostSearch search;
    if (startSearch(search, hostPath, mask) != 0) {
        endSearch(search);
        serverLog("CMD_FINDFIRST - nothing found (mask='%s', attrib=%u)\n", hostPath.c_str(), mask);
        sendStatus(CMD_FINDFIRST, NOTHING_FOUND);
        return;
    }
    const int slot = takeSearchSlot();
    searchTable[slot].search = std::move(search);
    const HostEntry& e = searchTable[slot].search.entry;
    serverLog("CMD_FINDFIRST - found '%s', p=%i (mask='%s', attrib=%u)\n", nameField(e.name).c_str(), slot,
              hostPath.c_str(), mask);
    answerFound(CMD_FINDFIRST, slot, e);
}

void cmdFindNext(std::uint8_t* payload, int length) {
    // With a one-byte payload the high byte is the zero behind it.
    const int slot = payload[0] | (payload[1] << 8);
    if (length < 2 || slot >= SEARCH_SLOTS) {
        serverLog("CMD_FINDNEXT - Error: parameters: length=%u, p=%i\n", static_cast<unsigned>(length), slot);
        sendStatus(CMD_FINDNEXT, BAD_PARAMETERS);
        return;
    }
    SearchSlot& s = searchTable[slot];
    if (!s.inUse) {
        serverLog("CMD_FINDNEXT - Error: invalid ffn structure: p=%i\n", slot);
        sendStatus(CMD_FINDNEXT, BAD_PARAMETERS);
        return;
    }
    if (nextEntry(s.search) != 0) {
        endSearch(s.search);
        s.inUse = false;
        serverLog("CMD_FINDNEXT - nothing more found for p=%i\n", slot);
        sendStatus(CMD_FINDNEXT, NOTHING_FOUND);
        return;
    }
    serverLog("CMD_FINDNEXT - found '%s', p=%i\n", nameField(s.search.entry.name).c_str(), slot);
    answerFound(CMD_FINDNEXT, slot, s.search.entry);
}

// ---- attributes and access ------------------------------------------------------------

void cmdGetAttrib(std::uint8_t* payload, int length) {
    if (length <= 9) {
        serverLog("CMD_GETATTRIB - Error: parameters\n");
        sendStatus(CMD_GETATTRIB, BAD_PARAMETERS);
        return;
    }
    std::string hostPath;
    if (resolvePath(text(payload + 9), hostPath) != 0) {
        serverLog("CMD_GETATTRIB - Error: path not found\n");
        sendStatus(CMD_GETATTRIB, NOT_FOUND);
        return;
    }
    std::optional<HostEntry> e = firstMatch(hostPath);
    if (!e) {
        serverLog("CMD_GETATTRIB - Error: file not found\n");
        sendStatus(CMD_GETATTRIB, NOT_FOUND);
        return;
    }
    const std::string name = nameField(e->name);
    std::string a;
    put(a, 0x00);
    put(a, payload[0]);
    putDateTime(a, e->changed);
    put(a, toMachine(e->attributes));
    put(a, payload[8]);
    a += name;
    put(a, 0);
    serverLog("CMD_GETATTRIB - file '%s'\n", name.c_str());
    answer(CMD_GETATTRIB, a);
}

void cmdSetAttrib(std::uint8_t* payload, int length) {
    if (length <= 9) {
        serverLog("CMD_SETATTRIB - Error: parameters\n");
        sendStatus(CMD_SETATTRIB, BAD_PARAMETERS);
        return;
    }
    if ((payload[0] & SETATTRIB_APPLY) && refuseChange("CMD_SETATTRIB", CMD_SETATTRIB)) return;
    const std::string request = text(payload + 9);
    std::string hostPath, folder;
    if (resolvePath(request, hostPath) != 0 || hostDirOf(hostPath, folder) != 0) {
        serverLog("CMD_SETATTRIB - Error: path not found: '%s'\n", (hostPath.empty() ? request : hostPath).c_str());
        sendStatus(CMD_SETATTRIB, NOT_FOUND);
        return;
    }
    // Nothing there for the machine: nothing to change.
    if (!hasJoker(hostPath) && refusedAsOutside("CMD_SETATTRIB", hostPath)) {
        sendStatus(CMD_SETATTRIB, 0x00);
        return;
    }
    if (payload[0] & SETATTRIB_APPLY) {
        const unsigned set = toHost(static_cast<std::uint8_t>(payload[7] & ~FA_DIR)),
                   clear = toHost(static_cast<std::uint8_t>(payload[8] & ~FA_DIR));
        forEachFile(hostPath, Entries::visible, [&](const HostEntry& e, const std::string& path) {
            if (setAttributes(path, (e.attributes | set) & ~clear) == 0)
                serverLog("CMD_SETATTRIB - set attrib: '%s'\n", path.c_str());
        });
    }
    sendStatus(CMD_SETATTRIB, 0x00);
}

void cmdAccess(std::uint8_t* payload, int) {
    std::string name = text(payload);
    unsigned flags = 0;
    if (parseTypeSpec(name, flags) != 0) {
        serverLog("CMD_ACCESS - Error: wrong access type\n");
        sendStatus(CMD_ACCESS, 0xC7);
        return;
    }
    const bool write = flags & (FT_WRITE | FT_APPEND);
    std::string hostPath;
    if (resolvePath(name, hostPath) != 0) {
        serverLog("CMD_ACCESS - Error: path not found\n");
        sendStatus(CMD_ACCESS, 0xCB);
        return;
    }
    const std::string last = lastComponent(hostPath);
    if (last == "*" || last == ".") {
        hostPath.resize(hostPath.size() - last.size());
        serverLog("CMD_ACCESS - directory '%s' is accessible\n", hostPath.c_str());
        sendStatus(CMD_ACCESS, 0x60);
        return;
    }
    if (refusedAsOutside("CMD_ACCESS", hostPath)) {
        sendStatus(CMD_ACCESS, 0xC0);
        return;
    }
    if (std::optional<HostEntry> e = firstMatch(hostPath)) {
        if (write && ((e->attributes & HA_READONLY) || exportReadOnly)) {
            serverLog("CMD_ACCESS - file '%s' not writable\n", e->name.c_str());
            sendStatus(CMD_ACCESS, 0x20);
        } else {
            serverLog("CMD_ACCESS - file '%s' is accessible\n", e->name.c_str());
            sendStatus(CMD_ACCESS, 0x60);
        }
    } else if (write && exportReadOnly) {
        serverLog("CMD_ACCESS - file '%s' not writable\n", hostPath.c_str());
        sendStatus(CMD_ACCESS, 0x20);
    } else if (write) {
        serverLog("CMD_ACCESS - file '%s' is writeable\n", hostPath.c_str());
        sendStatus(CMD_ACCESS, 0x60);
    } else {
        serverLog("CMD_ACCESS - Error: file not found\n");
        sendStatus(CMD_ACCESS, 0xC0);
    }
}

// ---- deleting, renaming, moving ------------------------------------------------------------

void cmdDelete(std::uint8_t* payload, int) {
    if (refuseChange("CMD_DELETE", CMD_DELETE)) return;
    const std::string request = text(payload);
    std::string hostPath, folder;
    if (resolvePath(request, hostPath) != 0 || hostDirOf(hostPath, folder) != 0) {
        serverLog("CMD_DELETE - Error: path not found: '%s'\n", (hostPath.empty() ? request : hostPath).c_str());
        sendStatus(CMD_DELETE, NOT_FOUND);
        return;
    }
    // A read-only file stays, as the machine's own rules have it.
    bool protectedFile = false;
    forEachFile(hostPath, Entries::names, [&](const HostEntry& e, const std::string& path) {
        if (e.attributes & HA_READONLY) {
            serverLog("CMD_DELETE - Error: file write protected: '%s'\n", path.c_str());
            protectedFile = true;
        } else if (!isNameOrContentInUse(path) && deleteFile(path) == 0) {
            serverLog("CMD_DELETE - deleted: '%s'\n", path.c_str());
        }
    });
    sendStatus(CMD_DELETE, protectedFile ? WRITE_PROTECTED : 0x00);
}

void cmdRename(std::uint8_t* payload, int length) {
    std::string first, second;
    if (!twoNames(payload, length, first, second)) {
        serverLog("CMD_RENAME - Error: missing filename\n");
        sendStatus(CMD_RENAME, BAD_PARAMETERS);
        return;
    }
    if (refuseChange("CMD_RENAME", CMD_RENAME)) return;
    std::string from, to = second;
    const bool toHasFolder = second.find_first_of("/\\") != std::string::npos;
    if (resolvePath(first, from) != 0 || (toHasFolder && resolvePath(second, to) != 0)) {
        serverLog("CMD_RENAME - Error: path not found\n");
        sendStatus(CMD_RENAME, NOT_FOUND);
        return;
    }
    // Renaming never moves a file to another folder.
    if (toHasFolder && folderPart(from) != folderPart(to)) {
        serverLog("CMD_RENAME - Error: path not equal\n");
        sendStatus(CMD_RENAME, NOT_FOUND);
        return;
    }
    std::string folder;
    if (hostDirOf(from, folder) != 0) {
        serverLog("CMD_RENAME - Error: path not found: '%s'\n", from.c_str());
        sendStatus(CMD_RENAME, NOT_FOUND);
        return;
    }
    const std::string pattern = lastComponent(to);
    forEachFile(from, Entries::names, [&](const HostEntry& e, const std::string& path) {
        const std::string newName = applyRenamePattern(e.name, pattern);
        if (moveEntry(path, folderPart(path) + newName, e.name))
            serverLog("CMD_RENAME - renamed: '%s' -> '%s'\n", path.c_str(), newName.c_str());
    });
    sendStatus(CMD_RENAME, 0x00);
}

void cmdMove(std::uint8_t* payload, int length) {
    std::string first, second;
    if (!twoNames(payload, length, first, second)) {
        serverLog("CMD_MOVE - Error: missing filename\n");
        sendStatus(CMD_MOVE, BAD_PARAMETERS);
        return;
    }
    if (refuseChange("CMD_MOVE", CMD_MOVE)) return;
    std::string from, to;
    if (resolvePath(first, from) != 0 || resolvePath(second, to) != 0) {
        serverLog("CMD_MOVE - Error: path not found\n");
        sendStatus(CMD_MOVE, NOT_FOUND);
        return;
    }
    if (!hasJoker(from) && refusedAsOutside("CMD_MOVE", from)) {
        sendStatus(CMD_MOVE, 0x00);
        return;
    }
    if (to.back() == '/') to += '*';
    const std::string sourceFolder = folderPart(from), destFolder = folderPart(to), pattern = lastComponent(to);
    const bool onlyFirst = !hasJoker(pattern);
    forEachMatch(from, HA_FOLDER, [&](const HostEntry& e, const std::string& path) {
        const std::string newPath = destFolder + applyRenamePattern(e.name, pattern);
        if (moveEntry(path, newPath, sourceFolder == destFolder ? std::string_view(e.name) : std::string_view()))
            serverLog("CMD_MOVE - moved: '%s' -> '%s'\n", path.c_str(), newPath.c_str());
        return !onlyFirst;
    });
    sendStatus(CMD_MOVE, 0x00);
}

// ---- folders and free space ------------------------------------------------------------------

void cmdMakeDir(std::uint8_t* payload, int) {
    const std::string request = text(payload);
    if (refuseJoker("CMD_MAKEDIR", CMD_MAKEDIR, request) || refuseChange("CMD_MAKEDIR", CMD_MAKEDIR)) return;
    std::string hostPath;
    const int result = resolveDirPath(request, hostPath);
    if (result < 0) {
        serverLog("CMD_MAKEDIR - Error: path not found: '%s'\n", request.c_str());
        sendStatus(CMD_MAKEDIR, NOT_FOUND);
        return;
    }
    if (result == 1 && refusedAsOutside("CMD_MAKEDIR", hostPath)) {
        sendStatus(CMD_MAKEDIR, NOT_FOUND);
        return;
    }
    // A name taken by a file gets a folder with "_d" appended instead.
    if (result == 0 || (!makeFolder(hostPath) && !makeFolder(hostPath += "_d"))) {
        serverLog("CMD_MAKEDIR - Error: directory exist: '%s'\n", hostPath.c_str());
        sendStatus(CMD_MAKEDIR, DIR_EXISTS);
        return;
    }
    serverLog("CMD_MAKEDIR - new directory: '%s'\n", hostPath.c_str());
    sendStatus(CMD_MAKEDIR, 0x00);
}

void cmdRemakeDir(std::uint8_t* payload, int) {
    const std::string request = text(payload);
    if (refuseJoker("CMD_REMAKEDIR", CMD_REMAKEDIR, request) || refuseChange("CMD_REMAKEDIR", CMD_REMAKEDIR)) return;
    std::string hostPath;
    const int result = resolveDirPath(request, hostPath);
    if (result != 0) {
        serverLog("CMD_REMAKEDIR - Error: path not found: '%s'\n", (result > 0 ? hostPath : request).c_str());
        sendStatus(CMD_REMAKEDIR, NOT_FOUND);
        return;
    }
    // "/" and ".." reach the exported folder itself, which stays.
    const bool exported = hostPath.size() == exportedFolder.size();
    if (!hostPath.empty() && hostPath.back() == '/') hostPath.pop_back();
    if (exported || removeFolder(hostPath) != 0) {
        serverLog("CMD_REMAKEDIR - Error deleting directory: '%s'\n", hostPath.c_str());
        sendStatus(CMD_REMAKEDIR, BAD_PARAMETERS);
        return;
    }
    serverLog("CMD_REMAKEDIR - deleted: '%s'\n", hostPath.c_str());
    sendStatus(CMD_REMAKEDIR, 0x00);
}

void cmdFreeSpace(std::uint8_t*, int) {
    const std::int32_t freeBytes = freeSpace(exportedFolder);
    if (freeBytes < 0)
        serverLog("CMD_FREESPACE - get space failed!\n");
    else
        serverLog("CMD_FREESPACE - free space: %li bytes\n", static_cast<long>(freeBytes));
    std::string a(1, '\0');
    put24(a, freeSpaceField(freeBytes));
    answer(CMD_FREESPACE, a);
}

// ---- the current folder ------------------------------------------------------------------

void cmdGetDefaultPath(std::uint8_t* payload, int) {
    std::string request = text(payload);
    std::uint8_t status = 0x60;
    if (!request.empty()) {
        if (!isSeparator(request.back())) request += '/';
        std::string hostPath;
        int result = resolveDirPath(request, hostPath);
        std::string below = hostPath.empty() ? std::string() : hostPath.substr(exportedFolder.size());
        if (result == 0) {
            serverLog("CMD_GETDEFAULTPATH - '%s'\n", below.c_str());
            return answer(CMD_GETDEFAULTPATH, static_cast<char>(status) + below);
        }
        serverLog("CMD_GETDEFAULTPATH - path not found: '%s'\n", below.c_str());
        status = 0x20;
    }
    const std::string current = defaultPath.empty() ? "/" : defaultPath;
    serverLog("CMD_GETDEFAULTPATH - '%s'\n", current.c_str());
    answer(CMD_GETDEFAULTPATH, static_cast<char>(status) + current);
}

void cmdSetDefaultPath(std::uint8_t* payload, int) {
    const std::string request = text(payload);
    std::string hostPath;
    if (request.empty() || resolveDirPath(request, hostPath) != 0) {
        serverLog("CMD_SETDEFAULTPATH - path not found: '%s'\n", request.c_str());
        sendStatus(CMD_SETDEFAULTPATH, 0x0B);
        return;
    }
    defaultPath = hostPath.substr(exportedFolder.size());
    if (!defaultPath.empty() && isSeparator(defaultPath.back())) defaultPath.pop_back();
    serverLog("CMD_SETDEFAULTPATH - new path: '%s'\n", defaultPath.c_str());
    sendStatus(CMD_SETDEFAULTPATH, 0x00);
}
