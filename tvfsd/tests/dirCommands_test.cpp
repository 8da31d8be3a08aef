// Directory searches, attributes, access tests and the name commands, end to
// end through the machine's side of the line against a real exported folder,
// with every answer byte and log line and the effects on the host.
#include "dirCommands.hpp"
#include "e2e.hpp"
#include "link.hpp"
#include "machineClient.hpp"
#include "openFiles.hpp"
#include "pathMapping.hpp"
#include "platform/keyboard.hpp"
#include "platform/memoryLine.hpp"
#include "platform/serverLog.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Command codes as the request header carries them. The answer comes back with 0x40 set in its
// code, so 0x88 is answered by 0xC8; call() checks this for each exchange.
constexpr std::uint8_t ACCESS = 0x87, FINDFIRST = 0x88, FINDNEXT = 0x89, GETATTRIB = 0x8A, SETATTRIB = 0x8B,
                       DELETE = 0x8C, MOVE = 0x8D, MAKEDIR = 0x90, REMAKEDIR = 0x91, FREESPACE = 0x92,
                       RENAME = 0x93;

// Takes int so that values such as 0xE0 or 255 can be listed without a cast; the cast to char
// keeps the low eight bits of each.
std::string b(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s += static_cast<char>(v);
    return s;
}

// Built by count because a string made from a plain literal would end at its first zero byte.
std::string zeros(std::size_t n) { return std::string(n, '\0'); }

// Two names of a rename or move request.
std::string names(const std::string& first, const std::string& second) { return first + '\0' + second; }

// A search request: the machine's ffn record (not read), the mask, the path.
std::string findRequest(std::uint8_t mask, const std::string& path) { return zeros(30) + static_cast<char>(mask) + path; }

// Low byte first: slot 19 gives the bytes 19, 0 and 0x100 gives 0, 1.
std::string handle(int slot) { return b({slot & 0xFF, slot >> 8}); }

// An attribute record: operation flags, date and time (not read), the bits
// to set and to clear, the path.
std::string attribRequest(int flags, int set, int clear, const std::string& path) {
    // Nine bytes come before the path, so zeros(9) is a record with an empty path. The date and
    // time bytes are filler that no expected answer contains; a server that merely echoed them
    // would fail the comparison in the GETATTRIB test.
    return b({flags, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, set, clear}) + path;
}

// Local time with the full year and the month counted from 1; setChanged() and ffn() each convert
// it to their own form.
struct Stamp {
    int year, month, day, hour, minute, second;
};
constexpr Stamp march2016{2016, 3, 5, 14, 7, 9};
// A year before 2000, to pin down the wrap of the one-byte year: (1999 - 2000) & 0xFF is 255.
constexpr Stamp eve1999{1999, 12, 31, 23, 59, 58};

// Gives a file or folder a known time of last change, so that the answers can be compared byte by
// byte. It returns void because ASSERT_EQ needs that.
void setChanged(const fs::path& p, Stamp s) {
    std::tm t{};
    // std::tm counts years from 1900 and months from 0: 2016 becomes 116 and March becomes 2.
    t.tm_year = s.year - 1900;
    t.tm_mon = s.month - 1;
    t.tm_mday = s.day;
    t.tm_hour = s.hour;
    t.tm_min = s.minute;
    t.tm_sec = s.second;
    // A negative value lets mktime work out whether summer time applied on that date. A fixed 0 or
    // 1 could shift the hour by one against what the server reads back.
    t.tm_isdst = -1;
    std::time_t when = std::mktime(&t);
    timeval times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimes(p.c_str(), times), 0) << p;
}

// Grows an empty file to the wanted size without writing content, so sizes beyond 4 GiB need
// hardly any disk space where the file system supports holes.
void sparseFile(const fs::path& p, std::uintmax_t size) {
    e2e::writeFile(p, "");
    fs::resize_file(p, size);
}

// The permission bits, or 0xFFFF when stat fails. No real result can equal that value, since the
// mask lets at most 07777 through.
unsigned mode(const fs::path& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0xFFFF;
}

// The ffn record as the machine reads it, byte by byte from its layout.
std::string ffn(int slot, Stamp s, std::uint32_t size, int attributes, const std::string& name) {
    // The record is 47 bytes long: slot at 0, zeros from 2, time and date from 21, size from 27,
    // attributes at 30, name from 31. In an answer the status byte comes first, so each offset
    // there is one higher and the whole is 48 bytes.
    std::string r = handle(slot) + zeros(19);
    r += b({s.hour, s.minute, s.second, (s.year - 2000) & 0xFF, s.month, s.day});
    // Three bytes, low byte first. The field ends at 0xFFFFFF, so callers pass that value for
    // larger files; the bits above would simply be cut off here.
    r += b({static_cast<int>(size & 0xFF), static_cast<int>((size >> 8) & 0xFF), static_cast<int>(size >> 16)});
    r += static_cast<char>(attributes);
    // A name of 16 characters or more fills the field and leaves no zero byte after it;
    // "verylongfilename_2024.txt" becomes exactly "verylongfilename".
    std::string field = name.substr(0, 16);
    return r + field + zeros(16 - field.size());
}

// The name field of an ffn answer: up to its zero byte, at most 16 characters.
std::string nameIn(const std::string& answer) {
    // The name starts at 32, which is 31 in the record plus the status byte. When the field holds
    // no zero byte, find gives npos and substr keeps all 16 characters. An answer shorter than 32
    // bytes makes substr throw.
    std::string field = answer.substr(32, 16);
    return field.substr(0, field.find('\0'));
}

// A server exporting dir/export, with a file beside the exported folder
// that no command may reach.
struct DirServer : ::testing::Test {
    // Declared first because root and exported are initialised from it in this order, and because
    // members are destroyed in reverse, so server goes before the folder object does.
    e2e::TempDir dir;
    fs::path root = dir / "export";
    std::string exported = root.string() + "/";
    std::unique_ptr<machine::Server> server;
    // The number that the next log line must carry. The server numbers its lines from 0 without
    // gaps, so each expected line has to pass through expectLog() or the later numbers no longer
    // fit.
    unsigned logged = 0;

