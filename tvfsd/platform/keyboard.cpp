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

// Reading or setting the terminal while another job has it would stop this
// process (Ctrl-Z and bg put the server in the background). A terminal that
// is not this process's controlling one (started through setsid, say) has no
// jobs that could stop it: it is always ours to read.
bool ownsTerminal() {
    pid_t foreground = tcgetpgrp(STDIN_FILENO);
    return foreground == getpgrp() || (foreground < 0 && errno == ENOTTY);
}

// In the background the terminal is left to the shell, which has set its own.
void restoreTerminal() {
    if (terminalChanged && ownsTerminal()) tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
    terminalChanged = false;
}

void onStopSignal(int) { stopSignal = 1; }

}  // namespace

ConsoleKeyboard::ConsoleKeyboard() : terminal_(isatty(STDIN_FILENO)) {
    if (terminal_) takeTerminal();
}

bool ConsoleKeyboard::takeTerminal() {
    if (!ownsTerminal()) {
        keyMode_ = false;
        return false;
    }
    termios t{};
    if (keyMode_ || tcgetattr(STDIN_FILENO, &t) != 0) return true;
    // The settings found first are the ones to restore; a shell that took
    // the terminal back in between has put in its own.
    if (!terminalChanged) savedTerminal = t;
    t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    static bool atExitRegistered = false;
    if (!atExitRegistered) atExitRegistered = std::atexit(restoreTerminal) == 0;
    keyMode_ = tcsetattr(STDIN_FILENO, TCSANOW, &t) == 0;
    terminalChanged = terminalChanged || keyMode_;
    return true;
}

ConsoleKeyboard::~ConsoleKeyboard() { restoreTerminal(); }

bool ConsoleKeyboard::quitKeyPressed() {
    if (terminal_ && !takeTerminal()) return false;
    // One read per test: input that never runs dry (a pipe that is kept
    // full, /dev/zero) must not keep the server from the line.
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (!reading_ || poll(&p, 1, 0) <= 0) return false;
    char keys[64];
    ssize_t n = read(STDIN_FILENO, keys, sizeof keys);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return false;
    if (n <= 0) {
        reading_ = false;  // end of input: nothing more will come
        return false;
    }
    bool quit = false;
    for (ssize_t i = 0; i < n; ++i)
        if (keys[i] == 'x' || keys[i] == 'X') quit = true;
    return quit;
}

void attachKeyboard(std::unique_ptr<Keyboard> k) { keyboard = std::move(k); }

void installStopSignals() {
    struct sigaction sa {};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no restart: a wait in progress ends at once
    // A signal that the server was started with ignored (nohup, a
    // background job of a script) stays ignored.
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction found {};
        if (sigaction(sig, nullptr, &found) == 0 && found.sa_handler != SIG_IGN) sigaction(sig, &sa, nullptr);
    }
}

bool quitKeyPressed() {
    bool key = keyboard && keyboard->quitKeyPressed();
    return key || stopSignal;
}
