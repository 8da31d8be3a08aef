/*
 * Turns one statement of source text into its two or four instruction bytes. The mnemonic is read
 * first, then the number of commas in the operand text narrows down the operand form; form and
 * name together select a table row, whose encoder writes into the line's segment entry. Errors end
 * the run where they are found, so no step reports failure to its caller. A line whose expression
 * is still unknown is encoded with VCPU_NOVALUE and not marked done.
 */
#include "vcpu_asm.hpp"

#include "asm_text.hpp"
#include "err.hpp"
#include "expr.hpp"
#include "preproc_lines.hpp"
#include "seg.hpp"
#include "vcpu_reg.hpp"
#include "vcpu_target.hpp"

namespace {

[[noreturn]] void bad_operands() { err_fail("Unknown addressing mode"); }

// Commas outside quoted stretches; a quote after a backslash opens or closes nothing.
int count_commas(std::string_view t) {
    const char* begin = t.data();
    const char* end = begin + t.size();
    int commas = 0;
    for (const char* p = begin; p < end;) {
        if (preproc_opensquote(begin, p)) p = preproc_quoteend(p, end);
        else commas += *p++ == ',';
    }
    return commas;
}

// `rest` is the unread operand text and shrinks from the front. Reading a register also drops the
// blanks behind it, so the checks that follow look straight at the next delimiter.
struct operand_parser {
    std::string_view rest;
    vcpu_operands o;

    unsigned reg() {
        if (!vcpu_reg_isname(rest)) bad_operands();
        return static_cast<unsigned>(vcpu_reg_parse(rest));
    }

    // A register followed by a comma, and the blanks after the comma.
    unsigned reg_comma() {
        unsigned r = reg();
        if (rest.empty() || rest[0] != ',') bad_operands();
        rest = asm_skipblanks(rest.substr(1));
        return r;
    }

    // A register that ends the operand text.
    bool last_reg(unsigned& r) {
        // False leaves `rest` untouched for an expression. Once a register name is seen there is
        // no way back: "r1, r2+4" ends the run.
        if (!vcpu_reg_isname(rest)) return false;
        r = reg();
        if (!rest.empty()) bad_operands();
        return true;
    }

    void expression(std::string_view text) {
        o.expr = text;
        uint32_t v = 0;
        // Clearing bit 31 keeps a resolved value distinct from VCPU_NOVALUE: -1 becomes
        // 0x7FFFFFFF, which the 16- and 20-bit encoders accept as all ones.
        if (expr_evaluate(text, &v, true) == EXPR_OK) o.value = v & 0x7FFFFFFF;
        else {
            o.value = VCPU_NOVALUE;
            o.unresolved = true;
        }
    }

    void one_comma() {
        o.ra = reg_comma();
        if (!rest.empty() && rest[0] == '#') {
            o.form = VCPU_FORM_REG_IMM;
            return expression(asm_skipblanks(rest.substr(1)));
        }
        // Only a register behind the parenthesis makes this indirect; "r1, (4+2)*2" falls through
        // to the form reg, e.
        if (!rest.empty() && rest[0] == '(') {
            std::string_view inner = asm_skipblanks(rest.substr(1));
            if (vcpu_reg_isname(inner)) return indirect(inner);
        }
        if (last_reg(o.rb)) {
            o.form = VCPU_FORM_REG_REG;
            return;
        }
        o.form = VCPU_FORM_REG_EXPR;
        expression(rest);
    }

    // "(reg)" or "(reg+e)"; `inner` starts at the register.
    void indirect(std::string_view inner) {
        rest = inner;
        o.rb = reg();
        if (!rest.empty() && rest[0] == ')') {
            if (!asm_skipblanks(rest.substr(1)).empty()) bad_operands();
            o.form = VCPU_FORM_REG_IND;
            return;
        }
        if (rest.empty() || rest[0] != '+') bad_operands();
        std::string_view offset = asm_skipblanks(rest.substr(1));
        // The last parenthesis closes the operand, so the offset may hold its own: "(r2+(1+2)*2)"
        // yields "(1+2)*2".
        std::size_t close = offset.rfind(')');
        if (close == std::string_view::npos) bad_operands();
        o.form = VCPU_FORM_REG_INDOFS;
        expression(offset.substr(0, close));
    }

    void parse(int commas) {
        switch (commas) {
        case 0:
            if (vcpu_reg_isname(rest)) {
                o.ra = reg();
                if (!rest.empty()) bad_operands();
                o.form = VCPU_FORM_REG;
            }
            else {
                o.form = VCPU_FORM_EXPR;
                expression(rest);
            }
            return;
        case 1: return one_comma();
        case 2:
            o.ra = reg_comma();
            o.rb = reg_comma();
            if (last_reg(o.rc)) {
                o.form = VCPU_FORM_REG3;
                return;
            }
            o.form = VCPU_FORM_REG2_EXPR;
            return expression(rest);
        case 3:
            o.ra = reg_comma();
            o.rb = reg_comma();
            o.rc = reg_comma();
            o.form = VCPU_FORM_REG3_EXPR;
            return expression(rest);
        default: bad_operands();
        }
    }
};

}  // namespace

const char* vcpu_read_mnemonic(const char* p, const char* end, vcpu_name& name) {
    name = vcpu_makename("");
    std::size_t n = 0;
    for (; p < end && n < name.size() && asm_isletter(*p); ++p) name[n++] = static_cast<char>(*p | 0x20);
    // A ninth letter stops the loop and lands here, as does a digit directly behind the name.
    if (p < end && !asm_isblank(*p)) err_fail("Unknown mnemonic (name too long)");
    return p;
}

vcpu_operands vcpu_parse_operands(const char* p, const char* end) {
    operand_parser parser{asm_skipblanks({p, static_cast<std::size_t>(end - p)}), {}};
    if (parser.rest.empty()) return parser.o;
    parser.parse(count_commas(parser.rest));
    return parser.o;
}

int asm_vcpu_assemble(lineobject* line, char* text) {
    if (!vcpu_is_setup()) err_fail("No target defined. Please add the line \".target vcpu\" to your sources.");
    const char* end = line->text + line->stmtlen;
    vcpu_name name;
    vcpu_operands o = vcpu_parse_operands(vcpu_read_mnemonic(text, end, name), end);
    if (o.unresolved) line->flags |= LINE_UNRESOLVED;
    // Four bytes is the longest encoding; SEGE_INSTR makes asm_vcpu_address_assigned check the
    // entry for an even address.
    segentry* e = seg_entry_ofline(line, 4, SEGE_INSTR);
    // The form comes from the operands alone, so a known name with operands it does not take, such
    // as "nop r1", finds no row either.
    const vcpu_instr* row = vcpu_instr_find(o.form, name);
    if (!row) err_fail("Unknown mnemonic");
    // The length depends on the row alone: it is fixed at the first attempt,
    // and the bytes are written again until every operand is known.
    int length = row->encode(seg_entry_getdata(e), row->opcode, o.ra, o.rb, o.rc, o.value);
    if (seg_entry_getsize(e) == -8) seg_entry_setsize(e, static_cast<uint32_t>(length));
    if (!(line->flags & LINE_UNRESOLVED)) line->flags |= LINE_DONE;
    return 0;
}
