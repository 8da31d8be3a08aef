// The operator's quit key and the stop signals.
#pragma once

#include <memory>

class Keyboard {
public:
    virtual ~Keyboard() = default;
    // Takes the keys waiting on the console without waiting for more; true
    // when one of them is the quit key.
    virtual bool quitKeyPressed() = 0;
};

// Standard input as the keyboard. A terminal is switched to non-canonical
// input without echo and restored when the object goes (and at exit); it is
// read only while this process's job has it in the foreground, and switched
// again whenever the job gets it back. A pipe or file is read as it is. At
// the end of the input the keyboard goes quiet.
class ConsoleKeyboard final : public Keyboard {
public:
    ConsoleKeyboard();
    ~ConsoleKeyboard() override;
    ConsoleKeyboard(const ConsoleKeyboard&) = delete;
    ConsoleKeyboard& operator=(const ConsoleKeyboard&) = delete;
    bool quitKeyPressed() override;

private:
    // Puts the terminal in key mode if it was not; false while another job has it.
    bool takeTerminal();

    bool terminal_;
    bool keyMode_ = false;
    bool reading_ = true;
};

void attachKeyboard(std::unique_ptr<Keyboard> keyboard);
// SIGINT, SIGTERM and SIGHUP (the operator's terminal or session has gone)
// then ask for the same clean stop as the quit key.
void installStopSignals();
// True on the quit key or after a stop signal.
bool quitKeyPressed();