    // Leaves the server unstarted, so that a test can first lay out files, modes and times and
    // then call start().
    DirServer() {
        fs::create_directories(root);
        e2e::writeFile(dir / "sentinel.txt", "outside");
    }
    // Ends each test by quitting the server, which must exit with 0, and by checking that the file
    // outside the export is unchanged. The pointer is null in a test that never started a server.
    ~DirServer() override {
        if (server) {
            EXPECT_EQ(server->quit(), 0);
        }
        EXPECT_EQ(e2e::readFile(dir / "sentinel.txt"), "outside");
    }

    // Has to come before call() or connect(), which use the server pointer without testing it.
    void start() {
        server = std::make_unique<machine::Server>(TVFSD_EXE, root);
        ASSERT_TRUE(server->started()) << server->process.output();
    }
    void file(const std::string& rel, const std::string& content = "x") {
        fs::create_directories((root / rel).parent_path());
        e2e::writeFile(root / rel, content);
    }
    void folder(const std::string& rel) { fs::create_directories(root / rel); }
    // symlink_status looks at the entry itself, so a link whose target is gone still counts as
    // existing. The name is compared as the host spells it, which the tests on upper and lower
    // case depend on.
    bool exists(const std::string& rel) const { return fs::exists(fs::symlink_status(root / rel)); }
    bool isFolder(const std::string& rel) const { return fs::is_directory(root / rel); }

    // '@' stands for the exported folder.
    std::string at(const std::string& text) const {
        // Replaces each '@', so "@a.txt" becomes the full path of a.txt in the export. A test name
        // that contains a real '@' could not be expected this way.
        std::string s;
        for (char c : text) s += c == '@' ? exported : std::string(1, c);
        return s;
    }

    // Waits for exactly these log lines to follow `mark` in the output.
    void expectLog(std::size_t mark, const std::vector<std::string>& lines) {
        std::string expected;
        for (const std::string& l : lines) {
            // Six digits with brackets and a space take 9 characters plus the zero byte; even a
            // ten-digit number would need just 14.
            char number[16];
            std::snprintf(number, sizeof number, "[%06u] ", logged++);
            expected += number + at(l);
        }
        // The log comes through the process output and the answer through the serial line, so the
        // text may arrive after the answer. Waiting for it first keeps the exact comparison below
        // from running too early.
        EXPECT_TRUE(server->process.waitForOutput(expected, std::chrono::seconds(3)))
            << "expected log:\n" << expected << "output:\n" << server->process.output().substr(mark);
        // The wait only shows that the lines are there somewhere. This comparison also fails on
        // extra lines, a different order or anything printed between them since the mark.
        EXPECT_EQ(server->process.output().substr(mark), expected);
    }

    // One command with the log lines it must write; the answer's payload.
    std::string call(std::uint8_t code, const std::string& payload, const std::vector<std::string>& log) {
        SCOPED_TRACE(e2e::printable(payload));
        // Taken before the command is sent; afterwards the server may already have written its log
        // lines, and they would fall before the mark.
        const std::size_t mark = server->process.output().size();
        std::optional<machine::Answer> a = server->client.call(code, payload);
        // Returns an empty payload, which differs from every expected status or record, and leaves
        // the log count as it was.
        if (!a) {
            ADD_FAILURE() << "no answer\n" << server->process.output();
            return {};
        }
        EXPECT_EQ(a->code, code | 0x40);
        expectLog(mark, log);
        return a->payload;
    }
    void expectStatus(std::uint8_t code, const std::string& payload, int status, const std::vector<std::string>& log) {
        // The answer must be the status byte and nothing else, so an error that still carried a
        // record would fail here.
        EXPECT_EQ(e2e::printable(call(code, payload, log)), e2e::printable(b({status}))) << e2e::printable(payload);
    }
    void connect() {
        // The connect line uses up a log number as well, so it goes through expectLog() like the
        // lines of a command.
        const std::size_t mark = server->process.output().size();
        ASSERT_TRUE(server->client.connect());
        expectLog(mark, {"RAC received, now connected\n"});
    }
};

// ---- searches --------------------------------------------------------------------

