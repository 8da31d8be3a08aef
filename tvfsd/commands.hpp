// The machine's command codes and the table that hands each command packet
// to its handler.
#pragma once

#include <array>
#include <cstdint>

inline constexpr std::uint8_t CMD_GETCHAR = 0x80;
inline constexpr std::uint8_t CMD_PUTCHAR = 0x81;
inline constexpr std::uint8_t CMD_OPENEX1 = 0x82;
inline constexpr std::uint8_t CMD_STATUS7 = 0x83;  // no name of its own: always answers 7
inline constexpr std::uint8_t CMD_CLOSE = 0x84;
inline constexpr std::uint8_t CMD_BLOCKREAD = 0x85;
inline constexpr std::uint8_t CMD_BLOCKWRITE = 0x86;
inline constexpr std::uint8_t CMD_ACCESS = 0x87;
inline constexpr std::uint8_t CMD_FINDFIRST = 0x88;
inline constexpr std::uint8_t CMD_FINDNEXT = 0x89;
inline constexpr std::uint8_t CMD_GETATTRIB = 0x8A;
inline constexpr std::uint8_t CMD_SETATTRIB = 0x8B;
inline constexpr std::uint8_t CMD_DELETE = 0x8C;
inline constexpr std::uint8_t CMD_MOVE = 0x8D;
inline constexpr std::uint8_t CMD_GETDEFAULTPATH = 0x8E;
inline constexpr std::uint8_t CMD_SETDEFAULTPATH = 0x8F;
inline constexpr std::uint8_t CMD_MAKEDIR = 0x90;
inline constexpr std::uint8_t CMD_REMAKEDIR = 0x91;
inline constexpr std::uint8_t CMD_FREESPACE = 0x92;
inline constexpr std::uint8_t CMD_RENAME = 0x93;
inline constexpr std::uint8_t CMD_TELL = 0x94;
inline constexpr std::uint8_t CMD_SEEK = 0x95;

inline constexpr std::uint8_t CMD_FIRST = CMD_GETCHAR;
inline constexpr std::uint8_t CMD_LAST = CMD_SEEK;

// Called once per accepted command packet with its payload, which is
// followed by a zero byte at payload[length]; answers through sendDataPacket
// exactly once.
using CommandHandler = void (*)(std::uint8_t* payload, int length);

struct CommandRow {
    std::uint8_t code;
    const char* name;        // as the log shows it
    CommandHandler handler;  // none: the code is not served and counts as an illegal byte
};

using CommandTable = std::array<CommandRow, CMD_LAST - CMD_FIRST + 1>;

// The server's commands, one row per code in code order.
extern const CommandTable commandTable;

// The handler of `code`, or none.
CommandHandler commandHandler(const CommandTable& table, std::uint8_t code);
// The log name of command `code` ("CMD_DELETE"), "" for a code that is none.
const char* commandName(std::uint8_t code);

// Logs "<command's name> - <message>", the message formatted as serverLog does.
void logCommand(std::uint8_t code, const char* format, ...) __attribute__((format(printf, 2, 3)));
// logCommand, then the one-byte answer `status` to the command.
void answerLogged(std::uint8_t code, std::uint8_t status, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
