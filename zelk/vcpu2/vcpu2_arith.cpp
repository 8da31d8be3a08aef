// Translations of the vcpu2 instructions that compute on registers: the
// register moves and constants, arithmetic, logic and compares with an
// immediate or a second register, tests, increments and decrements, shifts
// and rotates, not, neg and asr. Most have an inline shape (native code on
// the zero-page registers) and a runtime shape (a call of a runtime library
// routine that receives register names 2r); the optimisation level and the
// operand value choose between them. Every choice that depends on the value
// or the tracker is made in pass 1 and kept, so a statement never changes
// its shape.
#include "vcpu2_arith.hpp"

#include "asm_text.hpp"
#include "err.hpp"
#include "vcpu2_emit.hpp"
#include "vcpu2_format.hpp"
#include "vcpu2_regs.hpp"

#include <cstdint>
#include <span>
#include <string_view>

namespace {

using desc = vcpu2_desc;

}  // namespace

// ld r,#v: a 16-bit constant through X/Y, or r cleared.
void vcpu2_tr_ld(const vcpu2_stmt& s) {
    vcpu2_linerec& rec = *s.rec;
    vcpu2_check_bits(s.value, 16);
    if (s.value != 0 || (rec.choice & VCPU2_CHOICE_UNRESOLVED)) {
        vcpu2_load_xy_const(rec, s.value, s.expr, "load value");
        const bool known = s.value != VCPU_NOVALUE;
        vcpu2_store_xy(rec, s.r1, desc::keep(), known ? desc::constant(s.value & 0xFF) : desc::unknown(),
                       known ? desc::constant((s.value >> 8) & 0xFF) : desc::unknown());
    }
    else vcpu2_clear_reg(rec, s.r1);
    vcpu2_fastptr_update(rec, s.r1);
}

// mov r,s: X/Y then hold both registers' bytes.
void vcpu2_tr_mov(const vcpu2_stmt& s) {
    vcpu2_linerec& rec = *s.rec;
    const bool inplace = vcpu2_load_xy(rec, s.r2);
    const desc given = inplace ? desc::keep() : desc::unknown();
    vcpu2_store_xy(rec, s.r1, desc::keep(), given, given);
    vcpu2_track_add_x(rec, desc::copy(vcpu2_lo(s.r1)));
    vcpu2_track_add_x(rec, desc::copy(vcpu2_lo(s.r2)));
    vcpu2_track_add_y(rec, desc::copy(vcpu2_hi(s.r1)));
    vcpu2_track_add_y(rec, desc::copy(vcpu2_hi(s.r2)));
    vcpu2_fastptr_update(rec, s.r1);
}

// tst r: the zero flag from r; nothing when the flags tell already.
void vcpu2_tr_tst(const vcpu2_stmt& s) {
    vcpu2_linerec& rec = *s.rec;
    vcpu2_reg_read(s.r1);
    if (vcpu2_remember(rec, rec.track.zreg == vcpu2_zreg::reg16(s.r1))) return vcpu2_track_keep(rec);
    vcpu2_test_in_a(rec, s.r1);
    vcpu2_set_zeroflag(rec);
    vcpu2_track_end(rec, desc::copy(VCPU2_FLAGS), desc::keep(), desc::keep(), 1);
    vcpu2_track_zreg(rec, vcpu2_zreg::reg16(s.r1));
}

// inc r,n and dec r,n: by 1 inline, by other counts through the runtime
// (which takes the register's name in X and the count in Y). Both leave
// the flags register with the zero test of r in A.
void vcpu2_tr_incdec(const vcpu2_stmt& s) {
    vcpu2_linerec& rec = *s.rec;
    const unsigned r = s.r1;
    const uint8_t lo = vcpu2_lo(r), hi = vcpu2_hi(r);
    const uint32_t count = vcpu2_check_count(s.value);
    const bool inc = s.instr->name == vcpu_makename("inc");
    vcpu2_reg_read(r);
    desc x = desc::keep(), y = desc::keep();
    if (count == 1 && inc) {
        const unsigned nonzero = vcpu2_newlabel();
        vcpu2_emit("INC  $%02X     ;increment r%u.l", lo, r);
        vcpu2_emit("JNZ  %s", vcpu2_labelname(nonzero).c_str());
        vcpu2_emit("INC  $%02X     ;increment r%u.h", hi, r);
        vcpu2_set_zeroflag(rec, nonzero);
    }
    else if (count == 1 && vcpu2_optlevel() != VCPU2_OS) {
        const unsigned nonzero = vcpu2_newlabel();
        vcpu2_emit("LDA  $%02X     ;test r%u.l", lo, r);
        vcpu2_emit("JNZ  %s", vcpu2_labelname(nonzero).c_str());
        vcpu2_emit("DEC  $%02X     ;decrement r%u.h", hi, r);
        vcpu2_setlabel(nonzero);
        vcpu2_emit("DEC");
        vcpu2_emit("STA  $%02X     ;decrement r%u.l", lo, r);
        vcpu2_emit("ORA  $%02X     ;OR with register r%u.h, sets Z-flag", hi, r);
        vcpu2_set_zeroflag(rec);
    }
    else {
        vcpu2_load_xy_const(rec, count * 256 + 2 * r, {}, "load register name and count");
        vcpu2_emit("%s", inc ? "JSR  vcpu_inc" : "JSR  vcpu_dec");
        vcpu2_reg_written(VCPU2_FLAGSREG, vcpu2_write::changed);
        x = desc::constant(static_cast<uint8_t>(2 * r));
        y = desc::constant(static_cast<uint8_t>(count));
    }
    vcpu2_track_forget_reg(rec, r);
    vcpu2_track_end(rec, desc::copy(VCPU2_FLAGS), x, y, 1);
    vcpu2_track_zreg(rec, vcpu2_zreg::reg16(r));
    vcpu2_reg_written(r, vcpu2_write::changed);
    vcpu2_fastptr_update(rec, r);
}

