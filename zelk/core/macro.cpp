// Macros: a definition records the body lines that follow the `macro` line
// up to `endmacro`; an invocation inserts the body behind the invoking line,
// with the parameters replaced by the arguments and the body's labels made
// local to the expansion.
#include "macro.hpp"

#include "asm_pass.hpp"
#include "err.hpp"
#include "preproc_lines.hpp"
#include "vars.hpp"

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct asm_macro {
    asm_macro* next;         // older macro
    uint32_t number;         // 1 for the first macro defined
    lineobject* definition;  // the `macro` line; the body lines follow it
    uint32_t bodylines;
    std::string labels;      // labels defined in the body, each followed by a blank
    std::string params;      // parameter names, each followed by a blank
    std::vector<std::string_view> labelnames;  // views into labels
    std::vector<std::string_view> paramnames;  // views into params
};

namespace {

constexpr std::size_t ASM_MACRO_MAXLABELS = 509;  // characters of the label list
constexpr std::size_t ASM_MACRO_MAXPARAMS = 255;  // characters of the parameter list
// Expansions nest at most this deep. An expansion is plain text, so a macro
// that invokes itself never ends.
constexpr uint32_t ASM_MACRO_MAXDEPTH = 255;

struct macro_state {
    std::vector<std::unique_ptr<asm_macro>> records;
    asm_macro* head = nullptr;
    uint32_t expansions = 0;
};

macro_state M;

std::vector<std::string_view> split_list(const std::string& list) {
    std::vector<std::string_view> names;
    std::size_t at = 0;
    for (std::size_t blank; (blank = list.find(' ', at)) != std::string::npos; at = blank + 1)
        names.emplace_back(list.data() + at, blank - at);
    return names;
}

// The parameter list: the text after "macro" without blanks and tabs, each
// ',' separating two names.
std::string parameter_list(const char* p, const char* end) {
    std::string list;
    for (; p < end; ++p) {
        if (asm_isblank(*p)) continue;
        list += *p == ',' ? ' ' : *p;
    }
    list += ' ';
    if (list.size() > ASM_MACRO_MAXPARAMS) err_stringtoolong();
    return list;
}

// One line after the `macro` line: records its label; true when it is the
// `endmacro` line that ends the body.
bool read_body_line(asm_macro* m, lineobject* line) {
    const char* end = line->text + line->stmtlen;
    asm_label label = asm_splitlabel(line);
    if (label.present) {
        std::string_view name = asm_span(line->text, label.end);
        if (asm_equalword(name, "endmacro")) err_fail("Illegal label name\n");
        line->flags |= LINE_HASLABEL;
        if (m->labels.size() + name.size() + 1 > ASM_MACRO_MAXLABELS) err_fail("The macro contains too many labels\n");
        m->labels.append(name);
        m->labels += ' ';
    }
    const char* after = asm_matchword(label.cursor, end, "endmacro");
    if (!after) return false;
    if (after < end) err_fail("Line ends with garbage characters\n");
    return true;
}

// Word characters of the expansion: names, and for parameters also the
// characters 0x40..0x5B and '#', '(', ')', ']'.
bool is_paramchar(char c) {
    return asm_isnamechar(c) || (c >= 0x40 && c <= 0x5B) || c == '#' || c == '(' || c == ')' || c == ']';
}

int index_of(const std::vector<std::string_view>& names, std::string_view word) {
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == word) return static_cast<int>(i);
    return -1;
}

// The arguments of an invocation: separated by commas outside quotes, each
// without the blanks before it.
std::vector<std::string_view> split_arguments(const char* p, const char* end) {
    std::vector<std::string_view> args;
    const char* begin = p;
    for (;;) {
        while (p < end && asm_isblank(*p)) ++p;
        const char* start = p;
        while (p < end && *p != ',') p = preproc_opensquote(begin, p) ? preproc_quoteend(p, end) : p + 1;
        args.push_back(asm_span(start, p));
        if (p >= end) break;
        ++p;
    }
    return args;
}

