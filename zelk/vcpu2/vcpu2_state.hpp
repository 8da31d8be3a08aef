// The translator-wide state of the vcpu2 target, shared by its driver, its
// emission and its page placement (not part of the translators' API).
#pragma once

#include "vcpu2_emit.hpp"
#include "vcpu2_record.hpp"

#include <cstdint>

struct vcpu2_state {
    // The switches in effect (from the command line, fixed for the run).
    int optlevel = VCPU2_O2;
    bool faststack = false;
    bool optcode = false;
    bool deadcoderequest = false;
    bool listnovcpu2 = false;

    bool selected = false;  // a `.target vcpu2` line was processed
    bool newchain = false;  // since the last `.target vcpu2` line no statement was translated
    uint32_t pass = 0;

    // Fast pointers p0-p2: on/off (bit n) and a stack of on/off bits each.
    unsigned fastptron = 0;
    uint32_t fastptrstack[3] = {};

    // The statement being translated and where its next line goes.
    vcpu2_linerec* rec = nullptr;
    lineobject* position = nullptr;
    unsigned pendinglabel = 0;
    bool emitted = false;     // the statement emitted a line
    bool pageswitch = false;  // the lines emitted now are a page switch's, not the statement's
    lineobject* last = nullptr;        // the last and last-but-one generated line
    lineobject* lastbutone = nullptr;
    unsigned labelcounter = 0;
};

extern vcpu2_state vcpu2_S;

// A generated line's instruction: the text behind its label field, up to
// the statement end (empty for a label or comment line).
const char* vcpu2_instruction(const lineobject* line);
// Assembles a generated line's instruction into its entry, reading the
// translator's marks ("LDAZ", "LDYZ": a zero-page operand; "JMP-": a jump
// over code the dead-code step removes). 0, or -1 when it is no native
// instruction.
int vcpu2_assemble_generated(lineobject* line);
// Inserts a generated line of this text behind the insertion point (pass 1).
lineobject* vcpu2_insert_generated(const char* text);
