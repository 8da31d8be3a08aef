// Host paths of the exported folder.
#pragma once

#include <string>

// The exported folder, ending with '/', fixed at start-up.
extern std::string exportedFolder;
// The machine's current folder below it, without leading or trailing separator.
extern std::string defaultPath;

// The folder part of host path `path` in `folder`: 0 when that folder exists.
int hostDirOf(const std::string& path, std::string& folder);
// The text after the last '/' or '\'.
std::string lastComponent(const std::string& path);
bool hasJoker(const std::string& path);
