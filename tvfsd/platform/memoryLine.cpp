/*
 * Feeds scripted turns to the server as serial input, and attaches a keyboard that presses quit
 * once they are used up.
 */
#include "memoryLine.hpp"

int MemoryLine::receive(int timeoutMs) {
    while (true) {
        if (started_ && pos_ < turns_[turn_].size()) return static_cast<unsigned char>(turns_[turn_][pos_++]);
        // The next turn starts only while the server waits.
        if (timeoutMs <= 0) return -1;
        // With two turns, next runs 0, 1, 2, and 2 ends the script; an empty turn is passed over
        // by the loop.
        std::size_t next = started_ ? turn_ + 1 : 0;
        if (next >= turns_.size()) {
            done_ = true;
            return -1;
        }
        turn_ = next;
        pos_ = 0;
        started_ = true;
    }
}

namespace {

class QuitWhenDone final : public Keyboard {
public:
    explicit QuitWhenDone(const MemoryLine& line) : line_(line) {}
    bool quitKeyPressed() override { return line_.done(); }

private:
    const MemoryLine& line_;
};

}  // namespace

MemoryLine& attachMemoryLine(std::vector<std::string> turns) {
    auto line = std::make_unique<MemoryLine>(std::move(turns));
    // Taken before the move; it stays valid only while the line is the attached port.
    MemoryLine& ref = *line;
    attachSerialDevice(std::move(line));
    attachKeyboard(std::make_unique<QuitWhenDone>(ref));
    quitRequested = false;
    return ref;
}
