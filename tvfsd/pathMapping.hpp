// Machine paths onto host paths inside the exported folder, and the small
// name operations the commands share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The longest host path the server builds; a longer one counts as not found.
inline constexpr std::size_t MAX_HOST_PATH = 259;

// The exported folder, ending with '/', fixed at start-up.
extern std::string exportedFolder;
// The machine's current folder below it, without leading or trailing separator.
extern std::string defaultPath;
// The machine may read and search the exported folder but change nothing in it.
extern bool exportReadOnly;

// Makes `folder` (with '\' read as '/') the exported folder, opened once:
// from then on every host path lies beneath it. False when it is no folder.
bool exportFolder(const std::string& folder);
// No folder is exported any more: no host path names anything.
void endExport();
// True, after a log line for command `code`, when the exported folder is read-only.
bool refusedAsReadOnly(std::uint8_t code);

// '/' or '\', which separate the components of machine paths.
bool isSeparator(char c);

// Machine paths separate components with '/' or '\'; one that begins with a
// separator starts at the exported folder, any other at defaultPath. Runs of
// dots climb (never above the exported folder), folder names are looked up
// without regard to case and take the host's spelling.
//
// 0: every component is an existing folder; hostPath is the folder, ending
//    with '/' below the exported folder.
// 1: one component is missing and at most one more name follows it; hostPath
//    holds them (exportedFolder + the folders found + the missing name(s)).
// -1: not found; hostPath is empty.
int resolveDirPath(std::string_view machinePath, std::string& hostPath);
// The folder part must resolve to 0; the last component is appended as it
// stands and may hold jokers. 0 on success; -1 not found, with hostPath
// empty. A last component made of two or more dots names no file and is not
// found either.
int resolvePath(std::string_view machinePath, std::string& hostPath);
// True, after a log line for command `code`, when `hostPath` or a link on
// its way leads outside the exported folder: the machine is told that no
// such name exists.
bool refusedAsOutside(std::uint8_t code, const std::string& hostPath);
// `hostPath` with its last component spelt as the host spells the existing
// file (not folder) that it names without regard to case; unchanged when
// there is no such file or the name holds jokers.
std::string hostSpelling(const std::string& hostPath);

// The folder part of host path `path` in `folder`: 0 when that folder exists.
int hostDirOf(const std::string& path, std::string& folder);
// The text after the last '/' or '\'.
std::string lastComponent(const std::string& path);
bool hasJoker(const std::string& path);
// The new name of host entry `name` when renamed by `pattern` ('*' copies a
// run of the old name, '?' one of its characters, anything else replaces one).
std::string applyRenamePattern(std::string_view name, std::string_view pattern);
// `path` without a leading drive number ("2:").
std::string_view stripDriveNumber(std::string_view path);

