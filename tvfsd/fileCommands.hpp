// The file commands: opening and closing file numbers, reading, writing and
// positioning open files, and the statuses they answer with.
#pragma once

#include <cstdint>

// Statuses of the file commands.
inline constexpr std::uint8_t ST_DONE = 0x60;
inline constexpr std::uint8_t ST_END = 0xE0;             // done, and at the end of the file
inline constexpr std::uint8_t ST_TOLD = 0x00;            // CMD_TELL done
inline constexpr std::uint8_t ST_PARAMETERS = 0x07;
inline constexpr std::uint8_t ST_NOT_OPEN = 0x06;
inline constexpr std::uint8_t ST_NOT_FOR_READING = 0x21;
inline constexpr std::uint8_t ST_NOT_FOR_WRITING = 0x22;
inline constexpr std::uint8_t ST_WRITE_ERROR = 0x20;
inline constexpr std::uint8_t ST_NAME_TOO_LONG = 0x27;
inline constexpr std::uint8_t ST_IN_USE = 0x0A;
inline constexpr std::uint8_t ST_WRITE_PROTECTED = 0x2E;
inline constexpr std::uint8_t ST_NOT_FOUND = 0xCB;
inline constexpr std::uint8_t ST_FAILED = 0x80;          // close or seek failed

// Reads the whole host file of open entry `number` into a memory image, where
// it stays until closed. Refused (ramRefused) when the image cannot be had or
// the file is too large for it.
void switchToRamMode(int number);

void cmdOpenEx1(std::uint8_t* payload, int length);
void cmdPutChar(std::uint8_t* payload, int length);
void cmdGetChar(std::uint8_t* payload, int length);
void cmdBlockRead(std::uint8_t* payload, int length);
void cmdBlockWrite(std::uint8_t* payload, int length);
void cmdTell(std::uint8_t* payload, int length);
void cmdSeek(std::uint8_t* payload, int length);
void cmdClose(std::uint8_t* payload, int length);
