/*
 * Runs a program in a temporary folder and checks what it leaves behind. runCase writes a case's
 * files into a TempDir, hands the run to runProgram and compares the Result with the case's
 * expectations. runProgram starts the child through spawn, moves bytes through its pipes with one
 * poll loop, then waits for its end under the same deadline. Ownership of the folder travels with
 * the TempDir, so the caller of runCase decides when it is removed.
 */
#include "e2e.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/ioctl.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace e2e {

TempDir::TempDir() {
    std::string templ = (fs::temp_directory_path() / "torva-test-XXXXXX").string();
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
}

TempDir::~TempDir() { removeTree(); }

void TempDir::removeTree() {
    // An empty path marks a moved-from object, which owns no folder.
    if (!path_.empty() && !keep_) {
        std::error_code ec;
        // Tests may leave read-only files or folders behind; make them removable.
        // A symlink is removed as it is, so whatever it points to stays untouched.
        for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
            if (!it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path_, ec);
    }
}

// The source path is cleared explicitly because a moved-from path has no guaranteed value, and the
// source's destructor would otherwise remove the folder now owned here.
TempDir::TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)), keep_(other.keep_) { other.path_.clear(); }

TempDir& TempDir::operator=(TempDir&& other) noexcept {
    if (this != &other) {
        // The old folder has to go before path_ is overwritten, since nothing else remembers its
        // name.
        removeTree();
        path_ = std::move(other.path_);
        keep_ = other.keep_;
        other.path_.clear();
    }
    return *this;
}

// A file that cannot be opened reads as an empty string, so runCase checks for existence first.
std::string readFile(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

void writeFile(const fs::path& p, const std::string& data) {
    if (p.has_parent_path()) fs::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!f) throw std::runtime_error("cannot write " + p.string());
}

std::string bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s.push_back(static_cast<char>(v & 0xFF));
    return s;
}

std::string printable(const std::string& data) {
    std::string s;
    for (unsigned char c : data) {
        // A newline gives the two characters \n and then a real line break, so multi-line output
        // stays readable. The loop variable is unsigned so that bytes from 0x80 up take the hex
        // branch: 0xFF becomes \xFF.
        if (c == '\n') s += "\\n\n";
        else if (c == '\\') s += "\\\\";
        else if (c >= 0x20 && c < 0x7F) s += static_cast<char>(c);
        else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            s += buf;
        }
    }
    return s;
}

namespace {

void setNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Where two byte strings first differ, for readable failures on binary files.
std::string describeDifference(const std::string& want, const std::string& got) {
    // If one string is a prefix of the other, the offset is the shorter length: "ab" against "abc"
    // gives 2.
    std::size_t i = 0;
    while (i < want.size() && i < got.size() && want[i] == got[i]) ++i;
    std::ostringstream s;
    s << "sizes " << want.size() << " (expected) and " << got.size() << " (actual); first difference at offset " << i;
    if (want.size() + got.size() < 2000) s << "\nexpected:\n" << printable(want) << "\nactual:\n" << printable(got);
    return s.str();
}

}  // namespace

Child spawn(const std::string& program, const std::vector<std::string>& args, const fs::path& cwd,
            const SpawnOptions& options) {
    int in[2], out[2], err[2] = {-1, -1};
    // Close-on-exec matters for the child's copy of in[1]: if that stayed open in the program, it
    // would never see the end of its own input.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || (!options.mergeErrors && pipe2(err, O_CLOEXEC) != 0))
        throw std::runtime_error("pipe failed");
    // Built before the fork, so the child need not allocate. The pointers refer to the caller's
    // strings, which outlive the exec.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(options.terminal >= 0 ? options.terminal : in[0], 0);
        // Taking a controlling terminal requires a session leader, hence setsid comes first.
        if (options.terminal >= 0 && setsid() >= 0 && options.controlling) ioctl(0, TIOCSCTTY, 0);
        dup2(out[1], 1);
        dup2(options.mergeErrors ? out[1] : err[1], 2);
        std::signal(SIGPIPE, SIG_DFL);  // the caller's SIG_IGN would survive exec
        // _exit skips the exit handlers and stdio buffers copied from the parent. As in a shell,
        // 127 means the program could not be started.
        if (chdir(cwd.c_str()) != 0) _exit(126);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    // The parent drops the child's ends; while it held out[1] or err[1], its reads would never
    // reach end of file.
    close(in[0]);
    close(out[1]);
    if (err[1] >= 0) close(err[1]);
    Child child{pid, in[1], out[0], err[0]};
    if (options.terminal >= 0) {
        close(child.input);
        child.input = -1;
    }
    return child;
}

