// Translations of the vcpu2 instructions that reach memory and the machine.
//
// vcpu2 data addresses are virtual RAM addresses of up to 20 bits. The RAM
// page index (address >> 14) picks an entry of the RAM page table in zero
// page; the RAM-page number found there goes to the RAM page select
// register, and the CPU then sees the page at 0x4000-0x7FFF. Indirect
// accesses and most of the wider operations call routines of the runtime
// library, which receive registers by name (the offset 2r of register r
// from zero page 0x80).
#include "vcpu2_mem.hpp"

#include "asm_text.hpp"
#include "err.hpp"
#include "vcpu2_emit.hpp"
#include "vcpu2_regs.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace {

// ---- fixed locations ------------------------------------------------------

constexpr uint8_t ZP_STOREBYTE = 0xC2;  // the byte a general byte store hands to its routine
constexpr uint8_t ZP_DWORDNAME = 0xC4;  // the register name the double-word routines receive
constexpr uint16_t CTX_ZEROPAGE = 0x3A00;
constexpr uint16_t CTX_STACKPAGE = 0x3B00;
constexpr unsigned REG_SP = 14;

constexpr uint8_t name_of(unsigned r) { return static_cast<uint8_t>(2 * r); }

bool first_pass() { return vcpu2_pass() == 1; }
bool known(uint32_t value) { return value != VCPU_NOVALUE; }
bool unresolved_in_pass1(const vcpu2_linerec& rec) { return rec.choice & VCPU2_CHOICE_UNRESOLVED; }

constexpr vcpu2_desc unknown = vcpu2_desc::unknown();
constexpr vcpu2_desc keep = vcpu2_desc::keep();

// The row of a table whose mnemonics come in several operand forms.
template <class Row, std::size_t N>
const Row& form_row(const Row (&rows)[N], const vcpu2_stmt& s) {
    for (const Row& row : rows)
        if (row.form == s.instr->form && vcpu_makename(row.name) == s.instr->name) return row;
    vcpu2_no_row(s);
}

// ---- operand registers and their marks --------------------------------------

// The operand registers a row names: r, s and t (the first, second and
// third register) and the register after each, the high word of its pair.
enum : uint8_t { R = 0x01, R1 = 0x02, S = 0x04, S1 = 0x08, T = 0x10, T1 = 0x20 };
constexpr std::array<uint8_t, 6> ROLES = {R, R1, S, S1, T, T1};

unsigned role_reg(const vcpu2_stmt& s, uint8_t role) {
    switch (role) {
        case R: return s.r1;
        case R1: return s.r1 + 1;
        case S: return s.r2;
        case S1: return s.r2 + 1;
        case T: return s.r3;
        default: return s.r3 + 1;
    }
}

// Registers by bit; the register after r15 (a pair that starts at r15)
// has bit 16, which names no register and is left out of the marks.
using regmask = uint32_t;

regmask mask_of(const vcpu2_stmt& s, uint8_t roles) {
    regmask m = 0;
    for (uint8_t role : ROLES)
        if (roles & role) m |= regmask{1} << role_reg(s, role);
    return m;
}

void mark_reads(regmask m) {
    for (unsigned r = 0; r < 16; ++r)
        if (m & (1u << r)) vcpu2_reg_read(r);
}
// A runtime routine or a read-modify-write changed the registers.
void mark_changed(regmask m) {
    for (unsigned r = 0; r < 16; ++r)
        if (m & (1u << r)) vcpu2_reg_written(r, vcpu2_write::changed);
}

// The fast pointers and the fast stack follow the registers they live in:
// one update for each register pair that was written.
void update_pointers(vcpu2_linerec& rec, regmask written) {
    for (unsigned pair = 0; pair < 8; ++pair) {
        const unsigned bits = (written >> (2 * pair)) & 3u;
        if (bits) vcpu2_fastptr_update(rec, 2 * pair + ((bits & 1u) ? 0 : 1));
    }
}

// ---- choices that look at the native registers ----------------------------------

bool native_holds(const vcpu2_regstate& t, char reg, const vcpu2_desc& d) {
    switch (reg) {
        case 'A': return t.a.holds(d);
        case 'X': return t.xholds(d);
        default: return t.yholds(d);
    }
}

// The first native register of `order` ("AXY", "XYA") that holds `d`, 0
// for none. Pass 1 asks the tracker and records the answer; later
// translations take it again.
char holder(vcpu2_linerec& rec, const vcpu2_desc& d, std::string_view order) {
    unsigned now = 0;
    for (std::size_t i = 0; first_pass() && now == 0 && i < order.size(); ++i)
        if (native_holds(rec.track, order[i], d)) now = static_cast<unsigned>(i + 1);
    const unsigned taken = vcpu2_choose(rec, now);
    return taken ? order[taken - 1] : 0;
}

// A receives `avalue` and X/Y something else: A first when it holds its
// value already, else X/Y first, so that a transfer from A stays possible.
template <class LoadA, class LoadXY>
void in_order(vcpu2_linerec& rec, uint8_t avalue, LoadA load_a, LoadXY load_xy) {
    if (vcpu2_which_holds(rec, 1, vcpu2_desc::constant(avalue)) == 1) {
        load_a();
        load_xy();
    } else {
        load_xy();
        load_a();
    }
}

// X = 2r, Y = 2s.
void load_names(vcpu2_linerec& rec, unsigned r, unsigned s) {
    vcpu2_load_xy_const(rec, s * 512u + r * 2u, "", "load register names");
}

// ---- generated text ---------------------------------------------------------------