TEST_F(DirServer, SearchesListByPatternAndMask) {
    file("docs/a.md");
    folder("ro_dir");
    file("notes.txt", "abc");
    sparseFile(root / "Big.bin", 20'000'000);
    file("verylongfilename_2024.txt");
    file(".profile");
    // A folder whose name starts with a dot is listed by none of the searches, not even by the one
    // for hidden entries, while the file .profile is.
    file(".git/config");
    file("ro.txt");
    chmod((root / "ro.txt").c_str(), 0444);
    chmod((root / "ro_dir").c_str(), 0555);
    start();

    using Names = std::vector<std::string>;
    // In the order the server lists them: sorted without regard to case, as "a.txt" before "B.TXT"
    // in the delete test shows. Names longer than 16 characters appear cut.
    const Names all = {".profile", "Big.bin", "docs", "notes.txt", "ro.txt", "ro_dir", "verylongfilename"};
    struct Row {
        std::uint8_t mask;
        std::string path, hostPattern;
        // The mask after translation to the host's bits, as the log prints it in decimal. The two
        // sets differ: the machine's 0x01 means nothing and gives 0, while its FA_READONLY gives
        // 0x01. FA_DIR | FA_READONLY gives 0x11, printed as 17.
        unsigned hostMask;
        Names found;
    };
    // An entry must have all bits of the mask, so folder plus read-only leaves just ro_dir. Folder
    // names in the path take the host's spelling, but the pattern stays as typed. Matching uses
    // the full host name before the cut: "*.TXT" finds the long name although the answer shows no
    // extension.
    const Row rows[] = {
        {0x00, "*", "@*", 0, all},
        {0x01, "*", "@*", 0, all},  // a bit without meaning is ignored
        {FA_DIR, "*", "@*", 0x10, {"docs", "ro_dir"}},
        {FA_DIR | FA_READONLY, "*", "@*", 0x11, {"ro_dir"}},
        {FA_READONLY, "*", "@*", 0x01, {"ro.txt", "ro_dir"}},
        {FA_HIDDEN, "*", "@*", 0x02, {".profile"}},
        {FA_ARCHIVE, "*", "@*", 0x20, {".profile", "Big.bin", "notes.txt", "ro.txt", "verylongfilename"}},
        {0x00, "*.TXT", "@*.TXT", 0, {"notes.txt", "ro.txt", "verylongfilename"}},
        {0x00, "DOCS/*", "@docs/*", 0, {"a.md"}},
        {0x00, "/docs/../n?tes.*", "@n?tes.*", 0, {"notes.txt"}},
        {FA_DIR, "*.txt", "@*.txt", 0x10, {}},
        {0x00, "nothing*", "@nothing*", 0, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.path + " mask " + std::to_string(r.mask));
        const std::string tail = " (mask='" + r.hostPattern + "', attrib=" + std::to_string(r.hostMask) + ")\n";
        if (r.found.empty()) {
            expectStatus(FINDFIRST, findRequest(r.mask, r.path), 0xE0, {"CMD_FINDFIRST - nothing found" + tail});
            continue;
        }
        Names seen;
        // Each row expects slot 0 again, because the previous row read its search to the end and
        // so freed the slot.
        std::string a = call(FINDFIRST, findRequest(r.mask, r.path),
                             {"CMD_FINDFIRST - found '" + r.found[0] + "', p=0" + tail});
        // A found entry is 0x60 plus the 47-byte record. The one-byte 0xE0 that ends the search
        // stops the loop, as does any malformed answer.
        while (a.size() == 48 && a[0] == 0x60) {
            EXPECT_EQ(a.substr(1, 2), handle(0));
            seen.push_back(nameIn(a));
            // After the push, seen.size() is the index of the next expected name. Testing it
            // against the list also keeps the index in range if the server finds more than
            // expected.
            std::vector<std::string> log = {"CMD_FINDNEXT - nothing more found for p=0\n"};
            if (seen.size() < r.found.size()) log = {"CMD_FINDNEXT - found '" + r.found[seen.size()] + "', p=0\n"};
            a = call(FINDNEXT, a.substr(1), log);  // the machine sends its record back
        }
        EXPECT_EQ(e2e::printable(a), e2e::printable(b({0xE0})));
        EXPECT_EQ(seen, r.found);
    }
    // A missing folder gives the machine the same status as an empty result; just the log tells
    // them apart.
    expectStatus(FINDFIRST, findRequest(0, "missing/*"), 0xE0, {"CMD_FINDFIRST - path not found: 'missing/*'\n"});
    // 30 record bytes and the mask make 31, which leaves no path.
    expectStatus(FINDFIRST, zeros(31), 0x07, {"CMD_FINDFIRST - Error: parameters: length=31\n"});
}

TEST_F(DirServer, SearchRecordsByteByByte) {
    file("notes.txt", "abc");
    chmod((root / "notes.txt").c_str(), 0444);
    // 20,000,000 is above 16,777,215, the largest value of three bytes, so the record must show
    // 0xFFFFFF instead of the low bytes.
    sparseFile(root / "big", 20'000'000);
    sparseFile(root / "huge", (1ull << 32) + 7);  // not 7 bytes
    folder("sub");
    file("verylongfilename_2024.txt", "");
    // Done after all content is written, since writing or resizing a file later would renew its
    // time.
    for (const char* name : {"notes.txt", "big", "huge", "sub"}) setChanged(root / name, march2016);
    setChanged(root / "verylongfilename_2024.txt", eve1999);
    start();

    // Listed in the order in which the search returns them, with the first answered by FINDFIRST
    // and the others by FINDNEXT.
    const std::string expected[] = {
        ffn(0, march2016, 0xFFFFFF, FA_ARCHIVE, "big"),
        ffn(0, march2016, 0xFFFFFF, FA_ARCHIVE, "huge"),
        ffn(0, march2016, 3, FA_ARCHIVE | FA_READONLY, "notes.txt"),
        ffn(0, march2016, 0, FA_DIR, "sub"),
        ffn(0, eve1999, 0, FA_ARCHIVE, "verylongfilename"),
    };
    // 14:07:09, 5 March 2016 and 23:59:58, 31 December 1999 (year 255), by hand.
    EXPECT_EQ(expected[2].substr(21, 6), b({14, 7, 9, 16, 3, 5}));
    EXPECT_EQ(expected[4].substr(21, 6), b({23, 59, 58, 255, 12, 31}));

    std::string a = call(FINDFIRST, findRequest(0, "*"), {"CMD_FINDFIRST - found 'big', p=0 (mask='@*', attrib=0)\n"});
    EXPECT_EQ(e2e::printable(a), e2e::printable("\x60" + expected[0]));
    const char* next[] = {"huge", "notes.txt", "sub", "verylongfilename"};
    for (int i = 1; i < 5; ++i) {
        // The two slot bytes alone are enough to go on with a search; the rest of the record that
        // the machine normally sends back is not needed.
        a = call(FINDNEXT, handle(0), {std::string("CMD_FINDNEXT - found '") + next[i - 1] + "', p=0\n"});
        EXPECT_EQ(e2e::printable(a), e2e::printable("\x60" + expected[i])) << next[i - 1];
    }
}

