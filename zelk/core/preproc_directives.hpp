// Preprocessor entry points used by the line store: directive lines (first
// non-blank character '#') and define substitution of every other line.
#pragma once

#include "lineobject.hpp"

#include <cstddef>

// Handles one directive line; `text` is the line after its '#'. `line` is
// the (unstored) line object that errors and warnings name.
void preproc_directive(const char* text, lineobject* line);

// Define substitution in place; `text` holds at most `bufsize` - 1
// characters before and after.
void preproc_substitute(char* text, std::size_t bufsize, bool ifmode);
