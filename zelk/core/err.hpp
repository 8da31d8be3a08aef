// Diagnostics and console output. The first error ends the run: err_fail
// (or err_print followed by err_exit) reports it and unwinds to zelk_main,
// which returns exit code 1. Warnings go on.
#pragma once

#include <cstdarg>

// Thrown only by err_exit; caught by zelk_main. It carries "the process ends
// now with this exit code" to the top level, so the program and in-process
// callers (tests, the fuzz target) end a run the same way.
struct err_exitrequest {
    int code;
};

// "Error in file %s(%u): " (when a current line with a line number exists),
// the formatted message and a line end, on standard error.
void err_print(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void err_fail(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void err_exit(int code = 1);

void err_warning(const char* text);
[[noreturn]] void err_outofmemory();
[[noreturn]] void err_stringtoolong();
[[noreturn]] void err_fatal_open(const char* path);
[[noreturn]] void err_fatal_read(const char* path);

// Console streams. All program output goes through these two, so that a
// caller can silence a run (the fuzz target does).
void con_out(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void con_err(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void con_setquiet(bool quiet);
