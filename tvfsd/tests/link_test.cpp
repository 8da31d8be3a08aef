// The packet protocol over the in-memory line: every byte the server sends,
// every pause and every log line, against packets built by the machine-side
// encoder.
#include "link.hpp"
#include "machineClient.hpp"
#include "dirCommands.hpp"
#include "openFiles.hpp"
#include "platform/memoryLine.hpp"
#include "platform/serialPort.hpp"
#include "platform/serverLog.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

using machine::answerPacket;
using machine::commandPacket;
using machine::SEQ;

namespace {

// Bytes are appended one at a time, so zeros inside the list survive: b({0x60, 0}) has length 2,
// where a string made from a plain literal would end at the first zero.
std::string b(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s += static_cast<char>(v);
    return s;
}
// Built by count because a literal of zeros would convert to an empty string. The tests expect
// these seven bytes ahead of each retransmission, and not ahead of a first answer.
const std::string fill7(7, '\0');
const std::string ack0 = b({ACK0}), ack1 = b({ACK1}), nak = b({NAK});

// Test commands: each records its payload and answers with a known payload.
std::vector<std::string> calls;

// Answers 0x60 followed by the payload, so "hi" comes back as the three bytes 0x60 'h' 'i'. It
// reads payload[length], one past the counted bytes, so the caller must provide that terminator.
// The answer is one byte longer than the command, so a 272-byte payload would ask for 273 bytes, a
// length sendDataPacket refuses.
void echoHandler(std::uint8_t* payload, int length) {
    calls.emplace_back(reinterpret_cast<char*>(payload), static_cast<std::size_t>(length));
    EXPECT_EQ(payload[length], 0) << "payload is zero-terminated";
    std::string answer = "\x60" + calls.back();
    sendDataPacket(CMD_GETCHAR, reinterpret_cast<const std::uint8_t*>(answer.data()), static_cast<int>(answer.size()));
}

// Answers 20 bytes 1..20, whatever it is given.
const std::string twenty = b({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20});
// The answer has the same 20 bytes whatever the command's length, so it suits the longest payload
// and gives the paced resend known offsets. Each byte differs from the others, so a byte lost or
// sent twice would show.
void twentyHandler(std::uint8_t*, int) {
    calls.emplace_back("twenty");
    sendDataPacket(CMD_BLOCKREAD, reinterpret_cast<const std::uint8_t*>(twenty.data()), 20);
}

// Starts from a copy of the server's table, so the codes not replaced here keep their real
// handlers. Entries are indexed by code minus CMD_FIRST.
CommandTable testCommands() {
    CommandTable t = commandTable;
    t[CMD_GETCHAR - CMD_FIRST].handler = echoHandler;
    t[CMD_BLOCKREAD - CMD_FIRST].handler = twentyHandler;
    t[CMD_OPENEX1 - CMD_FIRST].handler = nullptr;  // a code this table does not serve
    return t;
}
const CommandTable commands = testCommands();

struct Served {
    std::string sent;
    std::vector<MemoryLine::Pause> pauses;
    std::string log;
};

// Serves the machine's turns from the start-up state until they are used up.
Served serve(std::vector<std::string> turns, const CommandTable& table = commands) {
    // The call record, link state, log stream and command table are globals shared by all tests.
    // Each run resets them first, so what a test compares comes from its own turns alone.
    calls.clear();
    resetLink();
    useCommandTable(table);
    std::FILE* logFile = std::tmpfile();
    serverLogStream = logFile;
    // The log prefix is numbered from this counter, so restarting it makes the first line of each
    // run begin with "[000000] ".
    serverLogCounter = 0;
    MemoryLine& line = attachMemoryLine(std::move(turns));
    runIdleLoop();
    // The results are copied out here because line is a reference to the attached device, and the
    // next statement detaches it.
    Served r{line.sent(), line.pauses(), {}};
    attachSerialDevice(nullptr);
    // The stream goes back to stdout before the temporary file is closed, so no later log line is
    // written to a closed file. The rewind is also what lets a stream that was just written be
    // read.
    serverLogStream = stdout;
    std::rewind(logFile);
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, logFile)) > 0;) r.log.append(buf, n);
    std::fclose(logFile);
    // The table passed in may be a local of the calling test, so the server's own one is put back
    // before that local goes away.
    useCommandTable(commandTable);
    return r;
}

