// The tvfsd program end to end: its command line, start and stop, and the
// link protocol over a pseudo-terminal with faults injected by the machine.
#include "e2e.hpp"
#include "machineClient.hpp"
#include "server.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using machine::Answer;
using machine::commandPacket;
using machine::answerPacket;
using machine::SEQ;

namespace {

// The path of the program comes in as a macro. Tests that need a running server start this binary,
// while those for parseArguments and portDevice call the functions directly in the test process.
const std::string exe = TVFSD_EXE;
const std::string title = "\ntvfsd - Torva remote file-system server, version 2.3\n";
const std::string usage =
    "\nParameters:\n"
    "tvfsd [portname] [-pPortnumber] [-bBaudrate] [-r] [exported_folder]\n\n"
    "valid portnames: /dev/XXX (Linux) or comN: (Windows)\n"
    "valid ports : -p1 ... -pn for COM1-COMn (TTYS0-TTYSn)\n"
    "default port: -p1, default Baudrate: -b115200\n"
    "read-only export: -r (the machine reads and searches, changes nothing)\n"
    "default folder:  ./tvfs  or, if ./tvfs does not exist, ./\n\n";
const std::string portError = title + "\n[000000] Error in serial port configuration\n";

// Builds the complete start text for comparison by equality. The folder must be given as the
// server prints it, with a slash at its end, such as "./tvfs/" for the default folder.
std::string startLines(const std::string& port, long baud, const std::string& folder) {
    return title + "\nFileserver started, port=" + port + ", baud=" + std::to_string(baud) + "\nexported folder:  " +
           folder + "\n\nNote: Push 'X' to quit this server program\n\n";
}

// Builds a string from byte values. A string made from a plain literal would end at the first zero
// byte, and the braces let values such as 0xFF stand next to the ACK and NAK constants.
std::string b(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s += static_cast<char>(v);
    return s;
}

const std::string status7 = b({0x07});

// A server exporting a fresh folder.
struct Served : ::testing::Test {
    e2e::TempDir dir;
    std::unique_ptr<machine::Server> server;
    // Starts a server on the fixture's folder and puts it in place of the previous one. The new
    // one is built before the old object is destroyed, so a test that restarts ends the running
    // server first. A failed ASSERT leaves only this function, not the test that called it.
    void start(const std::vector<std::string>& extra = {}) {
        server = std::make_unique<machine::Server>(exe, dir.path(), extra);
        ASSERT_TRUE(server->started()) << server->process.output();
    }
    void SetUp() override {
        // The server keeps a stop signal ignored that it inherits ignored (a
        // test run in the background of a script has SIGINT so).
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) std::signal(sig, SIG_DFL);
        start();
    }
    machine::Line& line() { return server->line; }
    machine::Client& client() { return server->client; }
    // Sends one command and checks the whole answer: its code is the command's with bit 0x40 added
    // (0x83 becomes 0xC3), and its payload is the single byte 0x07. It works without a connect
    // before it, so tests use it at any point to show that the server still answers.
    void expectServed() {
        std::optional<Answer> a = client().call(0x83, "ping");
        ASSERT_TRUE(a) << server->process.output();
        EXPECT_EQ(a->code, 0xC3);
        EXPECT_EQ(a->payload, status7);
    }
};

}  // namespace

// ---- command line -------------------------------------------------------------

