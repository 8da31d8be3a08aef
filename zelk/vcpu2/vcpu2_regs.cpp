// The register tracker and the emission helpers that use it, the peephole
// on the previous statement's last instruction, and the dead-store
// bookkeeping.
#include "vcpu2_regs.hpp"

#include "err.hpp"
#include "preproc_lines.hpp"
#include "seg.hpp"
#include "vcpu2_emit.hpp"
#include "vcpu2_format.hpp"
#include "vcpu2_state.hpp"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <string>

namespace {

using desc = vcpu2_desc;

// The text of a constant: the expression, or the value in hexadecimal. A
// byte (two digits) given as an expression is kept to its low 8 bits, as
// the instruction's operand must be: the expression may be -1.
struct constant_text {
    char text[PREPROC_MAXLINE];
    // Put together directly: every constant load makes one.
    constant_text(std::string_view expr, uint32_t value, int digits) {
        // With no expression text the value itself is written: 0x, then `digits` hexadecimal
        // digits. vcpu2_hexdigits returns the end of what it wrote, and the terminating zero goes
        // there.
        if (expr.empty()) {
            *vcpu2_hexdigits(std::copy_n("0x", 2, text), value, static_cast<unsigned>(digits)) = '\0';
            return;
        }
        // The parentheses make the mask apply to the whole expression: A+1 becomes (A+1)&0xFF,
        // where a bare A+1&0xFF would depend on operator precedence. Four-digit text stays bare
        // because vcpu2_load_xy_const adds its own parentheses, shift and mask.
        const std::string_view open = digits == 2 ? "(" : "", close = digits == 2 ? ")&0xFF" : "";
        // The comparison is >= because the terminating zero needs a byte too. For a byte constant
        // the wrapping adds 7 characters.
        if (open.size() + expr.size() + close.size() >= sizeof text) {
            vcpu2_format(text, sizeof text, digits == 2 ? "(%.*s)&0xFF" : "%.*s", static_cast<int>(expr.size()),
                         expr.data());
            return;
        }
        char* at = std::copy(open.begin(), open.end(), text);
        at = std::copy(expr.begin(), expr.end(), at);
        *std::copy(close.begin(), close.end(), at) = '\0';
    }
};

// Pending stores are kept per register, so a read of either byte keeps the whole register's store:
// 0x83 marks r1. Bytes outside 0x80 to 0x9F belong to no register and mark nothing.
void read_mark_of(uint8_t zp) {
    if (int r = vcpu2_reg_of(zp); r >= 0) vcpu2_reg_read(static_cast<unsigned>(r));
}

// A new value in X (or Y): its alternates no longer hold it.
void new_x(vcpu2_regstate& t, desc d) {
    t.x = d;
    t.x2 = t.x3 = {};
}
void new_y(vcpu2_regstate& t, desc d) {
    t.y = d;
    t.y2 = t.y3 = {};
}

// The variant of a helper: the one recorded in an earlier translation,
// else the one `choose` finds now (recorded unless 0, the fallback).
template <class F>
unsigned variant_of(vcpu2_linerec& rec, vcpu2_decider owner, F choose) {
    // Constructing the decision takes the statement's next field, so this must run in every
    // translation and in the same order, even where the answer seems obvious. A fallback of 0
    // leaves the field empty; a later translation then calls `choose` again and may still find a
    // variant.
    vcpu2_decision d(rec, owner);
    return d.recorded() ? d.recorded() : d.take(choose());
}

// A byte constant into X or Y: the text of its instructions and where the
// value may already be (the other index register, the one to load).
struct index_load {
    const char* load;      // "LDX  #%s   ;%s" / "LDY  #%s   ;%s": the operand, the comment
    const char* clear;     // "CLX" / "CLY"
    const char* fromA;     // "TAX" / "TAY"
    const char* fromother; // "TYX" / "TXY"
    const char* inc;       // "INX" / "INY"
    const char* dec;       // "DEX" / "DEY"
    // The member pointers let one set of functions serve X and Y: `self` is the register to load,
    // `other` the one it may be transferred from.
    desc vcpu2_regstate::*self;
    desc vcpu2_regstate::*other;
    // new_x or new_y, so that a load also drops the register's alternates.
    void (*set)(vcpu2_regstate&, desc);
};
constexpr index_load load_into_x = {"LDX  #%s   ;%s", "CLX", "TAX", "TYX", "INX", "DEX", &vcpu2_regstate::x, &vcpu2_regstate::y,
                                    new_x};
constexpr index_load load_into_y = {"LDY  #%s   ;%s", "CLY", "TAY", "TXY", "INY", "DEY", &vcpu2_regstate::y, &vcpu2_regstate::x,
                                    new_y};

// The byte-wise variants shared by the constant loads of X and Y: 2 nothing,
// 3 clear, 4 from A, 5 from the other index register, 6 increment,
// 7 decrement; 0 the load. The index register does not hold `v` yet.
enum byte_variant : unsigned { BV_LONG = 1, BV_NONE, BV_CLEAR, BV_FROMA, BV_FROMOTHER, BV_INC, BV_DEC };

// The caller has already ruled out that the register holds `v`. Constants are looked up in the
// main descriptors alone, since the alternates describe zero-page copies.
unsigned byte_variant_for(const vcpu2_regstate& t, const index_load& reg, uint8_t v) {
    const desc& self = t.*reg.self;
    if (v == 0) return BV_CLEAR;
    if (t.a.holdsconst(v)) return BV_FROMA;
    if ((t.*reg.other).holdsconst(v)) return BV_FROMOTHER;
    if (self.holdsconst(static_cast<uint8_t>(v - 1))) return BV_INC;
    // The cast lets 0xFF wrap: a register known to hold 0 reaches 0xFF by one decrement. The
    // increment above cannot wrap, because 0 was answered by the clear.
    if (self.holdsconst(static_cast<uint8_t>(v + 1))) return BV_DEC;
    return 0;
}

// Emits a byte-wise variant; the plain load is `load` (a format for the
// operand and the comment).
void emit_byte_variant(unsigned variant, const index_load& reg, const char* comment, const char* load,
                       const char* operand) {
    // BV_NONE has no case here and would end in the load, so a caller must return before it gets
    // here with that variant.
    switch (variant) {
    case BV_CLEAR: return vcpu2_emit("%s          ;%s", reg.clear, comment);
    case BV_FROMA: return vcpu2_emit("%s          ;%s", reg.fromA, comment);
    case BV_FROMOTHER: return vcpu2_emit("%s          ;%s", reg.fromother, comment);
    case BV_INC: return vcpu2_emit("%s          ;%s", reg.inc, comment);
    case BV_DEC: return vcpu2_emit("%s          ;%s", reg.dec, comment);
    default: return vcpu2_emit(load, operand, comment);
    }
}

// ---- dead stores ---------------------------------------------------------------

struct pending_store {
    vcpu2_linerec* rec = nullptr;  // the statement that made it
    lineobject* line = nullptr;    // its (last) line
    lineobject* line2 = nullptr;   // the line before, for a two-line store
    unsigned store = 0;            // its number among the statement's stores
};

// One slot per vcpu2 register, shared by all statements: the last store that nothing has read yet.
// A slot with a null `rec` holds no candidate.
std::array<pending_store, 16> pending;

// Called when a register is overwritten while its last store is still unread. The lines are
// flagged, not unlinked, and the store numbers go into the record of the statement that made them,
// which may be an earlier one than the one now translated.
void mark_dead(const pending_store& p) {
    // A line that carries a label is a jump target: it stays.
    if ((p.line->flags & LINE_HASLABEL) || (p.line2 && (p.line2->flags & LINE_HASLABEL))) return;
    p.line->flags |= LINE_DEAD;
    // A two-line store sets the bits of both its lines: store number 3 gives bits 3 and 2, 0x0C.
    uint32_t stores = 1u << p.store;
    if (p.line2) {
        p.line2->flags |= LINE_DEAD;
        stores |= p.store > 0 ? 1u << (p.store - 1) : 0;
    }
    p.rec->choice |= VCPU2_CHOICE_DEADSTORE;
    p.rec->deadstores = static_cast<uint16_t>(p.rec->deadstores | stores);
}

}  // namespace

