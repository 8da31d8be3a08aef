// Assembles arbitrary bytes as a zelk source file, in-process, and writes
// the binary, HEX and list files, as a run from the command line would.
#include "driver.hpp"
#include "err.hpp"

#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

std::string workdir() {
    static std::string dir = [] {
        char templ[] = "/tmp/zelk-fuzz-XXXXXX";
        const char* made = mkdtemp(templ);
        return std::string(made ? made : "/tmp") + "/";
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string dir = workdir();
    const std::string source = dir + "in.asm";
    if (std::FILE* f = std::fopen(source.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    else return 0;
    std::string bin = dir + "out.bin", hex = dir + "out.hex", lst = dir + "out.lst";
    std::string args[] = {"zelk", source, "-o", bin, "-h", hex, "-l", lst, "-s"};
    char* argv[std::size(args)];
    for (std::size_t i = 0; i < std::size(args); ++i) argv[i] = args[i].data();
    con_setquiet(true);
    int code = zelk_main(static_cast<int>(std::size(args)), argv);
    if (code != 0 && code != 1) __builtin_trap();
    return 0;
}
