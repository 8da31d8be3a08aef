#include "preproc_lines.hpp"

#include "arena.hpp"
#include "asm_text.hpp"
#include "driver.hpp"
#include "err.hpp"
#include "preproc_directives.hpp"
#include "vars.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <vector>

preproc_cond preproc_basecond = {0, 0, PREPROC_ACTIVE};

namespace {

constexpr std::size_t PREPROC_BLOCK = 256 * 1024;

struct preproc_state {
    arena lines{PREPROC_BLOCK};  // line records
    arena texts{PREPROC_BLOCK};  // their texts, packed
    lineobject* first = nullptr;
    lineobject* lasthanded = nullptr;   // newest line handed out while reading
    lineobject* current = nullptr;      // line that diagnostics name
    lineobject* insertpoint = nullptr;  // line that the next inserted line follows
    lineobject* replaycursor = nullptr;
    bool replaying = false;
    preproc_file* newest = nullptr;
    preproc_file* curfile = nullptr;
    std::vector<std::unique_ptr<preproc_file>> files;
    bool blankrun = false;
    std::string programdir;
    lineobject scratch = {};  // holds a directive line while it is handled
    char scratchtext[PREPROC_MAXLINE] = {};
};

preproc_state preproc_S;
preproc_state* const S = &preproc_S;

// Byte translation of PETSCII source files: 0xC0..0xDF fold down to
// 0x60..0x7F, then upper and lower case letters swap.
constexpr std::array<unsigned char, 256> petscii_table = [] {
    std::array<unsigned char, 256> t{};
    for (int c = 0; c < 256; ++c) {
        int v = c;
        if (v >= 0xC0 && v <= 0xDF) v -= 0x60;
        if (v >= 0x61 && v <= 0x7A) v -= 0x20;
        else if (v >= 0x41 && v <= 0x5A) v += 0x20;
        t[c] = static_cast<unsigned char>(v);
    }
    return t;
}();

const char* basename_of(const std::string& path) {
    std::size_t cut = path.find_last_of("/\\");
    return path.c_str() + (cut == std::string::npos ? 0 : cut + 1);
}

// ---- opening and reading files -------------------------------------------

// Closes the oldest file that still has an open stream and can be opened
// again where it stopped (a pipe cannot), so that another can be opened;
// false if there is none.
bool close_oldest_open(const preproc_file* keep) {
    preproc_file* oldest = nullptr;
    for (preproc_file* f = S->newest; f; f = f->older)
        if (f->stream && f->reopenable && f != keep) oldest = f;
    if (!oldest) return false;
    std::fclose(oldest->stream);
    oldest->stream = nullptr;
    return true;
}

// A folder or a device (which may never end, like /dev/zero, or change
// something when opened, like a terminal or a tape) is no source file.
// Files and pipes are.
bool is_source_kind(mode_t mode) { return !S_ISDIR(mode) && !S_ISCHR(mode) && !S_ISBLK(mode); }

// Opens a path for reading; when the process is out of file handles, files
// further up the include chain are closed (and reopened later) to make room.
// A path that is no source file is not found; it is not even opened when
// it names a device.
std::FILE* open_stream(const std::string& path, const preproc_file* keep) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && !is_source_kind(st.st_mode)) return nullptr;
    for (;;) {
        std::FILE* f = std::fopen(path.c_str(), "rb");
        if (f && fstat(fileno(f), &st) == 0 && !is_source_kind(st.st_mode)) {
            std::fclose(f);
            return nullptr;
        }
        if (f) return f;
        if ((errno != EMFILE && errno != ENFILE) || !close_oldest_open(keep)) return nullptr;
    }
}

void reopen(preproc_file* f) {
    f->stream = open_stream(f->path, f);
    if (!f->stream) err_fatal_open(f->path.c_str());
    if (std::fseek(f->stream, f->consumed, SEEK_SET) != 0) err_fatal_open(f->path.c_str());
}

// A first chunk with no line feed and more than two carriage returns is
// PETSCII text, unless it starts with an "[ASCII" marker.
bool detect_petscii(const unsigned char* b, std::size_t n) {
    std::size_t lf = 0, cr = 0;
    for (std::size_t i = 0; i < n; ++i) {
        lf += b[i] == 0x0A;
        cr += b[i] == 0x0D;
    }
    if (lf != 0 || cr <= 2) return false;
    std::size_t at = 0;
    while (at < n && b[at] <= 0x20) ++at;
    if (n - at > 8) {
        const unsigned char* p = b + at;
        if (p[1] == '[') ++p;
        if (std::memcmp(p, "[ASCII", 6) == 0 || std::memcmp(p, "[ascii", 6) == 0) return false;
    }
    return true;
}