// ---- loads ---------------------------------------------------------------------

void vcpu2_load_a(vcpu2_linerec& rec, uint8_t zp, unsigned reg, bool achanged) {
    vcpu2_regstate& t = rec.track;
    // This must come before the choice: otherwise variant 1 could be taken for a value that A has
    // already lost.
    if (achanged) t.a = {};
    const desc want = desc::copy(zp);
    // Cheapest first: nothing to emit, then a transfer from X or Y, then the load from zero page.
    switch (variant_of(rec, vcpu2_decider::load_a, [&]() -> unsigned {
        if (t.a.holds(want)) return 1;
        if (t.xholds(want)) return 2;
        if (t.yholds(want)) return 3;
        return 0;
    })) {
    case 1: break;
    case 2: vcpu2_emit("TXA          ;load register r%u", reg); break;
    case 3: vcpu2_emit("TYA          ;load register r%u", reg); break;
    default:
        vcpu2_emit("LDA  $%02X     ;load register r%u", zp, reg);
        // The zero-page byte is read by the LDA alone. The transfers leave the pending store
        // unread, so it can still be found dead although its value is used.
        read_mark_of(zp);
    }
    t.a = want;
}

// Brings r into X (low byte) and Y (high byte), loading just the half that is missing. Returns
// true when both were in place and no instruction was emitted.
bool vcpu2_load_xy(vcpu2_linerec& rec, unsigned r) {
    vcpu2_regstate& t = rec.track;
    const desc l = desc::copy(vcpu2_lo(r)), h = desc::copy(vcpu2_hi(r));
    switch (variant_of(rec, vcpu2_decider::load_xy, [&]() -> unsigned {
        if (t.xholds(l) && t.yholds(h)) return 1;
        if (t.xholds(l)) return 2;
        if (t.yholds(h)) return 3;
        return 0;
    })) {
    case 1:
        // In place, as pass 1 found it (a later translation's tracker learns it here).
        if (!t.xholds(l)) new_x(t, l);
        if (!t.yholds(h)) new_y(t, h);
        return true;
    case 2:
        vcpu2_emit("LDY  $%02X     ;load register r%u.h", h.zp, r);
        // X is re-entered only if the tracker does not know it yet; doing so unconditionally would
        // throw away its constant and its alternates.
        if (!t.xholds(l)) new_x(t, l);
        new_y(t, h);
        break;
    case 3:
        vcpu2_emit("LDX  $%02X     ;load register r%u.l", l.zp, r);
        new_x(t, l);
        if (!t.yholds(h)) new_y(t, h);
        break;
    default:
        vcpu2_emit("LPT  $%02X     ;load register r%u", l.zp, r);
        new_x(t, l);
        new_y(t, h);
    }
    // Reached by the three variants that read zero page. Even a one-byte load counts as a read of
    // the whole register, as pending stores are not split into bytes.
    vcpu2_reg_read(r);
    return false;
}