TEST(CommandLine, UsageAndPortErrors) {
    // The rates lie just outside the accepted range: 1199 and 115201 are refused, while other
    // tests run at 1200 and 115200. The last four rows pass the argument parser and fail only when
    // the port is opened, so they expect the port error and no usage text.
    const e2e::Case cases[] = {
        {"help", {"-h"}, {}, 1, title + usage},
        {"help in capitals", {"-H"}, {}, 1, title + usage},
        {"slash question mark", {"/?"}, {}, 1, title + usage},
        {"baud too low", {"-b1199"}, {}, 1, title + usage},
        {"baud too high", {"-b115201"}, {}, 1, title + usage},
        {"baud far too high", {"-b99999999999999999999999"}, {}, 1, title + usage},
        {"baud without number", {"-bfast"}, {}, 1, title + usage},
        {"port without number", {"-p"}, {}, 1, title + usage},
        {"read-only with more letters", {"-ro"}, {}, 1, title + usage},
        {"two folders", {"one", "two"}, {}, 1, title + usage},
        {"empty folder argument", {""}, {}, 1, title + usage},
        {"no port number in the name", {"comx:"}, {}, 1, portError},
        {"port number 0", {"-p0"}, {}, 1, portError},
        {"missing device", {"/dev/tvfsd-no-such-port", "-b1200"}, {}, 1, portError},
        {"device that is no tty", {"/dev/null"}, {}, 1, portError},
    };
    for (const auto& c : cases) e2e::runCase(exe, c);
}

TEST(CommandLine, ArgumentsToSettings) {
    e2e::TempDir dir;
    struct Row {
        std::vector<std::string> args;
        bool ok;
        std::string port;
        long baud;
        std::string folder;
    };
    const std::string existing = dir.path().string();  // begins with '/'
    // The rows fix how arguments compete. A later /P4 replaces a device already named; after com9:
    // a second port name is taken as the folder; an unknown option such as -x, or a path such as
    // /tmp, is a folder too. Hence "co" with "x" is refused: that makes two folders.
    const Row rows[] = {
        {{}, true, "com1:", 115200, ""},
        {{"-p3"}, true, "com3:", 115200, ""},
        {{"com2:", "-b9600", "/data/torva"}, true, "com2:", 9600, "/data/torva"},
        {{"/dev/ttyUSB0", "/B2400", "/P4"}, true, "com4:", 2400, ""},
        {{"-b1200"}, true, "com1:", 1200, ""},
        {{"-x"}, true, "com1:", 115200, "-x"},
        {{"/tmp"}, true, "com1:", 115200, "/tmp"},
        {{existing}, true, "com1:", 115200, existing},
        {{"com9:", "com3:"}, true, "com9:", 115200, "com3:"},
        {{"co", "x"}, false, "", 0, ""},
        {{"/bx9600"}, false, "", 0, ""},
    };
    for (const Row& r : rows) {
        ServerSettings s;
        bool ok = parseArguments(r.args, s);
        ASSERT_EQ(ok, r.ok) << testing::PrintToString(r.args);
        // A refused command line promises nothing about the settings, so they are compared only
        // after success.
        if (!ok) continue;
        EXPECT_EQ(s.portName, r.port) << testing::PrintToString(r.args);
        EXPECT_EQ(s.baud, r.baud) << testing::PrintToString(r.args);
        EXPECT_EQ(s.folder, r.folder) << testing::PrintToString(r.args);
    }
}

TEST(CommandLine, ReadOnlyExport) {
    // Both prefixes and both cases of the letter count, before or after the other arguments. The
    // -x row shows that an unknown option becomes a folder and leaves the export writable.
    const std::pair<std::vector<std::string>, bool> rows[] = {
        {{}, false}, {{"-r"}, true}, {{"/R", "folder"}, true}, {{"com2:", "folder", "-R"}, true}, {{"-x"}, false},
    };
    for (const auto& [args, readOnly] : rows) {
        ServerSettings s;
        ASSERT_TRUE(parseArguments(args, s)) << testing::PrintToString(args);
        EXPECT_EQ(s.readOnly, readOnly) << testing::PrintToString(args);
    }
}

TEST(CommandLine, PortNamesToDevices) {
    // Port numbers count from 1 and device numbers from 0, so com12 becomes /dev/ttyS11. The colon
    // may be left out and a /dev path passes unchanged. A name with no usable number gives an
    // empty string, as do trailing letters or a minus sign.
    const std::pair<const char*, const char*> rows[] = {
        {"com1:", "/dev/ttyS0"}, {"com3:", "/dev/ttyS2"}, {"com12", "/dev/ttyS11"}, {"/dev/ttyUSB0", "/dev/ttyUSB0"},
        {"com0:", ""},           {"com:", ""},            {"com3x", ""},           {"com-1:", ""},
        {"tty", ""},
    };
    for (auto [name, device] : rows) EXPECT_EQ(portDevice(name), device) << name;
}

