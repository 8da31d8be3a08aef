// The serial packet protocol: control bytes, command and answer packets with
// their check value, acknowledgement, retransmission and the idle loop.
#pragma once

#include "commands.hpp"

#include <cstddef>
#include <cstdint>

inline constexpr std::uint8_t RAC = 0x01;
inline constexpr std::uint8_t RAD = 0x02;
inline constexpr std::uint8_t ACK = 0x03;
inline constexpr std::uint8_t NAK = 0x04;
inline constexpr std::uint8_t ACK0 = 0x05;
inline constexpr std::uint8_t ACK1 = 0x06;

inline constexpr int MAX_PACKET_DATA = 272;

// The check value register after taking one more byte.
std::uint16_t checkValueStep(std::uint16_t reg, std::uint8_t byte);
std::uint16_t checkValue(const std::uint8_t* data, std::size_t length);

// Sends one answer packet for command `code` (0x80 to 0x95) and keeps it as
// the saved answer. Returns 0, or -1 (sending nothing) when `length` is not
// 1 to 272 or the low byte of `code` is 0.
int sendDataPacket(int code, const std::uint8_t* payload, int length);
// The one-byte answer `status` for command `code`.
int sendStatus(int code, std::uint8_t status);
// Reads the rest of a command packet whose code byte was read, checks it,
// acknowledges or rejects it and hands a good one to its handler.
void receiveCommandPacket(std::uint8_t code);
// Discards what the machine sends until the line has been silent for 100 ms.
void clearLine();
// Serves the machine until quitRequested is set.
void runIdleLoop();

// Back to the state at start-up: no saved answer, nothing accepted yet.
void resetLink();
// The commands the link serves (the server's own table unless a test says otherwise).
void useCommandTable(const CommandTable& table);
