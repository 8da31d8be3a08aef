// Line speeds: the termios codes of the standard rates, and any other rate
// through the termios2 interface.
#pragma once

// (Kept free of <termios.h>: the implementation needs the kernel's own
// termios headers instead.)

// The Bxxx code of a standard rate, or 0 when `baud` has none.
unsigned standardBaudCode(long baud);
// Sets both directions of the tty to `baud`; 0 on success.
int setCustomBaud(int fd, long baud);
// The output speed the tty reports in bits per second; -1 on failure.
long ttyBaud(int fd);
