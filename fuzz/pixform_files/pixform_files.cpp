// Feeds arbitrary file contents to pixform's .tgx and .gfx readers, from
// memory and, as the program reads them, from a file; both must agree. A .tgx
// that reads must code back to a file that reads to the same screen; a .gfx
// must read exactly as its size says (one plane, or two of a 64000-byte or
// longer file) and fail otherwise. The corpus holds a 64000-byte seed so
// that inputs of that length are made.
#include "gfx_file.hpp"
#include "tgx_file.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <unistd.h>

namespace {

char file_name[] = "/tmp/pixform_files.XXXXXX";

void remove_file() { std::remove(file_name); }

// The input as a file, always the same one for a run of the fuzzer.
const char* as_file(std::span<const std::uint8_t> bytes) {
    static const bool made = [] {
        const int fd = mkstemp(file_name);
        if (fd < 0) std::abort();
        close(fd);
        std::atexit(remove_file);
        return true;
    }();
    (void)made;
    std::FILE* f = std::fopen(file_name, "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) std::abort();
    return file_name;
}

bool same(const pix_screen& a, const pix_screen& b) { return a.bitmap == b.bitmap && a.attr == b.attr; }

void check_tgx(std::span<const std::uint8_t> file, const char* path) {
    static pix_screen screen, from_file, again;
    const int decoded = tgx_decode(file, screen);
    if (tgx_read(path, from_file) != decoded) __builtin_trap();
    if (decoded != TGX_OK) return;
    if (!same(screen, from_file)) __builtin_trap();
    const int width = file[8] | file[9] << 8, height = file[10] | file[11] << 8;
    if (width % 8 != 0 || width == 0 || height == 0) return;
    if (tgx_decode(tgx_encode(screen, 0, 0, width, height), again) != TGX_OK || !same(again, screen)) __builtin_trap();
}

void check_gfx(std::span<const std::uint8_t> file, const char* path) {
    static pix_screen screen, from_file;
    const int decoded = gfx_decode(file, screen);
    if (gfx_read(from_file, path) != decoded) __builtin_trap();
    const bool mono = file.size() == GFX_MONO_SIZE, color = file.size() >= GFX_COLOR_SIZE;
    if (decoded != (mono || color ? 0 : -1)) __builtin_trap();
    if (decoded != 0) return;
    if (!same(screen, from_file)) __builtin_trap();
    if (!std::equal(screen.bitmap.begin(), screen.bitmap.end(), file.begin())) __builtin_trap();
    const bool attributes = mono ? std::all_of(screen.attr.begin(), screen.attr.end(), [](auto a) { return a == PIX_MONO_ATTR; })
                                 : std::equal(screen.attr.begin(), screen.attr.end(), file.begin() + PIX_PLANE_SIZE);
    if (!attributes) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> file(data, size);
    const char* path = as_file(file);
    check_tgx(file, path);
    check_gfx(file, path);
    return 0;
}
