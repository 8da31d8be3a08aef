/*
 * Keeps segments and their entries as linked lists in one arena and derives an entry's address
 * from its segment's start and the sizes in front of it. New entries go to the end of the current
 * segment; when a size or a start becomes known, addresses are passed down the list as far as the
 * sizes reach, and callbacks hear of them. Segments without a start wait for seg_layout_step,
 * which places one per call and has to be repeated; seg_resolve then checks the addresses and
 * settles the total size. seg_buildimage copies the bytes out after that. The functions share the
 * state behind G, which seg_init and seg_free replace as a whole, so no segment or entry pointer
 * may be kept across them.
 */
#include "seg.hpp"

#include "arena.hpp"
#include "asm_target.hpp"
#include "err.hpp"
#include "preproc_lines.hpp"

#include <algorithm>
#include <cstddef>
#include <type_traits>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

namespace {

// The list from first to last is in order of creation until seg_sort reorders it by start address.
struct seg_state {
    arena store{256 * 1024};
    segment* first = nullptr;
    segment* last = nullptr;
    segment* current = nullptr;
    int count = 0;
    // With the type in the key, a code and a data segment can have the same name. The value is the
    // segment first made under the key; its lastcont leads to where new entries go.
    std::unordered_map<std::string, segment*> byname;  // type character + name
    seg_callback addrcallback = nullptr;
    void* addrdata = nullptr;
    seg_callback movecallback = nullptr;
    // The entries' own callbacks (align_code fillers), by entry.
    std::unordered_map<const segentry*, std::pair<seg_callback, void*>> callbacks;
    // It is only counted up while the state lives, so two equal readings mean that nothing was
    // learnt between them.
    uint64_t facts = 0;  // addresses, sizes and segment starts learnt so far
};

seg_state seg_G;
seg_state* const G = &seg_G;

// An entry's data bytes follow its last field directly, in the room that
// would otherwise be padding.
constexpr std::size_t SEG_HEADER = offsetof(segentry, flags) + sizeof(segentry::flags);
// offsetof is only guaranteed for standard-layout types, so a change such as a virtual function in
// segentry must stop the build here.
static_assert(std::is_standard_layout_v<segentry>);

uint8_t* data_of(segentry* e) { return reinterpret_cast<uint8_t*>(e) + SEG_HEADER; }

bool known(uint32_t v) { return v != SEG_UNKNOWN; }
bool bound(const segment* s) { return known(s->start); }
// Both values must be known: SEG_UNKNOWN would enter the sum as an ordinary number.
uint32_t end_of(const segentry* e) { return e->address + e->size; }

// SEG_CODE is 2, so the code segment "default" has the key "2default".
std::string key(const char* name, int type) { return std::string(1, static_cast<char>('0' + type)) + name; }

// An entry got its address: the target hears of code entries, then the
// label definer, then the entry's own callback.
void notify(segentry* e) {
    // The target also gets the entry in front, which is null for the first entry of a segment.
    if (e->seg->type == SEG_CODE) asm_target_addressassigned(e, e->prev);
    if (G->addrcallback && e->line && (e->line->flags & LINE_HASLABEL)) G->addrcallback(e, G->addrdata);
    if (!(e->flags & SEGE_CALLBACK)) return;
    auto own = G->callbacks.find(e);
    if (own != G->callbacks.end()) own->second.first(e, own->second.second);
}

// The address is stored before the callbacks run, so they can read it and may size the entry from
// it.
void assign(segentry* e, uint32_t address) {
    e->address = address;
    ++G->facts;
    notify(e);
}

// An entry that had its address already moves with its segment, which
// holds no bytes yet and is bound anew by an ORG: its label follows it.
void move(segentry* e, uint32_t address) {
    // Unlike assign, a move runs neither the target's hook nor the entry's own callback.
    if (e->address == address) return;
    e->address = address;
    ++G->facts;
    if (G->movecallback && e->line && (e->line->flags & LINE_HASLABEL)) G->movecallback(e, G->addrdata);
}

segment* new_segment(const char* name, int type) {
    // The name field holds SEG_MAXNAME characters and the final zero, so this check has to come
    // before the strcpy.
    if (std::strlen(name) > SEG_MAXNAME) err_stringtoolong();
    segment* s = G->store.make<segment>();
    std::strcpy(s->name, name);
    s->type = type;
    s->start = SEG_UNKNOWN;
    s->size = SEG_UNKNOWN;
    // A segment starts as a chain of one: root and lastcont point to itself until an ORG adds a
    // continuation.
    s->root = s;
    s->lastcont = s;
    s->prev = G->last;
    if (G->last) G->last->next = s;
    else G->first = s;
    G->last = s;
    ++G->count;
    // emplace leaves an existing value alone, so a key that is already taken keeps leading to the
    // older segment.
    G->byname.emplace(key(name, type), s);
    return s;
}

// A new segment's first entry, of size 0.
void first_entry(segment* s, lineobject* line) {
    // seg_entry_add appends to the current segment only, so s becomes current for the moment and
    // the caller's choice is put back afterwards.
    segment* keep = G->current;
    G->current = s;
    segentry* e = seg_entry_add(0, line);
    seg_entry_setsize(e, 0);
    G->current = keep;
}

// An entry must lie inside the target's address space.
void check_address_space(segentry* e) {
    const asm_target_hooks& target = asm_target_current();
    uint64_t space = target.addressspace;
    // The sum is made in 64 bits so that it can't wrap. With a space of 0x10000, an entry at
    // 0xFFFF of size 1 ends at 0x10000 and passes, while size 2 fails. A space of 0 means no
    // limit.
    uint64_t end = static_cast<uint64_t>(e->address) + e->size;
    if (space == 0 || (e->address < space && end <= space)) return;
    // The error message names the current line, so it is set to the line that owns the entry.
    if (e->line) preproc_setcurrentline(e->line);
    err_fail("%s", target.addresserror);
}

}  // namespace

