// Directives and define substitution. This build knows no directive yet:
// every '#' line is rejected, and lines pass unchanged.
#include "preproc_directives.hpp"

#include "err.hpp"

void preproc_directive(const char* /*text*/, lineobject* /*line*/) { err_fail("Preprocessor Error"); }

void preproc_substitute(char* /*text*/, std::size_t /*bufsize*/, bool /*ifmode*/) {}
