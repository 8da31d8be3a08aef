// Processing of one statement: an optional label, then a core directive, a
// macro invocation or a statement of the selected target.
#include "asm_pass.hpp"
#include "asm_target.hpp"
#include "err.hpp"
#include "expr.hpp"
#include "macro.hpp"
#include "preproc_lines.hpp"
#include "seg.hpp"
#include "vars.hpp"

#include <array>
#include <bit>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

namespace {

constexpr std::size_t ASM_DATALINE = 2060;  // bytes one db/dw/dd line may produce

// Keyword followed by a blank or tab; returns the text after it and its
// blanks, or null.
const char* kw_blank(const char* p, const char* end, std::string_view word) {
    if (!asm_startsword(p, end, word) || p + word.size() >= end || !asm_isblank(p[word.size()])) return nullptr;
    return asm_skipblanks(p + word.size(), end);
}

// Keyword as a prefix of the text.
const char* kw_prefix(const char* p, const char* end, std::string_view word) {
    if (!asm_startsword(p, end, word)) return nullptr;
    return asm_skipblanks(p + word.size(), end);
}

void no_garbage(const char* p, const char* end) {
    if (asm_skipblanks(p, end) < end) err_fail("Garbage at end of line");
}

// ---- data lines ------------------------------------------------------------

struct data_buffer {
    std::array<uint8_t, ASM_DATALINE> bytes;
    std::size_t count = 0;

    void put(uint32_t value, int size) {
        if (size == 1 && value > 0xFF) err_fail("Value does not fit into 8 bit");
        if (size == 2 && value > 0xFFFF) err_fail("Value does not fit into 16 bit");
        if (count + static_cast<std::size_t>(size) > bytes.size()) err_fail("Line contains too much data");
        for (int i = 0; i < size; ++i) bytes[count++] = static_cast<uint8_t>(value >> (8 * i));
    }
};

unsigned unescape(char c) {
    switch (c) {
    case '0': return 0;
    case 'n': return 10;
    case 'r': return 13;
    case 't': return 9;
    default: return static_cast<unsigned char>(c);
    }
}

// End of an item: the next comma outside quotes ('...' and "..." with
// backslash escapes), or the statement end.
const char* item_end(const char* p, const char* end) {
    char quote = 0;
    for (; p < end; ++p) {
        char c = *p;
        if (quote) {
            if (c == '\\' && p + 1 < end) ++p;
            else if (c == quote) quote = 0;
        }
        else if (c == '"' || c == '\'') quote = c;
        else if (c == ',') break;
    }
    return p;
}

void parse_binary_line(lineobject* line, const char* p, const char* end, int size) {
    static data_buffer buf;
    buf.count = 0;
    bool unknown = false;
    for (;;) {
        p = asm_skipblanks(p, end);
        const char* next;
        if (p < end && *p == '"') {
            ++p;
            for (;;) {
                if (p >= end) err_fail("Unterminated line");
                char c = *p++;
                if (c == '"') break;
                unsigned ch = static_cast<unsigned char>(c);
                if (c == '\\' && p < end) ch = unescape(*p++);
                buf.put(asm_convchar(static_cast<unsigned char>(ch)), size);
            }
            next = static_cast<const char*>(std::memchr(p, ',', static_cast<std::size_t>(end - p)));
            if (!next) next = end;
        }
        else {
            next = item_end(p, end);
            const char* e = next;
            while (e > p && asm_isblank(e[-1])) --e;
            if (e > p) {
                uint32_t v = 0;
                if (expr_evaluate(asm_span(p, e), &v, true) != EXPR_OK) {
                    unknown = true;
                    v = 0;
                }
                buf.put(v, size);
            }
            else if (next < end) buf.put(0, size);  // an empty item between commas
        }
        if (next >= end) break;
        p = next + 1;
    }
    uint32_t n = static_cast<uint32_t>(buf.count);
    if (!line->segentry) seg_entry_ofline(line, n, SEGE_DATA, n);
    else if (seg_entry_getsize(line->segentry) != static_cast<int32_t>(n))
        err_fail("Internal: parseBinaryLine(): Wrong datasize");
    if (unknown) {
        line->flags |= LINE_UNRESOLVED;
        return;
    }
    if (uint8_t* data = seg_entry_getdata(line->segentry)) std::memcpy(data, buf.bytes.data(), n);
    line->flags &= ~LINE_UNRESOLVED;
}

// ---- align_code --------------------------------------------------------------

uint32_t align_size(uint32_t address, uint32_t alignment) {
    uint32_t size = alignment - (address & (alignment - 1));
    return size == alignment ? 0 : size;
}

void align_callback(segentry* e, void* data) {
    auto alignment = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(data));
    uint32_t address = e->address;
    asm_target_checkalign(address, alignment);
    seg_entry_changesize(e, align_size(address, alignment));
}

