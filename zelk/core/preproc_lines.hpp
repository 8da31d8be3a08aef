// The line store: reads the source files into one list of line objects
// (includes spliced in, directive lines handed to the preprocessor), holds
// the lines that other parts insert, and replays the list in later passes.
#pragma once

#include "lineobject.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <sys/types.h>

// One entry of a file's stack of open conditional blocks.
struct preproc_cond {
    uint32_t srcref;      // line that opened the block
    uint32_t elsesrcref;  // its #else line, 0 = none
    int state;            // PREPROC_ACTIVE, PREPROC_WAITING or PREPROC_DONE
};

constexpr int PREPROC_ACTIVE = 1;   // lines are passed on
constexpr int PREPROC_WAITING = 2;  // no branch taken yet
constexpr int PREPROC_DONE = 3;     // a branch was taken; the rest is skipped
constexpr int PREPROC_MAXDEPTH = 20;
constexpr int PREPROC_MAXFILES = 1000;
constexpr std::size_t PREPROC_MAXPATH = 1024;

// The always-active entry every file starts with.
extern preproc_cond preproc_basecond;

struct preproc_file {
    preproc_file() = default;
    preproc_file(const preproc_file&) = delete;
    preproc_file& operator=(const preproc_file&) = delete;
    ~preproc_file() {
        if (stream) std::fclose(stream);
    }

    preproc_file* older = nullptr;   // list of all opened files, newest first
    preproc_file* parent = nullptr;  // including file; none for the main file
    uint32_t index = 0;              // 1 for the main file, then 2, 3, ...
    std::FILE* stream = nullptr;     // null once closed
    bool reopenable = false;         // a regular file: it can be closed and opened again where it stopped

    // Conditional state, used by the preprocessor.
    preproc_cond* cond = &preproc_basecond;
    int depth = 0;
    int skipdepth = 0;
    preproc_cond stack[PREPROC_MAXDEPTH] = {};

    uint32_t linecount = 0;
    bool petscii = false;
    bool firstchunk = true;
    unsigned char buf[4096];
    std::size_t fill = 0;
    std::size_t pos = 0;
    int pushback = -1;
    long consumed = 0;  // file position of the end of buf, to reopen where reading stopped
    bool eof = false;
    std::string path;
    std::string pending;  // one line handed out before the next physical line
    bool haspending = false;
    dev_t device = 0;  // identity of the opened file
    ino_t inode = 0;
};

void preproc_reset();
void preproc_setprogramdir(std::string dir);
const std::string& preproc_getprogramdir();

// Opens a source file and makes it the current file (errors end the run).
void preproc_openfile(const char* name, preproc_file* includer, bool isinclude);
preproc_file* preproc_currentfile();
// Reads the next physical line of the current file into `out`
// (PREPROC_MAXLINE bytes), for a directive that continues on it; its
// length, or -1 at the end of the file.
int preproc_readcontinuation(char* out);
// Every file opened in this run, by index (1 = main file).
std::size_t preproc_filecount();
const preproc_file* preproc_getfile(uint32_t index);

lineobject* preproc_getnextline();
void preproc_rewind();
bool preproc_isreplaying();
lineobject* preproc_firstline();

// Two anchors: the current line, which messages name, and the insertion
// point, which the next inserted line follows. Handing out a line sets both
// to it; inserting a line moves only the insertion point (to the new line,
// so a series of insertions keeps its order), and naming a line for
// messages moves only the current line. Lines inserted behind the line
// handed out last are handed out next, in list order.
//
// A new line behind the insertion point, with room for `capacity`
// characters and the insertion point's srcref; null while the list is
// replayed or before any line was handed out.
lineobject* preproc_insertlineobject(std::size_t capacity);
void preproc_setlinetext(lineobject* line, const char* text);
int preproc_insertline(const char* text);  // -1 when no line can be inserted
lineobject* preproc_insertlinebefore(lineobject* line, const char* text);
void preproc_unlinkline(lineobject* line);
void preproc_setinsertpoint(lineobject* line);
lineobject* preproc_getinsertpoint();
void preproc_setcurrentline(lineobject* line);
lineobject* preproc_getcurrentline();

template <class F>
void preproc_foreachline(F fn) {
    for (lineobject* l = preproc_firstline(); l; l = l->next) fn(l);
}

inline uint32_t preproc_getlinenumber(uint32_t srcref) { return srcref & 0x3FFFFF; }
const char* preproc_getfilename(uint32_t srcref);
const char* preproc_curfilename();
uint32_t preproc_curlinenumber();

// Quoted text: '"' and '\'' open a quoted stretch unless a backslash stands
// before them. Inside it a backslash takes the next character with it, so
// only the same quote character standing on its own closes it ('\\' is
// one backslash in quotes and closes).
inline bool preproc_opensquote(const char* begin, const char* p) {
    return (*p == '"' || *p == '\'') && !(p > begin && p[-1] == '\\');
}
// The end of the quoted stretch that opens at p: behind its closing quote,
// or `end` when it is not closed.
inline const char* preproc_quoteend(const char* p, const char* end) {
    for (const char* q = p + 1; q < end; ++q) {
        if (*q == *p) return q + 1;
        if (*q == '\\' && ++q == end) break;
    }
    return end;
}

// The statement length rule: text before a ';' comment (outside quotes, not
// after a backslash) without trailing blanks and tabs.
int preproc_stmtlen(const char* text);
