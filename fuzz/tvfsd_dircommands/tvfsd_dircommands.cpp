// Runs the directory, attribute, name and current-folder commands on
// arbitrary payloads against a small exported folder that is made afresh for
// every input, with one file held open by the machine and symbolic links of
// every kind (inside, outside, dangling either way, loops). The first byte
// chooses the command, the current folder and how the host resolves paths.
// Traps when a command does not answer with exactly one intact packet, when
// an answer names anything beside the exported folder, or when anything
// beside it, or the exported folder itself, was changed.
#include "dirCommands.hpp"
#include "link.hpp"
#include "openFiles.hpp"
#include "pathMapping.hpp"
#include "platform/keyboard.hpp"
#include "platform/memoryLine.hpp"
#include "platform/serverLog.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct Command {
    std::uint8_t code;
    CommandHandler handler;
};
constexpr Command commands[] = {
    {CMD_ACCESS, cmdAccess},     {CMD_FINDFIRST, cmdFindFirst}, {CMD_FINDNEXT, cmdFindNext},
    {CMD_GETATTRIB, cmdGetAttrib}, {CMD_SETATTRIB, cmdSetAttrib}, {CMD_DELETE, cmdDelete},
    {CMD_MOVE, cmdMove},         {CMD_MAKEDIR, cmdMakeDir},     {CMD_REMAKEDIR, cmdRemakeDir},
    {CMD_FREESPACE, cmdFreeSpace}, {CMD_RENAME, cmdRename},     {CMD_GETDEFAULTPATH, cmdGetDefaultPath},
    {CMD_SETDEFAULTPATH, cmdSetDefaultPath},
};
constexpr std::size_t commandCount = std::size(commands);

fs::path tree;
fs::path exportDir;

void removeTree() { fs::remove_all(tree); }

void writeFile(const fs::path& p, const char* text) { std::ofstream(p, std::ios::binary) << text; }

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void makeTree() {
    char name[] = "/tmp/tvfsd-dircommands-XXXXXX";
    if (!mkdtemp(name)) std::abort();
    tree = name;
    exportDir = tree / "export";
    fs::create_directories(tree / "outside");
    writeFile(tree / "outside/keep.txt", "keep");
    writeFile(tree / "sentinel.txt", "sentinel");
    std::atexit(removeTree);
}

void freshExport() {
    std::error_code ec;
    fs::permissions(exportDir, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(exportDir, ec);
    for (const char* folder : {"a/b", "Games/Chess", ".hidden", "x y", "empty"}) fs::create_directories(exportDir / folder);
    for (const char* file : {"docs.txt", "ReadMe.TXT", "a/one.bin", "a/b/two.bin", "Games/Chess/held.sav"})
        writeFile(exportDir / file, "data");
    const std::pair<const char*, std::string> links[] = {
        {"in_file", "docs.txt"},
        {"in_dir", "a/b"},
        {"a/up_in", "../docs.txt"},
        {"abs_in", (exportDir / "docs.txt").string()},
        {"out_file", "../sentinel.txt"},
        {"out_dir", "../outside"},
        {"up", ".."},
        {"a/b/upup", "../../.."},
        {"abs_out", (tree / "outside").string()},
        {"dang_out", "../new.txt"},
        {"dang_in", "missing"},
        {"loop_a", "loop_b"},
        {"loop_b", "loop_a"},
    };
    for (const auto& [link, target] : links) fs::create_symlink(target, exportDir / link);
    if (!exportFolder(exportDir.string())) std::abort();
}

bool outsideUntouched() {
    std::size_t entries = 0;
    for (const auto& e : fs::directory_iterator(tree)) {
        (void)e;
        ++entries;
    }
    return entries == 3 && fs::is_directory(exportDir) && readFile(tree / "sentinel.txt") == "sentinel" &&
           readFile(tree / "outside/keep.txt") == "keep" &&
           std::distance(fs::directory_iterator(tree / "outside"), fs::directory_iterator()) == 1;
}

// No name beside the exported folder shows in what the server sends.
bool namesNothingOutside(const std::string& sent) {
    for (const char* name : {"sentinel.txt", "keep.txt", "outside", "export"})
        if (sent.find(name) != std::string::npos) return false;
    return true;
}

// Exactly one answer packet for `code`, intact.
bool oneAnswer(const std::string& s, std::uint8_t code) {
    auto at = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
    if (s.size() < 7 || at(0) != (code | 0x40)) return false;
    std::size_t length = static_cast<std::size_t>(((at(2) & 0x0F) << 8) | at(1));
    if (static_cast<std::uint8_t>(at(0) + at(1) + at(2)) != at(3) || length < 1 || s.size() != length + 6) return false;
    std::uint16_t check = checkValue(reinterpret_cast<const std::uint8_t*>(s.data() + 4), length);
    return at(4 + length) == (check >> 8) && at(5 + length) == (check & 0xFF);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static std::FILE* devNull = std::fopen("/dev/null", "w");
    if (tree.empty()) makeTree();
    if (size == 0 || size > 1 + MAX_PACKET_DATA) return 0;
    serverLogStream = devNull;
    freshExport();
    static const char* const currents[] = {"", "a", "a/b", "Games/Chess"};
    defaultPath = currents[(data[0] / commandCount) % 4];
    resolveByWalk(data[0] >= 4 * commandCount);
    fileTable[2].state = FE_OPEN;
    std::snprintf(fileTable[2].name, sizeof fileTable[2].name, "%sGames/Chess/held.sav", exportedFolder.c_str());

    const Command& command = commands[data[0] % commandCount];
    std::vector<std::uint8_t> payload(data + 1, data + size);
    if (payload.empty()) payload.push_back(0);  // the link never hands over an empty payload
    const int length = static_cast<int>(payload.size());
    payload.push_back(0);

    resetLink();
    MemoryLine& line = attachMemoryLine({});
    command.handler(payload.data(), length);
    if (!oneAnswer(line.sent(), command.code) || !namesNothingOutside(line.sent())) __builtin_trap();
    attachSerialDevice(nullptr);
    attachKeyboard(nullptr);
    if (!outsideUntouched()) __builtin_trap();
    if (!fs::exists(exportDir / "Games/Chess/held.sav")) __builtin_trap();
    return 0;
}
