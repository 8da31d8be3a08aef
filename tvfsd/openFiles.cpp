#include "openFiles.hpp"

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
