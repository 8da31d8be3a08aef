/*
 * Turns a command line into settings, runs one assembly with them and writes the requested
 * outputs. zelk_main resets all modules, then run calls parse, fills in missing output names,
 * prepares target, defines and source, and assembles. Outputs are checked against the source files
 * before the first write; hex and list files come first, then the binary, then symbol and
 * dependency files. Errors reach zelk_main either as a return code or as an err_exitrequest thrown
 * from deeper code, and both paths end in the same cleanup.
 */
#include "driver.hpp"

#include "asm_pass.hpp"
#include "asm_target.hpp"
#include "err.hpp"
#include "macro.hpp"
#include "out.hpp"
#include "preproc_lines.hpp"
#include "seg.hpp"
#include "vars.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// Limit for derived names: replace_extension adds its extension only while the result stays below
// this length.
constexpr std::size_t ZELK_NAMEBUF = 1024;
constexpr std::size_t ZELK_DEFINEPART = 200;

// An empty optional means the option was not given. run later fills hexname, listname and binary
// with derived names, so from then on a set name means that the file is wanted.
struct zelk_settings {
    std::optional<std::string> source;
    std::optional<std::string> binary;
    bool hex = false;
    std::optional<std::string> hexname;
    bool list = false;
    std::optional<std::string> listname;
    // A rangehigh of 0 means no -r: parse accepts only low < high, so a given range ends at 1 or
    // above.
    uint32_t rangelow = 0, rangehigh = 0;
    bool verbose = false;
    bool silent = false;
    bool compat = false;     // -m
    bool nocompat = false;   // -n
    std::optional<int> target;
    std::vector<std::pair<std::string, std::string>> defines;
    asm_target_options vcpu2;  // the vcpu2 settings, for the targets' init hooks
    std::optional<std::string> depfile;   // --dependencies
    std::optional<std::string> symfile;   // --symbols
    std::optional<std::string> vicefile;  // --vice-symbols
};

// The long options that name a file, written --name file or --name=file.
constexpr std::pair<std::string_view, std::optional<std::string> zelk_settings::*> file_options[] = {
    {"dependencies", &zelk_settings::depfile},
    {"symbols", &zelk_settings::symfile},
    {"vice-symbols", &zelk_settings::vicefile},
};

// Compatibility state of the current run, kept outside the settings because zelk_compat_switchon
// can be called from other modules, which have no access to those.
struct zelk_state {
    bool compatforbidden = false;
    bool compaton = false;
};

zelk_state Z;

void help() {
    static const char* const lines[] = {
        "",
        ZELK_BANNER,
        "",
        "Command line arguments:",
        "",
        "  zelk source.asm [-o binfile][-h[hexfile]][-l[listfile]][-r binrange][-m][-n]",
        "",
        "Flags:",
        "  -o   Set name for output binary file",
        "  -h   Generate a hex file",
        "  -l   Generate a list file",
        "  -lnv Do not show vCPU2 instructions in list file",
        "  -r   Set binary output address range, e.g. -r 0x0000-0xFFFF for full 64kb",
        "  -m   Make zelk behave like the quent program on Torva",
        "  -n   Forbit zelk to behave like the quent program on Torva",
        "  -s   Be silent and print only error messages",
        "  -D   Set preprocessor define: '-D string' or '-D string=value'",
        "  -O   Set optimization level (only valid for vCPU2): -O0 =none, -O1 =optimize",
        "       -O2 =optimize more, -Os =optimize for size, -Ofast =optimize for speed",
        "  -t   Set target. Allowed targets are: torva, vcpu, vcpu2. Example: -t vcpu2",
        "  --dependencies file  Write a make rule: the outputs depend on every source file",
        "  --symbols file       Write every label and equ value, sorted by value: name = $hex",
        "  --vice-symbols file  The same as labels for the VICE monitor: al C:hhhh .name",
        "",
        "Examples:",
        "  zelk rom.asm -o rom.bin -r 0x0000-0xFFFF",
        "  -> Builds the ROM memory image 'rom.bin' with the address range 0x0000-0xFFFF",
        "",
        "  zelk program.asm -o programname",
        "  -> Builds a user program (the parameter -o is optional), works like quent",
    };
    for (const char* l : lines) con_out("%s\n", l);
}