void seg_init() { seg_G = seg_state{}; }
void seg_free() { seg_G = seg_state{}; }

void seg_setaddrcallback(seg_callback fn, void* data) {
    G->addrcallback = fn;
    G->addrdata = data;
}

void seg_setmovecallback(seg_callback fn) { G->movecallback = fn; }

// ---- entries -------------------------------------------------------------

segentry* seg_entry_alloc(segment* seg, uint32_t capacity) {
    if (capacity > SEG_MAXCAPACITY) err_fail("Line contains too much data");
    // With 8-byte pointers the fields end at offset 44 and sizeof is 48, so up to 4 data bytes fit
    // into the padding. The size is then rounded up to the alignment: 10 data bytes give 54,
    // stored as 56.
    std::size_t bytes = std::max(sizeof(segentry), SEG_HEADER + capacity);
    void* mem = G->store.alloc((bytes + alignof(segentry) - 1) & ~(alignof(segentry) - 1), alignof(segentry));
    auto* e = new (mem) segentry{};
    // This must follow the construction, which may write to the padding where the first data bytes
    // lie.
    std::memset(data_of(e), 0, capacity);  // bytes not written yet read as 0
    e->seg = seg;
    e->address = SEG_UNKNOWN;
    e->size = SEG_UNKNOWN;
    e->flags = capacity == 0 ? SEGE_NOSTORAGE : 0;
    return e;
}

// Appends an entry of unknown size to the current segment. It gets its address at once when the
// end of the entry before it is known, or, as the first entry, when the segment has a start.
segentry* seg_entry_add(uint32_t capacity, lineobject* line) {
    segment* s = seg_getcurrent();
    segentry* e = seg_entry_alloc(s, capacity);
    // A label mark set while there was no entry yet passes to this one and is used up.
    if (s->labelpending) {
        e->flags |= SEGE_LABELLED;
        s->labelpending = false;
    }
    e->line = line;
    segentry* prev = s->last;
    e->prev = prev;
    if (prev) prev->next = e;
    else s->first = e;
    s->beforelast = prev;
    s->last = e;
    // The callbacks can run from here, so the line and the links have to be set before.
    if (prev && known(prev->address) && known(prev->size)) assign(e, end_of(prev));
    else if (!prev && bound(s)) assign(e, s->start);
    return e;
}