// Variants: 1 the long form, 2 nothing, 3 SXY, then the byte-wise loads of
// Y (4 + byte variant) and of X (12 + byte variant).
void vcpu2_load_xy_const(vcpu2_linerec& rec, uint32_t value, std::string_view text, const char* comment) {
    vcpu2_regstate& t = rec.track;
    // X gets `lo` and Y gets `hi`. The '>' prefix changes the emitted text, not these two bytes,
    // so a caller that passes it must pass `value` already shifted down, or the tracker would
    // disagree with the code.
    const uint8_t lo = value & 0xFF, hi = (value >> 8) & 0xFF;
    // A '>' prefix asks for the value's high half, '<' for its low half
    // (the half that the loads take anyway).
    bool high = !text.empty() && text[0] == '>';
    if (!text.empty() && (text[0] == '>' || text[0] == '<')) text.remove_prefix(1);
    const constant_text v(text, value, 4);
    // The byte variants end at 7, so Y uses 4 to 11 and X 12 to 19 without overlap. Example: value
    // 0x0105 with Y holding 0x01, X holding 0x04 and A unknown gives 12 + BV_INC = 18, a single
    // INX. The plain byte load is 4 or 12, hence recorded as well.
    constexpr unsigned YBASE = 4, XBASE = 12;
    vcpu2_decision d(rec, vcpu2_decider::load_xy_const);
    const bool before = d.recorded() != 0;
    unsigned variant = d.recorded();
    if (!variant) {
        // An unknown value fixes the long form for good: later translations find it recorded even
        // when the value is known by then.
        if (value == VCPU_NOVALUE) variant = 1;
        else if (t.x.holdsconst(lo) && t.y.holdsconst(hi)) variant = 2;
        else if (t.x.holdsconst(hi) && t.y.holdsconst(lo)) variant = 3;
        else if (t.x.holdsconst(lo)) variant = YBASE + byte_variant_for(t, load_into_y, hi);
        else if (t.y.holdsconst(hi)) variant = XBASE + byte_variant_for(t, load_into_x, lo);
        else variant = 1;
        d.take(variant);
    }
    bool xchanges = true, ychanges = true;
    if (variant == 1) {
        if (high) vcpu2_emit("LPT  #((%s)>>16)&0xFFFF ;%s", v.text, comment);
        else if (!text.empty()) vcpu2_emit("LPT  #(%s)&0xFFFF ;%s", v.text, comment);
        else vcpu2_emit("LPT  #%s ;%s", v.text, comment);
        // The constants are entered in the tracker just in the translation that chose the long
        // form with a known value. When the form is replayed, X and Y count as unknown, so the
        // statement's later helpers cannot build on them.
        if (value == VCPU_NOVALUE || before) {
            new_x(t, {});
            new_y(t, {});
            return;
        }
    }
    else if (variant == 2) {
        // In a later translation the tracker may not show what pass 1 saw. A half it does not show
        // is entered below; one it does show is left alone, with its copy part and alternates.
        xchanges = !t.x.holdsconst(lo);
        ychanges = !t.y.holdsconst(hi);
    }
    else if (variant == 3) vcpu2_emit("SXY          ;%s", comment);
    else if (variant >= XBASE) {
        emit_byte_variant(variant - XBASE, load_into_x, comment,
                          high ? "LDX  #((%s)>>16)&0xFF  ;%s" : "LDX  #(%s)&0xFF  ;%s", v.text);
        // After a byte-wise load of an index register the native status can no longer be taken to
        // reflect A.
        t.flagsok = 0;
        ychanges = !t.y.holdsconst(hi);
    }
    else {
        // Y takes the upper byte of the chosen half: bits 8 to 15 normally, bits 24 to 31 of the
        // expression with '>'.
        emit_byte_variant(variant - YBASE, load_into_y, comment,
                          high ? "LDY  #((%s)>>24)&0xFF  ;%s" : "LDY  #((%s)>>8)&0xFF  ;%s", v.text);
        t.flagsok = 0;
        xchanges = !t.x.holdsconst(lo);
    }
    if (xchanges) new_x(t, desc::constant(lo));
    if (ychanges) new_y(t, desc::constant(hi));
}

// Variants: 1 the long form, 2 nothing, 3 CLA, 4 TXA, 5 TYA, 6 INC, 7 DEC,
// 8 SHL, 9 SHR; 0 the load.
void vcpu2_load_a_const(vcpu2_linerec& rec, uint32_t value, std::string_view text, const char* comment) {
    vcpu2_regstate& t = rec.track;
    const uint8_t v = value & 0xFF;
    const constant_text c(text, v, 2);
    const unsigned variant = variant_of(rec, vcpu2_decider::load_a_const, [&]() -> unsigned {
        // The long form is recorded, unlike the plain load of variant 0. It keeps its size in
        // later translations, and A stays unknown after it even once the value is resolved.
        if (value == VCPU_NOVALUE) return 1;
        if (t.a.holdsconst(v)) return 2;
        if (v == 0) return 3;
        if (t.x.holdsconst(v)) return 4;
        if (t.y.holdsconst(v)) return 5;
        if (t.a.holdsconst(static_cast<uint8_t>(v - 1))) return 6;
        // For 0xFF the sum wraps to 0, so DEC turns a known 0 into 0xFF.
        if (t.a.holdsconst(static_cast<uint8_t>(v + 1))) return 7;
        // A doubling or halving of what A holds: 0x0A from 0x05 by SHL, 0x21 from 0x42 by SHR.
        if (v % 2 == 0 && t.a.holdsconst(v >> 1)) return 8;
        // The bound keeps the doubled value within a byte. Without it 0x81 would match an A of
        // 0x02, which SHR turns into 0x01.
        if (v < 0x80 && t.a.holdsconst(static_cast<uint8_t>(v << 1))) return 9;
        return 0;
    });
    // Indexed by variant; the first three entries are never used, since variants 0 and 1 emit an
    // LDA and 2 emits nothing.
    static constexpr const char* transfers[] = {nullptr, nullptr, nullptr, "CLA", "TXA", "TYA",
                                                "INC", "DEC", "SHL", "SHR"};
    if (variant == 1) {
        vcpu2_emit("LDA  #%s  ;%s", c.text, comment);
        t.a = {};
        return;
    }
    if (variant == 0) vcpu2_emit("LDA  #%s   ;%s", c.text, comment);
    else if (variant >= 3) vcpu2_emit("%s          ;%s", transfers[variant], comment);
    if (variant == 3) t.flagsok = 0;  // CLA leaves the status as it was
    t.a = desc::constant(v);
}

