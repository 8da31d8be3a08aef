// Helpers shared by the vcpu2 tests: the native opcodes the generated code
// uses (transcribed from the instruction set table, apart from the
// assembler's own table), vcpu2 program sources, and a reader for the list
// file's vcpu2 statements and the lines generated for them.
#pragma once

#include "zelk_test.hpp"

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

namespace v2 {

// Native opcodes by mnemonic and operand form.
namespace op {
constexpr int NOP = 0x01, CLA = 0x2C, CLX = 0x2D, CLY = 0x2E, SXY = 0x2A, TXA = 0x21, TYA = 0x23, TAX = 0x20,
              TAY = 0x22, TXY = 0x24, TYX = 0x25, INX = 0x7B, INY = 0x8B, DEX = 0xAB, DEY = 0xBB, INC_A = 0x6B,
              DEC_A = 0x9B, SHL_A = 0xCB, SHR_A = 0xDB;
constexpr int LDA_IMM = 0x30, LDA_ZP = 0x31, LDX_IMM = 0x50, LDY_IMM = 0x57, LPT_IMM = 0x6C, LPT_ZP = 0x5F,
              LDX_ZP = 0x51, LDY_ZP = 0x58;
constexpr int STA_ZP = 0x41, STX_ZP = 0x54, STY_ZP = 0x5B, SPT_ZP = 0x6F, MOV_ZPZP = 0x47;
constexpr int AND_IMM = 0xD0, ORA_IMM = 0xE0, ORA_ZP = 0xE1, CMP_ABS = 0x72, INC_ZP = 0x7C, DEC_ZP = 0x8C,
              ROR_ZP = 0xEC, SHL_ZP = 0xAC;
constexpr int JMP = 0x10, JSR = 0x1A, JNC = 0x16, JNV = 0x14, JNZ = 0x18, JPC = 0x17, JPV = 0x15, JPZ = 0x19,
              PUSA = 0xCA, PUSH_ZP = 0x9A;
}  // namespace op

// Fixed addresses of the runtime library (its table).
constexpr unsigned kCall = 0x8028, kJump = 0x802A, kRet = 0x8035, kHalt = 0x8041, kExcl = 0x8044, kClri = 0x8047,
                   kSeti = 0x804A, kIdle = 0x8131, kVirt2physRom = 0x8178, kInc = 0x81AC, kDec = 0x8198,
                   kSetZeroflag = 0x81BD, kSetz = 0x81C0, kClrz = 0x81D2, kSetc = 0x8220, kClrc = 0x8227,
                   kUpdFp0 = 0x822E, kUpdFp1 = 0x824A, kUpdFp2 = 0x8266, kUpdStackp = 0x8282, kRunprog = 0x8718;
constexpr unsigned kCodeStart = 0x8724;  // the first byte behind a page's runtime library block
constexpr unsigned kBlockSize = 1828;

// Bytes as the list file writes them: two upper-case hex digits each.
inline std::string hex(std::initializer_list<unsigned> bytes) {
    std::string s;
    char b[4];
    for (unsigned v : bytes) {
        std::snprintf(b, sizeof b, "%02X", v & 0xFF);
        s += b;
    }
    return s;
}
// An instruction with a 16-bit operand: opcode, low byte, high byte.
inline std::string word(unsigned opcode, unsigned operand) { return hex({opcode, operand & 0xFF, operand >> 8}); }
// The CPU address of a code address (inside its ROM page).
constexpr unsigned cpu(unsigned address) { return (address & 0x7FFF) | 0x8000; }

// One generated line as the list file shows it.
struct Gen {
    std::string text;   // the line's text without trailing blanks
    std::string bytes;  // its bytes ("" for a line without)
    bool operator==(const Gen&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Gen& g) { return os << "{\"" << g.text << "\", " << g.bytes << "}"; }

// Expected line: the text after the label field (8 blanks are put in front
// unless the text starts with a local label) and its bytes.
inline Gen gen(const std::string& text, const std::string& bytes = "") {
    if (text.rfind("_N@", 0) == 0) return {text, bytes};
    return {"        " + text, bytes};
}

// A vcpu2 statement in the list file and the lines generated for it.
struct Listed {
    std::string statement;  // its text
    unsigned address = 0;   // of its first generated line with bytes (0 if none)
    std::vector<Gen> lines;
};

inline std::string rtrim(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\r')) s.pop_back();
    return s;
}

// The vcpu2 statements of a list file, each with the rows behind it up to
// the next statement or a source line.
inline std::vector<Listed> listed(const std::string& lst) {
    std::vector<Listed> out;
    std::istringstream in(lst);
    std::string row;
    bool inside = false;
    const std::string marker = "       ;vCPU2:  ";
    while (std::getline(in, row)) {
        row = rtrim(row);
        if (row.rfind(marker, 0) == 0) {
            out.push_back({row.substr(marker.size()), 0, {}});
            inside = true;
            continue;
        }
        if (!inside || row.size() < 16) {
            inside = inside && row.size() >= 16;
            continue;
        }
        std::string text = row.substr(16);
        std::string bytes;
        if (row.substr(0, 16) != std::string(16, ' ')) {
            std::string field = row.substr(9, 7);
            bytes = field.substr(0, field.find(' '));
            if (!out.back().address) out.back().address = std::stoul(row.substr(0, 8), nullptr, 16);
        }
        // Generated text: a label field of blanks and an upper-case
        // mnemonic or a comment, or a local label.
        const bool generated = text.rfind("_N@", 0) == 0 ||
                               (text.rfind("        ", 0) == 0 &&
                                (text.size() == 8 || (text[8] >= 'A' && text[8] <= 'Z') || text[8] == ';'));
        if (!generated) {
            inside = false;
            continue;
        }
        out.back().lines.push_back({text, bytes});
    }
    return out;
}

// A vcpu2 program: the target, ORG 0 (the block of page 0), then `body`.
inline std::string program(const std::string& body) { return "        .target vcpu2\n        org 0\n" + body; }

// Assembles `source` with a list file; the run must succeed quietly.
inline zt::Assembled assembleListed(const std::string& source, std::vector<std::string> args = {}) {
    args.insert(args.begin(), {"-o", "t.bin", "-l", "-s"});
    zt::Assembled a = zt::assemble(source, args);
    EXPECT_EQ(a.res.status, 0) << a.res.err;
    EXPECT_EQ(a.res.err, "");
    return a;
}

// The lines generated for the first statement whose text contains `what`.
inline Listed statementOf(const std::string& lst, const std::string& what) {
    for (const Listed& l : listed(lst))
        if (l.statement.find(what) != std::string::npos) return l;
    ADD_FAILURE() << "no statement " << what << " in\n" << lst;
    return {};
}

// The statement whose code starts at `address`.
inline Listed statementAt(const std::string& lst, unsigned address) {
    for (const Listed& l : listed(lst))
        if (l.address == address) return l;
    ADD_FAILURE() << "no statement at " << std::hex << address << " in\n" << lst;
    return {};
}

}  // namespace v2
