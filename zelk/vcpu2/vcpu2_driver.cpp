// The vcpu2 translation driver: the statement hook, which reads a vcpu2
// statement, finds its row of vcpu_instr_table and runs the row's
// translator with the statement's record; the generated lines' way to the
// native assembler; the target's switches, `.targetop` operations and hooks.
#include "vcpu2_target.hpp"

#include "asm_pass.hpp"
#include "asm_text.hpp"
#include "err.hpp"
#include "preproc_lines.hpp"
#include "seg.hpp"
#include "torva_asm.hpp"
#include "vars.hpp"
#include "vcpu2_emit.hpp"
#include "vcpu2_regs.hpp"
#include "vcpu2_state.hpp"
#include "vcpu_asm.hpp"

#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

namespace {

vcpu2_state& S = vcpu2_S;

constexpr std::size_t VCPU2_EXPRBUF = 200;  // an expression text of this length or more is too long

// ---- switches ---------------------------------------------------------------

// Levels above -O1 switch the fast stack, the tracker across statements and
// the dead-code request on; a "no" switch wins whatever the order.
void vcpu2_init(const asm_target_options& o) {
    S = vcpu2_state{};
    const bool optimising = o.optlevel > VCPU2_O1;
    S.optlevel = o.optlevel;
    S.faststack = (optimising || o.faststack) && !o.nofaststack;
    S.optcode = (optimising || o.optcode) && !o.nooptcode;
    S.deadcoderequest = optimising || o.removedeadcode;
    S.listnovcpu2 = o.listnovcpu2;
    asm_setdeadcoderemoval(S.deadcoderequest && !o.noremovedeadcode);
    vcpu2_clear_stores();
    vcpu2_pages_reset();
}

// Every pass sees the same sequence of fast-pointer switches: all start off.
void vcpu2_passstart(uint32_t pass) {
    S.pass = pass;
    S.fastptron = 0;
    for (uint32_t& stack : S.fastptrstack) stack = 0;
    S.pendinglabel = 0;
    S.last = S.lastbutone = nullptr;
}

// A `.target vcpu2` line may follow native code of another target, which
// may use A, X and Y and read any register: the statement after it starts
// with nothing known and no store before it counts as dead.
void vcpu2_selected() {
    vcpu2_forget_stores();
    S.newchain = true;
    if (S.selected) return;
    S.selected = true;
    uint32_t srcref = 0;
    vars_define_set("_TARGET_VCPU2_", "1", &srcref);
}

// ---- labels -----------------------------------------------------------------

// A labelled statement becomes two lines: the label alone, which the core
// defines at the address where the statement's code begins, and behind it
// the statement with blanks in place of the label.
void split_label(lineobject* line, const char* statement) {
    const std::size_t cut = static_cast<std::size_t>(statement - line->text);
    std::string copy = line->text;
    copy.replace(0, cut, cut, ' ');
    lineobject* rest = preproc_insertlineobject(copy.size());
    if (!rest) err_fail("INTERNAL: preproc_insertlineobject() failed");
    preproc_setlinetext(rest, copy.c_str());
    std::string label(line->text, cut);
    while (!label.empty() && asm_isblank(label.back())) label.pop_back();
    preproc_setlinetext(line, label.c_str());
    seg_entry_ofline(line, 0, 0, 0);
}

// ---- the statement's record -------------------------------------------------


// The statement whose end state this one may start with: the nearest vcpu2
// statement before it, unless a labelled entry lies between this statement
// and the code before it (code reached by a jump starts with nothing known).
vcpu2_linerec* previous_statement(segentry* own) {
    segentry* e = seg_entry_getprev(own);
    bool labelled = false;
    for (; e; e = seg_entry_getprev(e)) {
        const lineobject* l = seg_entry_getline(e);
        if (l && (l->flags & (LINE_VCPU2SRC | LINE_GENERATED))) break;
        labelled |= (seg_entry_getflags(e) & SEGE_LABELLED) != 0;
    }
    if (labelled) {
        seg_entry_setflags(own, SEGE_LABELLED);
        return nullptr;
    }
    for (; e; e = seg_entry_getprev(e)) {
        const lineobject* l = seg_entry_getline(e);
        if (l && (l->flags & LINE_VCPU2SRC)) return vcpu2_record(e);
    }
    return nullptr;
}

vcpu2_linerec& statement_record(lineobject* line) {
    if (!line->segentry) {
        segentry* e = seg_entry_ofline(line, VCPU2_RECORDBYTES, 0, 0);
        auto* fresh = new (vcpu2_record(e)) vcpu2_linerec{};
        fresh->line = line;
    }
    else if (!(line->flags & LINE_VCPU2SRC)) err_fail("INTERNAL: the vcpu2 statement has no record");
    vcpu2_linerec* rec = vcpu2_record(line->segentry);
    if (!rec || rec->line != line) err_fail("INTERNAL: the vcpu2 statement has no record");
    line->flags |= LINE_VCPU2SRC;
    return *rec;
}

// One translation of the statement.
void translate(lineobject* line, const vcpu_instr* row, const vcpu_operands& o, const char* expr) {
    vcpu2_linerec& rec = statement_record(line);
    if (S.listnovcpu2) line->flags |= LINE_HIDDEN;
    vcpu2_begin(rec);
    line->flags &= ~LINE_UNRESOLVED;
    const bool first = S.pass == 1;
    if (first) rec.prev = previous_statement(line->segentry);
    if (S.newchain) rec.prev = nullptr;
    S.newchain = false;
    if (first && rec.prev && S.optcode) rec.track = rec.prev->end;
    if (first && o.unresolved) rec.choice |= VCPU2_CHOICE_UNRESOLVED;
    const vcpu2_stmt s{line->segentry, o.ra, o.rb, o.rc, o.value, expr, &rec, row};
    vcpu2_translators[vcpu_instr_index(row)](s);
    if (S.pendinglabel) vcpu2_emit("%s", "");
}

// ---- generated lines ----------------------------------------------------------

// A line the translator generated, processed again: its label (which the
// rerun has to define anew) and its instruction.
int generated_line(lineobject* line) {
    if ((line->flags & LINE_HASLABEL) && !(line->flags & LINE_LABELDONE)) {
        int32_t address = seg_entry_getaddr(line->segentry);
        if (address < 0) line->flags |= LINE_UNRESOLVED;
        else asm_definelabel(line, static_cast<uint32_t>(address));
    }
    if (vcpu2_instruction(line) >= line->text + line->stmtlen) {
        if (!(line->flags & LINE_UNRESOLVED)) line->flags |= LINE_DONE;
        return 0;
    }
    line->flags &= ~LINE_UNRESOLVED;
    return vcpu2_assemble_generated(line);
}

// ---- .targetop ----------------------------------------------------------------

// A native instruction in vcpu2 code. It may read any register, so no store
// before it counts as dead. Its length is fixed at once, as the generated
// lines' are: the code behind it needs its address.
int torvaop(lineobject* line, const char* args, const char* end) {
    vcpu2_forget_stores();
    return torva_asm_line(line, args, end, 0xFFFFFFFF, true) == -1 ? -1 : 0;
}

void fastptr_option(unsigned n, std::string_view word) {
    const unsigned bit = 1u << n;
    uint32_t& stack = S.fastptrstack[n];
    if (asm_equalword(word, "on")) S.fastptron |= bit;
    else if (asm_equalword(word, "off")) S.fastptron &= ~bit;
    else if (asm_equalword(word, "push")) stack = (stack << 1) | ((S.fastptron >> n) & 1);
    else if (asm_equalword(word, "pop")) {
        S.fastptron = (S.fastptron & ~bit) | ((stack & 1) << n);
        stack >>= 1;
    }
    else err_fail("Invalid fastptr option");
}

// A comma-separated list of "on", "off", "push", "pop".
template <unsigned N>
int fastptr(lineobject* line, const char* args, const char* end) {
    line->flags |= LINE_EVERYPASS;
    const char* p = args;
    for (;;) {
        const char* word = p;
        while (p < end && *p != ',' && !asm_isblank(*p)) ++p;
        fastptr_option(N, asm_span(word, p));
        if (p == end) return 0;
        if (*p != ',') err_fail("Invalid fastptr option");
        p = asm_skipblanks(p + 1, end);
    }
}

constexpr asm_targetop vcpu2_targetops[] = {
    {"torvaop", torvaop},
    {"fastptr-p0", fastptr<0>},
    {"fastptr-p1", fastptr<1>},
    {"fastptr-p2", fastptr<2>},
};

// An ORG starts code elsewhere: what is stored before it may be read there.
void vcpu2_orgline(lineobject* line, uint32_t address) {
    vcpu2_forget_stores();
    vcpu2_org(line, address);
}

}  // namespace

