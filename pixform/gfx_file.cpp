/*
 * Moves the two screen planes to and from a file without a header, bitmap first, so the length
 * alone tells monochrome from colour.
 */
#include "gfx_file.hpp"

#include "pix_file.hpp"

#include <algorithm>
#include <vector>

int gfx_write(const pix_screen& screen, const std::string& path, bool monochrome) {
    std::vector<std::uint8_t> bytes(screen.bitmap.begin(), screen.bitmap.end());
    if (!monochrome) bytes.insert(bytes.end(), screen.attr.begin(), screen.attr.end());
    return pix_write_file(path, bytes);
}

int gfx_decode(std::span<const std::uint8_t> file, pix_screen& screen) {
    // Exactly one plane means monochrome; otherwise both planes must be there, and bytes past the
    // second are ignored.
    if (file.size() != GFX_MONO_SIZE && file.size() < GFX_COLOR_SIZE) return -1;
    std::copy_n(file.begin(), PIX_PLANE_SIZE, screen.bitmap.begin());
    if (file.size() == GFX_MONO_SIZE) screen.attr.fill(PIX_MONO_ATTR);
    else std::copy_n(file.begin() + PIX_PLANE_SIZE, PIX_PLANE_SIZE, screen.attr.begin());
    return 0;
}

int gfx_read(pix_screen& screen, const std::string& path) {
    auto file = pix_read_file(path, GFX_COLOR_SIZE);
    return file ? gfx_decode(*file, screen) : -1;
}
