// The pass loop: pass 1 reads and processes every line; every later pass
// processes only the lines that the pass before left pending.
#include "asm_pass.hpp"

#include "asm_target.hpp"
#include "err.hpp"
#include "preproc_lines.hpp"
#include "seg.hpp"
#include "vars.hpp"

#include <algorithm>
#include <vector>

namespace {

struct pass_state {
    uint32_t pass = 0;
    bool petscii = false;
    bool verbose = false;
    bool deadcode = false;
    bool rerun = false;  // the dead-code rerun: its passes count from 1000
    std::vector<lineobject*> pending;  // the lines the next pass processes, in source order
    std::size_t unresolved = 0;        // lines the last pass left unresolved
};

// Passes beyond the fixed budget go on while each learns something, up to
// this many in all: what the passes can learn is finite (every address,
// size and label is set once), so only a fault could reach it.
constexpr uint32_t ASM_MAXPASSES = 10000;

pass_state P;

void trace(const lineobject* line) {
    if (P.verbose) con_out("%u: %s\n", preproc_getlinenumber(line->srcref), line->text);
}

// Removes the lines the vcpu2 translator marked dead and forgets what the
// passes learnt about every other line; returns the number removed.
unsigned remove_dead_lines() {
    unsigned removed = 0;
    for (lineobject* l = preproc_firstline(); l;) {
        lineobject* next = l->next;
        if (l->flags & LINE_DEAD) {
            preproc_unlinkline(l);
            if (l->segentry) {
                seg_entry_setflags(l->segentry, SEGE_DEAD);
                l->segentry->size = 0;
            }
            ++removed;
        }
        l->flags &= ~(LINE_LABELDONE | LINE_UNRESOLVED | LINE_DONE);
        l = next;
    }
    P.pending.clear();
    return removed;
}

// A line is converted in the character mode that was on where pass 1 met
// it, whatever mode the previous pass ended with: pass 1 notes the mode on
// the line (it also follows switches made while the source is read), every
// later pass restores it before the line is processed again.
void keep_charmode(lineobject* l, uint32_t pass) {
    if (pass == 1) {
        if (P.petscii) l->flags |= LINE_PETSCII;
        else l->flags &= ~LINE_PETSCII;
    }
    else P.petscii = (l->flags & LINE_PETSCII) != 0;
}

// What the passes know: a pass made progress when it left fewer lines
// unresolved or learnt an address, a size or a value.
struct progress_mark {
    std::size_t unresolved;
    uint64_t facts;

    static progress_mark now() { return {P.unresolved, seg_factcount() + vars_factcount()}; }
    bool before(const progress_mark& later) const { return later.unresolved < unresolved || later.facts != facts; }
};

// Runs passes first, first + 1, ... until one resolves everything. The
// first `budget` + 1 passes are always made (enough for the layout of every
// floating segment); after them the passes go on as long as each makes
// progress. The layout step places floating segments in between.
uint32_t run_passes(uint32_t first, uint32_t budget) {
    uint32_t result = 0;
    for (uint32_t k = 0; k < ASM_MAXPASSES; ++k) {
        progress_mark mark = progress_mark::now();
        result = asm_pass(first + k, P.verbose);
        // The layout step also follows the pass that resolves everything: a
        // floating segment that no line refers to is placed all the same.
        while (seg_layout_step() == -10) {}
        if (result == 0) break;
        if (k >= budget && !mark.before(progress_mark::now())) break;
    }
    return result;
}

}  // namespace

uint32_t asm_getpass() { return P.pass; }
bool asm_isrerun() { return P.rerun; }
bool asm_isverbose() { return P.verbose; }
void asm_setpetscii(bool on) { P.petscii = on; }
bool asm_ispetscii() { return P.petscii; }
void asm_setdeadcoderemoval(bool on) { P.deadcode = on; }
void asm_reset() { P = pass_state{}; }

unsigned asm_convchar(unsigned char c) {
    if (!P.petscii) return c;
    if (c >= 'A' && c <= 'Z') return c + 128u;
    if (c >= 'a' && c <= 'z') return c - 32u;
    return c;
}

uint32_t asm_pass(uint32_t pass, bool verbose) {
    P.pass = pass;
    P.verbose = verbose;
    asm_target_passstart(pass);
    seg_setaddrcallback(asm_definelabel_cb, nullptr);
    seg_setmovecallback(asm_movelabel_cb);
    if (verbose) {
        con_err("Pass %u ...\n", pass);
        con_out("Pass %u ...\n", pass);
    }
    preproc_rewind();

    std::vector<lineobject*> pending;
    uint32_t firstunresolved = 0;
    std::size_t unresolved = 0;
    auto finish_line = [&](lineobject* l) {
        if ((l->flags & LINE_UNRESOLVED) && unresolved++ == 0) firstunresolved = l->srcref;
        if (l->flags & (LINE_UNRESOLVED | LINE_EVERYPASS)) pending.push_back(l);
    };

    // The largest budget's last ordinary pass is numbered 1000 as well; only
    // the rerun's first pass walks every line again.
    if (pass == 1 || (P.rerun && pass == 1000)) {
        while (lineobject* l = preproc_getnextline()) {
            trace(l);
            keep_charmode(l, pass);
            asm_processline(l);
            finish_line(l);
        }
    }
    else {
        for (lineobject* l : P.pending) {
            preproc_setcurrentline(l);
            l->flags &= ~LINE_UNRESOLVED;
            trace(l);
            keep_charmode(l, pass);
            asm_processline(l);
            finish_line(l);
        }
    }
    P.pending = std::move(pending);
    P.unresolved = unresolved;
    seg_setlabelmark(nullptr, false);
    if (!unresolved) return 0;
    return firstunresolved ? firstunresolved : 1;
}

uint32_t asm_assemble(bool verbose) {
    P.verbose = verbose;
    asm_pass(1, verbose);
    uint32_t floating = static_cast<uint32_t>(seg_countfloating());
    uint32_t budget = 2 * std::min(2 * floating + 4, 499u) + 1;
    uint32_t result = run_passes(2, budget - 1);
    if (result != 0) return result;

    if (P.deadcode && remove_dead_lines() > 0) {
        vars_free();
        seg_reset();
        P.rerun = true;
        result = run_passes(1000, budget - 1);
        if (result != 0) return result;
    }
    asm_target_finish();
    return 0;
}
