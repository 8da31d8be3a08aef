/*
 * Plays the machine's side of the link against a real server process, over a pseudo-terminal. Line
 * moves raw bytes and parses answers, and Client adds the acknowledgements, repeats and
 * alternating sequence flag on top. Process runs a program while a reader thread collects its
 * output under a mutex, so that tests can wait for a text or for the end. Server ties them
 * together: the line must exist first, because its device name goes into the program's arguments.
 */
#include "machineClient.hpp"

#include "e2e.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace machine {

namespace {

// Never negative, because poll takes a negative timeout as waiting forever.
int msLeft(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<Ms>(deadline - std::chrono::steady_clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// Layout: code, low length byte, flags with the upper four length bits, header sum, payload, check
// value high byte first. A 300-byte payload (0x12C) gives 0x2C and then 0x01 in the low half of
// the flags byte. The length has 12 bits, so a payload may hold at most 4095 bytes.
std::string packet(std::uint8_t code, std::string_view payload, std::uint8_t flags) {
    std::size_t n = payload.size();
    std::string p;
    p += static_cast<char>(code);
    p += static_cast<char>(n & 0xFF);
    p += static_cast<char>(((n >> 8) & 0x0F) | (flags & 0xF0));
    p += static_cast<char>((p[0] + p[1] + p[2]) & 0xFF);
    p += payload;
    std::uint16_t check = checkValue(payload);
    p += static_cast<char>(check >> 8);
    p += static_cast<char>(check & 0xFF);
    return p;
}

}  // namespace

// Divides the payload bit by bit by the polynomial 0x11021 and returns the remainder. No zero bits
// are appended, so the two bytes 12 34 give 0x1234 unchanged, while 01 00 00 overflows once and
// gives 0x1021. An empty payload gives 0.
std::uint16_t checkValue(std::string_view payload) {
    std::uint32_t reg = 0;  // remainder, 16 bits
    for (unsigned char byte : payload) {
        for (int bit = 7; bit >= 0; --bit) {
            reg = (reg << 1) | ((byte >> bit) & 1);
            if (reg & 0x10000) reg ^= 0x11021;
        }
    }
    return static_cast<std::uint16_t>(reg);
}

std::string commandPacket(std::uint8_t code, std::string_view payload, std::uint8_t flags) {
    return packet(code, payload, flags);
}

std::string answerPacket(std::uint8_t code, std::string_view payload, std::uint8_t flags) {
    return packet(static_cast<std::uint8_t>(code | 0x40), payload, flags);
}

// ---- Line --------------------------------------------------------------------

Line::Line() {
    char name[256];
    termios raw{};
    cfmakeraw(&raw);
    if (openpty(&master_, &slave_, name, &raw, nullptr) != 0) throw std::runtime_error("openpty failed");
    // Without this a spawned program could inherit both ends and keep the line open after the test
    // has closed it.
    for (int fd : {master_, slave_}) fcntl(fd, F_SETFD, FD_CLOEXEC);
    // Non-blocking, so that send and read can wait in poll and read can keep its deadline.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    device_ = name;
}

Line::~Line() {
    close(master_);
    close(slave_);
}

void Line::send(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = write(master_, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            throw std::runtime_error("write to the line failed");
        } else {
            // The terminal's buffer is full or the call was interrupted: wait for room, then go on
            // with the bytes not yet taken.
            pollfd p{master_, POLLOUT, 0};
            poll(&p, 1, 100);
        }
    }
}

// One deadline covers all n bytes. A short result means that time ran out or the line closed, so
// callers compare sizes; with a zero timeout it still takes what is already there.
std::string Line::read(std::size_t n, Ms timeout) {
    std::string got;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (got.size() < n) {
        char buf[512];
        ssize_t r = ::read(master_, buf, std::min(sizeof buf, n - got.size()));
        if (r > 0) {
            got.append(buf, static_cast<std::size_t>(r));
            continue;
        }
        int left = msLeft(deadline);
        if (left == 0) break;
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, left) <= 0) break;
        if (!(p.revents & POLLIN)) break;  // far end closed
    }
    return got;
}