// Gives each message the prefix the server would, counting from 0: the second message gets
// "[000001] ". The messages bring their own newline.
std::string logLines(std::initializer_list<const char*> messages) {
    std::string s;
    unsigned n = 0;
    for (const char* m : messages) {
        char prefix[16];
        std::snprintf(prefix, sizeof prefix, "[%06u] ", n++);
        s += prefix;
        s += m;
    }
    return s;
}

// Changes only the length field and then recomputes the header sum, so the length is the one thing
// wrong in the header. For 273, which is 0x111, byte 1 becomes 0x11 and byte 2 becomes 0x01; the
// flags nibble in byte 2 ends up zero.
std::string packetWithLength(std::uint8_t code, int length, std::string_view payload) {
    std::string p = commandPacket(code, payload);
    p[1] = static_cast<char>(length & 0xFF);
    p[2] = static_cast<char>((length >> 8) & 0x0F);
    p[3] = static_cast<char>((p[0] + p[1] + p[2]) & 0xFF);
    return p;
}

}  // namespace

TEST(CheckValue, KnownValuesAndTheTableStep) {
    struct Row { std::string payload; std::uint16_t check; };
    // The short rows show that the value starts from zero with nothing mixed in: 0x41 alone gives
    // 0x0041, and 0x01 0x02 gives 0x0102.
    const Row rows[] = {
        {"abc", 0x1EE4}, {"123456789", 0xBEEF}, {b({0x41}), 0x0041}, {b({0x01, 0x02}), 0x0102},
        // The CRC-16 of the XMODEM kind of "123456789" is 0x31C3: the check
        // value of the payload followed by two zero bytes.
        {std::string("123456789") + b({0, 0}), 0x31C3},
    };
    for (const Row& r : rows) {
        const auto* data = reinterpret_cast<const std::uint8_t*>(r.payload.data());
        EXPECT_EQ(checkValue(data, r.payload.size()), r.check) << r.payload;
        EXPECT_EQ(machine::checkValue(r.payload), r.check) << r.payload;
    }
    std::string all;
    // Over 272 bytes, the longest payload, this pattern takes all 256 byte values, because 7 is
    // odd and i runs through more than 256 steps. The server's routine and the machine-side one
    // are compared with each other, not with a fixed number.
    for (int i = 0; i < 272; ++i) all += static_cast<char>(i * 7 + 3);
    EXPECT_EQ(checkValue(reinterpret_cast<const std::uint8_t*>(all.data()), all.size()), machine::checkValue(all));
}

TEST(SendDataPacket, RejectsBadLengthAndCodeAndKeepsTheSavedAnswer) {
    // Static because the member function of a local class cannot use the automatic variables of
    // the function around it.
    static int results[4];
    struct Probe {
        static void handler(std::uint8_t*, int) {
            // Holds 273 bytes so that even the length to be refused stays inside the array. The
            // good call comes first, which lets the later NAK show whether one of the three
            // refused calls replaced the saved answer.
            const std::uint8_t data[273] = {0x60};
            results[0] = sendDataPacket(CMD_GETCHAR, data, 2);
            results[1] = sendDataPacket(CMD_GETCHAR, data, 0);
            results[2] = sendDataPacket(CMD_GETCHAR, data, 273);
            results[3] = sendDataPacket(0x100, data, 1);
        }
    };
    CommandTable t = commands;
    t[CMD_PUTCHAR - CMD_FIRST].handler = Probe::handler;
    std::string sent = serve({commandPacket(CMD_PUTCHAR, "a"), nak}, t).sent;

    EXPECT_EQ(results[0], 0);
    EXPECT_EQ(results[1], -1);
    EXPECT_EQ(results[2], -1);
    EXPECT_EQ(results[3], -1);
    // Only the good answer went out, and a NAK resends that one.
    std::string answer = answerPacket(CMD_GETCHAR, b({0x60, 0}));
    EXPECT_EQ(sent, ack0 + answer + fill7 + answer);
}

