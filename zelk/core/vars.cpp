// One record per name holds the name's entry of each kind, so that a value
// lookup (variable, then label) costs one probe. The index is an
// open-addressing hash table of (hash, record number) pairs that grows as
// it fills, so lookups stay O(1) at any number of names and a probe reads a
// record only when the hashes agree. Records live in blocks that never
// move; names and define texts live in an arena.
#include "vars.hpp"

#include "arena.hpp"
#include "err.hpp"

#include <array>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr uint8_t KIND_DEFINE = 1, KIND_LABEL = 2, KIND_MACRO = 4, KIND_VARIABLE = 8;
constexpr uint8_t KIND_SET = 16;  // the variable's value was last given by `set`

// What only defines and macro names need.
struct vars_extra {
    uint32_t srcref;   // define
    char* definetext;  // define value, null = none
    asm_macro* macro;
};

struct vars_record {
    const char* name;   // NUL terminated
    vars_extra* extra;  // null until the name is a define or a macro
    uint32_t hash;
    uint32_t address;  // label
    uint32_t value;    // variable
    uint8_t kinds;     // KIND_* present
};

// A slot of the index: the number of its record (1, 2, ...) in the low
// bits, 0 = free, and the top bits of the name's hash above them, so that
// a probe reads a record only when those agree.
using vars_slot = uint32_t;
constexpr unsigned VARS_NUMBERBITS = 26;
constexpr uint32_t VARS_NUMBERMASK = (1u << VARS_NUMBERBITS) - 1;
constexpr uint32_t VARS_TAGMASK = ~VARS_NUMBERMASK;

uint32_t number_of(vars_slot slot) { return slot & VARS_NUMBERMASK; }
vars_slot make_slot(uint32_t hash, uint32_t number) { return (hash & VARS_TAGMASK) | number; }

constexpr std::size_t VARS_BLOCK = 1024;  // records per block

struct vars_state {
    arena store{256 * 1024};
    std::vector<std::unique_ptr<vars_record[]>> blocks;
    std::size_t count = 0;         // records made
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

    vars_record& record(uint32_t number) { return blocks[(number - 1) / VARS_BLOCK][(number - 1) % VARS_BLOCK]; }
};

vars_state vars_V;
vars_state* const V = &vars_V;

uint32_t hash_name(std::string_view s) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : s) h = (h ^ c) * 0x100000001b3ull;
    return static_cast<uint32_t>(h ^ (h >> 32));
}

bool same_name(const vars_record& r, std::string_view name) {
    // strncmp stops at the stored name's end, so a shorter name is never read past.
    return std::strncmp(r.name, name.data(), name.size()) == 0 && r.name[name.size()] == '\0';
}

vars_slot* probe(std::string_view name, uint32_t hash) {
    std::size_t mask = V->slots.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        vars_slot& slot = V->slots[i];
        if (slot == 0) return &slot;
        if (((slot ^ hash) & VARS_TAGMASK) != 0) continue;
        const vars_record& r = V->record(number_of(slot));
        if (r.hash == hash && same_name(r, name)) return &slot;
    }
}

void grow() {
    std::vector<vars_slot> old(V->slots.size() * 2, 0);
    old.swap(V->slots);
    std::size_t mask = V->slots.size() - 1;
    for (vars_slot slot : old) {
        if (slot == 0) continue;
        std::size_t i = V->record(number_of(slot)).hash & mask;
        while (V->slots[i] != 0) i = (i + 1) & mask;
        V->slots[i] = slot;
    }
}

vars_record* find_recent(std::string_view name, uint32_t hash) {
    uint32_t n = V->recent[hash & (V->recent.size() - 1)];
    if (n == 0) return nullptr;
    vars_record& r = V->record(n);
    return r.hash == hash && same_name(r, name) ? &r : nullptr;
}

void remember(uint32_t hash, uint32_t record) { V->recent[hash & (V->recent.size() - 1)] = record; }

