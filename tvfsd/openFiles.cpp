// The open-file table: the extended open with the name sent character by
// character, closing, and the type letters.
#include "openFiles.hpp"

#include "commands.hpp"
#include "dirCommands.hpp"
#include "fileCommands.hpp"
#include "link.hpp"
#include "pathMapping.hpp"
#include "platform/serverLog.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>
#include <string_view>
#include <utility>

std::array<FileEntry, OPEN_FILES> fileTable;

namespace {

constexpr std::pair<char, unsigned> typeLetters[] = {
    {'A', FT_APPEND}, {'P', FT_P}, {'R', FT_READ}, {'S', FT_S}, {'W', FT_WRITE},
};

bool sameIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// True when an open entry's host path fits `match`. Only open entries hold
// host paths; a naming entry holds the machine's text.
template <typename Match>
bool anyOpenName(Match match) {
    return std::any_of(fileTable.begin(), fileTable.end(), [&](const FileEntry& e) {
        return e.state == FE_OPEN && match(std::string_view(e.name, strnlen(e.name, sizeof e.name)));
    });
}

void storeText(char* field, std::size_t room, const std::string& text) {
    std::size_t n = std::min(text.size(), room - 1);
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

// The first file (not folder) whose name begins with the last component of
// `hostPath`, or empty.
std::string firstFileStartingWith(const std::string& hostPath) {
    HostSearch search;
    std::string found;
    for (int r = startSearch(search, hostPath + "*", 0); r == 0; r = nextEntry(search)) {
        if (search.entry.attributes & HA_FOLDER) continue;
        found = search.entry.name;
        break;
    }
    endSearch(search);
    return found;
}

// True when the folder lists an entry of that name (in any case) that
// carries the bits of `mask`, readable or not.
bool entryListed(const std::string& hostPath, unsigned mask = 0) {
    HostSearch search;
    bool found = startSearch(search, hostPath, mask) == 0;
    endSearch(search);
    return found;
}

// An open that fails frees the entry.
void refuseOpen(FileEntry& entry, std::uint8_t status) {
    entry = FileEntry{};
    sendStatus(CMD_PUTCHAR, status);
}

// What the type letters ask of the host file.
struct OpenPlan {
    const char* mode = "rb";
    bool existed = true;
    bool writes = false;
};

OpenPlan planOpen(const std::string& hostPath, unsigned typeFlags) {
    OpenPlan plan;
    plan.writes = (typeFlags & (FT_WRITE | FT_APPEND)) != 0;
    if (!plan.writes) return plan;
    plan.existed = openHostFile(hostPath, "rb").isOpen();
    if (typeFlags & FT_APPEND) {
        // Appending to a new file starts from an empty one; a file that is
        // there but may not be read is not new, and emptying it would lose it.
        if (!plan.existed && !entryListed(hostPath)) openHostFile(hostPath, "wb");
        plan.mode = "r+b";
    } else {
        plan.mode = (typeFlags & FT_READ) ? "w+b" : "wb";
    }
    return plan;
}

// A machine name of 16 characters may stand for a longer host name that a
// directory listing showed cut to 16: open the first file it begins.
HostFile openByListedName(std::string& hostPath, const char* mode) {
    serverLog("CMD_PUTCHAR - Error: OpenEx: file not found: '%s'\n", hostPath.c_str());
    std::string found = firstFileStartingWith(hostPath);
    std::string folder;
    if (found.empty() || hostDirOf(hostPath, folder) != 0) return HostFile();
    std::string longer = hostPath.substr(0, hostPath.size() - lastComponent(hostPath).size()) + found;
    if (longer.size() > MAX_HOST_PATH) return HostFile();
    hostPath = longer;
    serverLog("CMD_PUTCHAR - OpenEx: trying file '%s'\n", hostPath.c_str());
    return openHostFile(hostPath, mode);
}

void openNamedFile(int number) {
    FileEntry& entry = fileTable[number];
    std::string name(entry.name, static_cast<std::size_t>(entry.nameLength));
    unsigned typeFlags = 0;
    if (parseTypeSpec(name, typeFlags) != 0) {
        serverLog("CMD_PUTCHAR - Error: OpenEx: wrong file type specifier\n");
        return refuseOpen(entry, ST_PARAMETERS);
    }
    std::string hostPath;
    if (resolvePath(name, hostPath) != 0) {
        serverLog("CMD_PUTCHAR - Error: OpenEx: path not found\n");
        return refuseOpen(entry, ST_NOT_FOUND);
    }
    if (hasJoker(hostPath)) {
        serverLog("CMD_PUTCHAR - Error: OpenEx: joker in filename\n");
        return refuseOpen(entry, ST_NOT_FOUND);
    }
    if (refusedAsOutside(CMD_PUTCHAR, hostPath)) return refuseOpen(entry, ST_NOT_FOUND);
    if ((typeFlags & (FT_WRITE | FT_APPEND)) && refusedAsReadOnly(CMD_PUTCHAR))
        return refuseOpen(entry, ST_WRITE_PROTECTED);
    hostPath = hostSpelling(hostPath);

    OpenPlan plan = planOpen(hostPath, typeFlags);
    auto refusedAsShared = [&] {
        if (!plan.writes || !isNameInUse(hostPath)) return false;
        serverLog("CMD_PUTCHAR - Error: OpenEx: file already opened, shareing not allowed\n");
        refuseOpen(entry, ST_IN_USE);
        return true;
    };
    if (refusedAsShared()) return;
    storeText(entry.modeText, sizeof entry.modeText, plan.mode);
    // The machine tells no case apart: a folder whose name differs only in
    // case takes the name of a new file as one of the same spelling does.
    const bool takenByFolder = !plan.existed && entryListed(hostPath, HA_FOLDER);
    HostFile file = takenByFolder ? HostFile() : openHostFile(hostPath, plan.mode);
    if (!file.isOpen() && std::strcmp(plan.mode, "rb") == 0 && lastComponent(hostPath).size() == 16)
        file = openByListedName(hostPath, plan.mode);
    if (!file.isOpen() && !plan.existed && plan.writes && hostPath.size() + 2 <= MAX_HOST_PATH) {
        // A new file whose name is taken, by a folder for one, gets "_f".
        hostPath = hostSpelling(hostPath + "_f");
        if (refusedAsShared()) return;
        file = openHostFile(hostPath, plan.mode);
    }
    if (!file.isOpen()) {
        serverLog(plan.writes ? "CMD_PUTCHAR - Error: OpenEx: file write protected\n"
                              : "CMD_PUTCHAR - Error: OpenEx: file not found\n");
        return refuseOpen(entry, plan.writes ? ST_WRITE_PROTECTED : ST_NOT_FOUND);
    }

    if (typeFlags & FT_APPEND) file.seekEnd();
    entry.handle = std::move(file);
    entry.ramMode = entry.ramRefused = entry.wasRead = entry.lookAheadValid = false;
    entry.ramImage.reset();
    entry.state = FE_OPEN;
    entry.typeFlags = typeFlags;
    entry.size = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(hostFileSize(hostPath), std::numeric_limits<std::uint32_t>::max()));
    long position = entry.handle.tell();
    entry.position = position < 0 ? 0 : static_cast<std::uint32_t>(position);
    serverLog("CMD_PUTCHAR - OpenEx: mode='%s' (%i), filepos=%i\n", entry.modeText, static_cast<int>(typeFlags & 0x13),
              static_cast<int>(entry.position));
    storeText(entry.name, sizeof entry.name, hostPath);

    std::uint8_t status = (!plan.existed || (typeFlags & FT_WRITE)) ? ST_END : ST_DONE;
    if ((typeFlags & FT_READ) && !(typeFlags & FT_WRITE)) {
        int ahead = entry.handle.getByte();
        if (ahead < 0) {
            status = ST_END;
        } else {
            entry.lookAhead = static_cast<std::uint8_t>(ahead);
            entry.lookAheadValid = true;
        }
    }
    serverLog("CMD_PUTCHAR - OpenEx: file '%s' opened\n", hostPath.c_str());
    sendStatus(CMD_PUTCHAR, status);
}

}  // namespace