bool refill(preproc_file* f) {
    if (f->eof) return false;
    if (!f->stream) reopen(f);
    std::size_t n = std::fread(f->buf, 1, sizeof f->buf, f->stream);
    if (n == 0) {
        if (std::ferror(f->stream)) err_fatal_read(f->path.c_str());
        f->eof = true;
        std::fclose(f->stream);
        f->stream = nullptr;
        return false;
    }
    if (f->firstchunk) {
        f->firstchunk = false;
        f->petscii = detect_petscii(f->buf, n);
    }
    if (f->petscii)
        for (std::size_t i = 0; i < n; ++i) f->buf[i] = petscii_table[f->buf[i]];
    f->consumed += static_cast<long>(n);
    f->fill = n;
    f->pos = 0;
    return true;
}

// A line that is read but not stored (yet) is named by diagnostics through
// the scratch line object, which becomes the current line.
lineobject* scratch_line(char* text, uint32_t srcref) {
    lineobject* d = &S->scratch;
    *d = lineobject{};
    d->text = d->stmt = text;
    d->srcref = srcref;
    d->capacity = static_cast<uint16_t>(PREPROC_MAXLINE - 1);
    S->current = d;
    return d;
}

// Errors found while a line is read name that line.
[[noreturn]] void fail_in_line(preproc_file* f, const char* message) {
    S->scratchtext[0] = '\0';
    scratch_line(S->scratchtext, preproc_makesrcref(f->index, f->linecount));
    err_fail(message, PREPROC_MAXLINE);
}

inline int nextchar(preproc_file* f) {
    if (f->pushback >= 0) {
        int c = f->pushback;
        f->pushback = -1;
        return c;
    }
    if (f->pos == f->fill && !refill(f)) return -1;
    return f->buf[f->pos++];
}

// Reads one physical line into out (PREPROC_MAXLINE bytes); returns its
// length, or -1 at end of file. Every byte read counts toward the line's
// length, also those that are dropped, so that a stream that never ends a
// line (a pipe of NUL bytes) stops at the limit.
int read_physical_line(preproc_file* f, char* out) {
    ++f->linecount;
    int n = 0;     // characters kept
    int read = 0;  // bytes read, line ends aside
    bool ended = false;
    auto take = [&](unsigned char c) {
        if (read++ == PREPROC_MAXLINE - 1) fail_in_line(f, "Line too long (longer than %d bytes)");
        if (c >= 0x20 || c == '\t') out[n++] = static_cast<char>(c);
    };
    for (;;) {
        // Fast path over the buffer while no pushed-back character waits.
        if (f->pushback < 0 && f->pos < f->fill) {
            const unsigned char* b = f->buf + f->pos;
            const unsigned char* e = f->buf + f->fill;
            while (b < e && *b != '\r' && *b != '\n') take(*b++);
            f->pos = static_cast<std::size_t>(b - f->buf);
            if (b == e) continue;
        }
        int c = nextchar(f);
        if (c < 0) break;
        ended = true;
        if (c == '\r' || c == '\n') {
            int d = nextchar(f);
            if (d >= 0 && !(d == (c == '\r' ? '\n' : '\r'))) f->pushback = d;
            break;
        }
        take(static_cast<unsigned char>(c));
    }
    out[n] = '\0';
    return (n == 0 && !ended) ? -1 : n;
}

// ---- line objects ----------------------------------------------------------

// A line handed out is the line messages name and the one that lines
// inserted while it is processed follow.
lineobject* hand_out(lineobject* l) {
    S->current = l;
    S->insertpoint = l;
    return l;
}

// Room for a text of `capacity` characters and its NUL.
char* new_text(std::size_t capacity) { return static_cast<char*>(S->texts.alloc(capacity + 1, 1)); }

lineobject* new_line(std::size_t capacity) {
    auto* l = S->lines.make<lineobject>();
    l->text = new_text(capacity);
    l->text[0] = '\0';
    l->stmt = l->text;
    l->capacity = static_cast<uint16_t>(std::min<std::size_t>(capacity, UINT16_MAX));
    return l;
}

void set_statement(lineobject* l) {
    char* p = l->text;
    while (asm_isblank(*p)) ++p;
    l->stmt = p;
    l->stmtlen = preproc_stmtlen(l->text);
}