segentry* seg_entry_ofline(lineobject* line, uint32_t capacity, uint32_t flags, uint32_t size) {
    if (line->segentry) return line->segentry;
    // The address callback may already run inside this call, when the line does not point to the
    // entry yet and `flags` are not set.
    segentry* e = seg_entry_add(capacity, line);
    line->segentry = e;
    line->flags |= LINE_HASENTRY;
    e->flags |= flags;
    if (known(size)) seg_entry_setsize(e, size);
    return e;
}

void seg_entry_setsize(segentry* e, uint32_t size) {
    if (!e) err_fail("Internal: segment or entry pointer is NULL");
    // A size is final: giving the same one again does nothing, a different one ends the run.
    if (known(e->size)) {
        if (e->size != size) err_fail("Internal: Segment entry size already set");
        return;
    }
    e->size = size;
    ++G->facts;
    if (!e->prev) {
        if (bound(e->seg)) assign(e, e->seg->start);
        return;
    }
    // Without a known end in front there is no address to give; seg_resolve or the sizing of an
    // earlier entry supplies it later.
    if (!known(e->prev->address) || !known(e->prev->size)) return;
    // The entry may have got this address when it was added. It is assigned again, so the
    // callbacks run once more, now with the size known.
    assign(e, end_of(e->prev));
    // Followers sized earlier were waiting for this entry. If it ends at 0x1003 and two entries of
    // sizes 2 and 1 follow, they get 0x1003 and 0x1005. The walk stops at the first unknown size.
    for (segentry* x = e->next; x && known(x->size); x = x->next)
        if (!known(x->address)) assign(x, end_of(x->prev));
}

void seg_entry_changesize(segentry* e, uint32_t size) {
    if (!e) err_fail("Internal: segment or entry pointer is NULL");
    if (!known(e->size)) return seg_entry_setsize(e, size);
    if (e->size == size) return;
    // Stored bytes with entries behind them can't change their size, because the addresses of
    // those entries build on it and are not recomputed here.
    if (e != e->seg->last && !(e->flags & SEGE_NOSTORAGE)) err_fail("Internal: Can not change segment size");
    e->size = size;
    ++G->facts;
}

int32_t seg_entry_getsize(const segentry* e) {
    if (!e) return -4;
    // The top bit is cleared so that a known size is never negative and can't be mistaken for an
    // error code.
    return known(e->size) ? static_cast<int32_t>(e->size & 0x7FFFFFFF) : -8;
}

int32_t seg_entry_getaddr(const segentry* e) {
    if (!e) return -4;
    return known(e->address) ? static_cast<int32_t>(e->address & 0x7FFFFFFF) : -9;
}

uint8_t* seg_entry_getdata(segentry* e) {
    if (!e || (e->flags & SEGE_NOSTORAGE)) return nullptr;
    return data_of(e);
}

int seg_entry_getsegtype(const segentry* e) { return e && e->seg ? e->seg->type : 0; }
segment* seg_entry_getsegment(const segentry* e) { return e ? e->seg : nullptr; }
lineobject* seg_entry_getline(const segentry* e) { return e ? e->line : nullptr; }
void seg_entry_setline(segentry* e, lineobject* line) { e->line = line; }
// Sets the address without telling any callback, unlike assign.
void seg_entry_setaddr(segentry* e, uint32_t address) {
    e->address = address;
    ++G->facts;
}
segentry* seg_entry_getprev(const segentry* e) { return e ? e->prev : nullptr; }
void seg_entry_setflags(segentry* e, uint32_t flags) { e->flags |= flags; }
uint32_t seg_entry_getflags(const segentry* e) { return e ? e->flags : 0; }
void seg_entry_setcallback(segentry* e, seg_callback fn, void* data) {
    if (fn) {
        // The flag and the map entry are set and removed together; notify tests the flag first and
        // so spares most entries the lookup.
        G->callbacks[e] = {fn, data};
        e->flags |= SEGE_CALLBACK;
    }
    else {
        G->callbacks.erase(e);
        e->flags &= ~SEGE_CALLBACK;
    }
}