struct expansion {
    const asm_macro* macro;
    std::string prefix;  // "__m<counter in hex>_"
    std::vector<std::string_view> args;

    // The body line with its labels and parameters replaced.
    std::string line_text(const lineobject* body) const {
        const char* text = body->text;
        const char* end = text + body->stmtlen;
        std::string out;
        for (const char* p = text; p < end;) {
            if (preproc_opensquote(text, p)) {
                const char* q = preproc_quoteend(p, end);
                out.append(p, q);
                p = q;
                continue;
            }
            if (!is_paramchar(*p)) {
                out += *p++;
                continue;
            }
            const char* q = p;
            while (q < end && asm_isnamechar(*q)) ++q;
            if (q > p && index_of(macro->labelnames, asm_span(p, q)) >= 0) {
                out += prefix;
                out.append(p, q);
                p = q;
                continue;
            }
            q = p;
            while (q < end && is_paramchar(*q)) ++q;
            int n = index_of(macro->paramnames, asm_span(p, q));
            if (n < 0) out.append(p, q);
            else if (static_cast<std::size_t>(n) < args.size()) out.append(args[static_cast<std::size_t>(n)]);
            p = q;
        }
        out += end;  // the comment, unchanged
        if (out.size() >= PREPROC_MAXLINE) err_stringtoolong();
        return out;
    }
};

// A body line that selects a segment keeps its names.
bool is_segment_line(const lineobject* body) {
    return asm_matchword(asm_splitlabel(body).cursor, body->text + body->stmtlen, "segment") != nullptr;
}

}  // namespace

void asm_macro_init() { M = macro_state{}; }
void asm_macro_free() { M = macro_state{}; }

void asm_macro_define(lineobject* line, const char* labelend, const char* text, bool verbose) {
    std::string_view name = asm_span(line->text, labelend);
    if (name.empty()) err_fail("Missing name of macro");
    auto record = std::make_unique<asm_macro>();
    asm_macro* m = record.get();
    m->next = M.head;
    m->number = M.head ? M.head->number + 1 : 1;
    m->definition = line;
    m->bodylines = 0;
    M.records.push_back(std::move(record));
    M.head = m;
    if (vars_macro_add(name, m) != 0)
        err_fail("A macro with name '%.*s' was already defined.", static_cast<int>(name.size()), name.data());
    m->params = parameter_list(text, line->text + line->stmtlen);

    while (lineobject* body = preproc_getnextline()) {
        if (verbose) con_out("M %u: %s\n", preproc_getlinenumber(body->srcref), body->text);
        if (read_body_line(m, body)) break;
        ++m->bodylines;
    }
    m->labelnames = split_list(m->labels);
    m->paramnames = split_list(m->params);
}

int asm_macro_invoke(lineobject* line, const char* cursor) {
    const char* end = line->text + line->stmtlen;
    const char* p = cursor;
    while (p < end && asm_isnamechar(*p)) ++p;
    asm_macro* m = nullptr;
    if (p == cursor || vars_macro_get(asm_span(cursor, p), &m) != 0) return 0;
    // A word in the first column is a label-only line (perhaps with its
    // ':'): an invocation without arguments.
    const char* args = cursor == line->text ? end : p;
    asm_macro_expand(m, line, args, end);
    return 1;
}

void asm_macro_expand(asm_macro* m, lineobject* line, const char* argstart, const char* argend) {
    ++M.expansions;
    uint32_t depth = line->macrodepth + 1;
    if (depth > ASM_MACRO_MAXDEPTH) err_fail("Recursive macro detected");
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "__m%x_", M.expansions);
    expansion x{m, prefix, split_arguments(argstart, argend)};

    const lineobject* body = m->definition;
    for (uint32_t i = 0; i < m->bodylines; ++i) {
        body = body->next;
        int status = is_segment_line(body) ? preproc_insertline(body->text) : preproc_insertline(x.line_text(body).c_str());
        if (status != 0) continue;  // refused while the list is replayed
        preproc_getinsertpoint()->macrodepth = depth;
    }
}
