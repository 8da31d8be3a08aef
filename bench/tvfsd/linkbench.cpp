// Throughput of tvfsd's link over a pseudo-terminal pair, and the server's
// processing time per packet (processor time, user and system, of the
// server's thread or process) set against the time the exchange's bytes take
// on a real 115200 baud line (10 bits per byte: start, 8 data, stop).
//
// In process: the server's idle loop runs on a thread of its own on the
// pty's far end, serving the status command (small answers) and a test
// command that answers 270 data bytes; its processor time is that thread's.
// The real program: the tvfsd binary serving small commands.
#include "link.hpp"
#include "machineClient.hpp"
#include "platform/keyboard.hpp"
#include "platform/serialPort.hpp"
#include "platform/serverLog.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <sys/resource.h>
#include <filesystem>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
constexpr double LINE_BAUD = 115200.0;
constexpr int BLOCK = 270;

std::atomic<bool> stopServer{false};

class StopFlag final : public Keyboard {
public:
    bool quitKeyPressed() override { return stopServer.load(); }
};

void answerBlock(std::uint8_t*, int) {
    static std::uint8_t answer[BLOCK + 1] = {0x60};
    sendDataPacket(CMD_BLOCKREAD, answer, BLOCK + 1);
}

struct CpuTimes {
    double user = 0, system = 0;
};

CpuTimes threadCpu() {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    auto seconds = [](timeval t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
    return {seconds(u.ru_utime), seconds(u.ru_stime)};
}

// Bytes on the line for one exchange: command packet, acknowledge byte,
// answer packet, the machine's ACK.
double exchangeBytes(int commandPayload, int answerPayload) { return (6 + commandPayload) + 1 + (6 + answerPayload) + 1; }
double lineSeconds(double bytes) { return bytes * 10.0 / LINE_BAUD; }

struct Figures {
    double wallSeconds;
    double serverCpuSeconds;     // user and system
    double serverUserSeconds = -1;  // the server's own code alone, when known
};

template <typename Call>
Figures runInProcess(int count, Call call) {
    machine::Line line;
    machine::Client client(line);
    CommandTable table = commandTable;
    table[CMD_BLOCKREAD - CMD_FIRST].handler = answerBlock;
    CpuTimes cpu;
    stopServer = false;
    std::thread server([&] {
        std::FILE* devNull = std::fopen("/dev/null", "w");
        serverLogStream = devNull;
        quitRequested = false;
        if (!openSerialPort(line.device(), 115200)) std::abort();
        attachKeyboard(std::make_unique<StopFlag>());
        useCommandTable(table);
        resetLink();
        CpuTimes start = threadCpu();
        runIdleLoop();
        CpuTimes end = threadCpu();
        cpu = {end.user - start.user, end.system - start.system};
        closeSerialPort();
        attachKeyboard(nullptr);
        std::fclose(devNull);
    });
    // The port is open once the server acknowledges a connect.
    while (!client.connect()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto start = Clock::now();
    for (int i = 0; i < count; ++i)
        if (!call(client)) {
            std::fprintf(stderr, "exchange %d failed\n", i);
            std::abort();
        }
    double wall = std::chrono::duration<double>(Clock::now() - start).count();
    stopServer = true;
    server.join();
    return {wall, cpu.user + cpu.system, cpu.user};
}

void report(const char* what, int count, Figures f, double bytesPerExchange, int dataBytes) {
    double perPacket = f.serverCpuSeconds / count;
    double line = lineSeconds(bytesPerExchange);
    std::printf("%s\n", what);
    std::printf("  %d exchanges in %.3f s over the pty: %.0f packets/s", count, f.wallSeconds, count / f.wallSeconds);
    if (dataBytes) std::printf(", %.2f MB/s of data", count * dataBytes / f.wallSeconds / 1e6);
    std::printf("\n  line at 115200 baud: %.0f bytes per exchange, %.3f ms -> %.1f packets/s", bytesPerExchange,
                line * 1e3, 1 / line);
    if (dataBytes) std::printf(", %.0f data bytes/s", dataBytes / line);
    std::printf("\n  server processing: %.2f us per packet = %.3f%% of the line time (goal: under 1%%)\n",
                perPacket * 1e6, 100 * perPacket / line);
    if (f.serverUserSeconds >= 0) {
        double own = f.serverUserSeconds / count;
        std::printf("    of which the server's own code: %.2f us = %.3f%%; the rest is the kernel's pty and wake-ups\n",
                    own * 1e6, 100 * own / line);
    }
    if (dataBytes)
        std::printf("  framing leaves %.2f%% of the line's capacity for data\n", 100.0 * dataBytes / bytesPerExchange);
}

}  // namespace

int main(int argc, char** argv) {
    int small = argc > 1 ? std::atoi(argv[1]) : 20000;
    int blocks = small / 4;
    std::printf("tvfsd link benchmark (pty pair; line figures for 115200 baud)\n\n");

    Figures f = runInProcess(small, [](machine::Client& c) {
        auto a = c.call(CMD_STATUS7, "x");
        return a && a->payload.size() == 1;
    });
    report("small commands (status command, 1-byte payload, 1-byte answer), in process:", small, f,
           exchangeBytes(1, 1), 0);

    const std::string request = {0x00, static_cast<char>(BLOCK & 0xFF), static_cast<char>(BLOCK >> 8)};
    f = runInProcess(blocks, [&](machine::Client& c) {
        auto a = c.call(CMD_BLOCKREAD, request);
        return a && a->payload.size() == BLOCK + 1;
    });
    report("270-byte answers (3-byte request, status + 270 data bytes), in process:", blocks, f,
           exchangeBytes(3, BLOCK + 1), BLOCK);

    if (argc > 2) {
        std::filesystem::path folder = std::filesystem::temp_directory_path();
        machine::Server server(argv[2], folder);
        if (!server.started()) {
            std::fprintf(stderr, "the server did not start:\n%s", server.process.output().c_str());
            return 1;
        }
        auto cpuBefore = server.process.cpuTime();
        auto start = Clock::now();
        for (int i = 0; i < small; ++i)
            if (!server.client.call(CMD_STATUS7, "x")) return 1;
        double wall = std::chrono::duration<double>(Clock::now() - start).count();
        double cpu = std::chrono::duration<double>(server.process.cpuTime() - cpuBefore).count();
        server.quit();
        report("small commands, the tvfsd program:", small, {wall, cpu}, exchangeBytes(1, 1), 0);
    }
    return 0;
}
