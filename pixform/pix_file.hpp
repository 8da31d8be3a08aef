// Whole-file reads and writes in binary mode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// Reads at most `limit` bytes from the start of the file; nothing if it
// cannot be opened. A file that cannot be read (a folder) reads as empty.
std::optional<std::vector<std::uint8_t>> pix_read_file(const std::string& path, std::size_t limit);

// Creates or truncates the file and writes the bytes. Returns 0, or -1 if the
// file cannot be created or not all bytes reach it.
int pix_write_file(const std::string& path, std::span<const std::uint8_t> bytes);