namespace {

constexpr uint8_t name_of(unsigned r) { return static_cast<uint8_t>(2 * r); }

bool at(int level) { return vcpu2_optlevel() == level; }

// The value's high byte, as the end state may record it: known only in pass
// 1 and only for a value known then.
desc value_high(const vcpu2_stmt& s, uint8_t flip = 0) {
    if (vcpu2_pass() != 1 || s.value == VCPU_NOVALUE) return desc::unknown();
    return desc::constant(static_cast<uint8_t>(((s.value >> 8) & 0xFF) ^ flip));
}

// ---- the operand's expression in generated lines ------------------------------

// A leading '<', '>', '[' or ']' narrows an expression only at its very
// start; inside "(%s)&0xFF" it would be no expression at all. The generated
// lines therefore carry the prefix written out as what it stands for under
// this target.
struct prefix_form {
    char prefix;
    const char* form;
};
constexpr prefix_form prefix_forms[] = {
    {'<', "((%.*s)&0xFFFF)"},
    {'>', "(((%.*s)>>16)&0xFFFF)"},
    {'[', "(((%.*s)&0x7FFF)|0x8000)"},
    {']', "(((%.*s)>>15)&0x1FFFF)"},
};

class operand_text {
public:
    explicit operand_text(const char* expr) {
        std::string_view e = asm_skipblanks(std::string_view(expr ? expr : ""));
        const char* form = "%.*s";
        for (const prefix_form& p : prefix_forms)
            if (!e.empty() && e.front() == p.prefix) {
                form = p.form;
                e.remove_prefix(1);
                break;
            }
        vcpu2_format(text_, sizeof text_, form, static_cast<int>(e.size()), e.data());
    }
    const char* c_str() const { return text_; }

private:
    char text_[256];  // an operand text has at most 199 characters
};

// ---- argument loading for the runtime routines ---------------------------------

// A = name(r) and X/Y = a 16-bit constant. A is loaded first when it holds
// the name already, else last, so that a transfer from X or Y still serves.
void load_name_and_value(vcpu2_linerec& rec, unsigned r, uint32_t value, std::string_view text, const char* comment) {
    const bool afirst = vcpu2_which_holds(rec, 1, desc::constant(name_of(r))) == 1;
    if (afirst) vcpu2_load_a_const(rec, name_of(r), {}, "load register name");
    vcpu2_load_xy_const(rec, value, text, comment);
    if (!afirst) vcpu2_load_a_const(rec, name_of(r), {}, "load register name");
}

// X = name(r), Y = name(s).
void load_names(vcpu2_linerec& rec, unsigned r, unsigned s) {
    vcpu2_load_xy_const(rec, s * 512 + r * 2, {}, "load register names");
}

// X = name(r), Y = a count.
void load_name_and_count(vcpu2_linerec& rec, unsigned r, uint32_t count, const char* comment) {
    vcpu2_load_xy_const(rec, (count & 0xFF) * 256 + r * 2, {}, comment);
}

// ---- marks and the end of a statement --------------------------------------------

// Registers r .. r + n - 1.
void read_regs(unsigned r, unsigned n) {
    for (unsigned i = r; i < r + n; ++i) vcpu2_reg_read(i);
}
void forget_regs(vcpu2_linerec& rec, unsigned r, unsigned n) {
    for (unsigned i = r; i < r + n; ++i) vcpu2_track_forget_reg(rec, i);
}
// Written in place (read-modify-write or a routine's result): a store
// pending before is dead, this write leaves none.
void written_regs(unsigned r, unsigned n) {
    for (unsigned i = r; i < r + n; ++i) vcpu2_reg_written(i, vcpu2_write::changed);
}
// The runtime updates of the fast pointers and the fast stack, once for each
// register pair among r .. r + n - 1.
void update_fastptrs(vcpu2_linerec& rec, unsigned r, unsigned n) {
    for (unsigned i = r; i < r + n; ++i)
        if (i == r || i % 2 == 0) vcpu2_fastptr_update(rec, i);
}

// What a statement leaves in A: unknown, or the new flags register with the
// native status reflecting it.
enum class a_after : uint8_t { unknown, flags };

void track_end(vcpu2_linerec& rec, a_after a, desc x, desc y) {
    if (a == a_after::flags) vcpu2_track_end(rec, desc::copy(VCPU2_FLAGS), x, y, 1);
    else vcpu2_track_end(rec, desc::unknown(), x, y, 0);
}

// ---- inline shapes as data ------------------------------------------------------

// One line or helper call of an inline shape.
enum class act : uint8_t {
    line,          // the text with its operands
    load_low,      // vcpu2_load_a (r.l)
    load_high,     // vcpu2_load_a (r.h), A changed
    store_low,     // "STA  $%02X     ;store result in r%u.l"
    store_high,
    remove_carry,  // vcpu2_remove_carry
    store_carry,   // vcpu2_store_carry
};

// The operands of a line: the expression, or a zero-page byte and the
// register named in the comment. Bytes of s and the flags register are read
// from memory, which marks the register read.
enum class arg : uint8_t { none, expr, own_low, own_high, src_low, src_high, temp1, temp2_src, flags };

struct step {
    act what;
    const char* text = nullptr;
    arg with = arg::none;
};

struct shape_call {
    vcpu2_linerec& rec;
    unsigned r, s;
    const char* expr;
};

struct byte_operand {
    uint8_t zp;
    unsigned reg;
    bool read;
};

byte_operand operand_of(const shape_call& c, arg a) {
    switch (a) {
    case arg::own_low: return {vcpu2_lo(c.r), c.r, false};
    case arg::own_high: return {vcpu2_hi(c.r), c.r, false};
    case arg::src_low: return {vcpu2_lo(c.s), c.s, true};
    case arg::src_high: return {vcpu2_hi(c.s), c.s, true};
    case arg::temp1: return {VCPU2_TEMP1, c.r, false};
    case arg::temp2_src: return {VCPU2_TEMP2, c.s, false};
    case arg::flags: return {VCPU2_FLAGS, VCPU2_FLAGSREG, true};
    default: return {0, 0, false};
    }
}

void emit_line(const shape_call& c, const step& st) {
    if (st.with == arg::none) return vcpu2_emit("%s", st.text);
    char text[PREPROC_MAXLINE];
    if (st.with == arg::expr) vcpu2_format(text, sizeof text, st.text, c.expr);
    else {
        const byte_operand b = operand_of(c, st.with);
        vcpu2_format(text, sizeof text, st.text, b.zp, b.reg);
        if (b.read) vcpu2_reg_read(b.reg);
    }
    vcpu2_emit("%s", text);
}

void run_shape(const shape_call& c, std::span<const step> steps) {
    for (const step& st : steps) switch (st.what) {
        case act::line: emit_line(c, st); break;
        case act::load_low: vcpu2_load_a(c.rec, vcpu2_lo(c.r), c.r); break;
        case act::load_high: vcpu2_load_a(c.rec, vcpu2_hi(c.r), c.r, true); break;
        case act::store_low: vcpu2_emit("STA  $%02X     ;store result in r%u.l", vcpu2_lo(c.r), c.r); break;
        case act::store_high: vcpu2_emit("STA  $%02X     ;store result in r%u.h", vcpu2_hi(c.r), c.r); break;
        case act::remove_carry: vcpu2_remove_carry(c.rec); break;
        case act::store_carry: vcpu2_store_carry(c.rec); break;
        }
}

constexpr step line(const char* text, arg with = arg::none) { return {act::line, text, with}; }
constexpr step load_low{act::load_low}, load_high{act::load_high}, store_low{act::store_low},
    store_high{act::store_high}, remove_carry{act::remove_carry}, store_carry{act::store_carry};

// ---- add, adc, sub, sbc, cmpu, cmps, sext with an immediate ----------------------

constexpr step add_fast[] = {
    remove_carry, line("CLC"), load_low, line("ADC  #(%s)&0xFF", arg::expr), store_low,
    load_high,    line("ADC  #((%s)>>8)&0xFF", arg::expr), store_high, store_carry,
};
constexpr step adc_fast[] = {
    remove_carry, load_low, line("ADC  #(%s)&0xFF", arg::expr), store_low,
    load_high,    line("ADC  #((%s)>>8)&0xFF", arg::expr), store_high, store_carry,
};
constexpr step sub_fast[] = {
    line("SEC"), load_low, line("SBC  #(%s)&0xFF", arg::expr), store_low, load_high,
    line("SBC  #((%s)>>8)&0xFF", arg::expr), store_high, line("ORA  $%02X     ;get correct Z-flag", arg::own_low),
    line("JSR  vcpu_set_flags"),
};
constexpr step cmpu_fast[] = {
    load_low, line("SEC"), line("SBC  #(%s)&0xFF", arg::expr), line("STA  $%02X     ;store temporary result", arg::temp1),
    load_high, line("SBC  #((%s)>>8)&0xFF", arg::expr), line("JSR  vcpu_set_flags_t1"),
};
constexpr step cmps_fast[] = {
    line("SEC"), load_low, line("SBC  #(%s)&0xFF", arg::expr), line("STA  $%02X     ;store temporary result", arg::temp1),
    load_high, line("EOR  #$80    ;add an offset of 0x8000"), line("SBC  #(((%s)>>8)&0xFF)^0x80", arg::expr),
    line("JSR  vcpu_set_flags_t1"),
};

// How the routine receives the value and what it leaves besides A.
enum class imm_call : uint8_t {
    value,   // X/Y = the value; X = 2r and Y = hi(v) afterwards
    offset,  // X/Y = the value xor 0x8000; X = 2r and Y = hi(v) xor 0x80 afterwards
    clobber, // X/Y = the value; nothing known afterwards
};

struct imm_row {
    std::string_view name;
    std::span<const step> fast;  // inline at -Ofast; empty: the routine at every level
    const char* routine;
    const char* comment;         // of the value load
    imm_call call;
    bool writes;                 // r gets the result (else only compared)
    bool carry_in;               // the vcpu2 carry is an operand
    bool flags;                  // the flags register changes
    a_after a;
};

constexpr imm_row imm_rows[] = {
    {"add", add_fast, "vcpu_add_i", "load value to add", imm_call::value, true, false, true, a_after::unknown},
    {"adc", adc_fast, "vcpu_adc_i", "load value to add", imm_call::value, true, true, true, a_after::unknown},
    {"sub", sub_fast, "vcpu_sub_i", "load value to subtract", imm_call::value, true, false, true, a_after::flags},
    {"sbc", {}, "vcpu_sbc_i", "load value to subtract", imm_call::value, true, true, true, a_after::unknown},
    {"cmpu", cmpu_fast, "vcpu_cmpu_i", "load value to compare with", imm_call::value, false, false, true,
     a_after::flags},
    {"cmps", cmps_fast, "vcpu_cmps_i", "load value to compare with", imm_call::offset, false, false, true,
     a_after::flags},
    {"sext", {}, "vcpu_sext", "bitmask", imm_call::clobber, true, false, false, a_after::unknown},
};

void imm_routine(const vcpu2_stmt& s, const imm_row& row, const operand_text& v) {
    vcpu2_linerec& rec = *s.rec;
    const unsigned r = s.r1;
    if (row.call == imm_call::offset) {
        vcpu2_load_a_const(rec, name_of(r), {}, "load register name");
        vcpu2_emit("LPT  #((%s)^0x8000)&0xFFFF  ;load value to compare with", v.c_str());
    }
    else load_name_and_value(rec, r, s.value, s.expr, row.comment);
    vcpu2_reg_read(r);
    if (row.carry_in) vcpu2_reg_read(VCPU2_FLAGSREG);
    vcpu2_emit("JSR  %s", row.routine);
    if (row.writes) vcpu2_track_forget_reg(rec, r);
    if (row.call == imm_call::clobber) return vcpu2_track_clear(rec);
    track_end(rec, row.a, desc::constant(name_of(r)), value_high(s, row.call == imm_call::offset ? 0x80 : 0));
}

}  // namespace

