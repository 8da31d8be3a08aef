// The host layer: the numbered log, the serial port on a pseudo-terminal,
// the keyboard on standard input, host files, searches and folder operations.
#include "e2e.hpp"
#include "machineClient.hpp"
#include "pathMapping.hpp"
#include "platform/hostFs.hpp"
#include "platform/keyboard.hpp"
#include "platform/serialPort.hpp"
#include "platform/serverLog.hpp"
#include "platform/ttyBaud.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <ctime>
#include <mutex>
#include <thread>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Runs the callback with the log's global stream pointed at a temporary file and returns what was
// written. Afterwards the stream is set to stdout, not to whatever it was before, so calls must
// not be nested.
std::string captureLog(const std::function<void()>& logSomething) {
    std::FILE* f = std::tmpfile();
    serverLogStream = f;
    logSomething();
    serverLogStream = stdout;
    // Besides going back to the start, this is the positioning call that C requires between
    // writing to a stream and reading from it.
    std::rewind(f);
    std::string s;
    char buf[1024];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
    std::fclose(f);
    return s;
}

// A keyboard that presses the quit key on its n-th test.
class CountingKeyboard final : public Keyboard {
public:
    explicit CountingKeyboard(int quitOn, int* tests) : quitOn_(quitOn), tests_(tests) {}
    // Counts first, then compares, so with quitOn 3 the first two tests answer false and the third
    // true. It stays true from then on.
    bool quitKeyPressed() override { return ++*tests_ >= quitOn_; }

private:
    int quitOn_;
    // Not owned. The count lives in the fixture, so it can still be read after the port code has
    // dropped this keyboard.
    int* tests_;
};

// The port, the attached keyboard and quitRequested are global to the server code. The fixture
// resets them around each test, because a quit request left standing would make every later port
// call return at once.
struct PortFixture : ::testing::Test {
    machine::Line line;
    int keyTests = 0;
    void SetUp() override { quitRequested = false; }
    void TearDown() override {
        // TearDown runs before the members are destroyed, so the port closes while the line's
        // other end still exists.
        closeSerialPort();
        // The keyboard points at keyTests and must not stay attached once the fixture is gone.
        attachKeyboard(nullptr);
        quitRequested = false;
    }
    // Does not reset keyTests: a second keyboard in the same test counts on from the first.
    void keyboardQuitsOn(int n) { attachKeyboard(std::make_unique<CountingKeyboard>(n, &keyTests)); }
};

// A fresh folder that is the exported folder while the object lives.
struct ExportedDir : e2e::TempDir {
    explicit ExportedDir(bool wholeHost = false) {
        // With wholeHost the export is "/", so paths outside the temporary folder, such as a
        // terminal device, fall inside it. EXPECT is used because gtest's ASSERT macros return
        // from the function and do not compile in a constructor.
        EXPECT_TRUE(openExportedFolder(wholeHost ? "/" : path().string() + "/"));
    }
    // Runs before the base class's destructor, so the export is closed before TempDir goes away.
    ~ExportedDir() { closeExportedFolder(); }
};

}  // namespace

// ---- log ----------------------------------------------------------------------

TEST(ServerLog, NumbersLinesAndWrapsAfter999999) {
    serverLogCounter = 0;
    std::string log = captureLog([] {
        serverLog("first %d\n", 1);
        serverLog("second %s\n", "x");
        // Jumps to the last number that six digits can show, so the wrap is seen without a million
        // lines.
        serverLogCounter = 999999;
        serverLog("last\n");
        serverLog("again\n");
    });
    EXPECT_EQ(log, "[000000] first 1\n[000001] second x\n[999999] last\n[000000] again\n");
}

TEST(ServerLog, CutsLongMessagesAt307CharactersKeepingTheLineEnd) {
    serverLogCounter = 5;
    std::string path(400, 'p');
    std::string log = captureLog([&] { serverLog("moved: '%s'\n", path.c_str()); serverLog("next\n"); });
    // The limit covers the message without its number. "moved: '" takes 8 characters, 298 of the
    // 400 letters follow, and the line end is the 307th; the closing quote is lost.
    std::string first = "[000005] " + ("moved: '" + path).substr(0, 306) + "\n";
    EXPECT_EQ(log, first + "[000006] next\n");
    log = captureLog([&] { serverLog("%s", path.c_str()); });
    EXPECT_EQ(log, "[000007] " + path.substr(0, 307)) << "a message without a line end gets none";
}

