// Machine paths onto the exported folder, the shared name operations, and the
// current-folder commands end to end.
#include "e2e.hpp"
#include "machineClient.hpp"
#include "openFiles.hpp"
#include "pathMapping.hpp"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// An exported folder holding a/b/, Games/Chess/, .hidden/, docs.txt and
// ReadMe.TXT, with a file beside it that no machine path may reach.
struct ExportTree {
    e2e::TempDir dir;
    // Initialised from dir, so dir has to stay declared before it.
    fs::path root = dir / "export";
    ExportTree() {
        fs::create_directories(root / "a/b");
        fs::create_directories(root / "Games/Chess");
        fs::create_directories(root / ".hidden");
        e2e::writeFile(root / "docs.txt", "docs");
        e2e::writeFile(root / "ReadMe.TXT", "read me");
        e2e::writeFile(dir / "sentinel.txt", "outside");
    }
};

// The name operations under test read two globals, exportedFolder and defaultPath. Each test
// therefore gets its own tree, and both ends of the fixture clear the current folder, so no test
// inherits one left by another.
struct PathMapping : ::testing::Test {
    ExportTree tree;
    void SetUp() override {
        // A fatal failure in SetUp makes gtest skip the test body, so no row runs against a folder
        // that was not exported.
        ASSERT_TRUE(exportFolder(tree.root.string()));
        defaultPath.clear();
    }
    void TearDown() override {
        endExport();
        defaultPath.clear();
    }
    // "@" stands for the exported folder.
    std::string host(const std::string& expected) const {
        // exportedFolder ends in a slash, so the rest is appended as it is: "@a/b/" becomes the
        // exported folder followed by "a/b/". Text without a leading "@", the empty string
        // included, comes back unchanged.
        return expected.empty() || expected[0] != '@' ? expected : exportedFolder + expected.substr(1);
    }
};

// One call: the current folder, the path from the machine, and the expected result and host path.
// A result of -1 goes with an empty host path; 0 and 1 both deliver one.
struct ResolveRow {
    const char* current;
    const char* path;
    int result;
    const char* host;
};

// Both resolvers share this signature, so one loop serves both tables. It sets defaultPath
// directly instead of going through the set command, so rows spell the current folder as it is
// stored, without slashes at either end.
void expectResolved(const PathMapping& t, const std::vector<ResolveRow>& rows,
                    int (*resolve)(std::string_view, std::string&)) {
    for (const ResolveRow& r : rows) {
        defaultPath = r.current;
        // Seeded so that a resolver which fails without clearing its output is caught: the -1 rows
        // expect an empty string, not "junk".
        std::string hostPath = "junk";
        EXPECT_EQ(resolve(r.path, hostPath), r.result) << r.current << " | " << r.path;
        EXPECT_EQ(hostPath, t.host(r.host)) << r.current << " | " << r.path;
    }
}

// Result 0 means an existing folder, given in the host's spelling with a slash at its end; 1 still
// names a path, but without that slash. Climbing stops at the exported folder: from a/b,
// "../../../etc" goes to a, to the root, stays there and ends as "@etc". Three dots climb one
// level, just as two do.
TEST_F(PathMapping, FolderPaths) {
    expectResolved(*this, {
        {"", "", 0, "@"},
        {"", "/", 0, "@"},
        {"a", "b/", 0, "@a/b/"},
        {"a", "/a/b", 0, "@a/b/"},
        {"a", "/", 0, "@"},
        {"a", "..", 0, "@"},
        {"", "/../..", 0, "@"},
        {"a/b", "../../../etc", 1, "@etc"},
        {"a/b", "...", 0, "@a/"},
        {"a/b", "./.", 0, "@a/b/"},
        {"", "a//b///", 0, "@a/b/"},
        {"", "games\\CHESS\\", 0, "@Games/Chess/"},
        {"", "G*/?hess", 0, "@Games/Chess/"},
        {"", "new", 1, "@new"},
        {"", "missing/new", 1, "@missing/new"},
        {"", "missing/new/x", -1, ""},
        {"", ".hidden", 1, "@.hidden"},
        {"", "..x/", 1, "@..x"},
        {"", "docs.txt/x", 1, "@docs.txt/x"},
    }, resolveDirPath);
}