void vcpu2_tr_imm(const vcpu2_stmt& s) {
    const imm_row& row = vcpu2_row(imm_rows, s);
    vcpu2_linerec& rec = *s.rec;
    const unsigned r = s.r1;
    vcpu2_check_bits(s.value, 16);
    const operand_text v(s.expr);
    if (!row.fast.empty() && at(VCPU2_OFAST)) {
        run_shape({rec, r, 0, v.c_str()}, row.fast);
        if (row.writes) vcpu2_track_forget_reg(rec, r);
        track_end(rec, row.a, desc::keep(), desc::keep());
    }
    else imm_routine(s, row, v);
    if (row.writes) written_regs(r, 1);
    if (row.flags) vcpu2_reg_written(VCPU2_FLAGSREG, vcpu2_write::changed);
    if (row.writes) update_fastptrs(rec, r, 1);
}

// ---- and, or, xor with an immediate ---------------------------------------------------

namespace {

struct logic_row {
    std::string_view name;
    const char* op;  // the native instruction
    const char* routine;
    const char* comment;
    bool masks;      // and: a byte of 0xFF keeps its byte, 0 clears it; or, xor: 0 keeps it
};

constexpr logic_row logic_rows[] = {
    {"and", "AND", "vcpu_and_i", "load value for AND", true},
    {"or", "ORA", "vcpu_or_i", "load value for OR", false},
    {"xor", "EOR", "vcpu_xor_i", "load value for XOR", false},
};

// What the inline code does with one byte of the register.
enum byte_work : unsigned { BYTE_KEEP, BYTE_CLEAR, BYTE_OP };

byte_work work_on(const logic_row& row, uint8_t byte) {
    if (row.masks) return byte == 0xFF ? BYTE_KEEP : byte == 0 ? BYTE_CLEAR : BYTE_OP;
    return byte == 0 ? BYTE_KEEP : BYTE_OP;
}

unsigned inline_bytes(byte_work w) { return w == BYTE_KEEP ? 0 : w == BYTE_CLEAR ? 3 : 6; }

// The shape, chosen in pass 1 and kept: 1 the routine, else 2 + 3 * low +
// high with the work on each byte.
constexpr unsigned LOGIC_ROUTINE = 1;

unsigned logic_shape(const vcpu2_stmt& s, const logic_row& row) {
    const uint8_t lo = s.value & 0xFF, hi = (s.value >> 8) & 0xFF;
    const byte_work wl = work_on(row, lo), wh = work_on(row, hi);
    if ((s.rec->choice & VCPU2_CHOICE_UNRESOLVED) || at(VCPU2_O0)) return LOGIC_ROUTINE;
    if (at(VCPU2_OS)) {
        if (row.masks && inline_bytes(wl) + inline_bytes(wh) > 8) return LOGIC_ROUTINE;
        if (!row.masks && wl == BYTE_OP && wh == BYTE_OP) return LOGIC_ROUTINE;
    }
    return 2 + 3 * wl + wh;
}

struct byte_side {
    uint8_t zp;
    const char* part;      // "l" / "h"
    const char* operand;   // the byte of the expression
};

// One byte of the register: its code, and what A holds afterwards.
desc logic_byte(const vcpu2_stmt& s, const logic_row& row, byte_work w, const byte_side& b, const char* v,
                bool aiszero) {
    const unsigned r = s.r1;
    vcpu2_reg_read(r);
    if (w == BYTE_OP) {
        vcpu2_emit("LDA  $%02X     ;load r%u.%s", b.zp, r, b.part);
        char op[PREPROC_MAXLINE];
        vcpu2_format(op, sizeof op, b.operand, v);
        vcpu2_emit("%s  #%s", row.op, op);
    }
    else if (!aiszero) vcpu2_emit("CLA");
    vcpu2_emit("STA  $%02X     ;store result in r%u.%s", b.zp, r, b.part);
    written_regs(r, 1);
    return w == BYTE_OP ? desc::copy(b.zp) : desc::both(b.zp, 0);
}

}  // namespace

