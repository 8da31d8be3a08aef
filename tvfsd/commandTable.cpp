/*
 * Maps a command code to its handler and log name through one constant table, and writes the log
 * lines and status answers that carry that name. Both lookups check the range, then index by the
 * distance from CMD_FIRST, so row order matters. The two variadic functions share one helper that
 * puts the name before the message.
 */
#include "commands.hpp"
#include "dirCommands.hpp"
#include "fileCommands.hpp"
#include "link.hpp"
#include "platform/serverLog.hpp"

#include <cstdarg>
#include <string>

namespace {

void answerStatus7(std::uint8_t*, int) { sendStatus(CMD_STATUS7, 0x07); }

constexpr CommandTable rows = {{
    // open files and file I/O
    {CMD_GETCHAR, "CMD_GETCHAR", cmdGetChar},
    {CMD_PUTCHAR, "CMD_PUTCHAR", cmdPutChar},
    {CMD_OPENEX1, "CMD_OPENEX1", cmdOpenEx1},
    {CMD_STATUS7, "", answerStatus7},
    {CMD_CLOSE, "CMD_CLOSE", cmdClose},
    {CMD_BLOCKREAD, "CMD_BLOCKREAD", cmdBlockRead},
    {CMD_BLOCKWRITE, "CMD_BLOCKWRITE", cmdBlockWrite},
    // directory search, attributes, names
    {CMD_ACCESS, "CMD_ACCESS", cmdAccess},
    {CMD_FINDFIRST, "CMD_FINDFIRST", cmdFindFirst},
    {CMD_FINDNEXT, "CMD_FINDNEXT", cmdFindNext},
    {CMD_GETATTRIB, "CMD_GETATTRIB", cmdGetAttrib},
    {CMD_SETATTRIB, "CMD_SETATTRIB", cmdSetAttrib},
    {CMD_DELETE, "CMD_DELETE", cmdDelete},
    {CMD_MOVE, "CMD_MOVE", cmdMove},
    // the current folder
    {CMD_GETDEFAULTPATH, "CMD_GETDEFAULTPATH", cmdGetDefaultPath},
    {CMD_SETDEFAULTPATH, "CMD_SETDEFAULTPATH", cmdSetDefaultPath},
    // folders, free space, renaming
    {CMD_MAKEDIR, "CMD_MAKEDIR", cmdMakeDir},
    {CMD_REMAKEDIR, "CMD_REMAKEDIR", cmdRemakeDir},
    {CMD_FREESPACE, "CMD_FREESPACE", cmdFreeSpace},
    {CMD_RENAME, "CMD_RENAME", cmdRename},
    // positions in open files
    {CMD_TELL, "CMD_TELL", cmdTell},
    {CMD_SEEK, "CMD_SEEK", cmdSeek},
}};

// Row 4 must hold 0x84, for example. A missing row fails too, because the array's tail is
// zero-filled and code 0 matches no index.
constexpr bool inCodeOrder(const CommandTable& table) {
    for (std::size_t i = 0; i < table.size(); ++i)
        if (table[i].code != CMD_FIRST + i) return false;
    return true;
}
static_assert(inCodeOrder(rows), "one row per command code, in code order");

}  // namespace

// Linkage is external only through the header's extern declaration; a namespace-scope const is
// otherwise local.
const CommandTable commandTable = rows;

// 0x8C gives index 12, cmdDelete. Callers must test for null, which a row without a handler also
// yields.
CommandHandler commandHandler(const CommandTable& table, std::uint8_t code) {
    if (code < CMD_FIRST || code > CMD_LAST) return nullptr;
    return table[code - CMD_FIRST].handler;
}

const char* commandName(std::uint8_t code) {
    if (code < CMD_FIRST || code > CMD_LAST) return "";
    return rows[code - CMD_FIRST].name;
}

namespace {

// Consumes `args`; the caller keeps the va_start and va_end pair.
void logCommandArgs(std::uint8_t code, const char* format, va_list args) {
    // The name holds no '%': it may lead the format.
    const std::string full = std::string(commandName(code)) + " - " + format;
    serverLogArgs(full.c_str(), args);
}

}  // namespace

void logCommand(std::uint8_t code, const char* format, ...) {
    va_list args;
    va_start(args, format);
    logCommandArgs(code, format, args);
    va_end(args);
}

// Repeats logCommand's argument handling because a variadic function cannot pass its `...` on.
void answerLogged(std::uint8_t code, std::uint8_t status, const char* format, ...) {
    va_list args;
    va_start(args, format);
    logCommandArgs(code, format, args);
    va_end(args);
    sendStatus(code, status);
}