namespace {

// Byte constants into X or Y: 1 the long form, then the byte variants.
void load_index_const(vcpu2_linerec& rec, const index_load& reg, vcpu2_decider owner, uint32_t value,
                      std::string_view text, const char* comment) {
    vcpu2_regstate& t = rec.track;
    const uint8_t v = value & 0xFF;
    const constant_text c(text, v, 2);
    const unsigned variant = variant_of(rec, owner, [&]() -> unsigned {
        if (value == VCPU_NOVALUE) return BV_LONG;
        if ((t.*reg.self).holdsconst(v)) return BV_NONE;
        return byte_variant_for(t, reg, v);
    });
    if (variant == BV_NONE) {
        // A replayed decision can find a tracker that does not show the constant; it is entered
        // then. If it is there already, setting it again would lose the copy part and the
        // alternates.
        if (!(t.*reg.self).holdsconst(v)) reg.set(t, desc::constant(v));
        return;
    }
    // The long form emits the same text as the plain load. It differs in being recorded, so no
    // later translation can replace it by a shorter variant.
    emit_byte_variant(variant == BV_LONG ? 0 : variant, reg, comment, reg.load, c.text);
    t.flagsok = 0;
    reg.set(t, variant == BV_LONG ? desc{} : desc::constant(v));
}

void clear_one(vcpu2_linerec& rec, vcpu2_decider owner, const char* text, desc vcpu2_regstate::*self,
               void (*set)(vcpu2_regstate&, desc)) {
    vcpu2_regstate& t = rec.track;
    // Variant 1 means the register is known to be 0 already and nothing is emitted; 0 emits the
    // clear given in `text`.
    if (variant_of(rec, owner, [&]() -> unsigned { return (t.*self).holdsconst(0) ? 1 : 0; }) == 1) {
        if (!(t.*self).holdsconst(0)) set(t, desc::constant(0));
        return;
    }
    vcpu2_emit("%s", text);
    set(t, desc::constant(0));
    t.flagsok = 0;
}

}  // namespace

void vcpu2_load_x_const(vcpu2_linerec& rec, uint32_t value, std::string_view text) {
    load_index_const(rec, load_into_x, vcpu2_decider::load_x_const, value, text, "load register name");
}

void vcpu2_load_y_const(vcpu2_linerec& rec, uint32_t value, std::string_view text, const char* comment) {
    load_index_const(rec, load_into_y, vcpu2_decider::load_y_const, value, text, comment);
}

void vcpu2_clear_a(vcpu2_linerec& rec) {
    // A has no alternates, so a plain assignment is enough here, where X and Y need new_x and
    // new_y.
    clear_one(rec, vcpu2_decider::clear_a, "CLA", &vcpu2_regstate::a, [](vcpu2_regstate& t, desc d) { t.a = d; });
}
void vcpu2_clear_x(vcpu2_linerec& rec) { clear_one(rec, vcpu2_decider::clear_x, "CLX", &vcpu2_regstate::x, new_x); }
void vcpu2_clear_y(vcpu2_linerec& rec) { clear_one(rec, vcpu2_decider::clear_y, "CLY", &vcpu2_regstate::y, new_y); }

// Brings the flags register into A; returns true when it was there already. With `carryneeded` the
// native status must reflect A as well, because the carry flag is bit 7, which a caller can test
// as the native sign.
bool vcpu2_load_flags(vcpu2_linerec& rec, bool carryneeded) {
    vcpu2_regstate& t = rec.track;
    if (variant_of(rec, vcpu2_decider::load_flags, [&]() -> unsigned {
            return t.a.holdscopy(VCPU2_FLAGS) && (t.flagsok == 1 || !carryneeded) ? 1 : 0;
        }) == 1) {
        if (!t.a.holdscopy(VCPU2_FLAGS)) t.a = desc::copy(VCPU2_FLAGS);
        return true;
    }
    vcpu2_emit("LDA  $%02X     ;load flags register", VCPU2_FLAGS);
    // The flags are the high byte of r15, so the load counts as a read of r15. The path that finds
    // them in A reads no memory and marks nothing.
    vcpu2_reg_read(VCPU2_FLAGSREG);
    t.a = desc::copy(VCPU2_FLAGS);
    t.flagsok = 1;
    return false;
}

