// Feeds arbitrary byte streams to tvfsd's idle loop and packet receiver as
// the machine's turns, served by the server's own command handlers.
// Two bytes that are illegal on the line steer the input: 0xFD starts the
// next turn, and 0xFC code flags n (n payload bytes) puts a packet with a
// right header check and check value, so that inputs reach the handlers.
// Everything the server sends must be control bytes and intact answers.
// The server's own commands work on a scratch folder, emptied after each input.
#include "link.hpp"
#include "openFiles.hpp"
#include "pathMapping.hpp"
#include "platform/memoryLine.hpp"
#include "platform/serverLog.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::filesystem::path scratch;

void removeScratch() { std::filesystem::remove_all(scratch); }

void exportScratchFolder() {
    if (scratch.empty()) {
        char name[] = "/tmp/tvfsd-packet-XXXXXX";
        if (!mkdtemp(name)) std::abort();
        scratch = name;
        std::atexit(removeScratch);
    }
    if (!exportFolder(scratch.string())) std::abort();
    defaultPath.clear();
}

void emptyScratchFolder() {
    closeAllFiles();
    for (const auto& entry : std::filesystem::directory_iterator(scratch)) std::filesystem::remove_all(entry.path());
}

void checkSent(const std::string& s) {
    std::size_t i = 0;
    auto at = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
    while (i < s.size()) {
        std::uint8_t c = at(i);
        if (c == 0x00 || c == ACK || c == NAK || c == ACK0 || c == ACK1) {
            ++i;
            continue;
        }
        if (c < 0xC0 || c > 0xD5 || i + 4 > s.size()) __builtin_trap();
        int length = ((at(i + 2) & 0x0F) << 8) | at(i + 1);
        if (static_cast<std::uint8_t>(c + at(i + 1) + at(i + 2)) != at(i + 3)) __builtin_trap();
        if (length < 1 || length > MAX_PACKET_DATA || i + 6 + length > s.size()) __builtin_trap();
        auto data = reinterpret_cast<const std::uint8_t*>(s.data() + i + 4);
        std::uint16_t check = checkValue(data, static_cast<std::size_t>(length));
        if (at(i + 4 + length) != (check >> 8) || at(i + 5 + length) != (check & 0xFF)) __builtin_trap();
        i += 6 + static_cast<std::size_t>(length);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static std::FILE* devNull = std::fopen("/dev/null", "w");
    serverLogStream = devNull;
    std::vector<std::string> turns(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0xFD) {
            turns.emplace_back();
        } else if (data[i] == 0xFC && i + 3 < size) {
            std::uint8_t code = data[i + 1], flags = data[i + 2] & 0xF0;
            std::size_t n = data[i + 3] ? data[i + 3] : MAX_PACKET_DATA;
            i += 4;
            if (i >= size) break;
            std::string payload(reinterpret_cast<const char*>(data + i), std::min(n, size - i));
            i += payload.size() - 1;
            std::string p{static_cast<char>(code), static_cast<char>(payload.size() & 0xFF),
                          static_cast<char>(((payload.size() >> 8) & 0x0F) | flags)};
            p += static_cast<char>(p[0] + p[1] + p[2]);
            p += payload;
            std::uint16_t check = checkValue(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size());
            p += static_cast<char>(check >> 8);
            p += static_cast<char>(check & 0xFF);
            turns.back() += p;
        } else {
            turns.back() += static_cast<char>(data[i]);
        }
    }
    exportScratchFolder();
    resetLink();
    useCommandTable(commandTable);
    MemoryLine& line = attachMemoryLine(std::move(turns));
    runIdleLoop();
    checkSent(line.sent());
    attachSerialDevice(nullptr);
    emptyScratchFolder();
    return 0;
}
