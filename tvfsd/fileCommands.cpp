// The file commands: opening and closing numbers, and reading, writing and
// positioning open files. In normal mode the host file is used directly with
// one byte read ahead, so that a read can tell when it delivered the last
// byte; in RAM mode the whole file is a memory image that goes back to the
// host file when the entry is closed.
#include "fileCommands.hpp"

#include "commands.hpp"
#include "link.hpp"
#include "openFiles.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>
#include <new>

namespace {

// With the status byte in front, a full block read makes an answer of 271 bytes, which still fits
// the 272 of MAX_PACKET_DATA.
constexpr int MAX_BLOCK_READ = 270;
constexpr std::size_t RAM_READ_PIECE = 0x8000;

void answer(std::uint8_t code, std::initializer_list<std::uint8_t> bytes) {
    sendDataPacket(code, bytes.begin(), static_cast<int>(bytes.size()));
}

// Returns true once the refusal has been sent, so the caller must return at once; going on would
// send a second answer to the same command.
bool badParameters(std::uint8_t code, bool wrong) {
    if (!wrong) return false;
    answerLogged(code, ST_PARAMETERS, "Error: parameters\n");
    return true;
}

// The open entry of a request whose parameters passed, or none once the
// refusal is answered.
FileEntry* openEntry(std::uint8_t code, int number) {
    // There is no range check here: every caller must have compared `number` with OPEN_FILES
    // first.
    FileEntry& entry = fileTable[number];
    if (entry.state == FE_OPEN) return &entry;
    answerLogged(code, ST_NOT_OPEN, "Error: file %i not open\n", number);
    return nullptr;
}

bool refusedForReading(std::uint8_t code, const FileEntry& entry, int number) {
    if (entry.typeFlags & FT_READ) return false;
    answerLogged(code, ST_NOT_FOR_READING, "Error: file %i not opened for reading\n", number);
    return true;
}

bool refusedForWriting(std::uint8_t code, const FileEntry& entry, int number) {
    if (entry.typeFlags & (FT_WRITE | FT_APPEND)) return false;
    answerLogged(code, ST_NOT_FOR_WRITING, "Error: file %i not opened for writing\n", number);
    return true;
}

// Sends the status alone, for a read that found nothing left. A read that delivers the last byte
// sends ST_END together with its data instead.
void answerEnd(std::uint8_t code, int number) { answerLogged(code, ST_END, "end of file %i\n", number); }

// Normal mode: the byte behind `position`, read ahead when not held yet.
bool holdNextByte(FileEntry& entry) {
    // Taking a byte moves the host file one past entry.position, and lookAheadValid records that
    // difference. Code that uses the host position has to allow for it.
    if (entry.lookAheadValid) return true;
    int byte = entry.handle.getByte();
    if (byte < 0) return false;
    entry.lookAhead = static_cast<std::uint8_t>(byte);
    entry.lookAheadValid = true;
    return true;
}

// Normal mode: reads the next byte ahead; false at the end of the file.
bool readAhead(FileEntry& entry) {
    // Drops the held byte without delivering it, so the caller must have used it already or moved
    // the file elsewhere.
    entry.lookAheadValid = false;
    return holdNextByte(entry);
}

// Normal mode: the host file back at `position` before a write, when a byte
// was read ahead of it.
bool backToPosition(FileEntry& entry) {
    // With position 5 and a byte held, the host file stands at 6, and a write without this seek
    // would land one byte too far on.
    if (!entry.lookAheadValid) return true;
    if (!entry.handle.seek(static_cast<long>(entry.position))) return false;
    entry.lookAheadValid = false;
    return true;
}

// The size only grows: overwriting bytes in the middle of a file leaves it as it was.
void raiseSize(FileEntry& entry) { entry.size = std::max(entry.size, entry.position); }

int readFileNumber(const std::uint8_t* payload) { return payload[0]; }

}  // namespace