void align_code(lineobject* line, const char* p, const char* end) {
    uint32_t alignment = asm_target_alignunit();
    if (seg_count() > 2) err_fail("align_code can only be used when no more than 2 segments are used");
    if (asm_getpass() == 1) line->flags |= LINE_UNRESOLVED;
    else if (seg_countfloating() > 1) err_fail("align_code can only be used when max 1 floating segment is present");
    if (p < end) {
        if (expr_evaluate(asm_span(p, end), &alignment, true) != EXPR_OK) err_fail("align_code: Illegal parameter");
        if (std::popcount(alignment) != 1) err_fail("align_code: Illegal parameter, only one bit must be set");
    }
    if (alignment == 1) return;
    segentry* e = seg_entry_ofline(line, 0);
    if (seg_entry_getsize(e) >= 0) return;
    // The entry's own address: in later passes the segment's newest entry is
    // another line's.
    uint32_t address;
    if (seg_getcuraddr(e, &address) == 0) {
        asm_target_checkalign(address, alignment);
        seg_entry_setsize(e, align_size(address, alignment));
    }
    seg_entry_setflags(e, SEGE_ALIGN);
    line->flags |= LINE_NOBYTES;
    seg_entry_setcallback(e, align_callback, reinterpret_cast<void*>(static_cast<uintptr_t>(alignment)));
}

// ---- labels -----------------------------------------------------------------

std::string_view leading_word(const lineobject* line) {
    const char* p = line->text;
    while (asm_isnamechar(*p)) ++p;
    return asm_span(line->text, p);
}

// The label of a statement that a target or a macro handled.
void label_of_statement(lineobject* line) {
    if (!(line->flags & LINE_HASLABEL)) return;
    uint32_t address;
    int status = -1;
    if (asm_getpass() == 1) status = seg_getcuraddr(nullptr, &address);
    else if (line->segentry) status = seg_getcuraddr(line->segentry, &address);
    if (status != 0) line->flags |= LINE_UNRESOLVED;
    else asm_definelabel(line, address);
}

// A line without bytes of its own (a label alone, a macro invocation) has an
// empty entry all the same: it marks where the line stands.
void empty_entry(lineobject* line) { seg_entry_ofline(line, 0, 0, 0); }

void label_only(lineobject* line) {
    empty_entry(line);
    uint32_t address;
    bool first = asm_getpass() == 1;
    int status = seg_getcuraddr(first ? nullptr : line->segentry, &address);
    if (status != 0) line->flags |= LINE_UNRESOLVED;
    else asm_definelabel(line, address);
    if (first) seg_setlabelmark(line->segentry, true);
}

// The targets a `.target` line names.
constexpr std::pair<std::string_view, int> target_words[] = {
    {"native", TARGET_TORVA},
    {"vcpu", TARGET_VCPU},
    {"vcpu2", TARGET_VCPU2},
};

// The character modes a `.mode` line names: PETSCII off or on.
constexpr std::pair<std::string_view, bool> mode_words[] = {
    {"ascii", false},
    {"petscii", true},
};

// The row of a table of words whose word stands at `p` as a whole word, or null.
template <class T, std::size_t N>
const std::pair<std::string_view, T>* named(const std::pair<std::string_view, T> (&words)[N], const char* p,
                                            const char* end) {
    for (const auto& w : words)
        if (asm_matchword(p, end, w.first)) return &w;
    return nullptr;
}

const char* word_end(const char* p, const char* end) {
    while (p < end && !asm_isblank(*p)) ++p;
    return p;
}

// A directive statement: its line, the text after the directive's word and
// the blanks behind it, the statement end, and the label (empty if none).
struct statement {
    lineobject* line;
    const char* args;
    const char* end;
    std::string_view label;
};

void org_line(const statement& s) {
    lineobject* line = s.line;
    uint32_t value;
    if (expr_evaluate(asm_span(s.args, s.end), &value, true) != EXPR_OK) {
        line->flags |= LINE_UNRESOLVED;
        asm_target_org(line, SEG_UNKNOWN);
        return;
    }
    if (asm_isrerun()) seg_select_by_addr(value);
    else {
        seg_org(value);
        if (!s.label.empty()) asm_definelabel(line, value);
    }
    asm_target_org(line, value);
}

void variable_line(const statement& s, bool isset) {
    if (s.label.empty()) err_fail("Missing name of variable");
    uint32_t value;
    if (expr_evaluate(asm_span(s.args, s.end), &value, true) != EXPR_OK) {
        s.line->flags |= LINE_UNRESOLVED;
        return;
    }
    s.line->flags &= ~LINE_HASLABEL;
    if (vars_var_set(s.label, value, isset) != 0) err_fail("Failed to assign variable");
}

