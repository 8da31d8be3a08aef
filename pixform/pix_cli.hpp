// The pixform program: command line, forward and reverse conversion, names
// and messages (all on standard output).
#pragma once

#include <string>
#include <string_view>

// Runs pixform with the given arguments and returns its exit status.
int pix_main(int argc, const char* const* argv);

// The name with everything from the last "." of its last path component
// replaced by `ending`; a component without "." after its first character
// is replaced whole.
std::string pix_replace_extension(std::string_view name, std::string_view ending);

// Whether a command-line argument is an option ("-x", or "/x" unless it names
// an existing file or folder or holds a second "/").
bool pix_is_option(std::string_view arg);