void link_after(lineobject* at, lineobject* l) {
    l->prev = at;
    if (at) {
        l->next = at->next;
        if (at->next) at->next->prev = l;
        at->next = l;
    }
    else {
        l->next = S->first;
        if (S->first) S->first->prev = l;
        S->first = l;
    }
}

lineobject* store_line(const char* text, std::size_t len, uint32_t srcref) {
    lineobject* l = new_line(len);
    std::memcpy(l->text, text, len + 1);
    l->srcref = srcref;
    set_statement(l);
    link_after(S->lasthanded, l);
    S->lasthanded = l;
    return hand_out(l);
}

void set_pending_marker(preproc_file* f) {
    f->pending = ";[File: " + f->path + "]";
    f->haspending = true;
}

// Reads, preprocesses and stores the next line of the source; null when
// the main file has ended.
lineobject* read_next_line() {
    char* buf = S->scratchtext;
    for (;;) {
        preproc_file* f = S->curfile;
        if (!f) return nullptr;
        int len;
        if (f->haspending) {
            // A marker line is a line of its own: it ends a run of blank lines.
            f->haspending = false;
            S->blankrun = false;
            if (f->pending.size() >= PREPROC_MAXLINE) err_stringtoolong();
            len = static_cast<int>(f->pending.size());
            std::memcpy(buf, f->pending.c_str(), f->pending.size() + 1);
        }
        else {
            len = read_physical_line(f, buf);
            if (len < 0) {
                if (f->depth > 0) fail_in_line(f, "Missing #endif at end of file");
                S->curfile = f->parent;
                if (S->curfile) set_pending_marker(S->curfile);
                continue;
            }
            const char* p = buf;
            while (asm_isblank(*p)) ++p;
            if (*p == '\0') {
                if (S->blankrun) continue;
                S->blankrun = true;
                buf[0] = '\0';
                len = 0;
            }
            else S->blankrun = false;
        }
        uint32_t srcref = preproc_makesrcref(f->index, f->linecount);
        const char* p = buf;
        while (asm_isblank(*p)) ++p;
        if (*p == '#') {
            lineobject* d = scratch_line(buf, srcref);
            d->stmt = const_cast<char*>(p);
            preproc_directive(p + 1, d);
            S->current = S->lasthanded;
            continue;
        }
        if (f->cond->state != PREPROC_ACTIVE) continue;
        if (vars_define_count() > 0) {
            scratch_line(buf, srcref);  // substitution errors name this line
            preproc_substitute(buf, PREPROC_MAXLINE, false);
            len = static_cast<int>(std::strlen(buf));
        }
        return store_line(buf, static_cast<std::size_t>(len), srcref);
    }
}

std::string normalise_name(const char* name) {
    std::string s(name);
    std::size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    std::size_t e = s.find_last_not_of(" \t");
    s = s.substr(b, e - b + 1);
    // '/' is the separator of this host system already.
    return s;
}

}  // namespace

void preproc_reset() { preproc_S = preproc_state{}; }

void preproc_setprogramdir(std::string dir) { S->programdir = std::move(dir); }
const std::string& preproc_getprogramdir() { return S->programdir; }

void preproc_openfile(const char* name, preproc_file* includer, bool isinclude) {
    if (std::strlen(name) >= PREPROC_MAXPATH) err_stringtoolong();
    if (S->files.size() >= PREPROC_MAXFILES) err_fail("Too many files included.");
    std::string path = normalise_name(name);
    if (path.empty()) err_fail("Filename required");

    // An include not found under its own name is looked for below the
    // program's folder; each candidate is made only when the one before
    // did not open.
    std::FILE* stream = open_stream(path, nullptr);
    if (!stream && isinclude)
        for (const char* sub : {"include/", "../include/"}) {
            std::string candidate = normalise_name((S->programdir + sub + path).c_str());
            if (candidate.size() > PREPROC_MAXPATH - 2) err_fail("File not found: %s", name);
            stream = open_stream(candidate, nullptr);
            if (stream) {
                path = candidate;
                zelk_compat_switchon();
                break;
            }
        }
    if (!stream) err_fail("File not found: %s", name);

    auto rec = std::make_unique<preproc_file>();
    rec->older = S->newest;
    rec->parent = includer;
    rec->index = static_cast<uint32_t>(S->files.size() + 1);
    rec->stream = stream;
    rec->path = path;
    struct stat st;
    if (fstat(fileno(stream), &st) == 0) {
        rec->device = st.st_dev;
        rec->inode = st.st_ino;
        rec->reopenable = S_ISREG(st.st_mode);
    }
    set_pending_marker(rec.get());
    S->newest = rec.get();
    S->curfile = rec.get();
    S->files.push_back(std::move(rec));
}

