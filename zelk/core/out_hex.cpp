#include "out.hpp"

#include "asm_target.hpp"
#include "err.hpp"
#include "preproc_lines.hpp"
#include "seg.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// A target whose addresses can go beyond 16 bits.
bool beyond_16bit(const asm_target_hooks& target) {
    return target.addressspace == 0 || target.addressspace > 0x10000;
}

struct hex_writer {
    std::string text;
    uint32_t start = 0;
    unsigned count = 0;
    std::array<uint8_t, 16> data{};
    uint32_t last = 0;
    // The bases in force at the reader, which adds both to a record's
    // offset: the segment base (type 02 records, value * 16) and the linear
    // base (type 04 records, value << 16). Both are 0 at the start.
    uint32_t segmentbase = 0;
    uint32_t linearbase = 0;
    bool banks = beyond_16bit(asm_target_current());  // only then are banks named

    void record(unsigned type, uint32_t address, const uint8_t* bytes, unsigned n) {
        char buf[64];
        unsigned sum = n + ((address >> 8) & 0xFF) + (address & 0xFF) + type;
        std::snprintf(buf, sizeof buf, ":%02X%04X%02X", n, address & 0xFFFF, type);
        text += buf;
        for (unsigned i = 0; i < n; ++i) {
            std::snprintf(buf, sizeof buf, "%02X", bytes[i]);
            text += buf;
            sum += bytes[i];
        }
        std::snprintf(buf, sizeof buf, "%02X\r\n", (0x100 - (sum & 0xFF)) & 0xFF);
        text += buf;
    }

    void base_record(unsigned type, uint32_t value) {
        uint8_t bytes[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
        record(type, 0, bytes, 2);
    }

    // Tells the reader the 64 KiB bank of a record when it is not the bank
    // in force. Banks below 1 MiB are named by a segment (type 02: base /
    // 16), higher ones by their upper 16 address bits (type 04), and the
    // other base is set back to 0, so that readers adding both bases place
    // the data right.
    void bank_record(uint32_t address) {
        if (!banks) return;
        uint32_t base = address & 0xFFFF0000;
        if (base == segmentbase + linearbase) return;
        uint32_t segment = base < 0x100000 ? base : 0;
        uint32_t linear = base - segment;
        if (segment != segmentbase) base_record(0x02, segment >> 4);
        if (linear != linearbase) base_record(0x04, linear >> 16);
        segmentbase = segment;
        linearbase = linear;
    }

    void flush() {
        if (count == 0) return;
        bank_record(start);
        record(0x00, start, data.data(), count);
        count = 0;
    }

    void put(uint32_t address, uint8_t byte) {
        if (count > 0 && address != last + 1) flush();
        if (count == 0) start = address;
        data[count & 15] = byte;
        ++count;
        last = address;
        if (count == 16 || (address & 0xFFFF) == 0xFFFF) flush();
    }
};

// The code entries in address order (one per line that owns bytes).
std::vector<segentry*> hex_entries() {
    std::vector<segentry*> entries;
    segentry* previous = nullptr;
    for (lineobject* l = preproc_firstline(); l; l = l->next) {
        segentry* e = l->segentry;
        if (!e) continue;
        bool take = !(l->flags & LINE_NOBYTES) && seg_entry_getsegtype(e) == SEG_CODE && seg_entry_getsize(e) > 0 &&
                    e != previous;
        previous = e;
        if (take) entries.push_back(e);
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const segentry* a, const segentry* b) { return a->address < b->address; });
    return entries;
}

}  // namespace

int out_writehex(const char* path) {
    hex_writer w;
    for (segentry* e : hex_entries()) {
        const uint8_t* data = seg_entry_getdata(e);
        for (uint32_t i = 0; i < e->size; ++i) w.put(e->address + i, data ? data[i] : 0);
    }
    w.flush();
    w.text += ":00000001FF\r\n";
    int status = out_savefile(path, w.text.data(), w.text.size());
    if (status == -2) {
        con_err("Failed to generate hexfile %s !\n", path);
        return -2;
    }
    if (status != 0) {
        con_err("ERROR: Failed to write the hex-file !\n");
        err_exit(1);
    }
    return 0;
}

int out_writehexlist(const char* banner, const char* listpath, const char* hexpath, bool silent, bool* created_ok) {
    int result = 0;
    bool hexwritten = false;
    if (hexpath) {
        if (out_writehex(hexpath) != 0) {
            *created_ok = false;
            return -1;
        }
        hexwritten = true;
    }
    bool nocode = false;
    int list = 0;
    if (listpath) {
        list = out_writelist(banner, listpath, silent, &nocode);
        if (list == -2) *created_ok = false;
        if (list != 0) result = -1;
    }
    if (hexwritten) {
        // Only the checks of a list file that was written can withdraw the HEX file.
        if (listpath && list != -2 && (list == -1 || nocode)) out_deletefile(hexpath);
        else if (!silent) con_out("Hexfile written : %s\n", hexpath);
    }
    return result;
}
