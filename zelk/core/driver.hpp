// The zelk program: command line, assembly run and exit code.
#pragma once

// Runs zelk with a command line; returns the exit code. Every run starts
// from a clean state, so it can be called more than once in one process.
int zelk_main(int argc, char** argv);

// Resident-assembler compatibility: PETSCII mode on and "_TORVASYS" defined,
// at most once per run, unless forbidden (-n) or the target is not native.
void zelk_compat_switchon();

// The vcpu2 settings of the command line.
struct zelk_vcpu2options {
    int optlevel = 0;         // -O0 .. -Ofast: 0, 1, 2, 2, 5, 6
    int faststack = -1;       // -1 = not given, 0 = --no-fast-stack, 1 = --fast-stack
    int optcode = -1;         // --opt-code / --no-opt-code
    int removedeadcode = -1;  // --remove-dead-code / --no-remove-dead-code
    bool listnovcpu2 = false; // -lnv
};
const zelk_vcpu2options& zelk_getvcpu2options();
