// The machine's sixteen file numbers and twenty directory searches.
#pragma once

#include "platform/hostFs.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

inline constexpr int FE_FREE = 0;
inline constexpr int FE_OPEN = 1;
inline constexpr int FE_NAMING = 2;

inline constexpr unsigned FT_READ = 0x01;
inline constexpr unsigned FT_WRITE = 0x02;
inline constexpr unsigned FT_S = 0x04;
inline constexpr unsigned FT_P = 0x08;
inline constexpr unsigned FT_APPEND = 0x10;

inline constexpr std::uint32_t RAM_IMAGE_SIZE = 0x100000;
inline constexpr std::uint32_t RAM_SWITCH_LIMIT = 0xFFC00;

inline constexpr int OPEN_FILES = 16;
inline constexpr int SEARCH_SLOTS = 20;

struct FileEntry {
    HostFile handle;                             // normal mode only
    int state = FE_FREE;
    int nameLength = 0;
    bool wasRead = false;
    bool ramMode = false;
    bool ramRefused = false;
    std::unique_ptr<std::uint8_t[]> ramImage;    // RAM_IMAGE_SIZE bytes in RAM mode
    unsigned typeFlags = 0;
    std::uint32_t size = 0;
    std::uint32_t position = 0;
    bool lookAheadValid = false;
    std::uint8_t lookAhead = 0;
    char name[260] = {};                         // machine name while naming, then the host path
    char modeText[11] = {};
};

struct SearchSlot {
    bool inUse = false;
    HostSearch search;                           // its last entry is search.entry
};

extern std::array<FileEntry, OPEN_FILES> fileTable;
extern std::array<SearchSlot, SEARCH_SLOTS> searchTable;
extern int lastSearchSlot;

// Closes every open file and ends every directory search.
void closeAllFiles();

// Splits "name,L,L..." at its first comma: `name` keeps the part before it and
// `typeFlags` gets the FT_ bits of the type letters (A, P, R, S, W in any
// case, one per comma, spaces around them allowed). 0, or -1 for a letter
// that is none of these or a comma without a letter.
int parseTypeSpec(std::string& name, unsigned& typeFlags);
