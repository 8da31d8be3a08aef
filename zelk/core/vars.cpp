// One record per name holds the name's entry of each kind, so that a value
// lookup (variable, then label) costs one probe. The index is an
// open-addressing hash table of (hash, record number) pairs that doubles as
// it fills, so lookups stay O(1) at any number of names and a probe reads a
// record only when the hashes agree. Names and define texts live in an arena.
#include "vars.hpp"

#include "arena.hpp"
#include "err.hpp"

#include <array>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr uint8_t KIND_DEFINE = 1, KIND_LABEL = 2, KIND_MACRO = 4, KIND_VARIABLE = 8;

struct vars_record {
    const char* name;
    uint32_t length;
    uint32_t hash;
    uint8_t kinds;     // KIND_* present
    uint32_t srcref;   // define
    uint32_t address;  // label
    uint32_t value;    // variable
    char* definetext;  // define value, null = none
    asm_macro* macro;
};

struct vars_slot {
    uint32_t hash;
    uint32_t record;  // record number + 1; 0 = free
};

struct vars_state {
    arena store{256 * 1024};
    std::vector<vars_record> records;
    std::vector<vars_slot> slots;  // allocated with the first name
    // Names used recently (programs mostly refer to names defined nearby):
    // record number + 1 by hash, so that most lookups stay in the cache.
    std::array<uint32_t, 4096> recent{};
    std::size_t defines = 0;
    // Hash bits of every name ever made a define or a macro. Every word of
    // a line is looked up as a define and every statement as a macro, and
    // almost all of them are neither: a clear bit answers without a probe.
    std::array<uint64_t, 16> definebits{};
    std::array<uint64_t, 16> macrobits{};
    uint64_t facts = 0;  // label addresses and variable values learnt so far
};

vars_state vars_V;
vars_state* const V = &vars_V;

uint32_t hash_name(std::string_view s) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : s) h = (h ^ c) * 0x100000001b3ull;
    return static_cast<uint32_t>(h ^ (h >> 32));
}

bool same_name(const vars_record& r, std::string_view name) {
    return r.length == name.size() && std::memcmp(r.name, name.data(), name.size()) == 0;
}

vars_slot* probe(std::string_view name, uint32_t hash) {
    std::size_t mask = V->slots.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        vars_slot& slot = V->slots[i];
        if (slot.record == 0) return &slot;
        if (slot.hash == hash && same_name(V->records[slot.record - 1], name)) return &slot;
    }
}

void grow() {
    std::vector<vars_slot> old(V->slots.size() * 2, vars_slot{0, 0});
    old.swap(V->slots);
    std::size_t mask = V->slots.size() - 1;
    for (const vars_slot& slot : old) {
        if (slot.record == 0) continue;
        std::size_t i = slot.hash & mask;
        while (V->slots[i].record != 0) i = (i + 1) & mask;
        V->slots[i] = slot;
    }
}

vars_record* find_recent(std::string_view name, uint32_t hash) {
    uint32_t n = V->recent[hash & (V->recent.size() - 1)];
    if (n == 0) return nullptr;
    vars_record& r = V->records[n - 1];
    return r.hash == hash && same_name(r, name) ? &r : nullptr;
}

void remember(uint32_t hash, uint32_t record) { V->recent[hash & (V->recent.size() - 1)] = record; }

void set_bit(std::array<uint64_t, 16>& bits, uint32_t h) { bits[(h >> 6) & 15] |= uint64_t{1} << (h & 63); }
bool has_bit(const std::array<uint64_t, 16>& bits, uint32_t h) { return (bits[(h >> 6) & 15] >> (h & 63)) & 1; }

vars_record* find_hashed(std::string_view name, uint32_t h) {
    if (name.size() >= VARS_MAXNAME || V->slots.empty()) return nullptr;
    if (vars_record* r = find_recent(name, h)) return r;
    vars_slot* slot = probe(name, h);
    if (!slot->record) return nullptr;
    remember(h, slot->record);
    return &V->records[slot->record - 1];
}

vars_record* find(std::string_view name) { return find_hashed(name, hash_name(name)); }

// A define or macro record of that name; null for most names at the cost
// of the hash alone.
vars_record* find_filtered(std::string_view name, const std::array<uint64_t, 16>& bits) {
    uint32_t h = hash_name(name);
    return has_bit(bits, h) ? find_hashed(name, h) : nullptr;
}

