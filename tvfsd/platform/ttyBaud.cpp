// termios2 lives in the kernel's headers, which clash with <termios.h>:
// this file includes only them.
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include "ttyBaud.hpp"

#include <array>
#include <utility>

namespace {

constexpr std::array<std::pair<long, unsigned>, 9> standardRates = {{
    {1200, B1200}, {1800, B1800}, {2400, B2400}, {4800, B4800}, {9600, B9600},
    {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200},
}};

}  // namespace

unsigned standardBaudCode(long baud) {
    for (const auto& [rate, code] : standardRates)
        if (rate == baud) return code;
    // The caller takes 0 as the sign to use setCustomBaud instead.
    return 0;
}

int setCustomBaud(int fd, long baud) {
    termios2 t{};
    // Read first, so that the raw mode and framing already set survive the change of speed.
    if (ioctl(fd, TCGETS2, &t) != 0) return -1;
    // Output and input speed codes sit in separate bit fields; old bits left in either would mix
    // with BOTHER, which makes the kernel take the plain numbers below, such as 31250.
    t.c_cflag &= ~static_cast<unsigned>(CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    t.c_ispeed = static_cast<unsigned>(baud);
    t.c_ospeed = static_cast<unsigned>(baud);
    return ioctl(fd, TCSETS2, &t) == 0 ? 0 : -1;
}

long ttyBaud(int fd) {
    termios2 t{};
    if (ioctl(fd, TCGETS2, &t) != 0) return -1;
    return static_cast<long>(t.c_ospeed);
}