TEST(CommandLine, MissingFolderEndsWithFailure) {
    machine::Line line;
    e2e::TempDir dir;
    // The program runs inside the fresh directory, so neither relative name exists there. "-x"
    // gets this far because the parser takes it for a folder name.
    for (const char* folder : {"missing", "-x"}) {
        e2e::Result r = e2e::runProgram(exe, {line.device(), folder}, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, title + "\n[000000] \nFileserver Error: initial path not found\n");
    }
}

TEST(CommandLine, DefaultFolderIsTvfsWhenItExists) {
    for (bool withTvfs : {true, false}) {
        machine::Line line;
        e2e::TempDir dir;
        if (withTvfs) fs::create_directory(dir / "tvfs");
        machine::Process p(exe, {line.device(), "/b9600"}, dir.path());
        std::string lines = startLines(line.device(), 9600, withTvfs ? "./tvfs/" : "./");
        EXPECT_TRUE(p.waitForOutput("quit this server program\n\n")) << p.output();
        p.type("X");
        EXPECT_EQ(p.wait(), 0);
        // Equality over the whole output also shows that quitting by key prints nothing after the
        // start lines.
        EXPECT_EQ(p.output(), lines);
    }
}

// ---- start, stop -----------------------------------------------------------------

TEST_F(Served, StartLinesThenQuitKey) {
    EXPECT_EQ(server->process.output(), startLines(line().device(), 115200, dir.path().string() + "/"));
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(server->quit(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 750ms);
}

TEST_F(Served, StopSignalsEndCleanly) {
    // SIGHUP: the operator's terminal or session has gone.
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
        expectServed();
        auto asked = std::chrono::steady_clock::now();
        server->process.signal(sig);
        EXPECT_EQ(server->process.wait(), 0) << sig;
        EXPECT_LT(std::chrono::steady_clock::now() - asked, 750ms);
        // SIGINT is the last signal in the list, so no further server is needed after it. A signal
        // placed behind it would find no server running.
        if (sig != SIGINT) start();
    }
}

TEST(Log, ServerOutlivesTheReaderOfItsLog) {
    machine::Line line;
    e2e::TempDir dir;
    // Started as a shell starts it: SIGPIPE has its default action.
    const e2e::Child server = e2e::spawn(exe, {line.device(), dir.path().string()}, dir.path(), {-1, true, true});
    const pid_t pid = server.pid;
    close(server.input);
    std::string got;
    char buf[256];
    // Reads until the start lines are complete, so that the pipe is closed only once the server is
    // up and has nothing left to say until a client connects. The loop also ends if the server
    // closes its output early.
    for (ssize_t n; got.find("program\n\n") == std::string::npos && (n = read(server.output, buf, sizeof buf)) > 0;)
        got.append(buf, static_cast<std::size_t>(n));
    close(server.output);  // the log's reader goes away, as tee does on Ctrl-C
    machine::Client client(line);
    // A connect makes the server write a log line, here into a pipe without a reader. With SIGPIPE
    // at its default action that write would kill the process, so the command after it shows that
    // the server survived.
    EXPECT_TRUE(client.connect()) << "the connect's log line ended the server";
    EXPECT_TRUE(client.call(0x83, "x"));
    kill(pid, SIGTERM);
    int st = 0;
    // Waits up to about 3 seconds (300 times 10 ms). As soon as waitpid returns the pid, the child
    // is reaped and st holds its status.
    for (int i = 0; i < 300 && waitpid(pid, &st, WNOHANG) == 0; ++i) std::this_thread::sleep_for(10ms);
    // Signal 0 only asks whether the process is still there. A server that ignored SIGTERM must be
    // killed and waited for here: otherwise st would keep its initial 0, which reads as a normal
    // exit with status 0.
    if (kill(pid, 0) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &st, 0);
    }
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "status " << st;
}