int seg_entry_unlink(segentry* e) {
    segment* s = G->current;
    if (!s || !e) return -1;
    // The checked stretch may include the entry that goes, so seg_resolve has to start again from
    // the first entry.
    s->resolved = nullptr;
    segentry* last = s->last;
    if (e == last) {
        s->last = e->prev;
        s->beforelast = e->prev ? e->prev->prev : nullptr;
        return 0;
    }
    // The entry before the last can go too, as long as the last one has no bytes yet. The last one
    // moves down by the removed size: behind an entry at 0x1000 of size 2 it goes from 0x1002 to
    // 0x1000. No callback hears of this.
    if (last && e == last->prev && (!known(last->size) || last->size == 0)) {
        if (known(last->address) && known(e->size)) last->address -= e->size;
        last->prev = e->prev;
        if (e->prev) e->prev->next = last;
        else s->first = last;
        s->beforelast = last->prev;
        return 0;
    }
    return -1;
}

bool seg_entry_islastlisted(segentry* e) { return e && e->seg->lastlisted == e; }
void seg_entry_setlastlisted(segentry* e) { e->seg->lastlisted = e; }

void seg_setlabelmark(segentry* e, bool on) {
    if (e) {
        if (on) e->flags |= SEGE_LABELLED;
        else e->flags &= ~SEGE_LABELLED;
        return;
    }
    // Without an entry the mark waits in the current segment for the next one added there.
    if (G->current) G->current->labelpending = on;
}

int seg_getcuraddr(const segentry* e, uint32_t* address) {
    if (e) {
        if (!known(e->address)) return -1;
        *address = e->address;
        return 0;
    }
    segment* s = seg_getcurrent();
    const segentry* before = s->beforelast;
    // The newest entry is taken as the line in progress, so its start is wanted: the end of the
    // entry before it. If that one is at 0x1000 with size 3, the result is 0x1003, whether or not
    // the newest is sized.
    if (before && s->last) {
        if (!known(before->address) || !known(before->size)) return -1;
        *address = end_of(before);
        return 0;
    }
    if (!bound(s)) return -1;
    *address = s->start;
    return 0;
}

// ---- segments --------------------------------------------------------------

segment* seg_getcurrent() {
    if (!G->first) {
        segment* s = new_segment("default", SEG_CODE);
        // Must be set before first_entry, which comes back here through seg_entry_add and then has
        // to find a current segment.
        G->current = s;
        first_entry(s, nullptr);
    }
    if (!G->current) G->current = G->first;
    return G->current;
}

void seg_select(const char* name, int type, lineobject* line) {
    if (std::strlen(name) > SEG_MAXNAME) err_stringtoolong();
    auto it = G->byname.find(key(name, type));
    // Selecting a name again goes on in the newest continuation, behind the last ORG, and not in
    // the segment first made under that name.
    segment* s = it != G->byname.end() ? it->second->lastcont : new_segment(name, type);
    G->current = s;
    if (!s->first) first_entry(s, line);
}

