/*
 * Carries commands and answers over the serial line. The idle loop takes one byte at a time,
 * either as a control byte or as the code that starts a command packet. A packet that passes its
 * checks is acknowledged and handed to its handler, which answers through sendDataPacket. The
 * answer stays in linkState, so a NAK or a repeated command can be served again without running
 * the handler twice. Packets share one payload buffer, so a handler's data lasts only until the
 * next packet is received.
 */
#include "link.hpp"

#include "openFiles.hpp"
#include "platform/serialPort.hpp"
#include "platform/serverLog.hpp"

#include <array>
#include <cstring>

namespace {

// Entry i is what eight shifts make of i in the register's top byte. For i = 1, seven shifts give
// 0x8000, and the eighth gives 0x10000 ^ 0x1021, cut to 0x1021.
constexpr std::array<std::uint16_t, 256> makeCheckTable() {
    std::array<std::uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned r = i << 8;
        for (int bit = 0; bit < 8; ++bit) r = (r & 0x8000) ? (r << 1) ^ 0x1021 : r << 1;
        t[i] = static_cast<std::uint16_t>(r);
    }
    return t;
}
constexpr auto checkTable = makeCheckTable();
static_assert(checkTable[1] == 0x1021 && checkTable[2] == 0x2042 && checkTable[255] == 0x1EF0);

constexpr int FILL_BYTES = 7;

// The starting lastCode and lastByte2 stand for no command accepted yet, so that the first packet
// is not taken for a repeat.
struct LinkState {
    std::uint8_t lastCode = 0xFF;    // code of the last accepted command
    std::uint8_t lastByte2 = 2;      // and byte 2 of its header
    std::uint8_t flags = 0;          // flags nibble of the last good header
    bool connected = false;
    std::uint8_t savedCode = 0;      // 0: no saved answer
    int savedLength = 0;
    std::array<std::uint8_t, MAX_PACKET_DATA> saved{};
};

LinkState linkState;
// One byte longer than the largest packet, to leave room for the zero put behind the data before a
// handler runs.
std::array<std::uint8_t, MAX_PACKET_DATA + 1> payload{};
const CommandTable* commands = &commandTable;

// The answer depends on the packet's own bit 0x10, so a repeated packet gets the same
// acknowledgement as the first time.
std::uint8_t acknowledgeFor(std::uint8_t byte2) { return (byte2 & 0x10) ? ACK1 : ACK0; }

// The machine learns that its request arrived before the work on it starts,
// however long that work takes.
void acknowledge(std::uint8_t byte) {
    writeByte(byte);
    flushOutput();
}

void sendFill() {
    for (int i = 0; i < FILL_BYTES; ++i) writeByte(0x00);
}

// Passing the saved buffer itself is what tells sendDataPacket that this is a retransmission.
int resendSavedAnswer() { return sendDataPacket(linkState.savedCode, linkState.saved.data(), linkState.savedLength); }

void rejectPacket(const char* message) {
    serverLogMessage(message);
    // The rest of the bad packet is thrown away before the NAK; otherwise its bytes would be read
    // as new commands.
    clearLine();
    if (!quitRequested) writeByte(NAK);
}

void onConnect() {
    serverLog("RAC received, now connected\n");
    acknowledge(ACK);
    // Closing files may write whole RAM images back, so the acknowledgement goes out first.
    closeAllFiles();
    linkState.flags = 0;
    linkState.lastCode = 0xFF;
    linkState.lastByte2 = 2;
    linkState.connected = true;
}

void onDisconnect() {
    serverLog("RAD received, now disconnected\n");
    acknowledge(ACK);
    closeAllFiles();
    linkState.connected = false;
}

void onNak() {
    if (linkState.savedCode == 0) {
        serverLog("NAK received, but error: no block to retransmit\n");
        return;
    }
    serverLog("NAK received, resend last block\n");
    sendFill();
    sleepMs(50);
    clearLine();
    serverLog("debug: resendcmd=%02x  buf=%p  len=%i\n", linkState.savedCode, static_cast<void*>(linkState.saved.data()),
              linkState.savedLength);
    serverLog("sendDataPacket() returned %i\n", resendSavedAnswer());
}

void onIdleByte(std::uint8_t byte) {
    switch (byte) {
    case 0x00: return;
    case RAC: return onConnect();
    case RAD: return onDisconnect();
    // The machine has the answer, so it is released; a NAK after this finds nothing to send again.
    case ACK: linkState.savedCode = 0; return;
    case NAK: return onNak();
    default:
        if (commandHandler(*commands, byte)) return receiveCommandPacket(byte);
        rejectPacket("Error: illegal command received, clear line and reset\n");
    }
}

}  // namespace