// The result points into `path`, which must outlive it. A path ending in a separator gives an
// empty name, which callers use to refuse "out/" as a file.
std::string_view base_name(std::string_view path) {
    std::size_t cut = path.find_last_of("/\\");
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// The name's base name with its extension (a '.' among the last five
// characters, not the first) replaced by `ext`.
std::string replace_extension(std::string_view name, std::string_view ext) {
    // The directory is dropped, so "src/rom.asm" with ".hex" becomes "rom.hex" in the current
    // directory.
    std::string base(base_name(name));
    std::size_t n = base.size();
    // Looks backwards from the end: in "rom.asm" the dot is found at k = 4 and "rom" remains. In
    // "a.source" it would need k = 7, so the name stays whole and becomes "a.source.hex".
    for (std::size_t k = 1; k <= 5 && k <= n; ++k)
        if (base[n - k] == '.') {
            // A leading dot belongs to the name: ".asm" becomes ".asm.hex".
            if (n - k != 0) base.resize(n - k);
            break;
        }
    if (base.size() + ext.size() < ZELK_NAMEBUF) base += ext;
    return base;
}

// The extension after the last '.', with at least one character before it.
bool has_extension(std::string_view name, std::string_view ext) {
    // "rom.HEX" matches "hex", while a bare ".hex" does not, since its dot is at position 0.
    std::size_t dot = name.find_last_of('.');
    return dot != std::string_view::npos && dot > 0 && asm_equalword(name.substr(dot + 1), ext);
}

// One number as sscanf's %X reads it: blanks, a sign, an optional 0x, hex digits.
bool scan_hex(const char*& p, uint32_t* value) {
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    // Skips 0x only when a hex digit follows; otherwise the 0 is itself the number and reading
    // stops at the x. The tests run left to right, so none reads past the terminating NUL.
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && std::isxdigit(static_cast<unsigned char>(p[2]))) p += 2;
    if (!std::isxdigit(static_cast<unsigned char>(*p))) return false;
    uint64_t v = 0;
    for (; std::isxdigit(static_cast<unsigned char>(*p)); ++p) {
        int d = *p <= '9' ? *p - '0' : (*p | 0x20) - 'a' + 10;
        // Once v exceeds 32 bits it stops growing, so the 64-bit value cannot overflow, yet p
        // still moves past the remaining digits. "100000000" stops at 0x100000000 and is then cut
        // to 0xFFFFFFFF.
        v = v > 0xFFFFFFFFull ? v : (v << 4) | static_cast<uint64_t>(d);
    }
    if (v > 0xFFFFFFFFull) v = 0xFFFFFFFFull;
    *value = static_cast<uint32_t>(negative ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v));
    return true;
}

// "0x%X-0x%X", "$%X-$%X" or "%X-%X".
bool parse_range(const char* text, uint32_t* low, uint32_t* high) {
    // Each form starts again at the beginning of the text. The empty prefix comes last and also
    // covers mixed forms, because scan_hex accepts its own 0x: "0x100-200" fails the first form at
    // "200", then gives 0x100 and 0x200 here.
    for (const char* prefix : {"0x", "$", ""}) {
        std::size_t n = std::strlen(prefix);
        const char* p = text;
        if (std::strncmp(p, prefix, n) != 0) continue;
        p += n;
        // A failed attempt may leave a value in *low; a later successful one overwrites it, and
        // callers must not use either bound after false.
        if (!scan_hex(p, low) || *p != '-') continue;
        ++p;
        if (std::strncmp(p, prefix, n) != 0) continue;
        p += n;
        if (scan_hex(p, high)) return true;
    }
    return false;
}

// What run does after parsing: go on, print the help and return 0, or return 1 because the message
// is already out.
enum class parsed { run, help, error };

