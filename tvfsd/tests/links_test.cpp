// Symbolic links in the exported folder: links that stay inside work, links
// that lead outside (or dangle toward outside) are names that do not exist,
// and no command changes or reveals anything beside the exported folder.
// Every row runs in the server's own process against a fresh tree, once with
// the kernel resolving paths beneath the exported folder and once with the
// component walk that stands in where the kernel cannot.
#include "commands.hpp"
#include "e2e.hpp"
#include "link.hpp"
#include "machineClient.hpp"
#include "openFiles.hpp"
#include "pathMapping.hpp"
#include "platform/hostFs.hpp"
#include "platform/keyboard.hpp"
#include "platform/memoryLine.hpp"
#include "platform/serverLog.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// Everything at and below `top`, by relative path: kind, bytes or link text, mode.
std::map<std::string, std::string> snapshot(const fs::path& top, const fs::path& skip) {
    // The map sorts by path, so two snapshots compare equal whatever order the host lists its
    // folders in. A new, missing, rewritten or re-moded entry makes them differ.
    std::map<std::string, std::string> seen;
    for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path p = it->path();
        // The skipped folder is neither recorded nor entered, so commands may change what is in it
        // without affecting the comparison.
        if (p == skip) {
            it.disable_recursion_pending();
            continue;
        }
        struct stat st;
        // lstat looks at the link itself. Following it would record the target's mode and fail on
        // a dangling link.
        lstat(p.c_str(), &st);
        std::string what = std::to_string(st.st_mode) + " ";
        if (S_ISLNK(st.st_mode)) what += "-> " + fs::read_symlink(p).string();
        else if (S_ISREG(st.st_mode)) what += e2e::readFile(p);
        seen[fs::relative(p, top).string()] = what;
    }
    return seen;
}

// export/ with files, a folder and links of every kind, beside a secret
// file and a folder that no command may reach.
struct LinkTree {
    e2e::TempDir dir;
    // Built from dir, so dir must stay declared before it: members are initialised in the order of
    // declaration.
    fs::path root = dir / "export";
    std::map<std::string, std::string> outside;

    LinkTree() {
        fs::create_directories(root / "sub");
        fs::create_directories(dir / "outdir/emptysub");
        e2e::writeFile(dir / "secret.txt", "secret");
        // An unusual mode, so that a change of permissions made through a link would show in the
        // snapshot.
        chmod((dir / "secret.txt").c_str(), 0640);
        e2e::writeFile(dir / "outdir/keep", "keep");
        e2e::writeFile(root / "file.txt", "inside");
        e2e::writeFile(root / "victim.txt", "victim");
        e2e::writeFile(root / "sub/inner.txt", "inner");
        // A relative target counts from the folder that holds the link. So "../file.txt" in sub/
        // stays inside the exported folder, while "../secret.txt" directly in export/ leaves it.
        const std::pair<const char*, std::string> links[] = {
            {"in_file", "file.txt"},
            {"in_dir", "sub"},
            {"in_abs", (root / "file.txt").string()},
            {"sub/up_in", "../file.txt"},
            {"out_file", "../secret.txt"},
            {"out_dir", "../outdir"},
            {"up", ".."},
            {"abs_out", (dir / "secret.txt").string()},
            {"dang_out", "../new.txt"},
            {"dang_in", "missing.txt"},
            {"loop_a", "loop_b"},
            {"loop_b", "loop_a"},
        };
        // Creating a link does not need its target to exist, which is what makes the dangling
        // links and the loop of two possible.
        for (const auto& [name, target] : links) fs::create_symlink(target, root / name);
        // Taken last, when everything beside export/ is in place. new.txt is absent from it, so a
        // file created through dang_out would appear as an extra entry.
        outside = snapshot(dir.path(), root);
    }
    // Looks at the name without following it, so a dangling link counts as present; a plain
    // exists() would report dang_out as missing.
    bool has(const std::string& rel) const { return fs::exists(fs::symlink_status(root / rel)); }
    bool isLink(const std::string& rel) const { return fs::is_symlink(root / rel); }
};