TEST(StopSignals, AnIgnoredHangUpStaysIgnored) {
    // nohup starts the server with SIGHUP ignored.
    auto previous = std::signal(SIGHUP, SIG_IGN);
    e2e::TempDir dir;
    machine::Server server(exe, dir.path());
    // An ignored signal stays ignored across fork and exec, so the setting is needed only while
    // the server is being started. It is put back before the first assertion can leave the test.
    std::signal(SIGHUP, previous);
    ASSERT_TRUE(server.started()) << server.process.output();
    server.process.signal(SIGHUP);
    // Gives the signal time to act; a command sent at once might be answered before a wrongly
    // handled hang-up ended the server.
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(server.client.call(0x83, "still there"));
    EXPECT_EQ(server.quit(), 0);
}

TEST_F(Served, EndOfStandardInputKeepsServingWithoutSpinning) {
    server->process.closeInput();
    // At end of file a read returns at once instead of waiting, so a loop that keeps polling the
    // keyboard would burn processor time. CPU time shows this where elapsed time would not.
    auto cpuBefore = server->process.cpuTime();
    // Wait a few keyboard tests' worth for the machine's next command.
    EXPECT_EQ(line().readUntilQuiet(400ms), "");
    expectServed();
    EXPECT_LT(server->process.cpuTime() - cpuBefore, 150ms) << "a spinning server uses all of the 400 ms";
    // With its input closed the server can no longer receive the quit key, so a signal has to end
    // it.
    server->process.signal(SIGTERM);
    EXPECT_EQ(server->process.wait(), 0);
}

TEST_F(Served, QuitKeyFromAPipeThenItsEnd) {
    expectServed();
    server->process.type("abc");  // other keys change nothing
    expectServed();
    server->process.type("x");
    // The "x" is already in the pipe when the end of input follows, so the server must act on the
    // key and not discard it because the input has closed.
    server->process.closeInput();
    EXPECT_EQ(server->process.wait(), 0);
}

TEST_F(Served, QuitInsideAPacketSendsNothingMore) {
    // The whole packet has nine bytes: four of header, three of payload and two of check value.
    // Six bytes leave the server waiting for the last payload byte and the check, so the quit key
    // has to interrupt a packet half received.
    line().send(commandPacket(0x83, "abc").substr(0, 6));
    server->process.type("x");
    EXPECT_EQ(server->process.wait(), 0);
    EXPECT_EQ(line().read(1, 100ms), "");
}

TEST_F(Served, AnyRateFrom1200To115200) {
    // 1234 and 100000 are not among the usual fixed terminal speeds, so these rounds need a port
    // set to an arbitrary number and not one picked from a table.
    for (long baud : {1200L, 1234L, 57600L, 100000L}) {
        ASSERT_EQ(server->quit(), 0);
        start({"-b" + std::to_string(baud)});
        EXPECT_NE(server->process.output().find(", baud=" + std::to_string(baud) + "\n"), std::string::npos);
        expectServed();
    }
}