TEST(Link, AcceptedPacketIsAcknowledgedAndAnswered) {
    // The header of a two-byte answer to a command with flags nibble 0x10.
    Served r = serve({commandPacket(CMD_GETCHAR, b({0x05}), SEQ)});
    // After the acknowledge come the answer's code, the low length byte, the flags nibble sharing
    // a byte with the high length bits, and the header check: 0xC0 + 0x02 + 0x10 = 0xD2.
    EXPECT_EQ(r.sent.substr(0, 5), b({ACK1, 0xC0, 0x02, 0x10, 0xD2}));
    EXPECT_EQ(r.sent, ack1 + answerPacket(CMD_GETCHAR, b({0x60, 0x05}), SEQ));
    EXPECT_EQ(calls, std::vector<std::string>{b({0x05})});
    EXPECT_EQ(r.log, "");
    EXPECT_TRUE(r.pauses.empty()) << "a first transmission is not paced";
}

TEST(Link, StatusSevenCommandOfTheServerTable) {
    // Runs with the server's own table instead of the test one, so the answer is the real
    // handler's. It is the single byte 0x07 although the command carried other text.
    Served r = serve({commandPacket(CMD_STATUS7, "anything", SEQ)}, commandTable);
    EXPECT_EQ(r.sent, ack1 + answerPacket(CMD_STATUS7, b({0x07}), SEQ));
    EXPECT_EQ(r.log, "");
}