// A word operand made of the user's expression, kept to 16 bits: the
// 16-bit checks let a resolved -1 through as 0xFFFF, which the native
// assembler takes only masked. An expression with a prefix gives a value in
// range already, and its prefix must stay in front.
std::string word_operand(std::string_view expr) {
    const std::string_view e = asm_skipblanks(expr);
    if (!e.empty() && (e[0] == '<' || e[0] == '>' || e[0] == '[' || e[0] == ']')) return std::string(expr);
    return "(" + std::string(expr) + ")&0xFFFF";
}

// Lines of an absolute access. The RAM page index is kept to the 6 bits of
// the 64-entry page table, so that the last address 0xFFFFF (and a resolved
// -1, which the 20-bit check lets through as that address) selects page 63
// and a word at 0xFFFFF continues at address 0, never in the ROM page table
// behind the RAM page table.
constexpr const char* PAGE_A = "LDAZ (((%s)>>14)&0x3F)+$00  ;load RAM-page number";
constexpr const char* PAGE_A_NEXT = "LDAZ ((((%s)+1)>>14)&0x3F)+$00  ;load RAM-page number";
constexpr const char* PAGE_Y = "LDYZ (((%s)>>14)&0x3F)+$00  ;load RAM-page number";
constexpr const char* SELECT_A = "STA  $3800   ;set RAM-page";
constexpr const char* SELECT_Y = "STY  $3800   ;set RAM-page";
constexpr const char* WINDOW_XY = "LPT  #((%s)&0x3FFF)|0x4000  ;load address within RAM-page";
constexpr const char* PAGE_INDEX_A = "LDA  #((%s)>>14)&0x3F              ;load RAM-page index";

}  // namespace

// ---- absolute byte load and store -----------------------------------------------

void vcpu2_tr_ldb_abs(const vcpu2_stmt& s) {
    vcpu2_linerec& rec = *s.rec;
    vcpu2_check_bits(s.value, 20);
    vcpu2_clear_y(rec);
    vcpu2_emit(PAGE_A, s.expr);
    vcpu2_emit("%s", SELECT_A);
    vcpu2_emit("LDX  ((%s)&0x3FFF)|0x4000  ;load address within RAM-page", s.expr);
    vcpu2_store_xy(rec, s.r1, unknown, unknown, vcpu2_desc::constant(0));  // the byte zero-extended
    vcpu2_fastptr_update(rec, s.r1);
}

void vcpu2_tr_stb_abs(const vcpu2_stmt& s) {
    vcpu2_linerec& rec = *s.rec;
    vcpu2_check_bits(s.value, 20);
    const vcpu2_desc low = vcpu2_desc::copy(vcpu2_lo(s.r1));
    if (vcpu2_remember(rec, first_pass() && rec.track.a.holds(low))) {
        vcpu2_emit(PAGE_Y, s.expr);
        vcpu2_emit("%s", SELECT_Y);
        vcpu2_emit("STA  ((%s)&0x3FFF)|0x4000  ;store to address within RAM-page", s.expr);
        vcpu2_track_end(rec, keep, keep, unknown, 0);
        return;
    }
    vcpu2_emit(PAGE_A, s.expr);
    vcpu2_emit("%s", SELECT_A);
    if (vcpu2_remember(rec, first_pass() && rec.track.xholds(low))) {
        vcpu2_emit("STX  ((%s)&0x3FFF)|0x4000  ;store to address within RAM-page", s.expr);
    } else {
        vcpu2_load_a(rec, vcpu2_lo(s.r1), s.r1, true);
        vcpu2_emit("STA  ((%s)&0x3FFF)|0x4000  ;store to address within RAM-page", s.expr);
    }
    vcpu2_track_end(rec, unknown, keep, keep, 0);
}

// ---- absolute word load and store -------------------------------------------------