TEST_F(DirServer, TwentySearchSlotsThenTheLastOneIsReused) {
    for (const char* name : {"a1", "a2", "b1", "b2"}) file(name);
    start();
    // Each search matches a1 and a2 but takes just the first, so all of them stay open and fill
    // slots 0 to 19.
    for (int slot = 0; slot < 20; ++slot) {
        std::string a = call(FINDFIRST, findRequest(0, "a*"),
                             {"CMD_FINDFIRST - found 'a1', p=" + std::to_string(slot) + " (mask='@a*', attrib=0)\n"});
        EXPECT_EQ(a.substr(1, 2), handle(slot));
    }
    // With all slots busy the server gives up the one taken last, not the oldest.
    std::string a = call(FINDFIRST, findRequest(0, "b*"),
                         {"CMD_FINDFIRST - out of handle, closing handle p=19\n",
                          "CMD_FINDFIRST - found 'b1', p=19 (mask='@b*', attrib=0)\n"});
    EXPECT_EQ(a.substr(1, 2), handle(19));
    // Slot 19 goes on with the newest search; the others keep theirs.
    EXPECT_EQ(nameIn(call(FINDNEXT, a.substr(1), {"CMD_FINDNEXT - found 'b2', p=19\n"})), "b2");
    // Running past the end answers 0xE0 once and frees the slot, so the same request right after
    // it is refused with 0x07.
    expectStatus(FINDNEXT, handle(19), 0xE0, {"CMD_FINDNEXT - nothing more found for p=19\n"});
    expectStatus(FINDNEXT, handle(19), 0x07, {"CMD_FINDNEXT - Error: invalid ffn structure: p=19\n"});
    EXPECT_EQ(nameIn(call(FINDNEXT, handle(18), {"CMD_FINDNEXT - found 'a2', p=18\n"})), "a2");
    // Both bytes of the slot count: read as one byte, 0x100 would be slot 0, which still has a
    // live search. The next request tries 20, the first number past the end.
    expectStatus(FINDNEXT, handle(0x100), 0x07, {"CMD_FINDNEXT - Error: parameters: length=2, p=256\n"});
    expectStatus(FINDNEXT, handle(20), 0x07, {"CMD_FINDNEXT - Error: parameters: length=2, p=20\n"});
    expectStatus(FINDNEXT, b({5}), 0x07, {"CMD_FINDNEXT - Error: parameters: length=1, p=5\n"});
    // The freed slot 19 is the one taken last, so it is taken again.
    call(FINDFIRST, findRequest(0, "a*"), {"CMD_FINDFIRST - found 'a1', p=19 (mask='@a*', attrib=0)\n"});

    // Connecting ends every search but keeps the slot taken last.
    connect();
    expectStatus(FINDNEXT, handle(0), 0x07, {"CMD_FINDNEXT - Error: invalid ffn structure: p=0\n"});
    // The hunt for a free slot begins at the one taken last, here 19. With that busy again, the
    // next search wraps round to 0.
    call(FINDFIRST, findRequest(0, "a*"), {"CMD_FINDFIRST - found 'a1', p=19 (mask='@a*', attrib=0)\n"});
    call(FINDFIRST, findRequest(0, "a*"), {"CMD_FINDFIRST - found 'a1', p=0 (mask='@a*', attrib=0)\n"});
}

// ---- attributes and access ---------------------------------------------------------

