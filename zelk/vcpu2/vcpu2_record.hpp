// What the vcpu2 translator keeps per statement: the register tracker's
// descriptors, the statement's record with its decision fields, and the
// call that every translator receives.
#pragma once

#include "lineobject.hpp"
#include "vcpu_instr.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

struct segentry;

// ---- zero-page homes and fixed locations ---------------------------------

// vcpu2 register r lives in zero page 0x80 + 2r (low byte) and 0x81 + 2r.
constexpr uint8_t vcpu2_lo(unsigned r) { return static_cast<uint8_t>(0x80 + 2 * r); }
constexpr uint8_t vcpu2_hi(unsigned r) { return static_cast<uint8_t>(0x81 + 2 * r); }
// The register whose zero-page byte `zp` is, or -1 for any other byte.
constexpr int vcpu2_reg_of(unsigned zp) { return zp >= 0x80 && zp <= 0x9F ? static_cast<int>((zp - 0x80) / 2) : -1; }

constexpr uint8_t VCPU2_FLAGS = 0x9F;  // the flags register, high byte of r15
constexpr unsigned VCPU2_FLAGSREG = 15;
constexpr uint8_t VCPU2_FLAG_CARRY = 0x80;
constexpr uint8_t VCPU2_FLAG_ZERO = 0x40;
constexpr uint8_t VCPU2_TEMP1 = 0xC0;  // temp1/temp2: a 16-bit temporary
constexpr uint8_t VCPU2_TEMP2 = 0xC1;
constexpr uint8_t VCPU2_ROMPAGES = 0x40;  // ROM page table: 0x40 + i holds the number of program page i
constexpr uint8_t VCPU2_RAMPAGES = 0x00;  // RAM page table
constexpr uint16_t VCPU2_RAMSELECT = 0x3800;

// ---- register tracker ----------------------------------------------------

constexpr uint8_t VCPU2_DESC_COPY = 0x01;   // a copy of a zero-page byte
constexpr uint8_t VCPU2_DESC_CONST = 0x02;  // a constant byte
constexpr uint8_t VCPU2_DESC_KEEP = 0x80;   // tracker arguments: unchanged since the statement began

// What a native register (A, X or Y) is known to hold: unknown, a copy of
// zero-page byte `zp`, the constant `value`, or both at once.
struct vcpu2_desc {
    uint8_t kind = 0;
    uint8_t zp = 0;
    uint8_t value = 0;

    static constexpr vcpu2_desc unknown() { return {}; }
    static constexpr vcpu2_desc copy(uint8_t z) { return {VCPU2_DESC_COPY, z, 0}; }
    static constexpr vcpu2_desc constant(uint8_t v) { return {VCPU2_DESC_CONST, 0, v}; }
    static constexpr vcpu2_desc both(uint8_t z, uint8_t v) { return {VCPU2_DESC_COPY | VCPU2_DESC_CONST, z, v}; }
    static constexpr vcpu2_desc keep() { return {VCPU2_DESC_KEEP, 0, 0}; }

    constexpr bool iskeep() const { return kind & VCPU2_DESC_KEEP; }
    constexpr bool iscopy() const { return kind & VCPU2_DESC_COPY; }
    constexpr bool isconst() const { return kind & VCPU2_DESC_CONST; }
    // Compared on the copy part (flag and address) or the constant part.
    constexpr bool holdscopy(uint8_t z) const { return iscopy() && zp == z; }
    constexpr bool holdsconst(uint8_t v) const { return isconst() && value == v; }
    // Holds what `d` describes: its copy or its constant.
    constexpr bool holds(const vcpu2_desc& d) const {
        return (d.iscopy() && holdscopy(d.zp)) || (d.isconst() && holdsconst(d.value));
    }
    constexpr bool operator==(const vcpu2_desc&) const = default;
};

// Which register the zero bit of the flags register describes.
enum class vcpu2_zkind : uint8_t { none, reg16, reg32 };
struct vcpu2_zreg {
    vcpu2_zkind kind = vcpu2_zkind::none;
    uint8_t reg = 0;

    static constexpr vcpu2_zreg none() { return {}; }
    static constexpr vcpu2_zreg reg16(unsigned r) { return {vcpu2_zkind::reg16, static_cast<uint8_t>(r)}; }
    static constexpr vcpu2_zreg reg32(unsigned r) { return {vcpu2_zkind::reg32, static_cast<uint8_t>(r)}; }
    constexpr bool operator==(const vcpu2_zreg&) const = default;
};

constexpr uint8_t VCPU2_FLAGSOK_KEEP = 5;  // vcpu2_track_end: flagsok unchanged

// What the native registers hold. All zero is all unknown.
struct vcpu2_regstate {
    vcpu2_desc a, x, y;
    uint8_t flagsok = 0;  // 1: the native sign and zero status reflect A
    vcpu2_desc x2, y2;    // alternates: further zero-page bytes holding X's / Y's value
    vcpu2_desc x3, y3;
    vcpu2_zreg zreg;

    constexpr bool xholds(const vcpu2_desc& d) const { return x.holds(d) || x2.holds(d) || x3.holds(d); }
    constexpr bool yholds(const vcpu2_desc& d) const { return y.holds(d) || y2.holds(d) || y3.holds(d); }
    constexpr bool operator==(const vcpu2_regstate&) const = default;
};

// ---- the statement's record ----------------------------------------------

