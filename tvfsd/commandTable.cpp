#include "commands.hpp"
#include "dirCommands.hpp"
#include "fileCommands.hpp"
#include "link.hpp"

namespace {

void answerStatus7(std::uint8_t*, int) { sendStatus(CMD_STATUS7, 0x07); }

constexpr CommandTable rows = {{
    // open files and file I/O
    {CMD_GETCHAR, cmdGetChar},
    {CMD_PUTCHAR, cmdPutChar},
    {CMD_OPENEX1, cmdOpenEx1},
    {CMD_STATUS7, answerStatus7},
    {CMD_CLOSE, cmdClose},
    {CMD_BLOCKREAD, cmdBlockRead},
    {CMD_BLOCKWRITE, cmdBlockWrite},
    // directory search, attributes, names
    {CMD_ACCESS, cmdAccess},
    {CMD_FINDFIRST, cmdFindFirst},
    {CMD_FINDNEXT, cmdFindNext},
    {CMD_GETATTRIB, cmdGetAttrib},
    {CMD_SETATTRIB, cmdSetAttrib},
    {CMD_DELETE, cmdDelete},
    {CMD_MOVE, cmdMove},
    // the current folder
    {CMD_GETDEFAULTPATH, cmdGetDefaultPath},
    {CMD_SETDEFAULTPATH, cmdSetDefaultPath},
    // folders, free space, renaming
    {CMD_MAKEDIR, cmdMakeDir},
    {CMD_REMAKEDIR, cmdRemakeDir},
    {CMD_FREESPACE, cmdFreeSpace},
    {CMD_RENAME, cmdRename},
    // positions in open files
    {CMD_TELL, cmdTell},
    {CMD_SEEK, cmdSeek},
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
