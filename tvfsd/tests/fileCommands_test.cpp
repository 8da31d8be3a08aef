// Opening, reading, writing, positioning and closing host files from the
// machine's side of the line, against a real exported folder.
#include "e2e.hpp"
#include "machineClient.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// In the steps below, the payload of these commands begins with the file number, except for
// SETDEFAULTPATH, whose payload is a path.
constexpr std::uint8_t GETCHAR = 0x80, PUTCHAR = 0x81, OPENEX1 = 0x82, CLOSE = 0x84, BLOCKREAD = 0x85,
                       BLOCKWRITE = 0x86, SETDEFAULTPATH = 0x8F, TELL = 0x94, SEEK = 0x95;
// END is DONE with bit 0x80 set. It can come with data, when the byte or block delivered is the
// last of the file, or alone, when nothing is left to deliver.
constexpr std::uint8_t DONE = 0x60, END = 0xE0;

std::string b(std::initializer_list<int> values) { return e2e::bytes(values); }
std::string s1(std::uint8_t status) { return std::string(1, static_cast<char>(status)); }

// One command and the answer it must get.
struct Step {
    // run() sends code and payload, then compares the answer's payload with answer. The answer's
    // own code is derived from this one, so it is not part of the string.
    std::uint8_t code;
    std::string payload;
    std::string answer;
};
using Steps = std::vector<Step>;

// The left operand is taken by value, so a chain of + grows a copy and leaves named lists such as
// badNumber unchanged. A bare brace list cannot be an operand of +, hence the Steps{...} around
// single steps in the tests.
Steps operator+(Steps a, const Steps& more) {
    a.insert(a.end(), more.begin(), more.end());
    return a;
}

// The machine sends ASCII letters of a name with their case swapped.
std::string petscii(std::string_view name) {
    std::string s(name);
    for (char& c : s)
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) c = static_cast<char>(c ^ 0x20);
    return s;
}

// The extended open: its number, the name character by character, the zero.
Steps openRaw(int n, const std::string& machineBytes, std::uint8_t status) {
    // The result of the open arrives with the closing zero; the characters before it are each
    // answered DONE. The name "r,R" thus makes five steps: the number, three characters and the
    // zero. Step indexes in failure messages count them all.
    Steps steps{{OPENEX1, b({n}), s1(DONE)}};
    for (char c : machineBytes) steps.push_back({PUTCHAR, b({n}) + c, s1(DONE)});
    steps.push_back({PUTCHAR, b({n, 0}), s1(status)});
    return steps;
}
// Names here are written as the host should see them. Tests that care about the exact bytes on the
// line call openRaw() instead.
Steps open(int n, std::string_view name, std::uint8_t status) { return openRaw(n, petscii(name), status); }

Step getChar(int n, std::string answer) { return {GETCHAR, b({n}), std::move(answer)}; }
Step putChar(int n, char c, std::uint8_t status = DONE) { return {PUTCHAR, b({n}) + c, s1(status)}; }
// The count goes low byte first: 270 is 0x10E and travels as 0x0E, 0x01.
Step blockRead(int n, int count, std::string answer) {
    return {BLOCKREAD, b({n, count & 0xFF, count >> 8}), std::move(answer)};
}
// Status first, then the number of bytes written, low byte first: 271 is 0x10F and comes back as
// 0x0F, 0x01.
std::string countAnswer(std::uint8_t status, std::size_t count) {
    return b({status, static_cast<int>(count & 0xFF), static_cast<int>(count >> 8)});
}
// Expects the full length of data to be acknowledged, whatever the status. A step that should
// write less than it was given must be spelled out with countAnswer() and the smaller count.
Step blockWrite(int n, const std::string& data, std::uint8_t status = DONE) {
    return {BLOCKWRITE, b({n}) + data, countAnswer(status, data.size())};
}
// A successful tell answers status 0x00, not DONE, followed by the position in three bytes, low
// byte first: 600 is 0x258 and comes as 0x58, 0x02, 0x00. The top byte is not masked, so p must
// fit in 24 bits.
Step tell(int n, std::uint32_t p) {
    return {TELL, b({n}), b({0x00, static_cast<int>(p & 0xFF), static_cast<int>((p >> 8) & 0xFF), static_cast<int>(p >> 16)})};
}
// Position bytes are laid out as in tell(). The expected status depends on where the seek lands:
// DONE before the end of the file, END at the end or beyond it.
Step seek(int n, std::uint32_t p, std::uint8_t status) {
    return {SEEK, b({n, static_cast<int>(p & 0xFF), static_cast<int>((p >> 8) & 0xFF), static_cast<int>(p >> 16)}), s1(status)};
}
Step close(int n, std::uint8_t status = DONE) { return {CLOSE, b({n}), s1(status)}; }

// Bytes 0, 1, 2, ... wrapping at 251, so that every offset shows.
std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    // The value depends on the offset alone, so a shorter pattern is a prefix of a longer one, and
    // a block cut from the wrong place differs: offset 270 holds 19, offset 540 holds 38.
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i % 251);
    return s;
}

// An exported folder with a file beside it that nothing may reach.
struct FileCommands : ::testing::Test {
    // The order of these members matters: root is built from dir, and server, declared last, is
    // destroyed first, before the folder it serves.
    e2e::TempDir dir;
    fs::path root = dir / "export";
    std::unique_ptr<machine::Server> server;

