// End-to-end test helper: runs a built program in a fresh temporary folder
// with given arguments, standard input and files, and compares its exit
// status, standard output, standard error and the files it leaves behind.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <sys/types.h>
#include <vector>

namespace e2e {

// Relative path inside the run folder -> file content (bytes).
using Files = std::map<std::string, std::string>;

// A fresh folder below the system's temporary folder, removed on destruction
// unless keep() was called (used to leave a failing case behind for a look).
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    TempDir(TempDir&& other) noexcept;
    TempDir& operator=(TempDir&& other) noexcept;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }
    void keep() { keep_ = true; }

private:
    void removeTree();

    std::filesystem::path path_;
    bool keep_ = false;
};

std::string readFile(const std::filesystem::path& p);
void writeFile(const std::filesystem::path& p, const std::string& bytes);
// Bytes from a list of values, e.g. bytes({0xFF, 0x00}).
std::string bytes(std::initializer_list<int> values);
// A string of n copies of c.
inline std::string fill(std::size_t n, char c) { return std::string(n, c); }

// A started program: its process and the parent's ends of its standard
// streams (-1 where there is none).
struct Child {
    pid_t pid = -1;
    int input = -1;   // writes to its standard input
    int output = -1;  // reads its standard output, and its errors when merged
    int errors = -1;  // reads its standard error
};

struct SpawnOptions {
    // A tty descriptor that becomes its standard input, in a session of its
    // own whose controlling terminal it is unless `controlling` is false.
    int terminal = -1;
    bool controlling = true;
    bool mergeErrors = false;  // standard error on the output pipe
};

// Starts `program` (also its argv[0]) with `args` in folder `cwd`, as a shell
// would: SIGPIPE has its default action there. Every other descriptor of the
// caller closes at the exec.
Child spawn(const std::string& program, const std::vector<std::string>& args, const std::filesystem::path& cwd,
            const SpawnOptions& options = {});

struct Result {
    int status = -1;          // exit status, or 128 + signal number
    bool timedOut = false;
    std::string out;          // standard output
    std::string err;          // standard error
};

// Runs program with args (argv[0] is the program path) in folder cwd,
// feeding it stdinData. A run longer than timeout is killed.
Result runProgram(const std::string& program, const std::vector<std::string>& args,
                  const std::filesystem::path& cwd, const std::string& stdinData = {},
                  std::chrono::milliseconds timeout = std::chrono::seconds(30));

// One row of a table of end-to-end cases.
struct Case {
    std::string name;
    std::vector<std::string> args;
    Files files = {};                          // written into the run folder first
    int status = 0;
    std::optional<std::string> out = {};       // expected stdout; unset = not compared
    std::optional<std::string> err = {};       // expected stderr; unset = not compared
    Files expectFiles = {};                    // files that must exist with this content
    std::vector<std::string> absent = {};      // files that must not exist afterwards
    std::string in = {};                       // standard input
};

inline std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.name; }

// Runs one case in a fresh folder and reports every difference as a test
// failure. Returns the folder (still present) for further checks by the caller.
TempDir runCase(const std::string& program, const Case& c);

// Printable form of bytes for failure messages: escapes control bytes.
std::string printable(const std::string& bytes);

}  // namespace e2e
