// The server program: command line, start-up, serving, shutdown.
#pragma once

#include <string>
#include <vector>

struct ServerSettings {
    std::string portName = "com1:";  // comN: or a /dev/ path
    long baud = 115200;
    std::string folder;              // the exported folder argument
    bool folderGiven = false;
    bool readOnly = false;           // -r: the machine may not change the folder
};

// Reads the arguments (without the program name); false when the usage
// must be printed.
bool parseArguments(const std::vector<std::string>& args, ServerSettings& settings);
void printUsage();
// The device of a port name: a /dev/ path as it is, comN: (or comN) as
// /dev/ttyS(N-1); empty when the name is neither.
std::string portDevice(const std::string& portName);
// Opens the port, fixes the exported folder, serves until the operator quits
// and shuts down. Returns the exit code: 1 when the server could not start.
int runServer(const ServerSettings& settings);
// The whole program.
int tvfsdMain(const std::vector<std::string>& args);
