/*
 * Turns paths sent by the machine into host paths by building text that begins with
 * exportedFolder, and offers name helpers for spelling, jokers and renaming. exportFolder has to
 * succeed first, since each resolution puts its result behind that prefix. resolveDirPath walks
 * the components, asking the host for each folder's real name, and starts from defaultPath when
 * the path is relative. resolvePath builds on it for paths that end in a file name. The refusedAs
 * functions log and report a refusal, leaving the caller to act on it.
 */
#include "pathMapping.hpp"

#include "commands.hpp"
#include "platform/hostFs.hpp"
#include "platform/serverLog.hpp"

#include <algorithm>
#include <cctype>

std::string exportedFolder;
std::string defaultPath;
bool exportReadOnly = false;

namespace {

bool onlyDots(std::string_view s) { return !s.empty() && s.find_first_not_of('.') == std::string_view::npos; }

// Counts the exported folder's own length too, so a deeply placed export leaves less room for
// machine paths.
bool fitsHostPath(std::size_t relativeLength) { return exportedFolder.size() + relativeLength <= MAX_HOST_PATH; }

// Back to the parent: drop the trailing separator and the last folder name.
void climb(std::string& relative) {
    // Relative paths here end with '/', so "a/b/" first becomes "a/b" and is then cut to "a/".
    // With "a/" or an empty text nothing remains, which is how climbing stops at the exported
    // folder.
    if (!relative.empty() && relative.back() == '/') relative.pop_back();
    std::size_t cut = relative.find_last_of('/');
    relative.erase(cut == std::string::npos ? 0 : cut + 1);
}

// The host's name of the first folder that `hostPath` (whose last component
// may hold jokers) names, or empty.
std::string findFolder(const std::string& hostPath) {
    HostSearch search;
    std::string found;
    if (startSearch(search, hostPath, HA_FOLDER) == 0) found = search.entry.name;
    endSearch(search);
    return found;
}

}  // namespace

bool isSeparator(char c) { return c == '/' || c == '\\'; }

bool exportFolder(const std::string& folder) {
    std::string path = folder;
    std::replace(path.begin(), path.end(), '\\', '/');
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // The other functions append relative paths directly to this text, so it must end in exactly
    // one separator; "/" already does.
    if (path != "/") path += '/';
    if (!openExportedFolder(path)) {
        // A failed call also drops the folder exported before it, so the old export does not stay
        // in force.
        endExport();
        return false;
    }
    exportedFolder = path;
    return true;
}

void endExport() {
    closeExportedFolder();
    exportedFolder.clear();
}

int resolveDirPath(std::string_view path, std::string& hostPath) {
    hostPath.clear();
    std::string relative;
    if ((path.empty() || !isSeparator(path.front())) && !defaultPath.empty()) {
        // A current folder that another program removed leaves relative paths nowhere.
        if (!folderExists(exportedFolder + defaultPath)) return -1;
        relative = defaultPath + '/';
    }
    auto result = [&](int code) {
        // Catches the text added after the check in the loop, such as a second missing name.
        // hostPath is still empty at this point, as -1 requires.
        if (!fitsHostPath(relative.size())) return -1;
        hostPath = exportedFolder + relative;
        return code;
    };
    std::size_t i = 0;
    auto skipSeparators = [&] {
        while (i < path.size() && isSeparator(path[i])) ++i;
    };
    while (true) {
        skipSeparators();
        if (i == path.size()) return result(0);
        std::size_t end = std::min(path.find_first_of("/\\", i), path.size());
        std::string_view component = path.substr(i, end - i);
        i = end;
        if (onlyDots(component)) {
            // One dot stays in place; two or more climb a single level, however many there are.
            if (component.size() > 1) climb(relative);
            continue;
        }
        // Remembers where this component begins, so that the host's spelling can replace just what
        // the machine typed.
        std::size_t start = relative.size();
        relative += component;
        if (!fitsHostPath(relative.size())) return -1;
        std::string found = findFolder(exportedFolder + relative);
        if (!found.empty()) {
            relative.replace(start, std::string::npos, found);
            relative += '/';
            continue;
        }
        // Separators after the missing name are skipped, so "new/" gives the same result as "new".
        // A following name is accepted only if no separator comes after it.
        skipSeparators();
        if (i == path.size()) return result(1);
        std::string_view next = path.substr(i);
        if (next.find_first_of("/\\") != std::string_view::npos) return -1;
        relative += '/';
        relative += next;
        return result(1);
    }
}