void seg_org(uint32_t address) {
    segment* s = seg_getcurrent();
    if (bound(s) && s->start == address) {
        // The start stays as it is, but the mark still matters: seg_reset does not move a marked
        // entry up behind the one before it.
        if (s->first) s->first->flags |= SEGE_ORG;
        return;
    }
    // Unknown sizes add nothing, so a sum of 0 means no bytes known so far, not that the segment
    // is surely empty.
    uint32_t sum = 0;
    int entries = 0;
    for (segentry* e = s->first; e; e = e->next, ++entries)
        if (known(e->size)) sum += e->size;
    bool take = false;
    if (sum == 0 && !bound(s)) {
        take = true;
        for (segentry* e = s->first; e; e = e->next)
            if (known(e->address)) move(e, address);
    }
    else if (sum == 0 && entries <= 1 && (!s->first || (s->first->size == 0 && s->first->address == s->start))) {
        // A bound segment that holds at most its empty first entry is bound anew, so two ORGs in a
        // row use one segment and leave no empty one behind.
        take = true;
        if (s->first) move(s->first, address);
    }
    if (!take) {
        segment* root = s->root;
        // The number and name come from the root even when the current segment is a continuation
        // itself: "default" is followed by "@(0)default", then "@(1)default".
        std::string name = "@(" + std::to_string(root->ncontinuations++) + ")" + root->name;
        if (name.size() > SEG_MAXNAME) name.resize(SEG_MAXNAME);
        segment* c = new_segment(name.c_str(), s->type);
        c->root = root;
        // The old end of the chain has to be linked to the new segment before lastcont moves on.
        root->lastcont->continuation = c;
        root->lastcont = c;
        G->current = c;
        first_entry(c, nullptr);
        s = c;
    }
    s->start = address;
    // A start set by ORG survives seg_reset; one chosen by seg_layout_step does not.
    s->fixed = true;
    ++G->facts;
    if (s->first) s->first->flags |= SEGE_ORG;
    uint32_t running = address;
    for (segentry* e = s->first; e && known(e->size) && !known(e->address); e = e->next) {
        assign(e, running);
        running += e->size;
    }
}

int seg_select_by_addr(uint32_t address) {
    segment* cur = seg_getcurrent();
    // Takes the first match in list order, and only of the current segment's type; without a match
    // the current segment stays.
    for (segment* s = G->first; s; s = s->next)
        if (s->start == address && s->type == cur->type) {
            G->current = s;
            return 0;
        }
    return -1;
}

int seg_resolve(segment* s, segentry** problem) {
    // A segment without a start fails only if it has entries, and `problem` is left untouched
    // then.
    if (!bound(s)) return s->first ? -1 : 0;
    if (known(s->size)) return 0;
    // Entries checked by an earlier call keep their addresses and sizes, so
    // the walk goes on behind them: between passes only new knowledge is visited.
    segentry* e = s->resolved ? s->resolved->next : s->first;
    uint32_t running = s->resolved ? end_of(s->resolved) : s->start;
    for (; e; e = e->next) {
        // Only an align_code filler gets its address before its size: it learns
        // the size from the address. Any other entry of unknown size stops the
        // walk without an address, so its label stays unknown until it is sized.
        if (!known(e->size) && !(e->flags & SEGE_ALIGN)) {
            if (problem) *problem = e;
            return -1;
        }
        // The callbacks run here may size an align_code filler, which is why the size is tested
        // again below.
        if (!known(e->address)) assign(e, running);
        else if (e->address != running) {
            if (e->line) preproc_setcurrentline(e->line);
            err_fail("Internal: Segment element address does not match");
        }
        if (!known(e->size)) {
            if (problem) *problem = e;
            return -1;
        }
        check_address_space(e);
        running += e->size;
        s->resolved = e;
    }
    // Reached only when no entry was left open; from then on the stored size answers at once.
    s->size = running - s->start;
    ++G->facts;
    return 0;
}

// Works without a start too, which seg_layout_step needs for choosing a segment. The sum is not
// stored, and `size` is not written on failure.
int seg_getsize(const segment* s, uint32_t* size) {
    if (known(s->size)) {
        *size = s->size;
        return 0;
    }
    uint32_t sum = 0;
    for (const segentry* e = s->first; e; e = e->next) {
        if (!known(e->size)) return -1;
        sum += e->size;
    }
    *size = sum;
    return 0;
}

