// File name rules of romweld's command line.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The text after the last '.' of the name's last component (separators are
// '/' and '\\'), or nothing when that component has no '.'.
std::optional<std::string_view> rom_extension(std::string_view name);

// The name with `ext` (without the dot) appended when it has no extension.
std::string rom_complete_name(std::string_view name, std::string_view ext);

// True when an extension starts with "hex" in any case (a HEX file can never
// be a destination).
bool rom_is_hex_extension(std::string_view ext);
