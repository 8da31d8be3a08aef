#include "server.hpp"

#include "dirCommands.hpp"
#include "link.hpp"
#include "openFiles.hpp"
#include "pathMapping.hpp"
#include "platform/hostFs.hpp"
#include "platform/keyboard.hpp"
#include "platform/serialPort.hpp"
#include "platform/serverLog.hpp"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

namespace {

constexpr long MIN_BAUD = 1200;
constexpr long MAX_BAUD = 115200;

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// A decimal number at the start of `text`, as scanf's %ld reads one.
bool readNumber(const std::string& text, long& value) {
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(begin, &end, 10);
    if (end == begin) return false;
    value = errno == ERANGE ? (v < 0 ? -1 : MAX_BAUD + 1) : v;
    return true;
}

// On this host a leading '/' also begins every absolute path: such an
// argument is a path when it names something or holds a second '/'.
bool isOption(const std::string& arg) {
    if (startsWith(arg, "-")) return true;
    if (!startsWith(arg, "/")) return false;
    struct stat st;
    return arg.find('/', 1) == std::string::npos && stat(arg.c_str(), &st) != 0;
}

enum class OptionResult { done, usage, folder };

OptionResult applyOption(const std::string& arg, ServerSettings& s) {
    std::string rest = arg.size() > 2 ? arg.substr(2) : std::string();
    long number = 0;
    switch (std::toupper(static_cast<unsigned char>(arg.size() > 1 ? arg[1] : '\0'))) {
    case 'B':
        if (!readNumber(rest, number)) return OptionResult::usage;
        s.baud = number;
        return OptionResult::done;
    case 'P':
        if (!readNumber(rest, number)) return OptionResult::usage;
        s.portName = "com" + std::to_string(number) + ":";
        return OptionResult::done;
    case 'R':
        if (!rest.empty()) return OptionResult::usage;
        s.readOnly = true;
        return OptionResult::done;
    case 'H':
    case '?':
        return OptionResult::usage;
    default:
        return OptionResult::folder;
    }
}

void defaultFolder(ServerSettings& s) {
    if (!s.folderGiven) s.folder = hostFolderExists("./tvfs") ? "./tvfs/" : "./";
    if (s.folder.empty() || s.folder.back() != '/') s.folder += '/';
}

}  // namespace

bool parseArguments(const std::vector<std::string>& args, ServerSettings& s) {
    std::size_t first = 0;
    if (!args.empty() && ((args[0].size() > 2 && startsWith(args[0], "com")) || startsWith(args[0], "/dev/"))) {
        s.portName = args[0];
        first = 1;
    }
    for (std::size_t i = first; i < args.size(); ++i) {
        const std::string& arg = args[i];
        OptionResult r = isOption(arg) ? applyOption(arg, s) : OptionResult::folder;
        if (r == OptionResult::usage) return false;
        if (r == OptionResult::folder) {
            // An empty argument (an unset shell variable, say) would become
            // "/" and export the whole file system.
            if (s.folderGiven || arg.empty()) return false;
            s.folder = arg;
            s.folderGiven = true;
        }
        if (s.baud < MIN_BAUD || s.baud > MAX_BAUD) return false;
    }
    return true;
}

void printUsage() {
    static constexpr const char* lines[] = {
        "\nParameters:",
        "tvfsd [portname] [-pPortnumber] [-bBaudrate] [-r] [exported_folder]\n",
        "valid portnames: /dev/XXX (Linux) or comN: (Windows)",
        "valid ports : -p1 ... -pn for COM1-COMn (TTYS0-TTYSn)",
        "default port: -p1, default Baudrate: -b115200",
        "read-only export: -r (the machine reads and searches, changes nothing)",
        "default folder:  ./tvfs  or, if ./tvfs does not exist, ./\n",
    };
    for (const char* line : lines) std::puts(line);
}

std::string portDevice(const std::string& portName) {
    if (startsWith(portName, "/dev/")) return portName;
    if (!startsWith(portName, "com")) return {};
    std::size_t i = 3;
    int n = 0;
    while (i < portName.size() && std::isdigit(static_cast<unsigned char>(portName[i])) && n < 10000)
        n = n * 10 + (portName[i++] - '0');
    bool digits = i > 3;
    if (i < portName.size() && portName[i] == ':') ++i;
    if (!digits || i != portName.size() || n < 1) return {};
    return serialDeviceForPort(n);
}

int runServer(const ServerSettings& s) {
    std::string device = portDevice(s.portName);
    if (device.empty() || !openSerialPort(device, s.baud)) {
        serverLog("Error in serial port configuration\n");
        return 1;
    }
    closeAllFiles();
    lastSearchSlot = 0;
    resetLink();

    if (!exportFolder(s.folder)) {
        serverLog("\nFileserver Error: initial path not found\n");
        closeSerialPort();
        return 1;
    }
    defaultPath.clear();
    exportReadOnly = s.readOnly;

    // The quit key works from the moment the note about it shows.
    attachKeyboard(std::make_unique<ConsoleKeyboard>());
    std::printf("Fileserver started, port=%s, baud=%li\n", s.portName.c_str(), s.baud);
    std::printf("exported folder:  %s\n", exportedFolder.c_str());
    if (exportReadOnly) std::printf("read-only export: the machine changes nothing in it\n");
    std::printf("\n");
    std::printf("Note: Push 'X' to quit this server program\n\n");

    runIdleLoop();
    closeAllFiles();
    endExport();
    closeSerialPort();
    attachKeyboard(nullptr);
    return 0;
}

int tvfsdMain(const std::vector<std::string>& args) {
    // Log lines reach a pipe or a service manager as they happen.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::puts("\ntvfsd - Torva remote file-system server, version 2.3");
    ServerSettings settings;
    if (!parseArguments(args, settings)) {
        printUsage();
        return 1;
    }
    defaultFolder(settings);
    std::puts("");
    installStopSignals();
    // A log whose reader has gone must not end the server while the machine
    // still holds files open: only the log lines are lost.
    std::signal(SIGPIPE, SIG_IGN);
    // Under a file-size limit a write past it fails (and is answered as a
    // write error) instead of killing the server with files still open.
    std::signal(SIGXFSZ, SIG_IGN);
    return runServer(settings);
}