// Leaves the low byte of the offset in A, its second byte in X and r * 2 in Y. For r3 and offset
// 0x0125 that is A = 0x25 and the pair 0x0601: X = 0x01, Y = 0x06.
void vcpu2_load_name_offset(vcpu2_linerec& rec, uint32_t offset, std::string_view text, unsigned r) {
    const int len = static_cast<int>(text.size());
    // With an operand unresolved in pass 1 both loads are written from the expression in a fixed
    // form, without taking a decision field. The mark stays in `choice`, so every translation
    // comes this way.
    if (rec.choice & VCPU2_CHOICE_UNRESOLVED) {
        vcpu2_emit("LDA  #(%.*s)&0xFF  ;load offset.lo", len, text.data());
        vcpu2_emit("LPT  #$%04X+(((%.*s)>>8)&0xFF)  ;load name of register r%u and offset.hi", r << 9, len,
                   text.data(), r);
        rec.track.a = {};
        new_x(rec.track, {});
        new_y(rec.track, {});
        return;
    }
    const uint32_t lo = offset & 0xFF, k = (r << 9) | ((offset >> 8) & 0xFF);
    // The order is itself a decision. Both loads take their own fields in call order, so swapping
    // them in a later translation would hand each the field of the other. With A last, it can
    // profit from the new index values: offset 0x0101 puts 0x01 into X, and A follows by TXA.
    const bool afirst = variant_of(rec, vcpu2_decider::load_name_offset, [&]() -> unsigned {
                            return rec.track.a.holdsconst(static_cast<uint8_t>(lo)) ? 1 : 2;
                        }) == 1;
    if (afirst) vcpu2_load_a_const(rec, lo, {}, "load offset.lo");
    vcpu2_load_xy_const(rec, k, {}, "load name of register and offset.hi");
    if (!afirst) vcpu2_load_a_const(rec, lo, {}, "load offset.lo");
}

// `which` limits the search to A (1), X (2) or Y (3); 0 asks all three. The result uses the same
// numbers, with 0 for none. Alternates are not consulted, nothing is emitted and the tracker is
// not changed; a recorded answer is returned even if the tracker no longer shows it.
int vcpu2_which_holds(vcpu2_linerec& rec, int which, vcpu2_desc d) {
    const vcpu2_regstate& t = rec.track;
    return static_cast<int>(variant_of(rec, vcpu2_decider::which_holds, [&]() -> unsigned {
        if ((which == 0 || which == 1) && t.a.holds(d)) return 1;
        if ((which == 0 || which == 2) && t.x.holds(d)) return 2;
        if ((which == 0 || which == 3) && t.y.holds(d)) return 3;
        return 0;
    }));
}

// ---- stores ----------------------------------------------------------------------

namespace {

// A descriptor given to a store, with the copy part of the byte it went to.
desc stored_into(desc d, uint8_t zp) {
    if (d.iskeep()) return d;
    // The constant survives and any older copy address is replaced: the constant 5 stored to 0x84
    // becomes a copy of 0x84 that is also known to be 5. An unknown value becomes a plain copy.
    return {static_cast<uint8_t>((d.kind & VCPU2_DESC_CONST) | VCPU2_DESC_COPY), zp, d.value};
}

// A store to zero-page byte `dest` (a register's or another byte).
void store_to(uint8_t dest, const char* format, ...) __attribute__((format(printf, 2, 3)));
void store_to(uint8_t dest, const char* format, ...) {
    char text[PREPROC_MAXLINE];
    va_list ap;
    va_start(ap, format);
    vcpu2_vformat(text, sizeof text, format, ap);
    va_end(ap);
    // The text is complete by now and is passed through "%s", so a percent sign in it is not read
    // as a format again.
    if (int r = vcpu2_reg_of(dest); r >= 0) vcpu2_emit_regstore(static_cast<unsigned>(r), "%s", text);
    else vcpu2_emit_store("%s", text);
}

}  // namespace

// Stores X and Y in r and ends the statement's tracking. The descriptors passed in say what the
// registers held before the store; the new copy addresses are added here.
void vcpu2_store_xy(vcpu2_linerec& rec, unsigned r, vcpu2_desc a, vcpu2_desc x, vcpu2_desc y) {
    vcpu2_emit_regstore(r, "SPT  $%02X     ;store in register r%u", vcpu2_lo(r), r);
    vcpu2_track_end(rec, a, stored_into(x, vcpu2_lo(r)), stored_into(y, vcpu2_hi(r)), 0);
}

// Variants: 1 STX, 2 STY, 3 STA, 4 CLA and STA, 5 SPT.
void vcpu2_clear_reg(vcpu2_linerec& rec, unsigned r) {
    vcpu2_regstate& t = rec.track;
    const uint8_t l = vcpu2_lo(r), h = vcpu2_hi(r);
    const bool size = vcpu2_optlevel() == VCPU2_OS;
    const unsigned variant = variant_of(rec, vcpu2_decider::clear_reg, [&]() -> unsigned {
        const bool x0 = t.x.holdsconst(0), y0 = t.y.holdsconst(0);
        // When optimizing for size the pair store is used whatever the tracker says; otherwise it
        // needs both index registers at 0.
        if (size || (x0 && y0)) return 5;
        if (x0) return 1;
        if (y0) return 2;
        if (t.a.holdsconst(0)) return 3;
        return 4;
    });
    if (variant == 5) {
        if (size) {
            // The two clears take decision fields of their own and emit nothing for a register
            // that is already 0.
            vcpu2_clear_x(rec);
            vcpu2_clear_y(rec);
        }
        vcpu2_emit_regstore(r, "SPT  $%02X     ;load register r%u with 0x0000", l, r);
        vcpu2_track_end(rec, desc::keep(), desc::both(l, 0), desc::both(h, 0), 0);
        return;
    }
    static constexpr const char* stores[] = {nullptr, "STX", "STY", "STA", "STA"};
    if (variant == 4) vcpu2_emit("CLA");
    vcpu2_emit_store("%s  $%02X", stores[variant], l);
    vcpu2_emit_store("%s  $%02X", stores[variant], h);
    // This must follow both stores directly: it takes the last two emitted lines as the two halves
    // of one store, which can then be found dead only together.
    vcpu2_reg_written(r, vcpu2_write::twoline);
    // This must precede vcpu2_track_end, which copies kept descriptors from the previous
    // statement's end state. The end call would not notice by itself that r's high byte changed,
    // since at most the low byte appears in the new descriptors.
    vcpu2_track_forget_reg(rec, r);
    vcpu2_track_end(rec, variant == 4 ? desc::both(l, 0) : desc::keep(), desc::keep(), desc::keep(),
                    variant == 4 ? 0 : VCPU2_FLAGSOK_KEEP);
    // The register wrote its 0 to both bytes, but one copy is noted: the low byte for X and the
    // high byte for Y, where vcpu2_load_xy looks for them. It has to come after vcpu2_track_end,
    // which rebuilds the state.
    if (variant == 1) vcpu2_track_add_x(rec, desc::copy(l));
    if (variant == 2) vcpu2_track_add_y(rec, desc::copy(h));
}