namespace {

// One step of an absolute word access: a line (its format takes the address
// expression), the jump over the fillers to the local label, the load of
// the register into X/Y, or the place of the label (on the next line).
enum class wstep : uint8_t { line, jump_over, load_xy, label };
struct word_step {
    wstep kind;
    const char* format = nullptr;
};

constexpr word_step L(const char* format) { return {wstep::line, format}; }
constexpr word_step JUMP_OVER{wstep::jump_over};
constexpr word_step LOAD_XY{wstep::load_xy};
constexpr word_step LABEL{wstep::label};

// The shapes: through the runtime routine (-Os); six lines with two page
// selections, for an address that straddles two RAM pages or was not known;
// lines of the same sizes that jump over two fillers, for a known address
// that the dead-code rerun may move; three lines.
struct word_row {
    std::string_view name;
    bool store;
    std::span<const word_step> runtime, six, over, three;
};

constexpr word_step LDW_RUNTIME[] = {L(WINDOW_XY), L(PAGE_INDEX_A), L("JSR  vcpu_ldw_a")};
constexpr word_step LDW_SIX[] = {
    L(PAGE_A),      L(SELECT_A), L("LDX  ((%s)&0x3FFF)|0x4000  ;load address within RAM-page"),
    L(PAGE_A_NEXT), L(SELECT_A), L("LDY  (((%s)+1)&0x3FFF)|0x4000  ;load address within RAM-page"),
};
constexpr word_step LDW_OVER[] = {
    L("LDA  (((%s)>>14)&0x3F)+$00  ;load RAM-page number"),
    L(SELECT_A),
    JUMP_OVER,
    L("AND  #$FF"),
    L("CMP  $FFFF"),
    LABEL,
    L("LPT  ((%s)&0x3FFF)|0x4000  ;load address within RAM-page"),
};
constexpr word_step LDW_THREE[] = {L(PAGE_A), L(SELECT_A),
                                   L("LPT  ((%s)&0x3FFF)|0x4000  ;load address within RAM-page")};

constexpr word_step STW_RUNTIME[] = {LOAD_XY, L("SPT  $C0     ;store to temp.register"), L(WINDOW_XY),
                                     L(PAGE_INDEX_A), L("JSR  vcpu_stw_a")};
constexpr word_step STW_SIX[] = {
    LOAD_XY,
    L(PAGE_A),
    L(SELECT_A),
    L("STX  ((%s)&0x3FFF)|0x4000  ;store to address within RAM-page"),
    L(PAGE_A_NEXT),
    L(SELECT_A),
    L("STY  (((%s)+1)&0x3FFF)|0x4000  ;store to address within RAM-page"),
};
constexpr word_step STW_OVER[] = {
    LOAD_XY,     L(PAGE_A), JUMP_OVER, L("CMP  $FFFF"), L("AND  #$FF"), LABEL, L(SELECT_A),
    L("SPT  ((%s)&0x3FFF)|0x4000  ;store to address within RAM-page"),
};
constexpr word_step STW_THREE[] = {L(PAGE_A), L(SELECT_A), LOAD_XY,
                                   L("SPT  ((%s)&0x3FFF)|0x4000  ;store to address within RAM-page")};

constexpr word_row word_rows[] = {
    {"ldw", false, LDW_RUNTIME, LDW_SIX, LDW_OVER, LDW_THREE},
    {"stw", true, STW_RUNTIME, STW_SIX, STW_OVER, STW_THREE},
};

// A word at an address with bits 0-13 all set has its second byte in the next RAM page.
bool straddles(uint32_t address) { return known(address) && (address & 0x3FFF) == 0x3FFF; }

}  // namespace

void vcpu2_tr_word_abs(const vcpu2_stmt& s) {
    const word_row& row = vcpu2_row(word_rows, s);
    vcpu2_linerec& rec = *s.rec;
    vcpu2_check_bits(s.value, 20);
    const bool simple = vcpu2_remember(rec, first_pass() && known(s.value) && !straddles(s.value));
    std::span<const word_step> shape = row.three;
    if (vcpu2_optlevel() == VCPU2_OS && !simple) {
        shape = row.runtime;
    } else if (vcpu2_remember(rec, first_pass() && (!known(s.value) || straddles(s.value) ||
                                                    vcpu2_deadcode_request()))) {
        // Six lines when the address straddles or is not known now, and in
        // every translation once pass 1 took them: the jump over needs the
        // local label that only pass 1 hands out.
        const bool sixnow = !known(s.value) || straddles(s.value);
        shape = vcpu2_remember(rec, first_pass() && sixnow) || sixnow ? row.six : row.over;
    }
    const unsigned label = shape.data() == row.over.data() ? vcpu2_newlabel() : 0;
    for (const word_step& st : shape) {
        switch (st.kind) {
            case wstep::line: vcpu2_emit(st.format, s.expr); break;
            case wstep::jump_over:
                vcpu2_emit("JMP  %s ;jump over unused memory (due to code optimization)",
                           vcpu2_labelname(label).c_str());
                break;
            case wstep::load_xy: vcpu2_load_xy(rec, s.r1); break;
            case wstep::label: vcpu2_setlabel(label); break;
        }
    }
    if (!row.store) {
        vcpu2_store_xy(rec, s.r1, unknown, unknown, unknown);
        vcpu2_fastptr_update(rec, s.r1);
    } else if (shape.data() == row.runtime.data()) {
        vcpu2_track_clear(rec);
    } else {
        vcpu2_track_end(rec, unknown, vcpu2_desc::copy(vcpu2_lo(s.r1)), vcpu2_desc::copy(vcpu2_hi(s.r1)), 0);
    }
}

// ---- absolute double word ------------------------------------------------------------

namespace {

void store_dword_name(char from, unsigned r) {
    vcpu2_emit("ST%c  $%02X     ;load register name r%u", from, ZP_DWORDNAME, r);
}
void move_dword_name(unsigned r) {
    vcpu2_emit("MOV  $%02X,#$%02X ;load register name r%u", ZP_DWORDNAME, name_of(r), r);
}

// The name 2r goes to zero page 0xC4 for the double-word routines, around
// the loads of the address: first when A, X or Y holds it already; else
// after them, from the register that then holds it or by MOV (which comes
// first when the address was not known in pass 1).
template <class Loads>
void dword_name_around(vcpu2_linerec& rec, unsigned r, Loads address_loads) {
    const vcpu2_desc name = vcpu2_desc::constant(name_of(r));
    const char early = holder(rec, name, "AXY");
    const bool move_first = !early && unresolved_in_pass1(rec);
    if (early) store_dword_name(early, r);
    if (move_first) move_dword_name(r);
    address_loads();
    if (early || move_first) return;
    if (const char late = holder(rec, name, "XYA")) store_dword_name(late, r);
    else move_dword_name(r);
}

struct dword_row {
    std::string_view name;
    bool store;
    const char* routine;
};

constexpr dword_row dword_rows[] = {
    {"ldd", false, "vcpu_ldd_a"},
    {"std", true, "vcpu_std_a"},
};

}  // namespace

