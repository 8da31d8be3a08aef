#include "pathMapping.hpp"

#include "platform/hostFs.hpp"

std::string exportedFolder;
std::string defaultPath;

namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

}  // namespace

std::string lastComponent(const std::string& path) {
    std::size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

bool hasJoker(const std::string& path) { return lastComponent(path).find_first_of("?*") != std::string::npos; }

// Host paths have no drive letters here, so the Windows drive prefix plays no part.
int hostDirOf(const std::string& path, std::string& folder) {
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
    folder = cut == std::string::npos || cut == 0 ? std::string() : path.substr(0, cut);
    if (folder == ".") return 0;
    return !folder.empty() && folderExists(folder) ? 0 : -1;
}
