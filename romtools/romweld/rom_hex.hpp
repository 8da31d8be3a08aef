// Intel HEX reader for romweld: loads data records into one 32 KB EPROM half.
#pragma once

#include <array>
#include <cstdint>
#include <string>

inline constexpr std::size_t ROM_SIZE = 0x8000;
inline constexpr int ROM_HALF_UNDECIDED = -1;

// The image being built and what the loaded records told about it.
struct rom_state {
    std::array<std::uint8_t, ROM_SIZE> image;  // byte for address a is at a & 7FFFh
    int half;                                  // address bit 15 of the data, or undecided
    unsigned lowest;                           // lowest address seen (FFFFh while none)
    unsigned highest;                          // highest address seen (0 while none)
};

extern rom_state rom_image;

// Resets the image to unprogrammed bytes (FFh) and forgets the half and range.
void rom_reset();

// Result codes of rom_read_hex.
inline constexpr int ROM_OK = 0;
inline constexpr int ROM_NOFILE = -1;   // cannot be opened (no message)
inline constexpr int ROM_SYNTAX = -2;   // syntax or checksum error
inline constexpr int ROM_FORMAT = -3;   // unsupported record type or wrong half

// Loads the HEX file `name` into rom_image. Messages name the file as given.
int rom_read_hex(const std::string& name);