void vcpu2_copy_byte(vcpu2_linerec& rec, uint8_t dest, uint8_t src, const char* comment) {
    const vcpu2_regstate& t = rec.track;
    // One byte of the destination register is replaced and the other stays in use, so an earlier
    // store of the whole register must not be found dead.
    read_mark_of(dest);
    // The tracker is read but not updated here; the caller has to enter the new contents of
    // `dest`.
    switch (variant_of(rec, vcpu2_decider::copy_byte, [&]() -> unsigned {
        if (t.xholds(desc::copy(src))) return 1;
        if (t.yholds(desc::copy(src))) return 2;
        return 0;
    })) {
    case 1: return store_to(dest, "STX  $%02X     ;%s", dest, comment);
    case 2: return store_to(dest, "STY  $%02X     ;%s", dest, comment);
    default:
        read_mark_of(src);
        store_to(dest, "MOV  $%02X,$%02X ;%s", dest, src, comment);
    }
}

// ROR puts the native carry into bit 7 and moves the other flags down by one. It therefore pairs
// with vcpu2_remove_carry, whose SHL moves them up first: the zero flag goes from 0x40 to 0x80 and
// back to 0x40.
void vcpu2_store_carry(vcpu2_linerec&) {
    vcpu2_emit_droppable("ROR  $%02X     ;shift carry into flags register", VCPU2_FLAGS);
    vcpu2_reg_written(VCPU2_FLAGSREG, vcpu2_write::changed);
}

void vcpu2_remove_carry(vcpu2_linerec& rec) {
    vcpu2_reg_read(VCPU2_FLAGSREG);
    // SHL undoes the previous statement's ROR: flags 0x20 with carry set become 0x90 and then 0x20
    // again. If that ROR can be removed, neither instruction is needed.
    if (vcpu2_drop_prev(rec, VCPU2_NATIVE_ROR_ZP, VCPU2_FLAGS)) return;
    vcpu2_emit("SHL  $%02X     ;remove carry from flags register", VCPU2_FLAGS);
}

// Turns the native zero status into the zero flag. A nonzero `label` is placed where the status is
// judged, or on the clearing path in the fast form, so the caller can jump there early with a
// nonzero result. The fast form overwrites A, and the tracker is not updated here.
void vcpu2_set_zeroflag(vcpu2_linerec&, unsigned label) {
    vcpu2_reg_read(VCPU2_FLAGSREG);
    if (vcpu2_optlevel() == VCPU2_OFAST) {
        // Without a label from the caller the fast form uses two of the three labels a statement
        // can have.
        const unsigned clear = label ? label : vcpu2_newlabel();
        const unsigned save = vcpu2_newlabel();
        vcpu2_emit("JNZ  %s ;jump if Z-flag is not set", vcpu2_labelname(clear).c_str());
        vcpu2_emit("LDA  $%02X     ;load flags register", VCPU2_FLAGS);
        vcpu2_emit("ORA  #$40    ;set zero-flag");
        vcpu2_emit("JMP  %s", vcpu2_labelname(save).c_str());
        vcpu2_setlabel(clear);
        vcpu2_emit("LDA  $%02X     ;load flags register", VCPU2_FLAGS);
        vcpu2_emit("AND  #$BF    ;clear zero-flag");
        vcpu2_setlabel(save);
        vcpu2_emit("STA  $%02X     ;save flags register", VCPU2_FLAGS);
    }
    else {
        if (label) vcpu2_setlabel(label);
        vcpu2_emit("JSR  vcpu_set_zeroflag");
    }
    vcpu2_reg_written(VCPU2_FLAGSREG, vcpu2_write::changed);
}

// Variants: 1 r.h is known to be 0 (r.l alone), 2 A, X or Y holds r.h
// already; 0 r.l first.
void vcpu2_test_in_a(vcpu2_linerec& rec, unsigned r) {
    const vcpu2_regstate& t = rec.track;
    const uint8_t l = vcpu2_lo(r), h = vcpu2_hi(r);
    const desc high = desc::copy(h);
    // Afterwards the native zero status tells whether r is 0. A known zero high byte makes the low
    // byte decide alone; otherwise both are ORed, starting with the high byte if a native register
    // already has it.
    switch (variant_of(rec, vcpu2_decider::test_in_a, [&]() -> unsigned {
        if (t.a.holdscopy(h) && t.a.holdsconst(0)) return 1;
        if (t.a.holds(high) || t.xholds(high) || t.yholds(high)) return 2;
        return 0;
    })) {
    case 1: return vcpu2_load_a(rec, l, r);
    case 2:
        vcpu2_load_a(rec, h, r);
        vcpu2_emit("ORA  $%02X     ;OR with r%u.l", l, r);
        break;
    default:
        vcpu2_load_a(rec, l, r);
        vcpu2_emit("ORA  $%02X     ;OR with r%u.h", h, r);
    }
    // The ORA reads its byte from zero page even when the other one came from a native register,
    // so r's last store is needed.
    vcpu2_reg_read(r);
    rec.track.a = {};  // both bytes ORed
}

