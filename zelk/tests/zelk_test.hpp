// Helpers shared by zelk's tests.
#pragma once

#include "asm_target.hpp"
#include "driver.hpp"
#include "e2e.hpp"
#include "err.hpp"
#include "hexgen.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zt {

// Puts `row` in the hook table in place of a target's own row (or of a
// target that is not built) while it lives.
class TargetRow {
public:
    TargetRow(int target, const asm_target_hooks* row) : target_(target), saved_(asm_target_table[target]) {
        asm_target_table[target] = row;
    }
    ~TargetRow() { asm_target_table[target_] = saved_; }
    TargetRow(const TargetRow&) = delete;
    TargetRow& operator=(const TargetRow&) = delete;

private:
    int target_;
    const asm_target_hooks* saved_;
};

// Runs zelk in this process (so that rows put in the hook table take part),
// quietly unless asked otherwise; returns the exit code.
inline int runInProcess(std::vector<std::string> args, bool quiet = true) {
    args.insert(args.begin(), "zelk");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    con_setquiet(quiet);
    int code = zelk_main(static_cast<int>(argv.size()), argv.data());
    con_setquiet(false);
    return code;
}

inline const std::string banner = "\n[Zelk] Macro Cross Assembler V1.05 for Torva\n\n";

struct Assembled {
    e2e::Result res;
    std::string bin, hex, lst;
    bool hasBin = false;
};

inline const std::vector<std::string> binArgs = {"-o", "t.bin"};

// Runs zelk on `source` saved as t.asm, beside the further `files`, with the
// given extra arguments (the binary goes to t.bin unless the arguments say
// otherwise) and collects t.bin, t.hex and t.lst.
inline Assembled assembleWith(const e2e::Files& files, const std::string& source,
                              std::vector<std::string> args = binArgs) {
    e2e::TempDir dir;
    for (const auto& [name, content] : files) e2e::writeFile(dir / name, content);
    e2e::writeFile(dir / "t.asm", source);
    args.insert(args.begin(), "t.asm");
    Assembled a;
    a.res = e2e::runProgram(ZELK_EXE, args, dir.path());
    a.hasBin = std::filesystem::exists(dir / "t.bin");
    a.bin = e2e::readFile(dir / "t.bin");
    a.hex = e2e::readFile(dir / "t.hex");
    a.lst = e2e::readFile(dir / "t.lst");
    return a;
}

inline Assembled assemble(const std::string& source, std::vector<std::string> args = binArgs) {
    return assembleWith({}, source, std::move(args));
}

// A source starting with "org $1000".
inline std::string org(const std::string& body) { return "        org $1000\n" + body; }

// Sources that must assemble to exactly these binary bytes, without a message.
struct BytesRow {
    const char* what;
    std::string source;
    std::vector<int> bytes;
    e2e::Files files = {};
    std::vector<std::string> args = binArgs;
};

inline void expectBytes(const std::vector<BytesRow>& rows) {
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        Assembled a = assembleWith(r.files, r.source, r.args);
        ASSERT_EQ(a.res.status, 0) << a.res.err;
        EXPECT_EQ(a.res.err, "");
        std::string want;
        for (int b : r.bytes) want += static_cast<char>(b);
        EXPECT_EQ(e2e::printable(a.bin), e2e::printable(want));
    }
}

// Sources that must fail with exactly this standard error and no binary.
struct ErrorRow {
    const char* what;
    std::string source;
    std::string err;
    e2e::Files files = {};
    std::vector<std::string> args = binArgs;
};

inline void expectErrors(const std::vector<ErrorRow>& rows) {
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        Assembled a = assembleWith(r.files, r.source, r.args);
        EXPECT_EQ(a.res.status, 1);
        EXPECT_EQ(a.res.err, r.err);
        EXPECT_FALSE(a.hasBin);
    }
}

// An Intel HEX record with the CR LF line ends zelk writes.
inline std::string record(unsigned type, unsigned address, const std::vector<int>& data) {
    return hexgen::record(type, address, data, "\r\n");
}

inline const std::string hexEnd = ":00000001FF\r\n";

// An Intel HEX reader of the tests' own, written from the format: every
// line is one record of hexadecimal byte pairs whose sum is 0 (mod 256);
// a data record's bytes land at its offset plus the segment base (type 02,
// value * 16) plus the linear base (type 04, value << 16), as readers that
// add both bases place them; the end record comes last. Returns the image
// of [low, high] with 0xFF where no data lies; every break of the format is
// a test failure.
inline std::string hexImage(const std::string& hex, uint32_t low, uint32_t high) {
    std::string image(high - low + 1, '\xFF');
    uint64_t segment = 0, linear = 0;
    bool ended = false;
    std::size_t at = 0;
    while (at < hex.size()) {
        std::size_t eol = hex.find("\r\n", at);
        if (eol == std::string::npos) {
            ADD_FAILURE() << "a line without CR LF at offset " << at;
            break;
        }
        std::string line = hex.substr(at, eol - at);
        at = eol + 2;
        if (ended) ADD_FAILURE() << "a record after the end record: " << line;
        if (line.size() < 11 || line[0] != ':' || line.size() % 2 == 0) {
            ADD_FAILURE() << "no record: " << line;
            continue;
        }
        std::vector<unsigned> b;
        for (std::size_t i = 1; i < line.size(); i += 2) b.push_back(std::stoul(line.substr(i, 2), nullptr, 16));
        unsigned sum = 0;
        for (unsigned v : b) sum += v;
        EXPECT_EQ(sum & 0xFF, 0u) << "checksum of " << line;
        EXPECT_EQ(b.size(), b[0] + 5u) << "byte count of " << line;
        unsigned offset = (b[1] << 8) | b[2], type = b[3];
        if (type == 0)
            for (unsigned i = 0; i < b[0]; ++i) {
                uint64_t address = segment * 16 + (linear << 16) + offset + i;
                if (address < low || address > high) ADD_FAILURE() << "data outside the image: " << line;
                else image[address - low] = static_cast<char>(b[4 + i]);
            }
        else if (type == 1) ended = true;
        else if (type == 2) segment = (b[4] << 8) | b[5];
        else if (type == 4) linear = (b[4] << 8) | b[5];
        else ADD_FAILURE() << "record type " << type;
    }
    EXPECT_TRUE(ended) << "no end record";
    return image;
}

// Error message as zelk prints it for t.asm.
inline std::string errorAt(unsigned line, const std::string& message, const std::string& file = "t.asm") {
    return "Error in file " + file + "(" + std::to_string(line) + "): " + message + "\n";
}

}  // namespace zt
