// Maps arbitrary machine paths onto a small exported folder, from one of
// several current folders (chosen by the first byte, whose top bit also
// chooses how the host resolves paths), and traps when a result leaves the
// exported folder, is longer than a host path may be, or breaks the result
// rules. The folder holds files and symbolic links of every kind (inside,
// outside, dangling either way, loops); what the path names is then opened,
// measured and listed, and the target traps when anything beside the
// exported folder shows: its files are the only ones of their sizes and
// contents, and their names are known.
#include "pathMapping.hpp"
#include "platform/hostFs.hpp"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

fs::path tree;

// Beside the exported folder: files of sizes and bytes found nowhere inside.
constexpr std::size_t SECRET_SIZE = 4242, MARK_SIZE = 4243;
constexpr char OUTSIDE_BYTE = 'S';
constexpr const char* OUTSIDE_NAMES[] = {"export", "secret.txt", "outdir", "OUTSIDE_MARK"};

void removeTree() { fs::remove_all(tree); }

void writeFile(const fs::path& p, std::size_t size, char byte) { std::ofstream(p, std::ios::binary) << std::string(size, byte); }

void makeTree() {
    char name[] = "/tmp/tvfsd-paths-XXXXXX";
    if (!mkdtemp(name)) std::abort();
    tree = name;
    std::atexit(removeTree);
    const fs::path root = tree / "export";
    for (const char* folder : {"a/b/c", "Games/Chess", ".hidden", "x y"}) fs::create_directories(root / folder);
    fs::create_directories(tree / "outdir");
    writeFile(tree / "secret.txt", SECRET_SIZE, OUTSIDE_BYTE);
    writeFile(tree / "outdir/OUTSIDE_MARK", MARK_SIZE, OUTSIDE_BYTE);
    writeFile(root / "docs.txt", 5, 'd');
    writeFile(root / "a/one.bin", 3, 'o');
    const std::pair<const char*, std::string> links[] = {
        {"in_file", "docs.txt"},
        {"in_dir", "a/b"},
        {"abs_in", (root / "docs.txt").string()},
        {"a/up_in", "../docs.txt"},
        {"Games/round", "../a/b/c/../../../in_dir"},
        {"out_file", "../secret.txt"},
        {"out_dir", "../outdir"},
        {"up", ".."},
        {"a/b/upup", "../../.."},
        {"abs_out", (tree / "secret.txt").string()},
        {"abs_outdir", (tree / "outdir").string()},
        {"Games/deep", "../a/b/c/../../../up"},
        {"dang_out", "../new.txt"},
        {"dang_in", "missing"},
        {"loop_a", "loop_b"},
        {"loop_b", "loop_a"},
        {"self", "self"},
    };
    for (const auto& [link, target] : links) fs::create_symlink(target, root / link);
    if (!exportFolder(root.string())) std::abort();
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

bool outsideName(const std::string& name) {
    for (const char* outside : OUTSIDE_NAMES)
        if (name == outside) return true;
    return false;
}

// Nothing that `path` (a pattern when it holds jokers) names is beside the
// exported folder.
void checkHost(const std::string& path) {
    const std::uint64_t size = hostFileSize(path);
    if (size == SECRET_SIZE || size == MARK_SIZE) __builtin_trap();
    HostFile file = openHostFile(path, "rb");
    if (file.isOpen() && file.getByte() == OUTSIDE_BYTE) __builtin_trap();
    HostSearch search;
    for (int r = startSearch(search, path, 0); r == 0; r = nextEntry(search))
        if (outsideName(search.entry.name) || search.entry.size == SECRET_SIZE || search.entry.size == MARK_SIZE)
            __builtin_trap();
    endSearch(search);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (tree.empty()) makeTree();
    if (size == 0) return 0;
    static const char* const currents[] = {"", "a", "a/b/c", "Games/Chess", "x y", "in_dir"};
    defaultPath = currents[(data[0] & 0x7F) % 6];
    resolveByWalk(data[0] & 0x80);
    std::string path(reinterpret_cast<const char*>(data + 1), size - 1);
    path = path.substr(0, path.find('\0'));  // the machine's text ends at a zero byte
    std::string hostPath;
    const int folder = resolveDirPath(path, hostPath);
    check(folder, hostPath, false);
    if (folder == 0) checkHost(hostPath + "*");
    if (folder >= 0) checkHost(hostPath);
    const int file = resolvePath(path, hostPath);
    check(file, hostPath, true);
    if (file == 0) checkHost(hostPath);
    return 0;
}
