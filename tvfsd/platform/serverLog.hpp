// The numbered log: "[%06u] %s" on standard output.
#pragma once

#include <cstdarg>
#include <cstdio>

// Number of the next log line; after 999999 it starts again at 0.
extern unsigned serverLogCounter;
// Where the log goes; standard output unless a test says otherwise.
extern std::FILE* serverLogStream;

// Formats the message as printf does, at most 307 characters, and writes it
// behind the line number. Every byte outside printable ASCII in the text of
// a %s or %c argument (names the machine sends) is shown as \xNN.
void serverLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
// serverLog with the arguments in `args`.
void serverLogArgs(const char* format, va_list args);
// Logs one of the server's own fixed messages as it stands.
void serverLogMessage(const char* message);
