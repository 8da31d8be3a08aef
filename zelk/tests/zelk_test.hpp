// Helpers shared by zelk's tests.
#pragma once

#include "e2e.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zt {

inline const std::string banner = "\n[Zelk] Macro Cross Assembler V1.05 for Torva\n\n";

struct Assembled {
    e2e::Result res;
    std::string bin, hex, lst;
    bool hasBin = false;
};

// Runs zelk on `source` saved as t.asm with the given extra arguments (the
// binary goes to t.bin unless the arguments say otherwise) and collects
// t.bin, t.hex and t.lst.
inline Assembled assemble(const std::string& source, std::vector<std::string> args = {"-o", "t.bin"}) {
    e2e::TempDir dir;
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

// An Intel HEX record, checksum computed here.
inline std::string record(unsigned type, unsigned address, const std::vector<int>& data) {
    char buf[32];
    std::string s = ":";
    unsigned sum = static_cast<unsigned>(data.size()) + (address >> 8) + (address & 0xFF) + type;
    std::snprintf(buf, sizeof buf, "%02X%04X%02X", static_cast<unsigned>(data.size()), address, type);
    s += buf;
    for (int b : data) {
        std::snprintf(buf, sizeof buf, "%02X", b);
        s += buf;
        sum += static_cast<unsigned>(b);
    }
    std::snprintf(buf, sizeof buf, "%02X", (256 - (sum & 0xFF)) & 0xFF);
    return s + buf + "\r\n";
}

inline const std::string hexEnd = ":00000001FF\r\n";

// Error message as zelk prints it for t.asm.
inline std::string errorAt(unsigned line, const std::string& message, const std::string& file = "t.asm") {
    return "Error in file " + file + "(" + std::to_string(line) + "): " + message + "\n";
}

// Rows of sources that assemble to exactly these bytes, without a message.
struct BytesRow {
    const char* what;
    std::string source;
    std::vector<int> bytes;
};

inline void expectBytes(const std::vector<BytesRow>& rows) {
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        Assembled a = assemble(r.source);
        ASSERT_EQ(a.res.status, 0) << a.res.err;
        EXPECT_EQ(a.res.err, "");
        std::string want;
        for (int b : r.bytes) want += static_cast<char>(b);
        EXPECT_EQ(e2e::printable(a.bin), e2e::printable(want));
    }
}

// Rows of sources that fail with exactly this standard error and no binary.
struct ErrorRow {
    const char* what;
    std::string source;
    std::string err;
};

inline void expectErrors(const std::vector<ErrorRow>& rows) {
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        Assembled a = assemble(r.source);
        EXPECT_EQ(a.res.status, 1);
        EXPECT_EQ(a.res.err, r.err);
        EXPECT_FALSE(a.hasBin);
    }
}

}  // namespace zt
