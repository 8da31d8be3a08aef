#include "openFiles.hpp"

#include <algorithm>
#include <cctype>
#include <utility>

std::array<FileEntry, OPEN_FILES> fileTable;
std::array<SearchSlot, SEARCH_SLOTS> searchTable;
int lastSearchSlot = 0;

void closeAllFiles() {
    for (FileEntry& entry : fileTable) entry = FileEntry{};
    for (SearchSlot& slot : searchTable) {
        endSearch(slot.search);
        slot.inUse = false;
    }
}

namespace {

constexpr std::pair<char, unsigned> typeLetters[] = {
    {'A', FT_APPEND}, {'P', FT_P}, {'R', FT_READ}, {'S', FT_S}, {'W', FT_WRITE},
};

}  // namespace

int parseTypeSpec(std::string& name, unsigned& typeFlags) {
    typeFlags = 0;
    std::size_t comma = name.find(',');
    if (comma == std::string::npos) return 0;
    std::string letters = name.substr(comma);
    name.erase(comma);
    std::size_t i = 0;
    auto skipSpaces = [&] {
        while (i < letters.size() && letters[i] == ' ') ++i;
    };
    while (i < letters.size()) {
        ++i;  // the comma
        skipSpaces();
        char letter = i < letters.size() ? static_cast<char>(std::toupper(static_cast<unsigned char>(letters[i]))) : '\0';
        const auto* row = std::find_if(std::begin(typeLetters), std::end(typeLetters),
                                       [&](const auto& r) { return r.first == letter; });
        if (row == std::end(typeLetters)) return -1;
        typeFlags |= row->second;
        ++i;
        skipSpaces();
        if (i < letters.size() && letters[i] != ',') return -1;
    }
    return 0;
}
