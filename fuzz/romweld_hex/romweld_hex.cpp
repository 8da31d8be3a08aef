// Feeds arbitrary HEX files to romweld's file reader as the program runs it:
// the input holds up to eight files, separated by two NUL bytes, loaded one
// after the other into one image until one fails. The image built from what
// loaded must be a whole 8, 16 or 32 KB block (or, unaligned, the data's own
// range) inside the half that holds the data.
#include "rom_hex.hpp"
#include "rom_link.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::size_t MAX_FILES = 8;
constexpr std::string_view SEPARATOR("\0\0", 2);

// A folder of its own for the files of every run, removed at exit.
char folder_name[] = "/tmp/romweld_hex.XXXXXX";

void remove_folder() {
    for (std::size_t i = 0; i < MAX_FILES; ++i)
        std::remove((std::string(folder_name) + "/f" + std::to_string(i) + ".hex").c_str());
    rmdir(folder_name);
}

const std::string& folder() {
    static const std::string path = [] {
        if (!mkdtemp(folder_name)) std::abort();
        std::atexit(remove_folder);
        return std::string(folder_name);
    }();
    return path;
}

std::string write_file(std::size_t index, std::string_view text) {
    const std::string path = folder() + "/f" + std::to_string(index) + ".hex";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0) std::abort();
    return path;
}

void check_range(bool unaligned) {
    const rom_range range = rom_image_range(unaligned);
    const unsigned half = rom_image.lowest & 0x8000, end = range.start + range.length;
    if (range.start % 0x2000 != 0 || (range.start & 0x8000) != half || end > half + 0x8000) __builtin_trap();
    if (range.start > rom_image.lowest || end <= rom_image.highest) __builtin_trap();
    if (!unaligned && range.length != 0x2000 && range.length != 0x4000 && range.length != 0x8000) __builtin_trap();
    if (rom_image_bytes(range).size() != range.length) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> files;
    while (files.size() < MAX_FILES) {
        const std::size_t cut = files.size() + 1 < MAX_FILES ? input.find(SEPARATOR) : std::string_view::npos;
        files.push_back(write_file(files.size(), input.substr(0, cut)));
        if (cut == std::string_view::npos) break;
        input.remove_prefix(cut + SEPARATOR.size());
    }
    rom_reset();
    for (const std::string& file : files)
        if (rom_read_hex(file) != ROM_OK) return 0;
    if (rom_image.highest < rom_image.lowest) return 0;  // nothing to do
    if ((rom_image.lowest & 0x8000) != (rom_image.highest & 0x8000)) __builtin_trap();
    check_range(false);
    check_range(true);
    return 0;
}
