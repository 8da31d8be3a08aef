// Builds Intel HEX records for the tests, with the checksum computed from the
// record's bytes as the Intel HEX format defines it.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace hexgen {

inline std::string record(unsigned type, unsigned address, const std::vector<int>& data, const char* eol = "\n") {
    std::vector<int> raw = {static_cast<int>(data.size()), static_cast<int>((address >> 8) & 0xFF),
                            static_cast<int>(address & 0xFF), static_cast<int>(type)};
    raw.insert(raw.end(), data.begin(), data.end());
    unsigned sum = 0;
    std::string line = ":";
    char buf[4];
    for (int b : raw) {
        sum += static_cast<unsigned>(b);
        std::snprintf(buf, sizeof buf, "%02X", b & 0xFF);
        line += buf;
    }
    std::snprintf(buf, sizeof buf, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
    return line + buf + eol;
}

inline std::string data(unsigned address, const std::vector<int>& bytes, const char* eol = "\n") {
    return record(0, address, bytes, eol);
}

inline const std::string eof = ":00000001FF\n";

// Bytes 0, 1, 2, ... (mod 256) plus `seed`, `count` of them.
inline std::vector<int> ramp(unsigned count, int seed = 0) {
    std::vector<int> v;
    for (unsigned i = 0; i < count; ++i) v.push_back(static_cast<int>((i + static_cast<unsigned>(seed)) & 0xFF));
    return v;
}

// A HEX file holding `bytes` from `address` on in records of 16 bytes.
inline std::string file(unsigned address, const std::vector<int>& bytes, const char* eol = "\n") {
    std::string s;
    for (std::size_t i = 0; i < bytes.size(); i += 16) {
        std::vector<int> chunk(bytes.begin() + static_cast<long>(i),
                               bytes.begin() + static_cast<long>(std::min(bytes.size(), i + 16)));
        s += data(address + static_cast<unsigned>(i), chunk, eol);
    }
    return s + eof;
}

}  // namespace hexgen
