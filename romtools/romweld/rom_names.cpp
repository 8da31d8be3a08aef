/*
 * Decides by the last path component whether a name has an extension; completing appends only when
 * rom_extension returns nothing, so "a." with its empty extension stays unchanged.
 */
#include "rom_names.hpp"

#include <cctype>

std::optional<std::string_view> rom_extension(std::string_view name) {
    std::size_t separator = name.find_last_of("/\\");
    std::size_t base = separator == std::string_view::npos ? 0 : separator + 1;
    std::size_t dot = name.rfind('.');
    // A dot before base belongs to a folder: "dir.x/a" has dot 3 and base 6.
    if (dot == std::string_view::npos || dot < base) return std::nullopt;
    return name.substr(dot + 1);
}

std::string rom_complete_name(std::string_view name, std::string_view ext) {
    std::string completed(name);
    if (!rom_extension(name)) {
        completed += '.';
        completed += ext;
    }
    return completed;
}

bool rom_is_hex_extension(std::string_view ext) {
    constexpr std::string_view hex = "hex";
    if (ext.size() < hex.size()) return false;
    for (std::size_t i = 0; i < hex.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(ext[i])) != hex[i]) return false;
    return true;
}