// The setting of a long option that names a file ("-symbols" or
// "-symbols=name", the text after the first dash), or null.
std::optional<std::string> zelk_settings::* file_option(std::string_view text) {
    // For "-symbols=out.txt" the '=' is at 8, so 7 characters from position 1 give "symbols".
    // Without '=' the count is huge and substr cuts it to the rest. The text must hold at least
    // its dash.
    std::string_view word = text.substr(1, text.find('=') - 1);
    for (const auto& [name, setting] : file_options)
        if (text.size() > 1 && asm_equalword(word, name)) return setting;
    return nullptr;
}

// Lets parse report and leave in one statement; the message brings its own line end.
parsed fail(const char* message) {
    con_err("%s", message);
    return parsed::error;
}

// -h and -l: an attached name, or the next argument when it is one.
void output_option(int argc, char** argv, int& i, const char* attached, std::string_view ext, bool sourceknown,
                   bool& flag, std::optional<std::string>& name) {
    // Set even when no name follows, so that run derives one.
    flag = true;
    if (*attached && !base_name(attached).empty()) {
        name = attached;
        return;
    }
    // A following option is left for the main loop to read.
    if (i + 1 >= argc || argv[i + 1][0] == '-') return;
    // While the source is unknown, the next argument may be the source itself, so only a fitting
    // extension makes it the output: "-h rom.hex" takes the name, "-h prog.asm" leaves it.
    // Advancing i, a reference to the loop counter of parse, consumes the argument.
    if (sourceknown || has_extension(argv[i + 1], ext)) name = argv[++i];
}

