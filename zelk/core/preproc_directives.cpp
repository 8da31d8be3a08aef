// The preprocessor: directive lines (#define, #undef, #if and its family,
// #include, #error, #warning) and define substitution.
#include "preproc_directives.hpp"

#include "asm_pass.hpp"
#include "err.hpp"
#include "expr.hpp"
#include "preproc_lines.hpp"
#include "vars.hpp"

#include <cstring>
#include <string>
#include <string_view>

namespace {

constexpr std::size_t PREPROC_MAXDEFINE = 4096;  // a define value, with its continuation lines
constexpr std::size_t PREPROC_MAXWORD = 2046;
constexpr int PREPROC_MAXROUNDS = 100;  // substitution rounds before a cycle is reported

char* skip_blanks(char* p) {
    while (asm_isblank(*p)) ++p;
    return p;
}

[[noreturn]] void syntax_error() { err_fail("Preprocessor Error"); }

// ---- conditional blocks -----------------------------------------------------

void push_block(preproc_file* f, uint32_t srcref, int state) {
    if (f->depth == PREPROC_MAXDEPTH) err_fail("Too many ifdef's.");
    f->stack[f->depth] = {srcref, 0, state};
    f->cond = &f->stack[f->depth++];
}

void pop_block(preproc_file* f) {
    --f->depth;
    f->cond = f->depth > 0 ? &f->stack[f->depth - 1] : &preproc_basecond;
}

// ---- directive arguments ---------------------------------------------------

// The directive's name argument: the first word up to a blank or tab. `rest`
// is set to the text after it.
std::string_view name_argument(char* arg, char** rest) {
    char* p = arg;
    while (*p && !asm_isblank(*p)) ++p;
    *rest = p;
    return {arg, static_cast<std::size_t>(p - arg)};
}

// Only a comment (cut off already) may follow the argument.
void no_garbage(char* rest) {
    if (*skip_blanks(rest) != '\0') syntax_error();
}

// A copy of the argument with its defines substituted.
struct substituted {
    char text[PREPROC_MAXLINE];
    substituted(const char* arg, bool ifmode) {
        std::strcpy(text, arg);
        preproc_substitute(text, sizeof text, ifmode);
    }
};

// ---- the directives ----------------------------------------------------------

void open_if(char* arg, lineobject* line, preproc_file* f) {
    substituted expr(arg, true);
    if (f->depth == PREPROC_MAXDEPTH) err_fail("Too many ifdef's.");
    uint32_t value = 0;
    if (expr_evaluate(expr.text, &value, false) != EXPR_OK) err_fail("Failed to evaluate #if statement");
    push_block(f, line->srcref, value != 0 ? PREPROC_ACTIVE : PREPROC_WAITING);
}

void open_ifdef(char* arg, lineobject* line, preproc_file* f, bool wanted) {
    char* rest;
    std::string_view name = name_argument(arg, &rest);
    if (name.empty()) syntax_error();
    push_block(f, line->srcref, vars_define_isset(name) == wanted ? PREPROC_ACTIVE : PREPROC_WAITING);
    no_garbage(rest);
}

void d_if(char* arg, lineobject* line, preproc_file* f) { open_if(arg, line, f); }
void d_ifdef(char* arg, lineobject* line, preproc_file* f) { open_ifdef(arg, line, f, true); }
void d_ifndef(char* arg, lineobject* line, preproc_file* f) { open_ifdef(arg, line, f, false); }

void check_no_else_yet(const preproc_file* f) {
    if (f->cond->elsesrcref != 0)
        err_fail("Doubled #else, last #else was in line %u", preproc_getlinenumber(f->cond->elsesrcref));
}

void d_else(char* arg, lineobject* line, preproc_file* f) {
    if (f->depth == 0) err_fail("#else without #ifdef");
    check_no_else_yet(f);
    preproc_cond* c = f->cond;
    c->elsesrcref = line->srcref;
    if (c->state == PREPROC_ACTIVE) c->state = PREPROC_WAITING;
    else if (c->state == PREPROC_WAITING) c->state = PREPROC_ACTIVE;
    no_garbage(arg);
}

void d_elif(char* arg, lineobject* line, preproc_file* f) {
    if (f->depth == 0) err_fail("#elif without #ifdef");
    check_no_else_yet(f);
    preproc_cond* c = f->cond;
    if (c->state == PREPROC_ACTIVE) c->state = PREPROC_DONE;
    else if (c->state == PREPROC_WAITING) {
        // No branch taken yet: this line opens the block anew, like #if.
        pop_block(f);
        open_if(arg, line, f);
    }
}

void d_endif(char* arg, lineobject* /*line*/, preproc_file* f) {
    if (f->depth == 0) err_fail("#endif without #ifdef");
    pop_block(f);
    no_garbage(arg);
}

// A value ending with '\' continues on the next physical line, each cut at
// its comment; an empty continuation line ends the value.
void append_continuations(std::string& value) {
    char next[PREPROC_MAXLINE];
    while (!value.empty() && value.back() == '\\') {
        if (preproc_readcontinuation(next) < 0) syntax_error();
        next[preproc_stmtlen(next)] = '\0';
        value.pop_back();
        value += next;
        if (value.size() > PREPROC_MAXDEFINE) err_stringtoolong();
        if (next[0] == '\0') break;
    }
}

void d_define(char* arg, lineobject* line, preproc_file* /*f*/) {
    char* rest;
    std::string_view name = name_argument(arg, &rest);
    if (name.empty()) syntax_error();
    std::string value(skip_blanks(rest));
    append_continuations(value);
    uint32_t srcref = line->srcref;
    if (vars_define_set(name, value.empty() ? nullptr : value.c_str(), &srcref) == -3)
        err_fail("Define was already set in file %s(%u)", preproc_getfilename(srcref), preproc_getlinenumber(srcref));
}

void d_undef(char* arg, lineobject* /*line*/, preproc_file* /*f*/) {
    char* rest;
    std::string_view name = name_argument(arg, &rest);
    if (name.empty()) syntax_error();
    vars_define_delete(name);
    no_garbage(rest);
}

void d_include(char* arg, lineobject* /*line*/, preproc_file* f) {
    substituted text(arg, false);
    char* open = std::strpbrk(text.text, "\"<");
    if (!open) syntax_error();
    char* close = std::strchr(open + 1, *open == '"' ? '"' : '>');
    if (!close) syntax_error();
    if (close - open - 1 >= static_cast<std::ptrdiff_t>(PREPROC_MAXPATH)) err_stringtoolong();
    *close = '\0';
    preproc_openfile(open + 1, f, true);
}

void d_error(char* arg, lineobject* /*line*/, preproc_file* /*f*/) {
    substituted text(arg, false);
    err_fail("%s", text.text);
}

void d_warning(char* arg, lineobject* /*line*/, preproc_file* /*f*/) {
    substituted text(arg, false);
    err_warning(text.text);
}

// How a directive takes part in skipping an inactive block.
enum class cond_role {
    none,    // ignored while inactive
    opener,  // counted (not evaluated) while inactive
    branch,  // handled while inactive when no nested block is being skipped
};

struct directive_row {
    std::string_view name;
    bool needsblank;  // the name must be followed by a blank or tab; else it is a prefix
    cond_role role;
    void (*run)(char* arg, lineobject* line, preproc_file* f);
};

constexpr directive_row directives[] = {
    {"define", true, cond_role::none, d_define},
    {"undef", true, cond_role::none, d_undef},
    {"if", true, cond_role::opener, d_if},
    {"ifdef", true, cond_role::opener, d_ifdef},
    {"ifndef", true, cond_role::opener, d_ifndef},
    {"else", false, cond_role::branch, d_else},
    {"elif", false, cond_role::branch, d_elif},
    {"endif", false, cond_role::branch, d_endif},
    {"include", false, cond_role::none, d_include},
    {"error", false, cond_role::none, d_error},
    {"warning", false, cond_role::none, d_warning},
};

// The row whose name starts `text`; `arg` is set to the text after the name
// and its blanks.
const directive_row* find_directive(char* text, char** arg) {
    std::size_t len = std::strlen(text);
    for (const directive_row& d : directives) {
        std::size_t n = d.name.size();
        if (len < n || !asm_equalword({text, n}, d.name)) continue;
        if (d.needsblank && !asm_isblank(text[n])) continue;
        *arg = skip_blanks(text + n);
        return &d;
    }
    return nullptr;
}

// ---- define substitution -----------------------------------------------------

struct substitution {
    bool ifmode = false;
    std::size_t limit = 0;  // characters the result may hold
    int round = 0;
    std::string first;   // the first name replaced in this call
    bool hasfirst = false;
};

// "defined (name )" behind the word "defined": blanks may stand before the
// '(' and before the ')', the name follows the '(' directly. The text after
// the closing parenthesis, or null when the text does not have that form.
const char* defined_form(const char* p, std::string_view* name) {
    while (asm_isblank(*p)) ++p;
    if (*p != '(') return nullptr;
    ++p;
    const char* b = p;
    while (asm_isnamechar(*p)) ++p;
    if (p == b) return nullptr;
    *name = {b, static_cast<std::size_t>(p - b)};
    while (asm_isblank(*p)) ++p;
    return *p == ')' ? p + 1 : nullptr;
}

void put(std::string& out, std::string_view text, const substitution& s) {
    if (out.size() + text.size() > s.limit) err_stringtoolong();
    out += text;
}

// One round over `in` into `out`; true if anything was replaced.
bool substitute_round(const char* in, std::string& out, substitution& s) {
    out.clear();
    bool replaced = false;
    const char* p = in;
    const char* end = in + std::strlen(in);
    while (*p) {
        if (preproc_opensquote(in, p)) {
            const char* q = preproc_quoteend(p, end);
            put(out, {p, static_cast<std::size_t>(q - p)}, s);
            p = q;
            continue;
        }
        if (!asm_isnamechar(*p)) {
            const char* q = p + 1;
            while (*q && !asm_isnamechar(*q) && !preproc_opensquote(in, q)) ++q;
            put(out, {p, static_cast<std::size_t>(q - p)}, s);
            p = q;
            continue;
        }
        const char* q = p;
        while (asm_isnamechar(*q)) ++q;
        std::string_view word(p, static_cast<std::size_t>(q - p));
        if (word.size() > PREPROC_MAXWORD) err_stringtoolong();
        p = q;
        std::string_view name;
        const char* after;
        if (s.ifmode && asm_equalword(word, "defined") && (after = defined_form(q, &name))) {
            put(out, vars_define_isset(name) ? "1" : "0", s);
            replaced = true;
            p = after;
            continue;
        }
        const char* value = vars_define_get(word);
        // A name that stands for itself (directly or through other names)
        // is left alone once it comes round again.
        bool again = s.round > 1 && !replaced && s.hasfirst && word == s.first;
        if (!value || again) {
            put(out, word, s);
            continue;
        }
        put(out, value, s);
        replaced = true;
        if (!s.hasfirst) {
            s.first.assign(word);
            s.hasfirst = true;
        }
    }
    return replaced;
}

}  // namespace

