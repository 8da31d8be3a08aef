#include "keyboard.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

std::unique_ptr<Keyboard> keyboard;
volatile std::sig_atomic_t stopSignal = 0;

// The terminal's settings as found, while they are changed.
termios savedTerminal{};
bool terminalChanged = false;

void restoreTerminal() {
    if (terminalChanged) {
        tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
        terminalChanged = false;
    }
}

void onStopSignal(int) { stopSignal = 1; }

}  // namespace

ConsoleKeyboard::ConsoleKeyboard() {
    // A terminal that belongs to another job is left alone: reading it would
    // stop this process.
    if (!isatty(STDIN_FILENO) || tcgetpgrp(STDIN_FILENO) != getpgrp()) {
        reading_ = !isatty(STDIN_FILENO);
        return;
    }
    if (tcgetattr(STDIN_FILENO, &savedTerminal) != 0) return;
    termios t = savedTerminal;
    t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    static bool atExitRegistered = false;
    if (!atExitRegistered) atExitRegistered = std::atexit(restoreTerminal) == 0;
    terminalChanged = tcsetattr(STDIN_FILENO, TCSANOW, &t) == 0;
}

ConsoleKeyboard::~ConsoleKeyboard() { restoreTerminal(); }

bool ConsoleKeyboard::quitKeyPressed() {
    bool quit = false;
    while (reading_) {
        pollfd p{STDIN_FILENO, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0) break;
        char keys[64];
        ssize_t n = read(STDIN_FILENO, keys, sizeof keys);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) break;
        if (n <= 0) {
            reading_ = false;  // end of input: nothing more will come
            break;
        }
        for (ssize_t i = 0; i < n; ++i)
            if (keys[i] == 'x' || keys[i] == 'X') quit = true;
    }
    return quit;
}

void attachKeyboard(std::unique_ptr<Keyboard> k) { keyboard = std::move(k); }

void installStopSignals() {
    struct sigaction sa {};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no restart: a wait in progress ends at once
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

bool quitKeyPressed() {
    bool key = keyboard && keyboard->quitKeyPressed();
    return key || stopSignal;
}