constexpr std::uint8_t GETCHAR = 0x80, PUTCHAR = 0x81, OPENEX1 = 0x82, CLOSE = 0x84, BLOCKREAD = 0x85,
                       ACCESS = 0x87, FINDFIRST = 0x88, GETATTRIB = 0x8A, SETATTRIB = 0x8B, DELETE = 0x8C,
                       MOVE = 0x8D, GETDEFAULTPATH = 0x8E, SETDEFAULTPATH = 0x8F, MAKEDIR = 0x90, REMAKEDIR = 0x91,
                       RENAME = 0x93, SEEK = 0x95;

// One command as a handler gets it. The payload has no terminator here; InProcess::call adds it.
struct Step {
    std::uint8_t code;
    std::string payload;
};
using Steps = std::vector<Step>;

// The extended open of `name` (ASCII letters swap case on the machine) on number 0.
Steps openSteps(std::string_view name) {
    // The name travels one character per command, and the closing zero character is what carries
    // out the open. "in_file,R" has 9 characters and makes 11 steps, and the answer to the last
    // one is the result of the open.
    Steps steps{{OPENEX1, std::string(1, '\0')}};
    for (char c : name) {
        // Flipping bit 0x20 swaps the case of an ASCII letter, so 'R' is sent as 'r'. Other
        // characters, such as '_' and ',', are sent unchanged.
        if (std::isalpha(static_cast<unsigned char>(c))) c = static_cast<char>(c ^ 0x20);
        steps.push_back({PUTCHAR, std::string(1, '\0') + c});
    }
    steps.push_back({PUTCHAR, std::string(2, '\0')});
    return steps;
}
Steps operator+(Steps a, const Steps& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// The zero is added as a character, so it stays in the string as the separator between the two
// names.
std::string two(const std::string& a, const std::string& b) { return a + '\0' + b; }
std::string findRequest(const std::string& path) { return std::string(31, '\0') + path; }
// Nine bytes stand before the path: flags at index 0, set at index 7 and zeros elsewhere. The
// braces make a list of characters, so the zeros are kept.
std::string attrib(int flags, int set, const std::string& path) {
    return std::string{static_cast<char>(flags), 0, 0, 0, 0, 0, 0, static_cast<char>(set), 0} + path;
}
// The test files are short enough for one such read to return all of them: "inside" arrives whole
// after the status byte.
const Step blockRead{BLOCKREAD, std::string{0, 100, 0}};
const Step close0{CLOSE, std::string(1, '\0')};
const Step seek0{SEEK, std::string(4, '\0')};
Step putChar(char c) { return {PUTCHAR, std::string(1, '\0') + c}; }

// The handlers in this process, on an in-memory line, with the log in a file.
struct InProcess {
    std::FILE* log = std::tmpfile();
    MemoryLine* line = nullptr;

    explicit InProcess(const fs::path& root) {
        EXPECT_TRUE(exportFolder(root.string()));
        // The current folder is a global of the server code, so one row's SETDEFAULTPATH would
        // otherwise still apply in the next row.
        defaultPath.clear();
        serverLogStream = log;
        resetLink();
        // No turns are queued, because the handlers are called directly and the line only collects
        // what they send.
        line = &attachMemoryLine({});
    }
    ~InProcess() {
        // Files are closed while the export, the line and the log are still in place, since
        // closing can write data back and log. The log file is closed last, after the stream has
        // gone back to stdout.
        closeAllFiles();
        endExport();
        attachSerialDevice(nullptr);
        attachKeyboard(nullptr);
        serverLogStream = stdout;
        std::fclose(log);
    }
    // Runs one command; the payload of its answer.
    std::string call(const Step& s) {
        // The handler gets a private copy that it may write to, so the shared steps of the table
        // stay unchanged. The zero after it keeps the same promise as the link, and the length
        // passed on does not count it.
        std::vector<std::uint8_t> payload(s.payload.begin(), s.payload.end());
        payload.push_back(0);
        // The line keeps everything ever sent, so this mark separates the answer to this command
        // from earlier ones.
        const std::size_t before = line->sent().size();
        commandHandler(commandTable, s.code)(payload.data(), static_cast<int>(s.payload.size()));
        const std::string sent = line->sent().substr(before);
        // The shortest answer is 4 header bytes, one payload byte and 2 check bytes. Anything
        // shorter becomes an empty string, which the caller treats as no answer.
        if (sent.size() < 7) return {};
        // Drops the 4 header bytes and the 2 check bytes: the 13 bytes sent for "inside" leave 7,
        // the status and six characters.
        return sent.substr(4, sent.size() - 6);
    }
    std::string logText() {
        std::fflush(log);
        std::rewind(log);
        std::string text;
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, log)) > 0;) text.append(buf, n);
        return text;
    }
};