    // Creates the folder but starts no server, so that a test can put files in place and set their
    // modes before it calls start().
    void SetUp() override {
        fs::create_directory(root);
        e2e::writeFile(dir / "sentinel.txt", "outside");
    }
    // May be called again in one test. The new server is then constructed before the assignment
    // destroys the old one, and expectLog() sees the output of the new one from there on.
    void start(std::optional<uid_t> user = std::nullopt, const std::vector<std::string>& options = {}) {
        server = std::make_unique<machine::Server>(TVFSD_EXE, root, options, user);
        ASSERT_TRUE(server->started()) << server->process.output();
    }
    void put(const std::string& name, const std::string& content) { e2e::writeFile(root / name, content); }
    std::string content(const std::string& name) { return e2e::readFile(root / name); }
    // One level, folders included. Directory order is unspecified, so the names are sorted by byte
    // value, and expected lists must put upper case first: "NewFile.Txt" comes before "data".
    std::vector<std::string> listing(const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Plays the steps in order over one connection, so each step meets the state the earlier ones
    // left. A missing answer ends the run; a wrong one is recorded and the remaining steps still
    // go out.
    void run(const Steps& steps) {
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const Step& s = steps[i];
            std::optional<machine::Answer> a = server->client.call(s.code, s.payload);
            ASSERT_TRUE(a) << "step " << i << "\n" << server->process.output();
            // An answer carries the command's code with bit 0x40 set: 0x80 is answered by 0xC0,
            // 0x95 by 0xD5.
            EXPECT_EQ(a->code, s.code | 0x40) << "step " << i;
            EXPECT_EQ(e2e::printable(a->payload), e2e::printable(s.answer))
                << "step " << i << ": " << std::hex << int(s.code) << " " << e2e::printable(s.payload);
        }
    }
    // Waits for the line, because the server is a separate process and its output may arrive after
    // its answer. The "] " ties the text to the start of a message, and the newline in the
    // callers' strings ties it to the end.
    void expectLog(const std::string& line) {
        EXPECT_TRUE(server->process.waitForOutput("] " + line)) << line << server->process.output();
    }
    // Looks at the output received so far and does not wait. Calling it after an expectLog() for a
    // later or neighbouring event gives the unwanted text time to show up.
    void expectNoLog(const std::string& text) { EXPECT_EQ(server->process.output().find(text), std::string::npos) << text; }
};

// ---- opening and reading ------------------------------------------------------------

TEST_F(FileCommands, OpenModesAndNormalReads) {
    put("empty", "");
    put("abc", "abc");
    put("ten", "0123456789");
    put("old", "old contents");
    start();
    // An open answers END when there is nothing to read at the new position: for the empty file
    // and for both files opened with W. File 1 gets 'c' together with END, then END alone, and its
    // position stays at 3. File 5 shows that spaces and further letters after the type are
    // accepted, and closing number 6, which was not opened, still answers DONE.
    run(open(0, "empty,R", END) + Steps{getChar(0, s1(END))} +
        open(1, "abc,R", DONE) +
        Steps{getChar(1, b({DONE, 'a'})), getChar(1, b({DONE, 'b'})), getChar(1, b({END, 'c'})), getChar(1, s1(END)),
              tell(1, 3)} +
        open(2, "new.txt,W", END) + open(3, "old,W", END) +
        open(4, "ten,A", DONE) + Steps{tell(4, 10), putChar(4, '!')} +
        open(5, "abc, r ,S,P", DONE) + Steps{getChar(5, b({DONE, 'a'}))} +
        Steps{close(0), close(1), close(2), close(3), close(4), close(5), close(6)});
    EXPECT_EQ(content("new.txt"), "");
    EXPECT_EQ(content("old"), "");
    EXPECT_EQ(content("ten"), "0123456789!");
    EXPECT_EQ(content("abc"), "abc");
    // Appending uses mode r+b and moves to the end, here to 10, the size of "ten". With the C
    // library's append mode each write would go to the end, whatever position had been set.
    expectLog("CMD_PUTCHAR - OpenEx: mode='r+b' (16), filepos=10\n");
    expectLog("CMD_PUTCHAR - OpenEx: mode='wb' (2), filepos=0\n");
    expectLog("CMD_CLOSE - file no. 4 closed\n");
    expectNoLog("file no. 6 closed");
}

TEST_F(FileCommands, BlockReadsSeeksAndTheEndOfTheFile) {
    const std::string data = pattern(600);
    put("data", data);
    start();
    // 270 is the largest count a read accepts; 271, 0 and a request without its high byte are
    // refused and do not move the position. The 600 bytes then come as 270, 270 and 60, the last
    // with END. A seek to 1000 stops at 600, as the tell shows.
    run(open(0, "data,R", DONE) +
        Steps{blockRead(0, 271, s1(0x07)),
              blockRead(0, 0, s1(0x07)),
              {BLOCKREAD, b({0, 10}), s1(0x07)},
              blockRead(0, 270, s1(DONE) + data.substr(0, 270)),
              blockRead(0, 270, s1(DONE) + data.substr(270, 270)),
              blockRead(0, 270, s1(END) + data.substr(540)),
              blockRead(0, 1, s1(END)),
              seek(0, 1000, END),
              tell(0, 600),
              seek(0, 599, DONE),
              getChar(0, s1(END) + data[599]),
              seek(0, 600, END),
              seek(0, 330, DONE),
              blockRead(0, 270, s1(END) + data.substr(330)),  // the read that ends at the end says so
              seek(0, 10, DONE),
              getChar(0, s1(DONE) + data[10]),
              blockRead(0, 1, s1(DONE) + data[11]),
              tell(0, 12),
              {SEEK, b({0, 1, 0}), s1(0x07)}});
    expectLog("CMD_SEEK - Info: position is bigger than the filesize: 1000 > 600\n");
    // Comes from the read at 330, which takes exactly the remaining 270 bytes; the earlier read
    // that met the end got 60.
    expectLog("CMD_BLOCKREAD - read 270 bytes, end of file 0\n");
}