int Line::readByte(Ms timeout) {
    std::string b = read(1, timeout);
    return b.empty() ? -1 : static_cast<unsigned char>(b[0]);
}

std::string Line::readUntilQuiet(Ms quiet) {
    std::string got;
    while (true) {
        // A round gathers bytes for up to `quiet`; only a round that brings nothing ends the loop.
        std::string more = read(4096, quiet);
        if (more.empty()) return got;
        got += more;
    }
}

// The timeout applies to each of the three reads separately. A truncated answer gives nullopt,
// whereas a complete one with a bad header sum or check value is returned with intact false.
std::optional<Answer> Line::readAnswer(Ms timeout) {
    std::string header = read(4, timeout);
    if (header.size() < 4) return std::nullopt;
    Answer a;
    auto h = [&](int i) { return static_cast<unsigned char>(header[static_cast<std::size_t>(i)]); };
    a.code = h(0);
    a.flags = h(2) & 0xF0;
    // Bytes 2C 81 in the second and third place mean flags 0x80 and length 0x12C, 300.
    std::size_t n = static_cast<std::size_t>(((h(2) & 0x0F) << 8) | h(1));
    a.payload = read(n, timeout);
    std::string check = read(2, timeout);
    if (a.payload.size() < n || check.size() < 2) return std::nullopt;
    std::uint16_t got = static_cast<std::uint16_t>((static_cast<unsigned char>(check[0]) << 8) | static_cast<unsigned char>(check[1]));
    a.intact = ((h(0) + h(1) + h(2)) & 0xFF) == h(3) && got == checkValue(a.payload);
    return a;
}

// ---- Client ------------------------------------------------------------------

bool Client::connect() {
    line_.send(RAC);
    // Every connection starts with the sequence flag clear, so the first call expects ACK0.
    flags_ = 0;
    return line_.readByte() == ACK;
}

bool Client::disconnect() {
    line_.send(RAD);
    return line_.readByte() == ACK;
}

std::optional<Answer> Client::call(std::uint8_t code, std::string_view payload) {
    // Built once, so a repeat carries the same sequence flag as the first try.
    std::string p = commandPacket(code, payload, flags_);
    std::uint8_t expectAck = (flags_ & SEQ) ? ACK1 : ACK0;
    for (int attempt = 0; attempt < 4; ++attempt) {
        line_.send(p);
        int reply = line_.readByte();
        // Only a NAK leads to a repeat, four sends in all; silence or the wrong acknowledgement
        // ends the call.
        if (reply == NAK) continue;
        if (reply != expectAck) return std::nullopt;
        std::optional<Answer> a = line_.readAnswer();
        if (!a || !a->intact) return std::nullopt;
        line_.send(ACK);
        // Flipped only after an intact answer; a failed call leaves the flag as it was.
        flags_ ^= SEQ;
        return a;
    }
    return std::nullopt;
}

// ---- Process -----------------------------------------------------------------

Process::Process(const std::string& program, const std::vector<std::string>& args, const std::filesystem::path& cwd,
                 int terminal, bool controlling) {
    const e2e::Child child = e2e::spawn(program, args, cwd, {terminal, controlling, true});
    pid_ = child.pid;
    input_ = child.input;
    // Writing to a program that has gone then fails in type() instead of killing the test process.
    std::signal(SIGPIPE, SIG_IGN);
    // Started last, once pid_ and input_ are set; the thread owns the output descriptor and closes
    // it.
    reader_ = std::thread([this, fd = child.output] { collect(fd); });
}

Process::~Process() {
    // A program still running is killed first, since joining the reader needs the end of its
    // output.
    if (!wait(0ms)) {
        kill(pid_, SIGKILL);
        wait(5s);
    }
    closeInput();
    if (reader_.joinable()) reader_.join();
}

