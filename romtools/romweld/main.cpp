// romweld: links Intel HEX files into one 8, 16 or 32 KB EPROM image.
#include "rom_hex.hpp"
#include "rom_link.hpp"
#include "rom_names.hpp"

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>
#include <strings.h>
#include <sys/stat.h>

namespace {

void rom_usage() {
    std::puts("- Creates an Eprom image in binary format -");
    std::puts("  ROMWELD  [-s] hexfile[1], hexfile[2], ..., hexfile[n], binfile");
    std::puts("If parameter -s is given, the binary file is saved unaligned");
}

int rom_write_image(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(name.c_str(), "wb"), std::fclose);
    if (!file) {
        std::printf("Error: can not open destination file: %s\n", name.c_str());
        return 1;
    }
    std::size_t written = std::fwrite(bytes.data(), 1, bytes.size(), file.get());
    // The close is tried only after a full write, and its result counts because buffered bytes may
    // fail there; after a short write the deleter closes the file instead.
    bool ok = written == bytes.size() && std::fclose(file.release()) == 0;
    if (!ok) {
        std::printf("Error while writing to file %s\n", name.c_str());
        return 1;
    }
    std::printf("file %s successfully created.\n", name.c_str());
    return 0;
}

// Whether the two names reach the same file (the same device and inode), as
// a second name for a file (a link, "./", "..") does.
bool sameFile(const std::string& a, const std::string& b) {
    // A failed stat means "not the same", so a destination that does not exist yet passes.
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

int main(int argc, char** argv) {
    std::puts("\n-- Hex to Bin converter and file linker  --");
    std::vector<std::string_view> args(argv + 1, argv + argc);
    if (args.size() < 2) {
        rom_usage();
        return 1;
    }

    // Needed before the first file: a zeroed rom_image would have half 0 instead of undecided and
    // lowest 0 instead of FFFFh.
    rom_reset();
    bool unaligned = strcasecmp(argv[1], "-s") == 0;
    std::size_t first = unaligned ? 1 : 0;

    std::vector<std::string> inputs;
    // The last argument is the destination and is left out; with "-s b" the loop does not run at
    // all.
    for (std::size_t i = first; i + 1 < args.size(); ++i) {
        std::string name = rom_complete_name(args[i], "hex");
        // ROM_NOFILE comes without a message, so a missing input ends the program silently.
        if (rom_read_hex(name) != ROM_OK) return 1;
        std::printf("file %s loaded\n", name.c_str());
        inputs.push_back(std::move(name));
    }

    // True only while no data record was loaded (FFFFh and 0); a single byte at 1234h sets both to
    // 1234h.
    if (rom_image.highest < rom_image.lowest) {
        std::puts("nothing to do!");
        return 0;
    }

    rom_range range = rom_image_range(unaligned);
    std::printf("\nwriting binary file with address range %04xh-%04xh\n", range.start,
                range.start + range.length - 1);

    std::string_view dest = args.back();
    // Looks at the name as typed; one without an extension passes and gets "bin" below.
    if (auto ext = rom_extension(dest); ext && rom_is_hex_extension(*ext)) {
        std::puts("Error: false destination file type");
        return 1;
    }
    const std::string destination = rom_complete_name(dest, "bin");
    // Has to precede the write, whose "wb" would empty the input.
    for (const std::string& input : inputs)
        if (sameFile(destination, input)) {
            std::printf("Error: destination file %s is one of the input files; nothing was written\n",
                        destination.c_str());
            return 1;
        }
    return rom_write_image(destination, rom_image_bytes(range));
}