// Unlike the folder resolver, this one leaves the last part of the path as given and does not ask
// whether it exists: "games/x" becomes "@Games/x", yet "readme.txt" keeps its lower case and
// "*.txt" its joker. The folders before it must exist, and the last part may not be a climb.
TEST_F(PathMapping, FilePaths) {
    expectResolved(*this, {
        {"a", "b/c.txt", 0, "@a/b/c.txt"},
        {"a", "/c.txt", 0, "@c.txt"},
        {"a/b", "../../../etc", 0, "@etc"},
        {"", "a/../../x", 0, "@x"},
        {"", "games/x", 0, "@Games/x"},
        {"", "a/*.txt", 0, "@a/*.txt"},
        {"", "readme.txt", 0, "@readme.txt"},
        {"a", ".", 0, "@a/."},
        {"", "", 0, "@"},
        {"", "missing/x", -1, ""},
        {"", "new/", -1, ""},
        {"", "..", -1, ""},
        {"", "/..", -1, ""},
        {"a", "b/...", -1, ""},
    }, resolvePath);
}

TEST_F(PathMapping, HostPathsLongerThan259AreNotFound) {
    // The characters left for the machine's part of the path. With an exported folder of 30
    // characters, room is 229, and "a/" plus 227 letters brings the host path to exactly 259.
    // Since a exists, only the length can decide the outcome.
    const std::size_t room = MAX_HOST_PATH - exportedFolder.size();
    const std::string fits = "a/" + std::string(room - 2, 'n');
    std::string hostPath;
    EXPECT_EQ(resolvePath(fits, hostPath), 0);
    EXPECT_EQ(hostPath.size(), MAX_HOST_PATH);
    // No such folder exists, hence 1 instead of 0, but at the limit the name is still delivered
    // whole.
    EXPECT_EQ(resolveDirPath(fits, hostPath), 1);
    EXPECT_EQ(hostPath.size(), MAX_HOST_PATH);
    // One character more, and the path is emptied, not cut: a shortened path could name a
    // different file.
    EXPECT_NE(resolvePath(fits + "n", hostPath), 0);
    EXPECT_EQ(hostPath, "");
    EXPECT_EQ(resolveDirPath(fits + "n", hostPath), -1);
    EXPECT_EQ(hostPath, "");
}

TEST_F(PathMapping, RemovedCurrentFolderLeavesRelativePathsNowhere) {
    fs::create_directory(tree.root / "gone");
    // The folder exists when it becomes current and is removed afterwards. Even "..", which by its
    // text alone would lead back to the root, must then fail, while a path with a leading slash
    // does not depend on the current folder.
    defaultPath = "gone";
    fs::remove(tree.root / "gone");
    std::string hostPath;
    EXPECT_NE(resolvePath("x.txt", hostPath), 0);
    EXPECT_EQ(resolveDirPath("..", hostPath), -1);
    EXPECT_EQ(resolvePath("/x.txt", hostPath), 0);
    EXPECT_EQ(hostPath, exportedFolder + "x.txt");
}

// The twins need a host file system that tells upper from lower case; otherwise the second write
// would replace the first file and the exact-spelling rows would prove nothing.
TEST_F(PathMapping, ExistingFilesTakeTheHostSpelling) {
    fs::create_directory(tree.root / "twins");
    e2e::writeFile(tree.root / "twins/Note", "1");
    e2e::writeFile(tree.root / "twins/NOTE", "2");
    const std::pair<const char*, const char*> rows[] = {
        {"@readme.txt", "@ReadMe.TXT"},
        {"@ReadMe.TXT", "@ReadMe.TXT"},
        {"@README.TXT", "@ReadMe.TXT"},
        {"@twins/NOTE", "@twins/NOTE"},   // the exact spelling wins
        {"@twins/Note", "@twins/Note"},
        {"@games", "@games"},             // a folder is no file
        {"@new.txt", "@new.txt"},
        {"@read*.txt", "@read*.txt"},
        {"@a/", "@a/"},
    };
    for (auto [given, spelt] : rows) EXPECT_EQ(hostSpelling(host(given)), host(spelt)) << given;
}

