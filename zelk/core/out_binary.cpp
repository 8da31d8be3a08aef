/*
 * Replaces files as a whole and builds the binary image in memory before saving it; the old image
 * is deleted first, so a refused range or failed build leaves no stale one.
 */
#include "out.hpp"

#include "asm_target.hpp"
#include "err.hpp"
#include "seg.hpp"

#include <cstdio>
#include <unistd.h>
#include <vector>

// Deletes an existing file of that name; a folder is left alone (the file
// cannot be created then).
void out_deletefile(const char* path) { unlink(path); }

int out_savefile(const char* path, const void* bytes, std::size_t size) {
    out_deletefile(path);
    std::FILE* f = std::fopen(path, "wb");
    if (!f) return -2;
    bool ok = std::fwrite(bytes, 1, size, f) == size;
    // fclose comes first so that the file is closed even after a short write; its result also
    // catches buffered bytes that could not be written.
    ok = std::fclose(f) == 0 && ok;
    if (ok) return 0;
    out_deletefile(path);
    return -1;
}

int out_writebinary(const char* path, uint32_t low, uint32_t length, bool silent) {
    out_deletefile(path);
    uint64_t space = asm_target_current().addressspace;
    // Summed in 64 bits because 32 would wrap: FFFFF000 + 2000 would give 1000 and pass.
    if (length == 0 || (space != 0 && static_cast<uint64_t>(low) + length > space)) return -4;
    std::vector<uint8_t> image(length);
    int status = seg_buildimage(low, length, image.data());
    if (status != 0) return status;
    if (out_savefile(path, image.data(), image.size()) != 0) return -1;
    if (!silent) con_out("Binfile written : %s\n", path);
    return 0;
}