// Names from the machine reach the operator's terminal only as printable
// ASCII; the message's own text and every other conversion are as printf's.
TEST(ServerLog, EscapesEveryByteOutsidePrintableAsciiInTextArguments) {
    serverLogCounter = 0;
    // The literal is split before the b because a hex escape takes every hex digit that follows:
    // "\x07b" would be the one character 0x7B.
    const std::string title = "a\x1b]0;owned\x07" "b", newline = "x\ny", utf8 = "caf\xc3\xa9", del = "\x7f\\";
    std::string log = captureLog([&] {
        serverLog("name '%s'\n", title.c_str());
        serverLog("char '%c' of %i\n", '\x1b', 3);
        serverLog("\nline %s %s %s\n", newline.c_str(), utf8.c_str(), del.c_str());
        // Width and precision apply to the escaped text. "\x01" becomes four characters and "%5s"
        // adds one blank; "\x02z" is escaped first, so "%.2s" leaves only the backslash and the x.
        serverLog("%06u|%02x|%-4s|%5s|%.2s|%li|100%%\n", 7u, 0xAu, "ab", "\x01", "\x02z", -5L);
    });
    EXPECT_EQ(log,
              "[000000] name 'a\\x1B]0;owned\\x07b'\n"
              "[000001] char '\\x1B' of 3\n"
              "[000002] \nline x\\x0Ay caf\\xC3\\xA9 \\x7F\\\n"
              "[000003] 000007|0a|ab  | \\x01|\\x|-5|100%\n");
}

// ---- serial port ----------------------------------------------------------------

TEST_F(PortFixture, OpensRaw8N1WithFlowControlAtTheGivenRate) {
    // The rates marked false have no standard code to compare with, so for them only the rate read
    // back by ttyBaud is checked.
    struct Row { long baud; bool standard; };
    for (Row r : {Row{115200, true}, Row{9600, true}, Row{1200, true}, Row{1234, false}, Row{76800, false}}) {
        SCOPED_TRACE(r.baud);
        ASSERT_TRUE(openSerialPort(line.device(), r.baud));
        // Settings belong to the terminal, not to a descriptor, so a second one can read back what
        // the server set. O_NOCTTY keeps the line from becoming the test's controlling terminal.
        int fd = open(line.device().c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(fd, 0);
        termios t{};
        ASSERT_EQ(tcgetattr(fd, &t), 0);
        EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB), 0u);
        // Flow control runs over the RTS and CTS wires. CLOCAL makes the port ignore the carrier
        // line, and CREAD lets it receive at all.
        EXPECT_EQ(t.c_cflag & (CRTSCTS | CREAD | CLOCAL), static_cast<tcflag_t>(CRTSCTS | CREAD | CLOCAL));
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
        // The data is binary. With XON/XOFF the bytes 0x11 and 0x13 would be swallowed, ICRNL
        // would turn a carriage return into a line feed, and ISTRIP would cut the eighth bit.
        EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP), 0u);
        EXPECT_EQ(t.c_oflag & OPOST, 0u);
        EXPECT_EQ(ttyBaud(fd), r.baud);
        if (r.standard) {
            EXPECT_EQ(cfgetospeed(&t), standardBaudCode(r.baud));
        }
        close(fd);
        // The next round opens the same device, which an open port would refuse.
        closeSerialPort();
    }
}