TEST(Terminal, KeysAreReadWithoutEchoAndTheTerminalIsRestored) {
    // Also a terminal that is not the server's controlling one (started through setsid).
    for (bool controlling : {true, false}) {
        SCOPED_TRACE(controlling ? "controlling terminal" : "not the controlling terminal");
        int master = -1, slave = -1;
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        termios before{};
        ASSERT_EQ(tcgetattr(slave, &before), 0);
        // The test means something only if the terminal begins in line mode with echo on;
        // otherwise the checks during and after the run would pass without the server changing or
        // restoring anything.
        ASSERT_TRUE(before.c_lflag & ICANON);
        ASSERT_TRUE(before.c_lflag & ECHO);
        machine::Line line;
        e2e::TempDir dir;
        {
            machine::Process p(exe, {line.device(), dir.path().string()}, dir.path(), slave, controlling);
            ASSERT_TRUE(p.waitForOutput("quit this server program\n\n")) << p.output();
            termios during{};
            ASSERT_EQ(tcgetattr(slave, &during), 0);
            EXPECT_FALSE(during.c_lflag & (ICANON | ECHO));
            ASSERT_EQ(write(master, "ab", 2), 2);  // no echo, no line end needed
            machine::Client client(line);
            EXPECT_TRUE(client.call(0x83, "x"));
            ASSERT_EQ(write(master, "x", 1), 1);
            EXPECT_EQ(p.wait(), 0);
        }
        termios after{};
        ASSERT_EQ(tcgetattr(slave, &after), 0);
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
        char echoed[16];
        // Without O_NONBLOCK the read below would wait forever in the good case, where nothing was
        // echoed. Now it returns -1, and any echoed key would give a positive count.
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
        EXPECT_LE(read(master, echoed, sizeof echoed), 0) << "keys were echoed";
        close(master);
        close(slave);
    }
}

namespace {

// An operator's shell in miniature on a terminal of its own: the session
// leader runs a program as a job in a process group of its own in the
// foreground, and on request takes the terminal back in its own line mode,
// as a shell does after Ctrl-Z and bg, or hands it to the job again (fg).
// It reports how the job ended; a job stopped by a terminal signal is
// reported as minus that signal and then killed. Between fork and exec the
// children make only async-signal-safe calls.
class ShellJob {
public:
    ShellJob(const std::vector<std::string>& args, const fs::path& cwd, const fs::path& output) {
        if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
        int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        int go[2];
        if (out < 0 || pipe2(control_, O_CLOEXEC) != 0 || pipe2(report_, O_CLOEXEC) != 0 || pipe2(go, O_CLOEXEC) != 0)
            throw std::runtime_error("pipes failed");
        // The argument array is built before the fork because growing a vector allocates memory,
        // which is not async-signal-safe. The pointers refer to the strings in args, and args[0]
        // must be a path, since execv does not search PATH.
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::string dir = cwd.string();
        leader_ = fork();
        if (leader_ == 0) {
            // The leader must drop its own copy of the write end. As long as it held one, closing
            // control_[1] in the test process would never show up as end of file.
            close(control_[1]);
            close(report_[0]);
            setsid();
            ioctl(slave_, TIOCSCTTY, 0);
            // Once the job is in the foreground the leader itself belongs to a background group.
            // Its later tcsetpgrp and tcsetattr calls would then stop it with SIGTTOU if the
            // signal were not ignored.
            signal(SIGTTOU, SIG_IGN);
            // The mode is saved before the job runs, so it is the terminal's original line mode
            // and not the one the job sets for itself.
            termios shellMode{};
            tcgetattr(slave_, &shellMode);
            pid_t job = fork();
            if (job == 0) {
                setpgid(0, 0);
                char c;
                // Holds the job back until the leader has made its group the foreground one.
                // Otherwise the program could touch the terminal while still in the background and
                // be stopped before the test begins.
                if (read(go[0], &c, 1) != 1) _exit(126);
                // The job inherited the ignored SIGTTOU, and exec would keep it. With the default
                // restored, a program that changes the terminal from the background is really
                // stopped, as under a normal shell.
                signal(SIGTTOU, SIG_DFL);
                dup2(slave_, 0);
                dup2(out, 1);
                dup2(out, 2);
                if (chdir(dir.c_str()) != 0) _exit(126);
                execv(argv[0], argv.data());
                _exit(127);
            }
            setpgid(job, job);
            tcsetpgrp(slave_, job);
            // The order matters: the group is in front first, then the job is released, then its
            // pid is reported. A constructor that returns has therefore a job that was already in
            // the foreground.
            if (write(go[1], "g", 1) != 1 || write(report_[1], &job, sizeof job) != sizeof job) _exit(1);
            int outcome = 0;
            while (true) {
                pollfd p{control_[0], POLLIN, 0};
                char c = 0;
                // The 20 ms limit on poll also sets how often the job's state is looked at. End of
                // file means the test has closed its end, so the job is killed; c stays 0 then and
                // no order is carried out.
                if (poll(&p, 1, 20) > 0 && read(control_[0], &c, 1) != 1) kill(job, SIGKILL);
                if (c == 'b') {
                    tcsetpgrp(slave_, getpgrp());
                    tcsetattr(slave_, TCSANOW, &shellMode);
                } else if (c == 'f') {
                    // Only the foreground group changes; the terminal stays in the shell's line
                    // mode. The job has to set its own key mode again before it can read a key
                    // that no line end follows.
                    tcsetpgrp(slave_, job);
                }
                int st = 0;
                // WUNTRACED makes waitpid report a stopped job as well as an ended one. Without it
                // a job stopped by SIGTTIN would look as if it were still running.
                if (waitpid(job, &st, WNOHANG | WUNTRACED) != job) continue;
                if (WIFSTOPPED(st)) {
                    outcome = -WSTOPSIG(st);
                    kill(job, SIGKILL);
                    waitpid(job, &st, 0);
                } else {
                    // A death by signal becomes 128 plus its number, so SIGKILL (9) gives 137 and
                    // cannot be confused with a clean 0 or with the negative value for a stop.
                    outcome = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
                }
                break;
            }
            _exit(write(report_[1], &outcome, sizeof outcome) == sizeof outcome ? 0 : 1);
        }
        close(out);
        close(go[0]);
        close(go[1]);
        close(control_[0]);
        close(report_[1]);
        // The first message on the report pipe is the job's pid. The write end was closed just
        // above, so a leader that died early gives end of file here and an exception, not an
        // endless wait.
        if (leader_ < 0 || read(report_[0], &job_, sizeof job_) != sizeof job_) throw std::runtime_error("no job");
    }
    ~ShellJob() {
        close(control_[1]);  // the leader kills a job that is still there
        // Reaps the leader before report_[0] is closed, so that its last write of the outcome
        // still has a reader.
        waitpid(leader_, nullptr, 0);
        for (int fd : {report_[0], master_, slave_}) close(fd);
    }
    ShellJob(const ShellJob&) = delete;
    ShellJob& operator=(const ShellJob&) = delete;

