// One source or generated line, as the line store keeps it.
#pragma once

#include <cstdint>

struct segentry;

// The record is kept small: every line of the source has one for the whole
// run. Its text lives apart, packed with the texts of the lines around it.
struct lineobject {
    lineobject* prev;
    lineobject* next;
    struct segentry* segentry;  // entry holding the line's bytes, or null
    char* text;                 // NUL terminated, at most 2047 characters
    char* stmt;                 // first character of text that is no blank or tab
    uint32_t srcref;            // (file index << 22) + line number
    uint32_t flags;             // LINE_*
    int stmtlen;                // length of the statement part of text
    uint16_t capacity;          // characters text can hold, without the NUL
    uint8_t macrodepth;         // nesting depth of the macro expansion that made the line; 0 = none
};

constexpr uint32_t LINE_LABELDONE = 0x0001;
constexpr uint32_t LINE_UNRESOLVED = 0x0002;
constexpr uint32_t LINE_HASLABEL = 0x0004;
constexpr uint32_t LINE_EVERYPASS = 0x0008;
constexpr uint32_t LINE_MACROCALL = 0x0010;
constexpr uint32_t LINE_HASENTRY = 0x0020;
constexpr uint32_t LINE_DONE = 0x0040;
constexpr uint32_t LINE_NOBYTES = 0x0080;
constexpr uint32_t LINE_VCPU2SRC = 0x0100;
constexpr uint32_t LINE_GENERATED = 0x0200;
constexpr uint32_t LINE_HIDDEN = 0x0400;
constexpr uint32_t LINE_DEAD = 0x1000;
constexpr uint32_t LINE_PETSCII = 0x2000;  // PETSCII character mode was on when pass 1 reached the line
// The line's last assembly looked up no name: its text alone gave its bytes,
// so the same text gives the same bytes again (vcpu2 generated lines).
constexpr uint32_t LINE_FIXEDBYTES = 0x4000;

constexpr int PREPROC_MAXLINE = 2048;  // a line holds at most PREPROC_MAXLINE - 1 characters

constexpr uint32_t preproc_makesrcref(uint32_t fileindex, uint32_t number) {
    return (fileindex << 22) + (number & 0x3FFFFF);
}