TEST_F(FileCommands, RefusalsOfEveryCommand) {
    put("r", "r");
    start();
    // File numbers run from 0 to 15, so 16 is the first bad one. A PUTCHAR with a number but no
    // character is refused with the same status.
    const Steps badNumber = {
        {GETCHAR, b({16}), s1(0x07)},     {PUTCHAR, b({16, 'x'}), s1(0x07)}, {PUTCHAR, b({0}), s1(0x07)},
        {OPENEX1, b({16}), s1(0x07)},     {CLOSE, b({16}), s1(0x07)},        {BLOCKREAD, b({16, 1, 0}), s1(0x07)},
        {BLOCKWRITE, b({16, 1}), s1(0x07)}, {TELL, b({16}), s1(0x07)},       {SEEK, b({16, 0, 0, 0}), s1(0x07)},
    };
    // Number 3 is valid but has not been opened, and the status differs from the one for a bad
    // number.
    const Steps notOpen = {
        {GETCHAR, b({3}), s1(0x06)},       {PUTCHAR, b({3, 'x'}), s1(0x06)}, {BLOCKREAD, b({3, 1, 0}), s1(0x06)},
        {BLOCKWRITE, b({3, 1}), s1(0x06)}, {TELL, b({3}), s1(0x06)},         {SEEK, b({3, 0, 0, 0}), s1(0x06)},
    };
    // Relies on the run below having opened file 0 for reading and file 1 for writing just before
    // these steps.
    const Steps wrongDirection = {
        getChar(1, s1(0x21)), blockRead(1, 5, s1(0x21)), putChar(0, 'x', 0x22), {BLOCKWRITE, b({0, 'x'}), s1(0x22)},
    };
    // A number being named is not open for anything but its name.
    const Steps naming = {{OPENEX1, b({2}), s1(DONE)}, getChar(2, s1(0x06)), {TELL, b({2}), s1(0x06)}, close(2)};
    // The last two steps show that an empty block is accepted with count 0 and that file 1 still
    // stands at position 0 after the refused reads.
    run(badNumber + notOpen + open(0, "r,R", DONE) + open(1, "w,W", END) + wrongDirection + naming +
        Steps{putChar(2, 'x', 0x06), blockWrite(1, ""), tell(1, 0)});
    expectLog("CMD_GETCHAR - Error: file 1 not opened for reading\n");
    expectLog("CMD_BLOCKWRITE - Error: file 0 not opened for writing\n");
    expectLog("CMD_TELL - Error: file 3 not open\n");
    expectLog("CMD_OPENEX1 - Error: parameters\n");
}

// ---- names ----------------------------------------------------------------------------

TEST_F(FileCommands, NameLengthAndCharacterTranslation) {
    start();
    // 128 "./" and "x,W": 259 characters that name export/x.
    std::string longest;
    for (int i = 0; i < 128; ++i) longest += "./";
    longest += "X,w";
    ASSERT_EQ(longest.size(), 259u);
    // The DONE given here is not used: the closing zero it belongs to is replaced by one more
    // character, the 260th, which must be refused with 0x27.
    Steps tooLong = openRaw(1, longest, DONE);
    tooLong.back() = putChar(1, 'y', 0x27);
    // The refusal also abandons the name, so the next character finds file 1 not open. File 0,
    // with exactly 259 characters, still opens.
    run(openRaw(0, longest, END) + tooLong + Steps{putChar(1, 'y', 0x06)} +
        openRaw(2, b({0x41, 0x62, 0xC1, 0xDA, 0xFF, 0x31, ',', 0x77}), END) + Steps{close(0), close(2)});
    // File 2's bytes show the translation: 0x41 and 0x62 swap case to 'a' and 'B', 0xC1 and 0xDA
    // become 'A' and 'Z', 0xFF becomes '~' and 0x31 stays '1'.
    EXPECT_EQ(listing(root), (std::vector<std::string>{"aBAZ~1", "x"}));
    expectLog("CMD_PUTCHAR - Error: filename too long for file 1\n");
    expectLog("CMD_PUTCHAR - OpenEx: got char 'B' of filename for file 2\n");
}

// A name that would retitle the operator's window and clear the screen.
TEST_F(FileCommands, NamesReachTheLogEscaped) {
    start();
    // The 'j' is sent in lower case because the server swaps it, which gives the host name its
    // "[2J".
    run(openRaw(0, b({0x1B, ']', '0', ';', 0x07, 0x1B, '[', '2', 'j', ',', 'w'}), END) + Steps{close(0)});
    expectLog("CMD_PUTCHAR - OpenEx: got char '\\x07' of filename for file 0\n");
    expectLog("CMD_PUTCHAR - OpenEx: file '" + root.string() + "/\\x1B]0;\\x07\\x1B[2J' opened\n");
    // Checks the whole output, since the characters are logged one at a time as well as in the
    // full path.
    EXPECT_EQ(server->process.output().find_first_of("\x1B\x07"), std::string::npos);
    EXPECT_EQ(listing(root), std::vector<std::string>{"\x1B]0;\x07\x1B[2J"}) << "the name itself is kept";
}