void reserve_line(const statement& s) {
    lineobject* line = s.line;
    if (line->segentry) return;
    uint32_t count;
    if (expr_evaluate(asm_span(s.args, s.end), &count, true) != EXPR_OK) err_fail("Can not evaluate the value");
    line->flags |= LINE_NOBYTES;
    segentry* e = seg_entry_ofline(line, count, SEGE_DATA, count);
    if (uint8_t* data = seg_entry_getdata(e)) std::memset(data, 0xFF, count);
}

void segment_line(const statement& s) {
    const char* p = s.args;
    s.line->flags |= LINE_EVERYPASS;
    if (s.label.empty()) err_fail("Missing segment name");
    int type = asm_startsword(p, s.end, "data") ? SEG_DATA : asm_startsword(p, s.end, "code") ? SEG_CODE : 0;
    if (!type) err_fail("Unknown segment type (not code or data)");
    seg_select(std::string(s.label).c_str(), type, s.line);
    no_garbage(p + 4, s.end);
}

void mode_line(const statement& s) {
    const auto* mode = named(mode_words, s.args, s.end);
    if (!mode) err_fail("unknown mode");
    asm_setpetscii(mode->second);
    no_garbage(word_end(s.args, s.end), s.end);
    s.line->flags |= LINE_EVERYPASS;
}

void target_line(const statement& s) {
    const auto* word = named(target_words, s.args, s.end);
    if (!word) err_fail("unknown target");
    int target = word->second;
    if (!asm_target_isfixed() && !asm_target_available(target)) err_fail("Unknown target");
    asm_settarget(target);
    no_garbage(word_end(s.args, s.end), s.end);
    asm_target_selected();
    s.line->flags |= LINE_EVERYPASS;
}

void targetop_line(const statement& s) {
    if (asm_target_targetop(s.line, s.args) != 0) err_fail("invalid target operation");
}

// How a directive's word ends in the text.
enum class word_ends {
    blank,   // a blank or tab must follow ("org ")
    prefix,  // anything may follow ("align_code")
    whole,   // a blank, a tab or the statement end ("macro")
};

struct directive {
    std::string_view word;
    word_ends ends;
    void (*handle)(const statement& s);
};

// The text after the directive's word and its blanks, or null.
const char* match(const directive& d, const char* p, const char* end) {
    switch (d.ends) {
    case word_ends::blank: return kw_blank(p, end, d.word);
    case word_ends::prefix: return kw_prefix(p, end, d.word);
    case word_ends::whole: return asm_matchword(p, end, d.word);
    }
    return nullptr;
}

// A table of directives with, for each first character, the rows whose
// word starts with it (bit i: row i), so that a statement is compared only
// with the rows it may be.
template <std::size_t N>
struct directive_table {
    static_assert(N <= 32);
    std::array<directive, N> rows;
    std::array<uint32_t, 128> byfirst{};

    constexpr directive_table(const directive (&table)[N]) : rows(std::to_array(table)) {
        for (std::size_t i = 0; i < N; ++i) {
            auto c = static_cast<unsigned char>(rows[i].word[0]);
            byfirst[c] |= 1u << i;
            byfirst[static_cast<unsigned char>(asm_upper(static_cast<char>(c)))] |= 1u << i;
        }
    }
};

// The directives that come before any label.
constexpr directive_table dot_directives({
    {".mode", word_ends::blank, mode_line},
    {".target", word_ends::blank, target_line},
    {".targetop", word_ends::blank, targetop_line},
});

// The core directives after the label, in the order they are tried.
constexpr directive_table core_directives({
    {"org", word_ends::blank, org_line},
    {"set", word_ends::blank, [](const statement& s) { variable_line(s, true); }},
    {"equ", word_ends::blank, [](const statement& s) { variable_line(s, false); }},
    {"ds", word_ends::blank, reserve_line},
    {"db", word_ends::blank, [](const statement& s) { parse_binary_line(s.line, s.args, s.end, 1); }},
    {"dw", word_ends::blank, [](const statement& s) { parse_binary_line(s.line, s.args, s.end, 2); }},
    {"dd", word_ends::blank, [](const statement& s) { parse_binary_line(s.line, s.args, s.end, 4); }},
    {"align_code", word_ends::prefix, [](const statement& s) { align_code(s.line, s.args, s.end); }},
    {"segment", word_ends::blank, segment_line},
    {"macro", word_ends::whole,
     [](const statement& s) { asm_macro_define(s.line, s.label.data() + s.label.size(), s.args, asm_isverbose()); }},
});

