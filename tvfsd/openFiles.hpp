// The machine's sixteen file numbers: the open-file table, opening a file by
// the name the machine sends, closing, and the type letters of a name.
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

// The longest name the machine may send for an open, without its zero.
inline constexpr int MAX_NAME_LENGTH = 259;

inline constexpr int OPEN_FILES = 16;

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

extern std::array<FileEntry, OPEN_FILES> fileTable;

// Closes every open file, writing memory images back, and ends every
// directory search.
void closeAllFiles();
// Closes one entry, writing its memory image back; -1 when that failed
// (the entry is free either way).
int closeEntry(int number);
// True when an open entry holds host path `path`, compared without regard to case.
bool isNameInUse(const std::string& path);
// The same for the file `path` or any file below the folder `path`: deleting,
// renaming or moving it would leave the machine's writes to a name that no
// longer holds the file.
bool isNameOrContentInUse(const std::string& path);
// The host character for a character of a file name as the machine sends it.
char hostCharacter(std::uint8_t petscii);
// One character of the name of naming entry `number`; its zero opens the file.
void takeNameCharacter(int number, std::uint8_t character);
// Splits "name,L,L..." at its first comma: `name` keeps the part before it and
// `typeFlags` gets the FT_ bits of the type letters (A, P, R, S, W in any
// case, one per comma, spaces around them allowed). 0, or -1 for a letter
// that is none of these or a comma without a letter.
int parseTypeSpec(std::string& name, unsigned& typeFlags);