void vcpu2_tr_dword_abs(const vcpu2_stmt& s) {
    const dword_row& row = vcpu2_row(dword_rows, s);
    vcpu2_linerec& rec = *s.rec;
    vcpu2_check_bits(s.value, 20);
    const regmask pair = mask_of(s, R | R1);
    dword_name_around(rec, s.r1, [&] {
        if (unresolved_in_pass1(rec)) {
            vcpu2_emit(WINDOW_XY, s.expr);
            vcpu2_emit(PAGE_INDEX_A, s.expr);
            return;
        }
        const auto page = static_cast<uint8_t>((s.value >> 14) & 0x3F);
        const uint32_t window = (s.value & 0x3FFF) | 0x4000;
        in_order(
            rec, page, [&] { vcpu2_load_a_const(rec, page, "", "load RAM-page index"); },
            [&] { vcpu2_load_xy_const(rec, window, "", "load address within RAM-page"); });
    });
    vcpu2_emit("JSR  %s", row.routine);
    if (row.store) {
        mark_reads(pair);
        vcpu2_track_clear(rec);
        return;
    }
    mark_changed(pair);
    vcpu2_track_end(rec, unknown, unknown, vcpu2_desc::constant(name_of(s.r1)), 0);
    update_pointers(rec, pair);
}

// ---- indirect and offset forms -----------------------------------------------------

