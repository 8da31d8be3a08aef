// The symbol file: every label and equ value with its final value, one per
// line, in the order of the values, for debuggers and monitor programs.
#include "out.hpp"

#include "err.hpp"
#include "vars.hpp"

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

// One line per symbol: "name = $1234", or the label format of the VICE
// monitor, "al C:1234 .name".
void put_symbol(std::string& out, const vars_symbol& s, bool vice) {
    char value[16];
    std::snprintf(value, sizeof value, vice ? "%04x" : "%04X", s.value);
    if (vice) out.append("al C:").append(value).append(" .").append(s.name);
    else out.append(s.name).append(" = $").append(value);
    out += '\n';
}

}  // namespace

int out_writesymbols(const char* path, bool vice, bool silent) {
    std::vector<vars_symbol> symbols = vars_symbols();
    std::stable_sort(symbols.begin(), symbols.end(), [](const vars_symbol& a, const vars_symbol& b) {
        return a.value != b.value ? a.value < b.value : a.name < b.name;
    });
    std::string out;
    for (const vars_symbol& s : symbols) put_symbol(out, s, vice);
    if (out_savefile(path, out.data(), out.size()) != 0) {
        con_err("Failed to generate symbol file %s !\n", path);
        return -1;
    }
    if (!silent) con_out("Symfile written : %s\n", path);
    return 0;
}