parsed parse(int argc, char** argv, zelk_settings& s) {
    if (argc < 2) return parsed::help;
    // Tested before the loop, where "/?" would be taken as the source name for want of a leading
    // dash.
    if (std::strcmp(argv[1], "/?") == 0 || std::strcmp(argv[1], "-?") == 0) return parsed::help;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        // The first argument without a dash is the source, so an absolute path such as
        // "/tmp/a.asm" works here. Once the source is known, a leading '/' starts an option.
        if (!s.source && arg[0] != '-') {
            s.source = arg;
            continue;
        }
        if (arg[0] != '-' && arg[0] != '/') return parsed::help;
        const char* opt = arg + 1;
        // For a lone "-" this stays on the terminating NUL instead of stepping beyond it.
        const char* attached = *opt ? opt + 1 : opt;
        // Takes the attached text or consumes the next argument, and gives null at the end of the
        // line. It may advance i, so call it once per option.
        auto value = [&]() -> const char* { return *attached ? attached : (i + 1 < argc ? argv[++i] : nullptr); };
        switch (*opt) {
        case 'o': {
            const char* v = value();
            if (!v || !*v || v[0] == '-' || base_name(v).empty()) return fail("Error: Missing filename of binary file\n");
            s.binary = v;
            break;
        }
        case 'h': output_option(argc, argv, i, attached, "hex", s.source.has_value(), s.hex, s.hexname); break;
        case 'l':
            // Must be tested first, or "-lnv" would request a list file named "nv".
            if (std::strcmp(opt, "lnv") == 0) s.vcpu2.listnovcpu2 = true;
            else output_option(argc, argv, i, attached, "lst", s.source.has_value(), s.list, s.listname);
            break;
        case 'r': {
            const char* v = value();
            if (!v || !*v) return fail("Error: Missing address range after parameter -r\n");
            if (!parse_range(v, &s.rangelow, &s.rangehigh))
                return fail("Error: Address range has no hex format after parameter -r\n");
            // The strict comparison also keeps rangehigh above 0, which run relies on to see that
            // -r was given.
            if (s.rangelow > 0xFFFF || s.rangehigh > 0xFFFF || s.rangelow >= s.rangehigh)
                return fail("Error: Invalid range after parameter -r\n");
            break;
        }
        case 'm': case 'n': case 's': case 'v':
            if (opt[1]) return parsed::help;
            if (*opt == 'm') s.compat = true;
            if (*opt == 'n') s.nocompat = true;
            // -s and -v cancel each other, so the later one wins; -m and -n are both recorded and
            // refused together in run.
            if (*opt == 's') s.silent = true, s.verbose = false;
            if (*opt == 'v') s.verbose = true, s.silent = false;
            break;
        case 'D': {
            const char* v = value();
            if (!v || !*v || v[0] == '-') break;
            std::string_view text(v);
            std::size_t eq = text.find('=');
            // Name and value keep at most 200 characters each.
            std::string name(text.substr(0, std::min(eq, ZELK_DEFINEPART)));
            // Only the first '=' separates, so "A=1=2" defines A as "1=2". Without any '=' the
            // value is empty.
            std::string val = eq == std::string_view::npos ? "" : std::string(text.substr(eq + 1, ZELK_DEFINEPART));
            if (!name.empty()) s.defines.emplace_back(name, val);
            break;
        }
        case 't': {
            const char* v = value();
            int target = -1;
            if (v && asm_equalword(v, "torva")) target = TARGET_TORVA;
            else if (v && asm_equalword(v, "vcpu")) target = TARGET_VCPU;
            else if (v && asm_equalword(v, "vcpu2")) target = TARGET_VCPU2;
            // A negative target covers both a missing and an unknown name.
            if (target < 0 || !asm_target_available(target)) return fail("Error: Invalid option -t (unknown target)\n");
            s.target = target;
            break;
        }
        case 'O': {
            // Compared with the whole option including its letter, and case matters. A plain -O
            // means the same as -O2.
            static constexpr std::pair<const char*, int> levels[] = {{"O0", 0}, {"O1", 1}, {"O2", 2},
                                                                     {"O", 2},  {"Os", 5}, {"Ofast", 6}};
            bool known = false;
            for (auto [text, level] : levels)
                if (std::strcmp(opt, text) == 0) {
                    s.vcpu2.optlevel = level;
                    known = true;
                }
            if (!known) return fail("Error: Invalid option -O\n");
            break;
        }
        case '-': {
            // opt points at the second dash, so the names compared below carry one dash: "--help"
            // arrives as "-help".
            std::string_view name(opt);
            if (asm_equalword(name, "-help")) return parsed::help;
            if (auto file = file_option(name)) {
                std::string_view word = name.substr(1, name.find('=') - 1);
                // With '=' the name must follow directly: "--symbols=" is an error and does not
                // take the next argument.
                const char* v = name.find('=') != std::string_view::npos ? opt + name.find('=') + 1
                                : i + 1 < argc ? argv[++i] : nullptr;
                if (!v || !*v || v[0] == '-') {
                    con_err("Error: Missing filename after parameter --%.*s\n", static_cast<int>(word.size()), word.data());
                    return parsed::error;
                }
                s.*file = v;
                break;
            }
            // A switch and its "no" form set separate fields; giving both sets both, and no choice
            // between them is made here.
            static constexpr std::pair<const char*, bool asm_target_options::*> switches[] = {
                {"-fast-stack", &asm_target_options::faststack},
                {"-no-fast-stack", &asm_target_options::nofaststack},
                {"-opt-code", &asm_target_options::optcode},
                {"-no-opt-code", &asm_target_options::nooptcode},
                {"-remove-dead-code", &asm_target_options::removedeadcode},
                {"-no-remove-dead-code", &asm_target_options::noremovedeadcode}};
            bool known = false;
            for (auto [text, field] : switches)
                if (asm_equalword(name, text)) {
                    s.vcpu2.*field = true;
                    known = true;
                }
            if (!known) {
                con_err("Error: Invalid option -%s\n", opt);
                return parsed::error;
            }
            break;
        }
        default: return parsed::help;
        }
    }
    return parsed::run;
}

std::string program_directory(const char* argv0) {
    char buf[4096];
    // readlink adds no NUL, so its returned length bounds the string; on failure argv[0] serves
    // instead.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string path = n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string(argv0 ? argv0 : "");
    std::size_t cut = path.find_last_of('/');
    // The slash is kept: "/usr/bin/zelk" gives "/usr/bin/", and a name without one gives "./".
    return cut == std::string::npos ? std::string("./") : path.substr(0, cut + 1);
}