struct Row {
    std::string name;
    Steps steps;
    std::string answer;  // the last step's answer: status (and data)
    std::function<void(LinkTree&)> before = {};  // changes to the host after every step but the last
    std::function<void(const LinkTree&)> check = {};
    // Left empty, it is found in any log, so rows without it make no demand on the wording.
    std::string logged = {};  // a text the log must hold
};

constexpr const char* OUTSIDE = "leads outside the exported folder\n";

// s1(0x00) is one zero byte and not an empty string, so a status of 0 stays distinct from no
// answer.
std::string s1(int status) { return std::string(1, static_cast<char>(status)); }

const std::vector<Row>& rows() {
    static const std::vector<Row> table = {
        // reading and writing files through links
        {"read a file outside", openSteps("out_file,R"), s1(0xCB), {}, {}, OUTSIDE},
        {"read outside by its absolute path", openSteps("abs_out,R"), s1(0xCB)},
        {"read outside through the parent", openSteps("up/secret.txt,R"), s1(0xCB)},
        {"read in a folder outside", openSteps("out_dir/keep,R"), s1(0xCB)},
        {"empty a file outside", openSteps("out_file,W"), s1(0xCB)},
        {"append to a file outside", openSteps("out_file,A"), s1(0xCB)},
        {"create outside through a dangling link", openSteps("dang_out,W"), s1(0xCB)},
        {"create outside by appending", openSteps("dang_out,A"), s1(0xCB)},
        {"open a link loop", openSteps("loop_a,R"), s1(0xCB)},
        {"create where a loop is: the _f name", openSteps("loop_a,W"), s1(0xE0),
         {}, [](const LinkTree& t) { EXPECT_TRUE(fs::is_regular_file(t.root / "loop_a_f")); }},
        {"read a link inside", openSteps("in_file,R") + Steps{blockRead}, s1(0xE0) + "inside"},
        {"read an absolute link inside", openSteps("in_abs,R") + Steps{blockRead}, s1(0xE0) + "inside"},
        {"read a link inside that climbs", openSteps("sub/up_in,R") + Steps{blockRead}, s1(0xE0) + "inside"},
        {"read through a folder link", openSteps("in_dir/inner.txt,R") + Steps{blockRead}, s1(0xE0) + "inner"},
        {"create through a link dangling inside", openSteps("dang_in,W"), s1(0xE0),
         {}, [](const LinkTree& t) { EXPECT_TRUE(fs::is_regular_file(t.root / "missing.txt")); }},
        {"write-back after the name became a link outside", openSteps("victim.txt,R,A") + Steps{seek0, putChar('J'), close0},
         s1(0x80), [](LinkTree& t) {
             // The machine writes through RAM mode; the host puts a link in the file's place.
             fs::rename(t.root / "victim.txt", t.root / "old.txt");
             // By now the open, the seek and the 'J' are done, and only the close remains. The
             // close has to answer 0x80, and the later snapshot must still find "secret" in
             // secret.txt.
             fs::create_symlink("../secret.txt", t.root / "victim.txt");
         }},
        {"write-back after a folder became a link outside",
         openSteps("sub/inner.txt,R,A") + Steps{seek0, putChar('J'), close0}, s1(0x80), [](LinkTree& t) {
             // Goes on only while sub is a real folder holding inner.txt, as it is in a fresh
             // tree.
             if (fs::is_symlink(t.root / "sub") || !fs::exists(t.root / "sub/inner.txt")) return;
             fs::rename(t.root / "sub", t.root / "sub.old");
             // outdir has no inner.txt, so a write-back that followed this link would create one,
             // and the snapshot would show it as a new entry.
             fs::create_symlink("../outdir", t.root / "sub");
         }},
        // searches, attributes, access
        {"list the parent", {{FINDFIRST, findRequest("up/*")}}, s1(0xE0)},
        {"list a folder outside", {{FINDFIRST, findRequest("out_dir/*")}}, s1(0xE0)},
        {"find a link outside", {{FINDFIRST, findRequest("out_file")}}, s1(0xE0)},
        {"find a link loop", {{FINDFIRST, findRequest("loop_a")}}, s1(0xE0)},
        {"attributes of a file outside", {{GETATTRIB, attrib(0, 0, "out_file")}}, s1(0x0B)},
        {"attributes through the parent", {{GETATTRIB, attrib(0, 0, "up/secret.txt")}}, s1(0x0B)},
        {"access to a file outside, reading", {{ACCESS, "out_file,R"}}, s1(0xC0), {}, {}, OUTSIDE},
        {"access to a file outside, writing", {{ACCESS, "abs_out,W"}}, s1(0xC0)},
        {"access to a dangling link outside", {{ACCESS, "dang_out,W"}}, s1(0xC0)},
        {"access through the parent", {{ACCESS, "up/secret.txt,W"}}, s1(0xCB)},
        {"access to a link inside", {{ACCESS, "in_file,W"}}, s1(0x60)},
        {"read-only on a file outside", {{SETATTRIB, attrib(0x04, 0x10, "out_file")}}, s1(0x00), {}, {}, OUTSIDE},
        {"read-only on all, links among them", {{SETATTRIB, attrib(0x04, 0x10, "*")}}, s1(0x00),
         {}, [](const LinkTree& t) { EXPECT_EQ(fs::status(t.root / "file.txt").permissions() & fs::perms::owner_write,
                                               fs::perms::none); }},
        {"read-only through the parent", {{SETATTRIB, attrib(0x04, 0x10, "up/secret.txt")}}, s1(0x0B)},
        // deleting, renaming, moving
        {"delete a link outside: the link only", {{DELETE, "out_file"}}, s1(0x00),
         {}, [](const LinkTree& t) { EXPECT_FALSE(t.has("out_file")); }},
        {"delete a link inside: the link only", {{DELETE, "in_file"}}, s1(0x00),
         {}, [](const LinkTree& t) {
             EXPECT_FALSE(t.has("in_file"));
             // The target must keep its content, which tells removing the link apart from emptying
             // the file through it.
             EXPECT_EQ(e2e::readFile(t.root / "file.txt"), "inside");
         }},
        {"delete everything", {{DELETE, "*"}}, s1(0x00), {}, [](const LinkTree& t) {
             for (const char* gone : {"out_file", "abs_out", "out_dir", "up", "dang_out", "loop_a", "file.txt"})
                 EXPECT_FALSE(t.has(gone)) << gone;
             // in_dir leads to a folder inside, so a file delete passes over it as it does over
             // sub. out_dir also names a folder, but one outside; it is not seen as a folder, and
             // the link goes.
             EXPECT_TRUE(t.isLink("in_dir")) << "a folder to the machine";
             EXPECT_TRUE(fs::is_directory(t.root / "sub"));
         }},
        {"delete through the parent", {{DELETE, "up/secret.txt"}}, s1(0x0B)},
        {"delete in a folder outside", {{DELETE, "out_dir/keep"}}, s1(0x0B)},
        {"rename a link outside: the link only", {{RENAME, two("out_file", "renamed")}}, s1(0x00),
         {}, [](const LinkTree& t) { EXPECT_TRUE(t.isLink("renamed")); }},
        {"rename onto a link's name", {{RENAME, two("file.txt", "dang_out")}}, s1(0x00),
         {}, [](const LinkTree& t) { EXPECT_TRUE(fs::is_regular_file(t.root / "file.txt")); }},
        {"rename through the parent", {{RENAME, two("up/secret.txt", "x")}}, s1(0x0B)},
        {"move a folder out", {{MOVE, two("sub", "out_dir/")}}, s1(0x0B)},
        {"move a folder out through the parent", {{MOVE, two("sub", "up/")}}, s1(0x0B)},
        {"move a folder in", {{MOVE, two("up/outdir", "sub/")}}, s1(0x0B)},
        {"move a link to a folder outside", {{MOVE, two("out_dir", "sub/")}}, s1(0x00),
         {}, [](const LinkTree& t) { EXPECT_TRUE(t.isLink("out_dir")); }, OUTSIDE},
        {"move a link to a folder inside: the link", {{MOVE, two("in_dir", "sub/")}}, s1(0x00),
         {}, [](const LinkTree& t) {
             // The link's text is still "sub", which from its new place means sub/sub and leads
             // nowhere. isLink looks at the link itself, so the check holds all the same.
             EXPECT_TRUE(t.isLink("sub/in_dir"));
             // Shows that the link was moved and the folder it names stayed where it was.
             EXPECT_TRUE(fs::exists(t.root / "sub/inner.txt"));
         }},
        {"make a folder outside", {{MAKEDIR, "up/newdir"}}, s1(0x0B)},
        {"make a folder in a folder outside", {{MAKEDIR, "out_dir/newdir"}}, s1(0x0B)},
        {"make a folder where a link dangles outside", {{MAKEDIR, "dang_out"}}, s1(0x0B), {}, {}, OUTSIDE},
        {"make a folder through a link inside", {{MAKEDIR, "in_dir/newdir"}}, s1(0x00),
         {}, [](const LinkTree& t) { EXPECT_TRUE(fs::is_directory(t.root / "sub/newdir")); }},
        {"remove a folder outside", {{REMAKEDIR, "out_dir/emptysub"}}, s1(0x0B)},
        {"remove a folder outside through the parent", {{REMAKEDIR, "up/outdir/emptysub"}}, s1(0x0B)},
        {"remove a link to a folder outside", {{REMAKEDIR, "out_dir"}}, s1(0x0B)},
        // the current folder
        {"the parent as current folder", {{SETDEFAULTPATH, "up"}}, s1(0x0B)},
        {"a folder outside as current folder", {{SETDEFAULTPATH, "out_dir"}}, s1(0x0B)},
        {"a link loop as current folder", {{SETDEFAULTPATH, "loop_a"}}, s1(0x0B)},
        {"the parent resolved", {{GETDEFAULTPATH, "up"}}, s1(0x20) + "/"},
        {"a folder link inside as current folder", Steps{{SETDEFAULTPATH, "in_dir"}} + openSteps("inner.txt,R") + Steps{blockRead},
         s1(0xE0) + "inner"},
    };
    return table;
}