void vcpu2_tr_logic_imm(const vcpu2_stmt& s) {
    const logic_row& row = vcpu2_row(logic_rows, s);
    vcpu2_linerec& rec = *s.rec;
    const unsigned r = s.r1;
    vcpu2_check_bits(s.value, 16);
    const operand_text v(s.expr);
    const unsigned shape = vcpu2_choose(rec, vcpu2_pass() == 1 ? logic_shape(s, row) : LOGIC_ROUTINE);
    if (shape == LOGIC_ROUTINE) {
        vcpu2_track_forget_reg(rec, r);
        load_name_and_value(rec, r, s.value, s.expr, row.comment);
        vcpu2_reg_read(r);
        vcpu2_emit("JSR  %s", row.routine);
        track_end(rec, a_after::unknown, desc::constant(name_of(r)), desc::unknown());
        written_regs(r, 1);
    }
    else {
        const auto wl = static_cast<byte_work>((shape - 2) / 3), wh = static_cast<byte_work>((shape - 2) % 3);
        if (wl == BYTE_KEEP && wh == BYTE_KEEP) return vcpu2_track_keep(rec);
        desc a{};
        if (wl != BYTE_KEEP) a = logic_byte(s, row, wl, {vcpu2_lo(r), "l", "(%s)&0xFF"}, v.c_str(), false);
        if (wh != BYTE_KEEP)
            a = logic_byte(s, row, wh, {vcpu2_hi(r), "h", "((%s)>>8)&0xFF"}, v.c_str(), wl == BYTE_CLEAR);
        vcpu2_track_forget_reg(rec, r);
        // or and xor leave A unknown, as their end state is written.
        vcpu2_track_end(rec, row.masks ? a : desc::unknown(), desc::keep(), desc::keep(), 0);
    }
    update_fastptrs(rec, r, 1);
}