namespace {

// How a routine's arguments are loaded (register r is the first operand,
// s the pointer, o the offset).
enum class arg : uint8_t {
    none,
    clear_y,            // vcpu2_clear_y
    clear_a,            // vcpu2_clear_a
    a_low,              // vcpu2_load_a (r.l)
    xy_reg,             // vcpu2_load_xy (r)
    y_pointer_name,     // vcpu2_load_y_const (2s, "load register name")
    y_offset,           // vcpu2_load_y_const (o, "load offset")
    xy_name,            // vcpu2_load_xy_const (2r, "load register name")
    xy_name_offset,     // vcpu2_load_xy_const (2r + 256 o, "load register name and offset")
    xy_names,           // X = 2r, Y = 2s
    xy_offset,          // vcpu2_load_xy_const (o, "load offset")
    a_pointer_xy_reg,   // A = 2s and vcpu2_load_xy (r), in the order rule
    a_offset_xy_reg,    // A = o and vcpu2_load_xy (r), in the order rule
    offset_pointer,     // vcpu2_load_name_offset (o, s)
    offset_reg,         // vcpu2_load_name_offset (o, r)
    low_to_storebyte,   // r.l to zero page 0xC2
    name_offset_dword,  // 2r to zero page 0xC4 around vcpu2_load_name_offset (o, s)
    xy_to_temp,         // X/Y to temp1/temp2
};

// What the statement knows after the routine.
enum class after : uint8_t {
    store,      // a store: nothing
    byte,       // the byte in X, Y = 0: vcpu2_store_xy (r) with Y the constant 0
    word,       // the word in X/Y: vcpu2_store_xy (r)
    byte_in_a,  // the byte in A: stored by "STA"/"STZ", A a copy of r.l
    y_zero,     // Y = 0
    dword,      // r and r+1 written by the routine
    dword_y,    // the same, and Y = 2r
};

struct access {
    std::array<arg, 3> args;
    std::string_view routine;  // empty: the fast-pointer routine
    after result;
};

// One statement of the table: the access through a fast pointer (and
// through the fast stack, the same with `fast_stack`), and the general one
// (for sp: `general_sp` when it has a routine of its own).
struct indirect_row {
    int form;
    std::string_view name;
    uint8_t reads;     // besides the pointer s and s+1
    uint8_t writes;    // the registers a load writes
    uint32_t limit;    // the largest offset the fast routines take
    access fast;
    std::string_view fast_stack;
    access general;
    access general_sp = {};
};

constexpr int IND = VCPU_FORM_REG_IND;
constexpr int OFS = VCPU_FORM_REG_INDOFS;
using enum arg;

constexpr indirect_row indirect_rows[] = {
    {IND, "ldb", 0, R, 0, {{clear_y}, {}, after::byte}, {}, {{y_pointer_name}, "vcpu_ldb_p", after::byte_in_a}},
    {IND, "stb", R, 0, 0, {{a_low, clear_y}, {}, after::store}, {},
     {{y_pointer_name, a_low}, "vcpu_stb_p", after::y_zero}},
    {IND, "ldw", 0, R, 0, {{clear_y}, {}, after::word}, {}, {{y_pointer_name}, "vcpu_ldw_p", after::word}},
    {IND, "stw", R, 0, 0, {{xy_reg, clear_a}, {}, after::store}, {}, {{a_pointer_xy_reg}, "vcpu_stw_p", after::store}},
    {IND, "ldd", 0, R | R1, 0, {{xy_name}, {}, after::dword}, {}, {{xy_names}, "vcpu_ldd_p", after::dword_y}},
    {IND, "std", R | R1, 0, 0, {{xy_name}, {}, after::store}, {}, {{xy_names}, "vcpu_std_p", after::store}},

    {OFS, "ldb", 0, R, 255, {{y_offset}, {}, after::byte}, "vcpu_ldb_fs",
     {{offset_pointer}, "vcpu_ldb_po", after::byte}},
    {OFS, "stb", R, 0, 255, {{a_low, y_offset}, {}, after::store}, "vcpu_stb_fs",
     {{low_to_storebyte, offset_pointer}, "vcpu_stb_po", after::store}},
    {OFS, "ldw", 0, R, 254, {{y_offset}, {}, after::word}, "vcpu_ldw_fs",
     {{offset_pointer}, "vcpu_ldw_po", after::word}, {{xy_offset}, "vcpu_ldw_spo", after::word}},
    {OFS, "stw", R, 0, 254, {{a_offset_xy_reg}, {}, after::store}, "vcpu_stw_fs",
     {{xy_reg, xy_to_temp, offset_pointer}, "vcpu_stw_po", after::store},
     {{xy_reg, xy_to_temp, xy_offset}, "vcpu_stw_spo", after::store}},
    {OFS, "ldd", 0, R | R1, 252, {{xy_name_offset}, {}, after::dword}, "vcpu_ldd_fs",
     {{name_offset_dword}, "vcpu_ldd_po", after::dword_y}, {{offset_reg}, "vcpu_ldd_spo", after::dword_y}},
    {OFS, "std", R | R1, 0, 252, {{xy_name_offset}, {}, after::store}, "vcpu_std_fs",
     {{name_offset_dword}, "vcpu_std_po", after::store}, {{offset_reg}, "vcpu_std_spo", after::store}},
};

void load_arg(const vcpu2_stmt& s, arg a, uint32_t offset) {
    vcpu2_linerec& rec = *s.rec;
    const unsigned r = s.r1, p = s.r2;
    switch (a) {
        case none: break;
        case clear_y: vcpu2_clear_y(rec); break;
        case clear_a: vcpu2_clear_a(rec); break;
        case a_low: vcpu2_load_a(rec, vcpu2_lo(r), r); break;
        case xy_reg: vcpu2_load_xy(rec, r); break;
        case y_pointer_name: vcpu2_load_y_const(rec, name_of(p), "", "load register name"); break;
        case y_offset: vcpu2_load_y_const(rec, offset, s.expr, "load offset"); break;
        case xy_name: vcpu2_load_xy_const(rec, name_of(r), "", "load register name"); break;
        case xy_name_offset:
            vcpu2_load_xy_const(rec, name_of(r) + 256u * offset, "", "load register name and offset");
            break;
        case xy_names: load_names(rec, r, p); break;
        case xy_offset: vcpu2_load_xy_const(rec, offset, s.expr, "load offset"); break;
        case a_pointer_xy_reg:
            in_order(
                rec, name_of(p), [&] { vcpu2_load_a_const(rec, name_of(p), "", "load register name"); },
                [&] { vcpu2_load_xy(rec, r); });
            break;
        case a_offset_xy_reg:
            in_order(
                rec, static_cast<uint8_t>(offset), [&] { vcpu2_load_a_const(rec, offset, s.expr, "load offset"); },
                [&] { vcpu2_load_xy(rec, r); });
            break;
        case offset_pointer: vcpu2_load_name_offset(rec, offset, s.expr, p); break;
        case offset_reg: vcpu2_load_name_offset(rec, offset, s.expr, r); break;
        case low_to_storebyte:
            if (const char from = holder(rec, vcpu2_desc::copy(vcpu2_lo(r)), "XYA"))
                vcpu2_emit("ST%c  $%02X     ;load register r%u.l", from, ZP_STOREBYTE, r);
            else
                vcpu2_emit("MOV  $%02X,$%02X ;load register r%u.l", ZP_STOREBYTE, vcpu2_lo(r), r);
            break;
        case name_offset_dword:
            dword_name_around(rec, r, [&] { vcpu2_load_name_offset(rec, offset, s.expr, p); });
            break;
        case xy_to_temp: vcpu2_emit("SPT  $%02X     ;store in temp1/2", VCPU2_TEMP1); break;
    }
}

void finish_access(const vcpu2_stmt& s, after result) {
    vcpu2_linerec& rec = *s.rec;
    const unsigned r = s.r1;
    switch (result) {
        case after::store: vcpu2_track_clear(rec); break;
        case after::byte: vcpu2_store_xy(rec, r, unknown, unknown, vcpu2_desc::constant(0)); break;
        case after::word: vcpu2_store_xy(rec, r, unknown, unknown, unknown); break;
        case after::byte_in_a:
            vcpu2_emit_store("STA  $%02X     ;store to register r%u.l", vcpu2_lo(r), r);
            vcpu2_emit_store("STZ  $%02X     ;store to register r%u.h", vcpu2_hi(r), r);
            vcpu2_reg_written(r, vcpu2_write::twoline);
            vcpu2_track_end(rec, vcpu2_desc::copy(vcpu2_lo(r)), unknown, unknown, 0);
            break;
        case after::y_zero: vcpu2_track_end(rec, unknown, unknown, vcpu2_desc::constant(0), 0); break;
        case after::dword:
            mark_changed(mask_of(s, R | R1));
            vcpu2_track_clear(rec);
            break;
        case after::dword_y:
            mark_changed(mask_of(s, R | R1));
            vcpu2_track_end(rec, unknown, unknown, vcpu2_desc::constant(name_of(r)), 0);
            break;
    }
}

void perform(const vcpu2_stmt& s, const access& how, std::string_view routine_line, uint32_t offset) {
    for (arg a : how.args) load_arg(s, a, offset);
    vcpu2_emit("%.*s", static_cast<int>(routine_line.size()), routine_line.data());
    finish_access(s, how.result);
}

std::string jsr(std::string_view routine) { return "JSR  " + std::string(routine); }

}  // namespace

