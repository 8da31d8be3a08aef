// Feeds arbitrary file contents to pixform's picture loading (BMP, PNG,
// JPEG, GIF, TGA), fits what loads to the screen and, for small pictures,
// converts it with the quality conversion, which must leave the screen
// outside the picture as it was.
#include "pix_color.hpp"
#include "pix_convert.hpp"
#include "pix_picture.hpp"
#include "pix_quality.hpp"

#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    pix_picture picture;
    // A smaller limit than the program's keeps each run fast.
    if (pix_load_memory({data, size}, picture, std::size_t(1) << 16) != 0) return 0;
    if (picture.width <= 0 || picture.height <= 0 ||
        picture.pixels.size() != std::size_t(picture.width) * std::size_t(picture.height))
        __builtin_trap();
    pix_fitted fitted;
    if (pix_fit_halve(std::move(picture), fitted) != 0) __builtin_trap();
    if (fitted.width > PIX_SCREEN_WIDTH || fitted.height > PIX_SCREEN_HEIGHT) __builtin_trap();
    if (fitted.width * fitted.height > 4096) return 0;
    static const bool palettes = (pix_build_palettes(false), true);
    (void)palettes;
    pix_screen screen;
    pix_convert_quality(fitted.full, fitted.width, fitted.height, screen);
    const int runs = (fitted.width + 7) / 8;
    for (int y = 0; y < PIX_SCREEN_HEIGHT; ++y)
        for (int c = 0; c < PIX_ROW_BYTES; ++c)
            if ((y >= fitted.height || c >= runs) && (screen.bitmap[pix_offset(y, c)] || screen.attr[pix_offset(y, c)]))
                __builtin_trap();
    return 0;
}