TEST_F(PortFixture, RefusesWhatIsNoFreeTty) {
    e2e::TempDir dir;
    e2e::writeFile(dir / "plain", "x");
    EXPECT_FALSE(openSerialPort((dir / "plain").string(), 115200));
    EXPECT_FALSE(openSerialPort((dir / "missing").string(), 115200));
    EXPECT_FALSE(serialPortOpen());
    ASSERT_TRUE(openSerialPort(line.device(), 115200));
    // A second server on the same port.
    int fd = open(line.device().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    // flock locks belong to an open file description, so a second open in the same process
    // conflicts just as another server's would.
    EXPECT_NE(flock(fd, LOCK_EX | LOCK_NB), 0);
    close(fd);
}

TEST_F(PortFixture, LeavesNoExclusiveModeBehind) {
    // The test keeps the tty open, as a terminal program left running on the
    // port would: the exclusive mode would outlive the server and keep the
    // next one out.
    auto exclusive = [&] {
        int fd = open(line.device().c_str(), O_RDWR | O_NOCTTY);
        // Exclusive mode turns away ordinary processes with EBUSY, which already answers the
        // question. A privileged process gets in regardless and has to ask with TIOCGEXCL. Any
        // other failure gives -1, which matches neither expected value.
        if (fd < 0) return errno == EBUSY ? 1 : -1;
        int on = -1;
        ioctl(fd, TIOCGEXCL, &on);
        close(fd);
        return on;
    };
    ASSERT_TRUE(openSerialPort(line.device(), 115200));
    EXPECT_EQ(exclusive(), 1);
    closeSerialPort();
    EXPECT_EQ(exclusive(), 0) << "the server ended";

    // Another server holds the port (lock and exclusive mode), or another
    // program only locks it: a start that fails changes neither.
    for (bool exclusiveHolder : {true, false}) {
        int holder = open(line.device().c_str(), O_RDWR | O_NOCTTY);
        ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
        if (exclusiveHolder) {
            ASSERT_EQ(ioctl(holder, TIOCEXCL), 0);
        }
        // With the exclusive holder, a failed start must not clear the holder's mode; with the one
        // that only locks, it must not leave a mode of its own behind.
        EXPECT_FALSE(openSerialPort(line.device(), 115200));
        EXPECT_EQ(exclusive(), exclusiveHolder ? 1 : 0) << "after a failed start";
        // Because the tty stays open elsewhere, the mode would survive closing the holder and
        // spoil the next round. The lock needs no such step; it goes with the descriptor.
        ioctl(holder, TIOCNXCL);
        close(holder);
    }
}

TEST_F(PortFixture, BytesPassBothWaysInOrderAndNoneIsLost) {
    ASSERT_TRUE(openSerialPort(line.device(), 115200));
    std::string burst;
    // 31 is odd, so the low byte runs through all 256 values before it repeats. The 3000 bytes
    // thus include the flow-control characters, line ends and zero, which a port not set to raw
    // would alter.
    for (int i = 0; i < 3000; ++i) burst += static_cast<char>(i * 31);
    line.send(burst);
    std::string got;
    for (std::size_t i = 0; i < burst.size(); ++i) got += static_cast<char>(readByte());
    EXPECT_EQ(got, burst);
    std::uint8_t b;
    EXPECT_FALSE(pollByte(b));
    for (char c : burst) writeByte(static_cast<std::uint8_t>(c));
    EXPECT_FALSE(pollByte(b));  // waiting for input hands the output over first
    EXPECT_EQ(line.read(burst.size()), burst);
}

TEST_F(PortFixture, ReadWaitsInSlicesUntilTheQuitKey) {
    ASSERT_TRUE(openSerialPort(line.device(), 115200));
    // Each empty slice ends with one keyboard test, so quitting on the third puts the return near
    // 300 ms. The bounds below leave room for timer rounding and a busy host.
    keyboardQuitsOn(3);
    auto start = std::chrono::steady_clock::now();
    // Zero is also a valid received byte, so only quitRequested tells a quit from data.
    EXPECT_EQ(readByte(), 0);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(quitRequested);
    EXPECT_EQ(keyTests, 3);
    EXPECT_GE(took, 290ms);
    EXPECT_LT(took, 600ms);
    // Once quit, every call returns at once and nothing is written.
    writeByte('a');
    std::uint8_t b;
    EXPECT_FALSE(pollByte(b));
    EXPECT_EQ(readByte(), 0);
    // The count has not moved: after a quit the keyboard is not asked again.
    EXPECT_EQ(keyTests, 3);
    EXPECT_EQ(line.read(1, 50ms), "");
}

TEST_F(PortFixture, PollTestsTheKeyboardWhenNoByteIsThere) {
    ASSERT_TRUE(openSerialPort(line.device(), 115200));
    keyboardQuitsOn(1);
    line.send("k");
    std::uint8_t b = 0;
    // The byte may take a moment to cross the pty: wait for it with readByte's slices.
    attachKeyboard(nullptr);
    EXPECT_EQ(readByte(), 'k');
    // Attached only now, because a keyboard that quits on its first test would have ended the wait
    // for the byte above. With the input empty, a single poll must reach the keyboard.
    keyboardQuitsOn(1);
    EXPECT_FALSE(pollByte(b));
    EXPECT_TRUE(quitRequested);
}

TEST_F(PortFixture, HungUpLineDoesNotSpin) {
    // A line of its own instead of the fixture's, since it has to be destroyed while the port is
    // still open.
    auto far = std::make_unique<machine::Line>();
    ASSERT_TRUE(openSerialPort(far->device(), 115200));
    far.reset();  // the machine's end goes away
    keyboardQuitsOn(3);
    auto start = std::chrono::steady_clock::now();
    // std::clock counts processor time, not elapsed time. A hung-up terminal reports itself ready
    // at once, so a loop that relies on waiting for input would pass the time check below while
    // keeping a processor busy.
    std::clock_t cpu = std::clock();
    EXPECT_EQ(readByte(), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
    EXPECT_LT(static_cast<double>(std::clock() - cpu) / CLOCKS_PER_SEC, 0.1) << "a spinning read uses all of the 300 ms";
}

// ---- keyboard -------------------------------------------------------------------

TEST(Keyboard, ReadsStandardInputWhenItIsAPipe) {
    // Standard input belongs to the whole test program, so a copy is kept and put back at the end.
    int saved = dup(STDIN_FILENO);
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    dup2(p[0], STDIN_FILENO);
    // Standard input is now the pipe's only read end.
    close(p[0]);
    {
        ConsoleKeyboard keyboard;
        // Nothing has been written yet and the write end is open, so a read that blocks would hang
        // here.
        EXPECT_FALSE(keyboard.quitKeyPressed());
        ASSERT_EQ(write(p[1], "abc", 3), 3);
        EXPECT_FALSE(keyboard.quitKeyPressed()) << "other keys are consumed";
        // Either case of the letter quits, and it need not be the first key waiting.
        ASSERT_EQ(write(p[1], "zX", 2), 2);
        EXPECT_TRUE(keyboard.quitKeyPressed());
        EXPECT_FALSE(keyboard.quitKeyPressed()) << "the keys were consumed";
        ASSERT_EQ(write(p[1], "x", 1), 1);
        // Closing the only write end brings the end of input right behind the x. The key must
        // still be seen, and the end of input alone, tested next, must not count as a quit.
        close(p[1]);
        EXPECT_TRUE(keyboard.quitKeyPressed()) << "a key before the end of input counts";
        EXPECT_FALSE(keyboard.quitKeyPressed());
    }
    dup2(saved, STDIN_FILENO);
    close(saved);
}

TEST(Keyboard, InputThatNeverRunsDryDoesNotHoldTheServer) {
    // In a child that an alarm ends, so that a keyboard test that never
    // returns fails the test instead of hanging it.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int zero = open("/dev/zero", O_RDONLY);
        dup2(zero, STDIN_FILENO);
        // If the keyboard test never returns, the alarm's signal kills the child, WIFEXITED is
        // false and the parent's check fails.
        alarm(2);
        ConsoleKeyboard keyboard;
        // Zero bytes contain no quit key, so the first call gives false and the second runs too.
        // _exit leaves without running the parent's exit handlers in the child.
        _exit(keyboard.quitKeyPressed() || keyboard.quitKeyPressed() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

// ---- files --------------------------------------------------------------------

TEST(HostFiles, ModesSizesAndEndOfFile) {
    ExportedDir dir;
    std::string path = (dir / "f").string();
    EXPECT_FALSE(openHostFile(path, "rb").isOpen());
    // "a" is a valid mode for fopen, but it is refused here.
    EXPECT_FALSE(openHostFile(path, "a").isOpen()) << "only the four modes";
    {
        HostFile f = openHostFile(path, "w+b");
        ASSERT_TRUE(f.isOpen());
        EXPECT_EQ(f.write("hello", 5), 5u);
        EXPECT_TRUE(f.seek(4));
        EXPECT_EQ(f.getByte(), 'o');
        // As with C streams, reading the last byte does not yet set the end-of-file indication;
        // the read that finds nothing does.
        EXPECT_EQ(f.getByte(), -1);
        EXPECT_TRUE(f.atEnd());
        EXPECT_TRUE(f.seek(0));
        EXPECT_FALSE(f.atEnd()) << "a seek clears the end-of-file indication";
        EXPECT_EQ(f.tell(), 0);
    }
    // The file object has gone out of scope by now, so its contents are complete on the host.
    EXPECT_EQ(hostFileSize(path), 5u);
    // A missing file reports 0, just as an empty one does, so the size does not tell whether a
    // file exists.
    EXPECT_EQ(hostFileSize((dir / "none").string()), 0u);
    {
        // "r+b" keeps the old contents, so the byte written at the end makes "hello!". "wb"
        // further down empties the file as soon as it is opened.
        HostFile f = openHostFile(path, "r+b");
        ASSERT_TRUE(f.isOpen());
        EXPECT_TRUE(f.seekEnd());
        EXPECT_TRUE(f.putByte('!'));
    }
    EXPECT_EQ(e2e::readFile(dir / "f"), "hello!");
    HostFile f = openHostFile(path, "wb");
    EXPECT_TRUE(f.close());
    EXPECT_EQ(e2e::readFile(dir / "f"), "");
}

namespace {

// Regular files may grow no larger than `bytes` while it lives; writes past
// that fail (EFBIG) instead of raising a signal.
class FileSizeLimit {
public:
    // The limit holds for the whole process, including test output sent to a regular file, so an
    // object should live only around the writes it is meant to stop.
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        // Lowers only the soft limit. An ordinary process may raise that again up to the hard
        // limit, which the destructor relies on.
        rlimit limit{bytes, saved_.rlim_max};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        // The limit goes first: with the old signal action back while the limit still held, an
        // oversized write could end the process.
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }

private:
    rlimit saved_{};
    void (*previous_)(int) = nullptr;
};

}  // namespace

TEST(HostFiles, FoldersAndDevicesNeverOpenAsFiles) {
    // The whole host is exported so that the terminal's device path lies inside it. The refusal
    // then comes from what the path is, not from where it is.
    ExportedDir dir(true);
    // A terminal's reads would wait for someone to type, deaf to the machine.
    machine::Line terminal;
    for (const std::string& path : {dir.path().string(), terminal.device()})
        for (const char* mode : {"rb", "r+b", "wb", "w+b"}) EXPECT_FALSE(openHostFile(path, mode).isOpen()) << path << mode;
}

TEST(HostFiles, FifosNeverOpenAndNeverWait) {
    ExportedDir dir;
    std::string fifo = (dir / "fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    // An open that waits for the FIFO's other end gets one after a second,
    // so that the test fails instead of hanging.
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::thread otherEnd([&] {
        std::unique_lock lock(m);
        if (cv.wait_for(lock, 1s, [&] { return done; })) return;
        // On Linux, opening a FIFO for both reading and writing does not block, and it releases a
        // waiting reader or writer alike. The descriptor stays open until the test is done, so
        // later opens do not get stuck either.
        int fd = open(fifo.c_str(), O_RDWR);
        cv.wait(lock, [&] { return done; });
        close(fd);
    });
    auto start = std::chrono::steady_clock::now();
    std::vector<bool> opened;
    for (const char* mode : {"rb", "r+b", "wb", "w+b"}) opened.push_back(openHostFile(fifo, mode).isOpen());
    std::uint64_t size = hostFileSize(fifo);
    auto took = std::chrono::steady_clock::now() - start;
    {
        // Set under the mutex, so the change cannot slip in between the thread's test of done and
        // its going to sleep, where the wake-up would be missed.
        std::lock_guard lock(m);
        done = true;
    }
    cv.notify_all();
    otherEnd.join();
    // The helper thread steps in after a full second, so even one open that waited exceeds this
    // bound.
    EXPECT_LT(took, 500ms) << "the server waited for a writer, deaf to the quit key";
    EXPECT_EQ(opened, (std::vector<bool>{false, false, false, false}));
    EXPECT_EQ(size, 0u);
}

TEST(HostFiles, WriteErrorsShowAtTheWrite) {
    ExportedDir dir;
    // Opened before the limit starts, so only the writes are affected.
    HostFile f = openHostFile((dir / "f").string(), "wb");
    FileSizeLimit limit(100);
    EXPECT_EQ(f.write(std::string(90, 'x').data(), 90), 90u);
    // 90 bytes are in the file, so 10 of the next 20 fit under 100. A buffered write would report
    // all 20 and fail only later, after the machine had been told that its data was stored.
    EXPECT_EQ(f.write(std::string(20, 'y').data(), 20), 10u) << "the count that reached the file";
    EXPECT_FALSE(f.putByte('z'));
}

TEST(HostFiles, ReplacingContents) {
    ExportedDir dir;
    // The pointer leads into the caller's string, so the calls below pass named strings that
    // outlive it.
    auto data = [](const std::string& s) { return reinterpret_cast<const std::uint8_t*>(s.data()); };
    const std::string fresh = "fresh contents";

    e2e::writeFile(dir / "kept", "old");
    // Owner read and write, group read: a mode a newly created file would not normally have, so
    // finding it afterwards shows it was carried over.
    fs::permissions(dir / "kept", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(replaceFileContents((dir / "kept").string(), data(fresh), fresh.size()), 0);
    EXPECT_EQ(e2e::readFile(dir / "kept"), fresh);
    EXPECT_EQ(fs::status(dir / "kept").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    fs::create_directory(dir / "real");
    e2e::writeFile(dir / "real/target", "old");
    fs::create_symlink("real/target", dir / "link");
    // The contents must go to the link's target. Putting a new file at the path itself would turn
    // the link into a plain file and leave real/target old.
    EXPECT_EQ(replaceFileContents((dir / "link").string(), data(fresh), fresh.size()), 0);
    EXPECT_TRUE(fs::is_symlink(dir / "link"));
    EXPECT_EQ(e2e::readFile(dir / "real/target"), fresh);

    e2e::writeFile(dir / "real/linked", "old");
    fs::create_hard_link(dir / "real/linked", dir / "real/second");
    std::string inPlace;
    // Moving a new file into place would give only one of the two names the new contents. The file
    // is therefore rewritten where it is, and the optional last argument receives the reason.
    EXPECT_EQ(replaceFileContents((dir / "real/linked").string(), data(fresh), fresh.size(), &inPlace), 0);
    EXPECT_EQ(e2e::readFile(dir / "real/second"), fresh) << "both names keep the one file";
    EXPECT_EQ(inPlace, "it has further names (hard links)");

    // The length decides, not the string: 5 bytes give "fresh". A file that did not exist is
    // created, but a missing folder, as in the next call, is not.
    EXPECT_EQ(replaceFileContents((dir / "new").string(), data(fresh), 5), 0);
    EXPECT_EQ(e2e::readFile(dir / "new"), "fresh");
    EXPECT_EQ(replaceFileContents((dir / "none/x").string(), data(fresh), 5), -1);

    const std::string original(300, 'o');
    e2e::writeFile(dir / "big", original);
    {
        // The 250 bytes cannot all be written under a limit of 200. The old file is 300 bytes long
        // and was made before the limit began, so a version that emptied it first would lose it.
        FileSizeLimit limit(200);
        const std::string image(250, 'n');
        EXPECT_EQ(replaceFileContents((dir / "big").string(), data(image), image.size()), -1);
    }
    EXPECT_EQ(e2e::readFile(dir / "big"), original) << "a failed write leaves the old file";
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir.path())) left.push_back(e.path().filename().string());
    // A directory iterator gives no particular order, so the names are sorted before comparing.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"big", "kept", "link", "new", "real"})) << "no temporary file stays";
}

// ---- searches -------------------------------------------------------------------

namespace {

// Collects a whole search in the order the server would report it. Zero means that s.entry holds a
// match; anything else ends the loop, and endSearch is called even when the start already failed.
std::vector<std::string> names(const std::string& path, unsigned mask) {
    std::vector<std::string> found;
    HostSearch s;
    for (int r = startSearch(s, path, mask); r == 0; r = nextEntry(s)) found.push_back(s.entry.name);
    endSearch(s);
    return found;
}

using Names = std::vector<std::string>;

}  // namespace

TEST(HostSearch, JokersCaseDotsAndMasks) {
    ExportedDir dir;
    for (const char* f : {"README", "b.txt", "A.TXT", "c.tx", ".profile", "Games/x", ".git/y", "docs/z"})
        e2e::writeFile(dir / f, "1");
    std::string d = dir.path().string() + "/";
    struct Row { const char* pattern; unsigned mask; Names found; };
    // Results are sorted without regard to case. "*.*" and "readme.*" also match names without a
    // dot, while each "?" needs a character, so "?.tx?" passes over c.tx. A mask of 0 lets every
    // kind through, a flag keeps only entries that have it, and .git, a folder with a leading dot,
    // is not found even by name.
    const Row rows[] = {
        {"*", 0, {".profile", "A.TXT", "b.txt", "c.tx", "docs", "Games", "README"}},
        {"*.*", 0, {".profile", "A.TXT", "b.txt", "c.tx", "docs", "Games", "README"}},
        {"*.txt", 0, {"A.TXT", "b.txt"}},
        {"?.tx?", 0, {"A.TXT", "b.txt"}},
        {"?.tx", 0, {"c.tx"}},
        {"readme.*", 0, {"README"}},
        {"games", HA_FOLDER, {"Games"}},
        {"*", HA_FOLDER, {"docs", "Games"}},
        {"*.txt", HA_FOLDER, {}},
        {"*", HA_HIDDEN, {".profile"}},
        {".git", 0, {}},
        {"..", 0, {}},
        {"nothing*", 0, {}},
        {"", 0, {}},
    };
    for (const Row& r : rows) EXPECT_EQ(names(d + r.pattern, r.mask), r.found) << r.pattern << " mask " << r.mask;
    // A folder that does not exist looks the same as one without matches.
    EXPECT_EQ(names(d + "nofolder/*", 0), Names{});
}

TEST(HostSearch, OnlyDotEntriesMeanNothingFound) {
    ExportedDir dir;
    HostSearch s;
    // The host still lists "." and ".." in an empty folder; neither may count as a match. Asking
    // for the next entry after such a start must fail as well.
    EXPECT_NE(startSearch(s, dir.path().string() + "/*", 0), 0);
    EXPECT_NE(nextEntry(s), 0);
    endSearch(s);
}

TEST(HostSearch, PlainNameInTheHostsSpellingComesFirst) {
    ExportedDir dir;
    e2e::writeFile(dir / "Data", "1");
    e2e::writeFile(dir / "data", "2");
    e2e::writeFile(dir / "DATA", "3");
    // Whoever takes only the first match gets exactly the file that was named, even though others
    // differ only in case. This too needs a host file system that distinguishes case.
    EXPECT_EQ(names(dir.path().string() + "/data", 0), (Names{"data", "Data", "DATA"}));
}

TEST(HostSearch, EntryAttributesSizeAndLocalTime) {
    ExportedDir dir;
    e2e::writeFile(dir / "ro.txt", "12345");
    fs::create_directory(dir / "sub");
    chmod((dir / "ro.txt").c_str(), 0444);
    // 5 March 2016, 14:07:09 local time.
    std::tm t{};
    // tm_year counts from 1900 and tm_mon from zero, so 116 and 2 mean March 2016. With tm_isdst
    // at -1, mktime works out for itself whether summer time applied.
    t.tm_year = 116;
    t.tm_mon = 2;
    t.tm_mday = 5;
    t.tm_hour = 14;
    t.tm_min = 7;
    t.tm_sec = 9;
    t.tm_isdst = -1;
    // utimes takes the access time first and the modification time second.
    timeval times[2] = {{std::mktime(&t), 0}, {std::mktime(&t), 0}};
    ASSERT_EQ(utimes((dir / "ro.txt").c_str(), times), 0);
    // A sparse file of 4 GiB and 7 bytes keeps its whole length.
    {
        int fd = open((dir / "big").c_str(), O_CREAT | O_WRONLY, 0644);
        // 4294967303 bytes; a size kept in 32 bits would come out as 7. The hole takes up
        // practically no disk space.
        ASSERT_EQ(ftruncate(fd, (1LL << 32) + 7), 0);
        close(fd);
    }
    HostSearch s;
    ASSERT_EQ(startSearch(s, dir.path().string() + "/ro.txt", 0), 0);
    EXPECT_EQ(s.entry.attributes, HA_READONLY | HA_ARCHIVE);
    EXPECT_EQ(s.entry.size, 5u);
    const HostDateTime& c = s.entry.changed;
    EXPECT_EQ((std::array<int, 6>{c.year, c.month, c.day, c.hour, c.minute, c.second}),
              (std::array<int, 6>{2016, 3, 5, 14, 7, 9}));
    // The same search object is started again without endSearch in between, so startSearch has to
    // cope with one already in use.
    ASSERT_EQ(startSearch(s, dir.path().string() + "/sub", 0), 0);
    EXPECT_EQ(s.entry.attributes, HA_FOLDER);
    // A folder reports 0, whatever size the host gives for the directory itself.
    EXPECT_EQ(s.entry.size, 0u);
    ASSERT_EQ(startSearch(s, dir.path().string() + "/big", 0), 0);
    EXPECT_EQ(s.entry.size, (1ull << 32) + 7);
    endSearch(s);
}

TEST(HostSearch, JokerMatchingHasNoCostlyCases) {
    std::string name(255, 'a');
    auto start = std::chrono::steady_clock::now();
    // With no b in the name, a matcher that goes back to every earlier star would try an enormous
    // number of ways to split the 255 letters before giving up. The second pattern shows that the
    // quick answer is not simply a refusal.
    EXPECT_FALSE(jokerMatch("*a*a*a*a*a*a*a*a*a*a*a*a*b", name));
    EXPECT_TRUE(jokerMatch("*a*a*a*a*a*a*a*a*a*a*a*a*", name));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms);
}

// ---- folders, names, attributes, space -------------------------------------------

TEST(HostFolders, CreateRemoveDeleteRename) {
    ExportedDir dir;
    std::string d = dir.path().string() + "/";
    EXPECT_EQ(createFolder(d + "new"), 0);
    EXPECT_NE(createFolder(d + "new"), 0) << "exists";
    EXPECT_NE(createFolder(d + "missing/new"), 0) << "parent missing";
    e2e::writeFile(dir / "new/f", "x");
    EXPECT_NE(removeFolder(d + "new"), 0) << "not empty";
    EXPECT_NE(deleteFile(d + "new"), 0) << "a folder is no file";
    EXPECT_EQ(deleteFile(d + "new/f"), 0);
    EXPECT_EQ(removeFolder(d + "new"), 0);
    EXPECT_FALSE(fs::exists(dir / "new"));

    e2e::writeFile(dir / "a", "A");
    e2e::writeFile(dir / "b", "B");
    // The plain POSIX rename would silently replace b, so the existing target has to be noticed
    // separately.
    EXPECT_NE(renameEntry(d + "a", d + "b"), 0) << "never overwrites";
    EXPECT_EQ(e2e::readFile(dir / "b"), "B");
    fs::create_directory(dir / "sub");
    EXPECT_EQ(renameEntry(d + "a", d + "sub/c"), 0);
    EXPECT_EQ(e2e::readFile(dir / "sub/c"), "A");
    // A folder is renamed together with its contents, so the file moved into it a moment ago turns
    // up under the new name.
    EXPECT_EQ(renameEntry(d + "sub", d + "moved"), 0);
    EXPECT_TRUE(fs::exists(dir / "moved/c"));
}

TEST(HostFolders, ReadOnlyAttribute) {
    ExportedDir dir;
    e2e::writeFile(dir / "f", "x");
    std::string f = (dir / "f").string();
    // Sets the group's write bit explicitly, whatever the umask is; the last mode check depends on
    // it.
    chmod(f.c_str(), 0664);
    auto mode = [&] {
        struct stat st;
        stat(f.c_str(), &st);
        return st.st_mode & 0777;
    };
    // The hidden flag is accepted without any effect on the mode. Read-only takes away every write
    // bit, so 0664 becomes 0444.
    EXPECT_EQ(setAttributes(f, HA_READONLY | HA_HIDDEN), 0);
    EXPECT_EQ(mode(), 0444u);
    EXPECT_EQ(setAttributes(f, HA_ARCHIVE), 0);
    // Clearing read-only gives write permission back to the owner alone: the result is 0644, not
    // the 0664 the file began with.
    EXPECT_EQ(mode(), 0644u);
    EXPECT_NE(setAttributes((dir / "none").string(), 0), 0);
}

TEST(HostFolders, FreeSpaceIsCapped) {
    EXPECT_EQ(capFreeSpace(5ull << 30), 0x7FFFFFFF);
    // 2147483648 is the first value that would turn negative in a signed 32-bit number. The cap is
    // one less, and a value equal to the cap passes unchanged.
    EXPECT_EQ(capFreeSpace(0x80000000ull), 0x7FFFFFFF);
    EXPECT_EQ(capFreeSpace(0x7FFFFFFFull), 0x7FFFFFFF);
    EXPECT_EQ(capFreeSpace(12345), 12345);
    ExportedDir dir;
    EXPECT_GE(freeSpace(dir.path().string()), 0);
    // -1 keeps a path that cannot be examined apart from a full disk, which is 0.
    EXPECT_EQ(freeSpace((dir / "none/x").string()), -1);
}

TEST(HostDirOf, FolderPartOfAHostPath) {
    ExportedDir dir;
    fs::create_directories(dir / "a/b");
    std::string d = dir.path().string();
    struct Row { std::string path; int result; std::string folder; };
    // An existing folder is its own folder part and loses its trailing slashes, except that "/"
    // stays "/". Otherwise the last name is cut off, so "/a/b*" gives "/a" although b exists. A
    // missing folder still fills the output beside the -1, while "/x" and "x" have nothing before
    // the name and leave it empty.
    const Row rows[] = {
        {"/", 0, "/"},
        {"\\", 0, "/"},
        {"./", 0, "."},
        {d + "/a/", 0, d + "/a"},
        {d + "/a//", 0, d + "/a"},
        {d + "/a/b", 0, d + "/a/b"},
        {d + "/a/new.txt", 0, d + "/a"},
        {d + "/a/*.txt", 0, d + "/a"},
        {d + "/a/b*", 0, d + "/a"},
        {d + "/missing/", -1, d + "/missing"},
        {d + "/missing/x", -1, d + "/missing"},
        {"/x", -1, ""},
        {"x", -1, ""},
    };
    for (const Row& r : rows) {
        // Seeded so that the two rows expecting an empty string prove that the output was really
        // written.
        std::string folder = "junk";
        EXPECT_EQ(hostDirOf(r.path, folder), r.result) << r.path;
        EXPECT_EQ(folder, r.folder) << r.path;
    }
}
