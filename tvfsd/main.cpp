// tvfsd: exports one host folder to a Torva machine over a serial line.
#include "server.hpp"

#include <string>
#include <vector>

int main(int argc, char** argv) { return tvfsdMain(std::vector<std::string>(argv + 1, argv + argc)); }
