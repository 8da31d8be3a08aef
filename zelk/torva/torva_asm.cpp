/*
 * Turns one source statement into the one to three bytes of a native instruction. The hook and
 * torva_asm_line both end in assemble, which packs the mnemonic for a lookup in torva_optable,
 * lets classify sort the operand text into a syntax, evaluates the operands, and writes the first
 * form of that syntax that fits. A statement with an unknown value is flagged unresolved and left
 * for a later pass. The size kept in the line's segment entry links the passes: once set, it
 * limits which forms may be chosen.
 */
#include "torva_asm.hpp"

#include "asm_pass.hpp"
#include "asm_text.hpp"
#include "err.hpp"
#include "expr.hpp"
#include "seg.hpp"
#include "torva_optable.hpp"

#include <array>
#include <string_view>

namespace {

// First entry of each letter A..Z (or a later letter).
std::array<const torva_opentry*, 26> torva_opindex{};

bool is_xy(char c) { return c == 'X' || c == 'x' || c == 'Y' || c == 'y'; }
bool is_x(char c) { return c == 'X' || c == 'x'; }

// Last non-blank character in [begin, end), or null.
const char* last_nonblank(const char* begin, const char* end) {
    while (end > begin && asm_isblank(end[-1])) --end;
    return end > begin ? end - 1 : nullptr;
}

// The pointers are ranges into the statement's own text, not copies. Parts that a syntax lacks
// stay null, so check the syntax before using e2.
struct operands {
    uint8_t syntax;
    const char* e1 = nullptr;
    const char* e1end = nullptr;
    const char* e2 = nullptr;
    const char* e2end = nullptr;
};

bool two_operands(uint8_t syntax) { return syntax == TORVA_PAIR || syntax == TORVA_PAIRIMM; }

// Indexed "e,X" / "e,Y" when the text ends in X or Y after a comma.
bool classify_indexed(const char* op, const char* end, bool longenough, operands& o) {
    if (!longenough || !is_xy(end[-1])) return false;
    const char* comma = last_nonblank(op, end - 1);
    if (!comma || *comma != ',') return false;
    o = {is_x(end[-1]) ? TORVA_DIRX : TORVA_DIRY, op, comma};
    return true;
}

// Works out the syntax from punctuation alone; no expression is evaluated. The tests on end[-1]
// need `end` to sit right after the last non-blank character. The order of the cases matters:
// "$10,X" must be tried as indexed before the comma search would make it a pair.
operands classify(const char* op, const char* end) {
    if (op >= end) return {TORVA_NONE};
    if (*op == '#') return {TORVA_IMM, asm_skipblanks(op + 1, end), end};
    const char* close = nullptr;
    if (*op == '(') {
        if (asm_skipblanks(op + 1, end) >= end) err_fail("Mnemonic parameter");
        int depth = 0;
        char quote = 0;
        // Finds the bracket that closes the first one. Quoted text is passed over, so the quoted
        // bracket in "(')'),X" does not end the operand early.
        for (const char* r = op; r < end; ++r) {
            char c = *r;
            if (quote) {
                if (c == quote) quote = 0;
            }
            else if (c == '"' || c == '\'') quote = c;
            else if (c == '(') ++depth;
            else if (c == ')' && --depth == 0) {
                close = r;
                break;
            }
        }
        if (!close) err_fail("Mnemonic parameter");
        const char* c = last_nonblank(op + 1, close);
        if (c && is_xy(*c)) {
            const char* comma = last_nonblank(op + 1, c);
            if (comma && *comma == ',') {
                if (asm_skipblanks(close + 1, end) < end) err_fail("Line ends with garbage");
                return {is_x(*c) ? TORVA_XIND : TORVA_YIND, op + 1, comma};
            }
        }
        // The range keeps its brackets, unlike the indexed forms, which hand on just the text
        // inside them.
        if (end[-1] == ')') return {TORVA_IND, op, end};
        const char* s = asm_skipblanks(close + 1, end);
        if (s < end && *s == ',') {
            s = asm_skipblanks(s + 1, end);
            if (s < end && is_xy(*s)) {
                if (asm_skipblanks(s + 1, end) < end) err_fail("Line ends with garbage");
                return {is_x(*s) ? TORVA_INDX : TORVA_INDY, op + 1, close};
            }
        }
    }
    // An opening bracket may also merely start an expression: "(a)+1,X" falls through to here and
    // becomes TORVA_DIRX with "(a)+1" as e1.
    operands o{};
    bool longenough = close ? end - (close + 1) >= 2 : end - op >= 2;
    if (classify_indexed(op, end, longenough, o)) return o;
    for (const char* comma = op; comma < end; ++comma) {
        if (*comma != ',') continue;
        // After a trailing comma, as in "MOV 1,", e2 equals `end`; assemble reports that as a
        // missing argument.
        const char* e2 = asm_skipblanks(comma + 1, end);
        uint8_t syntax = TORVA_PAIR;
        if (e2 < end && *e2 == '#') {
            syntax = TORVA_PAIRIMM;
            e2 = asm_skipblanks(e2 + 1, end);
        }
        return {syntax, op, comma, e2, end};
    }
    return {TORVA_DIR, op, end};
}

uint8_t byte_of(int source, uint32_t v1, uint32_t v2) {
    switch (source) {
    case TORVA_LO1: return static_cast<uint8_t>(v1);
    case TORVA_HI1: return static_cast<uint8_t>(v1 >> 8);
    case TORVA_LO2: return static_cast<uint8_t>(v2);
    default: return static_cast<uint8_t>(v2 >> 8);
    }
}

[[noreturn]] void value_too_large(uint32_t v1, uint32_t v2, uint32_t pass, int status, int32_t size,
                                  const char* mnemonic, const char* end) {
    err_print("Value too large");
    // The status shown is -1 when no form fitted and 0 when a value exceeds 16 bits. The precision
    // in %.*s stops the output at `end`.
    con_out("val1=%08X,val2=%08X,pass=%i,status=%i,segsize=%i,OP:[%.*s]\n", v1, v2, static_cast<int>(pass), status,
            size, static_cast<int>(end - mnemonic), mnemonic);
    err_exit(1);
}

// The statement processor treats "name segment type" as a segment line
// when the target does not know the first word; a name that is too long
// for a mnemonic must reach it too, not fail as a bad mnemonic.
bool precedes_segment(const char* p, const char* end) {
    while (p < end && !asm_isblank(*p)) ++p;
    return asm_matchword(asm_skipblanks(p, end), end, "segment") != nullptr;
}

// How a statement is read.
struct reading {
    // A word that is no mnemonic but is followed by "segment" is left to the
    // statement processor (an indented segment line).
    bool segmentline = false;
    bool rompagejumps = false;
};

int assemble(lineobject* line, const char* mnemonic, const char* end, uint32_t pass, reading how);

// Only this route sets segmentline; through torva_asm_line an overlong word is an error even
// before "segment".
int torva_target_assemble(lineobject* line, char* text) {
    return assemble(line, text, line->text + line->stmtlen, asm_getpass(), {.segmentline = true});
}

void torva_target_init(const asm_target_options&) { torva_init(); }

}  // namespace