// A "?" keeps the character in its place, a letter replaces it, and "*" copies on: "?X*" on ABC
// keeps A, puts X for B and copies C. In "*.TXT" the star stops at the dot of READ.ME. A dot left
// at the end is dropped, as "*." on FILE shows.
TEST(NameOperations, RenamePattern) {
    const std::tuple<const char*, const char*, const char*> rows[] = {
        {"READ.ME", "*.TXT", "READ.TXT"},
        {"FILE", "*.", "FILE"},
        {"ABC", "?X*", "AXC"},
        {"A", "??", "A"},
        {"DATA.TXT", "*.BAK", "DATA.BAK"},
        {"LETTER.DOC", "X*", "XETTER.DOC"},
        {"x.", "*.*", "x"},
        {"notes", "*", "notes"},
        {"ab", "wxyz", "wxyz"},
        {"abc.def", "??.*", "ab..def"},  // the dot replaces the c
    };
    for (auto [name, pattern, renamed] : rows)
        EXPECT_EQ(applyRenamePattern(name, pattern), renamed) << name << " " << pattern;
}

// Only digits at the very start that run straight into a colon are a drive number; they go
// together with the colon, so "7:" leaves an empty path.
TEST(NameOperations, DriveNumber) {
    const std::pair<const char*, const char*> rows[] = {
        {"0:foo", "foo"}, {"12:/a/b", "/a/b"}, {":foo", ":foo"}, {"1foo", "1foo"},
        {"a1:x", "a1:x"}, {"7:", ""},           {"", ""},
    };
    for (auto [path, stripped] : rows) EXPECT_EQ(stripDriveNumber(path), stripped) << path;
}

// Each comma must be followed by exactly one known letter, with blanks around it allowed. "RW" in
// one field and an empty last field are both errors.
TEST(NameOperations, TypeLetters) {
    struct Row { std::string text; int result; std::string name; unsigned flags; };
    const Row rows[] = {
        {"notes", 0, "notes", 0},
        {"data.txt,R", 0, "data.txt", FT_READ},
        {"log, W ,A", 0, "log", FT_WRITE | FT_APPEND},
        {"f,r,w", 0, "f", FT_READ | FT_WRITE},
        {"p,S,P", 0, "p", FT_S | FT_P},
        {"data.txt,RW", -1, "", 0},
        {"data.txt,X", -1, "", 0},
        {"data.txt,", -1, "", 0},
        {"data.txt,R,", -1, "", 0},
    };
    // Taken by value, and the text copied once more, because parseTypeSpec shortens the name in
    // place.
    for (Row r : rows) {
        // Starts with bits set, so the "notes" row also proves that the parser clears the flags
        // when no letter is given.
        unsigned flags = 0xFF;
        std::string name = r.text;
        ASSERT_EQ(parseTypeSpec(name, flags), r.result) << r.text;
        if (r.result != 0) continue;
        EXPECT_EQ(name, r.name) << r.text;
        EXPECT_EQ(flags, r.flags) << r.text;
    }
}

// ---- the current-folder commands, end to end ----------------------------------

constexpr std::uint8_t GET = 0x8E, SET = 0x8F;

// One request and everything it must cause: the answer's status byte, the text after it, and the
// lines the server logs.
struct Step {
    std::uint8_t code;
    std::string request;
    std::uint8_t status;
    std::string text;     // behind the status
    std::vector<std::string> log;  // its log lines, without their numbers
};