TEST_F(FileCommands, NamesMatchWithoutCaseAndFallBack) {
    put("ReadMe.TXT", "read me");
    put("verylongfilename_2024.txt", "long");
    fs::create_directory(root / "data");
    start();
    // A folder whose name leaves no room for "_f" in a host path.
    const std::string tight(258 - (root.string().size() + 1), 'd');
    fs::create_directory(root / tight);
    // An existing file is found in any case and keeps its host spelling, while a new one takes the
    // spelling sent. The folder "data" cannot be read as a file, but writing to its name creates
    // "data_f". For the long folder name that fallback does not fit, and the open is refused.
    run(open(0, "readme.txt,R", DONE) + Steps{blockRead(0, 10, s1(END) + "read me"), close(0)} +
        open(1, "README.TXT,W", END) + Steps{blockWrite(1, "new")} +
        open(2, "NewFile.Txt,W", END) +
        open(3, "verylongfilename,R", DONE) + Steps{blockRead(3, 10, s1(END) + "long")} +
        open(4, "data,R", 0xCB) + open(4, "data,W", END) + Steps{blockWrite(4, "f")} +
        open(5, tight + ",W", 0x2E) +
        Steps{close(1), close(2), close(3), close(4)});
    EXPECT_EQ(content("ReadMe.TXT"), "new");
    EXPECT_EQ(content("data_f"), "f");
    EXPECT_EQ(listing(root), (std::vector<std::string>{"NewFile.Txt", "ReadMe.TXT", "data", "data_f", tight,
                                                       "verylongfilename_2024.txt"}));
    expectLog("CMD_PUTCHAR - OpenEx: trying file '" + root.string() + "/verylongfilename_2024.txt'\n");
}

// The machine tells no case apart: a folder takes the name of a new file in
// any case, and the fallback name is the host's file of that name.
TEST_F(FileCommands, AFolderTakesItsNameInAnyCase) {
    fs::create_directory(root / "data");
    put("Data_f", "old");
    start();
    // Must end up in the existing "Data_f"; a fallback name matched by exact case would leave a
    // second file beside it.
    run(open(0, "DATA,W", END) + Steps{blockWrite(0, "new"), close(0)});
    EXPECT_EQ(content("Data_f"), "new");
    EXPECT_EQ(listing(root), (std::vector<std::string>{"Data_f", "data"}));
}

// A file that is there but that the server may not read is no new file:
// appending to it must not empty it. Root reads every file, so a root test
// run serves as an unprivileged user.
TEST_F(FileCommands, AppendingToAFileThatCannotBeReadKeepsIt) {
    put("wo", "precious");
    // Write permission without read: the server can tell that the file exists but cannot open it
    // for reading.
    chmod((root / "wo").c_str(), 0200);
    std::optional<uid_t> user;
    if (geteuid() == 0) {
        constexpr uid_t nobody = 65534;
        user = nobody;
        ASSERT_EQ(chown((root / "wo").c_str(), nobody, nobody), 0);
        // Lets the other user pass through the temporary folder to reach the export inside it.
        chmod(dir.path().c_str(), 0755);
    }
    start(user);
    run(open(0, "wo,A", 0x2E));
    // The server is stopped before the mode is widened, so the file stays unreadable for as long
    // as the server runs. The wider mode lets an unprivileged test read the content back.
    EXPECT_EQ(server->quit(), 0);
    chmod((root / "wo").c_str(), 0600);
    EXPECT_EQ(content("wo"), "precious");
    EXPECT_EQ(listing(root), std::vector<std::string>{"wo"});
}

TEST_F(FileCommands, BadNamesAndSharing) {
    fs::create_directory(root / "sub");
    start();
    // A missing folder, a joker and a missing file share the status 0xCB, so the log lines below
    // tell them apart. While file 0 writes sub/f, a second writer is refused in any case of the
    // name but a reader is admitted. That reader in turn keeps an append out until file 1 is
    // closed too.
    run(open(0, "x,RW", 0x07) + open(0, "x,Q", 0x07) + open(0, "x,", 0x07) +
        open(0, "missing/x,R", 0xCB) + open(0, "sub/*.txt,W", 0xCB) + open(0, "nothere,R", 0xCB) +
        open(0, "sub/f,W", END) + open(1, "sub/f,W", 0x0A) + open(1, "SUB/F,A", 0x0A) + open(1, "sub/f,R", END) +
        Steps{close(0)} + open(2, "sub/F,A", 0x0A) + Steps{close(1)} + open(2, "sub/F,A", DONE) +
        Steps{putChar(0, 'x', 0x06)});
    expectLog("CMD_PUTCHAR - Error: OpenEx: file already opened, shareing not allowed\n");
    expectLog("CMD_PUTCHAR - Error: OpenEx: wrong file type specifier\n");
    expectLog("CMD_PUTCHAR - Error: OpenEx: joker in filename\n");
    expectLog("CMD_PUTCHAR - Error: OpenEx: path not found\n");
    expectLog("CMD_PUTCHAR - Error: OpenEx: file not found\n");
}

