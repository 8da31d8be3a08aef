// Emission of the generated lines: the text of each line, the lines of a
// statement in pass 1 and their reuse in later translations, local labels,
// the runtime routines' fixed addresses, the translator's mnemonic marks,
// the fillers of a statement that shrinks, and the decision fields.
#include "vcpu2_emit.hpp"

#include "asm_pass.hpp"
#include "asm_text.hpp"
#include "err.hpp"
#include "expr.hpp"
#include "preproc_lines.hpp"
#include "seg.hpp"
#include "torva_asm.hpp"
#include "vcpu2_format.hpp"
#include "vcpu2_regs.hpp"
#include "vcpu2_rtlib.hpp"
#include "vcpu2_state.hpp"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstring>
#include <string_view>

vcpu2_state vcpu2_S;

namespace {

vcpu2_state& S = vcpu2_S;

constexpr int VCPU2_LABELFIELD = 8;  // generated text starts in this column
constexpr uint32_t VCPU2_LATEPASS = 0xFFFFFFFF;  // an unresolved operand fixes the longest length at once
constexpr uint32_t VCPU2_MINUSONE = 0x7FFFFFFF;  // a resolved -1, with bit 31 cleared

// The fillers that take the place of code a later translation no longer
// needs, by their size: the bytes stay what the instruction encodes.
constexpr std::array<const char*, 4> fillers = {nullptr, "NOP", "AND  #$FF", "CMP  $FFFF"};

// The routines of the runtime library by name, sorted for the look-up.
constexpr std::size_t VCPU2_ROUTINES = vcpu2_rtlib_table.size() - 1;
constexpr std::array<vcpu2_rtlib_entry, VCPU2_ROUTINES> routines_by_name = [] {
    std::array<vcpu2_rtlib_entry, VCPU2_ROUTINES> r{};
    std::copy(vcpu2_rtlib_table.begin(), vcpu2_rtlib_table.begin() + VCPU2_ROUTINES, r.begin());
    std::sort(r.begin(), r.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return r;
}();
static_assert(vcpu2_rtlib_table[VCPU2_ROUTINES].address > 0xFFFF, "the routine table ends with its end mark");

const vcpu2_rtlib_entry* routine(std::string_view word) {
    std::string_view key = word.substr(0, vcpu2_rtlib_namelen);
    auto it = std::lower_bound(routines_by_name.begin(), routines_by_name.end(), key,
                               [](const vcpu2_rtlib_entry& e, std::string_view k) { return e.name < k; });
    return it != routines_by_name.end() && it->name.substr(0, vcpu2_rtlib_namelen) == key ? &*it : nullptr;
}

// A line of text being put together, within the line store's limit.
struct line_text {
    char text[PREPROC_MAXLINE];
    std::size_t length = 0;

    void append(std::string_view s) {
        if (length + s.size() >= sizeof text) err_stringtoolong();
        std::memcpy(text + length, s.data(), s.size());
        length += s.size();
        text[length] = '\0';
    }
    void pad(std::size_t column) {
        if (column >= sizeof text) err_stringtoolong();
        if (length >= column) return;
        std::memset(text + length, ' ', column - length);
        length = column;
        text[length] = '\0';
    }
};

// The label field: the label's name (or nothing), blanks up to column 8,
// and at least one blank behind a name.
void label_field(line_text& out, unsigned label) {
    if (label) {
        out.append(vcpu2_labelname(label).c_str());
        out.append(" ");
    }
    out.pad(VCPU2_LABELFIELD);
}

// A "JSR" or "JMP" to a routine of the runtime library: the routine's name
// becomes its fixed address, the name a comment.
void append_with_routine_address(line_text& out, std::string_view body) {
    auto word_end = [&](std::size_t from) {
        while (from < body.size() && !asm_isblank(body[from])) ++from;
        return from;
    };
    // The mnemonic is the body's first word: three letters and a blank or the end.
    constexpr std::size_t first = 3;
    const std::string_view op = body.substr(0, first);
    if ((op == "JSR" || op == "JMP") && (body.size() == first || asm_isblank(body[first]))) {
        std::size_t at = first;
        while (at < body.size() && asm_isblank(body[at])) ++at;
        std::size_t end = word_end(at);
        if (const vcpu2_rtlib_entry* r = routine(body.substr(at, end - at))) {
            char address[16] = "$";
            char* digits_end = vcpu2_hexdigits(address + 1, static_cast<uint32_t>(r->address), 4);
            out.append(body.substr(0, at));
            out.append({address, static_cast<std::size_t>(digits_end - address)});
            out.append("   ;");
            out.append(body.substr(at, end - at));
            out.append(body.substr(end));
            return;
        }
    }
    out.append(body);
}

// Later translations: the statement's next line, which pass 1 made.
lineobject* reused_line() {
    lineobject* l = S.position;
    if (l && (l->flags & LINE_VCPU2SRC)) l = l->next;
    if (!l || !(l->flags & LINE_GENERATED)) err_fail("INTERNAL: vcpu2_asm_line: No vCPU generated line");
    return l;
}

bool has_instruction(const lineobject* l) { return vcpu2_instruction(l) < l->text + l->stmtlen; }

// The line's entry, which must lie where code may go.
segentry* placed_entry(lineobject* l) {
    segentry* e = seg_entry_ofline(l, 3);
    int32_t address = seg_entry_getaddr(e);
    if (address < 0)
        err_fail("Assemble address is unknown. You must use the ORG command to bind the code segment to an address.");
    if ((address & 0x7FFF) == 0)
        err_fail("Illegal assemble address. Code can't be assembled to an address where the bits 0 to 14 are all "
                 "zero.");
    return e;
}

// An instruction may not reach into the next ROM page either: its bytes
// there would cover that page's offset 0, where the page's runtime library
// block begins.
void check_inside_page(segentry* e) {
    uint32_t offset = static_cast<uint32_t>(seg_entry_getaddr(e)) & 0x7FFF;
    if (offset + static_cast<uint32_t>(std::max(seg_entry_getsize(e), 0)) > 0x8000)
        err_fail("Illegal assemble address. Code can't be assembled to an address where the bits 0 to 14 are all "
                 "zero.");
}

void count_bytes(segentry* e) {
    if (S.pageswitch) return;
    uint32_t size = static_cast<uint32_t>(std::max(seg_entry_getsize(e), 0));
    if (S.pass == 1) S.rec->pass1bytes += size;
    else S.rec->passbytes += size;
}

void emitted(lineobject* l) {
    S.emitted = true;
    S.lastbutone = S.last;
    S.last = l;
    S.position = l->next;
}

// Later translations of a statement that now needs less code: the line
// becomes a filler of its present size, which the dead-code step removes.
void emit_filler() {
    lineobject* l = reused_line();
    segentry* e = placed_entry(l);
    int32_t size = seg_entry_getsize(e);
    if (size < 1 || size > 3) err_fail("INTERNAL: no case for unused op");
    line_text t;
    label_field(t, 0);
    t.append(fillers[static_cast<std::size_t>(size)]);
    t.pad(VCPU2_LABELFIELD + 13);
    t.append(";unused");
    preproc_setlinetext(l, t.text);
    l->flags &= ~(LINE_HASLABEL | LINE_UNRESOLVED);
    vcpu2_assemble_generated(l);
    l->flags = (l->flags | LINE_DEAD) & ~(LINE_UNRESOLVED | LINE_EVERYPASS | LINE_DONE);
    count_bytes(e);
    emitted(l);
}

void emit_body(std::string_view body) {
    line_text t;
    unsigned label = S.pendinglabel;
    label_field(t, label);
    append_with_routine_address(t, body);
    S.pendinglabel = 0;
    lineobject* stmt = S.rec->line;
    lineobject* l = S.pass == 1 ? vcpu2_insert_generated(t.text) : reused_line();
    segentry* e = placed_entry(l);
    // Later translations mostly write a line as it stands: it is left alone
    // then, and so are its bytes when its text alone decides them.
    bool same = false;
    if (S.pass != 1) {
        same = std::strcmp(l->text, t.text) == 0;
        if (!same) preproc_setlinetext(l, t.text);
    }
    if (label) {
        l->flags |= LINE_HASLABEL;
        asm_definelabel(l, static_cast<uint32_t>(seg_entry_getaddr(e)));
    }
    else l->flags &= ~LINE_HASLABEL;
    l->flags &= ~LINE_UNRESOLVED;
    if (!has_instruction(l)) {
        seg_entry_setsize(e, 0);
        l->flags |= LINE_DONE;
    }
    else if (same && (l->flags & LINE_FIXEDBYTES)) l->flags |= LINE_DONE;
    else if (vcpu2_assemble_generated(l) != 0) err_fail("INTERNAL: vcpu2_asm_line: not a native instruction");
    check_inside_page(e);
    if (l->flags & LINE_UNRESOLVED) stmt->flags |= LINE_UNRESOLVED;
    count_bytes(e);
    emitted(l);
}

void vemit(const char* format, va_list ap) {
    char body[PREPROC_MAXLINE];
    int n = vcpu2_vformat(body, sizeof body, format, ap);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof body) err_stringtoolong();
    emit_body(body);
}

// Whether the statement's next register store is one that pass 1 found dead:
// the dead-code rerun leaves it out (its line is gone).
bool next_store_dead() {
    vcpu2_linerec& rec = *S.rec;
    unsigned n = rec.stores++;
    return asm_isrerun() && n < VCPU2_STORES && ((rec.deadstores >> n) & 1);
}

}  // namespace

