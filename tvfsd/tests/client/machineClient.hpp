// The Torva machine's side of the serial link, for end-to-end tests of the
// server: a pseudo-terminal whose far end the server opens as its port, the
// packet encoding worked out on its own (not with the server's code), a
// client that sends commands and reads answers, and the server process.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace machine {

using namespace std::chrono_literals;
using Ms = std::chrono::milliseconds;

inline constexpr std::uint8_t RAC = 0x01, RAD = 0x02, ACK = 0x03, NAK = 0x04, ACK0 = 0x05, ACK1 = 0x06;
inline constexpr std::uint8_t SEQ = 0x10;  // sequence bit in byte 2 of a header

// The check value by long division, bit by bit: the payload as a polynomial
// modulo x^16 + x^12 + x^5 + 1.
std::uint16_t checkValue(std::string_view payload);

// A command packet as the machine sends it. `flags` is the high nibble of
// byte 2 (SEQ for the sequence bit).
std::string commandPacket(std::uint8_t code, std::string_view payload, std::uint8_t flags = 0);
// The answer packet that the server must send for `code` (the command code)
// with `payload` and the flags nibble of the last command.
std::string answerPacket(std::uint8_t code, std::string_view payload, std::uint8_t flags = 0);

struct Answer {
    std::uint8_t code = 0;     // as sent: command code | 0x40
    std::uint8_t flags = 0;    // high nibble of byte 2
    std::string payload;
    bool intact = false;       // header check and check value both right
};

// The machine's end of a pseudo-terminal pair.
class Line {
public:
    Line();
    ~Line();
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

    // The device path that the server opens as its port.
    const std::string& device() const { return device_; }

    void send(std::string_view bytes);
    void send(std::uint8_t byte) { send(std::string_view(reinterpret_cast<const char*>(&byte), 1)); }
    // Exactly n bytes, or fewer when `timeout` passes first.
    std::string read(std::size_t n, Ms timeout = 3s);
    // The next byte, or -1 after `timeout`.
    int readByte(Ms timeout = 3s);
    // Everything that arrives until the line has been silent for `quiet`.
    std::string readUntilQuiet(Ms quiet);
    // One answer packet, or none when its header does not come in time.
    std::optional<Answer> readAnswer(Ms timeout = 3s);

private:
    int master_ = -1, slave_ = -1;
    std::string device_;
};

// Speaks the protocol over a Line: alternates the sequence bit, checks the
// acknowledge byte and the answer and acknowledges it.
class Client {
public:
    explicit Client(Line& line) : line_(line) {}

    // RAC (or RAD) and the server's ACK.
    bool connect();
    bool disconnect();
    // One command: packet with the next sequence bit, ACK0/ACK1, answer, ACK.
    // A NAK from the server makes it send the packet again (up to 3 times).
    // None when the exchange failed.
    std::optional<Answer> call(std::uint8_t code, std::string_view payload);
    // The flags nibble that the next call uses.
    std::uint8_t nextFlags() const { return flags_; }

private:
    Line& line_;
    std::uint8_t flags_ = 0;
};

// The server program running with its standard input on a pipe and its
// output collected as it comes; started as e2e::spawn starts every program
// under test.
class Process {
public:
    // With `terminal` (a tty's file descriptor) the program's standard input
    // is that terminal instead of a pipe, in a session of its own whose
    // controlling terminal it is unless `controlling` is false.
    Process(const std::string& program, const std::vector<std::string>& args, const std::filesystem::path& cwd,
            int terminal = -1, bool controlling = true);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Waits until standard output (and error) holds `text`.
    bool waitForOutput(std::string_view text, Ms timeout = 5s);
    std::string output();
    // Types on the server's keyboard.
    void type(std::string_view keys);
    void closeInput();
    void signal(int sig);
    // The exit status, or none when the program has not ended in time.
    std::optional<int> wait(Ms timeout = 5s);
    pid_t pid() const { return pid_; }
    // Processor time the program has used so far.
    Ms cpuTime() const;

private:
    void collect(int fd);
    bool outputClosed();

    pid_t pid_ = -1;
    int input_ = -1;
    std::optional<int> status_;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string output_;
    bool outputClosed_ = false;
};

// A started server on a fresh Line: waits for its start lines. With `user`
// (run as root) the line is handed to that user and the server runs as it.
struct Server {
    Line line;
    Process process;
    Client client{line};

    Server(const std::string& program, const std::filesystem::path& folder, const std::vector<std::string>& extraArgs = {},
           std::optional<uid_t> user = std::nullopt);
    // True when the server came up and is serving.
    bool started() const { return started_; }
    // Quits with X and returns the exit status.
    std::optional<int> quit();

private:
    bool started_ = false;
};

}  // namespace machine