TEST_F(FileCommands, NoNameReachesOutsideTheExportedFolder) {
    fs::create_directory(root / "a");
    start();
    // Steps up from the root stay at the root, so "../sentinel.txt" means export/sentinel.txt:
    // missing at first, then created by the append. The two reads answer DONE, not END, because
    // they find the two bytes just written. The 0x0A after SETDEFAULTPATH shows that the plain
    // name still leads to that same open file.
    run(open(0, "../sentinel.txt,R", 0xCB) + open(0, "../sentinel.txt,A", END) + Steps{blockWrite(0, "in")} +
        open(1, "..,R", 0xCB) + open(1, "/..,W", 0xCB) + open(1, "a/..,W", 0xCB) + open(1, "a/...,A", 0xCB) +
        open(1, "\\..\\..\\sentinel.txt,R", DONE) + open(2, "a/../../../sentinel.txt,R", DONE) +
        Steps{{SETDEFAULTPATH, "../..", s1(0x00)}} + open(3, "sentinel.txt,W", 0x0A) +
        Steps{close(0), close(1), close(2)} + open(3, "../../sentinel.txt,W", END) + Steps{blockWrite(3, "!")} +
        Steps{close(3)});
    EXPECT_EQ(e2e::readFile(dir / "sentinel.txt"), "outside");
    // No file may have appeared beside the export either.
    EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"export", "sentinel.txt"}));
    EXPECT_EQ(content("sentinel.txt"), "!");
    EXPECT_EQ(listing(root / "a"), std::vector<std::string>{});
}

// ---- a read-only export --------------------------------------------------------------

TEST_F(FileCommands, ReadOnlyExportRefusesEveryChange) {
    put("file.txt", "content");
    fs::create_directories(root / "sub/empty");
    start(std::nullopt, {"-r"});
    EXPECT_NE(server->process.output().find("read-only export: the machine changes nothing in it\n"), std::string::npos);
    // Records path, permission bits and content of everything under the temporary folder, the file
    // beside the export included, so that two snapshots can be compared whole.
    const auto tree = [&] {
        std::vector<std::string> all;
        for (const auto& e : fs::recursive_directory_iterator(dir.path()))
            all.push_back(e.path().string() + " " + std::to_string(static_cast<int>(e.status().permissions())) + " " +
                          (e.is_regular_file() ? e2e::readFile(e.path()) : ""));
        std::sort(all.begin(), all.end());
        return all;
    };
    const auto before = tree();
    const std::string attrib = b({0x04, 0, 0, 0, 0, 0, 0, 0x10, 0});
    constexpr std::uint8_t ACCESS = 0x87, FINDFIRST = 0x88, GETATTRIB = 0x8A, SETATTRIB = 0x8B, DELETE = 0x8C,
                           MOVE = 0x8D, MAKEDIR = 0x90, REMAKEDIR = 0x91, RENAME = 0x93;
    constexpr std::uint8_t PROTECTED = 0x2E;
    // RENAME and MOVE take two names separated by a zero byte, so the strings need explicit
    // lengths: 8 + 1 + 1 = 10 and 3 + 1 + 4 = 8. Without them the literals would end at the zero.
    // ACCESS for writing answers 0x20 and not the refusal status, as it asks about a change
    // without making one.
    run(open(0, "new.txt,W", PROTECTED) + open(0, "file.txt,W", PROTECTED) + open(0, "file.txt,A", PROTECTED) +
        open(0, "file.txt,R,W", PROTECTED) + open(0, "sub/new,A", PROTECTED) +
        Steps{{DELETE, "file.txt", s1(PROTECTED)},
              {RENAME, std::string("file.txt\0x", 10), s1(PROTECTED)},
              {MOVE, std::string("sub\0sub2", 8), s1(PROTECTED)},
              {MAKEDIR, "newdir", s1(PROTECTED)},
              {REMAKEDIR, "sub/empty", s1(PROTECTED)},
              {SETATTRIB, attrib + "file.txt", s1(PROTECTED)},
              {ACCESS, "file.txt,W", s1(0x20)},
              {ACCESS, "new.txt,W", s1(0x20)},
              // Reading, searching and attributes work as before.
              {ACCESS, "file.txt,R", s1(DONE)},
              {SETATTRIB, b({0, 0, 0, 0, 0, 0, 0, 0x10, 0}) + "file.txt", s1(0x00)},
              {SETDEFAULTPATH, "sub", s1(0x00)},
              {SETDEFAULTPATH, "/", s1(0x00)}} +
        open(1, "file.txt,R", DONE) + Steps{blockRead(1, 100, s1(END) + "content"), close(1)});
    for (std::uint8_t code : {FINDFIRST, GETATTRIB}) {
        // The name follows 31 bytes in a FINDFIRST request and 9 bytes in a GETATTRIB request.
        const std::string request = code == FINDFIRST ? std::string(31, '\0') + "file.txt" : std::string(9, '\0') + "file.txt";
        std::optional<machine::Answer> a = server->client.call(code, request);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->payload[0], code == FINDFIRST ? '\x60' : '\x00');
    }
    EXPECT_EQ(tree(), before);
    for (const char* command : {"CMD_PUTCHAR", "CMD_DELETE", "CMD_RENAME", "CMD_MOVE", "CMD_MAKEDIR", "CMD_REMAKEDIR",
                                "CMD_SETATTRIB"})
        expectLog(std::string(command) + " - Error: the exported folder is read-only\n");
    expectLog("CMD_ACCESS - file 'file.txt' not writable\n");
    expectLog("CMD_ACCESS - file '" + root.string() + "/new.txt' not writable\n");
}

// ---- writing, RAM mode ------------------------------------------------------------------