// Each letter points at the first entry whose letter is the same or later, so a scan from there to
// the end mark meets every entry of that letter, whatever the table's order. Letters past the last
// mnemonic, such as Z, keep the table's start.
void torva_init() {
    auto first_letter = [](uint32_t w) {
        while (w > 0xFF) w >>= 8;
        return static_cast<char>(w);
    };
    for (int letter = 0; letter < 26; ++letter) {
        torva_opindex[letter] = &torva_optable[0];
        for (std::size_t i = 0; i < TORVA_ENTRIES; ++i)
            if (first_letter(torva_optable[i].mnemonic) >= 'A' + letter) {
                torva_opindex[letter] = &torva_optable[i];
                break;
            }
    }
}

int torva_asm_line(lineobject* line, const char* mnemonic, const char* end, uint32_t pass, bool rompagejumps) {
    return assemble(line, mnemonic, end, pass, {.rompagejumps = rompagejumps});
}

namespace {

int assemble(lineobject* line, const char* mnemonic, const char* end, uint32_t pass, reading how) {
    char first = asm_upper(mnemonic[0]);
    if (first < 'A' || first > 'Z') return -1;
    uint32_t word = 0;
    const char* p = mnemonic;
    for (int n = 0; *p && !asm_isblank(*p) && *p != ';'; ++p, ++n) {
        // n == 4 means a fifth character: PUSH passes, PUSHA stops here.
        if (!asm_isnamechar(*p) || n == 4) {
            if (how.segmentline && precedes_segment(mnemonic, end)) return -1;
            err_fail("Not a mnemonic");
        }
        // The first letter ends up in the highest used byte, so "LDA" in either case gives
        // 0x4C4441. This must agree with how torva_pack builds the table's keys.
        word = (word << 8) | static_cast<unsigned char>(asm_upper(*p));
    }
    const torva_opentry* entry = torva_opindex[first - 'A'];
    // The index is null until torva_init has run; a scan of the whole table gives the same result.
    if (!entry) entry = &torva_optable[0];
    for (; entry->mnemonic != TORVA_END && entry->mnemonic != word; ++entry) {}
    if (entry->mnemonic == TORVA_END) return -1;

    operands o = classify(asm_skipblanks(p, end), end);
    const uint32_t* forms = entry->forms.data();
    // Unused slots are zero and lack TORVA_FORM, which ends the list; the bound covers an entry
    // with all ten slots filled.
    auto is_form = [&](int i) { return i < 10 && (forms[i] & TORVA_FORM); };
    int matching = 0;
    while (is_form(matching) && torva_form_syntax(forms[matching]) != o.syntax) ++matching;
    if (!is_form(matching)) err_fail("Unknown addressing mode");

    uint32_t v1 = 0, v2 = 0;
    int status = EXPR_OK;
    if (two_operands(o.syntax)) {
        status = expr_evaluate(asm_span(o.e1, o.e1end), &v1, true);
        if (o.e2 >= o.e2end) err_fail("Missing second argument");
        if (status == EXPR_OK) status = expr_evaluate(asm_span(o.e2, o.e2end), &v2, true);
    }
    else if (o.syntax != TORVA_NONE) status = expr_evaluate(asm_span(o.e1, o.e1end), &v1, true);

    segentry* e = seg_entry_ofline(line, 3);
    int32_t size = seg_entry_getsize(e);

    if (status != EXPR_OK) {
        line->flags |= LINE_UNRESOLVED;
        // From pass 3 on, an unresolved statement without a size gets the longest one its syntax
        // allows. "LDA label" then stays at three bytes, and becomes 32 12 00 even if label turns
        // out to be $12.
        if (pass >= 3 && size < 0) {
            int longest = 0;
            for (int i = 0; is_form(i); ++i)
                if (torva_form_syntax(forms[i]) == o.syntax && torva_form_length(forms[i]) > longest)
                    longest = torva_form_length(forms[i]);
            seg_entry_setsize(e, static_cast<uint32_t>(longest));
        }
        return 0;
    }

    // The first fit wins. With no size set, LDA $12 takes the byte form (31 12), while LDA $1234
    // fails its 0..255 limit and takes the word form (32 34 12).
    int chosen = -1;
    for (int i = 0; is_form(i) && chosen < 0; ++i) {
        uint32_t f = forms[i];
        if (torva_form_syntax(f) != o.syntax) continue;
        if (size >= 0 && size != torva_form_length(f)) continue;
        if (torva_form_byteops(f) && (v1 > 0xFF || (two_operands(o.syntax) && v2 > 0xFF))) continue;
        chosen = i;
    }
    if (chosen < 0) value_too_large(v1, v2, pass, -1, size, mnemonic, end);
    uint32_t f = forms[chosen];
    // Must come before the 16-bit check, so that a target beyond 64 KiB is mapped instead of
    // refused: $12345 becomes $A345.
    if (how.rompagejumps && torva_form_jump(f)) v1 = (v1 & 0x7FFF) | 0x8000;
    if (v1 > 0xFFFF || v2 > 0xFFFF) value_too_large(v1, v2, pass, 0, size, mnemonic, end);

    int length = torva_form_length(f);
    uint8_t* data = seg_entry_getdata(e);
    data[0] = torva_form_opcode(f);
    if (length >= 2) data[1] = byte_of(torva_form_src2(f), v1, v2);
    if (length >= 3) data[2] = byte_of(torva_form_src3(f), v1, v2);
    // Fixes the size at the first successful encoding, so later passes can choose only forms of
    // this length.
    if (size < 0) seg_entry_setsize(e, static_cast<uint32_t>(length));
    line->flags |= LINE_DONE;
    return 0;
}

}  // namespace

// The address space of 0x10000 agrees with the 16-bit limit that assemble puts on operand values.
const asm_target_hooks torva_target_hooks = {
    .name = "torva",
    .addressspace = 0x10000,
    .addresserror = "Address is larger than 16-bit",
    .halfbits = 8,
    .listcolumn = 16,
    .listbytes = 3,
    .residentcompat = true,  // the resident assembler is a native one
    .init = torva_target_init,
    .assemble = torva_target_assemble,
    .alignunit = 1,
};
