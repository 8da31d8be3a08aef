#include "asm_target.hpp"

#include "asm_text.hpp"
#include "err.hpp"

namespace {

int asm_target = TARGET_TORVA;
bool asm_target_fixed = false;

const asm_target_hooks* row() {
    if (asm_target < 0 || asm_target >= TARGET_COUNT || !asm_target_table[asm_target]) err_fail("Unknown target");
    return asm_target_table[asm_target];
}

// Calls a hook of every target that has it.
template <class Hook, class... Args>
void every_target(Hook asm_target_hooks::*hook, const Args&... args) {
    for (const asm_target_hooks* h : asm_target_table)
        if (h && h->*hook) (h->*hook)(args...);
}

}  // namespace

bool asm_target_available(int target) {
    return target >= 0 && target < TARGET_COUNT && asm_target_table[target] != nullptr;
}
int asm_gettarget() { return asm_target; }
const asm_target_hooks& asm_target_current() { return *row(); }
void asm_settarget(int target) {
    if (!asm_target_fixed) asm_target = target;
}
void asm_target_fix(int target) {
    asm_target = target;
    asm_target_fixed = true;
}
bool asm_target_isfixed() { return asm_target_fixed; }
void asm_target_reset() {
    asm_target = TARGET_TORVA;
    asm_target_fixed = false;
}

void asm_target_init(const asm_target_options& options) { every_target(&asm_target_hooks::init, options); }

void asm_target_cleanup() { every_target(&asm_target_hooks::cleanup); }

// Every target resets its own per-pass state, whichever target the pass
// starts or ends with: a target selected by a `.target` line is selected
// only once the pass reaches that line.
void asm_target_passstart(uint32_t pass) {
    every_target(&asm_target_hooks::passstart, pass);
    // Each pass starts with the target the run started with: the `.target`
    // lines, processed in every pass, then select the others in source
    // order, so a line is always assembled for the same target.
    if (!asm_target_fixed) asm_target = TARGET_TORVA;
}

void asm_target_selected() {
    if (auto f = row()->selected) f();
}

int asm_target_assemble(lineobject* line, char* text) {
    if (line->flags & LINE_DONE) return 0;
    if (text >= line->text + line->stmtlen) err_fail("Line too short");
    return row()->assemble(line, text);
}

void asm_target_org(lineobject* line, uint32_t value) {
    if (auto f = row()->org) f(line, value);
}

int asm_target_targetop(lineobject* line, const char* text) {
    std::span<const asm_targetop> ops = row()->targetops;
    if (ops.empty()) return -1;
    const char* end = line->text + line->stmtlen;
    for (const asm_targetop& op : ops)
        if (const char* args = asm_matchword(text, end, op.word)) return op.run(line, args, end);
    err_fail("Invalid targetop");
}

// Every target hears of every code entry and judges its own ones: a vcpu
// instruction may get its address while a line of another target is
// assembled (a native line whose length was open until then).
void asm_target_addressassigned(segentry* entry, segentry* prev) {
    every_target(&asm_target_hooks::addressassigned, entry, prev);
}

uint32_t asm_target_alignunit() { return row()->alignunit; }

void asm_target_checkalign(uint32_t address, uint32_t alignment) {
    if (auto f = row()->checkalign) f(address, alignment);
}

// Every target completes what it wrote (each does nothing when it wrote
// nothing), whichever target the source ends with.
void asm_target_finish() { every_target(&asm_target_hooks::finish); }
