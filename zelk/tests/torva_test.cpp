// The native instruction set table and the native instruction assembler.
#include "asm_target.hpp"
#include "seg.hpp"
#include "torva_asm.hpp"
#include "torva_optable.hpp"
#include "zelk_test.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <sstream>

namespace {

// The instruction set as its reference tables give it, one mnemonic per
// row, forms in order. Tokens: n no operand; #b #w immediate byte/word;
// b w e byte/word; j e word jump target; xw yw e,X e,Y word; (b (w (e)
// byte/word; (x (y (e),X (e),Y byte; (X (e,X) word; p# e1,#e2 and p e1,e2
// byte operands; sbk, rbk. Each token is followed by the hexadecimal opcode.
const char* const kPlainRows[] = {
    "BRK n00", "CAX n68", "CAY n69", "CLA n2C", "CLC n04", "CLI n02", "CLX n2D", "CLY n2E", "CLZ n06",
    "CXY n6A", "DEX nAB", "DEY nBB", "DLY n3B", "INX n7B", "INY n8B", "LPA nEA", "NOP n01", "PHA n08",
    "PHP n0B", "PHR n7A", "PHX n09", "PHY n0A", "PLA n0C", "PLP n0F", "PLR n8A", "PLX n0D", "PLY n0E",
    "RTB n1D", "RTI n1E", "RTS n1F", "SAX n28", "SAY n29", "SEC n05", "SEI n03", "SEZ n07", "SKA n4D",
    "SKB n4E", "SKC n4F", "SPA nFA", "SWP n40", "SXY n2A", "TAX n20", "TAY n22", "TSX n26", "TXA n21",
    "TXS n27", "TXY n24", "TYA n23", "TYX n25",
    "BIT p#5E", "CPX #b60 b61 w62", "CPXA w62", "CPY #b64 b65 w66", "CPYA w66", "DXJP w49", "DYJP w4A",
    "FLG b3C", "FLS b3D", "INS #bDA", "JMP j10 (w11 (X12", "JMPC (X13", "JSR j1A (w1B", "JNC j16", "JNV j14",
    "JNZ j18", "JPC j17", "JPV j15", "JPZ j19",
    "LDA #b30 b31 w32 (x33 (y34 xw35 yw36 (b4B", "LDAA w32 xw35 yw36", "LDAC (x39 (y3A xw37 yw38",
    "LDX #b50 b51 w52 yw53", "LDXA w52 yw53", "LDY #b57 b58 w59 xw5A", "LDYA w59 xw5A", "LDCC xw4C",
    "LPT #w6C b5F w6D", "LPTA w6D", "MOV p#48 p47", "POP bAA", "PUSH b9A #bBA", "PUSA #wCA", "RBK rbk3F",
    "SBK sbk3E", "STA b41 w42 (x43 (y44 xw45 yw46", "STAA w42 xw45 yw46", "STX b54 w55 yw56", "STXA w55 yw56",
    "STY b5B w5C xw5D", "STYA w5C xw5D", "STZ w2F", "STZA w2F", "SPT b6F w6E", "SPTA w6E", "TSTC xw1C",
};

// Arithmetic and logic group: #e byte, e byte, e word, (e),X, (e),Y, e,X, e,Y;
// then the C mnemonic's e,X and e,Y.
const std::pair<const char*, std::vector<int>> kArithRows[] = {
    {"ADC", {0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x88, 0x89}},
    {"AND", {0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD8, 0xD9}},
    {"CMP", {0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x78, 0x79}},
    {"DIV", {0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB8, 0xB9}},
    {"EOR", {0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF8, 0xF9}},
    {"MOD", {0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC8, 0xC9}},
    {"MUL", {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA8, 0xA9}},
    {"ORA", {0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE8, 0xE9}},
    {"SBC", {0x90, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96, 0x98, 0x99}},
};

// Count and shift group: no operand, e byte, e word, (e),X, (e),Y, e,X, e,Y.
const std::pair<const char*, std::vector<int>> kShiftRows[] = {
    {"DEC", {0x9B, 0x8C, 0x8D, 0x9E, 0x9F, 0x8E, 0x8F}}, {"INC", {0x6B, 0x7C, 0x7D, 0x9C, 0x9D, 0x7E, 0x7F}},
    {"ROL", {0xEB, 0xDC, 0xDD, 0xFC, 0xFD, 0xDE, 0xDF}}, {"ROR", {0xFB, 0xEC, 0xED, 0xFE, 0xFF, 0xEE, 0xEF}},
    {"SHL", {0xCB, 0xAC, 0xAD, 0xCC, 0xCD, 0xAE, 0xAF}}, {"SHR", {0xDB, 0xBC, 0xBD, 0xCE, 0xCF, 0xBE, 0xBF}},
};

// The list is spelled out because a final A does not decide the matter: LDA, ORA, STA, CLA and TXA
// also end in A and must carry no mark. The table test expects bit 0x10 in the syntax byte of the
// names given here, so a new mnemonic of this sort has to appear both here and in the rows that
// build the reference.
const char* const kEndingInA[] = {"ADCA", "ANDA", "CMPA", "CPXA", "CPYA", "DECA", "DIVA", "EORA", "INCA",
                                  "LDAA", "LDXA", "LDYA", "LPTA", "MODA", "MULA", "ORAA", "PUSA", "ROLA",
                                  "RORA", "STAA", "STXA", "STYA", "STZA", "SPTA", "SBCA", "SHLA", "SHRA"};
// As with the A list, the last letter is no test: ADC, SBC, CLC, DEC and JNC end in C without
// belonging here. Names in this list must show 0x20 in the syntax byte. No name stands in both
// lists, so the two marks do not meet in one entry.
const char* const kEndingInC[] = {"ADCC", "ANDC", "CMPC", "DIVC", "EORC", "JMPC", "LDAC",
                                  "LDCC", "MODC", "MULC", "ORAC", "SBCC", "TSTC"};

// One addressing form of a mnemonic. The kind is the key into kKinds, so a token whose kind has no
// row there makes the at() calls in the tests throw.
struct Form {
    std::string kind;  // token without opcode
    int opcode;
};

// Expands the rows into a map from mnemonic to forms. The order of the forms matters, since the
// table test compares slot f with element f. The plain rows give 95 names, the nine arithmetic
// rows three each and the six shift rows two each: 95 + 27 + 12 = 134, the size the table test
// asks for.
std::map<std::string, std::vector<Form>> referenceTable() {
    std::map<std::string, std::vector<Form>> t;
    auto add = [&](const std::string& row) {
        std::istringstream in(row);
        // The last two characters of a token are its opcode and the rest is the kind, which may
        // itself contain signs: "(x33" gives kind "(x" and opcode 0x33, "p#5E" gives "p#" and
        // 0x5E. A one-digit opcode would cut into the kind.
        std::string name, tok;
        in >> name;
        while (in >> tok) t[name].push_back({tok.substr(0, tok.size() - 2), std::stoi(tok.substr(tok.size() - 2), nullptr, 16)});
    };
    for (const char* r : kPlainRows) add(r);
    // Pads to two digits because add takes exactly two characters from the end of a token. The
    // buffer has room for them as long as the value stays within 0xFF.
    auto hex = [](int v) {
        char b[4];
        std::snprintf(b, sizeof b, "%02X", v);
        return std::string(b);
    };
    // ADC yields the rows ADC #b80 b81 w82 (x83 (y84 xw85 yw86, then ADCA w82 xw85 yw86 and ADCC
    // xw88 yw89. The A mnemonic thus shares its opcodes with the word forms of the base mnemonic,
    // while the C mnemonic has two of its own.
    for (const auto& [m, o] : kArithRows) {
        std::string n(m);
        add(n + " #b" + hex(o[0]) + " b" + hex(o[1]) + " w" + hex(o[2]) + " (x" + hex(o[3]) + " (y" + hex(o[4]) +
            " xw" + hex(o[5]) + " yw" + hex(o[6]));
        add(n + "A w" + hex(o[2]) + " xw" + hex(o[5]) + " yw" + hex(o[6]));
        add(n + "C xw" + hex(o[7]) + " yw" + hex(o[8]));
    }
    // This group has no immediate form and no C mnemonic. INC yields n6B b7C w7D (x9C (y9D xw7E
    // yw7F, and INCA repeats w7D xw7E yw7F.
    for (const auto& [m, o] : kShiftRows) {
        std::string n(m);
        add(n + " n" + hex(o[0]) + " b" + hex(o[1]) + " w" + hex(o[2]) + " (x" + hex(o[3]) + " (y" + hex(o[4]) +
            " xw" + hex(o[5]) + " yw" + hex(o[6]));
        add(n + "A w" + hex(o[2]) + " xw" + hex(o[5]) + " yw" + hex(o[6]));
    }
    return t;
}

// What each kind of form is, by the data model: syntax code, length,
// byte-operand bit, sources of the second and third byte, jump target bit.
struct Kind {
    // The syntax code is built from bits, as the rows below show: 0x01 immediate, 0x02
    // parentheses, 0x04 index X, 0x08 index Y, 0x40 index inside the parentheses, 0x80 a second
    // operand. The form without operand uses 0x0C, both index bits together, which no indexed form
    // has.
    int syntax, length;
    bool byteops;
    // Codes for where an encoded byte comes from: 0 is the low byte of the first operand, 1 its
    // high byte, 2 the low byte of the second operand. A word form has 0 and 1, so $1234 is stored
    // as 34 12; sbk has 1 and 2, so $1234,#$56 gives 12 56.
    int src2, src3;
    bool jump;
    const char* operand;  // operand text for assembling it
    std::vector<int> operandBytes;
};

// Length and the byte-operand bit are independent: the two p forms are three bytes long but hold
// two byte operands, and rbk is two bytes long but accepts a word, of which one byte is kept. The
// operand texts mix upper and lower case index letters, so assembling them covers both spellings.
const std::map<std::string, Kind> kKinds = {
    {"n", {0x0C, 1, false, 0, 0, false, "", {}}},
    {"#b", {0x01, 2, true, 0, 0, false, "#$12", {0x12}}},
    {"#w", {0x01, 3, false, 0, 1, false, "#$1234", {0x34, 0x12}}},
    {"b", {0x00, 2, true, 0, 0, false, "$12", {0x12}}},
    {"w", {0x00, 3, false, 0, 1, false, "$1234", {0x34, 0x12}}},
    {"j", {0x00, 3, false, 0, 1, true, "$1234", {0x34, 0x12}}},
    {"xw", {0x04, 3, false, 0, 1, false, "$1234,x", {0x34, 0x12}}},
    {"yw", {0x08, 3, false, 0, 1, false, "$1234,Y", {0x34, 0x12}}},
    {"(b", {0x02, 2, true, 0, 0, false, "($12)", {0x12}}},
    {"(w", {0x02, 3, false, 0, 1, false, "($1234)", {0x34, 0x12}}},
    {"(x", {0x06, 2, true, 0, 0, false, "($12),X", {0x12}}},
    {"(y", {0x0A, 2, true, 0, 0, false, "($12),y", {0x12}}},
    {"(X", {0x46, 3, false, 0, 1, false, "($1234,X)", {0x34, 0x12}}},
    {"p#", {0x81, 3, true, 0, 2, false, "$12,#$34", {0x12, 0x34}}},
    {"p", {0x80, 3, true, 0, 2, false, "$12,$34", {0x12, 0x34}}},
    {"sbk", {0x81, 3, false, 1, 2, false, "$1234,#$56", {0x12, 0x56}}},
    {"rbk", {0x00, 2, false, 1, 0, false, "$1234", {0x12}}},
};

// Packs the letters with the first one highest, so a three-letter name leaves the top byte zero.
// The word holds four letters; a fifth would push the first one out.
uint32_t packed(const char* m) {
    uint32_t w = 0;
    for (; *m; ++m) w = (w << 8) | static_cast<unsigned char>(*m);
    return w;
}

// Strikes the name of each entry off the reference and decodes its form words field by field. By
// the checks below, a form word holds the opcode in bits 0-7, the length in 8-9, the byte sources
// in 10-13, the byte-operand bit in 14, the syntax in 16-23, the jump bit in 24 and validity in
// 31. The plain word form of LDAA is thus 0x80101332.
TEST(TorvaOptable, EveryMnemonicAndFormMatchesTheReference) {
    auto ref = referenceTable();
    ASSERT_EQ(ref.size(), 134u);
    ASSERT_EQ(torva_optable.size(), 135u);
    EXPECT_EQ(torva_optable[134].mnemonic, 0xFFFFFFFFu);
    EXPECT_EQ(packed("ADC"), 0x00414443u);
    EXPECT_EQ(packed("ADCA"), 0x41444341u);

    std::map<uint32_t, std::string> byWord;
    for (const auto& [name, forms] : ref) byWord[packed(name.c_str())] = name;
    char lastLetter = 0;
    std::size_t jumps = 0;
    for (std::size_t i = 0; i < 134; ++i) {
        const torva_opentry& e = torva_optable[i];
        ASSERT_TRUE(byWord.count(e.mnemonic)) << "entry " << i << " has an unknown mnemonic word";
        const std::string name = byWord[e.mnemonic];
        byWord.erase(e.mnemonic);  // each mnemonic once
        // The first letters must not fall from one entry to the next; the order inside a letter
        // group is free.
        EXPECT_GE(name[0], lastLetter) << name << ": entries are grouped by first letter";
        lastLetter = name[0];

        uint32_t mark = 0;
        for (const char* a : kEndingInA) mark = name == a ? 0x10 : mark;
        for (const char* c : kEndingInC) mark = name == c ? 0x20 : mark;
        const auto& forms = ref[name];
        for (std::size_t f = 0; f < 10; ++f) {
            uint32_t w = e.forms[f];
            // A slot past the last reference form must have bit 31 clear; its other bits are not
            // looked at.
            if (f >= forms.size()) {
                EXPECT_EQ(w & 0x80000000u, 0u) << name << " has more forms than the reference";
                continue;
            }
            const Kind& k = kKinds.at(forms[f].kind);
            SCOPED_TRACE(name + " form " + std::to_string(f));
            EXPECT_NE(w & 0x80000000u, 0u);
            // The mask covers bits 25 to 30 and bit 15, which lie between the fields decoded here.
            EXPECT_EQ(w & 0x7E008000u, 0u) << "bits that must be zero";
            EXPECT_EQ(w & 0xFF, static_cast<uint32_t>(forms[f].opcode));
            EXPECT_EQ((w >> 16) & 0xFF, static_cast<uint32_t>(k.syntax) | mark);
            EXPECT_EQ((w >> 8) & 3, static_cast<uint32_t>(k.length));
            EXPECT_EQ((w >> 14) & 1, k.byteops ? 1u : 0u);
            EXPECT_EQ((w >> 24) & 1, k.jump ? 1u : 0u);
            // A source field is compared when the form has that byte. In a one-byte instruction
            // both fields go unchecked, in a two-byte one the second.
            if (k.length >= 2) {
                EXPECT_EQ((w >> 10) & 3, static_cast<uint32_t>(k.src2));
            }
            if (k.length == 3) {
                EXPECT_EQ((w >> 12) & 3, static_cast<uint32_t>(k.src3));
            }
            jumps += k.jump;
        }
    }
    EXPECT_TRUE(byWord.empty()) << "mnemonics missing from the table";
    // JMP, JSR and the six conditional jumps have a direct word target with the jump bit; DXJP and
    // DYJP are plain word forms and do not count.
    EXPECT_EQ(jumps, 8u);
}

// Assembles every form of every mnemonic in one program and compares the
// bytes with what the reference says each form produces.
TEST(TorvaAssembler, EveryFormAssemblesToItsBytes) {
    // The program is one run of code from $1000 in the alphabetical order of the map, so the image
    // must equal the expected bytes end to end, and one wrong length shifts everything behind it.
    std::string src = "        org $1000\n";
    std::string want;
    bool lower = false;
    for (const auto& [name, forms] : referenceTable()) {
        for (const Form& f : forms) {
            const Kind& k = kKinds.at(f.kind);
            std::string m = name;
            // The flag flips with each form, so neighbouring lines alternate between lower and
            // upper case.
            if ((lower = !lower))
                for (char& c : m) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            src += "        " + m + (k.operand[0] ? std::string(" ") + k.operand : "") + "\n";
            want += static_cast<char>(f.opcode);
            for (int b : k.operandBytes) want += static_cast<char>(b);
        }
    }
    zt::Assembled a = zt::assemble(src);
    ASSERT_EQ(a.res.status, 0) << a.res.err;
    EXPECT_EQ(e2e::printable(a.bin), e2e::printable(want));
}

struct EncodeRow {
    const char* what;
    std::string source;  // assembled after "org $1000"
    std::vector<int> bytes;
};

TEST(TorvaAssembler, OperandSyntaxAndFormChoice) {
    // Addresses in these rows follow from the origin. In the (tab,X) row the two jumps take six
    // bytes, so tab is $1006 and both operands are 06 10. In the forward reference row 3 + 13
    // bytes put fwd at $1010.
    const EncodeRow rows[] = {
        {"byte form for 0..255", " lda $12", {0x31, 0x12}},
        {"word form above 255", " lda $123", {0x32, 0x23, 0x01}},
        {"immediate", " lda #$FF", {0x30, 0xFF}},
        {"mnemonic ending in A is always a word form", " ldaa $80", {0x32, 0x80, 0x00}},
        {"case does not matter", " nop\n Nop\n NOP", {0x01, 0x01, 0x01}},
        {"indirect indexed", "ptr equ $20\n lda (ptr),Y\n lda (ptr)\n jmp (ptr)", {0x34, 0x20, 0x4B, 0x20, 0x11, 0x20, 0x00}},
        {"(a)+(b) is the indirect syntax", "a equ 1\nb equ 2\n lda (a)+(b)", {0x4B, 0x03}},
        {"blank after the index comma", " lda $1234, X", {0x35, 0x34, 0x12}},
        {"indexed indirect through a label", " jmp (tab,X)\n jmpc (tab,x)\ntab nop", {0x12, 0x06, 0x10, 0x13, 0x06, 0x10, 0x01}},
        {"two operands", " mov $10,#$20\n mov $10,$20\n bit $10,#$20", {0x48, 0x10, 0x20, 0x47, 0x10, 0x20, 0x5E, 0x10, 0x20}},
        {"bank operands take high bytes", " sbk $1234,#$56\n rbk $1234", {0x3E, 0x12, 0x56, 0x3F, 0x12}},
        {"immediate word forms", " pusa #$1234\n push #$12\n lpt #$12", {0xCA, 0x34, 0x12, 0xBA, 0x12, 0x6C, 0x12, 0x00}},
        {"a comment after the operand", " lda #1 ; load", {0x30, 0x01}},
        {"expression operand", " lda #<$1234\n lda #>$1234", {0x30, 0x34, 0x30, 0x12}},
        // Length open in passes 1 and 2, fixed at 3 in pass 3: the word form stays.
        {"forward reference keeps the word form", " lda fwd\n ds 13\nfwd nop", {0x32, 0x10, 0x10}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        zt::Assembled a = zt::assemble("        org $1000\n" + r.source + "\n");
        ASSERT_EQ(a.res.status, 0) << a.res.err;
        std::string want;
        for (int b : r.bytes) want += static_cast<char>(b);
        // Just the leading bytes are compared, which lets a row leave out what follows the
        // instruction of interest, such as the reserved space and the nop in the last row. An
        // image shorter than the row still fails.
        EXPECT_EQ(e2e::printable(a.bin.substr(0, want.size())), e2e::printable(want));
    }
}

TEST(TorvaAssembler, LabelResolvedLaterKeepsWordFormEvenForZeroPage) {
    // lda label with label at $0040 decided only in pass 3: 32 40 00.
    zt::Assembled a = zt::assemble("        org $0030\n        lda label\n        ds 13\nlabel   nop\n");
    ASSERT_EQ(a.res.status, 0) << a.res.err;
    // The 13 reserved bytes come out as FF. The operand $40 depends on the three-byte form, $30 +
    // 3 + 13; with the two-byte form the nop would sit at $3F.
    std::string want = e2e::bytes({0x32, 0x40, 0x00}) + std::string(13, '\xFF') + e2e::bytes({0x01});
    EXPECT_EQ(e2e::printable(a.bin), e2e::printable(want));
}

struct ErrorRow {
    const char* what;
    std::string line;  // line 2, after "org $1000"
    std::string message;
    std::string out = "";  // extra standard output after the banner
};

TEST(TorvaAssembler, Errors) {
    const ErrorRow rows[] = {
        {"no immediate form", " sta #5", "Unknown addressing mode"},
        {"not a two-operand mnemonic", " lda a,b", "Unknown addressing mode"},
        {"second operand missing", " mov $10", "Unknown addressing mode"},
        {"nothing after the comma", " mov $10, ; comment", "Missing second argument"},
        {"five letters", " abcde", "Not a mnemonic"},
        {"unknown four letters", " abcd", "Not a mnemonic"},
        {"bad character", " ld.a #1", "Not a mnemonic"},
        {"unclosed parenthesis", " lda ($12", "Mnemonic parameter"},
        {"nothing in the parenthesis", " lda (  ", "Mnemonic parameter"},
        {"garbage after the index", " lda ($12),Yoff", "Line ends with garbage"},
        {"garbage after (e,X)", " jmp ($1234,x) z", "Line ends with garbage"},
        {"(e,Y) is accepted by no mnemonic", " jmp ($1234,y)", "Unknown addressing mode"},
        {"byte form with a large value", " lda ($120),Y", "Value too large",
         "val1=00000120,val2=00000000,pass=1,status=-1,segsize=-8,OP:[lda ($120),Y]\n"},
        {"immediate above 255", " LDA #256", "Value too large",
         "val1=00000100,val2=00000000,pass=1,status=-1,segsize=-8,OP:[LDA #256]\n"},
        {"negative value", " lda #-1", "Value too large",
         "val1=FFFFFFFF,val2=00000000,pass=1,status=-1,segsize=-8,OP:[lda #-1]\n"},
        {"word above 65535", " jmp $10000", "Value too large",
         "val1=00010000,val2=00000000,pass=1,status=0,segsize=-8,OP:[jmp $10000]\n"},
        // Open in passes 1 and 2, fixed at 2 bytes in pass 3; the address
        // $1000 + 2 + 300 is known in pass 4 and no longer fits.
        {"length fixed at 2, value above 255", " lda (fwd),Y\n ds 300\nfwd nop", "Value too large",
         "val1=0000112E,val2=00000000,pass=4,status=-1,segsize=2,OP:[lda (fwd),Y]\n"},
    };
    // A failed assembly is checked on four sides: exit status 1, the message with its line number,
    // standard output with nothing beyond the banner and the dump of the row, and no image.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        zt::Assembled a = zt::assemble("        org $1000\n" + r.line + "\n");
        EXPECT_EQ(a.res.status, 1);
        EXPECT_EQ(a.res.err, zt::errorAt(2, r.message));
        EXPECT_EQ(a.res.out, zt::banner + r.out);
        EXPECT_FALSE(a.hasBin);
    }
}

// The vcpu2 translator hands its native lines to the encoder directly, with
// the largest pass number; jump targets then get bit 15 set.
TEST(TorvaAssembler, Vcpu2JumpTargetsGetBit15) {
    // $1234 with bit 15 set is $9234, stored as 34 92. $12345 cut to 15 bits is $2345, which
    // becomes $A345 and is stored as 45 A3. The indirect jump and DXJP keep their plain word,
    // because their forms do not carry the jump bit in the table.
    const std::pair<std::string, std::vector<int>> rows[] = {
        {"JMP $1234", {0x10, 0x34, 0x92}},
        {"JSR $12345", {0x1A, 0x45, 0xA3}},  // the low 15 bits, before the 16-bit limit
        {"JMP ($1234)", {0x11, 0x34, 0x12}},
        {"DXJP $1234", {0x49, 0x34, 0x12}},
    };
    // The encoder is called here without the assembler around it, so the test does the
    // initialisation itself and releases the segments at the end.
    seg_init();
    torva_init();
    for (const auto& [source, bytes] : rows) {
        SCOPED_TRACE(source);
        // The line structure takes writable pointers into the text, so each round works on its own
        // copy, which outlives the call.
        std::string text = source;
        lineobject line{};
        line.text = line.stmt = text.data();
        line.stmtlen = static_cast<int>(text.size());
        ASSERT_EQ(torva_asm_line(&line, text.data(), text.data() + text.size(), std::numeric_limits<uint32_t>::max(),
                                 true),
                  0);
        ASSERT_TRUE(line.flags & LINE_DONE);
        // The size is asserted before the data is read, so the vector built below stays within the
        // entry.
        ASSERT_EQ(seg_entry_getsize(line.segentry), static_cast<int32_t>(bytes.size()));
        const uint8_t* data = seg_entry_getdata(line.segentry);
        EXPECT_EQ(std::vector<int>(data, data + bytes.size()), bytes);
    }
    seg_free();
}

}  // namespace
