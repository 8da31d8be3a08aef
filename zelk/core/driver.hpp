// The zelk program: command line, assembly run and exit code.
#pragma once

// Runs zelk with a command line; returns the exit code. Every run starts
// from a clean state, so it can be called more than once in one process.
int zelk_main(int argc, char** argv);

// Resident-assembler compatibility: PETSCII mode on and "_TORVASYS" defined,
// at most once per run, unless forbidden (-n) or the target is not native.
void zelk_compat_switchon();