Result runProgram(const std::string& program, const std::vector<std::string>& args, const fs::path& cwd,
                  const std::string& stdinData, std::chrono::milliseconds timeout) {
    const Child child = spawn(program, args, cwd);
    const pid_t pid = child.pid;
    int inFd = child.input;
    const int outFd = child.output, errFd = child.errors;
    // With blocking descriptors, a large write to stdin could stall here while the program stalls
    // on a full output pipe.
    for (int fd : {inFd, outFd, errFd}) setNonBlocking(fd);

    Result r;
    std::size_t written = 0;
    // Closing at once lets the program read end of file instead of waiting.
    if (stdinData.empty()) { close(inFd); inFd = -1; }
    bool outOpen = true, errOpen = true;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // A program may exit without reading its input; the write then fails with EPIPE instead of
    // killing the test process.
    std::signal(SIGPIPE, SIG_IGN);

    while (outOpen || errOpen) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            r.timedOut = true;
            kill(pid, SIGKILL);
            break;
        }
        pollfd fds[3];
        int n = 0;
        if (outOpen) fds[n++] = {outFd, POLLIN, 0};
        if (errOpen) fds[n++] = {errFd, POLLIN, 0};
        if (inFd >= 0) fds[n++] = {inFd, POLLOUT, 0};
        if (poll(fds, n, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
        for (int i = 0; i < n; ++i) {
            if (!fds[i].revents) continue;
            if (fds[i].fd == inFd) {
                ssize_t w = write(inFd, stdinData.data() + written, stdinData.size() - written);
                if (w > 0) written += static_cast<std::size_t>(w);
                // The reader is gone, so the rest counts as written and the next line closes the
                // pipe.
                if (w < 0 && errno != EAGAIN) written = stdinData.size();
                if (written == stdinData.size()) { close(inFd); inFd = -1; }
                continue;
            }
            char buf[65536];
            ssize_t got = read(fds[i].fd, buf, sizeof buf);
            if (got > 0) (fds[i].fd == outFd ? r.out : r.err).append(buf, static_cast<std::size_t>(got));
            else if (got == 0 || errno != EAGAIN) (fds[i].fd == outFd ? outOpen : errOpen) = false;
        }
    }
    if (inFd >= 0) close(inFd);
    close(outFd);
    close(errFd);

    // A program may close its streams and still run on: the deadline holds
    // for its end as well.
    int wstatus = 0;
    // Before the deadline this polls with short sleeps; after a kill it blocks in waitpid, which
    // also reaps the child.
    for (;;) {
        pid_t done = waitpid(pid, &wstatus, r.timedOut ? 0 : WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR)) break;
        if (done != 0) continue;
        if (std::chrono::steady_clock::now() >= deadline) {
            r.timedOut = true;
            kill(pid, SIGKILL);
        } else {
            usleep(200);
        }
    }
    // A run ended by SIGKILL gives 128 + 9 = 137.
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    return r;
}

TempDir runCase(const std::string& program, const Case& c) {
    TempDir dir;
    for (const auto& [name, content] : c.files) writeFile(dir / name, content);
    Result r = runProgram(program, c.args, dir.path(), c.in);

    SCOPED_TRACE("case '" + c.name + "' in " + dir.path().string());
    EXPECT_FALSE(r.timedOut) << "the program did not end in time";
    EXPECT_EQ(r.status, c.status) << "stdout:\n" << printable(r.out) << "\nstderr:\n" << printable(r.err);
    if (c.out) {
        EXPECT_EQ(r.out, *c.out) << "standard output";
    }
    if (c.err) {
        EXPECT_EQ(r.err, *c.err) << "standard error";
    }
    for (const auto& [name, want] : c.expectFiles) {
        if (!fs::exists(dir / name)) {
            ADD_FAILURE() << "file " << name << " was not made";
            continue;
        }
        std::string got = readFile(dir / name);
        if (got != want) ADD_FAILURE() << "file " << name << ": " << describeDifference(want, got);
    }
    for (const auto& name : c.absent) {
        EXPECT_FALSE(fs::exists(dir / name)) << "file " << name << " should not exist";
    }
    // HasFailure covers the whole current test, so a failure in an earlier case of the same test
    // keeps this folder too.
    if (::testing::Test::HasFailure()) dir.keep();
    return dir;
}

}  // namespace e2e
