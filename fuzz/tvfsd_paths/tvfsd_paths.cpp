// Maps arbitrary machine paths onto a small exported folder, from one of
// several current folders (chosen by the first byte), and traps when a
// result leaves the exported folder, is longer than a host path may be, or
// breaks the result rules.
#include "pathMapping.hpp"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

fs::path tree;

void removeTree() { fs::remove_all(tree); }

void makeTree() {
    char name[] = "/tmp/tvfsd-paths-XXXXXX";
    if (!mkdtemp(name)) std::abort();
    tree = name;
    for (const char* folder : {"export/a/b/c", "export/Games/Chess", "export/.hidden", "export/x y"})
        fs::create_directories(tree / folder);
    std::atexit(removeTree);
    if (!exportFolder((tree / "export").string())) std::abort();
}

// Climbs no higher than the folder it starts in, reading ".." as the host does.
bool staysInside(std::string_view relative) {
    int depth = 0;
    std::size_t i = 0;
    while (i <= relative.size()) {
        std::size_t end = relative.find('/', i);
        if (end == std::string_view::npos) end = relative.size();
        std::string_view part = relative.substr(i, end - i);
        if (part == "..") {
            if (--depth < 0) return false;
        } else if (!part.empty() && part != ".") {
            ++depth;
        }
        i = end + 1;
    }
    return true;
}

// Not found is an empty host path, and only then.
void check(int result, const std::string& hostPath, bool file) {
    if (result != 0 && result != 1 && result != -1) __builtin_trap();
    bool found = file ? result == 0 : result != -1;
    if (found == hostPath.empty()) __builtin_trap();
    if (!found) return;
    if (hostPath.size() > MAX_HOST_PATH || hostPath.compare(0, exportedFolder.size(), exportedFolder) != 0)
        __builtin_trap();
    if (!staysInside(std::string_view(hostPath).substr(exportedFolder.size()))) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (tree.empty()) makeTree();
    if (size == 0) return 0;
    static const char* const currents[] = {"", "a", "a/b/c", "Games/Chess", "x y"};
    defaultPath = currents[data[0] % 5];
    std::string path(reinterpret_cast<const char*>(data + 1), size - 1);
    path = path.substr(0, path.find('\0'));  // the machine's text ends at a zero byte
    std::string hostPath;
    check(resolveDirPath(path, hostPath), hostPath, false);
    check(resolvePath(path, hostPath), hostPath, true);
    return 0;
}