    pid_t job() const { return job_; }
    void background() { order('b', leader_); }
    void foreground() { order('f', job_); }
    void type(std::string_view keys) { ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size())); }
    // The job's exit status, or minus the signal that stopped it.
    std::optional<int> outcome(machine::Ms timeout) {
        pollfd p{report_[0], POLLIN, 0};
        int result = 0;
        if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0 || read(report_[0], &result, sizeof result) != sizeof result)
            return std::nullopt;
        return result;
    }

private:
    // Sends an order and waits until the terminal's foreground group is `group`.
    void order(char c, pid_t group) {
        ASSERT_EQ(write(control_[1], &c, 1), 1);
        // The leader acts on the order in its own time, so its effect is polled for up to about a
        // second. Keys typed before the switch would go to the wrong group.
        for (int i = 0; i < 100 && tcgetpgrp(master_) != group; ++i) std::this_thread::sleep_for(10ms);
        ASSERT_EQ(tcgetpgrp(master_), group);
    }

    int master_ = -1, slave_ = -1;
    // Index 0 is the read end and index 1 the write end. Orders go to the leader through control_;
    // report_ brings back two messages in fixed order, the job's pid and later its outcome.
    int control_[2] = {-1, -1}, report_[2] = {-1, -1};
    pid_t leader_ = -1, job_ = -1;
};