TEST_F(FileCommands, WritingAfterAReadSwitchesToRamMode) {
    put("f", "12345");
    start();
    // The J after the seek back starts the image, and the reads that follow come from it: 'e',
    // then "llo" with END. The seek to 9 stops at the end, 5, so "!!" lands directly behind the
    // text without a gap.
    run(open(0, "f,R,W", END) +
        Steps{blockWrite(0, "hello"), seek(0, 0, DONE), putChar(0, 'J'), getChar(0, b({DONE, 'e'})),
              blockRead(0, 10, s1(END) + "llo"), getChar(0, s1(END)), tell(0, 5), seek(0, 3, DONE),
              blockRead(0, 2, s1(END) + "lo"), seek(0, 9, END), blockWrite(0, "!!")});
    EXPECT_EQ(content("f"), "hello") << "the image stays in memory until the close";
    run({close(0)});
    EXPECT_EQ(content("f"), "Jello!!");
    expectLog("CMD_PUTCHAR - Info: Switched to RAM-Mode on file 0\n");
    expectLog("CMD_CLOSE - Info: RAM written to file, file no. 0\n");
    EXPECT_EQ(listing(root), std::vector<std::string>{"f"});
}

TEST_F(FileCommands, SeeksInsideAFileOpenedForWritingOnlyAreNotAtTheEnd) {
    start();
    // Seeking back and writing two bytes replaces offsets 2 and 3 and cuts nothing off: the rest,
    // "ef", is still there afterwards.
    run(open(0, "w,W", END) +
        Steps{blockWrite(0, "abcdef"), seek(0, 2, DONE), blockWrite(0, "XY"), tell(0, 4), seek(0, 6, END), close(0)});
    EXPECT_EQ(content("w"), "abXYef");
    expectNoLog("end of file");
}

TEST_F(FileCommands, RamImagesAreWrittenBackHoweverTheFileIsClosed) {
    struct Row {
        const char* how;
        std::function<void()> closeIt;
    };
    // The ways an open file can end. "open again" sends OPENEX1 for a number still in use, which
    // closes the old file before a new name begins.
    const Row rows[] = {
        {"close", [&] { run({close(0)}); }},
        {"open again", [&] { run({{OPENEX1, b({0}), s1(DONE)}}); }},
        {"disconnect", [&] { EXPECT_TRUE(server->client.disconnect()); }},
        {"connect", [&] { EXPECT_TRUE(server->client.connect()); }},
        {"quit", [&] { EXPECT_EQ(server->quit(), 0); }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.how);
        put("f", "abcde");
        start();
        run(open(0, "f,R,A", END) + Steps{seek(0, 0, DONE), putChar(0, 'J')});
        r.closeIt();
        // Each row has its own server, so the line cannot stem from an earlier row. Waiting for it
        // also makes sure that the write back is finished before the content is read.
        expectLog("CMD_CLOSE - Info: RAM written to file, file no. 0\n");
        EXPECT_EQ(content("f"), "Jbcde");
    }
}

// Regular files the server writes may grow to `bytes` and no further. The
// server inherits the signal's default action, which would end it at the
// first write beyond: it must ignore the signal itself.
struct LimitedFileSize {
    rlimit saved{};
    explicit LimitedFileSize(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved);
        // An ignored signal stays ignored in a program started by exec, so the default action is
        // set here to keep the test runner's own setting from hiding the server's.
        std::signal(SIGXFSZ, SIG_DFL);
        // Lowers the soft limit and keeps the hard one, so the destructor can raise it again
        // without privileges.
        rlimit limit{bytes, saved.rlim_max};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~LimitedFileSize() { setrlimit(RLIMIT_FSIZE, &saved); }
};

TEST_F(FileCommands, WriteErrorsAreReportedAndAFailedWriteBackKeepsTheFile) {
    const std::string original(3000, 'o');
    put("big", original);
    {
        // Held just long enough to start the server, which keeps the limit for its lifetime. The
        // test process gets its old limit back.
        LimitedFileSize limit(2048);  // the server inherits it
        start();
    }
    const std::string block = pattern(271);
    Steps fill = open(1, "grow,W", END);
    // Seven blocks of 271 make 1897 bytes and fit below 2048. The eighth has room for 151 and must
    // be answered with status 0x20 and that count.
    for (int i = 0; i < 7; ++i) fill.push_back(blockWrite(1, block));
    // The image of "big" has 3000 bytes, more than the limit lets any new file hold, so the close
    // reports 0x80 and the old content must survive.
    run(open(0, "big,A", DONE) + Steps{seek(0, 0, DONE), putChar(0, 'J'), close(0, 0x80)} + fill +
        Steps{{BLOCKWRITE, b({1}) + block, countAnswer(0x20, 2048 - 7 * 271)}, tell(1, 2048), putChar(1, 'x', 0x20)});
    EXPECT_EQ(content("big"), original);
    EXPECT_EQ(fs::file_size(root / "grow"), 2048u);
    EXPECT_EQ(listing(root), (std::vector<std::string>{"big", "grow"})) << "no half-written copy stays";
    expectLog("CMD_CLOSE - Error: failed, file no. 0\n");
    expectLog("CMD_BLOCKWRITE - Error: could not write to file 1\n");
    expectLog("CMD_PUTCHAR - error while writing to file 1\n");
}