void vcpu2_tr_indirect(const vcpu2_stmt& s) {
    const indirect_row& row = form_row(indirect_rows, s);
    vcpu2_linerec& rec = *s.rec;
    const bool with_offset = row.form == OFS;
    mark_reads(mask_of(s, S | S1 | row.reads));
    if (with_offset) vcpu2_check_bits(s.value, 16);
    const uint32_t offset = with_offset ? s.value : 0;
    const std::string fast = vcpu2_fastptr_routine(rec, s.r2, offset, row.limit, row.name);
    if (!fast.empty())
        perform(s, row.fast, fast, offset);
    else if (with_offset && s.r2 == REG_SP &&
             vcpu2_remember(rec, first_pass() && vcpu2_fast_stack() && offset <= row.limit))
        perform(s, row.fast, jsr(row.fast_stack), offset);
    else if (s.r2 == REG_SP && !row.general_sp.routine.empty())
        perform(s, row.general_sp, jsr(row.general_sp.routine), offset);
    else
        perform(s, row.general, jsr(row.general.routine), offset);
    update_pointers(rec, mask_of(s, row.writes));
}

// ---- I/O --------------------------------------------------------------------------------

void vcpu2_tr_in_port(const vcpu2_stmt& s) {
    vcpu2_linerec& rec = *s.rec;
    vcpu2_check_bits(s.value, 16);
    vcpu2_emit("LDX  %s  ;load I/O-register", word_operand(s.expr).c_str());
    vcpu2_clear_y(rec);
    vcpu2_track_forget_reg(rec, s.r1);
    vcpu2_store_xy(rec, s.r1, keep, unknown, vcpu2_desc::constant(0));
    vcpu2_fastptr_update(rec, s.r1);
}

void vcpu2_tr_in_ind(const vcpu2_stmt& s) {
    vcpu2_linerec& rec = *s.rec;
    const unsigned r = s.r1, p = s.r2;
    mark_reads(mask_of(s, S | S1));
    vcpu2_emit("LDA  ($%02X)   ;load I/O-register from address in r%u", vcpu2_lo(p), p);
    if (vcpu2_remember(rec, first_pass() && rec.track.yholds(vcpu2_desc::constant(0)))) {
        vcpu2_emit("TAX");
        vcpu2_store_xy(rec, r, vcpu2_desc::copy(vcpu2_lo(r)), unknown, vcpu2_desc::constant(0));
    } else {
        vcpu2_emit_store("STA  $%02X     ;store in register r%u.l", vcpu2_lo(r), r);
        vcpu2_emit_store("STZ  $%02X     ;store zero in register r%u.h", vcpu2_hi(r), r);
        vcpu2_reg_written(r, vcpu2_write::twoline);
        vcpu2_track_forget_reg(rec, r);
        vcpu2_track_end(rec, vcpu2_desc::copy(vcpu2_lo(r)), keep, keep, 0);
    }
    vcpu2_fastptr_update(rec, r);
}

void vcpu2_tr_out_port(const vcpu2_stmt& s) {
    vcpu2_linerec& rec = *s.rec;
    vcpu2_check_bits(s.value, 16);
    const std::string port = word_operand(s.expr);
    if (const char from = holder(rec, vcpu2_desc::copy(vcpu2_lo(s.r1)), "AXY")) {
        vcpu2_emit("ST%c  %s  ;write to I/O-register", from, port.c_str());
        vcpu2_track_keep(rec);
        return;
    }
    vcpu2_load_a(rec, vcpu2_lo(s.r1), s.r1);
    vcpu2_emit("STA  %s  ;write to I/O-register", port.c_str());
    vcpu2_track_end(rec, vcpu2_desc::copy(vcpu2_lo(s.r1)), keep, keep, 0);
}

void vcpu2_tr_out_ind(const vcpu2_stmt& s) {
    vcpu2_linerec& rec = *s.rec;
    const unsigned r = s.r1, p = s.r2;
    mark_reads(mask_of(s, S | S1));
    vcpu2_load_a(rec, vcpu2_lo(r), r);
    if (vcpu2_remember(rec, first_pass() && rec.track.xholds(vcpu2_desc::constant(0)))) {
        vcpu2_emit("STA  ($%02X),X ;write to I/O-register addressed by r%u", vcpu2_lo(p), p);
        vcpu2_track_end(rec, vcpu2_desc::copy(vcpu2_lo(r)), keep, keep, 0);
    } else {
        vcpu2_clear_y(rec);
        vcpu2_emit("STA  ($%02X),Y ;write to I/O-register addressed by r%u", vcpu2_lo(p), p);
        vcpu2_track_end(rec, vcpu2_desc::copy(vcpu2_lo(r)), keep, vcpu2_desc::constant(0), 0);
    }
}

// ---- push and pop --------------------------------------------------------------------

namespace {

struct stack_row {
    std::string_view name;
    bool pop;
    const char* routine;
    const char* fast_routine;
};

constexpr stack_row stack_rows[] = {
    {"push", false, "vcpu_push", "vcpu_push_fs"},
    {"pop", true, "vcpu_pop", "vcpu_pop_fs"},
};

// Registers first ... last (at most r15).
regmask reg_range(unsigned first, unsigned last) {
    regmask m = 0;
    for (unsigned r = first; r <= last && r < 16; ++r) m |= static_cast<regmask>(1u << r);
    return m;
}

}  // namespace

