// Assembles arbitrary bytes as zelk source files, in-process, and writes
// every output file (binary, HEX, list, symbol and dependency files), as a
// run from the command line would.
//
// An input that starts with "#!" takes the options of its first line:
// words separated by blanks, of which those that choose how the source is
// assembled are passed on (-r, -m, -n, -t, -D, -O..., -lnv, -s, -v and the
// vcpu2 switches, and a plain word as the value of the option before it);
// options that name files are not, so every output stays in the run's
// folder. The rest (or the whole input) is the source. NUL bytes, which
// the line reader drops anyway, split it into the main source and up to
// two include files, a.inc and b.inc, so that #include, defines and macro
// libraries across files are reached too. Each input runs in a new, empty
// folder, removed afterwards, so no run sees what an earlier one wrote.
#include "driver.hpp"
#include "err.hpp"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

// The options an input may give: the letters that choose how a source is
// assembled (followed by anything), and the whole words of the vcpu2
// switches. -o, -h, -l and the long options that name files are missing.
constexpr std::array<std::string_view, 8> kLetterOptions = {"-r", "-m", "-n", "-t", "-D", "-O", "-s", "-v"};
constexpr std::array<std::string_view, 7> kWordOptions = {
    "-lnv", "--opt-code", "--no-opt-code", "--fast-stack", "--no-fast-stack", "--remove-dead-code",
    "--no-remove-dead-code"};

bool chosen_option(std::string_view word) {
    for (std::string_view w : kWordOptions)
        if (word == w) return true;
    for (std::string_view p : kLetterOptions)
        if (word.starts_with(p)) return true;
    return false;
}

// The options of a "#!" first line; `source` is left at the text after it.
std::vector<std::string> input_options(std::string_view& source) {
    std::vector<std::string> options;
    if (!source.starts_with("#!")) return options;
    std::size_t eol = source.find('\n');
    std::string_view line = source.substr(2, eol == std::string_view::npos ? std::string_view::npos : eol - 2);
    source.remove_prefix(eol == std::string_view::npos ? source.size() : eol + 1);
    bool valuenext = false;  // the word before was an option that takes a value
    while (!line.empty()) {
        std::size_t start = line.find_first_not_of(" \t");
        if (start == std::string_view::npos) break;
        line.remove_prefix(start);
        std::size_t end = line.find_first_of(" \t");
        std::string_view word = line.substr(0, end);
        line.remove_prefix(word.size());
        bool option = chosen_option(word);
        if (option || (valuenext && !word.starts_with("-") && !word.starts_with("/"))) options.emplace_back(word);
        valuenext = option && (word == "-r" || word == "-t" || word == "-D");
    }
    return options;
}

bool save(const std::string& path, std::string_view data) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
    return true;
}

// A new, empty folder for one input, the working folder while it lives
// (include names are relative to the working folder).
class RunFolder {
public:
    RunFolder() : home_(std::filesystem::current_path(ignored_)) {
        char templ[] = "/tmp/zelk-fuzz-XXXXXX";
        if (const char* made = mkdtemp(templ)) path_ = made;
        if (!path_.empty() && chdir(path_.c_str()) != 0) path_.clear();
    }
    ~RunFolder() {
        if (path_.empty()) return;
        std::filesystem::current_path(home_, ignored_);  // the fuzzer's own paths may be relative
        std::filesystem::remove_all(path_, ignored_);
    }
    RunFolder(const RunFolder&) = delete;
    RunFolder& operator=(const RunFolder&) = delete;
    bool ok() const { return !path_.empty(); }

private:
    std::error_code ignored_;
    std::filesystem::path home_;
    std::string path_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    RunFolder folder;
    if (!folder.ok()) return 0;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> args = {"zelk", "in.asm"};
    for (std::string& option : input_options(input)) args.push_back(std::move(option));

    const char* const names[] = {"in.asm", "a.inc", "b.inc"};
    for (std::size_t k = 0; k < std::size(names); ++k) {
        std::size_t nul = k + 1 < std::size(names) ? input.find('\0') : std::string_view::npos;
        if (!save(names[k], input.substr(0, nul))) return 0;
        input.remove_prefix(nul == std::string_view::npos ? input.size() : nul + 1);
    }
    for (const char* a : {"-o", "out.bin", "-h", "out.hex", "-l", "out.lst", "--symbols", "out.sym",
                          "--vice-symbols", "out.vs", "--dependencies", "out.d", "-s"})
        args.emplace_back(a);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    con_setquiet(true);
    int code = zelk_main(static_cast<int>(argv.size()), argv.data());
    if (code != 0 && code != 1) __builtin_trap();
    return 0;
}
