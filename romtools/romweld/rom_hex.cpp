#include "rom_hex.hpp"

#include <cctype>
#include <cstdio>
#include <memory>
#include <optional>
#include <string_view>

rom_state rom_image;

void rom_reset() {
    rom_image.image.fill(0xFF);
    rom_image.half = ROM_HALF_UNDECIDED;
    rom_image.lowest = 0xFFFF;
    rom_image.highest = 0;
}

namespace {

// A line may hold at most 199 characters, its line end included.
constexpr std::size_t MAX_LINE = 199;

// One line of the file, read pair by pair.
class HexLine {
public:
    explicit HexLine(std::string_view text) : text_(text) {}

    bool atEnd() const { return pos_ >= text_.size(); }

    // Reads two hexadecimal digits. A pair cut short by the line end counts
    // its first digit as the high nibble; a pair missing altogether is empty.
    std::optional<unsigned> pair() {
        if (atEnd()) return std::nullopt;
        unsigned value = digit(text_[pos_++]) << 4;
        if (!atEnd()) value += digit(text_[pos_++]);
        return value & 0xFF;
    }

    bool startsWithColon() {
        if (atEnd() || text_[pos_] != ':') return false;
        ++pos_;
        return true;
    }

private:
    // Digits give their low four bits; any other character, upper-cased, its
    // code minus 55 (so A-F give 10-15). Nothing else is validated.
    static unsigned digit(char c) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < ':') return u & 0x0F;
        return static_cast<unsigned>(std::toupper(u)) - 55;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

// A line without its CR; `tooLong` tells whether it exceeded the length limit.
std::string_view finishLine(std::string_view line, bool& tooLong) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    tooLong = line.size() + 1 > MAX_LINE;
    return line;
}

// The lines of an open file, read one at a time, so that a file that is no
// HEX file (a large image, an endless device) is never read further than its
// first bad line. LF and CR LF ends are both accepted and the last line may
// have none.
class FileLineReader {
public:
    explicit FileLineReader(std::FILE* file) : file_(file) {}

    // The next line without its line end; nothing at end of file.
    std::optional<std::string_view> next(bool& tooLong) {
        line_.clear();
        int c;
        while ((c = std::getc(file_)) != EOF && c != '\n') {
            line_.push_back(static_cast<char>(c));
            // Too long even without a CR: no need to read the rest.
            if (line_.size() > MAX_LINE) break;
        }
        if (c == EOF && (failed() || line_.empty())) return std::nullopt;
        return finishLine(line_, tooLong);
    }

    bool failed() const { return std::ferror(file_) != 0; }

private:
    std::FILE* file_;
    std::string line_;
};

int fail(const char* format, const std::string& name, int code) {
    std::printf(format, name.c_str());
    return code;
}

constexpr unsigned RECORD_DATA = 0x00;
constexpr unsigned RECORD_END = 0x01;

// A record that runs from one half into the other, or past FFFFh, would
// wrap into the other half of the image.
bool crossesHalf(unsigned address, unsigned count) {
    unsigned last = address + count - 1;
    return last > 0xFFFF || (last & 0x8000) != (address & 0x8000);
}

// Loads lines from `lines` up to the end record.
int loadHex(FileLineReader& lines, const std::string& name) {
    for (;;) {
        bool tooLong = false;
        auto text_line = lines.next(tooLong);
        if (lines.failed()) return ROM_NOFILE;
        if (!text_line || tooLong) return fail("error in hexfile %s\n", name, ROM_SYNTAX);

        HexLine line(*text_line);
        if (!line.startsWithColon()) return fail("Error! Possibly not a hexfile: %s\n", name, ROM_SYNTAX);

        auto count = line.pair();
        auto addrHigh = line.pair();
        auto addrLow = line.pair();
        auto type = line.pair();
        if (!count || !addrHigh || !addrLow || !type) return fail("error in hexfile %s\n", name, ROM_SYNTAX);
        unsigned address = (*addrHigh << 8) | *addrLow;
        unsigned sum = *count + *addrHigh + *addrLow + *type;

        if (*type == RECORD_END) return ROM_OK;
        if (*type != RECORD_DATA)
            return fail("Error: File %s has an extended or unknown format.\n", name, ROM_FORMAT);
        if (*count == 0 || line.atEnd()) continue;

        int half = (address & 0x8000) ? 1 : 0;
        if (rom_image.half == ROM_HALF_UNDECIDED) rom_image.half = half;
        if (half != rom_image.half || crossesHalf(address, *count))
            return fail("Error: File %s breaks the memory barrier at 8000h\n", name, ROM_FORMAT);

        unsigned last = address + *count - 1;
        if (address < rom_image.lowest) rom_image.lowest = address;
        if (last > rom_image.highest) rom_image.highest = last;

        for (unsigned i = 0; i < *count; ++i) {
            auto value = line.pair();
            if (!value) return fail("error in hexfile %s\n", name, ROM_SYNTAX);
            rom_image.image[(address + i) & 0x7FFF] = static_cast<std::uint8_t>(*value);
            sum += *value;
        }
        auto checksum = line.pair();
        if (!checksum) return fail("error in hexfile %s\n", name, ROM_SYNTAX);
        if (*checksum != ((0x100 - (sum & 0xFF)) & 0xFF))
            return fail("checksum error in hexfile %s\n", name, ROM_SYNTAX);
    }
}

}  // namespace

// A file that opens but cannot be read (a folder, an I/O error) counts as
// one that cannot be opened.
int rom_read_hex(const std::string& name) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(name.c_str(), "rb"), std::fclose);
    if (!file) return ROM_NOFILE;
    FileLineReader lines(file.get());
    return loadHex(lines, name);
}