Ms Process::cpuTime() const {
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // Fields 14 and 15, user and system time in clock ticks, follow the
    // command name in parentheses.
    std::istringstream rest(text.substr(text.rfind(')') + 2));
    std::string field;
    long ticks = 0;
    // The first field left after the name is number 3. At 100 ticks a second, 20 user and 5 system
    // ticks give 250 ms.
    for (int i = 3; i <= 15 && rest >> field; ++i)
        if (i >= 14) ticks += std::stol(field);
    return Ms(ticks * 1000 / sysconf(_SC_CLK_TCK));
}

void Process::collect(int fd) {
    char buf[4096];
    while (true) {
        // Read without the lock, so that other threads can look at the output while this one
        // blocks.
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::lock_guard lock(mutex_);
        output_.append(buf, static_cast<std::size_t>(n));
        changed_.notify_all();
    }
    close(fd);
    std::lock_guard lock(mutex_);
    outputClosed_ = true;
    changed_.notify_all();
}

bool Process::waitForOutput(std::string_view text, Ms timeout) {
    std::unique_lock lock(mutex_);
    // Searches everything since the start, so text printed before the call counts too.
    return changed_.wait_for(lock, timeout, [&] { return output_.find(text) != std::string::npos; });
}

std::string Process::output() {
    std::lock_guard lock(mutex_);
    return output_;
}

void Process::type(std::string_view keys) {
    if (input_ >= 0 && write(input_, keys.data(), keys.size()) < 0) closeInput();
}

void Process::closeInput() {
    if (input_ >= 0) close(input_);
    // Marks the input closed, which makes later calls of type() and closeInput() do nothing.
    input_ = -1;
}

void Process::signal(int sig) {
    // Once the process has been reaped, its number may belong to another one.
    if (!status_) kill(pid_, sig);
}

std::optional<int> Process::wait(Ms timeout) {
    if (status_) return status_;
    {
        // The program's end shows as the end of its output.
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, timeout, [&] { return outputClosed_; });
    }
    int ws = 0;
    // After the end of the output the exit is expected at once, so this blocks, even beyond the
    // timeout; otherwise it only looks.
    if (waitpid(pid_, &ws, outputClosed() ? 0 : WNOHANG) == pid_) {
        // Death by a signal is reported as shells do: SIGKILL, 9, gives 137.
        status_ = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
        // With the reader finished, output() is complete when an exit status is returned.
        if (reader_.joinable()) reader_.join();
    }
    return status_;
}

bool Process::outputClosed() {
    std::lock_guard lock(mutex_);
    return outputClosed_;
}

// ---- Server ------------------------------------------------------------------

Server::Server(const std::string& program, const std::filesystem::path& folder, const std::vector<std::string>& extraArgs,
               std::optional<uid_t> user)
    : process(user ? "/usr/bin/setpriv" : program, [&] {
          std::vector<std::string> args;
          if (user) {
              // The server opens the device under the other user's id, so that user must own it.
              if (chown(line.device().c_str(), *user, *user) != 0) throw std::runtime_error("cannot hand the line over");
              const std::string id = std::to_string(*user);
              args = {"--reuid=" + id, "--regid=" + id, "--clear-groups", program};
          }
          // The device goes first, where the server's parser expects a port name.
          args.insert(args.end(), {line.device(), "-b115200"});
          args.insert(args.end(), extraArgs.begin(), extraArgs.end());
          args.push_back(folder.string());
          return args;
      }(), folder) {
    // The server attaches its keyboard before printing this note, so a key typed from here on is
    // seen.
    started_ = process.waitForOutput("Note: Push 'X' to quit this server program\n\n");
}

std::optional<int> Server::quit() {
    process.type("x");
    return process.wait();
}

}  // namespace machine