// A file system of `bytes` on `where`, mounted in a mount namespace of the
// test process's own (the server it starts shares it), so that no mount
// outlives the test; unmounted when the object goes. reason() is empty when
// it could be mounted, else says why not.
class SmallVolume {
public:
    SmallVolume(const fs::path& where, std::size_t bytes) : where_(where) {
        if (unshare(CLONE_NEWNS) != 0) {
            // Mounts under a shared "/" would spread to the other namespaces, so the whole tree is
            // made private before the tmpfs is mounted.
            reason_ = std::string("no mount namespace of its own (needs root): ") + std::strerror(errno);
        } else if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                   mount("tvfsd-test", where.c_str(), "tmpfs", 0, ("size=" + std::to_string(bytes)).c_str()) != 0) {
            reason_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
        }
    }
    ~SmallVolume() {
        // Detaches instead of unmounting outright: the volume is a local of the test and goes
        // before the fixture's server, which may still be using the folder.
        if (reason_.empty()) umount2(where_.c_str(), MNT_DETACH);
    }
    const std::string& reason() const { return reason_; }
    // Answers 0 when the volume cannot be queried, which fails the caller's lower bound on the
    // free space.
    std::size_t available() const {
        struct statvfs vfs;
        return statvfs(where_.c_str(), &vfs) == 0 ? vfs.f_bavail * vfs.f_frsize : 0;
    }

private:
    fs::path where_;
    std::string reason_;
};

// Switches open file 0, read from offset 0, to RAM mode by writing J there,
// then grows the image from `from` to `to` bytes of pattern().
Steps ramImageGrownTo(std::size_t from, std::size_t to) {
    // from must be the current end of the image, otherwise this seek would not be answered END.
    Steps steps{seek(0, 0, DONE), putChar(0, 'J'), seek(0, static_cast<std::uint32_t>(from), END)};
    const std::string data = pattern(to);
    // Each block is cut from the pattern at its own offset, so the image holds pattern(to) from
    // `from` on. The last block is shorter where the distance is no multiple of 271.
    for (std::size_t at = from; at < to; at += 271) steps.push_back(blockWrite(0, data.substr(at, std::min<std::size_t>(271, to - at))));
    return steps;
}

TEST_F(FileCommands, AFullVolumeLosesNothing) {
    // Mounted over the export before any file is put there, so that the files below use up the
    // volume's space.
    SmallVolume volume(root, 64 * 1024);
    if (!volume.reason().empty()) GTEST_SKIP() << volume.reason();
    const std::string original = std::string(24 * 1024, 'o');
    put("big", original);
    put("filler", std::string(28 * 1024, 'f'));
    const std::size_t free = volume.available();
    // Of 64 KiB, 24 and 28 are taken, leaving at most 12. The tests below need room to grow "big"
    // a little but not enough for a second copy of it.
    ASSERT_GT(free, 4096u);
    ASSERT_LT(free, original.size());
    start();

    // No room for a copy, nor for the file to grow in place: refused, kept;
    // also where a second name makes it be written in place at once.
    for (bool hardLinked : {false, true}) {
        SCOPED_TRACE(hardLinked ? "with a second name" : "with one name");
        if (hardLinked) fs::create_hard_link(root / "big", root / "second");
        // The image outgrows the old file by 8192 bytes more than is free, so writing it in place
        // cannot succeed either.
        run(open(0, "big,R,A", END) + ramImageGrownTo(original.size(), original.size() + free + 8192) +
            Steps{close(0, 0x80)});
        EXPECT_TRUE(content("big") == original);
        EXPECT_EQ(listing(root), hardLinked ? (std::vector<std::string>{"big", "filler", "second"})
                                            : (std::vector<std::string>{"big", "filler"}))
            << "no temporary file stays";
        expectLog("CMD_CLOSE - Error: failed, file no. 0\n");
    }
    // With one name again, "big" is a file that could be replaced, and the lack of room is the
    // reason the log must give.
    fs::remove(root / "second");

    // No room for a copy, but for the file to grow: written in place.
    const std::size_t grown = original.size() + free / 2;
    run(open(0, "big,R,A", END) + ramImageGrownTo(original.size(), grown) + Steps{close(0)});
    std::string expected = "J" + original.substr(1) + pattern(grown).substr(original.size());
    EXPECT_TRUE(content("big") == expected);
    EXPECT_EQ(listing(root), (std::vector<std::string>{"big", "filler"}));
    expectLog("CMD_CLOSE - Info: file no. 0 written in place: no new file fits beside it\n");

    // Writing a file until the volume is full: the machine learns how much went.
    Steps fill = open(1, "grow,W", END);
    run(fill);
    const std::string block = pattern(271);
    std::size_t written = 0;
    // 100 blocks are 27100 bytes, more than the volume has left, so the loop is expected to end at
    // the write error.
    for (int i = 0; i < 100; ++i) {
        std::optional<machine::Answer> a = server->client.call(BLOCKWRITE, b({1}) + block);
        ASSERT_TRUE(a && a->payload.size() == 3);
        // The casts keep bytes of 0x80 and above from turning negative before the two halves are
        // joined.
        const std::size_t count = static_cast<unsigned char>(a->payload[1]) | static_cast<unsigned char>(a->payload[2]) << 8;
        written += count;
        if (a->payload[0] == '\x60') {
            EXPECT_EQ(count, 271u);
            continue;
        }
        EXPECT_EQ(a->payload[0], '\x20') << "a write error";
        break;
    }
    // The position must equal the sum of the counts reported, including the partial one of the
    // failed block.
    run({tell(1, static_cast<std::uint32_t>(written)), putChar(1, 'x', 0x20), close(1)});
    EXPECT_EQ(fs::file_size(root / "grow"), written);
    EXPECT_TRUE(content("big") == expected);
    expectLog("CMD_BLOCKWRITE - Error: could not write to file 1\n");
}

