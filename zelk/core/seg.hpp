// Segments and the memory image. Every byte lives in a segment entry, one
// per line that produces or reserves bytes. Addresses and sizes start
// unknown (SEG_UNKNOWN) and are filled in once, when they become known.
#pragma once

#include "lineobject.hpp"

#include <cstdint>
#include <string>

constexpr uint32_t SEG_UNKNOWN = 0xFFFFFFFF;

constexpr int SEG_CODE = 2;
constexpr int SEG_DATA = 3;
constexpr int SEG_ANY = 1;  // seg_iterate: every type

constexpr uint32_t SEGE_DATA = 0x01;
constexpr uint32_t SEGE_INSTR = 0x02;
constexpr uint32_t SEGE_ALIGN = 0x04;
constexpr uint32_t SEGE_CALLBACK = 0x08;  // the entry has a callback of its own
constexpr uint32_t SEGE_NOSTORAGE = 0x10;
constexpr uint32_t SEGE_LABELLED = 0x20;
constexpr uint32_t SEGE_DEAD = 0x40;
constexpr uint32_t SEGE_ORG = 0x80;

constexpr uint32_t SEG_MAXCAPACITY = 66524;  // an entry of more bytes: "Line contains too much data"
constexpr std::size_t SEG_MAXNAME = 63;

struct segment;
struct segentry;

using seg_callback = void (*)(segentry* entry, void* data);

// Every line that makes bytes has one for the whole run, so an entry holds
// no more than it needs; the few entries with a callback of their own keep
// it aside (seg_entry_setcallback).
struct segentry {
    segentry* prev;
    segentry* next;
    segment* seg;
    lineobject* line;
    uint32_t address;
    uint32_t size;
    uint32_t flags;
    // followed by the data bytes, as many as the entry was made with
};

struct segment {
    segment* next;
    segment* prev;
    segment* continuation;  // continues this one after an ORG
    segment* root;          // first segment of the continuation chain
    segment* lastcont;      // root only: last segment of the chain
    uint32_t ncontinuations;  // root only
    segentry* first;
    segentry* last;
    segentry* iter;
    segentry* beforelast;   // last entry when the newest was added
    segentry* lastlisted;
    segentry* resolved;     // entries up to here have been checked by seg_resolve
    int type;
    bool labelpending;
    bool fixed;
    uint32_t start;
    uint32_t size;
    char name[SEG_MAXNAME + 1];
};

void seg_init();
void seg_free();

// Entries
segentry* seg_entry_add(uint32_t capacity, lineobject* line);
// The line's own entry. The first call makes it in the current segment with
// room for `capacity` bytes, stores it in the line (LINE_HASENTRY), adds
// `flags` and, when `size` is known, sets the size; later calls return it
// unchanged.
segentry* seg_entry_ofline(lineobject* line, uint32_t capacity, uint32_t flags = 0, uint32_t size = SEG_UNKNOWN);
segentry* seg_entry_alloc(segment* seg, uint32_t capacity);
void seg_entry_setsize(segentry* entry, uint32_t size);
void seg_entry_changesize(segentry* entry, uint32_t size);
int32_t seg_entry_getsize(const segentry* entry);  // -8 unknown, -4 no entry
int32_t seg_entry_getaddr(const segentry* entry);  // -9 unknown, -4 no entry
uint8_t* seg_entry_getdata(segentry* entry);       // null without storage
int seg_entry_getsegtype(const segentry* entry);
segment* seg_entry_getsegment(const segentry* entry);
lineobject* seg_entry_getline(const segentry* entry);
void seg_entry_setline(segentry* entry, lineobject* line);
void seg_entry_setaddr(segentry* entry, uint32_t address);
segentry* seg_entry_getprev(const segentry* entry);
void seg_entry_setflags(segentry* entry, uint32_t flags);
uint32_t seg_entry_getflags(const segentry* entry);
void seg_entry_setcallback(segentry* entry, seg_callback fn, void* data);
int seg_entry_unlink(segentry* entry);
bool seg_entry_islastlisted(segentry* entry);
void seg_entry_setlastlisted(segentry* entry);
void seg_setlabelmark(segentry* entry, bool on);
int seg_getcuraddr(const segentry* entry, uint32_t* address);

// Segments
segment* seg_getcurrent();
void seg_select(const char* name, int type, lineobject* line);
void seg_org(uint32_t address);
int seg_select_by_addr(uint32_t address);
int seg_resolve(segment* seg, segentry** problem);
int seg_layout_step();
int seg_getsize(const segment* seg, uint32_t* size);
const char* seg_getname(const segment* seg);
uint32_t seg_getstart(const segment* seg);
bool seg_isfixed(const segment* seg);
int seg_count();
int seg_countfloating();
// How many addresses, sizes and segment starts and sizes have become known
// so far: it grows whenever the segments learn something.
uint64_t seg_factcount();
void seg_sort();
segment* seg_first();
int seg_iterate(bool first, int type);  // steps the current segment; -6 at the end
int seg_checkoverlap(int type, std::string* name1, std::string* name2);
int seg_getcoderange(uint32_t* low, uint32_t* high, bool* empty);
int seg_buildimage(uint32_t low, uint32_t length, uint8_t* buffer);
void seg_setaddrcallback(seg_callback fn, void* data);
// Called, with the address callback's data, for an entry whose line has a
// label when the entry had its address already and moves with its segment:
// an ORG that binds a segment holding no bytes anew moves its entries.
void seg_setmovecallback(seg_callback fn);
void seg_reset();
