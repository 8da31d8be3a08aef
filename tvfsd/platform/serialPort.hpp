// The serial line and the stop request, as the link sees them: byte reads
// that wait in 100 ms slices and test the keyboard between slices, byte
// writes, pauses. Underneath sits a SerialDevice: a real tty in the server,
// an in-memory line in tests and in the fuzz target.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class SerialDevice {
public:
    enum class Drain { done, pending, failed };

    virtual ~SerialDevice() = default;
    // The next received byte, waiting at most timeoutMs (0: no wait); -1 when
    // none came in that time or reading failed.
    virtual int receive(int timeoutMs) = 0;
    // Appends one byte to the output queue; false while the queue is full.
    virtual bool queue(std::uint8_t byte) = 0;
    // Hands the queued bytes to the line, waiting at most timeoutMs.
    // `failed` drops what was still queued.
    virtual Drain drain(int timeoutMs) = 0;
    // Pauses the server's one thread.
    virtual void pause(int ms);
};

// Set once by the quit key or a stop signal, never cleared by the server.
extern bool quitRequested;

// The wait of readByte and writeByte between two keyboard tests.
inline constexpr int SERIAL_SLICE_MS = 100;

// Opens the tty `device` for exclusive use and sets it to raw 8N1 with
// RTS/CTS flow control, DTR raised, `baud` bits per second; pending input and
// output are discarded. On failure nothing stays open.
bool openSerialPort(const std::string& device, long baud);
// Makes `device` the open port (tests and the fuzz target).
void attachSerialDevice(std::unique_ptr<SerialDevice> device);
// Hands what is still queued to the line (unless a stop was requested) and
// closes the port.
void closeSerialPort();
bool serialPortOpen();

// The device that stands for port number n (1 for the first): /dev/ttyS(n-1).
std::string serialDeviceForPort(int n);

std::uint8_t readByte();
// A byte that is there without waiting; false when there is none.
bool pollByte(std::uint8_t& byte);
void writeByte(std::uint8_t byte);
// Waits until the port has taken every byte written, testing the keyboard
// every 100 ms, or the wait is given up.
void flushOutput();
void sleepMs(int ms);