// Has three outcomes: the entry moves to RAM mode, it stays in normal mode with ramRefused set, or
// it is reset because the file could not be opened again. There is no return value, so a caller
// must look the entry up again before using it.
void switchToRamMode(int number) {
    FileEntry& entry = fileTable[number];
    if (entry.ramMode || entry.ramRefused) return;
    // Zeroed, so that bytes skipped by a seek past the end are written as zeros.
    std::unique_ptr<std::uint8_t[]> image(new (std::nothrow) std::uint8_t[RAM_IMAGE_SIZE]());
    long hostPosition = entry.handle.tell();
    if (!image || hostPosition < 0) {
        entry.ramRefused = true;
        return;
    }
    // A held byte has been read but not delivered. With the host file at 11 and a byte held, the
    // machine's position is 10.
    entry.position = static_cast<std::uint32_t>(hostPosition - (entry.lookAheadValid ? 1 : 0));
    // The host file may have grown behind the server's back: all of it must fit.
    std::uint64_t hostSize = hostFileSize(entry.name);
    // These limits are tested while the handle is still open, so a refused file simply carries on
    // in normal mode.
    if (entry.position > RAM_SWITCH_LIMIT || entry.size > RAM_SWITCH_LIMIT || hostSize > RAM_SWITCH_LIMIT) {
        entry.ramRefused = true;
        return;
    }
    // From here there is no way back to normal mode, as the old handle is gone. If the file cannot
    // be opened for reading, the whole entry is reset.
    entry.handle.close();
    HostFile file = openHostFile(entry.name, "rb");
    if (!file.isOpen()) {
        entry = FileEntry{};
        return;
    }
    std::size_t total = 0;
    while (total < RAM_IMAGE_SIZE) {
        // The last piece is cut to the room left, so that a read cannot run past the image. A
        // short read marks the end of the file.
        std::size_t piece = std::min(RAM_READ_PIECE, RAM_IMAGE_SIZE - total);
        std::size_t got = file.read(image.get() + total, piece);
        total += got;
        if (got < piece) break;
    }
    // The size becomes the number of bytes really loaded, replacing the one noted at opening,
    // because closeEntry writes back exactly this many bytes from the image.
    entry.size = static_cast<std::uint32_t>(total);
    entry.ramImage = std::move(image);
    entry.ramMode = true;
    entry.lookAheadValid = false;
    logCommand(CMD_PUTCHAR, "Info: Switched to RAM-Mode on file %i\n", number);
}

void cmdOpenEx1(std::uint8_t* payload, int) {
    int number = readFileNumber(payload);
    if (badParameters(CMD_OPENEX1, number >= OPEN_FILES)) return;
    // A file still open under this number is closed first, which also writes back its RAM image.
    // The entry then collects its name from the CMD_PUTCHAR requests that follow, until a zero
    // character opens the file.
    closeEntry(number);
    fileTable[number].state = FE_NAMING;
    logCommand(CMD_OPENEX1, "file no. %i prepared for opening\n", number);
    answer(CMD_OPENEX1, {ST_DONE});
}

void cmdClose(std::uint8_t* payload, int) {
    int number = readFileNumber(payload);
    if (badParameters(CMD_CLOSE, number >= OPEN_FILES)) return;
    // Closing a number that is not in use counts as success.
    if (fileTable[number].state == FE_FREE) {
        answer(CMD_CLOSE, {ST_DONE});
        return;
    }
    // closeEntry frees the entry even when writing back the image fails, so a second close of the
    // same number answers ST_DONE.
    if (closeEntry(number) != 0) {
        sendStatus(CMD_CLOSE, ST_FAILED);
        return;
    }
    logCommand(CMD_CLOSE, "file no. %i closed\n", number);
    answer(CMD_CLOSE, {ST_DONE});
}

void cmdPutChar(std::uint8_t* payload, int length) {
    int number = readFileNumber(payload);
    if (badParameters(CMD_PUTCHAR, length < 2 || number >= OPEN_FILES)) return;
    FileEntry* entry = &fileTable[number];
    // The same command carries the characters of a file name while the entry is being named; only
    // an open entry takes the byte as data.
    if (entry->state == FE_NAMING) return takeNameCharacter(number, payload[1]);
    if (!(entry = openEntry(CMD_PUTCHAR, number)) || refusedForWriting(CMD_PUTCHAR, *entry, number)) return;

    std::uint8_t byte = payload[1];
    // The first byte put after a read or a seek tries to move the file into RAM. Clearing wasRead
    // keeps the following bytes from trying again until the next read or seek.
    if (entry->wasRead) {
        switchToRamMode(number);
        entry->wasRead = false;
        // The switch may have reset the entry, so its state is tested again before anything is
        // written through it.
        if (!(entry = openEntry(CMD_PUTCHAR, number))) return;
    }
    if (entry->ramMode) {
        if (entry->position >= RAM_IMAGE_SIZE) {
            return answerLogged(CMD_PUTCHAR, ST_WRITE_ERROR, "RAM-Mode: error while writing to file %i\n", number);
        }
        entry->ramImage[entry->position++] = byte;
    } else {
        if (!backToPosition(*entry) || !entry->handle.putByte(byte)) {
            return answerLogged(CMD_PUTCHAR, ST_WRITE_ERROR, "error while writing to file %i\n", number);
        }
        ++entry->position;
    }
    raiseSize(*entry);
    logCommand(CMD_PUTCHAR, "put char 0x%02x to file %i\n", byte, number);
    answer(CMD_PUTCHAR, {ST_DONE});
}