void preproc_directive(const char* text, lineobject* line) {
    char buf[PREPROC_MAXLINE];
    std::size_t n = static_cast<std::size_t>(preproc_stmtlen(text));
    std::memcpy(buf, text, n);
    buf[n] = '\0';

    preproc_file* f = preproc_currentfile();
    char* arg = nullptr;
    const directive_row* d = find_directive(buf, &arg);
    if (f->cond->state != PREPROC_ACTIVE) {
        if (!d || d->role == cond_role::none) return;
        if (d->role == cond_role::opener) {
            ++f->skipdepth;
            return;
        }
        if (f->skipdepth > 0) {
            if (d->run == d_endif) --f->skipdepth;
            return;
        }
    }
    if (!d) syntax_error();
    d->run(arg, line, f);
    if (f->cond->state != PREPROC_ACTIVE) f->skipdepth = 0;
}

void preproc_substitute(char* text, std::size_t bufsize, bool ifmode) {
    static std::string work[2];
    substitution s;
    s.ifmode = ifmode;
    s.limit = bufsize - 1;
    const char* in = text;
    int replacing = 0;
    for (;;) {
        ++s.round;
        std::string& out = work[s.round & 1];
        if (!substitute_round(in, out, s)) break;
        // A later round that gives back the text it was given replaced only
        // names standing for themselves (#define A A): every further round
        // would do the same, so the text is final.
        if (s.round > 1 && out == in) break;
        if (++replacing > PREPROC_MAXROUNDS) err_fail("Recursive macro detected");
        in = out.c_str();
    }
    if (in != text) std::memcpy(text, in, std::strlen(in) + 1);
}
