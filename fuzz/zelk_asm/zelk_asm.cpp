// Assembles arbitrary bytes as zelk source files, in-process, and writes
// the binary, HEX and list files, as a run from the command line would.
// NUL bytes (which the line reader drops anyway) split the input into the
// main source and up to two include files, a.inc and b.inc, in the working
// folder, so that #include, defines and macro libraries across files are
// reached too.
#include "driver.hpp"
#include "err.hpp"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

std::string workdir() {
    static std::string dir = [] {
        char templ[] = "/tmp/zelk-fuzz-XXXXXX";
        const char* made = mkdtemp(templ);
        std::string d = made ? made : "/tmp";
        // Include names are relative to the working folder.
        if (made && chdir(made) != 0) return std::string("/tmp/");
        return d + "/";
    }();
    return dir;
}

bool save(const std::string& path, const std::uint8_t* data, std::size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string dir = workdir();
    const std::string names[] = {dir + "in.asm", dir + "a.inc", dir + "b.inc"};
    std::size_t at = 0;
    for (std::size_t k = 0; k < std::size(names); ++k) {
        const void* nul = k + 1 < std::size(names) && at < size ? std::memchr(data + at, 0, size - at) : nullptr;
        std::size_t end = nul ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - data) : size;
        if (!save(names[k], data + at, end - at)) return 0;
        at = nul ? end + 1 : size;
    }
    std::string bin = dir + "out.bin", hex = dir + "out.hex", lst = dir + "out.lst";
    std::string args[] = {"zelk", names[0], "-o", bin, "-h", hex, "-l", lst, "-s"};
    char* argv[std::size(args)];
    for (std::size_t i = 0; i < std::size(args); ++i) argv[i] = args[i].data();
    con_setquiet(true);
    int code = zelk_main(static_cast<int>(std::size(args)), argv);
    if (code != 0 && code != 1) __builtin_trap();
    return 0;
}