int parseTypeSpec(std::string& name, unsigned& typeFlags) {
    typeFlags = 0;
    std::size_t comma = name.find(',');
    if (comma == std::string::npos) return 0;
    std::string letters = name.substr(comma);
    name.erase(comma);
    std::size_t i = 0;
    auto skipSpaces = [&] {
        while (i < letters.size() && letters[i] == ' ') ++i;
    };
    while (i < letters.size()) {
        ++i;  // the comma
        skipSpaces();
        char letter = i < letters.size() ? static_cast<char>(std::toupper(static_cast<unsigned char>(letters[i]))) : '\0';
        const auto* row = std::find_if(std::begin(typeLetters), std::end(typeLetters),
                                       [&](const auto& r) { return r.first == letter; });
        if (row == std::end(typeLetters)) return -1;
        typeFlags |= row->second;
        ++i;
        skipSpaces();
        if (i < letters.size() && letters[i] != ',') return -1;
    }
    return 0;
}

bool isNameInUse(const std::string& path) {
    return anyOpenName([&](std::string_view name) { return sameIgnoringCase(name, path); });
}

bool isNameOrContentInUse(const std::string& path) {
    return anyOpenName([&](std::string_view name) {
        return name.size() >= path.size() && sameIgnoringCase(name.substr(0, path.size()), path) &&
               (name.size() == path.size() || name[path.size()] == '/');
    });
}