class Links : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { resolveByWalk(GetParam()); }
    // The switch is global to the process, so it is put back for tests outside this fixture.
    void TearDown() override { resolveByWalk(false); }
};

TEST_P(Links, NoCommandReachesOutsideAndLinksInsideWork) {
    for (const Row& r : rows()) {
        SCOPED_TRACE(r.name);
        LinkTree tree;
        // Declared after the tree and so destroyed before it: open files are closed while their
        // folder still exists.
        InProcess server(tree.root);
        std::string answer;
        for (std::size_t i = 0; i < r.steps.size(); ++i) {
            // The host changes just before the last step, when the earlier steps have already been
            // accepted. For the write-back rows that is between the write and the close.
            if (r.before && i + 1 == r.steps.size()) r.before(tree);
            answer = server.call(r.steps[i]);
            ASSERT_FALSE(answer.empty()) << "no answer to step " << i;
        }
        EXPECT_EQ(e2e::printable(answer), e2e::printable(r.answer));
        if (r.check) r.check(tree);
        // A file still open may hold changes not yet written. Closing before the snapshot makes
        // any write that went astray visible in it.
        closeAllFiles();
        EXPECT_EQ(snapshot(tree.dir.path(), tree.root), tree.outside) << "outside the exported folder";
        const std::string log = server.logText();
        // The test is only for a first byte other than 0, so rows that succeed with 0x60 or 0xE0
        // must also have left something in the log.
        if (r.answer[0] != 0) {
            EXPECT_NE(log, "") << "a refusal is logged";
        }
        EXPECT_NE(log.find(r.logged), std::string::npos) << log;
    }
}

