// The EPROM image that covers the loaded data.
#pragma once

#include <cstdint>
#include <vector>

struct rom_range {
    unsigned start;   // first address, a multiple of 8 KB
    unsigned length;  // bytes in the image
};

// The block covering rom_image's data: start rounded down to 8 KB and, unless
// unaligned, the length rounded up to 8, 16 or 32 KB; a block that would then
// run past the end of the data's half starts so that it ends there.
rom_range rom_image_range(bool unaligned);

// The image bytes for `range`. Bytes that lie beyond the loaded 32 KB half
// are unprogrammed (FFh).
std::vector<std::uint8_t> rom_image_bytes(rom_range range);