// The record is the data of the statement's line's entry, which the line
// got when it became a vcpu2 statement.
vcpu2_linerec* vcpu2_record(segentry* entry) {
    auto at = reinterpret_cast<std::uintptr_t>(seg_entry_getdata(entry));
    at = (at + alignof(vcpu2_linerec) - 1) & ~(std::uintptr_t{alignof(vcpu2_linerec)} - 1);
    return reinterpret_cast<vcpu2_linerec*>(at);
}

int asm_vcpu2_assemble(lineobject* line, char* text) {
    if (!S.selected) err_fail("No target defined. Please add the line \".target vcpu2\" to your sources.");
    if (line->flags & LINE_GENERATED) return generated_line(line);
    if ((line->flags & LINE_HASLABEL) && S.pass == 1) {
        split_label(line, text);
        return 0;
    }
    S.emitted = false;
    const char* end = line->text + line->stmtlen;
    vcpu_name name;
    const vcpu_operands o = vcpu_parse_operands(vcpu_read_mnemonic(text, end, name), end);
    if (o.expr.size() >= VCPU2_EXPRBUF) err_fail("Expression too long");
    if (o.unresolved) line->flags |= LINE_UNRESOLVED;
    const vcpu_instr* row = vcpu_instr_find(o.form, name);
    if (!row) err_fail("Unknown mnemonic");
    char expr[VCPU2_EXPRBUF] = {};
    if (!o.expr.empty()) std::memcpy(expr, o.expr.data(), o.expr.size());
    translate(line, row, o, expr);
    if (!(line->flags & LINE_UNRESOLVED)) line->flags |= LINE_DONE;
    if (S.pass == 1 && S.emitted) vcpu2_check_page_switch(line);
    return 0;
}

const asm_target_hooks vcpu2_target_hooks = {
    .name = "vcpu2",
    .addressspace = 0,  // 32 ROM pages and more: no limit of the core's
    .halfbits = 16,
    .rompageprefixes = true,
    .listcolumn = 16,
    .listbytes = 3,
    .init = vcpu2_init,
    .passstart = vcpu2_passstart,
    .selected = vcpu2_selected,
    .assemble = asm_vcpu2_assemble,
    .org = vcpu2_orgline,
    .targetops = vcpu2_targetops,
    .alignunit = 1,
    .checkalign = vcpu2_checkalign,
    .finish = vcpu2_memconfig,
};