// An output file that is one of the source files (same file, whatever the
// name) is refused before anything is deleted or written.
void refuse_source_as_output(const std::vector<const std::string*>& outputs) {
    for (const std::string* out : outputs) {
        struct stat st;
        // Null stands for an output that was not requested. A path that stat cannot find does not
        // exist yet, so it cannot be a source.
        if (!out || stat(out->c_str(), &st) != 0) continue;
        for (uint32_t i = 1; i <= preproc_filecount(); ++i) {
            const preproc_file* f = preproc_getfile(i);
            // Device and inode identify the file itself, so links and differently written paths
            // are caught too.
            if (f->device == st.st_dev && f->inode == st.st_ino) {
                con_err("Error: Output file '%s' is the source file '%s'\n", out->c_str(), f->path.c_str());
                err_exit(1);
            }
        }
    }
}

// Runs before and after each run, so a module that keeps state between calls needs its reset here.
void reset_all() {
    Z = zelk_state{};
    preproc_reset();
    vars_free();
    seg_init();
    asm_reset();
    asm_target_reset();
    asm_macro_init();
}

int run(int argc, char** argv) {
    zelk_settings s;
    switch (parse(argc, argv, s)) {
    case parsed::help: help(); return 0;
    case parsed::error: return 1;
    case parsed::run: break;
    }
    if (!s.source) return con_err("Error: Missing filename of source file. Enter 'zelk -?' for help.\n"), 1;
    if (s.compat && s.nocompat) return con_err("Error: Can not combine flags -m and -n\n\n"), 1;
    // With -o the other names follow the binary: "-o out.bin -h" writes "out.hex".
    const std::string& derivefrom = s.binary ? *s.binary : *s.source;
    if (s.hex && !s.hexname) s.hexname = replace_extension(derivefrom, ".hex");
    if (s.list && !s.listname) s.listname = replace_extension(derivefrom, ".lst");
    if (!s.silent) con_out("\n%s\n\n", ZELK_BANNER);
    // -h without -o produces no binary; only when neither names an output is the ".o" name
    // derived.
    if (!s.hexname && !s.binary) {
        if (s.source->size() >= ZELK_NAMEBUF) return con_err("Error: Filename too long\n"), 1;
        s.binary = replace_extension(*s.source, ".o");
        if (s.binary->empty()) return con_err("Error: Output filename not set\n"), 1;
    }

    if (s.target) asm_target_fix(*s.target);
    for (const auto& [name, value] : s.defines) {
        uint32_t srcref = 0;
        vars_define_set(name, value.c_str(), &srcref);
    }
    preproc_setprogramdir(program_directory(argv[0]));
    asm_target_init(s.vcpu2);
    preproc_openfile(s.source->c_str(), nullptr, false);
    // Set before assembling, so that later calls to zelk_compat_switchon have no effect under -n.
    if (s.nocompat) Z.compatforbidden = true;
    // Needs the target chosen above, because the switch looks at the current target's
    // residentcompat.
    if (s.compat) zelk_compat_switchon();

    // Zero means success; otherwise the value is a source reference that gives the file and line
    // of the message below.
    uint32_t failed = asm_assemble(s.verbose);
    const char* list = s.listname ? s.listname->c_str() : nullptr;
    // Settle the segments first, so that an address error ends the run
    // before any output file is touched.
    seg_checkoverlap(SEG_DATA, nullptr, nullptr);
    seg_checkoverlap(SEG_CODE, nullptr, nullptr);
    // With an unresolved symbol only the list file is still written, and the run ends with 1.
    if (failed) {
        refuse_source_as_output({s.listname ? &*s.listname : nullptr});
        bool created = true;
        if (list) out_writehexlist(ZELK_BANNER, list, nullptr, s.silent, &created);
        con_err("ERROR: Unresolved symbol in file %s(%u)\n", preproc_getfilename(failed),
                preproc_getlinenumber(failed));
        return 1;
    }
    refuse_source_as_output({s.hexname ? &*s.hexname : nullptr, s.listname ? &*s.listname : nullptr,
                             s.binary ? &*s.binary : nullptr, s.symfile ? &*s.symfile : nullptr,
                             s.vicefile ? &*s.vicefile : nullptr, s.depfile ? &*s.depfile : nullptr});

    bool created = true;
    bool binwritten = false;
    int written = 0;
    if (s.hexname || list)
        written = out_writehexlist(ZELK_BANNER, list, s.hexname ? s.hexname->c_str() : nullptr, s.silent, &created);
    uint32_t low = 0, high = 0;
    if (written == 0 && s.binary) {
        int status = 0;
        bool attempted = false;
        if (s.rangehigh != 0) {
            low = s.rangelow;
            high = s.rangehigh;
            // Both bounds are inclusive: 0x0000-0xFFFF gives 0x10000 bytes.
            status = out_writebinary(s.binary->c_str(), low, high - low + 1, s.silent);
            attempted = true;
        }
        else {
            bool empty = true;
            if (seg_getcoderange(&low, &high, &empty) != 0) {
                con_err("ERROR: Failed to determine address range of code segement\n");
                low = high = 0;
                empty = true;
            }
            if (empty) con_err("WARNING: The program does not contain any code bytes, binfile not generated.\n");
            else {
                status = out_writebinary(s.binary->c_str(), low, high - low + 1, s.silent);
                attempted = true;
            }
        }
        if (attempted && status != 0) {
            con_err("ERROR: Failed to generate binary output file '%s'\n", s.binary->c_str());
            created = false;
        }
        // Remembered for the dependency rule, which must name only a binary that was really
        // written.
        binwritten = attempted && status == 0;
    }

    std::string a, b;
    // Asks again, now with strings for the names: -1 means an overlap of a and b, any other
    // non-zero result a segment without a usable address or size.
    int overlap = seg_checkoverlap(SEG_CODE, &a, &b);
    if (overlap == -1) return con_err("ERROR: Two segments overlap each other: %s and %s\n", a.c_str(), b.c_str()), 1;
    if (overlap != 0) {
        uint32_t l, h;
        bool empty = true;
        // That second case is tolerated, with a warning, when the program has no code bytes at
        // all.
        if (seg_getcoderange(&l, &h, &empty) != 0 || !empty)
            return con_err("ERROR: A memory segment is not bound to any address or has an invalid size\n"), 1;
        con_out("WARNING: The program does not contain any code bytes, no output files generated\n");
    }
    if (!s.silent && s.binary) con_out("Binary address range is 0x%04X-0x%04X\n", low, high);
    // A requested output file that could not be created or written fails the
    // run, and so do list checks that found a failure (the HEX file and the
    // binary were not made then).
    if (!created || written != 0) return 1;

    // The files for debuggers and build tools follow a successful run.
    std::vector<std::string> outputs;
    if (binwritten) outputs.push_back(*s.binary);
    for (const auto& name : {s.hexname, s.listname}) if (name) outputs.push_back(*name);
    for (auto [name, vice] : {std::pair{&s.symfile, false}, std::pair{&s.vicefile, true}})
        if (*name) {
            if (out_writesymbols((*name)->c_str(), vice, s.silent) != 0) return 1;
            outputs.push_back(**name);
        }
    // Comes last so that the rule also lists the symbol files pushed above.
    if (s.depfile && out_writedeps(s.depfile->c_str(), outputs, s.silent) != 0) return 1;
    return 0;
}

}  // namespace

void zelk_compat_switchon() {
    if (Z.compatforbidden || Z.compaton || !asm_target_current().residentcompat) return;
    // Set before the work below, so any further call returns at the test above.
    Z.compaton = true;
    asm_setpetscii(true);
    uint32_t srcref = 0;
    vars_define_set("_TORVASYS", nullptr, &srcref);
}

int zelk_main(int argc, char** argv) {
    int code;
    try {
        // Inside the try, so that a failure while resetting also becomes an exit code.
        reset_all();
        code = run(argc, argv);
    }
    catch (const err_exitrequest& e) {
        code = e.code;
    }
    catch (const std::bad_alloc&) {
        // Printed directly, since err_outofmemory would throw again out of this handler.
        con_err("\nFATAL ERROR: Out Of Memory\n");
        code = 1;
    }
    asm_target_cleanup();
    reset_all();  // releases everything the run held
    std::fflush(stdout);
    return code;
}
