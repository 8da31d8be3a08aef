#include "serialPort.hpp"

#include "keyboard.hpp"
#include "ttyBaud.hpp"

#include <array>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

bool quitRequested = false;

void SerialDevice::pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

namespace {

// The exclusive mode stays on the tty while anyone else still has it open,
// and would keep the next server (or any other program) out.
void closeTty(int fd) {
    ioctl(fd, TIOCNXCL);
    ::close(fd);
}

// A real tty, non-blocking underneath. Received bytes are taken from the
// kernel as many at a time as are there; bytes to send are collected and
// handed over whenever the server is about to wait, pause or stop, or
// flushes them, so the line carries them in the order written.
class TtyDevice final : public SerialDevice {
public:
    explicit TtyDevice(int fd) : fd_(fd) {}
    ~TtyDevice() override { closeTty(fd_); }

    int receive(int timeoutMs) override {
        if (inPos_ < inLen_) return in_[inPos_++];
        // A wait mostly finds the line quiet: ask poll first, not read.
        if (timeoutMs <= 0) return fill() ? in_[inPos_++] : -1;
        pollfd p{fd_, POLLIN, 0};
        int r = poll(&p, 1, timeoutMs);
        if (r > 0 && fill()) return in_[inPos_++];
        // A hung-up or failing line reports at once; wait out the slice
        // rather than spin.
        if (r > 0) SerialDevice::pause(timeoutMs);
        return -1;
    }

    bool queue(std::uint8_t byte) override {
        if (out_.size() >= outLimit) return false;
        out_.push_back(byte);
        return true;
    }

    Drain drain(int timeoutMs) override {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (outPos_ < out_.size()) {
            ssize_t n = ::write(fd_, out_.data() + outPos_, out_.size() - outPos_);
            if (n > 0) {
                outPos_ += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) return Drain::pending;
            if (n < 0 && errno != EAGAIN) return dropQueue();
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return Drain::pending;
            pollfd p{fd_, POLLOUT, 0};
            int r = poll(&p, 1, static_cast<int>(left.count()));
            if (r <= 0) return Drain::pending;
            if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return dropQueue();
        }
        out_.clear();
        outPos_ = 0;
        return Drain::done;
    }

private:
    static constexpr std::size_t outLimit = 4096;

    bool fill() {
        ssize_t n = ::read(fd_, in_.data(), in_.size());
        inPos_ = 0;
        inLen_ = n > 0 ? static_cast<std::size_t>(n) : 0;
        return inLen_ > 0;
    }

    Drain dropQueue() {
        out_.clear();
        outPos_ = 0;
        return Drain::failed;
    }

    int fd_;
    std::array<std::uint8_t, 1024> in_{};
    std::size_t inPos_ = 0, inLen_ = 0;
    std::vector<std::uint8_t> out_;
    std::size_t outPos_ = 0;
};

std::unique_ptr<SerialDevice> port;

bool configureTty(int fd, long baud) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) return false;
    cfmakeraw(&t);
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB);
    t.c_cflag |= CS8 | CREAD | CLOCAL | CRTSCTS;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    speed_t code = standardBaudCode(baud);
    if (code != 0 && (cfsetispeed(&t, code) != 0 || cfsetospeed(&t, code) != 0)) return false;
    if (tcsetattr(fd, TCSANOW, &t) != 0) return false;
    if (code == 0 && setCustomBaud(fd, baud) != 0) return false;
    // tcsetattr succeeds when any of the settings took: check the ones that matter.
    termios now{};
    if (tcgetattr(fd, &now) != 0 || (now.c_cflag & CSIZE) != CS8 || (now.c_cflag & (PARENB | CSTOPB)) ||
        (now.c_lflag & (ICANON | ECHO | ISIG)))
        return false;
    return true;
}

}  // namespace

void flushOutput() {
    while (port && !quitRequested) {
        switch (port->drain(SERIAL_SLICE_MS)) {
        case SerialDevice::Drain::done:
        case SerialDevice::Drain::failed:
            return;
        case SerialDevice::Drain::pending:
            if (quitKeyPressed()) quitRequested = true;
            break;
        }
    }
}

bool openSerialPort(const std::string& device, long baud) {
    closeSerialPort();
    int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    // The lock first: a port that another server holds keeps its exclusive mode.
    bool locked = isatty(fd) && flock(fd, LOCK_EX | LOCK_NB) == 0;
    bool ok = locked && ioctl(fd, TIOCEXCL) == 0 && configureTty(fd, baud);
    if (ok) {
        // Lines without modem control (a pseudo-terminal) have no DTR to raise.
        int dtr = TIOCM_DTR;
        ok = ioctl(fd, TIOCMBIS, &dtr) == 0 || errno == ENOTTY || errno == EINVAL;
    }
    if (!ok || tcflush(fd, TCIOFLUSH) != 0) {
        if (locked) closeTty(fd);
        else ::close(fd);
        return false;
    }
    port = std::make_unique<TtyDevice>(fd);
    return true;
}

void attachSerialDevice(std::unique_ptr<SerialDevice> device) { port = std::move(device); }

void closeSerialPort() {
    if (!port) return;
    if (!quitRequested) flushOutput();
    port.reset();
}

bool serialPortOpen() { return port != nullptr; }

std::string serialDeviceForPort(int n) { return "/dev/ttyS" + std::to_string(n - 1); }

std::uint8_t readByte() {
    flushOutput();
    while (port && !quitRequested) {
        int b = port->receive(SERIAL_SLICE_MS);
        if (b >= 0) return static_cast<std::uint8_t>(b);
        if (quitKeyPressed()) quitRequested = true;
    }
    return 0;
}

bool pollByte(std::uint8_t& byte) {
    flushOutput();
    if (!port || quitRequested) return false;
    int b = port->receive(0);
    if (b >= 0) {
        byte = static_cast<std::uint8_t>(b);
        return true;
    }
    if (quitKeyPressed()) quitRequested = true;
    return false;
}

void writeByte(std::uint8_t byte) {
    if (!port || quitRequested) return;
    while (!port->queue(byte)) {
        flushOutput();
        if (quitRequested) return;
    }
}

void sleepMs(int ms) {
    flushOutput();
    if (port) port->pause(ms);
    else std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
