// The uncompressed .gfx file: the bitmap plane, then (unless monochrome) the
// attribute plane.
#pragma once

#include "pix_screen.hpp"

#include <cstdint>
#include <span>
#include <string>

inline constexpr std::size_t GFX_MONO_SIZE = PIX_PLANE_SIZE;
inline constexpr std::size_t GFX_COLOR_SIZE = 2 * PIX_PLANE_SIZE;

// Returns 0, or -1 if the file cannot be created or a write is short.
int gfx_write(const pix_screen& screen, const std::string& path, bool monochrome);

// Reads a .gfx file into the screen (a file without attribute plane gets
// PIX_MONO_ATTR). Returns 0, or -1 if the file cannot be opened, is shorter
// than one plane or ends within the attribute plane.
int gfx_read(pix_screen& screen, const std::string& path);
// The same for the bytes of a file.
int gfx_decode(std::span<const std::uint8_t> file, pix_screen& screen);
