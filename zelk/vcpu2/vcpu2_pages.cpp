// The ROM pages of a vcpu2 program: the runtime library block at the start
// of every page that holds vcpu2 code, the switch into the next page when a
// page is nearly full, the ORG and alignment rules that keep code clear of
// the blocks, and the memory configuration in the first block.
#include "vcpu2_target.hpp"

#include "err.hpp"
#include "preproc_lines.hpp"
#include "seg.hpp"
#include "vcpu2_emit.hpp"
#include "vcpu2_format.hpp"
#include "vcpu2_rtlib.hpp"
#include "vcpu2_state.hpp"
#include "vcpu_target.hpp"

#include <cstring>
#include <vector>

namespace {

constexpr uint32_t VCPU2_PAGESIZE = 0x8000;
constexpr uint32_t VCPU2_PAGEMASK = VCPU2_PAGESIZE - 1;
// Room kept free at the end of a ROM page: a statement starts only where
// its code and the jump into the next page fit before the page ends. The
// longest statement and that jump (8 bytes) fit in it.
constexpr uint32_t VCPU2_PAGE_RESERVE = 64;
// An ORG into a page that has its block already must leave room for code.
constexpr uint32_t VCPU2_ORG_LIMIT = 0x7FE1;
// align_code keeps the first 4 KB of a page free.
constexpr uint32_t VCPU2_ALIGN_RESERVE = 0x1000;

constexpr std::size_t VCPU2_HDR_BLOCKNBR = vcpu2_rtlib_offset("vcpu_block_nbr");
constexpr std::size_t VCPU2_HDR_MEMCONFIG = vcpu2_rtlib_offset("vcpu_mem_config");
constexpr std::size_t VCPU2_HDR_FLAGS = vcpu2_rtlib_offset("vcpu_rtlib_flags");
constexpr uint8_t VCPU2_LASTBLOCK = 0x80;  // vcpu_rtlib_flags: the program's last block
constexpr uint8_t TORVA_NOP = 0x01;
constexpr uint8_t TORVA_JMP = 0x10;

struct pages_state {
    std::vector<bool> present;  // a block was placed in the ROM page, by page index
    uint8_t* first = nullptr;   // the block of page 0
    uint8_t* latest = nullptr;  // the block placed last
};

pages_state P;

bool has_block(uint32_t page) { return page < P.present.size() && P.present[page]; }

void mark_block(uint32_t page) {
    if (page >= P.present.size()) P.present.resize(page + 1);
    P.present[page] = true;
}

// The block's opening jump: the first byte after its leading NOPs.
std::size_t opening_jump() {
    std::size_t at = 0;
    while (at < vcpu2_rtlib_block.size() && vcpu2_rtlib_block[at] == TORVA_NOP) ++at;
    return at;
}

// Where a program continues behind a block: the target of the block
// image's opening jump (0x8000 when it opens with none).
uint32_t code_start() {
    std::size_t at = opening_jump();
    if (at + 2 >= vcpu2_rtlib_block.size() || vcpu2_rtlib_block[at] != TORVA_JMP) return VCPU2_PAGESIZE;
    return vcpu2_rtlib_block[at + 1] | vcpu2_rtlib_block[at + 2] << 8;
}

void insert_rtlib() {
    lineobject* line = vcpu2_insert_generated("");
    segentry* e = seg_entry_ofline(line, vcpu2_rtlib_size, 0, vcpu2_rtlib_size);
    uint8_t* data = seg_entry_getdata(e);
    std::memcpy(data, vcpu2_rtlib_block.data(), vcpu2_rtlib_size);
    const int32_t address = seg_entry_getaddr(e);
    if (address < 0) err_fail("INTERNAL: seg_entry_getaddr() failed");
    if (address & VCPU2_PAGEMASK) err_fail("Can not insert runtime library at unaligned address.");
    const uint32_t page = static_cast<uint32_t>(address) >> 15;
    data[VCPU2_HDR_BLOCKNBR] = static_cast<uint8_t>(page);
    mark_block(page);
    if (page == 0) {
        P.first = data;
        vcpu2_memconfig();
        // The program starts in page 0: its block opens with a jump to vcpu_runprog.
        const std::size_t at = opening_jump();
        if (at + 2 >= vcpu2_rtlib_size || data[at] != TORVA_JMP)
            err_fail("INTERNAL: the runtime library block does not open with a jump");
        const uint16_t runprog = *vcpu2_rtlib_find("vcpu_runprog");
        data[at + 1] = static_cast<uint8_t>(runprog);
        data[at + 2] = static_cast<uint8_t>(runprog >> 8);
    }
    if (P.latest) P.latest[VCPU2_HDR_FLAGS] &= static_cast<uint8_t>(~VCPU2_LASTBLOCK);
    P.latest = data;
}

uint32_t fill_size(uint32_t address) { return VCPU2_PAGESIZE - (address & VCPU2_PAGEMASK); }

// The Fill-Data entry reaches the page end from wherever it stands.
void refill(segentry* e, void*) { seg_entry_changesize(e, fill_size(static_cast<uint32_t>(seg_entry_getaddr(e)))); }

bool in_code_segment() { return seg_getcurrent()->type == SEG_CODE; }

}  // namespace