// Bits of `choice` that the driver and the helpers set. Translators keep
// their own marks in the bits from VCPU2_CHOICE_TRANSLATOR on.
constexpr uint32_t VCPU2_CHOICE_UNRESOLVED = 0x0001;  // the operand value was unresolved in pass 1
constexpr uint32_t VCPU2_CHOICE_JMPOVER = 0x0002;     // a "JMP-" over unused code was emitted
constexpr uint32_t VCPU2_CHOICE_DEADSTORE = 0x0004;   // a register store of this statement was found dead
constexpr uint32_t VCPU2_CHOICE_DROPPED = 0x0008;     // this statement removed the previous instruction
constexpr uint32_t VCPU2_CHOICE_WASDROPPED = 0x0010;  // the next statement removed this one's last instruction
constexpr uint32_t VCPU2_CHOICE_TRANSLATOR = 0x10000;

constexpr std::size_t VCPU2_LABELS = 3;      // local labels of one statement
constexpr std::size_t VCPU2_DECISIONS = 12;  // decision fields of one statement (six 32-bit words)
constexpr std::size_t VCPU2_STORES = 16;     // register stores of one statement that can be found dead

// One per vcpu2 statement, made in pass 1 as the data of the statement's own
// segment entry (size 0: it adds no bytes to the image), zero-filled.
struct vcpu2_linerec {
    vcpu2_linerec* prev;   // the previous statement, when its end state carries over
    vcpu2_regstate track;  // the working tracker of the translation now running
    uint32_t pass1bytes;   // bytes of the statement's own code in pass 1
    uint32_t passbytes;    // bytes emitted so far in the current translation
    uint32_t choice;       // VCPU2_CHOICE_*
    uint8_t labelreplay;   // labels handed out in the current translation
    uint8_t nlabels;       // labels the statement asked for in pass 1
    uint32_t labels[VCPU2_LABELS];
    lineobject* line;      // the statement's line
    // Decision fields in the order the helpers took them: (owner << 8) | variant.
    uint16_t decisions[VCPU2_DECISIONS];
    vcpu2_regstate end;    // the end state, read by the next statement
    uint8_t cursor;        // next decision field of the current translation
    uint8_t stores;        // register stores emitted so far in the current translation
    uint16_t deadstores;   // bit n: the statement's n-th register store was found dead in pass 1
};

// A statement's entry holds its record at the first suitably aligned byte
// of its data: the entry is made with VCPU2_RECORDBYTES bytes.
constexpr std::size_t VCPU2_RECORDBYTES = sizeof(vcpu2_linerec) + alignof(vcpu2_linerec) - 1;
vcpu2_linerec* vcpu2_record(segentry* entry);

// ---- decisions -----------------------------------------------------------

// Who owns a decision field: every helper that chooses among variants, and
// the translators themselves.
enum class vcpu2_decider : uint8_t {
    none,
    load_a,
    load_xy,
    load_xy_const,
    load_a_const,
    load_x_const,
    load_y_const,
    clear_a,
    clear_x,
    clear_y,
    load_flags,
    load_name_offset,
    which_holds,
    clear_reg,
    copy_byte,
    fastptr_routine,
    test_in_a,
    translator,
};

// One decision field of a statement. Each helper call that chooses among
// variants takes the next field of its statement, in call order; the first
// translation (pass 1) records the variant taken (1 and up; the fallback
// needs none), every later translation finds it again and takes the same
// variant, whatever the tracker says then. A field is written once, so its
// bits are only ever set and a statement's code never grows after pass 1.
class vcpu2_decision {
public:
    vcpu2_decision(vcpu2_linerec& rec, vcpu2_decider owner);
    // The variant recorded in an earlier translation, 0 if none.
    unsigned recorded() const { return recorded_; }
    // Records `variant` (0 records nothing) and returns it.
    unsigned take(unsigned variant);

private:
    vcpu2_linerec& rec_;
    uint8_t index_;
    vcpu2_decider owner_;
    unsigned recorded_;
};

// A choice of the translator itself, kept like the helpers' choices: the
// alternative recorded before (1 and up), else `now`, which is recorded.
unsigned vcpu2_choose(vcpu2_linerec& rec, unsigned now);
// A yes-or-no choice of the translator: true when made before or when `now` holds.
inline bool vcpu2_remember(vcpu2_linerec& rec, bool now) { return vcpu2_choose(rec, now ? 1 : 0) == 1; }

// ---- the translator call -------------------------------------------------

// What every translator receives, in the order of the Part's translator call.
struct vcpu2_stmt {
    segentry* entry;         // the statement's own entry (holds `rec`)
    unsigned r1, r2, r3;     // register indices 0-15, 0 where the form has none
    uint32_t value;          // the operand value masked to 31 bits, VCPU_NOVALUE while unknown
    const char* expr;        // the expression text as written (form 8: behind '#'): a copy of at most 199
                             // characters, empty without an expression
    vcpu2_linerec* rec;
    const vcpu_instr* instr;  // the row of vcpu_instr_table
};

using vcpu2_translator = void (*)(const vcpu2_stmt& s);

[[noreturn]] void vcpu2_no_row(const vcpu2_stmt& s);

// The row of a translator's table for the statement's mnemonic: tables of
// rows with a `name` field, one row per mnemonic the translator serves.
template <class Row, std::size_t N>
const Row& vcpu2_row(const Row (&rows)[N], const vcpu2_stmt& s) {
    for (const Row& r : rows)
        if (vcpu_makename(r.name) == s.instr->name) return r;
    vcpu2_no_row(s);
}

// The translator column beside vcpu_instr_table, built from the cells of
// the translator files when the program compiles.
extern const std::array<vcpu2_translator, VCPU_INSTR_ROWS> vcpu2_translators;