char hostCharacter(std::uint8_t c) {
    if (c >= 0xC0 && c <= 0xDF) return static_cast<char>(c - 0x80);
    if (c >= 0xE0 && c <= 0xFE) return static_cast<char>(c - 0x40);
    if (c == 0xFF) return 0x7E;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return static_cast<char>(c ^ 0x20);  // letters swap case
    return static_cast<char>(c);
}

void takeNameCharacter(int number, std::uint8_t character) {
    FileEntry& entry = fileTable[number];
    char c = hostCharacter(character);
    if (c == '\0') return openNamedFile(number);
    if (entry.nameLength >= MAX_NAME_LENGTH) {
        serverLog("CMD_PUTCHAR - Error: filename too long for file %i\n", number);
        entry = FileEntry{};
        sendStatus(CMD_PUTCHAR, ST_NAME_TOO_LONG);
        return;
    }
    entry.name[entry.nameLength++] = c;
    entry.name[entry.nameLength] = '\0';
    serverLog("CMD_PUTCHAR - OpenEx: got char '%c' of filename for file %i\n", c, number);
    sendStatus(CMD_PUTCHAR, ST_DONE);
}

int closeEntry(int number) {
    FileEntry& entry = fileTable[number];
    int result = 0;
    if (entry.ramMode && entry.ramImage) {
        // The machine was told each write succeeded: the image goes to the file
        // however the entry is closed.
        std::string inPlace;
        if (replaceFileContents(entry.name, entry.ramImage.get(), entry.size, &inPlace) == 0) {
            if (!inPlace.empty())
                serverLog("CMD_CLOSE - Info: file no. %i written in place: %s\n", number, inPlace.c_str());
            serverLog("CMD_CLOSE - Info: RAM written to file, file no. %i\n", number);
        } else {
            serverLog("CMD_CLOSE - Error: failed, file no. %i\n", number);
            result = -1;
        }
    }
    entry = FileEntry{};
    return result;
}

void closeAllFiles() {
    for (int number = 0; number < OPEN_FILES; ++number) closeEntry(number);
    endAllSearches();
}