void cmdGetChar(std::uint8_t* payload, int) {
    int number = readFileNumber(payload);
    if (badParameters(CMD_GETCHAR, number >= OPEN_FILES)) return;
    FileEntry* entry = openEntry(CMD_GETCHAR, number);
    if (!entry || refusedForReading(CMD_GETCHAR, *entry, number)) return;

    std::uint8_t byte = 0;
    bool atEnd = false;
    if (entry->ramMode) {
        // In a file of three bytes, the third read returns its byte with ST_END, and a fourth ends
        // here with ST_END and no byte.
        if (entry->position >= entry->size) return answerEnd(CMD_GETCHAR, number);
        byte = entry->ramImage[entry->position++];
        atEnd = entry->position == entry->size;
    } else {
        entry->wasRead = true;
        if (!holdNextByte(*entry)) return answerEnd(CMD_GETCHAR, number);
        byte = entry->lookAhead;
        ++entry->position;
        // The held byte has been copied out, so the next one is fetched now; if there is none,
        // this answer already reports the end.
        atEnd = !readAhead(*entry);
    }
    if (atEnd) {
        logCommand(CMD_GETCHAR, "read char 0x%02x, end of file %i\n", byte, number);
        return answer(CMD_GETCHAR, {ST_END, byte});
    }
    logCommand(CMD_GETCHAR, "read char 0x%02x from file %i\n", byte, number);
    answer(CMD_GETCHAR, {ST_DONE, byte});
}

void cmdBlockRead(std::uint8_t* payload, int length) {
    int number = readFileNumber(payload);
    // The count arrives low byte first: 0x0E, 0x01 asks for 270 bytes. A request that is too short
    // gives 0, so bytes left in the buffer by an earlier packet are not taken for a count.
    int count = length < 3 ? 0 : payload[1] | (payload[2] << 8);
    if (badParameters(CMD_BLOCKREAD, length < 3 || number >= OPEN_FILES || count < 1 || count > MAX_BLOCK_READ)) return;
    FileEntry* entry = openEntry(CMD_BLOCKREAD, number);
    if (!entry || refusedForReading(CMD_BLOCKREAD, *entry, number)) return;

    std::array<std::uint8_t, 1 + MAX_BLOCK_READ> reply{};
    // Data starts behind the first byte, which is kept for the status because that is known only
    // after the read.
    std::uint8_t* data = reply.data() + 1;
    std::size_t got = 0;
    bool atEnd = false;
    if (entry->ramMode) {
        if (entry->position >= entry->size) return answerEnd(CMD_BLOCKREAD, number);
        got = std::min<std::size_t>(static_cast<std::size_t>(count), entry->size - entry->position);
        std::memcpy(data, entry->ramImage.get() + entry->position, got);
        // The position has not moved yet; both modes advance it together further down.
        atEnd = entry->position + got == entry->size;
    } else {
        entry->wasRead = true;
        if (!holdNextByte(*entry)) return answerEnd(CMD_BLOCKREAD, number);
        data[0] = entry->lookAhead;
        entry->lookAheadValid = false;
        // The held byte is the first of the block and the host file supplies the rest: a request
        // for 100 bytes reads 99 here.
        got = 1 + (count > 1 ? entry->handle.read(data + 1, static_cast<std::size_t>(count - 1)) : 0);
        // Unless the host file already reports its end, one byte is read ahead. A block that stops
        // exactly at the last byte is thereby answered with ST_END rather than ST_DONE.
        atEnd = entry->handle.atEnd() || !readAhead(*entry);
    }
    entry->position += static_cast<std::uint32_t>(got);
    if (atEnd)
        logCommand(CMD_BLOCKREAD, "read %i bytes, end of file %i\n", static_cast<int>(got), number);
    else
        logCommand(CMD_BLOCKREAD, "read %i bytes from file %i\n", static_cast<int>(got), number);
    reply[0] = atEnd ? ST_END : ST_DONE;
    sendDataPacket(CMD_BLOCKREAD, reply.data(), static_cast<int>(1 + got));
}

