/*
 * Formats diagnostics and program output and ends a run by throwing. The variadic functions pass
 * their arguments to con_vprint, where the quiet flag drops the text; error messages first get the
 * current source position from the preprocessor. The fatal functions print and then leave through
 * err_exit.
 */
#include "err.hpp"

#include "preproc_lines.hpp"

#include <cstdio>

namespace {

bool err_quiet = false;

void con_vprint(std::FILE* stream, const char* fmt, va_list ap) {
    if (!err_quiet) std::vfprintf(stream, fmt, ap);
}

void err_prefix() {
    uint32_t number = preproc_curlinenumber();
    // Line number 0 means no current line, so the message goes out without a position.
    if (number != 0) con_err("Error in file %s(%u): ", preproc_curfilename(), number);
}

void err_vprint(const char* fmt, va_list ap) {
    err_prefix();
    con_vprint(stderr, fmt, ap);
    // Writes to the stream directly, so it must test the quiet flag itself.
    if (!err_quiet) std::fputs("\n", stderr);
}

}  // namespace

void con_setquiet(bool quiet) { err_quiet = quiet; }

void con_out(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    con_vprint(stdout, fmt, ap);
    va_end(ap);
}

void con_err(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    con_vprint(stderr, fmt, ap);
    va_end(ap);
}

void err_print(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    err_vprint(fmt, ap);
    va_end(ap);
}

void err_fail(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    err_vprint(fmt, ap);
    va_end(ap);
    err_exit(1);
}

// Destructors run while the exception unwinds, which a call to exit would skip for local objects.
void err_exit(int code) { throw err_exitrequest{code}; }

void err_warning(const char* text) {
    uint32_t number = preproc_curlinenumber();
    if (number != 0) con_err("WARNING in %s(%u): %s\n", preproc_curfilename(), number, text);
    else con_err("WARNING: %s\n", text);
}

void err_outofmemory() {
    con_err("\nFATAL ERROR: Out Of Memory\n");
    err_exit(1);
}

void err_stringtoolong() {
    err_prefix();
    con_err("String too long\n");
    err_exit(1);
}

void err_fatal_open(const char* path) {
    con_err("\nFATAL ERROR: Failed to open file %s\n", path);
    err_exit(1);
}

void err_fatal_read(const char* path) {
    con_err("\nFATAL ERROR: Failed to read from file %s\n", path);
    err_exit(1);
}