void set_bit(std::array<uint64_t, 16>& bits, uint32_t h) { bits[(h >> 6) & 15] |= uint64_t{1} << (h & 63); }
bool has_bit(const std::array<uint64_t, 16>& bits, uint32_t h) { return (bits[(h >> 6) & 15] >> (h & 63)) & 1; }

vars_record* find_hashed(std::string_view name, uint32_t h) {
    if (name.size() >= VARS_MAXNAME || V->slots.empty()) return nullptr;
    if (vars_record* r = find_recent(name, h)) return r;
    vars_slot* slot = probe(name, h);
    if (!*slot) return nullptr;
    remember(h, number_of(*slot));
    return &V->record(number_of(*slot));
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
    if (V->slots.empty()) V->slots.assign(1024, 0);
    uint32_t h = hash_name(name);
    if (vars_record* r = find_recent(name, h)) return r;
    vars_slot* slot = probe(name, h);
    if (*slot) {
        remember(h, number_of(*slot));
        return &V->record(number_of(*slot));
    }
    char* stored = static_cast<char*>(V->store.alloc(name.size() + 1, 1));
    std::memcpy(stored, name.data(), name.size());
    stored[name.size()] = '\0';
    if (V->count == VARS_NUMBERMASK) err_outofmemory();
    if (V->count % VARS_BLOCK == 0) V->blocks.push_back(std::make_unique<vars_record[]>(VARS_BLOCK));
    auto number = static_cast<uint32_t>(++V->count);
    vars_record& r = V->record(number);
    r = vars_record{};
    r.name = stored;
    r.hash = h;
    *slot = make_slot(h, number);
    remember(h, number);
    if (V->count * 4 > V->slots.size() * 3) grow();
    return &r;
}

vars_extra* extra_of(vars_record* r) {
    if (!r->extra) r->extra = V->store.make<vars_extra>();
    return r->extra;
}

}  // namespace

int vars_define_set(std::string_view name, const char* value, uint32_t* srcref) {
    vars_record* r = find_or_create(name);
    vars_extra* x = extra_of(r);
    if (r->kinds & KIND_DEFINE) {
        if (srcref) *srcref = x->srcref;
        return -3;
    }
    r->kinds |= KIND_DEFINE;
    set_bit(V->definebits, r->hash);
    x->srcref = srcref ? *srcref : 0;
    x->definetext = nullptr;
    if (value && *value) {
        std::size_t n = std::strlen(value);
        x->definetext = static_cast<char*>(V->store.alloc(n + 1, 1));
        std::memcpy(x->definetext, value, n + 1);
    }
    ++V->defines;
    return 0;
}

void vars_define_delete(std::string_view name) {
    vars_record* r = find_filtered(name, V->definebits);
    if (!r || !(r->kinds & KIND_DEFINE)) return;
    r->extra->definetext = nullptr;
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
    return r->extra->definetext ? r->extra->definetext : "";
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
    if (isset) r->kinds |= KIND_SET;
    else r->kinds &= ~KIND_SET;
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
    extra_of(r)->macro = macro;
    return 0;
}

int vars_macro_get(std::string_view name, asm_macro** macro) {
    vars_record* r = find_filtered(name, V->macrobits);
    if (!r || !(r->kinds & KIND_MACRO)) return -1;
    *macro = r->extra->macro;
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

std::vector<vars_symbol> vars_symbols() {
    std::vector<vars_symbol> symbols;
    for (uint32_t n = 1; n <= V->count; ++n) {
        const vars_record& r = V->record(n);
        if ((r.kinds & KIND_VARIABLE) && !(r.kinds & KIND_SET)) symbols.push_back({r.name, r.value});
        else if (r.kinds & KIND_LABEL) symbols.push_back({r.name, r.address});
    }
    return symbols;
}

void vars_clear() { vars_free(); }

void vars_free() { vars_V = vars_state{}; }

std::size_t vars_count() { return V->count; }
uint64_t vars_factcount() { return V->facts; }