TEST(CurrentFolder, GetAndSetOverTheLine) {
    ExportTree tree;
    machine::Server server(TVFSD_EXE, tree.root);
    ASSERT_TRUE(server.started()) << server.process.output();
    // Taken before the first command, so that the last check can compare the whole output exactly.
    const std::string startLines = server.process.output();
    // An empty path travels as a single zero byte, not as a request without content.
    const std::string empty(1, '\0');
    // The order matters, because the server keeps the current folder from step to step. A get with
    // a path only looks: after "..", "nothere" is still sought below Games/Chess. A failed set
    // changes nothing either, as the get after the two failures shows.
    const Step steps[] = {
        {GET, empty, 0x60, "/", {"CMD_GETDEFAULTPATH - '/'\n"}},
        {GET, "a", 0x60, "a/", {"CMD_GETDEFAULTPATH - 'a/'\n"}},
        {GET, "nothere", 0x20, "/", {"CMD_GETDEFAULTPATH - path not found: 'nothere'\n", "CMD_GETDEFAULTPATH - '/'\n"}},
        {GET, "a/x/y", 0x20, "/", {"CMD_GETDEFAULTPATH - path not found: ''\n", "CMD_GETDEFAULTPATH - '/'\n"}},
        {SET, "games/chess", 0x00, "", {"CMD_SETDEFAULTPATH - new path: 'Games/Chess'\n"}},
        {GET, empty, 0x60, "Games/Chess", {"CMD_GETDEFAULTPATH - 'Games/Chess'\n"}},
        {GET, "..", 0x60, "Games/", {"CMD_GETDEFAULTPATH - 'Games/'\n"}},
        {GET, "/", 0x60, "", {"CMD_GETDEFAULTPATH - ''\n"}},
        {GET, "nothere", 0x20, "Games/Chess", {"CMD_GETDEFAULTPATH - path not found: 'Games/Chess/nothere'\n",
         "CMD_GETDEFAULTPATH - 'Games/Chess'\n"}},
        {SET, "nothere", 0x0B, "", {"CMD_SETDEFAULTPATH - path not found: 'nothere'\n"}},
        {SET, empty, 0x0B, "", {"CMD_SETDEFAULTPATH - path not found: ''\n"}},
        {GET, empty, 0x60, "Games/Chess", {"CMD_GETDEFAULTPATH - 'Games/Chess'\n"}},
        {SET, "../../../..", 0x00, "", {"CMD_SETDEFAULTPATH - new path: ''\n"}},
        {SET, "\\A\\B\\", 0x00, "", {"CMD_SETDEFAULTPATH - new path: 'a/b'\n"}},
        {SET, "/", 0x00, "", {"CMD_SETDEFAULTPATH - new path: ''\n"}},
        {GET, empty, 0x60, "/", {"CMD_GETDEFAULTPATH - '/'\n"}},
    };
    std::string log;
    // Counts log lines, not steps: a get that fails logs two lines and so uses up two numbers.
    unsigned line = 0;
    for (const Step& s : steps) {
        std::optional<machine::Answer> a = server.client.call(s.code, s.request);
        ASSERT_TRUE(a) << s.request << "\n" << server.process.output();
        // The answer repeats the command code with bit 0x40 set, so 0x8E is answered by 0xCE.
        EXPECT_EQ(a->code, s.code | 0x40);
        EXPECT_EQ(e2e::printable(a->payload), e2e::printable(static_cast<char>(s.status) + s.text)) << s.request;
        for (const std::string& l : s.log) {
            char number[16];
            std::snprintf(number, sizeof number, "[%06u] ", line++);
            log += number + l;
        }
    }
    // The output arrives through another process, so it is awaited before the server is told to
    // quit. The exact comparison afterwards shows that quitting added no line.
    EXPECT_TRUE(server.process.waitForOutput(log)) << server.process.output();
    EXPECT_EQ(server.quit(), 0);
    EXPECT_EQ(server.process.output(), startLines + log);
}

}  // namespace