TEST_P(Links, ListingsShowNoLinkLeadingNowhere) {
    LinkTree tree;
    InProcess server(tree.root);
    std::vector<std::string> names;
    HostSearch search;
    // A result of 0 means search.entry holds the next match; any other value ends the loop, so an
    // empty listing would leave names empty.
    for (int r = startSearch(search, exportedFolder + "*", 0); r == 0; r = nextEntry(search))
        names.push_back(search.entry.name);
    endSearch(search);
    // dang_in is missing although it points inside, because its target does not exist. Links
    // leading outside and the loop are hidden as well.
    EXPECT_EQ(names, (std::vector<std::string>{"file.txt", "in_abs", "in_dir", "in_file", "sub", "victim.txt"}));
    names.clear();
    // The name search lists the entries themselves, so all 14 names appear, including the 8 that
    // the search above leaves out.
    for (int r = startNameSearch(search, exportedFolder + "*"); r == 0; r = nextEntry(search))
        names.push_back(search.entry.name);
    endSearch(search);
    EXPECT_EQ(names, (std::vector<std::string>{"abs_out", "dang_in", "dang_out", "file.txt", "in_abs", "in_dir",
                                               "in_file", "loop_a", "loop_b", "out_dir", "out_file", "sub", "up",
                                               "victim.txt"}));
    // A link inside shows what it names.
    ASSERT_EQ(startSearch(search, exportedFolder + "in_dir", 0), 0);
    EXPECT_EQ(search.entry.attributes, HA_FOLDER);
    ASSERT_EQ(startSearch(search, exportedFolder + "in_file", 0), 0);
    // Six is the length of "inside". The link's own text, "file.txt", would give 8.
    EXPECT_EQ(search.entry.size, 6u);
    endSearch(search);
}