void vcpu2_tr_pushpop(const vcpu2_stmt& s) {
    const stack_row& row = vcpu2_row(stack_rows, s);
    vcpu2_linerec& rec = *s.rec;
    const unsigned first = s.r1, last = s.r2;
    if (first > 15 || last > 15 || last < first) err_fail("Illegal range of operands");
    // X = the byte count 2 (last - first + 1), Y = the name of the highest register.
    vcpu2_load_xy_const(rec, last * 514u - 2u * first + 2u, "", "load count of bytes and upper register name");
    const bool fast = vcpu2_remember(rec, first_pass() && vcpu2_fast_stack());
    vcpu2_emit("JSR  %s", fast ? row.fast_routine : row.routine);
    const regmask regs = reg_range(first, last);
    vcpu2_track_clear(rec);
    mark_reads(reg_range(14, 15));  // the routines move sp
    if (!row.pop) {
        mark_reads(regs);
        return;
    }
    mark_changed(regs);
    // The pop routines keep sp and its cache themselves.
    update_pointers(rec, static_cast<regmask>(regs & reg_range(0, 13)));
}

// ---- stk -----------------------------------------------------------------------------

void vcpu2_tr_stk(const vcpu2_stmt& s) {
    vcpu2_linerec& rec = *s.rec;
    const unsigned r = s.r1;
    switch (s.value) {
        case 0: {  // r = stack page and 8-bit stack pointer, r+1 = zero-page number
            const unsigned high = r + 1;
            vcpu2_emit("TSX          ;load 8-bit stack pointer");
            vcpu2_emit("LDY  $%04X   ;load stack-page number", CTX_STACKPAGE);
            vcpu2_emit_regstore(r, "SPT  $%02X     ;store in register r%u", vcpu2_lo(r), r);
            vcpu2_emit("LDX  $%04X   ;load zero-page number", CTX_ZEROPAGE);
            vcpu2_emit("CLY");
            vcpu2_track_forget_reg(rec, r);
            vcpu2_track_forget_reg(rec, high);
            vcpu2_store_xy(rec, high, keep, unknown, vcpu2_desc::constant(0));
            update_pointers(rec, mask_of(s, R | R1));
            return;
        }
        case 1: {  // sets the context from r and r+1, unless vcpu_stk1SetCtx sets the carry
            const unsigned high = r + 1;
            mark_reads(mask_of(s, R | R1));
            const unsigned label = vcpu2_newlabel();
            vcpu2_load_a(rec, vcpu2_lo(high), high);
            vcpu2_load_xy(rec, r);
            vcpu2_emit("JSR  vcpu_stk1SetCtx");
            vcpu2_emit("JPC  %s", vcpu2_labelname(label).c_str());
            vcpu2_emit("STA  $%04X   ;set zero-page number", CTX_ZEROPAGE);
            vcpu2_emit("STY  $%04X   ;set stack-page number", CTX_STACKPAGE);
            vcpu2_emit("TXS          ;set 8-bit stack pointer");
            vcpu2_emit("JSR  vcpu_stk1IntEna");
            vcpu2_setlabel(label);
            vcpu2_track_clear(rec);
            return;
        }
        case 2: {  // r = the call's return address, r+1 = its ROM-page byte, from the stack
            const unsigned high = r + 1;
            if (const char zero = holder(rec, vcpu2_desc::constant(0), "AXY"))
                vcpu2_emit("ST%c  $%02X     ;set register r%u.h to 0", zero, vcpu2_hi(high), high);
            else
                vcpu2_emit("STZ  $%02X     ;set register r%u.h to 0", vcpu2_hi(high), high);
            vcpu2_emit("PLR          ;load call-return-address from stack");
            vcpu2_emit("JSR  vcpu_stk2");
            vcpu2_emit("STA  $%02X     ;store to register r%u.l", vcpu2_lo(high), high);
            mark_changed(mask_of(s, R1));
            vcpu2_store_xy(rec, r, vcpu2_desc::copy(vcpu2_lo(high)), unknown, unknown);
            update_pointers(rec, mask_of(s, R | R1));
            return;
        }
        case 3: {  // puts the return address in r and its page byte in r+1 on the stack
            const unsigned high = r + 1;
            mark_reads(mask_of(s, R | R1));
            vcpu2_load_a(rec, vcpu2_lo(high), high);
            vcpu2_load_xy(rec, r);
            vcpu2_emit("JSR  vcpu_stk3");
            vcpu2_emit("PHR          ;store call-return-address to stack");
            vcpu2_track_clear(rec);
            return;
        }
        default: err_fail("Illegal STK function number");
    }
}

// ---- system calls ------------------------------------------------------------------------

void vcpu2_tr_sys(const vcpu2_stmt& s) {
    vcpu2_linerec& rec = *s.rec;
    vcpu2_check_bits(s.value, 16);
    const regmask regs = mask_of(s, R | S);
    mark_reads(regs);
    load_names(rec, s.r1, s.r2);
    vcpu2_emit("SPT  $%02X     ;store in temp1/2", VCPU2_TEMP1);
    vcpu2_emit("LPT  #%s ;load absolut value", word_operand(s.expr).c_str());
    vcpu2_emit("JSR  vcpu_sys");
    mark_changed(regs);
    vcpu2_track_clear(rec);
    update_pointers(rec, regs);
}

void vcpu2_tr_sc(const vcpu2_stmt& s) {
    vcpu2_linerec& rec = *s.rec;
    if (known(s.value) && s.value > 0xFF) err_fail("Value does not fit into 8 bit");
    const regmask regs = mask_of(s, R | R1 | S | S1 | T | T1);
    mark_reads(regs);
    load_names(rec, s.r1, s.r2);
    vcpu2_emit("SPT  $%02X     ;store in temp1/2", VCPU2_TEMP1);
    vcpu2_emit("LPT  #$%04X+(%s)  ;load register name of r%u and function index", s.r3 << 9, s.expr, s.r3);
    vcpu2_emit("JSR  vcpu_sc");
    mark_changed(regs);
    vcpu2_track_clear(rec);
    update_pointers(rec, regs);
}