// ---- switches and values -------------------------------------------------------

int vcpu2_optlevel() { return S.optlevel; }
bool vcpu2_opt_code() { return S.optcode; }
bool vcpu2_fast_stack() { return S.faststack; }
bool vcpu2_deadcode_request() { return S.deadcoderequest; }
bool vcpu2_fastptr(unsigned n) { return (S.fastptron >> n) & 1; }
uint32_t vcpu2_pass() { return S.pass; }
bool vcpu2_rerun() { return asm_isrerun(); }

void vcpu2_check_bits(uint32_t value, unsigned bits) {
    if (value == VCPU_NOVALUE || value == VCPU2_MINUSONE || (value >> bits) == 0) return;
    err_fail("Value does not fit into %u bit", bits);
}

uint32_t vcpu2_check_count(uint32_t value) {
    if (value == VCPU_NOVALUE) err_fail("Count-parameter could not be resolved, please check your code!");
    if (value == VCPU2_MINUSONE) return 15;
    if (value > 15) err_fail("Value does not fit into 4 bit");
    return value;
}

// ---- the statement being translated ------------------------------------------

void vcpu2_begin(vcpu2_linerec& rec) {
    rec.prev = nullptr;
    rec.track = {};
    rec.passbytes = 0;
    rec.labelreplay = 0;
    rec.end = {};
    rec.cursor = 0;
    rec.stores = 0;
    S.rec = &rec;
    S.position = rec.line;
    S.pendinglabel = 0;
    S.emitted = false;
}