// ---- fast pointers ---------------------------------------------------------------

void vcpu2_fastptr_update(vcpu2_linerec& rec, unsigned r) {
    struct update {
        bool on;
        unsigned low, high;
        const char* routine;
    };
    const update updates[] = {
        {vcpu2_fast_stack(), 14, 15, "JSR  vcpu_upd_stackp"},
        {vcpu2_fastptr(0), 8, 9, "JSR  vcpu_upd_fp0"},
        {vcpu2_fastptr(1), 10, 11, "JSR  vcpu_upd_fp1"},
        {vcpu2_fastptr(2), 12, 13, "JSR  vcpu_upd_fp2"},
    };
    // The ranges are disjoint, so at most one routine is called: r11 lies in 10 to 11 and updates
    // fp1 when that pointer is on.
    for (const update& u : updates)
        if (u.on && r >= u.low && r <= u.high) {
            vcpu2_emit("%s", u.routine);
            // Nothing is assumed about A, X and Y after the routine. Call this after the
            // statement's vcpu2_track_end; in the other order, kept descriptors would come back
            // from the previous statement.
            vcpu2_track_clear(rec);
        }
}

// Gives the call of a fast-pointer routine, or an empty string when the general code must be used.
// It needs the low register of a pair (8, 10 or 12) and an offset up to and including `limit`.
// Register 10 with the name ldb gives JSR  vcpu_ldb_fp1.
std::string vcpu2_fastptr_routine(vcpu2_linerec& rec, unsigned reg, uint32_t offset, uint32_t limit,
                                  std::string_view name) {
    const int pointer = reg == 8 ? 0 : reg == 10 ? 1 : reg == 12 ? 2 : -1;
    const bool use = variant_of(rec, vcpu2_decider::fastptr_routine, [&]() -> unsigned {
                         // A fallback is not recorded, so the question is asked again in later
                         // translations. The pass test keeps those from switching to the routine
                         // when pass 1 did not.
                         return pointer >= 0 && vcpu2_pass() == 1 && vcpu2_fastptr(static_cast<unsigned>(pointer)) &&
                                        offset <= limit
                                    ? 1
                                    : 0;
                     }) == 1;
    if (!use || pointer < 0) return {};
    char text[64];
    vcpu2_format(text, sizeof text, "JSR  vcpu_%.*s_fp%d", static_cast<int>(name.size()), name.data(), pointer);
    return text;
}

// ---- tracker ----------------------------------------------------------------------

namespace {

// The state at the start of the statement: the previous one's end state, or all unknown when
// nothing carries over.
const vcpu2_regstate& before(const vcpu2_linerec& rec) {
    static const vcpu2_regstate empty{};
    return rec.prev ? rec.prev->end : empty;
}

void forget_copies(desc& d, uint8_t zp) {
    if (!d.holdscopy(zp)) return;
    // The constant part stays: the zero-page byte has changed, but the native register still holds
    // its value.
    d.kind &= static_cast<uint8_t>(~VCPU2_DESC_COPY);
    d.zp = 0;
}

// A kept descriptor that copies a byte one of the new values copies is stale:
// the statement has stored a new value there.
void drop_stale(desc& kept, const desc& n1, const desc& n2) {
    if (kept.iscopy() && ((n1.iscopy() && n1.zp == kept.zp) || (n2.iscopy() && n2.zp == kept.zp))) kept = {};
}

void set_end(vcpu2_linerec& rec, const vcpu2_regstate& e) {
    // The working tracker follows the end state, so helpers called afterwards start from it.
    rec.end = e;
    rec.track = e;
}

}  // namespace

void vcpu2_track_end(vcpu2_linerec& rec, vcpu2_desc a, vcpu2_desc x, vcpu2_desc y, uint8_t flagsok) {
    // Keep refers to the start of the statement, not to the working tracker. A register that a
    // helper has loaded in between must not be passed as keep, or its old descriptor would return.
    const vcpu2_regstate& old = before(rec);
    vcpu2_regstate e{};
    e.a = a.iskeep() ? old.a : a;
    // A kept register brings its alternates along; a new value starts without them.
    if (x.iskeep()) {
        e.x = old.x;
        e.x2 = old.x2;
        e.x3 = old.x3;
    }
    else e.x = x;
    if (y.iskeep()) {
        e.y = old.y;
        e.y2 = old.y2;
        e.y3 = old.y3;
    }
    else e.y = y;
    // Kept registers are blanked here so that their old copies do not count as newly stored bytes.
    const desc na = a.iskeep() ? desc{} : a, nx = x.iskeep() ? desc{} : x, ny = y.iskeep() ? desc{} : y;
    if (a.iskeep()) drop_stale(e.a, nx, ny);
    if (x.iskeep())
        for (desc* d : {&e.x, &e.x2, &e.x3}) drop_stale(*d, na, ny);
    if (y.iskeep())
        for (desc* d : {&e.y, &e.y2, &e.y3}) drop_stale(*d, na, nx);
    e.flagsok = flagsok == VCPU2_FLAGSOK_KEEP ? old.flagsok : flagsok;
    // The zero-bit link is always dropped, so vcpu2_track_zreg has to be called after this.
    e.zreg = {};
    set_end(rec, e);
}

// Takes over the whole state, including the zero-bit link that vcpu2_track_end would drop.
void vcpu2_track_keep(vcpu2_linerec& rec) { set_end(rec, before(rec)); }