// Polls the file for about 5 seconds, since the job writes to it directly and gives no signal when
// the text is complete.
bool waitForFile(const fs::path& file, std::string_view text) {
    for (int i = 0; i < 500; ++i) {
        if (e2e::readFile(file).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

}  // namespace

TEST(Terminal, ServerSentToTheBackgroundKeepsServingAndStillStops) {
    for (bool backInFront : {true, false}) {
        SCOPED_TRACE(backInFront ? "quit key after fg" : "SIGTERM in the background");
        machine::Line line;
        e2e::TempDir dir;
        ShellJob shell({exe, line.device(), dir.path().string()}, dir.path(), dir / "out");
        ASSERT_TRUE(waitForFile(dir / "out", "quit this server program\n\n")) << e2e::readFile(dir / "out");
        machine::Client client(line);
        EXPECT_TRUE(client.call(0x83, "1"));
        shell.background();
        shell.type("ls\n");  // the operator types at the shell
        std::this_thread::sleep_for(300ms);
        EXPECT_TRUE(client.call(0x83, "2")) << "a job in the background that reads the terminal is stopped";
        if (backInFront) {
            shell.foreground();
            shell.type("x");  // read at once again, with no line end
        } else {
            kill(shell.job(), SIGTERM);
        }
        // Exit status 0 also rules out a stop on the way: a server halted by SIGTTIN, or by
        // SIGTTOU while putting the terminal back from the background, would be reported as a
        // negative number.
        EXPECT_EQ(shell.outcome(3s), 0);
    }
}

// ---- the link over the line ----------------------------------------------------------

TEST_F(Served, ConnectCommandDisconnect) {
    ASSERT_TRUE(client().connect());
    std::optional<Answer> a = client().call(0x83, "q");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->flags, 0);
    // 272 bytes is the longest payload the server takes; 273 is refused as a length error in the
    // fault test below. As the second command it carries SEQ, where the first had flags 0.
    a = client().call(0x83, std::string(272, 'q'));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->flags, SEQ) << "the answer carries the command's flags nibble";
    EXPECT_EQ(a->payload, status7);
    ASSERT_TRUE(client().disconnect());
    EXPECT_EQ(server->quit(), 0);
    std::string out = server->process.output();
    // The text searched for has nine characters, so adding 9 leaves just what was logged after the
    // start lines.
    EXPECT_EQ(out.substr(out.find("program\n\n") + 9),
              "[000000] RAC received, now connected\n[000001] RAD received, now disconnected\n");
}

TEST_F(Served, RecoversFromEveryInjectedFault) {
    const std::string lengthError = "Error: transmission error (length), send NAK\n";
    const std::string crcError = "Error: transmission error (CRC), send NAK\n";
    const std::string illegal = "Error: illegal command received, clear line and reset\n";
    // Each fault is a damaged form of the machine's next packet.
    auto next = [&](std::string_view payload) { return commandPacket(0x83, payload, client().nextFlags()); };
    struct Fault {
        const char* what;
        // A function and not a ready string, because the packet must carry the flags that are due
        // when it is sent, and each expectServed in the loop exchanges another command.
        std::function<std::string()> bytes;
        std::string log;
    };
    // "length 0" lowers the header check along with the length, so only the length itself is
    // wrong; "length byte" leaves the check and is caught by it. In the truncated case seven bytes
    // hold the header and "abc"; the server takes five more from the whole packet as "def" and
    // check value, fails the CRC, and must swallow the remaining seven before its NAK.
    const Fault faults[] = {
        {"length 0", [&] { std::string p = next("x"); p[1] = 0; p[3] = static_cast<char>(p[3] - 1); return p; }, lengthError},
        {"length 273", [&] { std::string p = next(std::string(273, 'y')); return p; }, lengthError},
        {"header check off by one", [&] { std::string p = next("abc"); p[3] = static_cast<char>(p[3] + 1); return p; }, lengthError},
        {"length byte", [&] { std::string p = next("abc"); p[1] = 2; return p; }, lengthError},
        {"payload byte", [&] { std::string p = next("abc"); p[5] ^= 0x20; return p; }, crcError},
        {"check high byte", [&] { std::string p = next("abc"); p[7] ^= 0x01; return p; }, crcError},
        {"check low byte", [&] { std::string p = next("abc"); p[8] ^= 0x80; return p; }, crcError},
        {"truncated packet, then the whole one", [&] { std::string p = next("abcdef"); return p.substr(0, 7) + p; }, crcError},
        {"garbage", [] { return b({0xFF, 0x42, 0x99, 0x07}); }, illegal},
    };
    for (const Fault& f : faults) {
        SCOPED_TRACE(f.what);
        std::size_t logBefore = server->process.output().size();
        auto start = std::chrono::steady_clock::now();
        line().send(f.bytes());
        EXPECT_EQ(line().readByte(), machine::NAK);
        EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms) << "NAK only after 100 ms of silence";
        EXPECT_EQ(line().read(1, 150ms), "") << "one NAK only";
        expectServed();
        std::string log = server->process.output().substr(logBefore);
        // The number in brackets varies, so the comparison starts two characters after the closing
        // bracket. Equality up to the end shows that each fault logs exactly one line.
        EXPECT_EQ(log.substr(log.find(']') + 2), f.log);
    }
    // Fill bytes between packets are ignored.
    line().send(std::string(5, '\0'));
    expectServed();
}