vcpu2_linerec& vcpu2_current() { return *S.rec; }

void vcpu2_no_row(const vcpu2_stmt& s) {
    const lineobject* l = s.rec->line;
    err_fail("INTERNAL: no translator row for \"%.*s\"", l ? l->stmtlen - static_cast<int>(l->stmt - l->text) : 0,
             l ? l->stmt : "");
}

// ---- emission ------------------------------------------------------------------

void vcpu2_emit(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    vemit(format, ap);
    va_end(ap);
}

void vcpu2_emit_store(const char* format, ...) {
    if (next_store_dead()) return;
    va_list ap;
    va_start(ap, format);
    vemit(format, ap);
    va_end(ap);
}

void vcpu2_emit_regstore(unsigned r, const char* format, ...) {
    if (next_store_dead()) return;
    va_list ap;
    va_start(ap, format);
    vemit(format, ap);
    va_end(ap);
    vcpu2_reg_written(r, vcpu2_write::oneline);
}

void vcpu2_emit_droppable(const char* format, ...) {
    if (S.pass != 1 && (S.rec->choice & VCPU2_CHOICE_WASDROPPED)) return;
    va_list ap;
    va_start(ap, format);
    vemit(format, ap);
    va_end(ap);
}

// ---- labels ----------------------------------------------------------------------

unsigned vcpu2_newlabel() {
    vcpu2_linerec& rec = *S.rec;
    if (S.pass == 1) {
        if (rec.nlabels >= VCPU2_LABELS) err_fail("INTERNAL: vcpu2_newlabel(): too many local labels");
        unsigned n = ++S.labelcounter;
        rec.labels[rec.nlabels++] = n;
        ++rec.labelreplay;
        return n;
    }
    if (rec.labelreplay >= rec.nlabels) err_fail("INTERNAL: vcpu2_newlabel(): local labels replayed out of step");
    return rec.labels[rec.labelreplay++];
}

void vcpu2_setlabel(unsigned label) {
    if (S.pendinglabel) err_fail("INTERNAL: vcpu2_setlabel(): a local label is pending already");
    S.pendinglabel = label;
}

vcpu2_labeltext vcpu2_labelname(unsigned label) {
    vcpu2_labeltext t{"_N@"};
    *vcpu2_hexdigits(t.text + 3, label, 4) = '\0';
    return t;
}

unsigned vcpu2_get_rompage_idx() {
    int32_t address = seg_entry_getaddr(S.rec->line ? S.rec->line->segentry : nullptr);
    if (address < 0) err_fail("INTERNAL: vcpu2_get_rompage_idx(): segentry address not set");
    return static_cast<unsigned>(address) >> 15;
}

// ---- a statement that shrinks --------------------------------------------------------

// The fillers stay inside the statement's own code: they stop at a line
// without an instruction (the label behind the code, the comment that opens
// a page switch) and at the next statement.
void vcpu2_fill_unused() {
    if (S.pass == 1) return;
    while (lineobject* l = S.position) {
        if (!(l->flags & LINE_GENERATED) || (l->flags & LINE_VCPU2SRC) || !has_instruction(l)) break;
        emit_filler();
    }
}