// ---- addd and subd with an immediate --------------------------------------------------

namespace {

// The shapes of addd r,#v, chosen in pass 1 and kept.
enum addd_shape : unsigned { ADDD_ROUTINE = 1, ADDD_WORD, ADDD_BYTE };

unsigned addd_shape_now(const vcpu2_stmt& s) {
    if (vcpu2_pass() != 1 || (s.rec->choice & VCPU2_CHOICE_UNRESOLVED) || at(VCPU2_OS)) return ADDD_ROUTINE;
    if (s.value >= 256) return at(VCPU2_OFAST) ? ADDD_WORD : ADDD_ROUTINE;
    return ADDD_BYTE;
}

constexpr step addd_word[] = {
    line("CLC"), load_low, line("ADC  #(%s)&0xFF", arg::expr), store_low,
    load_high,   line("ADC  #((%s)>>8)&0xFF", arg::expr), store_high,
};
constexpr step addd_byte[] = {line("CLC"), load_low, line("ADC  #%s", arg::expr), store_low};

constexpr step subd_word[] = {
    line("SEC"), line("SBC  #(%s)&0xFF", arg::expr), store_low, load_high, line("SBC  #((%s)>>8)&0xFF", arg::expr),
    store_high,  line("JSR  vcpu_subdi2"),
};

}  // namespace

void vcpu2_tr_addd_imm(const vcpu2_stmt& s) {
    vcpu2_linerec& rec = *s.rec;
    const unsigned r = s.r1;
    vcpu2_check_bits(s.value, 16);
    const operand_text v(s.expr);
    const unsigned shape = vcpu2_choose(rec, addd_shape_now(s));
    if (shape == ADDD_ROUTINE) {
        load_name_and_value(rec, r, s.value, s.expr, "load value to add");
        read_regs(r, 2);
        vcpu2_emit("JSR  vcpu_addd_i");
        forget_regs(rec, r, 2);
        track_end(rec, a_after::unknown, desc::constant(name_of(r)), value_high(s));
    }
    else {
        // The low part is added inline; a carry out of it goes on in the
        // routine, which the jump leaves out when there is none.
        const bool word = shape == ADDD_WORD;
        if (!word) read_regs(r, 2);
        const unsigned done = vcpu2_newlabel();
        run_shape({rec, r, 0, v.c_str()}, word ? std::span<const step>(addd_word) : std::span<const step>(addd_byte));
        vcpu2_emit("JNC  %s", vcpu2_labelname(done).c_str());
        rec.track.a = desc::unknown();
        vcpu2_load_x_const(rec, name_of(r), {});
        if (word) vcpu2_reg_read(r + 1);
        vcpu2_emit(word ? "JSR  vcpu_addd_d" : "JSR  vcpu_addd8");
        vcpu2_setlabel(done);
        forget_regs(rec, r, 2);
        track_end(rec, a_after::unknown, desc::unknown(), desc::keep());
    }
    written_regs(r, 2);
    update_fastptrs(rec, r, 2);
}

void vcpu2_tr_subd_imm(const vcpu2_stmt& s) {
    vcpu2_linerec& rec = *s.rec;
    const unsigned r = s.r1;
    vcpu2_check_bits(s.value, 16);
    const operand_text v(s.expr);
    if (at(VCPU2_OS)) {
        load_name_and_value(rec, r, s.value, s.expr, "load value to subtract");
        read_regs(r, 2);
        vcpu2_emit("JSR  vcpu_subd_i");
        forget_regs(rec, r, 2);
        track_end(rec, a_after::flags, desc::constant(name_of(r)), value_high(s));
    }
    else {
        vcpu2_reg_read(r + 1);
        vcpu2_load_a(rec, vcpu2_lo(r), r);
        vcpu2_load_x_const(rec, name_of(r), {});
        run_shape({rec, r, 0, v.c_str()}, subd_word);
        forget_regs(rec, r, 2);
        track_end(rec, a_after::flags, desc::constant(name_of(r)), desc::keep());
    }
    written_regs(r, 2);
    vcpu2_reg_written(VCPU2_FLAGSREG, vcpu2_write::changed);
    update_fastptrs(rec, r, 2);
}

// ---- two registers ---------------------------------------------------------------