preproc_file* preproc_currentfile() { return S->curfile; }

int preproc_readcontinuation(char* out) {
    preproc_file* f = S->curfile;
    return f ? read_physical_line(f, out) : -1;
}

std::size_t preproc_filecount() { return S->files.size(); }
const preproc_file* preproc_getfile(uint32_t index) {
    return index >= 1 && index <= S->files.size() ? S->files[index - 1].get() : nullptr;
}

lineobject* preproc_getnextline() {
    if (S->replaying) {
        lineobject* l = S->replaycursor;
        if (!l) return nullptr;
        S->replaycursor = l->next;
        return hand_out(l);
    }
    lineobject* queued = S->lasthanded ? S->lasthanded->next : S->first;
    if (queued) {
        S->lasthanded = queued;
        return hand_out(queued);
    }
    return read_next_line();
}

void preproc_rewind() {
    if (!S->first) return;
    S->replaying = true;
    S->replaycursor = S->first;
}

bool preproc_isreplaying() { return S->replaying; }
lineobject* preproc_firstline() { return S->first; }

// Inserting moves the insertion point only: the line that messages name
// stays the line being processed. The new line comes from where it stands.
lineobject* preproc_insertlineobject(std::size_t capacity) {
    if (S->replaying || !S->insertpoint) return nullptr;
    lineobject* l = new_line(capacity);
    l->srcref = S->insertpoint->srcref;
    link_after(S->insertpoint, l);
    S->insertpoint = l;
    return l;
}

void preproc_setlinetext(lineobject* line, const char* text) {
    if (text != line->text) {
        std::size_t len = std::strlen(text);
        if (len > line->capacity) {
            line->text = new_text(len);
            line->capacity = static_cast<uint16_t>(std::min<std::size_t>(len, UINT16_MAX));
        }
        std::memmove(line->text, text, len + 1);
    }
    set_statement(line);
}

int preproc_insertline(const char* text) {
    lineobject* l = preproc_insertlineobject(std::strlen(text));
    if (!l) return -1;
    preproc_setlinetext(l, text);
    return 0;
}

lineobject* preproc_insertlinebefore(lineobject* line, const char* text) {
    lineobject* l = new_line(std::strlen(text));
    l->srcref = line->srcref;
    preproc_setlinetext(l, text);
    link_after(line->prev, l);
    return l;
}

void preproc_unlinkline(lineobject* line) {
    if (line->prev) line->prev->next = line->next;
    else S->first = line->next;
    if (line->next) line->next->prev = line->prev;
    if (S->lasthanded == line) S->lasthanded = line->prev;
    if (S->replaycursor == line) S->replaycursor = line->next;
    if (S->current == line) S->current = line->prev;
    if (S->insertpoint == line) S->insertpoint = line->prev;
}

void preproc_setinsertpoint(lineobject* line) { S->insertpoint = line; }
lineobject* preproc_getinsertpoint() { return S->insertpoint; }
void preproc_setcurrentline(lineobject* line) { S->current = line; }
lineobject* preproc_getcurrentline() { return S->current; }

const char* preproc_getfilename(uint32_t srcref) {
    const preproc_file* f = preproc_getfile(srcref >> 22);
    return f ? basename_of(f->path) : "<unknown file>";
}

const char* preproc_curfilename() {
    return S->current ? preproc_getfilename(S->current->srcref) : "<unknown file>";
}

uint32_t preproc_curlinenumber() { return S->current ? preproc_getlinenumber(S->current->srcref) : 0; }

int preproc_stmtlen(const char* text) {
    const char* p = text;
    const char* end = nullptr;  // found at the first quote
    for (;;) {
        p += std::strcspn(p, ";\"'");
        if (*p == '\0') break;
        if (preproc_opensquote(text, p)) {
            if (!end) end = p + std::strlen(p);
            p = preproc_quoteend(p, end);
        }
        else if (*p == ';' && !(p != text && p[-1] == '\\')) break;
        else ++p;
    }
    while (p > text && asm_isblank(p[-1])) --p;
    return static_cast<int>(p - text);
}