void seg_sort() {
    std::vector<segment*> all;
    for (segment* s = G->first; s; s = s->next) all.push_back(s);
    // SEG_UNKNOWN is the highest 32-bit value, so segments without a start come last. Equal starts
    // keep their order.
    std::stable_sort(all.begin(), all.end(), [](const segment* a, const segment* b) { return a->start < b->start; });
    segment* prev = nullptr;
    for (segment* s : all) {
        s->prev = prev;
        s->next = nullptr;
        if (prev) prev->next = s;
        else G->first = s;
        prev = s;
    }
    G->last = prev;
}

int seg_layout_step() {
    // Run first so that segments placed by the last step get their addresses and total size, and
    // with them can serve as neighbours below.
    for (segment* s = G->first; s; s = s->next) seg_resolve(s, nullptr);
    segment* chosen = nullptr;
    uint32_t chosensize = 0;
    for (segment* s = G->first; s; s = s->next) {
        uint32_t size;
        if (bound(s) || seg_getsize(s, &size) != 0) continue;
        // The largest segment goes first, while the big gaps are still free; among equals the
        // earlier one in the list wins.
        if (!chosen || size > chosensize) {
            chosen = s;
            chosensize = size;
        }
    }
    if (!chosen) return 0;
    seg_sort();
    // An empty segment asks for one byte, so that it does not get the same start as its neighbour,
    // which seg_checkoverlap would report.
    uint32_t need = chosensize ? chosensize : 1;
    auto placeable = [&](const segment* s) { return s->type == chosen->type && bound(s) && known(s->size); };
    for (segment* p = G->first; p; p = p->next) {
        if (!placeable(p)) continue;
        segment* q = p->next;
        while (q && !placeable(q)) q = q->next;
        uint32_t pend = p->start + p->size;
        // If p ends at 0x1100 and q starts at 0x1180, a segment of 0x60 bytes fits between them
        // and one of 0x90 goes on to the next gap. Behind the last neighbour no limit is tested
        // here; seg_resolve checks the address space later.
        if (!q || q->start - pend >= need) {
            chosen->start = pend;
            ++G->facts;
            seg_sort();
            // One segment was placed and another step is due. 0 means none of known size is left
            // to place, -1 that no place was found.
            return -10;
        }
    }
    return -1;
}

const char* seg_getname(const segment* s) { return s->name; }
uint32_t seg_getstart(const segment* s) { return s->start; }
bool seg_isfixed(const segment* s) { return s->fixed; }
int seg_count() { return G->count; }
segment* seg_first() { return G->first; }

uint64_t seg_factcount() { return G->facts; }

int seg_countfloating() {
    int n = 0;
    for (segment* s = G->first; s; s = s->next) n += !bound(s);
    return n;
}

int seg_iterate(bool first, int type) {
    // Steps on from the current segment in list order, so a sort between two calls changes what
    // comes next. At the end the current segment stays as it was.
    segment* s = first ? G->first : (G->current ? G->current->next : nullptr);
    while (s && type != SEG_ANY && s->type != type) s = s->next;
    if (!s) return -6;
    G->current = s;
    return 0;
}

int seg_checkoverlap(int type, std::string* name1, std::string* name2) {
    // Once sorted, each segment needs comparing only with the one of its type before it. The list
    // stays in this order afterwards.
    seg_sort();
    segment* prev = nullptr;
    for (segment* s = G->first; s; s = s->next) {
        if (s->type != type) continue;
        if (!bound(s)) return -9;
        if (seg_resolve(s, nullptr) != 0) return -8;
        // Equal starts count as an overlap even when the first segment is empty and no byte
        // collides.
        if (prev && (s->start < prev->start + prev->size || s->start == prev->start)) {
            if (name1) *name1 = prev->name;
            if (name2) *name2 = s->name;
            return -1;
        }
        prev = s;
    }
    return 0;
}

