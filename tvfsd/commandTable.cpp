#include "commands.hpp"
#include "link.hpp"
#include "openFiles.hpp"
#include "pathMapping.hpp"

namespace {

void answerStatus7(std::uint8_t*, int) { sendStatus(CMD_STATUS7, 0x07); }

constexpr CommandTable rows = {{
    // open files and file I/O
    {CMD_GETCHAR, nullptr},
    {CMD_PUTCHAR, nullptr},
    {CMD_OPENEX1, nullptr},
    {CMD_STATUS7, answerStatus7},
    {CMD_CLOSE, nullptr},
    {CMD_BLOCKREAD, nullptr},
    {CMD_BLOCKWRITE, nullptr},
    // directory search, attributes, names
    {CMD_ACCESS, nullptr},
    {CMD_FINDFIRST, nullptr},
    {CMD_FINDNEXT, nullptr},
    {CMD_GETATTRIB, nullptr},
    {CMD_SETATTRIB, nullptr},
    {CMD_DELETE, nullptr},
    {CMD_MOVE, nullptr},
    // the current folder
    {CMD_GETDEFAULTPATH, cmdGetDefaultPath},
    {CMD_SETDEFAULTPATH, cmdSetDefaultPath},
    // folders, free space, renaming
    {CMD_MAKEDIR, nullptr},
    {CMD_REMAKEDIR, nullptr},
    {CMD_FREESPACE, nullptr},
    {CMD_RENAME, nullptr},
    // positions in open files
    {CMD_TELL, nullptr},
    {CMD_SEEK, nullptr},
}};

constexpr bool inCodeOrder(const CommandTable& table) {
    for (std::size_t i = 0; i < table.size(); ++i)
        if (table[i].code != CMD_FIRST + i) return false;
    return true;
}
static_assert(inCodeOrder(rows), "one row per command code, in code order");

}  // namespace

const CommandTable commandTable = rows;

CommandHandler commandHandler(const CommandTable& table, std::uint8_t code) {
    if (code < CMD_FIRST || code > CMD_LAST) return nullptr;
    return table[code - CMD_FIRST].handler;
}