// Runs the first directive of `table` that the statement at `cur` is; false
// if it is none of them.
template <std::size_t N>
bool run_directive(const directive_table<N>& table, lineobject* line, const char* cur, const char* end,
                   std::string_view label) {
    auto first = static_cast<unsigned char>(*cur);
    for (uint32_t rows = first < 128 ? table.byfirst[first] : 0; rows != 0; rows &= rows - 1) {
        const directive& d = table.rows[static_cast<std::size_t>(std::countr_zero(rows))];
        if (const char* args = match(d, cur, end)) {
            d.handle({line, args, end, label});
            return true;
        }
    }
    return false;
}

// A line that a target generated is that target's own code in its own
// layout: no label split, directive or macro applies to it (a macro named
// like a native mnemonic must not capture it), and its labels are the
// target's to define. It goes to the target whole.
void generated_line(lineobject* line) {
    if (asm_target_assemble(line, line->text) == -1) err_fail("Not a mnemonic");
}

void process(lineobject* line) {
    if (line->flags & LINE_GENERATED) return generated_line(line);
    const char* text = line->text;
    const char* end = text + line->stmtlen;
    const char* cur = line->stmt;
    const uint32_t pass = asm_getpass();

    if (*cur == '.' && run_directive(dot_directives, line, cur, end, {})) return;

    const asm_label label = asm_splitlabel(line);
    const bool haslabel = label.present;
    const char* labelend = label.end;
    cur = label.cursor;
    if (haslabel) {
        line->flags |= LINE_HASLABEL;
        if (cur >= end) {
            if (line->flags & LINE_MACROCALL) return;
            if (asm_macro_invoke(line, text)) {
                line->flags |= LINE_MACROCALL;
                line->flags &= ~LINE_HASLABEL;
                return;
            }
            label_only(line);
            return;
        }
    }
    else if (cur >= end) return;

    if (run_directive(core_directives, line, cur, end, asm_span(text, labelend))) return;

    if (pass == 1 && haslabel) seg_setlabelmark(line->segentry, true);
    if (pass == 1 && !(line->flags & LINE_MACROCALL) && asm_macro_invoke(line, cur)) {
        line->flags |= LINE_MACROCALL;
        empty_entry(line);
        return label_of_statement(line);
    }
    if (line->flags & LINE_MACROCALL) return label_of_statement(line);

    if (asm_target_assemble(line, const_cast<char*>(cur)) != -1) return label_of_statement(line);

    // Not a statement of the target: perhaps an indented segment line
    // ("name segment type"), which works once the name is in the first column.
    const char* after = asm_skipblanks(word_end(cur, end), end);
    if (asm_matchword(after, end, "segment") && asm_isblank(text[0])) {
        std::size_t drop = static_cast<std::size_t>(line->stmt - line->text);
        std::memmove(line->text, line->stmt, std::strlen(line->stmt) + 1);
        line->stmt = line->text;
        line->stmtlen -= static_cast<int>(drop);
        return process(line);
    }
    err_fail("Not a mnemonic");
}

}  // namespace

asm_label asm_splitlabel(const lineobject* line) {
    const char* text = line->text;
    const char* end = text + line->stmtlen;
    if (!asm_isnamechar(text[0]) || kw_blank(text, end, "org")) return {text, line->stmt, false};
    const char* p = text;
    while (p < end && asm_isnamechar(*p)) ++p;
    const char* labelend = p;
    p = asm_skipblanks(p, end);
    if (p < end && *p == ':') p = asm_skipblanks(p + 1, end);
    return {labelend, p, true};
}

void asm_processline(lineobject* line) {
    if (line->stmtlen > 0) process(line);
}

namespace {

void define_label(lineobject* line, uint32_t address, const char* internal) {
    if (line->flags & LINE_LABELDONE) return;
    std::string_view name = leading_word(line);
    if (!name.empty()) {
        int status = vars_labeladr_set(name, address);
        if (status == -1) err_fail("Label already used at other location");
        if (status != 0) err_fail("%s", internal);
    }
    line->flags |= LINE_LABELDONE;
}

}  // namespace

void asm_definelabel(lineobject* line, uint32_t address) {
    define_label(line, address, "Internal: vars_labeladr_set() failed(1)");
}

void asm_movelabel_cb(segentry* entry, void* data) {
    lineobject* line = entry->line;
    if (!(line->flags & LINE_LABELDONE)) return asm_definelabel_cb(entry, data);
    std::string_view name = leading_word(line);
    if (!name.empty()) vars_labeladr_move(name, entry->address);
}

void asm_definelabel_cb(segentry* entry, void* /*data*/) {
    lineobject* line = entry->line;
    if (!line || (line->flags & LINE_LABELDONE)) return;
    lineobject* keep = preproc_getcurrentline();
    preproc_setcurrentline(line);  // errors name the line of the entry
    define_label(line, entry->address, "Internal: vars_labeladr_set() failed(2)");
    preproc_setcurrentline(keep);
}