// The new file that replaces the old one takes its owner and its mode, the
// set-user bit too (giving a file to another owner clears it).
TEST_F(FileCommands, WriteBackKeepsOwnerAndMode) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another owner";
    constexpr uid_t nobody = 65534;
    put("owned", "abcde");
    // The owner is changed before the mode, since the change of owner would clear the set-user bit
    // again.
    ASSERT_EQ(chown((root / "owned").c_str(), nobody, nobody), 0);
    ASSERT_EQ(chmod((root / "owned").c_str(), 04750), 0);
    struct stat before;
    stat((root / "owned").c_str(), &before);
    start();
    run(open(0, "owned,R,A", END) + Steps{seek(0, 0, DONE), putChar(0, 'J'), close(0)});
    struct stat after;
    ASSERT_EQ(stat((root / "owned").c_str(), &after), 0);
    EXPECT_EQ(content("owned"), "Jbcde");
    // A different inode proves that the file was replaced, so the owner and mode checked next were
    // given to the new file and not merely left alone.
    EXPECT_NE(after.st_ino, before.st_ino) << "replaced by a new file";
    EXPECT_EQ(after.st_uid, nobody);
    EXPECT_EQ(after.st_gid, nobody);
    EXPECT_EQ(after.st_mode & 07777, 04750u);
    EXPECT_EQ(listing(root), std::vector<std::string>{"owned"});
}

// A server that may not give a new file the old one's owner writes the file
// in place, which keeps both, and says so.
TEST_F(FileCommands, WriteBackInPlaceWhereTheOwnerCannotBeKept) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to serve as another user";
    constexpr uid_t nobody = 65534;
    put("shared", "abcde");
    // The file stays root's but anyone may write it, and the folder goes to the serving user. The
    // server can thus create a new file there, but an unprivileged process cannot give that file
    // to root.
    ASSERT_EQ(chmod((root / "shared").c_str(), 0666), 0);
    ASSERT_EQ(chown(root.c_str(), nobody, nobody), 0);
    chmod(dir.path().c_str(), 0755);
    struct stat before;
    stat((root / "shared").c_str(), &before);
    start(nobody);
    run(open(0, "shared,R,A", END) + Steps{seek(0, 0, DONE), putChar(0, 'J'), close(0)});
    expectLog("CMD_CLOSE - Info: file no. 0 written in place: a new file cannot take its owner and mode\n");
    struct stat after;
    ASSERT_EQ(stat((root / "shared").c_str(), &after), 0);
    EXPECT_EQ(content("shared"), "Jbcde");
    // The same inode shows that the old file itself was written.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, 0u);
    EXPECT_EQ(after.st_mode & 07777, 0666u);
    EXPECT_EQ(listing(root), std::vector<std::string>{"shared"});
}

TEST_F(FileCommands, RefusedRamModeWritesAtTheMachinesPosition) {
    // 0xFFC00 is 1 MiB less 1024 bytes; a file of that size can still be switched, as the next
    // test shows.
    const std::string big = pattern(0xFFC01);  // one byte more than a switch allows
    put("huge", big);
    start();
    // Without an image the J goes straight to the file at offset 5, and the read that follows must
    // continue at 6, leaving the position at 7.
    run(open(0, "huge,R,A", END) +
        Steps{seek(0, 5, DONE), putChar(0, 'J'), getChar(0, s1(DONE) + big[6]), tell(0, 7), close(0)});
    std::string expected = big;
    expected[5] = 'J';
    EXPECT_TRUE(content("huge") == expected) << "the byte goes to offset 5, nothing else changes";
    expectNoLog("Switched to RAM-Mode");
}

TEST_F(FileCommands, RamImageEndsAtOneMebibyte) {
    put("edge", std::string(0xFFC00, 'e'));
    start();
    const std::string block(271, 'b');
    // From 0xFFC00 there are 1024 bytes left to 1 MiB. J and three blocks take 1 + 813 = 814,
    // leaving 210. A fourth block of 271 is refused whole with count 0, unlike a write to a full
    // disk, which reports the part that went. A block of 210 then fits exactly, and one more byte
    // is refused.
    run(open(0, "edge,A", DONE) +
        Steps{seek(0, 0xFFC00, END), putChar(0, 'J'), blockWrite(0, block), blockWrite(0, block), blockWrite(0, block),
              {BLOCKWRITE, b({0}) + block, countAnswer(0x20, 0)}, blockWrite(0, std::string(210, 'z')),
              putChar(0, 'x', 0x20), tell(0, 0x100000), close(0)});
    std::string expected = std::string(0xFFC00, 'e') + "J" + std::string(3 * 271, 'b') + std::string(210, 'z');
    ASSERT_EQ(expected.size(), 0x100000u);
    EXPECT_TRUE(content("edge") == expected);
    expectLog("CMD_PUTCHAR - RAM-Mode: error while writing to file 0\n");
}

TEST_F(FileCommands, FileGoneBeforeTheSwitchFreesTheNumber) {
    start();
    run(open(0, "f,R,W", END) + Steps{blockWrite(0, "abc"), seek(0, 0, DONE)});
    // The name goes while the file is open and before the write that would start the image. The
    // switch then fails, the write is answered as not open, and the tell confirms that number 0
    // has been given up.
    fs::remove(root / "f");
    run({putChar(0, 'x', 0x06), {TELL, b({0}), s1(0x06)}});
}

}  // namespace
