// The dependency file: a make rule naming every output of the run as
// depending on every source file it read, and each included file as a
// target of its own without prerequisites, so that make goes on when an
// include is deleted (the next run then no longer names it).
#include "out.hpp"

#include "err.hpp"
#include "preproc_lines.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace {

// A file name as make reads it in a rule.
std::string make_word(std::string_view name) {
    std::string out;
    for (char c : name) {
        if (c == '$') out += '$';
        else if (c == ' ' || c == '\t' || c == '#' || c == ':' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

// Every source file read, each once, in the order they were opened: the
// main file first (index 1), then the includes. A pipe is no file that
// make could look at.
std::vector<const preproc_file*> source_files() {
    std::vector<const preproc_file*> files;
    for (uint32_t i = 1; i <= preproc_filecount(); ++i) {
        const preproc_file* f = preproc_getfile(i);
        if (!f->reopenable) continue;
        bool seen = false;
        for (const preproc_file* known : files) seen |= known->path == f->path;
        if (!seen) files.push_back(f);
    }
    return files;
}

}  // namespace

int out_writedeps(const char* path, const std::vector<std::string>& outputs, bool silent) {
    std::vector<const preproc_file*> sources = source_files();
    std::string out;
    for (const std::string& o : outputs) out += (out.empty() ? "" : " ") + make_word(o);
    out += ":";
    for (const preproc_file* f : sources) out += " " + make_word(f->path);
    out += "\n";
    for (const preproc_file* f : sources)
        if (f->index != 1) out += "\n" + make_word(f->path) + ":\n";
    if (out_savefile(path, out.data(), out.size()) != 0) {
        con_err("Failed to generate dependency file %s !\n", path);
        return -1;
    }
    if (!silent) con_out("Depfile written : %s\n", path);
    return 0;
}
