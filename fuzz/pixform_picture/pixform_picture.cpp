// Feeds arbitrary file contents to pixform's picture loading (BMP, PNG,
// JPEG, GIF, TGA) and fits what loads to the screen.
#include "pix_convert.hpp"
#include "pix_picture.hpp"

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
    return 0;
}
