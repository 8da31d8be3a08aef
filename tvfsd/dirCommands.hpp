// The machine's directory searches, attribute and access queries, the name
// commands (delete, rename, move), the folder commands (make and remove a
// folder, the current folder) and the free space.
#pragma once

#include "platform/hostFs.hpp"

#include <array>
#include <cstdint>

// The machine's attribute bits (search masks, the ffn and attribute records).
inline constexpr std::uint8_t FA_DIR = 0x02;
inline constexpr std::uint8_t FA_ARCHIVE = 0x04;
inline constexpr std::uint8_t FA_HIDDEN = 0x08;
inline constexpr std::uint8_t FA_READONLY = 0x10;

// The part of the machine's search record that the server fills.
inline constexpr int FFN_RECORD_SIZE = 47;

inline constexpr int SEARCH_SLOTS = 20;

struct SearchSlot {
    bool inUse = false;
    HostSearch search;                           // its last entry is search.entry
};

extern std::array<SearchSlot, SEARCH_SLOTS> searchTable;
// The slot taken last; 0 at start-up only.
extern int lastSearchSlot;

// Ends every directory search and frees its slot.
void endAllSearches();

void cmdAccess(std::uint8_t* payload, int length);
void cmdFindFirst(std::uint8_t* payload, int length);
void cmdFindNext(std::uint8_t* payload, int length);
void cmdGetAttrib(std::uint8_t* payload, int length);
void cmdSetAttrib(std::uint8_t* payload, int length);
void cmdDelete(std::uint8_t* payload, int length);
void cmdMove(std::uint8_t* payload, int length);
void cmdMakeDir(std::uint8_t* payload, int length);
void cmdRemakeDir(std::uint8_t* payload, int length);
void cmdFreeSpace(std::uint8_t* payload, int length);
void cmdRename(std::uint8_t* payload, int length);
void cmdGetDefaultPath(std::uint8_t* payload, int length);
void cmdSetDefaultPath(std::uint8_t* payload, int length);

// The three free-space bytes sent for a freeSpace result: 0xFFFFFF when the
// query failed or the value does not fit below it.
std::uint32_t freeSpaceField(std::int32_t freeBytes);
