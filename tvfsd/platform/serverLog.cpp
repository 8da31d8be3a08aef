#include "serverLog.hpp"

#include <cstdarg>
#include <cstring>

unsigned serverLogCounter = 0;
std::FILE* serverLogStream = stdout;

void serverLog(const char* format, ...) {
    char text[308];
    va_list args;
    va_start(args, format);
    int full = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (full < 0) text[0] = '\0';
    // A cut message keeps its line end, so the next line starts on a line of its own.
    std::size_t fmtLen = std::strlen(format);
    if (full >= static_cast<int>(sizeof text) && fmtLen > 0 && format[fmtLen - 1] == '\n')
        text[sizeof text - 2] = '\n';
    std::fprintf(serverLogStream, "[%06u] %s", serverLogCounter, text);
    serverLogCounter = serverLogCounter >= 999999 ? 0 : serverLogCounter + 1;
}