int resolvePath(std::string_view path, std::string& hostPath) {
    std::size_t cut = path.find_last_of("/\\");
    // The separator stays with the folder part: for "/x" this is "/", meaning the exported folder,
    // whereas an empty part would mean defaultPath.
    std::string_view folder = cut == std::string_view::npos ? std::string_view() : path.substr(0, cut + 1);
    std::string_view last = cut == std::string_view::npos ? path : path.substr(cut + 1);
    // ".." as the name itself would reach past the folder it is appended to.
    if (resolveDirPath(folder, hostPath) != 0 || (onlyDots(last) && last.size() > 1) ||
        hostPath.size() + last.size() > MAX_HOST_PATH) {
        // resolveDirPath fills hostPath when it returns 1 as well, so it has to be emptied again
        // here.
        hostPath.clear();
        return -1;
    }
    hostPath += last;
    return 0;
}

bool refusedAsReadOnly(std::uint8_t code) {
    if (!exportReadOnly) return false;
    logCommand(code, "Error: the exported folder is read-only\n");
    return true;
}

bool refusedAsOutside(std::uint8_t code, const std::string& hostPath) {
    if (!leadsOutside(hostPath)) return false;
    logCommand(code, "Error: '%s' leads outside the exported folder\n", hostPath.c_str());
    return true;
}

std::string hostSpelling(const std::string& hostPath) {
    std::string name = lastComponent(hostPath);
    if (name.empty() || hasJoker(name)) return hostPath;
    std::string spelt = hostPath;
    HostSearch search;
    for (int r = startSearch(search, hostPath, 0); r == 0; r = nextEntry(search)) {
        // A folder may match the same name, so the search goes on until it meets an entry that is
        // not one.
        if (search.entry.attributes & HA_FOLDER) continue;
        spelt.replace(hostPath.size() - name.size(), std::string::npos, search.entry.name);
        break;
    }
    endSearch(search);
    return spelt;
}

std::string lastComponent(const std::string& path) {
    std::size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

bool hasJoker(const std::string& path) { return lastComponent(path).find_first_of("?*") != std::string::npos; }

// Host paths have no drive letters here, so the Windows drive prefix plays no part.
int hostDirOf(const std::string& path, std::string& folder) {
    // Handled first because the trimming below would reduce a lone separator to nothing.
    if (path == "/" || path == "\\") {
        folder.assign(1, '/');  // (not = "/": GCC 12 warns wrongly of overlap)
        return 0;
    }
    if (!hasJoker(path)) {
        std::string trimmed = path;
        while (!trimmed.empty() && isSeparator(trimmed.back())) trimmed.pop_back();
        if (!trimmed.empty() && folderExists(trimmed)) {
            folder = trimmed;
            return 0;
        }
    }
    std::size_t cut = path.find_last_of("/\\");
    // `folder` is set even when the result is -1, so callers must go by the return value.
    folder = cut == std::string::npos || cut == 0 ? std::string() : path.substr(0, cut);
    if (folder == ".") return 0;
    return !folder.empty() && folderExists(folder) ? 0 : -1;
}

// `s` marks how much of the old name is used up. "GAME.PRG" with "*.BAK": '*' copies "GAME" and
// stops at the dot, then ".BAK" replaces ".PRG" one character at a time, giving "GAME.BAK".
std::string applyRenamePattern(std::string_view name, std::string_view pattern) {
    std::string renamed;
    std::size_t s = 0;
    for (std::size_t t = 0; t < pattern.size(); ++t) {
        char c = pattern[t];
        if (c == '*') {
            // A run of the old name, up to the character the pattern goes on with.
            char stop = t + 1 < pattern.size() ? pattern[t + 1] : '\0';
            while (s < name.size() && name[s] != stop) renamed += name[s++];
        } else if (c == '?') {
            if (s == name.size()) return std::string(name);
            renamed += name[s++];
        } else {
            renamed += c;
            // Past the end of the old name, pattern characters are simply added, so the new name
            // may be longer.
            if (s < name.size()) ++s;
        }
    }
    // "GAME" with "*.*" comes out as "GAME." and loses its dot here.
    if (!renamed.empty() && renamed.back() == '.') renamed.pop_back();
    return renamed;
}

std::string_view stripDriveNumber(std::string_view path) {
    std::size_t digits = 0;
    while (digits < path.size() && std::isdigit(static_cast<unsigned char>(path[digits]))) ++digits;
    // Only digits followed by a colon count: "2:GAMES" becomes "GAMES", while "2", "12AB" and ":X"
    // stay as they are.
    if (digits > 0 && digits < path.size() && path[digits] == ':') path.remove_prefix(digits + 1);
    return path;
}