namespace {

constexpr step adc_regs[] = {
    remove_carry, load_low, line("ADC  $%02X     ;add r%u.l", arg::src_low), store_low,
    load_high,    line("ADC  $%02X     ;add r%u.h", arg::src_high), store_high, store_carry,
};
constexpr step sbc_regs[] = {
    line("SHL  $%02X     ;get carry from flags register", arg::flags),
    load_low,
    line("SBC  $%02X     ;subtract r%u.l", arg::src_low),
    store_low,
    load_high,
    line("SBC  $%02X     ;subtract r%u.h", arg::src_high),
    store_high,
    line("ORA  $%02X     ;get correct Z-flag", arg::own_low),
    line("JSR  vcpu_set_flags_cz"),
};
constexpr step cmpu_regs[] = {
    line("SEC"),
    load_low,
    line("SBC  $%02X     ;compare with r%u.l", arg::src_low),
    line("STA  $%02X     ;store temporary result", arg::temp1),
    load_high,
    line("SBC  $%02X     ;compare with r%u.h", arg::src_high),
    line("JSR  vcpu_set_flags_t1"),
};
constexpr step cmps_regs[] = {
    line("SEC"),
    load_low,
    line("SBC  $%02X     ;compare with r%u.l", arg::src_low),
    line("STA  $%02X     ;store temporary result", arg::temp1),
    line("LDA  $%02X     ;load register r%u.h", arg::src_high),
    line("EOR  #$80    ;add an offset of 0x80"),
    line("STA  $%02X     ;store temporary for compare", arg::temp2_src),
    load_high,
    line("EOR  #$80    ;add an offset of 0x80"),
    line("SBC  $%02X     ;compare with r%u.h", arg::temp2_src),
    line("JSR  vcpu_set_flags_t1"),
};

// What the statement does when both operands are one register.
enum class same_reg : uint8_t { as_any, clear_word, clear_pair };

struct regs_row {
    std::string_view name;
    std::span<const step> fast;  // inline at -Ofast; empty: the routine at every level
    const char* routine;
    unsigned width;              // registers per operand: 1, or 2 for the 32-bit forms
    bool writes;                 // r gets the result (else only compared)
    bool carry_in;
    bool flags;
    a_after a;
    same_reg same;
};

constexpr regs_row regs_rows[] = {
    {"adc", adc_regs, "vcpu_adc", 1, true, true, true, a_after::unknown, same_reg::as_any},
    {"sbc", sbc_regs, "vcpu_sbc", 1, true, true, true, a_after::unknown, same_reg::as_any},
    {"cmpu", cmpu_regs, "vcpu_cmpu", 1, false, false, true, a_after::flags, same_reg::as_any},
    {"cmps", cmps_regs, "vcpu_cmps", 1, false, false, true, a_after::flags, same_reg::as_any},
    {"and", {}, "vcpu_and", 1, true, false, false, a_after::unknown, same_reg::as_any},
    {"or", {}, "vcpu_or", 1, true, false, false, a_after::unknown, same_reg::as_any},
    {"xor", {}, "vcpu_xor", 1, true, false, false, a_after::unknown, same_reg::clear_word},
    {"addd", {}, "vcpu_addd", 2, true, false, false, a_after::unknown, same_reg::as_any},
    {"adcd", {}, "vcpu_adcd", 2, true, true, true, a_after::unknown, same_reg::as_any},
    {"sbcd", {}, "vcpu_sbcd", 2, true, true, true, a_after::unknown, same_reg::as_any},
    {"andd", {}, "vcpu_andd", 2, true, false, false, a_after::unknown, same_reg::as_any},
    {"ord", {}, "vcpu_ord", 2, true, false, false, a_after::unknown, same_reg::as_any},
    {"xord", {}, "vcpu_xord", 2, true, false, false, a_after::unknown, same_reg::clear_pair},
    {"cmpud", {}, "vcpu_cmpud", 2, false, false, true, a_after::flags, same_reg::as_any},
    {"cmpsd", {}, "vcpu_cmpsd", 2, false, false, true, a_after::flags, same_reg::as_any},
};

// xord r,r: both words of the pair become 0.
void clear_pair(vcpu2_linerec& rec, unsigned r) {
    vcpu2_clear_x(rec);
    vcpu2_clear_y(rec);
    forget_regs(rec, r, 2);
    vcpu2_store_xy(rec, r, desc::keep(), desc::constant(0), desc::constant(0));
    vcpu2_store_xy(rec, r + 1, desc::keep(), desc::constant(0), desc::constant(0));
    vcpu2_track_add_x(rec, desc::copy(vcpu2_lo(r)));
    vcpu2_track_add_y(rec, desc::copy(vcpu2_hi(r)));
}

}  // namespace

void vcpu2_tr_regs(const vcpu2_stmt& s) {
    const regs_row& row = vcpu2_row(regs_rows, s);
    vcpu2_linerec& rec = *s.rec;
    const unsigned r = s.r1, src = s.r2, n = row.width;
    if (r == src && row.same == same_reg::clear_word) {
        vcpu2_clear_reg(rec, r);
        return update_fastptrs(rec, r, 1);
    }
    if (r == src && row.same == same_reg::clear_pair) {
        clear_pair(rec, r);
        return update_fastptrs(rec, r, 2);
    }
    if (!row.fast.empty() && at(VCPU2_OFAST)) {
        run_shape({rec, r, src, nullptr}, row.fast);
        if (row.writes) forget_regs(rec, r, n);
        track_end(rec, row.a, desc::keep(), desc::keep());
    }
    else {
        read_regs(r, n);
        read_regs(src, n);
        if (row.carry_in) vcpu2_reg_read(VCPU2_FLAGSREG);
        load_names(rec, r, src);
        vcpu2_emit("JSR  %s", row.routine);
        if (row.writes) forget_regs(rec, r, n);
        track_end(rec, row.a, desc::constant(name_of(r)), desc::constant(name_of(src)));
    }
    if (row.writes) written_regs(r, n);
    if (row.flags) vcpu2_reg_written(VCPU2_FLAGSREG, vcpu2_write::changed);
    if (row.writes) update_fastptrs(rec, r, n);
}

// ---- tests ---------------------------------------------------------------------------

void vcpu2_tr_tst_imm(const vcpu2_stmt& s) {
    vcpu2_linerec& rec = *s.rec;
    const unsigned r = s.r1;
    vcpu2_check_bits(s.value, 16);
    const operand_text v(s.expr);
    vcpu2_load_a(rec, vcpu2_lo(r), r);
    vcpu2_emit("AND  #(%s)&0xFF ;AND lower bits", v.c_str());
    vcpu2_emit("STA  $%02X     ;store in temp1", VCPU2_TEMP1);
    vcpu2_load_a(rec, vcpu2_hi(r), r, true);
    vcpu2_emit("AND  #((%s)>>8)&0xFF ;AND upper bits", v.c_str());
    vcpu2_emit("ORA  $%02X     ;OR with temp1, sets Z-flag", VCPU2_TEMP1);
    vcpu2_set_zeroflag(rec);
    track_end(rec, a_after::flags, desc::keep(), desc::keep());
}