void vcpu2_track_clear(vcpu2_linerec& rec) { set_end(rec, {}); }

void vcpu2_track_forget_reg(vcpu2_linerec& rec, unsigned r) {
    // The previous statement's end state is cleaned as well, because a later keep in this
    // statement reads from there.
    for (vcpu2_regstate* s : {rec.prev ? &rec.prev->end : nullptr, &rec.track, &rec.end}) {
        if (!s) continue;
        for (desc* d : {&s->a, &s->x, &s->y, &s->x2, &s->y2, &s->x3, &s->y3}) {
            forget_copies(*d, vcpu2_lo(r));
            forget_copies(*d, vcpu2_hi(r));
        }
    }
}

namespace {

// An alternate of X or Y: the first free one, else the second.
void add_alternate(vcpu2_linerec& rec, desc vcpu2_regstate::*self, desc vcpu2_regstate::*alt2,
                   desc vcpu2_regstate::*alt3, desc d) {
    // Works on the end state and then copies it over the working tracker, so it belongs after
    // vcpu2_track_end. With both alternates taken, a further one replaces the third descriptor.
    vcpu2_regstate& e = rec.end;
    if ((e.*self).holds(d) || (e.*alt2).holds(d) || (e.*alt3).holds(d)) return;
    if ((e.*alt2).kind == 0) e.*alt2 = d;
    else e.*alt3 = d;
    rec.track = e;
}

}  // namespace

void vcpu2_track_add_x(vcpu2_linerec& rec, vcpu2_desc d) {
    add_alternate(rec, &vcpu2_regstate::x, &vcpu2_regstate::x2, &vcpu2_regstate::x3, d);
}
void vcpu2_track_add_y(vcpu2_linerec& rec, vcpu2_desc d) {
    add_alternate(rec, &vcpu2_regstate::y, &vcpu2_regstate::y2, &vcpu2_regstate::y3, d);
}

void vcpu2_track_zreg(vcpu2_linerec& rec, vcpu2_zreg z) {
    rec.end.zreg = z;
    rec.track.zreg = z;
}

// ---- peephole ------------------------------------------------------------------------

bool vcpu2_drop_prev(vcpu2_linerec& rec, uint8_t b0, uint8_t b1) {
    // The instruction went in an earlier translation. Answering true again makes the caller emit
    // the same shortened code.
    if (rec.choice & VCPU2_CHOICE_DROPPED) return true;
    segentry* own = rec.line ? rec.line->segentry : nullptr;
    // A labelled statement can be reached by a jump that never ran the previous instruction, so
    // that instruction's effect cannot be cancelled against this one. Without `prev` no state
    // carries over either.
    if (vcpu2_pass() != 1 || !vcpu2_opt_code() || !rec.prev || !own || (seg_entry_getflags(own) & SEGE_LABELLED))
        return false;
    // The statement's own entry has size 0 and stands before its code, so the entry in front of it
    // is the last instruction emitted earlier.
    segentry* e = seg_entry_getprev(own);
    lineobject* l = seg_entry_getline(e);
    const uint8_t* data = seg_entry_getdata(e);
    // Only the previous statement's own code is touched, never a native line of the programmer.
    if (!l || !(l->flags & LINE_GENERATED) || seg_entry_getsize(e) != 2 || !data || data[0] != b0 || data[1] != b1)
        return false;
    if (seg_entry_unlink(e) != 0) return false;
    preproc_unlinkline(l);
    rec.choice |= VCPU2_CHOICE_DROPPED;
    rec.prev->choice |= VCPU2_CHOICE_WASDROPPED;
    // Keeps the previous statement's byte count in step with its code, now two bytes shorter.
    rec.prev->pass1bytes -= 2;
    return true;
}

// ---- dead stores ---------------------------------------------------------------------

void vcpu2_reg_read(unsigned r) {
    // Emptying the slot is what keeps a store: a later write then finds nothing to mark dead.
    if (r < pending.size()) pending[r] = {};
}

void vcpu2_reg_written(unsigned r, vcpu2_write kind) {
    if (vcpu2_pass() != 1 || r >= pending.size()) return;
    // The flags register is r15's high byte: changing it leaves r15's low
    // byte as it was, so the store that set r15 before is still read.
    if (r == VCPU2_FLAGSREG && kind == vcpu2_write::changed) {
        vcpu2_reg_read(r);
        return;
    }
    // An occupied slot means that no read came between the two writes, so the older store is
    // marked before the slot is reused.
    pending_store& p = pending[r];
    if (p.rec) mark_dead(p);
    vcpu2_linerec* rec = vcpu2_S.rec;
    // The count already includes the store just emitted, so this must be called after emitting it;
    // the first store has number 0.
    const unsigned store = rec->stores > 0 ? rec->stores - 1u : 0u;
    // `deadstores` has 16 bits. Stores beyond that are not entered in a slot and so are always
    // kept.
    const bool counted = rec->stores > 0 && store < VCPU2_STORES;
    switch (kind) {
    case vcpu2_write::oneline: p = counted ? pending_store{rec, vcpu2_S.last, nullptr, store} : pending_store{}; break;
    case vcpu2_write::twoline:
        // Both lines need a number of their own, so the second store must be at least number 1.
        p = counted && store > 0 ? pending_store{rec, vcpu2_S.last, vcpu2_S.lastbutone, store} : pending_store{};
        break;
    case vcpu2_write::changed: p = {}; break;
    }
}

// No store made so far can be found dead after this; those already marked stay marked.
void vcpu2_forget_stores() { pending.fill({}); }
void vcpu2_clear_stores() { pending.fill({}); }