TEST_P(Links, OutsideMeansTheLinkOrAFolderOnTheWay) {
    LinkTree tree;
    InProcess server(tree.root);
    // One link outside on the way is enough: dang_out/x counts as outside though nothing exists
    // there. A loop or a missing name leads nowhere, which is not the same as outside.
    const std::pair<const char*, bool> rows[] = {
        {"out_file", true},  {"abs_out", true},    {"up", true},           {"up/x", true},    {"out_dir/keep", true},
        {"dang_out", true},  {"dang_out/x", true}, {"in_file", false},     {"in_abs", false}, {"dang_in", false},
        {"loop_a", false},   {"nothing", false},   {"in_dir/inner.txt", false}, {"sub/up_in", false},
    };
    for (const auto& [rel, outside] : rows) EXPECT_EQ(leadsOutside(exportedFolder + rel), outside) << rel;
    EXPECT_TRUE(leadsOutside(tree.dir.path().string() + "/secret.txt")) << "a path beside the exported folder";
}

// The parameter goes to resolveByWalk, so false runs each test with the kernel's resolution and
// true with the walk. The lambda puts the variant into the test's name.
INSTANTIATE_TEST_SUITE_P(Resolve, Links, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "ByWalk" : "ByKernel"; });

// The real program, as the machine meets it.
TEST(LinksServed, LinksOutsideAreNotFoundAndInsideWork) {
    LinkTree tree;
    machine::Server server(TVFSD_EXE, tree.root);
    ASSERT_TRUE(server.started()) << server.process.output();
    // Unlike the table above, these rows share one tree and one server and run in order. Deleting
    // out_file therefore comes last, after the row that tries to open it.
    const std::pair<Steps, std::string> rows[] = {
        {openSteps("out_file,R"), s1(0xCB)},
        {openSteps("dang_out,W"), s1(0xCB)},
        {openSteps("in_abs,R") + Steps{blockRead, close0}, s1(0x60)},
        {{{FINDFIRST, findRequest("up/*")}}, s1(0xE0)},
        {{{SETDEFAULTPATH, "out_dir"}}, s1(0x0B)},
        {{{MAKEDIR, "up/newdir"}}, s1(0x0B)},
        {{{DELETE, "out_file"}}, s1(0x00)},
    };
    for (const auto& [steps, status] : rows) {
        std::optional<machine::Answer> a;
        // Only the last answer is kept. For in_abs that is the answer to the close, which is why
        // 0x60 is expected there and not the file's text.
        for (const Step& s : steps) a = server.client.call(s.code, s.payload);
        ASSERT_TRUE(a) << server.process.output();
        EXPECT_EQ(e2e::printable(a->payload), e2e::printable(status)) << e2e::printable(steps.back().payload);
    }
    // The log names CMD_PUTCHAR because the open is carried out by the zero character that ends
    // the name, not by the command that began it.
    EXPECT_TRUE(server.process.waitForOutput(
        "] CMD_PUTCHAR - Error: '" + tree.root.string() + "/out_file' leads outside the exported folder\n"));
    // The server is ended before the tree is examined, so it can no longer change anything while
    // the snapshot is taken.
    EXPECT_EQ(server.quit(), 0);
    EXPECT_FALSE(tree.has("out_file"));
    EXPECT_EQ(snapshot(tree.dir.path(), tree.root), tree.outside);
}

}  // namespace