vars_record* find_or_create(std::string_view name) {
    if (name.size() >= VARS_MAXNAME) err_stringtoolong();
    if (V->slots.empty()) V->slots.assign(1024, vars_slot{0, 0});
    uint32_t h = hash_name(name);
    if (vars_record* r = find_recent(name, h)) return r;
    vars_slot* slot = probe(name, h);
    if (slot->record) {
        remember(h, slot->record);
        return &V->records[slot->record - 1];
    }
    char* stored = static_cast<char*>(V->store.alloc(name.size() + 1, 1));
    std::memcpy(stored, name.data(), name.size());
    stored[name.size()] = '\0';
    vars_record r{};
    r.name = stored;
    r.length = static_cast<uint32_t>(name.size());
    r.hash = h;
    V->records.push_back(r);
    *slot = {h, static_cast<uint32_t>(V->records.size())};
    remember(h, slot->record);
    if (V->records.size() * 2 > V->slots.size()) grow();
    return &V->records.back();
}

}  // namespace

int vars_define_set(std::string_view name, const char* value, uint32_t* srcref) {
    vars_record* r = find_or_create(name);
    if (r->kinds & KIND_DEFINE) {
        if (srcref) *srcref = r->srcref;
        return -3;
    }
    r->kinds |= KIND_DEFINE;
    set_bit(V->definebits, r->hash);
    r->srcref = srcref ? *srcref : 0;
    r->definetext = nullptr;
    if (value && *value) {
        std::size_t n = std::strlen(value);
        r->definetext = static_cast<char*>(V->store.alloc(n + 1, 1));
        std::memcpy(r->definetext, value, n + 1);
    }
    ++V->defines;
    return 0;
}

void vars_define_delete(std::string_view name) {
    vars_record* r = find_filtered(name, V->definebits);
    if (!r || !(r->kinds & KIND_DEFINE)) return;
    r->definetext = nullptr;
    r->kinds &= ~KIND_DEFINE;
    --V->defines;
}

bool vars_define_isset(std::string_view name) {
    vars_record* r = find_filtered(name, V->definebits);
    return r && (r->kinds & KIND_DEFINE);
}

const char* vars_define_get(std::string_view name) {
    vars_record* r = find_filtered(name, V->definebits);
    if (!r || !(r->kinds & KIND_DEFINE)) return nullptr;
    return r->definetext ? r->definetext : "";
}

std::size_t vars_define_count() { return V->defines; }

int vars_labeladr_set(std::string_view name, uint32_t address) {
    vars_record* r = find_or_create(name);
    if (r->kinds & KIND_LABEL) return r->address == address ? 0 : -1;
    r->kinds |= KIND_LABEL;
    r->address = address;
    ++V->facts;
    return 0;
}

void vars_labeladr_move(std::string_view name, uint32_t address) {
    vars_record* r = find_or_create(name);
    r->kinds |= KIND_LABEL;
    r->address = address;
    ++V->facts;
}

int vars_labeladr_get(std::string_view name, uint32_t* address) {
    vars_record* r = find(name);
    if (!r || !(r->kinds & KIND_LABEL)) return -1;
    *address = r->address;
    return 0;
}

int vars_var_set(std::string_view name, uint32_t value, bool isset) {
    vars_record* r = find_or_create(name);
    if (r->kinds & KIND_VARIABLE) {
        if (r->value == value) return 0;
        if (!isset) return -1;
    }
    r->kinds |= KIND_VARIABLE;
    r->value = value;
    ++V->facts;
    return 0;
}

int vars_var_get(std::string_view name, uint32_t* value) {
    vars_record* r = find(name);
    if (!r || !(r->kinds & KIND_VARIABLE)) return -1;
    *value = r->value;
    return 0;
}

int vars_macro_add(std::string_view name, asm_macro* macro) {
    vars_record* r = find_or_create(name);
    if (r->kinds & KIND_MACRO) return -1;
    r->kinds |= KIND_MACRO;
    set_bit(V->macrobits, r->hash);
    r->macro = macro;
    return 0;
}

int vars_macro_get(std::string_view name, asm_macro** macro) {
    vars_record* r = find_filtered(name, V->macrobits);
    if (!r || !(r->kinds & KIND_MACRO)) return -1;
    *macro = r->macro;
    return 0;
}

int vars_value_get(std::string_view name, uint32_t* value) {
    vars_record* r = find(name);
    if (r) {
        if (r->kinds & KIND_VARIABLE) {
            *value = r->value;
            return 0;
        }
        if (r->kinds & KIND_LABEL) {
            *value = r->address;
            return 0;
        }
    }
    return -7;
}

void vars_clear() { vars_free(); }

void vars_free() { vars_V = vars_state{}; }

std::size_t vars_count() { return V->records.size(); }
uint64_t vars_factcount() { return V->facts; }