std::uint16_t checkValueStep(std::uint16_t reg, std::uint8_t byte) {
    // New bytes enter at the low end, and the byte pushed out at the top picks the table entry.
    // From 0, the bytes 0x12, 0x34 just give 0x1234; the table takes effect from the third byte
    // on.
    return static_cast<std::uint16_t>(((reg << 8) | byte) ^ checkTable[reg >> 8]);
}

std::uint16_t checkValue(const std::uint8_t* data, std::size_t length) {
    std::uint16_t reg = 0;
    for (std::size_t i = 0; i < length; ++i) reg = checkValueStep(reg, data[i]);
    return reg;
}

int sendDataPacket(int code, const std::uint8_t* data, int length) {
    if (length < 1 || length > MAX_PACKET_DATA || (code & 0xFF) == 0) return -1;
    // A retransmission sends from the saved answer itself and is paced.
    bool resend = data == linkState.saved.data();
    linkState.savedCode = static_cast<std::uint8_t>(code);
    linkState.savedLength = length;
    if (!resend) std::memmove(linkState.saved.data(), data, static_cast<std::size_t>(length));

    // For 271 bytes (0x10F) with flags 0x10, the last two header bytes are 0x0F and 0x11. The byte
    // sent after the header is the low byte of its sum.
    const std::uint8_t header[3] = {static_cast<std::uint8_t>(code | 0x40), static_cast<std::uint8_t>(length),
                                    static_cast<std::uint8_t>((length >> 8) | linkState.flags)};
    for (std::uint8_t b : header) writeByte(b);
    writeByte(static_cast<std::uint8_t>(header[0] + header[1] + header[2]));
    std::uint16_t reg = 0;
    for (int i = 0; i < length; ++i) {
        // When resending, the line rests for 6 ms before every ninth byte.
        if (resend && (i + 1) % 9 == 0) sleepMs(6);
        writeByte(linkState.saved[i]);
        reg = checkValueStep(reg, linkState.saved[i]);
    }
    writeByte(static_cast<std::uint8_t>(reg >> 8));
    writeByte(static_cast<std::uint8_t>(reg));
    return 0;
}

int sendStatus(int code, std::uint8_t status) { return sendDataPacket(code, &status, 1); }

void receiveCommandPacket(std::uint8_t code) {
    std::uint8_t b1 = readByte();
    std::uint8_t b2 = readByte();
    std::uint8_t b3 = readByte();
    // The low nibble of the second byte extends the length to 12 bits; the high nibble holds the
    // flags that answers send back.
    int length = ((b2 & 0x0F) << 8) | b1;
    if (length == 0 || length > MAX_PACKET_DATA || static_cast<std::uint8_t>(b1 + b2 + code) != b3)
        return rejectPacket("Error: transmission error (length), send NAK\n");
    linkState.flags = b2 & 0xF0;

    std::uint16_t reg = 0;
    for (int i = 0; i < length && !quitRequested; ++i) {
        payload[i] = readByte();
        reg = checkValueStep(reg, payload[i]);
    }
    std::uint8_t high = readByte();
    std::uint8_t low = readByte();
    if (quitRequested) return;

    // The machine sends a packet again when it lost our answer: answer it
    // again rather than act twice.
    if (code == linkState.lastCode && b2 == linkState.lastByte2) {
        serverLog("NOTE: got last command packet a second time\n");
        if (linkState.savedCode != 0) {
            serverLog("NOTE: retransmitting last answer packet\n");
            sendFill();
            writeByte(acknowledgeFor(b2));
            resendSavedAnswer();
        }
        return;
    }
    // lastCode is still unchanged here, so the copy sent after the NAK is treated as new.
    if (((high << 8) | low) != reg) return rejectPacket("Error: transmission error (CRC), send NAK\n");

    linkState.lastCode = code;
    linkState.lastByte2 = b2;
    acknowledge(acknowledgeFor(b2));
    CommandHandler handler = commandHandler(*commands, code);
    if (handler && !quitRequested) {
        payload[length] = 0;
        handler(payload.data(), length);
    }
}

void clearLine() {
    std::uint8_t discarded;
    while (!quitRequested) {
        while (pollByte(discarded)) {
        }
        sleepMs(100);
        // A byte arriving during the pause restarts the draining, so only a full silent pause ends
        // it.
        if (!pollByte(discarded)) return;
    }
}

void runIdleLoop() {
    while (!quitRequested) {
        std::uint8_t byte = readByte();
        // Tested again because the request to quit may come during the read, and that byte must
        // not be acted on.
        if (quitRequested) break;
        onIdleByte(byte);
    }
}

void resetLink() { linkState = LinkState{}; }

// Only the address is kept, so the table must live as long as the link uses it.
void useCommandTable(const CommandTable& table) { commands = &table; }
