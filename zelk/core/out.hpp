// Output files: the Intel HEX file, the list file and the binary image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr const char* ZELK_BANNER = "[Zelk] Macro Cross Assembler V1.05 for Torva";

// Writes the HEX file (hexpath not null), then the list file (listpath not
// null). -1 when a file cannot be created or the list checks found a failure.
// `created_ok` turns false when a requested file could not be created.
int out_writehexlist(const char* banner, const char* listpath, const char* hexpath, bool silent, bool* created_ok);

// Writes the image of [low, low + length) of the code segments; 0 or a
// negative status.
int out_writebinary(const char* path, uint32_t low, uint32_t length, bool silent);

// The list file alone (part of out_writehexlist). Returns -2 when it cannot be
// created, -1 when its checks found a failure, else 0; nocode is set when the
// program has no code bytes.
int out_writelist(const char* banner, const char* path, bool silent, bool* nocode);
// The HEX file alone: -2 when it cannot be created, else 0.
int out_writehex(const char* path);

// The symbol file: every label and equ value, "name = $hex" or (vice) the
// VICE monitor's "al C:hhhh .name", one per line in the order of the
// values. 0, or -1 with its message when it cannot be written.
int out_writesymbols(const char* path, bool vice, bool silent);
// The dependency file: a make rule naming `outputs` as depending on every
// source file read, each include a target of its own. 0, or -1 with its
// message when it cannot be written.
int out_writedeps(const char* path, const std::vector<std::string>& outputs, bool silent);

// Replaces the file `path` by `bytes`: 0, -2 when it cannot be created, -1
// when writing failed (the file is then deleted again).
int out_savefile(const char* path, const void* bytes, std::size_t size);
void out_deletefile(const char* path);