TEST(Link, DamagedPacketsAreRejectedAfterTheLineIsSilent) {
    std::string good = commandPacket(CMD_GETCHAR, "hi");
    std::string badHeader = good;
    // Each damaged copy breaks one check only. Index 3 is the header sum, index 4 the first
    // payload byte, and the last byte belongs to the check value, so the log tells which test
    // caught it.
    badHeader[3] = static_cast<char>(badHeader[3] + 1);
    std::string badPayload = good;
    badPayload[4] ^= 0x01;
    std::string badCheck = good;
    badCheck.back() ^= 0x80;
    const std::string lengthError = "Error: transmission error (length), send NAK\n";
    const std::string crcError = "Error: transmission error (CRC), send NAK\n";
    struct Row { const char* what; std::string packet; std::string log; };
    const Row rows[] = {
        {"length 0", packetWithLength(CMD_GETCHAR, 0, "x"), lengthError},
        {"length 273", packetWithLength(CMD_GETCHAR, 273, std::string(273, 'x')), lengthError},
        {"header check off by one", badHeader, lengthError},
        {"payload byte", badPayload, crcError},
        {"check byte", badCheck, crcError},
        {"illegal byte", b({0x42}), "Error: illegal command received, clear line and reset\n"},
        {"command not served", commandPacket(CMD_OPENEX1, b({0})), "Error: illegal command received, clear line and reset\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The machine sends the damaged packet, then the good one after the NAK.
        Served r = serve({row.packet, good});
        EXPECT_EQ(r.sent, nak + ack0 + answerPacket(CMD_GETCHAR, "\x60hi"));
        // A pause is recorded with the number of bytes sent before it. The 0 shows that the wait
        // came before the NAK, not after it.
        EXPECT_EQ(r.pauses, (std::vector<MemoryLine::Pause>{{0, 100}})) << "NAK only after 100 ms of silence";
        EXPECT_EQ(r.log, "[000000] " + row.log);
        EXPECT_EQ(calls, std::vector<std::string>{"hi"});
    }
}

TEST(Link, LongestPayloadIsAccepted) {
    std::string payload(272, 'z');
    // Uses the command with the fixed answer, since an echo of 272 bytes would need an answer of
    // 273.
    Served r = serve({commandPacket(CMD_BLOCKREAD, payload)});
    EXPECT_EQ(r.sent, ack0 + answerPacket(CMD_BLOCKREAD, twenty));
}

TEST(Link, TruncatedPacketIsCompletedByTheNextBytesAndRejected) {
    std::string good = commandPacket(CMD_GETCHAR, "abcdef", SEQ);
    // The machine gives up after six bytes and sends the whole packet again:
    // its first bytes complete the broken one, the rest is cleared away.
    Served r = serve({good.substr(0, 6), good, good});
    // The literal is split because a hex escape takes every hex digit after it, and "abcdef" would
    // be read as part of the number.
    EXPECT_EQ(r.sent, nak + ack1 + answerPacket(CMD_GETCHAR, "\x60" "abcdef", SEQ));
    EXPECT_EQ(r.log, "[000000] Error: transmission error (CRC), send NAK\n");
    EXPECT_EQ(calls, std::vector<std::string>{"abcdef"});
}

TEST(Link, RepeatedPacketGetsTheSavedAnswerAgainAndIsNotActedOn) {
    std::string first = commandPacket(CMD_GETCHAR, "one", SEQ);
    // Same code and byte 2 with another payload and check value: still a repeat.
    std::string other = commandPacket(CMD_GETCHAR, "two", SEQ);
    Served r = serve({first, first, other});
    std::string answer = answerPacket(CMD_GETCHAR, "\x60one", SEQ);
    // For a repeat the fill bytes come before the acknowledge, and the answer follows it. The
    // third packet carries "two" but still gets the answer to "one".
    EXPECT_EQ(r.sent, ack1 + answer + fill7 + ack1 + answer + fill7 + ack1 + answer);
    EXPECT_EQ(calls, std::vector<std::string>{"one"});
    EXPECT_EQ(r.log, logLines({"NOTE: got last command packet a second time\n", "NOTE: retransmitting last answer packet\n",
                               "NOTE: got last command packet a second time\n", "NOTE: retransmitting last answer packet\n"}));
}

TEST(Link, RepeatAfterTheMachinesAckIsIgnored) {
    std::string p = commandPacket(CMD_GETCHAR, "one");
    // The machine's ACK releases the saved answer. The repeat after it is recognised and logged,
    // but there is nothing left to send, so not even an acknowledge goes out.
    Served r = serve({p, b({ACK}) + p});
    EXPECT_EQ(r.sent, ack0 + answerPacket(CMD_GETCHAR, "\x60one"));
    EXPECT_EQ(r.log, "[000000] NOTE: got last command packet a second time\n");
    EXPECT_EQ(calls.size(), 1u);
}

TEST(Link, SequenceBitAndConnectMakeTheSameCommandNew) {
    std::string p0 = commandPacket(CMD_GETCHAR, "a");
    std::string p1 = commandPacket(CMD_GETCHAR, "a", SEQ);
    // Three packets reach the handler: p0, then p1 because its sequence bit differs, then p1 once
    // more because RAC made the link forget the last command. RAC and RAD are each answered with
    // an ACK.
    Served r = serve({p0, p1, b({RAC}), p1, b({RAD})});
    std::string a0 = answerPacket(CMD_GETCHAR, "\x60" "a"), a1 = answerPacket(CMD_GETCHAR, "\x60" "a", SEQ);
    EXPECT_EQ(r.sent, ack0 + a0 + ack1 + a1 + b({ACK}) + ack1 + a1 + b({ACK}));
    EXPECT_EQ(calls.size(), 3u);
    EXPECT_EQ(r.log, logLines({"RAC received, now connected\n", "RAD received, now disconnected\n"}));
}

TEST(Link, ConnectAndDisconnectCloseEverySearch) {
    for (std::uint8_t control : {RAC, RAD}) {
        // The entries are marked by hand, with no real search or file behind them. Neither is the
        // first of its table, so a close that stopped after slot 0 would fail here.
        searchTable[3].inUse = true;
        fileTable[2].state = FE_OPEN;
        serve({b({control})});
        EXPECT_FALSE(searchTable[3].inUse);
        EXPECT_EQ(fileTable[2].state, FE_FREE);
    }
}

TEST(Link, NakResendsTheSavedAnswerPaced) {
    Served r = serve({commandPacket(CMD_BLOCKREAD, "x"), nak, b({ACK}), nak});
    std::string answer = answerPacket(CMD_BLOCKREAD, twenty);
    ASSERT_EQ(r.sent, ack0 + answer + fill7 + answer);
    // Fill bytes, 50 ms, the line's 100 ms of silence, then a pause before
    // payload bytes 9 and 18 (after the 4 header bytes).
    std::size_t resend = 1 + answer.size() + 7;
    // The answer is 4 + 20 + 2 = 26 bytes, so resend is 1 + 26 + 7 = 34, and the pauses fall after
    // 34, 34, 46 and 55 bytes. The last NAK adds neither bytes nor pauses, because the ACK before
    // it released the answer.
    EXPECT_EQ(r.pauses, (std::vector<MemoryLine::Pause>{
                            {resend, 50}, {resend, 100}, {resend + 4 + 8, 6}, {resend + 4 + 17, 6}}));
    ASSERT_GE(r.log.size(), 60u);
    EXPECT_EQ(r.log.substr(0, 43), "[000000] NAK received, resend last block\n[0");
    // The buffer address differs from run to run, so only the text on both sides of it is
    // compared.
    EXPECT_NE(r.log.find("] debug: resendcmd=85  buf=0x"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("  len=20\n[000002] sendDataPacket() returned 0\n"
                         "[000003] NAK received, but error: no block to retransmit\n"),
              std::string::npos)
        << r.log;
}

TEST(Link, AnswerFlagsFollowTheLatestGoodHeader) {
    // A retransmission carries the flags nibble of the latest header that
    // passed its checks, even one whose payload then failed.
    std::string bad = commandPacket(CMD_GETCHAR, "q", 0x30);
    bad.back() ^= 1;
    // The header of the second packet passes and its flags, 0x30, are kept, though its check value
    // fails and the server sends NAK. The resend therefore has a header different from the first
    // transmission, with the same payload.
    Served r = serve({commandPacket(CMD_GETCHAR, "q", SEQ), bad, nak});
    EXPECT_EQ(r.sent, ack1 + answerPacket(CMD_GETCHAR, "\x60q", SEQ) + nak + fill7 +
                          answerPacket(CMD_GETCHAR, "\x60q", 0x30));
}

TEST(Link, QuitInsideAPacketSendsNothing) {
    std::string p = commandPacket(CMD_GETCHAR, "abc");
    // Seven bytes are the header and "abc", without the two check bytes. The turns run out while
    // the server still waits for them, and it must leave without a NAK or an acknowledge.
    Served r = serve({p.substr(0, 7)});
    EXPECT_EQ(r.sent, "");
    EXPECT_TRUE(calls.empty());
}

TEST(Link, FillBytesAreIgnored) {
    Served r = serve({b({0, 0, 0}) + commandPacket(CMD_GETCHAR, "z")});
    EXPECT_EQ(r.sent, ack0 + answerPacket(CMD_GETCHAR, "\x60z"));
    EXPECT_EQ(r.log, "");
}

// ---- over a real port ----------------------------------------------------------

namespace {

// A handler receives only a payload and a length, so the test reaches its line and collects the
// result through these globals.
machine::Line* machineEnd = nullptr;
// No byte has this value, so if the handler never ran, the comparison with ACK1 fails.
int seenByHandler = -1;
bool handled = false;

// Looks at the line from the machine's side before it answers, as a command
// that takes its time would leave the machine waiting.
void lookingHandler(std::uint8_t*, int) {
    seenByHandler = machineEnd->readByte(std::chrono::milliseconds(500));
    handled = true;
    sendStatus(CMD_GETCHAR, 0x60);
}

class QuitWhenHandled final : public Keyboard {
public:
    // Turns true once the handler has run, which ends the idle loop after one command without a
    // key press.
    bool quitKeyPressed() override { return handled; }
};

}  // namespace

TEST(LinkOnAPort, AcknowledgeIsOnTheLineBeforeTheCommandRuns) {
    machine::Line line;
    machineEnd = &line;
    // Checked before the table and keyboard are replaced, so leaving early here does not pass
    // changed ones on to the next test.
    ASSERT_TRUE(openSerialPort(line.device(), 115200));
    CommandTable t = commands;
    t[CMD_GETCHAR - CMD_FIRST].handler = lookingHandler;
    useCommandTable(t);
    resetLink();
    handled = false;
    quitRequested = false;
    attachKeyboard(std::make_unique<QuitWhenHandled>());
    // The packet is written before the loop starts and waits in the port, so one thread can play
    // both ends.
    line.send(commandPacket(CMD_GETCHAR, "a", SEQ));
    runIdleLoop();
    closeSerialPort();
    attachKeyboard(nullptr);
    useCommandTable(commandTable);
    quitRequested = false;
    EXPECT_EQ(seenByHandler, ACK1);
    // The handler already took the acknowledge off the line, so exactly the answer remains: 4
    // header bytes, one status byte and 2 check bytes.
    EXPECT_EQ(line.read(7, std::chrono::milliseconds(500)), answerPacket(CMD_GETCHAR, b({0x60}), SEQ));
}
