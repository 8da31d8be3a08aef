// An in-memory serial line that plays a machine which speaks in turns: each
// turn's bytes become available only once the server waits for input with
// nothing left to read, as a real machine answers only after the server has
// gone quiet. Pauses are recorded, not slept. When the turns are used up, the
// keyboard made by quitWhenDone() presses the quit key.
#pragma once

#include "keyboard.hpp"
#include "serialPort.hpp"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

class MemoryLine final : public SerialDevice {
public:
    struct Pause {
        std::size_t atByte;  // number of bytes sent before the pause
        int ms;
        bool operator==(const Pause&) const = default;
    };

    explicit MemoryLine(std::vector<std::string> turns) : turns_(std::move(turns)) {}

    int receive(int timeoutMs) override;
    bool queue(std::uint8_t byte) override {
        sent_.push_back(static_cast<char>(byte));
        return true;
    }
    Drain drain(int) override { return Drain::done; }
    void pause(int ms) override { pauses_.push_back({sent_.size(), ms}); }

    bool done() const { return done_; }
    const std::string& sent() const { return sent_; }
    const std::vector<Pause>& pauses() const { return pauses_; }

private:
    std::vector<std::string> turns_;
    std::size_t turn_ = 0, pos_ = 0;
    bool started_ = false, done_ = false;
    std::string sent_;
    std::vector<Pause> pauses_;
};

// Attaches a MemoryLine holding `turns` as the serial port and a keyboard
// that quits once the line has nothing more to say; returns the line.
MemoryLine& attachMemoryLine(std::vector<std::string> turns);
