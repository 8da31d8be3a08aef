// The ROM pages of vcpu2 programs: the runtime library block at the start
// of every page with vcpu2 code and its header, the switch into the next
// page, the ORG and alignment rules, the memory configuration, and the
// HEX file and image of a program of several pages.
#include "vcpu2_rtlib.hpp"
#include "vcpu2_test.hpp"

#include <gtest/gtest.h>

#include <map>

namespace {

using v2::Gen;
using v2::gen;
using v2::hex;
using v2::word;
namespace op = v2::op;

constexpr std::size_t kBlockNbr = 16, kMemConfig = 17, kVersion = 18, kRtlibFlags = 19;

std::string prog(const std::string& body) { return v2::program(body); }

// `statements` loads of constants (three bytes each, mostly), then a halt.
std::string pagesOf(unsigned statements) {
    std::string body;
    for (unsigned i = 0; i < statements; ++i) body += "        ld r" + std::to_string(i % 8) + ",#" + std::to_string(i) + "\n";
    return body + "        halt\n";
}

// The block the image holds at a page start, with its header as placed.
std::string block(unsigned page, bool last) {
    std::string b(vcpu2_rtlib_block.begin(), vcpu2_rtlib_block.end());
    b[kBlockNbr] = static_cast<char>(page);
    if (!last) b[kRtlibFlags] = static_cast<char>(b[kRtlibFlags] & 0x7F);
    if (page == 0) {
        b[2] = static_cast<char>(v2::kRunprog & 0xFF);
        b[3] = static_cast<char>(v2::kRunprog >> 8);
    }
    return b;
}

// The first offset at which two byte strings differ (their common length
// when one is a prefix of the other), for short failure messages.
std::size_t firstDifference(const std::string& a, const std::string& b) {
    std::size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    return i;
}

#define EXPECT_SAME_BYTES(a, b) EXPECT_EQ(firstDifference(a, b), std::max((a).size(), (b).size()))

TEST(Vcpu2Pages, AProgramOfThreePages) {
    zt::Assembled a = v2::assembleListed(prog(pagesOf(24000)), {"--no-remove-dead-code", "-h"});
    ASSERT_GT(a.bin.size(), 0x10000u + v2::kBlockSize);
    ASSERT_LT(a.bin.size(), 0x18000u);
    for (unsigned page = 0; page < 3; ++page) {
        SCOPED_TRACE(page);
        EXPECT_SAME_BYTES(a.bin.substr(page * 0x8000, v2::kBlockSize), block(page, page == 2));
    }
    const std::string header = a.bin.substr(0x8000, 20);
    EXPECT_EQ(e2e::printable(header.substr(0, 4)), e2e::printable(e2e::bytes({op::NOP, op::JMP, 0x24, 0x87})));
    EXPECT_EQ(header.substr(7, 9), "LDR:VCPU2");
    EXPECT_EQ(header[kVersion], 6);

    // The switch: a comment, the jump behind the next page's block, the
    // next page's comment and its block; the fill between is hidden.
    const std::size_t at = a.lst.find("Continue program");
    ASSERT_NE(at, std::string::npos);
    std::string rows = a.lst.substr(a.lst.rfind("\r\n", at) + 2, 600);
    const std::string start = "                        ;Continue program in next ROM-Page, jump behind Runtime Library Block\r\n";
    EXPECT_EQ(rows.substr(0, start.size()), start);
    rows = rows.substr(start.size());
    const std::vector<std::string> jump = {"6C2487         LPT  #$8724  ;load PC with target address of jump",
                                           "3141           LDA  $41     ;load ROM-page number of next page",
                                           "102A80         JMP  $802A   ;vcpu_jump"};
    for (const std::string& j : jump) {
        EXPECT_EQ(rows.substr(9, j.size()), j);
        rows = rows.substr(rows.find("\r\n") + 2);
    }
    EXPECT_EQ(rows.substr(0, rows.find("\r\n")),
              "                        ;Start of new vCPU2 ROM-Page 0x01, the Runtime Library Block is inserted here:");
    EXPECT_EQ(a.lst.find("Fill-Data"), std::string::npos);

    // The fill reaches the page end and holds zeros.
    const std::size_t jumpAt = std::stoul(a.lst.substr(a.lst.find("6C2487         LPT  #$8724") - 9, 8), nullptr, 16);
    EXPECT_LT(0x8000 - (jumpAt + 8), 64u);
    EXPECT_EQ(a.bin.substr(jumpAt + 8, 0x8000 - jumpAt - 8), std::string(0x8000 - jumpAt - 8, '\0'));
    EXPECT_NE(a.lst.find("Start of new vCPU2 ROM-Page 0x02"), std::string::npos);
}

// The HEX file holds the image's bytes, the fills included, in records of
// the 64 KiB banks the image spans.
TEST(Vcpu2Pages, TheHexFileOfSeveralPages) {
    zt::Assembled a = v2::assembleListed(prog(pagesOf(24000)), {"--no-remove-dead-code", "-h"});
    std::map<uint32_t, uint8_t> bytes;
    uint32_t base = 0;
    std::size_t pos = 0;
    bool ended = false;
    while (pos < a.hex.size() && !ended) {
        const std::size_t eol = a.hex.find("\r\n", pos);
        ASSERT_NE(eol, std::string::npos);
        const std::string rec = a.hex.substr(pos, eol - pos);
        pos = eol + 2;
        ASSERT_EQ(rec[0], ':');
        std::vector<unsigned> b;
        for (std::size_t i = 1; i + 1 < rec.size(); i += 2) b.push_back(std::stoul(rec.substr(i, 2), nullptr, 16));
        unsigned sum = 0;
        for (unsigned v : b) sum += v;
        ASSERT_EQ(sum & 0xFF, 0u) << rec;
        const unsigned n = b[0], offset = b[1] << 8 | b[2], type = b[3];
        if (type == 2) base = (b[4] << 8 | b[5]) << 4;
        else if (type == 1) ended = true;
        else
            for (unsigned i = 0; i < n; ++i) bytes[base + offset + i] = static_cast<uint8_t>(b[4 + i]);
    }
    EXPECT_TRUE(ended);
    ASSERT_EQ(bytes.size(), a.bin.size());
    for (const auto& [address, value] : bytes) ASSERT_EQ(value, static_cast<uint8_t>(a.bin[address])) << address;
    EXPECT_NE(a.hex.find(zt::record(2, 0, {0x10, 0x00})), std::string::npos) << "the bank at 0x10000";
}

// A page switch follows a statement whose code leaves less room in the page
// than the longest statement and the jump into the next page take (64
// bytes): the next statement always fits.
TEST(Vcpu2Pages, WhereThePageSwitchGoes) {
    struct Row {
        unsigned start;  // where the one-byte statement starts
        bool switches;   // the statement behind it goes to the next page
    };
    for (const Row& r : {Row{0x7FBF, false}, Row{0x7FC0, true}, Row{0x7FE0, true}, Row{0x7FE1, true}}) {
        SCOPED_TRACE(r.start);
        char body[96];
        std::snprintf(body, sizeof body, "        ds $%X\n        nop\n        halt\n", r.start - 0x724);
        zt::Assembled a = v2::assembleListed(prog(body));
        const v2::Listed halt = v2::statementOf(a.lst, "halt");
        EXPECT_EQ(halt.address, r.switches ? v2::kCodeStart : r.start + 1);
    }
}

// A statement directly before a page switch keeps its own size as the size
// it shrinks against: a near jump there stays as it is in the rerun.
TEST(Vcpu2Pages, ANearJumpBeforeThePageSwitch) {
    // The jump ends 63 bytes before the page end; the dead store behind it
    // makes the rerun happen.
    zt::Assembled a = v2::assembleListed(prog("        ds $7FBA-$724\nback    nop\n        jpz back\n"
                                              "        ld r1,#1\n        ld r1,#2\n        halt\n"));
    const v2::Listed l = v2::statementOf(a.lst, "jpz back");
    ASSERT_GE(l.lines.size(), 4u);
    EXPECT_EQ(l.lines[2].text, "        JPV  ((back)&0x7FFF)|0x8000  ;jump if zero-flag is set");
    EXPECT_EQ(l.lines[3].text, "        ;Continue program in next ROM-Page, jump behind Runtime Library Block")
        << a.lst.substr(a.lst.find("jpz back"), 500);
    EXPECT_EQ(v2::statementOf(a.lst, "ld r1,#1").address, v2::kCodeStart);
    EXPECT_EQ(v2::statementOf(a.lst, "ld r1,#1").lines.size(), 1u) << "the rerun ran";
}

// A statement that would reach into the next page stops the run (its bytes
// would lie where that page's block goes).
TEST(Vcpu2Pages, CodeDoesNotReachIntoTheNextPage) {
    zt::expectErrors({
        {"a jump at the page's end", prog("        ds $7FF8-$724\n        jpz far\n        org $8000\nfar     halt\n"),
         zt::errorAt(4, "Illegal assemble address. Code can't be assembled to an address where the bits 0 to 14 are all zero.")},
    });
}

TEST(Vcpu2Pages, OrgRules) {
    zt::expectErrors({
        {"an address not known yet", prog("        org later\nlater   nop\n"),
         zt::errorAt(3, "ORG-Command: Target address is still unknown (variables are not allowed here).")},
        {"inside a page without its block", prog("        org $10100\n"),
         zt::errorAt(3, "ORG-Command: Illegal address. Destination assembly address must have the bis 0 to 14 set to zero.")},
        {"too near the end of a page with its block", prog("        org $10000\n        org $17FE1\n"),
         zt::errorAt(4, "ORG-Command: Invalid target address (too less space until next 32kb boundary)")},
    });
    // At a page start a block is placed; in the page then, an ORG below 0x7FE1
    // is taken (the statement there is followed by a switch into page 2).
    zt::Assembled a = v2::assembleListed(prog("        nop\n        org $8000\n        nop\n        org $9000\n        halt\n"
                                              "        org $FFE0\n        nop\n"));
    EXPECT_SAME_BYTES(a.bin.substr(0x8000, v2::kBlockSize), block(1, false));
    EXPECT_EQ(v2::statementOf(a.lst, "halt").address, 0x9000u);
    EXPECT_NE(a.lst.find("                ;vCPU2 Runtime Library Block:\r\n    8000 0110"), std::string::npos);
    // An ORG that then overlaps code is an overlap like any other.
    zt::Assembled b = zt::assemble(prog("        nop\n        org $724\n        nop\n"));
    EXPECT_EQ(b.res.status, 1);
    EXPECT_NE(b.res.err.find("overlap"), std::string::npos) << b.res.err;
    // A data segment's addresses hold no blocks: the ORG rules are code's.
    zt::Assembled c = v2::assembleListed("        .target vcpu2\ncode    segment code\n        org 0\n        ld r1,#count\n"
                                         "        halt\nvars    segment data\n        org $4000\ncount   ds 2\n");
    EXPECT_EQ(c.bin.find("LDR:VCPU2", 0x100), std::string::npos);
    EXPECT_EQ(v2::statementOf(c.lst, "ld r1").lines.front(), gen("LPT  #(count)&0xFFFF ;load value", word(op::LPT_IMM, 0x4000)));
}

TEST(Vcpu2Pages, Alignment) {
    zt::expectErrors({
        {"in the first 4 KB of page 0", prog("        align_code $100\n"),
         zt::errorAt(3, "Illegal alignment. The aligned assembly address must be >= 0x1000 to reserve space for the vCPU2 "
                        "runtime library")},
        {"in the first 4 KB of page 1", prog("        org $8000\n        align_code $100\n"),
         zt::errorAt(4, "Illegal alignment. The aligned assembly address must be >= 0x9000 to reserve space for the vCPU2 "
                        "runtime library")},
    });
    zt::Assembled a = v2::assembleListed(prog("        ds $1000\n        align_code $100\n        halt\n"));
    EXPECT_EQ(v2::statementOf(a.lst, "halt").address, 0x1800u);
}

// The memory configuration byte of the first block, from vcpu_stack_size
// and vcpu_heap_size, wherever they are defined.
TEST(Vcpu2Pages, MemoryConfiguration) {
    struct Row {
        std::string before, after;
        int config;
    };
    const Row rows[] = {
        {"", "", 0x00},
        {"vcpu_stack_size equ 10240\nvcpu_heap_size equ 16384\n", "", 0x01},
        {"", "vcpu_stack_size equ 10241\nvcpu_heap_size equ 16384\n", 0x41},
        {"", "vcpu_heap_size equ $F8000\nvcpu_stack_size equ $E800\n", 0xFE},
        // Once set, the byte stays.
        {"vcpu_heap_size set 16384\n", "vcpu_heap_size set 32768\n", 0x01},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.before + "|" + r.after);
        zt::Assembled a = v2::assembleListed(r.before + prog("        nop\n" + r.after));
        EXPECT_EQ(static_cast<uint8_t>(a.bin[kMemConfig]), r.config);
    }
    zt::expectErrors({
        {"heap", prog("        nop\nvcpu_heap_size equ $F8001\n"), zt::errorAt(1, "vcpu_heap_size set to a value larger than 992 kb")},
        {"stack, found when the block is placed", "vcpu_stack_size equ $E801\n" + prog("        nop\n"),
         zt::errorAt(3, "vcpu_stack_size set to a value larger than 58 kb")},
    });
}

}  // namespace
