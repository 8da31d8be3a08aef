// Feeds arbitrary file contents to pixform's .tgx and .gfx readers. A .tgx
// that reads must code back to a file that reads to the same screen.
#include "gfx_file.hpp"
#include "tgx_file.hpp"

#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> file(data, size);
    static pix_screen screen, again;
    if (tgx_decode(file, screen) == TGX_OK) {
        const int width = data[8] | data[9] << 8, height = data[10] | data[11] << 8;
        if (width % 8 == 0 && width > 0 && height > 0) {
            if (tgx_decode(tgx_encode(screen, 0, 0, width, height), again) != TGX_OK) __builtin_trap();
            if (again.bitmap != screen.bitmap || again.attr != screen.attr) __builtin_trap();
        }
    }
    gfx_decode(file, screen);
    return 0;
}