void vcpu2_pages_reset() { P = pages_state{}; }

void vcpu2_check_page_switch(lineobject* stmt) {
    const int32_t start = seg_entry_getaddr(stmt->segentry);
    if (start < 0) err_fail("asm_vcpu2_assemble(): Segment address unknown (missing ORG-command)");
    const segentry* last = vcpu2_S.last ? vcpu2_S.last->segentry : nullptr;
    const uint32_t end = last ? static_cast<uint32_t>(seg_entry_getaddr(last) + seg_entry_getsize(last))
                              : static_cast<uint32_t>(start);
    const uint32_t pageend = (static_cast<uint32_t>(start) | VCPU2_PAGEMASK) + 1;
    if (end + VCPU2_PAGE_RESERVE <= pageend) return;

    vcpu2_insert_generated("        ;Continue program in next ROM-Page, jump behind Runtime Library Block");
    vcpu2_S.pageswitch = true;
    vcpu2_emit("LPT  #$%04X  ;load PC with target address of jump", code_start());
    vcpu2_emit("LDA  $%02X     ;load ROM-page number of next page", VCPU2_ROMPAGES + 1 + vcpu2_get_rompage_idx());
    vcpu2_emit("JMP  vcpu_jump");
    vcpu2_S.pageswitch = false;

    lineobject* fill = vcpu2_insert_generated("        ;Fill-Data");
    fill->flags |= LINE_HIDDEN;
    segentry* e = seg_entry_ofline(fill, 0);
    const int32_t at = seg_entry_getaddr(e);
    if (at < 0) err_fail("INTERNAL: targetop new_page: segentry address not set");
    seg_entry_setsize(e, fill_size(static_cast<uint32_t>(at)));
    seg_entry_setcallback(e, refill, nullptr);

    char comment[128];
    vcpu2_format(comment, sizeof comment,
                  "        ;Start of new vCPU2 ROM-Page 0x%02X, the Runtime Library Block is inserted here:",
                  (static_cast<uint32_t>(start) >> 15) + 1);
    vcpu2_insert_generated(comment);
    insert_rtlib();
    // The next page's code is reached through vcpu_jump: nothing is known there.
    vcpu2_current().end = {};
}

// ORG rules apply to code: a data segment's addresses hold no blocks.
void vcpu2_org(lineobject*, uint32_t address) {
    if (!in_code_segment()) return;
    if (address == SEG_UNKNOWN) err_fail("ORG-Command: Target address is still unknown (variables are not allowed here).");
    const uint32_t page = address >> 15, offset = address & VCPU2_PAGEMASK;
    if (has_block(page)) {
        if (offset >= VCPU2_ORG_LIMIT)
            err_fail("ORG-Command: Invalid target address (too less space until next 32kb boundary)");
        return;
    }
    if (offset != 0)
        err_fail("ORG-Command: Illegal address. Destination assembly address must have the bis 0 to 14 set to zero.");
    if (vcpu2_pass() != 1) return;
    vcpu2_insert_generated(";vCPU2 Runtime Library Block:");
    insert_rtlib();
}

void vcpu2_checkalign(uint32_t address, uint32_t alignment) {
    if (!in_code_segment()) return;
    const uint32_t aligned = (address & ~(alignment - 1)) + alignment;
    const uint32_t start = seg_getstart(seg_getcurrent());
    if (aligned - start < VCPU2_ALIGN_RESERVE || (aligned & VCPU2_PAGEMASK) < VCPU2_ALIGN_RESERVE)
        err_fail("Illegal alignment. The aligned assembly address must be >= 0x%X to reserve space for the vCPU2 "
                 "runtime library",
                 (aligned & ~VCPU2_PAGEMASK) + VCPU2_ALIGN_RESERVE);
}

void vcpu2_memconfig() {
    if (!P.first) return;
    const uint8_t config = vcpu_memconfig_of_symbols();
    if (P.first[VCPU2_HDR_MEMCONFIG] == 0) P.first[VCPU2_HDR_MEMCONFIG] = config;
}