void vcpu2_tr_tstd(const vcpu2_stmt& s) {
    vcpu2_linerec& rec = *s.rec;
    const unsigned r = s.r1;
    read_regs(r, 2);
    if (vcpu2_remember(rec, rec.track.zreg == vcpu2_zreg::reg32(r))) return vcpu2_track_keep(rec);
    if (at(VCPU2_OS)) {
        vcpu2_load_x_const(rec, name_of(r), {});
        vcpu2_emit("JSR  vcpu_testd");
        vcpu2_reg_written(VCPU2_FLAGSREG, vcpu2_write::changed);
        track_end(rec, a_after::flags, desc::constant(name_of(r)), desc::keep());
    }
    else {
        vcpu2_load_a(rec, vcpu2_lo(r), r);
        vcpu2_emit("ORA  $%02X     ;OR with register r%u.h", vcpu2_hi(r), r);
        vcpu2_emit("ORA  $%02X     ;OR with register r%u.l", vcpu2_lo(r + 1), r + 1);
        vcpu2_emit("ORA  $%02X     ;OR with register r%u.h, sets Z-flag", vcpu2_hi(r + 1), r + 1);
        vcpu2_set_zeroflag(rec);
        track_end(rec, a_after::flags, desc::keep(), desc::keep());
    }
    vcpu2_track_zreg(rec, vcpu2_zreg::reg32(r));
}

// ---- incd and decd ------------------------------------------------------------------

namespace {

struct step_row {
    std::string_view name;
    const char* routine;
};
constexpr step_row incdecd_rows[] = {{"incd", "vcpu_inc_d"}, {"decd", "vcpu_dec_d"}};

}  // namespace

void vcpu2_tr_incdecd(const vcpu2_stmt& s) {
    const step_row& row = vcpu2_row(incdecd_rows, s);
    vcpu2_linerec& rec = *s.rec;
    const unsigned r = s.r1;
    const uint32_t count = vcpu2_check_count(s.value);
    read_regs(r, 2);
    load_name_and_count(rec, r, count, "load register name and count");
    vcpu2_emit("JSR  %s", row.routine);
    forget_regs(rec, r, 2);
    track_end(rec, a_after::flags, desc::constant(name_of(r)), desc::constant(static_cast<uint8_t>(count)));
    vcpu2_track_zreg(rec, vcpu2_zreg::reg32(r));
    written_regs(r, 2);
    vcpu2_reg_written(VCPU2_FLAGSREG, vcpu2_write::changed);
    update_fastptrs(rec, r, 2);
}

// ---- shifts and rotates ----------------------------------------------------------------

namespace {

struct shift_row {
    std::string_view name;
    const char* routine;
    const char* count_comment;  // of the register name and count
    const char* loop_comment;   // of the loop count
    step ops[2];                // one step of the shift on the two bytes
};

constexpr shift_row shift_rows[] = {
    {"sftl", "vcpu_sftl", "load register name and shift count", "load shift-count",
     {line("SHL  $%02X     ;shift r%u.l", arg::own_low), line("ROL  $%02X     ;shift r%u.h", arg::own_high)}},
    {"sftr", "vcpu_sftr", "load register name and shift count", "load shift-count",
     {line("SHR  $%02X     ;shift r%u.h", arg::own_high), line("ROR  $%02X     ;shift r%u.l", arg::own_low)}},
    {"rotl", "vcpu_rotl", "load register name and rotate count", "load rotate-count",
     {line("ROL  $%02X     ;rotate r%u.l", arg::own_low), line("ROL  $%02X     ;rotate r%u.h", arg::own_high)}},
    {"rotr", "vcpu_rotr", "load register name and rotate count", "load rotate-count",
     {line("ROR  $%02X     ;rotate r%u.h", arg::own_high), line("ROR  $%02X     ;rotate r%u.l", arg::own_low)}},
};

// The shapes, chosen in pass 1 and kept.
enum shift_shape : unsigned { SHIFT_NONE = 1, SHIFT_ROUTINE, SHIFT_ONCE, SHIFT_LOOP };

unsigned shift_shape_now(uint32_t count) {
    if (count == 0) return SHIFT_NONE;
    if (count == 1) return at(VCPU2_OS) ? SHIFT_ROUTINE : SHIFT_ONCE;
    return at(VCPU2_OFAST) ? SHIFT_LOOP : SHIFT_ROUTINE;
}

}  // namespace

void vcpu2_tr_shift(const vcpu2_stmt& s) {
    const shift_row& row = vcpu2_row(shift_rows, s);
    vcpu2_linerec& rec = *s.rec;
    const unsigned r = s.r1;
    const uint32_t count = vcpu2_check_count(s.value);
    const unsigned shape = vcpu2_choose(rec, shift_shape_now(count));
    if (shape == SHIFT_NONE) return vcpu2_track_keep(rec);
    vcpu2_reg_read(r);
    const shape_call c{rec, r, 0, nullptr};
    desc x = desc::keep(), y = desc::keep();
    if (shape == SHIFT_ROUTINE) {
        load_name_and_count(rec, r, count, row.count_comment);
        vcpu2_emit("JSR  %s", row.routine);
        x = desc::constant(name_of(r));
        y = desc::constant(0);
    }
    else if (shape == SHIFT_ONCE) {
        vcpu2_remove_carry(rec);
        run_shape(c, row.ops);
        vcpu2_store_carry(rec);
    }
    else {
        const unsigned loop = vcpu2_newlabel();
        vcpu2_remove_carry(rec);
        vcpu2_load_y_const(rec, count, {}, row.loop_comment);
        vcpu2_setlabel(loop);
        run_shape(c, row.ops);
        vcpu2_emit("DYJP (%s&0x7FFF)|0x8000", vcpu2_labelname(loop).c_str());
        vcpu2_store_carry(rec);
        y = desc::constant(0);
    }
    vcpu2_track_forget_reg(rec, r);
    vcpu2_track_end(rec, desc::keep(), x, y, 0);
    written_regs(r, 1);
    update_fastptrs(rec, r, 1);
}

// ---- not, neg, asr, asrd ---------------------------------------------------------------