int seg_getcoderange(uint32_t* low, uint32_t* high, bool* empty) {
    // Only a real overlap stops here: with starts or sizes still unknown the range is estimated
    // below.
    if (seg_checkoverlap(SEG_CODE, nullptr, nullptr) == -1) return -1;
    uint64_t sum = 0;
    uint32_t lo = SEG_UNKNOWN;
    uint64_t end = 0;
    bool allknown = true, bytes = false;
    for (segment* s = G->first; s; s = s->next) {
        if (s->type != SEG_CODE) continue;
        for (segentry* e = s->first; e; e = e->next) {
            if (!known(e->size) || !known(e->address)) allknown = false;
            if (known(e->size)) sum += e->size;
            if (!known(e->size) || !known(e->address)) continue;
            if (e->line && (e->line->flags & LINE_NOBYTES)) continue;
            bytes |= e->size > 0;
            lo = std::min(lo, e->address);
            end = std::max<uint64_t>(end, static_cast<uint64_t>(e->address) + e->size);
        }
    }
    if (lo == SEG_UNKNOWN) lo = 0;
    // With all entries known the range is exact and `high` is the last byte: 3 bytes at 0x1000
    // give 0x1002. Otherwise the known sizes are taken as one block from the lowest address: 0x20
    // bytes from 0x1000 give 0x101F.
    if (allknown) {
        *empty = !bytes;
        *low = bytes ? lo : 0;
        *high = bytes ? static_cast<uint32_t>(end - 1) : 0;
    }
    else {
        *empty = sum == 0;
        *low = sum ? lo : 0;
        *high = sum ? static_cast<uint32_t>(lo + sum - 1) : 0;
    }
    return 0;
}

int seg_buildimage(uint32_t low, uint32_t length, uint8_t* buffer) {
    int status = seg_checkoverlap(SEG_CODE, nullptr, nullptr);
    if (status != 0) return status;
    // Gaps between entries, and lines marked LINE_NOBYTES, keep this fill value.
    std::memset(buffer, 0xFF, length);
    uint64_t high = static_cast<uint64_t>(low) + length;
    for (segment* s = G->first; s; s = s->next) {
        if (s->type != SEG_CODE) continue;
        for (segentry* e = s->first; e; e = e->next) {
            if (!known(e->address)) return -9;
            if (!known(e->size)) return -8;
            if (e->line && (e->line->flags & LINE_NOBYTES)) continue;
            const uint8_t* data = seg_entry_getdata(e);
            for (uint32_t i = 0; i < e->size; ++i) {
                uint64_t a = static_cast<uint64_t>(e->address) + i;
                // Bytes outside the window are dropped: with `low` 0x1000, an entry of 4 bytes at
                // 0x0FFE supplies only its last two, to buffer[0] and buffer[1]. Reserved room
                // without storage is written as 0.
                if (a >= low && a < high) buffer[a - low] = data ? data[i] : 0;
            }
        }
    }
    return 0;
}

void seg_reset() {
    for (segment* s = G->first; s; s = s->next) {
        s->size = SEG_UNKNOWN;
        s->resolved = nullptr;
        // Starts found by layout are given up so that the segments can be placed again; entries
        // keep their sizes unless they are dead.
        if (!s->fixed) s->start = SEG_UNKNOWN;
        for (segentry* e = s->first; e; e = e->next) {
            if (e->flags & SEGE_DEAD) {
                e->line = nullptr;
                G->callbacks.erase(e);
                e->size = 0;
                e->flags = SEGE_DEAD;
            }
        }
    }
    // Needs the dead entries at size 0 already, so that the others close up: behind an entry
    // ending at 0x1002, a dead one of 3 bytes lets the next move from 0x1005 to 0x1002. assign
    // tells the callbacks again, even where the address is the same.
    segentry* prev = nullptr;
    for (segment* s = G->first; s; s = s->next)
        for (segentry* e = s->first; e; e = e->next) {
            if (prev && known(prev->address) && known(prev->size) && !(e->flags & SEGE_ORG)) assign(e, end_of(prev));
            prev = e;
        }
}