void cmdBlockWrite(std::uint8_t* payload, int length) {
    int number = readFileNumber(payload);
    if (badParameters(CMD_BLOCKWRITE, number >= OPEN_FILES)) return;
    FileEntry* entry = openEntry(CMD_BLOCKWRITE, number);
    if (!entry || refusedForWriting(CMD_BLOCKWRITE, *entry, number)) return;

    const std::uint8_t* data = payload + 1;
    // The link accepts no packet shorter than one byte, so this cannot go below 0. A request
    // without data writes nothing and is answered with ST_DONE and a count of 0.
    std::size_t count = static_cast<std::size_t>(length - 1);
    auto failed = [&](std::size_t written) {
        logCommand(CMD_BLOCKWRITE, "Error: could not write to file %i\n", number);
        // The count of bytes written follows the status, low byte first: 260 is sent as 4, 1.
        answer(CMD_BLOCKWRITE,
               {ST_WRITE_ERROR, static_cast<std::uint8_t>(written), static_cast<std::uint8_t>(written >> 8)});
    };
    if (count > 0 && entry->ramMode) {
        // In RAM mode a block is written whole or not at all, so a refused one leaves image,
        // position and size unchanged.
        if (entry->position + count > RAM_IMAGE_SIZE) return failed(0);
        std::memcpy(entry->ramImage.get() + entry->position, data, count);
    } else if (count > 0) {
        if (!backToPosition(*entry)) return failed(0);
        std::size_t written = entry->handle.write(data, count);
        if (written < count) {
            // Part of the block may have reached the file, so the position is taken from the host
            // file instead of being worked out from the count.
            long hostPosition = entry->handle.tell();
            if (hostPosition >= 0) entry->position = static_cast<std::uint32_t>(hostPosition);
            raiseSize(*entry);
            return failed(written);
        }
    }
    logCommand(CMD_BLOCKWRITE, "%i bytes written to file %i\n", static_cast<int>(count), number);
    entry->position += static_cast<std::uint32_t>(count);
    raiseSize(*entry);
    answer(CMD_BLOCKWRITE, {ST_DONE, static_cast<std::uint8_t>(count), static_cast<std::uint8_t>(count >> 8)});
}

void cmdTell(std::uint8_t* payload, int) {
    int number = readFileNumber(payload);
    if (badParameters(CMD_TELL, number >= OPEN_FILES)) return;
    FileEntry* entry = openEntry(CMD_TELL, number);
    if (!entry) return;
    if (!entry->ramMode) {
        // In normal mode the host file's own position counts, less one for a byte held ahead. If
        // it cannot be had, the stored position is reported.
        long hostPosition = entry->handle.tell();
        if (hostPosition >= 0)
            entry->position = static_cast<std::uint32_t>(hostPosition - (entry->lookAheadValid ? 1 : 0));
    }
    std::uint32_t p = entry->position;
    logCommand(CMD_TELL, "Info: position = %i\n", static_cast<int>(p));
    // Three bytes go out, lowest first: position 0x012345 is sent as 0x45, 0x23, 0x01.
    answer(CMD_TELL, {ST_TOLD, static_cast<std::uint8_t>(p), static_cast<std::uint8_t>(p >> 8),
                      static_cast<std::uint8_t>(p >> 16)});
}

void cmdSeek(std::uint8_t* payload, int length) {
    int number = readFileNumber(payload);
    if (badParameters(CMD_SEEK, length < 4 || number >= OPEN_FILES)) return;
    FileEntry* entry = openEntry(CMD_SEEK, number);
    if (!entry) return;

    std::uint32_t target = payload[1] | (payload[2] << 8) | (payload[3] << 16);
    // A seek counts as a read, so the next CMD_PUTCHAR tries to switch the file to RAM mode.
    entry->wasRead = true;
    bool beyond = target > entry->size;
    if (beyond) {
        logCommand(CMD_SEEK, "Info: position is bigger than the filesize: %i > %i\n", static_cast<int>(target),
                  static_cast<int>(entry->size));
        // A target past the end is pulled back to it: seeking to 150 in a file of 100 bytes leaves
        // the position at 100 and answers ST_END.
        target = entry->size;
    } else {
        logCommand(CMD_SEEK, "Info: position = %i\n", static_cast<int>(target));
    }
    // A failed seek returns before the position and the held byte are changed.
    if (!entry->ramMode && !entry->handle.seek(static_cast<long>(target))) {
        return answerLogged(CMD_SEEK, ST_FAILED, "Error: failed to seek on file %i\n", number);
    }
    entry->position = target;
    // The held byte belongs to the old position; kept, it would be delivered by the next read as
    // the byte at the new one.
    entry->lookAheadValid = false;
    if (beyond || target == entry->size) return answer(CMD_SEEK, {ST_END});
    if (entry->ramMode) return answer(CMD_SEEK, {ST_DONE});
    // A file opened for writing only has no byte to read ahead, yet is not at its end.
    if (!readAhead(*entry) && entry->handle.atEnd()) {
        logCommand(CMD_SEEK, "read 1 byte, end of file %i\n", number);
        return answer(CMD_SEEK, {ST_END});
    }
    answer(CMD_SEEK, {ST_DONE});
}