void vcpu2_tr_not(const vcpu2_stmt& s) {
    vcpu2_linerec& rec = *s.rec;
    const unsigned r = s.r1;
    vcpu2_load_a(rec, vcpu2_lo(r), r);
    vcpu2_emit("EOR  #$FF    ;invert");
    vcpu2_emit("STA  $%02X     ;save register", vcpu2_lo(r));
    vcpu2_load_a(rec, vcpu2_hi(r), r, true);
    vcpu2_emit("EOR  #$FF    ;invert");
    vcpu2_emit("STA  $%02X     ;save register", vcpu2_hi(r));
    vcpu2_track_forget_reg(rec, r);
    vcpu2_track_end(rec, desc::copy(vcpu2_hi(r)), desc::keep(), desc::keep(), 1);
    written_regs(r, 1);
    update_fastptrs(rec, r, 1);
}

void vcpu2_tr_neg(const vcpu2_stmt& s) {
    vcpu2_linerec& rec = *s.rec;
    const unsigned r = s.r1;
    vcpu2_reg_read(r);
    vcpu2_clear_a(rec);
    vcpu2_emit("SEC");
    vcpu2_emit("SBC  $%02X     ;load and negate register r%u.l", vcpu2_lo(r), r);
    vcpu2_emit("STA  $%02X     ;save register", vcpu2_lo(r));
    vcpu2_emit("CLA");
    vcpu2_emit("SBC  $%02X     ;load and negate register r%u.l", vcpu2_hi(r), r);
    vcpu2_emit("STA  $%02X     ;save register", vcpu2_hi(r));
    vcpu2_track_forget_reg(rec, r);
    vcpu2_track_end(rec, desc::copy(vcpu2_hi(r)), desc::keep(), desc::keep(), 1);
    written_regs(r, 1);
    update_fastptrs(rec, r, 1);
}

namespace {

struct asr_row {
    std::string_view name;
    const char* routine;
    unsigned width;
};
constexpr asr_row asr_rows[] = {{"asr", "vcpu_asr", 1}, {"asrd", "vcpu_asrd", 2}};

}  // namespace

void vcpu2_tr_asr(const vcpu2_stmt& s) {
    const asr_row& row = vcpu2_row(asr_rows, s);
    vcpu2_linerec& rec = *s.rec;
    const unsigned r = s.r1;
    vcpu2_load_x_const(rec, name_of(r), {});
    read_regs(r, row.width);
    vcpu2_emit("JSR  %s", row.routine);
    forget_regs(rec, r, row.width);
    vcpu2_track_end(rec, desc::unknown(), desc::constant(name_of(r)), desc::keep(), 0);
    written_regs(r, row.width);
    update_fastptrs(rec, r, row.width);
}

// ---- register moves ----------------------------------------------------------------------

void vcpu2_tr_ldp(const vcpu2_stmt& s) {
    vcpu2_linerec& rec = *s.rec;
    const unsigned r = s.r1;
    vcpu2_check_bits(s.value, 20);
    const bool unresolved = rec.choice & VCPU2_CHOICE_UNRESOLVED;
    const uint8_t high = (s.value >> 16) & 0x0F;
    vcpu2_load_xy_const(rec, s.value, s.expr, "load absolute value, low");
    vcpu2_emit_regstore(r, "SPT  $%02X     ;store in register r%u", vcpu2_lo(r), r);
    forget_regs(rec, r, 2);
    if (unresolved) vcpu2_emit("LPT  #((%s)>>16)&0x000F ;load absolute value, high", operand_text(s.expr).c_str());
    else if (vcpu2_remember(rec, at(VCPU2_O1) && vcpu2_pass() == 1 && s.value == 0)) {
        vcpu2_clear_x(rec);
        vcpu2_clear_y(rec);
    }
    else vcpu2_load_xy_const(rec, high, {}, "load absolute value, high");
    vcpu2_store_xy(rec, r + 1, desc::keep(), unresolved ? desc::unknown() : desc::constant(high), desc::constant(0));
    update_fastptrs(rec, r, 2);
}

namespace {

struct movbyte_row {
    std::string_view name;
    bool to_high;    // the byte of r written
    bool from_high;  // the byte of s read
    const char* comment;
};
constexpr movbyte_row movbyte_rows[] = {
    {"movlh", true, false, "copy low-byte to high-byte"},
    {"movhl", false, true, "copy high-byte to low-byte"},
};

}  // namespace

void vcpu2_tr_movbyte(const vcpu2_stmt& s) {
    const movbyte_row& row = vcpu2_row(movbyte_rows, s);
    vcpu2_linerec& rec = *s.rec;
    const unsigned r = s.r1, src = s.r2;
    vcpu2_copy_byte(rec, row.to_high ? vcpu2_hi(r) : vcpu2_lo(r), row.from_high ? vcpu2_hi(src) : vcpu2_lo(src),
                    row.comment);
    vcpu2_track_forget_reg(rec, r);
    vcpu2_track_keep(rec);
    update_fastptrs(rec, r, 1);
}

// movd r,s moves the low word first; onto the pair just above its source
// (r = s + 1) that would overwrite s + 1 before reading it, so there the
// high word goes first. The word loaded through the tracker is the first.
void vcpu2_tr_movd(const vcpu2_stmt& s) {
    vcpu2_linerec& rec = *s.rec;
    const unsigned r = s.r1, src = s.r2;
    const unsigned first = r == src + 1 ? 1 : 0, second = 1 - first;
    vcpu2_reg_read(src + second);
    vcpu2_load_xy(rec, src + first);
    vcpu2_emit("SPT  $%02X     ;store in register r%u", vcpu2_lo(r + first), r + first);
    vcpu2_reg_written(r + first, vcpu2_write::changed);
    vcpu2_emit("LPT  $%02X     ;load register r%u", vcpu2_lo(src + second), src + second);
    forget_regs(rec, r, 2);
    vcpu2_store_xy(rec, r + second, desc::keep(), desc::unknown(), desc::unknown());
    vcpu2_track_add_x(rec, desc::copy(vcpu2_lo(src + second)));
    vcpu2_track_add_y(rec, desc::copy(vcpu2_hi(src + second)));
    update_fastptrs(rec, r, 2);
}