TEST_F(DirServer, GetAttribAnswersTheFirstMatch) {
    file("notes.txt", "abc");
    chmod((root / "notes.txt").c_str(), 0444);
    folder("Folder");
    file("verylongfilename_2024.txt");
    setChanged(root / "notes.txt", march2016);
    setChanged(root / "Folder", eve1999);
    setChanged(root / "verylongfilename_2024.txt", march2016);
    start();
    struct Row {
        std::string path, answer, log;
    };
    // Success is status 0, the nine-byte record and the name with a zero byte. The flags 0xA5 and
    // the clear byte 0x5A come back unchanged, while the set byte 0x77 is replaced by the
    // attributes found. The name has the host's spelling, cut to 16 characters.
    const Row rows[] = {
        {"notes.txt", b({0, 0xA5, 14, 7, 9, 16, 3, 5, FA_ARCHIVE | FA_READONLY, 0x5A}) + "notes.txt" + zeros(1),
         "CMD_GETATTRIB - file 'notes.txt'\n"},
        {"/FOLDER", b({0, 0xA5, 23, 59, 58, 255, 12, 31, FA_DIR, 0x5A}) + "Folder" + zeros(1),
         "CMD_GETATTRIB - file 'Folder'\n"},
        {"very*", b({0, 0xA5, 14, 7, 9, 16, 3, 5, FA_ARCHIVE, 0x5A}) + "verylongfilename" + zeros(1),
         "CMD_GETATTRIB - file 'verylongfilename'\n"},
        {"none.txt", b({0x0B}), "CMD_GETATTRIB - Error: file not found\n"},
        {"nodir/x", b({0x0B}), "CMD_GETATTRIB - Error: path not found\n"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(e2e::printable(call(GETATTRIB, attribRequest(0xA5, 0x77, 0x5A, r.path), {r.log})),
                  e2e::printable(r.answer))
            << r.path;
    expectStatus(GETATTRIB, zeros(9), 0x07, {"CMD_GETATTRIB - Error: parameters\n"});
}

TEST_F(DirServer, SetAttribChangesReadOnlyOfMatchingFiles) {
    file("a.txt");
    file("B.TXT");
    folder("dir.txt");
    file("keep.bin");
    // Different starting modes show that setting read-only removes just the write bits: 0664
    // becomes 0444 and 0600 becomes 0400.
    chmod((root / "a.txt").c_str(), 0664);
    chmod((root / "B.TXT").c_str(), 0600);
    chmod((root / "dir.txt").c_str(), 0755);
    chmod((root / "keep.bin").c_str(), 0644);
    start();
    // The operation bit that makes SETATTRIB act. The later 0xFB has every bit but this one, so it
    // must change nothing.
    const int apply = 0x04;

    expectStatus(SETATTRIB, attribRequest(apply, FA_READONLY, 0, "*.txt"), 0x00,
                 {"CMD_SETATTRIB - set attrib: '@a.txt'\n", "CMD_SETATTRIB - set attrib: '@B.TXT'\n"});
    EXPECT_EQ(mode(root / "a.txt"), 0444u);
    EXPECT_EQ(mode(root / "B.TXT"), 0400u);
    EXPECT_EQ(mode(root / "dir.txt"), 0755u) << "folders are skipped";
    EXPECT_EQ(mode(root / "keep.bin"), 0644u);

    // Clearing read-only gives back the owner's write bit alone: 0444 becomes 0644, not the 0664
    // the file began with.
    expectStatus(SETATTRIB, attribRequest(apply, 0, FA_READONLY, "A.TXT"), 0x00,
                 {"CMD_SETATTRIB - set attrib: '@a.txt'\n"});
    EXPECT_EQ(mode(root / "a.txt"), 0644u) << "the owner may write again";
    // Set and clear together: clearing wins.
    expectStatus(SETATTRIB, attribRequest(apply, FA_READONLY, FA_READONLY, "b.txt"), 0x00,
                 {"CMD_SETATTRIB - set attrib: '@B.TXT'\n"});
    EXPECT_EQ(mode(root / "B.TXT"), 0600u);
    // Hidden and archive are accepted and change nothing on the host.
    expectStatus(SETATTRIB, attribRequest(apply, FA_HIDDEN | FA_ARCHIVE | FA_DIR, 0, "keep.bin"), 0x00,
                 {"CMD_SETATTRIB - set attrib: '@keep.bin'\n"});
    EXPECT_EQ(mode(root / "keep.bin"), 0644u);
    // Without the apply bit nothing happens.
    expectStatus(SETATTRIB, attribRequest(0xFB, FA_READONLY, 0, "keep.bin"), 0x00, {});
    EXPECT_EQ(mode(root / "keep.bin"), 0644u);

    // No match in an existing folder is a success without a log line; a missing folder, tested
    // next, is the error 0x0B.
    expectStatus(SETATTRIB, attribRequest(apply, FA_READONLY, 0, "none*"), 0x00, {});
    expectStatus(SETATTRIB, attribRequest(apply, FA_READONLY, 0, "nodir/x"), 0x0B,
                 {"CMD_SETATTRIB - Error: path not found: 'nodir/x'\n"});
    expectStatus(SETATTRIB, zeros(9), 0x07, {"CMD_SETATTRIB - Error: parameters\n"});
    // Going up stops at the exported folder, so this looks for sentinel.txt inside it and finds
    // none. The mode check below shows that the file outside kept its write bit.
    expectStatus(SETATTRIB, attribRequest(apply, FA_READONLY, 0, "../sentinel.txt"), 0x00, {});
    EXPECT_EQ(mode(dir / "sentinel.txt") & 0200, 0200u);
}

TEST_F(DirServer, AccessByLetters) {
    file("data/x.txt");
    file("data/ro.txt");
    chmod((root / "data/ro.txt").c_str(), 0444);
    start();
    struct Row {
        std::string request;
        int status;
        std::string log;
    };
    const Row rows[] = {
        {"data/*,R", 0x60, "CMD_ACCESS - directory '@data/' is accessible\n"},
        {"data/.,W", 0x60, "CMD_ACCESS - directory '@data/' is accessible\n"},
        {"data/x.txt,R", 0x60, "CMD_ACCESS - file 'x.txt' is accessible\n"},
        {"DATA/X.TXT, W", 0x60, "CMD_ACCESS - file 'x.txt' is accessible\n"},
        {"data/ro.txt,W", 0x20, "CMD_ACCESS - file 'ro.txt' not writable\n"},
        {"data/ro.txt,a", 0x20, "CMD_ACCESS - file 'ro.txt' not writable\n"},
        {"data/ro.txt,R", 0x60, "CMD_ACCESS - file 'ro.txt' is accessible\n"},
        {"data/ro.txt", 0x60, "CMD_ACCESS - file 'ro.txt' is accessible\n"},
        {"data,R", 0x60, "CMD_ACCESS - file 'data' is accessible\n"},
        {"data/new.txt,W", 0x60, "CMD_ACCESS - file '@data/new.txt' is writeable\n"},
        {"data/new.txt,R", 0xC0, "CMD_ACCESS - Error: file not found\n"},
        {"data/x.txt,RW", 0xC7, "CMD_ACCESS - Error: wrong access type\n"},
        {"nodir/x.txt,R", 0xCB, "CMD_ACCESS - Error: path not found\n"},
    };
    for (const Row& r : rows) expectStatus(ACCESS, r.request, r.status, {r.log});
    // Asking whether a new file could be written must not create it.
    EXPECT_FALSE(exists("data/new.txt"));
}

// ---- deleting, renaming, moving ----------------------------------------------------------

TEST_F(DirServer, DeleteRemovesMatchingFilesOnly) {
    file("a.txt");
    file("B.TXT");
    file("keep.bin");
    // The folder's own name matches "*.txt", so it shows that the pattern passes over folders.
    file("dir.txt/inner.txt");
    file("sub/c.txt");
    start();
    expectStatus(DELETE, "*.txt", 0x00, {"CMD_DELETE - deleted: '@a.txt'\n", "CMD_DELETE - deleted: '@B.TXT'\n"});
    EXPECT_FALSE(exists("a.txt"));
    EXPECT_FALSE(exists("B.TXT"));
    EXPECT_TRUE(exists("keep.bin"));
    EXPECT_TRUE(exists("dir.txt/inner.txt"));
    expectStatus(DELETE, "SUB/C.TXT", 0x00, {"CMD_DELETE - deleted: '@sub/c.txt'\n"});
    EXPECT_FALSE(exists("sub/c.txt"));
    expectStatus(DELETE, "dir.txt", 0x00, {});
    expectStatus(DELETE, "none", 0x00, {});
    expectStatus(DELETE, "nodir/x", 0x0B, {"CMD_DELETE - Error: path not found: 'nodir/x'\n"});
    expectStatus(DELETE, "..", 0x0B, {"CMD_DELETE - Error: path not found: '..'\n"});
    expectStatus(DELETE, "../sentinel.txt", 0x00, {});
    // The climb ends at the exported folder, and "*" then matches what is left there: keep.bin is
    // deleted and the two folders stay.
    expectStatus(DELETE, "/../../*", 0x00, {"CMD_DELETE - deleted: '@keep.bin'\n"});
    EXPECT_TRUE(isFolder("dir.txt"));
    EXPECT_TRUE(isFolder("sub"));
}

// A read-only file is write-protected: deleting it is refused, and a pattern
// deletes the others.
TEST_F(DirServer, DeleteRefusesReadOnlyFiles) {
    file("ro.txt");
    file("rw.txt");
    chmod((root / "ro.txt").c_str(), 0444);
    start();
    expectStatus(DELETE, "ro.txt", 0x2E, {"CMD_DELETE - Error: file write protected: '@ro.txt'\n"});
    // One refused file does not stop the loop: rw.txt is still deleted, and the status reports the
    // refusal.
    expectStatus(DELETE, "*.txt", 0x2E,
                 {"CMD_DELETE - Error: file write protected: '@ro.txt'\n", "CMD_DELETE - deleted: '@rw.txt'\n"});
    EXPECT_TRUE(exists("ro.txt"));
    EXPECT_FALSE(exists("rw.txt"));
}

// The machine names one file where the host holds two that differ only in
// case: a name without jokers acts on one of them, the exact spelling first.
TEST_F(DirServer, NameWithoutJokersActsOnOneOfTwoCaseTwins) {
    // This needs a host file system that tells upper from lower case; elsewhere the second write
    // would replace the first file and there would be no pair.
    file("a.txt", "lower");
    file("A.TXT", "upper");
    start();
    expectStatus(DELETE, "a.txt", 0x00, {"CMD_DELETE - deleted: '@a.txt'\n"});
    EXPECT_FALSE(exists("a.txt"));
    EXPECT_TRUE(exists("A.TXT"));
}

TEST_F(DirServer, RenameByPatternWithinItsFolder) {
    file("a.txt", "A");
    file("B.TXT", "B");
    folder("sub.txt");
    file("one", "1");
    file("two", "2");
    file("x/f.txt", "F");
    folder("y");
    start();
    // The joker in the new name takes the matching part of the old one and the rest is used as
    // typed: a.txt becomes a.BAK, B.TXT becomes B.BAK. The folder sub.txt matches too but is
    // passed over.
    expectStatus(RENAME, names("*.TXT", "*.BAK"), 0x00,
                 {"CMD_RENAME - renamed: '@a.txt' -> 'a.BAK'\n", "CMD_RENAME - renamed: '@B.TXT' -> 'B.BAK'\n"});
    EXPECT_EQ(e2e::readFile(root / "a.BAK"), "A");
    EXPECT_EQ(e2e::readFile(root / "B.BAK"), "B");
    EXPECT_TRUE(isFolder("sub.txt"));

    // Never onto an existing name, in any case; a name may change its own case.
    expectStatus(RENAME, names("one", "two"), 0x00, {});
    // The host would allow TWO beside two, but the machine could not tell them apart, so the
    // rename is skipped with status 0x00 and no log line.
    expectStatus(RENAME, names("one", "TWO"), 0x00, {});
    EXPECT_FALSE(exists("TWO"));
    EXPECT_EQ(e2e::readFile(root / "two"), "2");
    expectStatus(RENAME, names("one", "ONE"), 0x00, {"CMD_RENAME - renamed: '@one' -> 'ONE'\n"});
    EXPECT_EQ(e2e::readFile(root / "ONE"), "1");
    // A new name made of dots would leave the folder.
    expectStatus(RENAME, names("ONE", ".."), 0x00, {});
    expectStatus(RENAME, names("ONE", "..."), 0x00, {});
    EXPECT_EQ(e2e::readFile(root / "ONE"), "1");

    expectStatus(RENAME, names("x/f.txt", "y/g.txt"), 0x0B, {"CMD_RENAME - Error: path not equal\n"});
    // The drive prefix is dropped and the folders are compared after lookup, so "2:/X/" and "x/"
    // are the same folder. A new name without a folder, as in the next request, stays in the
    // folder of the old one.
    expectStatus(RENAME, names("x/f.txt", "2:/X/g.txt"), 0x00, {"CMD_RENAME - renamed: '@x/f.txt' -> 'g.txt'\n"});
    expectStatus(RENAME, names("x/g.txt", "h.txt"), 0x00, {"CMD_RENAME - renamed: '@x/g.txt' -> 'h.txt'\n"});
    EXPECT_EQ(e2e::readFile(root / "x/h.txt"), "F");
    expectStatus(RENAME, names("nodir/x", "y"), 0x0B, {"CMD_RENAME - Error: path not found\n"});
    expectStatus(RENAME, names("x/h.txt", "nodir/y"), 0x0B, {"CMD_RENAME - Error: path not found\n"});
    // Four ways to lack a name: no separator, an empty first name, an empty second name, and an
    // empty second name with one more zero byte. The explicit lengths keep the zero bytes in the
    // strings.
    for (const std::string& request : {std::string("ab"), std::string("\0abc", 4), std::string("abc\0", 4),
                                       std::string("abc\0\0", 5)})
        expectStatus(RENAME, request, 0x07, {"CMD_RENAME - Error: missing filename\n"});
}

TEST_F(DirServer, MoveTakesFoldersOnly) {
    file("olddir/f", "F");
    folder("oldies");
    file("oldnotes.txt");
    folder("archive/dup");
    folder("d1");
    folder("d2");
    folder("dup");
    start();
    // A target ending in a slash means into that folder under the old name. oldnotes.txt matches
    // the pattern as well but stays, being a file.
    expectStatus(MOVE, names("old*", "archive/"), 0x00,
                 {"CMD_MOVE - moved: '@olddir' -> '@archive/olddir'\n",
                  "CMD_MOVE - moved: '@oldies' -> '@archive/oldies'\n"});
    EXPECT_EQ(e2e::readFile(root / "archive/olddir/f"), "F");
    EXPECT_TRUE(isFolder("archive/oldies"));
    EXPECT_TRUE(exists("oldnotes.txt"));
    // Without a joker in the new name only the first folder found moves.
    expectStatus(MOVE, names("d*", "ARCHIVE/newname"), 0x00, {"CMD_MOVE - moved: '@d1' -> '@archive/newname'\n"});
    EXPECT_TRUE(isFolder("archive/newname"));
    EXPECT_TRUE(isFolder("d2"));
    EXPECT_TRUE(isFolder("dup"));
    // archive already holds a folder dup, so nothing moves, and the request below shows that
    // another spelling of the name does not get round this.
    expectStatus(MOVE, names("dup", "archive/"), 0x00, {});
    expectStatus(MOVE, names("DUP", "archive/DUP"), 0x00, {});
    EXPECT_TRUE(isFolder("dup"));
    expectStatus(MOVE, names("d2", "renamed"), 0x00, {"CMD_MOVE - moved: '@d2' -> '@renamed'\n"});
    // A folder cannot move into itself; this is passed over with status 0x00 and no log line.
    expectStatus(MOVE, names("archive", "archive/"), 0x00, {});
    EXPECT_TRUE(isFolder("archive/olddir"));
    expectStatus(MOVE, names("renamed", "nodir/"), 0x0B, {"CMD_MOVE - Error: path not found\n"});
    expectStatus(MOVE, names("renamed", "0:../../.."), 0x0B, {"CMD_MOVE - Error: path not found\n"});
    expectStatus(MOVE, std::string("renamed\0", 8), 0x07, {"CMD_MOVE - Error: missing filename\n"});
}

// ---- folders and free space --------------------------------------------------------------

TEST_F(DirServer, MakeDirWithTheFallbackName) {
    file("taken");
    file("Upper");
    start();
    // The order matters, as later steps meet what earlier ones made. A name held by a file, in any
    // case, gets "_d" added: taken becomes taken_d, and asking again fails because that exists
    // too. With one missing parent the log also shows the "_d" name, with status 0x0C; with two
    // missing levels the path itself is not found.
    const std::vector<std::pair<std::string, std::pair<int, std::string>>> steps = {
        {"newdir", {0x00, "CMD_MAKEDIR - new directory: '@newdir'\n"}},
        {"NEWDIR", {0x0C, "CMD_MAKEDIR - Error: directory exist: '@newdir/'\n"}},
        {"taken", {0x00, "CMD_MAKEDIR - new directory: '@taken_d'\n"}},
        {"taken", {0x0C, "CMD_MAKEDIR - Error: directory exist: '@taken_d'\n"}},
        {"upper", {0x00, "CMD_MAKEDIR - new directory: '@upper_d'\n"}},
        {"newdir/inner/", {0x00, "CMD_MAKEDIR - new directory: '@newdir/inner'\n"}},
        {"missing/new", {0x0C, "CMD_MAKEDIR - Error: directory exist: '@missing/new_d'\n"}},
        {"x/y/z", {0x0B, "CMD_MAKEDIR - Error: path not found: 'x/y/z'\n"}},
        {"new*", {0x07, "CMD_MAKEDIR - Error: joker in directory name: 'new*'\n"}},
        {"../../outside", {0x00, "CMD_MAKEDIR - new directory: '@outside'\n"}},
    };
    for (const auto& [request, expected] : steps) expectStatus(MAKEDIR, request, expected.first, {expected.second});
    for (const char* made : {"newdir", "taken_d", "upper_d", "newdir/inner", "outside"})
        EXPECT_TRUE(isFolder(made)) << made;
    // The file whose name was asked for must survive the fallback, and the checks below show that
    // no missing parent was made and that "../../outside" ended up inside the export.
    EXPECT_EQ(e2e::readFile(root / "taken"), "x");
    EXPECT_FALSE(exists("missing"));
    EXPECT_FALSE(exists("upper"));
    EXPECT_FALSE(fs::exists(dir / "outside"));
}

TEST_F(DirServer, RemakeDirRemovesEmptyFoldersButNeverTheExportedOne) {
    folder("empty");
    file("full/f");
    file("file.txt");
    start();
    expectStatus(REMAKEDIR, "EMPTY", 0x00, {"CMD_REMAKEDIR - deleted: '@empty'\n"});
    EXPECT_FALSE(exists("empty"));
    expectStatus(REMAKEDIR, "full/", 0x07, {"CMD_REMAKEDIR - Error deleting directory: '@full'\n"});
    expectStatus(REMAKEDIR, "file.txt", 0x0B, {"CMD_REMAKEDIR - Error: path not found: '@file.txt'\n"});
    expectStatus(REMAKEDIR, "x/y/z", 0x0B, {"CMD_REMAKEDIR - Error: path not found: 'x/y/z'\n"});
    expectStatus(REMAKEDIR, "f*", 0x07, {"CMD_REMAKEDIR - Error: joker in directory name: 'f*'\n"});
    EXPECT_TRUE(exists("full/f"));
    // Emptied by hand first, so that the refusals below cannot come from the folder still having
    // content.
    fs::remove_all(root / "full");
    fs::remove(root / "file.txt");
    // Three spellings that all lead to the exported folder itself. The log shows it without the
    // closing slash, hence root and not '@'.
    for (const char* request : {"/", "..", "./../."})
        expectStatus(REMAKEDIR, request, 0x07, {"CMD_REMAKEDIR - Error deleting directory: '" + root.string() + "'\n"});
    EXPECT_TRUE(fs::is_directory(root));
}

TEST_F(DirServer, FreeSpaceOfTheExportedVolume) {
    start();
    struct statvfs vfs;
    ASSERT_EQ(statvfs(root.c_str(), &vfs), 0);
    // The reported figure stops at 2^31 - 1, just under 2 GiB. Asking for 3 GiB leaves room for
    // other programs to use up space between this check and the command; on a fuller disk this
    // part is skipped.
    if (static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize >= (3ull << 30)) {
        EXPECT_EQ(e2e::printable(call(FREESPACE, "x", {"CMD_FREESPACE - free space: 2147483647 bytes\n"})),
                  e2e::printable(b({0, 0xFF, 0xFF, 0xFF})));
    }
    // Removing the exported folder makes the query fail. The machine gets the same three 0xFF
    // bytes as for a large disk, so the log line is what tells the two cases apart.
    fs::remove_all(root);
    EXPECT_EQ(e2e::printable(call(FREESPACE, "x", {"CMD_FREESPACE - get space failed!\n"})),
              e2e::printable(b({0, 0xFF, 0xFF, 0xFF})));
}

TEST(FreeSpaceField, SentValueOrAllOnes) {
    // The field has three bytes. Values up to 0xFFFFFF go through unchanged, while larger ones and
    // the negative -1 are sent as 0xFFFFFF.
    const std::pair<std::int32_t, std::uint32_t> rows[] = {
        {-1, 0xFFFFFF}, {0, 0}, {12345, 12345}, {0xFFFFFE, 0xFFFFFE}, {0xFFFFFF, 0xFFFFFF}, {0x7FFFFFFF, 0xFFFFFF},
    };
    for (auto [value, sent] : rows) EXPECT_EQ(freeSpaceField(value), sent) << value;
}

// ---- files the machine holds open --------------------------------------------------------

// The name commands in the server's own process, with file numbers open.
struct HeldFiles : ::testing::Test {
    e2e::TempDir dir;
    std::string exported = dir.path().string() + "/";
    // An unnamed temporary file that takes the log, so the handlers do not write into the test's
    // own output; it vanishes when closed.
    std::FILE* log = std::tmpfile();
    MemoryLine* line = nullptr;

    // The handlers work on global state: the export, the default path, the log stream, the link
    // and the open-file table. SetUp puts this in place for each test and TearDown undoes it, so
    // that no test sees the state of another.
    void SetUp() override {
        ASSERT_TRUE(exportFolder(exported));
        defaultPath.clear();
        serverLogStream = log;
        resetLink();
        line = &attachMemoryLine({});
    }
    void TearDown() override {
        closeAllFiles();
        attachSerialDevice(nullptr);
        attachKeyboard(nullptr);
        // Put back before the temporary file is closed, so that later log output does not go to a
        // closed stream.
        serverLogStream = stdout;
        std::fclose(log);
        endExport();
    }
    // Marks a table entry as open by hand, with the full host path as its name and without opening
    // anything. This is enough because the name commands are expected to compare their targets
    // with these entries.
    void hold(int number, const std::string& rel) {
        fileTable[number].state = FE_OPEN;
        std::snprintf(fileTable[number].name, sizeof fileTable[number].name, "%s%s", exported.c_str(), rel.c_str());
    }
    // Runs one handler and checks that it answered 0x00.
    void run(CommandHandler handler, std::uint8_t code, const std::string& request) {
        std::vector<std::uint8_t> payload(request.begin(), request.end());
        // Adds a zero byte behind the request, while the length passed to the handler does not
        // count it.
        payload.push_back(0);
        const std::size_t before = line->sent().size();
        handler(payload.data(), static_cast<int>(request.size()));
        // Files that are held are passed over with status 0x00, so this check cannot show whether
        // anything happened; the tests look at the folder for that.
        EXPECT_EQ(e2e::printable(line->sent().substr(before)), e2e::printable(machine::answerPacket(code, zeros(1))))
            << e2e::printable(request);
    }
    bool exists(const std::string& rel) const { return fs::exists(dir / rel); }
};

TEST_F(HeldFiles, AreNeitherDeletedNorRenamedNorMovedAway) {
    for (const char* f : {"held.txt", "free.txt", "box/inner.txt", "crate/c"}) {
        fs::create_directories((dir / f).parent_path());
        e2e::writeFile(dir / f, "x");
    }
    hold(3, "held.txt");
    // Holds a file inside a folder, so that moving the folder would pull the path away from under
    // the open file.
    hold(9, "box/inner.txt");
    run(cmdDelete, DELETE, "*.txt");
    EXPECT_TRUE(exists("held.txt"));
    EXPECT_FALSE(exists("free.txt"));
    // The other spelling shows that the open file is recognised by the host name found, not by the
    // text of the request.
    run(cmdRename, RENAME, names("HELD.TXT", "new.txt"));
    EXPECT_TRUE(exists("held.txt"));
    run(cmdMove, MOVE, names("box", "crate/"));
    EXPECT_TRUE(exists("box/inner.txt"));
    run(cmdMove, MOVE, names("crate", "box/"));
    EXPECT_TRUE(exists("box/crate/c")) << "a folder beside the open file moves";

    // With the table cleared, the same file and folder can be renamed and moved, which shows that
    // the open entries were what held them back.
    closeAllFiles();
    run(cmdRename, RENAME, names("held.txt", "new.txt"));
    EXPECT_TRUE(exists("new.txt"));
    run(cmdMove, MOVE, names("box", "new_box"));
    EXPECT_TRUE(exists("new_box/inner.txt"));
}

}  // namespace