// ---- other runtime calls ------------------------------------------------------------------

namespace {

enum class rtargs : uint8_t {
    none,
    names,        // X = 2r, Y = 2s
    names_and_t,  // A = 2t and X = 2r, Y = 2s, in the order rule
    a_low,        // A = r.l
    x_name,       // X = 2r
};

struct runtime_row {
    int form;
    std::string_view name;
    rtargs args;
    const char* routine;
    uint8_t reads;
    uint8_t writes;
    bool result_in_xy;  // the routine returns r's new value in X/Y
};

constexpr int RR = VCPU_FORM_REG_REG;
constexpr int RRR = VCPU_FORM_REG3;
constexpr int REG = VCPU_FORM_REG;

// muld, divd and modd name 32-bit registers: their high words are read too,
// so that a store into them is never taken for dead.
constexpr runtime_row runtime_rows[] = {
    {RR, "mul", rtargs::names, "vcpu_mul16", R | S, R, false},
    {RR, "muld", rtargs::names, "vcpu_mul32", R | R1 | S | S1, R, false},
    {RR, "mulx", rtargs::names, "vcpu_mulx", R | S, R, false},
    {RR, "div", rtargs::names, "vcpu_div16", R | S, R, false},
    {RR, "divd", rtargs::names, "vcpu_div32", R | R1 | S | S1, R, false},
    {RR, "modd", rtargs::names, "vcpu_mod32", R | R1 | S | S1, R, false},
    {RR, "slen", rtargs::names, "vcpu_slen", R | S | S1, R, false},
    {RRR, "scpy", rtargs::names_and_t, "vcpu_scpy", R | R1 | S | S1 | T, 0, false},
    {RRR, "mset", rtargs::names_and_t, "vcpu_mset", R | R1 | S | T, 0, false},
    {RRR, "mcpy", rtargs::names_and_t, "vcpu_mcpy", R | R1 | S | S1 | T, 0, false},
    {REG, "gts", rtargs::none, "vcpu_gts", 0, R, true},
    {REG, "cin", rtargs::none, "vcpu_cin", 0, R, true},
    {REG, "cout", rtargs::a_low, "vcpu_cout", 0, 0, false},
    {REG, "sout", rtargs::x_name, "vcpu_sout", R | R1, 0, false},
    {RR, "sout", rtargs::names, "vcpu_sout_len", R | R1 | S, 0, false},
};

}  // namespace

void vcpu2_tr_runtime(const vcpu2_stmt& s) {
    const runtime_row& row = form_row(runtime_rows, s);
    vcpu2_linerec& rec = *s.rec;
    const regmask reads = mask_of(s, row.reads), writes = mask_of(s, row.writes);
    mark_reads(reads);
    switch (row.args) {
        case rtargs::none: break;
        case rtargs::names: load_names(rec, s.r1, s.r2); break;
        case rtargs::names_and_t:
            in_order(
                rec, name_of(s.r3), [&] { vcpu2_load_a_const(rec, name_of(s.r3), "", "load register name"); },
                [&] { load_names(rec, s.r1, s.r2); });
            break;
        case rtargs::a_low: vcpu2_load_a(rec, vcpu2_lo(s.r1), s.r1); break;
        case rtargs::x_name: vcpu2_load_x_const(rec, name_of(s.r1), ""); break;
    }
    vcpu2_emit("JSR  %s", row.routine);
    if (row.result_in_xy) {
        vcpu2_store_xy(rec, s.r1, unknown, unknown, unknown);
    } else {
        mark_changed(writes);
        vcpu2_track_clear(rec);
    }
    update_pointers(rec, writes);
}

// ---- transfer-buffer addresses -------------------------------------------------------------

namespace {

// Buffer n of the sixteen 256-byte transfer buffers is at virtual RAM
// address 0xFB000 + 256n, seen by the CPU at 0x7000 + 256n.
struct buffer_row {
    std::string_view name;
    uint16_t base;
    const char* comment;
    bool virtual_address;  // 20 bits into r and r+1
};

constexpr buffer_row buffer_rows[] = {
    {"gtbv", 0xB000, "transfer buffer virt. address, low", true},
    {"gtbp", 0x7000, "transfer buffer physical address", false},
};

}  // namespace

void vcpu2_tr_gtb(const vcpu2_stmt& s) {
    const buffer_row& row = vcpu2_row(buffer_rows, s);
    vcpu2_linerec& rec = *s.rec;
    const uint32_t buffer = vcpu2_check_count(s.value);
    const auto address = static_cast<uint16_t>(row.base + 256 * buffer);
    const regmask written = mask_of(s, row.virtual_address ? R | R1 : R);
    vcpu2_load_xy_const(rec, address, "", row.comment);
    vcpu2_track_forget_reg(rec, s.r1);
    vcpu2_store_xy(rec, s.r1, keep, vcpu2_desc::constant(static_cast<uint8_t>(address)),
                   vcpu2_desc::constant(static_cast<uint8_t>(address >> 8)));
    if (row.virtual_address) {
        const unsigned high = s.r1 + 1;
        vcpu2_emit("LPT  #$%04X  ;transfer buffer virt. address, high", 0x000F);
        vcpu2_track_forget_reg(rec, high);
        vcpu2_store_xy(rec, high, keep, vcpu2_desc::constant(0x0F), vcpu2_desc::constant(0));
    }
    update_pointers(rec, written);
}