// The jump over the fillers is emitted once: the rerun, which has removed
// it, does not emit it again; other later translations write it again where
// it stands.
bool vcpu2_jump_over_unused(unsigned label) {
    vcpu2_linerec& rec = *S.rec;
    if (S.pass == 1 || rec.passbytes >= rec.pass1bytes) return false;
    if ((rec.choice & VCPU2_CHOICE_JMPOVER) && asm_isrerun()) return false;
    rec.choice |= VCPU2_CHOICE_JMPOVER;
    vcpu2_emit("JMP- %s ;jump over unused memory (due to code optimization)", vcpu2_labelname(label).c_str());
    vcpu2_fill_unused();
    return true;
}

void vcpu2_keep_line() {
    if (S.pass == 1) return;
    lineobject* l = reused_line();
    if (l->segentry) count_bytes(l->segentry);
    emitted(l);
}

// ---- generated lines -------------------------------------------------------------

const char* vcpu2_instruction(const lineobject* line) {
    const char* p = line->text;
    // Without a label the instruction is the line's statement.
    if (!*p || asm_isblank(*p)) return line->stmt;
    while (*p && !asm_isblank(*p)) ++p;
    while (asm_isblank(*p)) ++p;
    return p;
}

namespace {

int assemble_marks(lineobject* line) {
    const char* ins = vcpu2_instruction(line);
    const char* end = line->text + line->stmtlen;
    const char* word = ins;
    while (word < end && !asm_isblank(*word)) ++word;
    const bool marked = word - ins == 4 && (ins[3] == 'Z' || ins[3] == '-');
    if (!marked) return torva_asm_line(line, ins, end, VCPU2_LATEPASS, true);

    // The marks are the translator's own: the native assembler sees the
    // mnemonic without its fourth character.
    char copy[PREPROC_MAXLINE];
    const std::size_t n = static_cast<std::size_t>(end - ins);
    std::memcpy(copy, ins, n);
    copy[n] = '\0';
    copy[3] = ' ';
    if (ins[3] == '-') {
        line->flags |= LINE_DEAD;
        return torva_asm_line(line, copy, copy + n, VCPU2_LATEPASS, true);
    }
    // A zero-page operand not known yet: two bytes, not the longest form.
    segentry* e = seg_entry_ofline(line, 3);
    const bool open = seg_entry_getsize(e) < 0;
    int status = torva_asm_line(line, copy, copy + n, open ? 1 : VCPU2_LATEPASS, true);
    if (open && (line->flags & LINE_UNRESOLVED) && seg_entry_getsize(e) < 0) seg_entry_setsize(e, 2);
    return status;
}

}  // namespace

// A line assembled without a name in its operands, complete and kept, has
// bytes that its text alone decides: it is marked so that a later
// translation writing the same text keeps them.
int vcpu2_assemble_generated(lineobject* line) {
    const uint64_t names = expr_namelookups();
    const int status = assemble_marks(line);
    const bool fixed = status == 0 && expr_namelookups() == names &&
                       (line->flags & (LINE_DONE | LINE_UNRESOLVED | LINE_DEAD)) == LINE_DONE;
    if (fixed) line->flags |= LINE_FIXEDBYTES;
    else line->flags &= ~LINE_FIXEDBYTES;
    return status;
}

lineobject* vcpu2_insert_generated(const char* text) {
    lineobject* l = preproc_insertlineobject(std::strlen(text));
    if (!l) err_fail("INTERNAL: preproc_insertlineobject() failed");
    preproc_setlinetext(l, text);
    l->flags |= LINE_GENERATED;
    return l;
}

// ---- decisions ----------------------------------------------------------------------

vcpu2_decision::vcpu2_decision(vcpu2_linerec& rec, vcpu2_decider owner) : rec_(rec), owner_(owner) {
    if (rec.cursor >= VCPU2_DECISIONS) err_fail("INTERNAL: a vcpu2 statement makes more choices than it can keep");
    index_ = rec.cursor++;
    const uint16_t field = rec.decisions[index_];
    if (field != 0 && (field >> 8) != static_cast<uint16_t>(owner))
        err_fail("INTERNAL: the choices of a vcpu2 statement are replayed out of step");
    recorded_ = field & 0xFF;
}

unsigned vcpu2_decision::take(unsigned variant) {
    if (recorded_) return recorded_;
    if (variant) {
        rec_.decisions[index_] = static_cast<uint16_t>(static_cast<unsigned>(owner_) << 8 | (variant & 0xFF));
        recorded_ = variant;
    }
    return variant;
}

unsigned vcpu2_choose(vcpu2_linerec& rec, unsigned now) {
    vcpu2_decision d(rec, vcpu2_decider::translator);
    return d.take(now);
}