TEST_F(Served, RepeatedPacketIsAnsweredAgainNotServedAgain) {
    // The packets are built by hand, past the client, because the test must choose the sequence
    // flag itself and send the same one again. A packet with SEQ is acknowledged by ACK1, one
    // without by ACK0.
    std::string p = commandPacket(0x83, "once", SEQ);
    std::string answer = answerPacket(0x83, status7, SEQ);
    line().send(p);
    EXPECT_EQ(line().read(1 + answer.size()), b({machine::ACK1}) + answer);
    // The machine lost the answer and sends the packet again (its check value
    // need not even be right).
    std::string damaged = p;
    damaged.back() ^= 0x55;
    line().send(damaged);
    // The repeat brings seven zero bytes, the acknowledgement and the saved answer, hence 8 plus
    // the answer's length.
    EXPECT_EQ(line().read(8 + answer.size()), std::string(7, '\0') + b({machine::ACK1}) + answer);
    line().send(machine::ACK);
    line().send(p);  // after the ACK nothing is saved: nothing is sent
    EXPECT_EQ(line().read(1, 150ms), "");
    line().send(machine::NAK);
    EXPECT_EQ(line().read(1, 250ms), "");
    // The client's own packet is not taken for another repeat: the expected log holds four notes
    // and none for this command.
    expectServed();
    std::string out = server->process.output();
    EXPECT_EQ(out.substr(out.find("program\n\n") + 9),
              "[000000] NOTE: got last command packet a second time\n"
              "[000001] NOTE: retransmitting last answer packet\n"
              "[000002] NOTE: got last command packet a second time\n"
              "[000003] NAK received, but error: no block to retransmit\n");
}

TEST_F(Served, NakResendsTheLastAnswer) {
    std::string p = commandPacket(0x83, "z");
    line().send(p);
    std::string answer = answerPacket(0x83, status7);
    EXPECT_EQ(line().read(1 + answer.size()), b({machine::ACK0}) + answer);
    auto start = std::chrono::steady_clock::now();
    line().send(machine::NAK);
    EXPECT_EQ(line().read(7), std::string(7, '\0'));
    EXPECT_EQ(line().read(answer.size()), answer);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms) << "50 ms pause and 100 ms of silence";
    // The answer can arrive on the line before the server has written its last log line, so the
    // output is read only after that line has appeared.
    ASSERT_TRUE(server->process.waitForOutput("sendDataPacket() returned 0\n"));
    std::string out = server->process.output();
    out = out.substr(out.find("program\n\n") + 9);
    // The 42 characters run up to the opening bracket of the second line. The rest is searched in
    // pieces because the buffer address differs from run to run; len=1 is the single status byte.
    EXPECT_EQ(out.substr(0, 42), "[000000] NAK received, resend last block\n[");
    EXPECT_NE(out.find("] debug: resendcmd=83  buf=0x"), std::string::npos) << out;
    EXPECT_NE(out.find("  len=1\n[000002] sendDataPacket() returned 0\n"), std::string::npos) << out;
}
