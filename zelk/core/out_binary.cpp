#include "out.hpp"

#include "asm_target.hpp"
#include "err.hpp"
#include "seg.hpp"

#include <cstdio>
#include <vector>

int out_writebinary(const char* path, uint32_t low, uint32_t length, bool silent) {
    std::remove(path);
    if (length == 0 || (asm_gettarget() == TARGET_TORVA && static_cast<uint64_t>(low) + length > 0x10000)) return -4;
    std::vector<uint8_t> image(length);
    int status = seg_buildimage(low, length, image.data());
    if (status != 0) return status;
    std::FILE* f = std::fopen(path, "wb");
    if (!f) return -1;
    bool ok = std::fwrite(image.data(), 1, image.size(), f) == image.size();
    ok = std::fclose(f) == 0 && ok;
    if (!ok) {
        std::remove(path);
        return -1;
    }
    if (!silent) con_out("Binfile written : %s\n", path);
    return 0;
}
