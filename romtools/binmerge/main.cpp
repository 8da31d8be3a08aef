// binmerge: writes the concatenation of binary files into one destination.
#include <array>
#include <cstdio>
#include <memory>
#include <sys/stat.h>

namespace {

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// A failed open gives an empty File, which the callers test with !; the deleter is not run for a
// null pointer.
File openFile(const char* name, const char* mode) { return File(std::fopen(name, mode), std::fclose); }

// Compares device and inode, not text, so "./a" matches "a"; a name that stat cannot resolve
// matches nothing.
bool isFile(const struct stat& file, const char* name) {
    struct stat st;
    return stat(name, &st) == 0 && st.st_dev == file.st_dev && st.st_ino == file.st_ino;
}

// A source that is the destination is either emptied when the destination is
// created or, when it did not exist before, read while it grows (endlessly).
bool destinationIsSource(const struct stat& dest, char** sources, int count) {
    for (int i = 0; i < count; ++i)
        if (isFile(dest, sources[i])) return true;
    return false;
}

int refuseDestinationAsSource(const char* destName) {
    std::printf("Destination file '%s' is also a source file; nothing was written\n", destName);
    return 1;
}

bool isFolder(const char* name) {
    struct stat st;
    return stat(name, &st) == 0 && S_ISDIR(st.st_mode);
}

enum class Copy { done, readFailed, writeFailed };

// A read of 0 bytes ends the loop, and ferror then tells a read error from the end of the file. A
// source of 40000 bytes goes through as blocks of 16384, 16384 and 7232.
Copy copyInto(std::FILE* dest, std::FILE* src) {
    std::array<char, 16384> block;
    for (;;) {
        std::size_t got = std::fread(block.data(), 1, block.size(), src);
        if (got == 0) return std::ferror(src) ? Copy::readFailed : Copy::done;
        if (std::fwrite(block.data(), 1, got, dest) < got) return Copy::writeFailed;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::printf("\nThis tool joins multiple binary files to a single one. Usage:\n\n");
        std::printf("  binmerge destfile srcfile1 srcfile2 ... srcfileN\n\n");
        return 1;
    }
    const char* destName = argv[1];
    struct stat destStat;
    bool existed = stat(destName, &destStat) == 0;
    // Must come before the open below, as "w+b" empties an existing file.
    if (existed && destinationIsSource(destStat, argv + 2, argc - 2)) return refuseDestinationAsSource(destName);

    File dest = openFile(destName, "w+b");
    if (!dest) {
        std::printf("Failed to open destination file '%s'\n", destName);
        return 1;
    }
    // A source may name the destination that has only now been created.
    if (!existed && fstat(fileno(dest.get()), &destStat) == 0 && destinationIsSource(destStat, argv + 2, argc - 2)) {
        // existed is false here, so the file removed is the empty one just created.
        dest.reset();
        std::remove(destName);
        return refuseDestinationAsSource(destName);
    }
    for (int i = 2; i < argc; ++i) {
        // On Linux fopen can open a folder for reading and only the read then fails; the empty
        // File makes a folder count as a source that cannot be opened.
        File src = isFolder(argv[i]) ? File(nullptr, std::fclose) : openFile(argv[i], "rb");
        if (!src) {
            std::printf("Failed to open source file '%s'\n", argv[i]);
            // The destination stays, holding the sources copied so far.
            return 1;
        }
        switch (copyInto(dest.get(), src.get())) {
        case Copy::done: break;
        case Copy::readFailed:
            std::printf("Failed to read source file '%s'\n", argv[i]);
            return 1;
        case Copy::writeFailed:
            std::printf("Failed to write to destination file\n");
            return 1;
        }
    }
    // Buffered bytes may fail to reach the file only at the close, so its result is checked;
    // release keeps the deleter from closing the file again.
    if (std::fclose(dest.release()) != 0) {
        std::printf("Failed to write to destination file\n");
        return 1;
    }
    return 0;
}
