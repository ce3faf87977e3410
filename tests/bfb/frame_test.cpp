// The BFB port table and frame layer, driven byte by byte through a pty.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "bfb/bfb_frame.h"
#include "bfb/bfb_port.h"
#include "bfb/bfb_texts.h"
#include "platform/os/pty.h"
#include "scripted_peer.h"

namespace {

using bfbtest::Bytes;
using bfbtest::Frame;
using bfbtest::ScriptedPeer;

// Packs the error word with the operation in the high 16 bits and the description in the low 16:
// Word(1, 2) is 0x00010002.
std::uint32_t Word(std::uint16_t operation, std::uint16_t description) {
    return (static_cast<std::uint32_t>(operation) << 16) | description;
}

// Each test opens port 0 at 57600 baud and stops if that fails; TearDown closes the handle unless
// a test already closed it and reset handle_.
class BfbPortTest : public ::testing::Test {
protected:
    void SetUp() override {
        handle_ = bfb::WComOpen(0, 57600);
        ASSERT_NE(handle_, bfb::kInvalidBfbHandle) << std::hex << bfb::BfbGetLastError();
    }
    void TearDown() override {
        if (handle_ != bfb::kInvalidBfbHandle) bfb::WComClose(handle_);
    }

    // Members are constructed before SetUp() runs, so the peer is already in place when the port
    // opens, and it is destroyed only after TearDown() has closed the port.
    ScriptedPeer peer_{1};
    bfb::BfbHandle handle_ = bfb::kInvalidBfbHandle;
};

// Operation names end at index 68 and description texts at 80; one past the end gives nullptr.
TEST(BfbTexts, TablesHoldTheirEntriesAndTheQuotedTexts) {
    EXPECT_STREQ(bfb::BfbOperationName(0), "WComPrintLastError");
    EXPECT_STREQ(bfb::BfbOperationName(bfb::kOpMobileOn), "WMobileOn");
    EXPECT_STREQ(bfb::BfbOperationName(68), "WSetBandWithChannel");
    EXPECT_EQ(bfb::BfbOperationName(69), nullptr);
    EXPECT_STREQ(bfb::BfbDescriptionText(bfb::kDescInvalidHandle), "Invalid Handle for COMPort");
    EXPECT_STREQ(bfb::BfbDescriptionText(61), "BFB-Comm.: No response for \"close loop\"");
    EXPECT_STREQ(bfb::BfbDescriptionText(80), "Value not accepted by mobile");
    EXPECT_EQ(bfb::BfbDescriptionText(81), nullptr);
}

// The refused second open must leave the first handle working, with its default timeout and with
// the far end still set to 57600 baud.
TEST_F(BfbPortTest, OpenTwiceIsRefusedAndTheFirstHandleStaysUsable) {
    EXPECT_EQ(bfb::WComOpen(0, 57600), bfb::kInvalidBfbHandle);
    EXPECT_EQ(bfb::BfbGetLastError(), Word(bfb::kOpComOpen, bfb::kDescAlreadyInUse));
    std::uint32_t timeout = 0;
    EXPECT_EQ(bfb::WComGetTimeOut(handle_, &timeout), 1);
    EXPECT_EQ(timeout, bfb::kBfbDefaultTimeoutMs);
    EXPECT_EQ(peer_.master().slaveBaudRate(), 57600u);
}

// None of these ports has a device name; after every refused open the table still maps handle_ to
// port 0, and closing it succeeds, so handle_ is reset to keep TearDown from closing it again.
TEST_F(BfbPortTest, PortNumbersWithoutADeviceNameAreRefusedWithoutTouchingTheTable) {
    for (int port : {9, 10, 11, 100, INT_MAX, -1, INT_MIN}) {
        EXPECT_EQ(bfb::WComOpen(port, 57600), bfb::kInvalidBfbHandle) << port;
        EXPECT_EQ(bfb::BfbGetLastError(), Word(bfb::kOpComOpen, bfb::kDescCannotOpen)) << port;
    }
    EXPECT_EQ(bfb::BfbPortOfHandle(handle_), 0);
    EXPECT_EQ(bfb::WComClose(handle_), 1);
    handle_ = bfb::kInvalidBfbHandle;
}

// A braced initialiser evaluates its elements in order, so the calls in the table run top to
// bottom and the close is the last one to write the error word.
TEST_F(BfbPortTest, AHandleNotInTheTableFailsEveryOperationWithInvalidHandle) {
    const bfb::BfbHandle stranger = handle_ + 8;
    std::uint32_t value = 0;
    std::uint8_t byte = 0;
    // clang-format off
    const struct {
        const char* name;
        int result;
        std::uint16_t operation;
    } cases[] = {
        {"WComConfigure", bfb::WComConfigure(stranger, 19200), bfb::kOpComConfigure},
        {"WComParity", bfb::WComParity(stranger, bfb::kBfbEvenParity), bfb::kOpComParity},
        {"WComSetTimeOut", bfb::WComSetTimeOut(stranger, 50), bfb::kOpComSetTimeOut},
        {"WComGetTimeOut", bfb::WComGetTimeOut(stranger, &value), bfb::kOpComGetTimeOut},
        {"WGetComConfiguration", bfb::WGetComConfiguration(stranger, &value), bfb::kOpGetComConfiguration},
        {"WComPut", bfb::WComPut(stranger, 0x55), bfb::kOpComPut},
        {"WComGet", bfb::WComGet(stranger, &byte), bfb::kOpComGet},
        {"WComClose", bfb::WComClose(stranger), bfb::kOpComClose},
    };
    // clang-format on
    for (const auto& c : cases) {
        EXPECT_EQ(c.result, 0) << c.name;
    }
    // Each call overwrote the word; the last one is the close.
    EXPECT_EQ(bfb::BfbGetLastError(), Word(bfb::kOpComClose, bfb::kDescInvalidHandle));
    // The next call writes the word again, so the word always reflects the most recent failing
    // call.
    EXPECT_EQ(bfb::WComConfigure(stranger, 19200), 0);
    EXPECT_EQ(bfb::BfbGetLastError(), Word(bfb::kOpComConfigure, bfb::kDescInvalidHandle));
}

// The new rate must show both in the port's own report and at the far end of the pty.
TEST_F(BfbPortTest, ConfigureChangesTheLineRate) {
    ASSERT_EQ(bfb::WComConfigure(handle_, 19200), 1);
    std::uint32_t baud = 0;
    ASSERT_EQ(bfb::WGetComConfiguration(handle_, &baud), 1);
    EXPECT_EQ(baud, 19200u);
    EXPECT_EQ(peer_.master().slaveBaudRate(), 19200u);
}

// The check byte is type XOR length: 0x0E ^ 0x01 = 0x0F and 0x0E ^ 0x06 = 0x08; payloads of 33 or
// 0 bytes are refused with 0.
TEST_F(BfbPortTest, SendFrameWritesHeaderCheckAndPayloadInOneWrite) {
    const std::uint8_t voltage[] = {0x02};
    ASSERT_EQ(bfb::BfbSendFrame(handle_, bfb::kFrameService, 1, voltage), 1);
    const std::uint8_t reboot[] = {0x20, 0x00, 0x00, 0xC2, 0x01, 0x00};
    ASSERT_EQ(bfb::BfbSendFrame(handle_, bfb::kFrameService, 6, reboot), 1);
    EXPECT_EQ(peer_.receivedAtLeast(13), (Bytes{0x0E, 0x01, 0x0F, 0x02, 0x0E, 0x06, 0x08, 0x20,
                                                0x00, 0x00, 0xC2, 0x01, 0x00}));
    std::uint8_t big[33] = {};
    EXPECT_EQ(bfb::BfbSendFrame(handle_, bfb::kFrameService, 33, big), 0);
    EXPECT_EQ(bfb::BfbSendFrame(handle_, bfb::kFrameService, 0, big), 0);
}

TEST_F(BfbPortTest, ReadFrameAcceptsGoodFramesAndRefusesBrokenOnes) {
    Bytes longFrame = {0x0E, 0x21, 0x2F};
    longFrame.resize(3 + 33, 0x11);
    // 0x01 ^ 0x01 = 0x00, which never equals the third byte 0x01, so no three bytes here ever form
    // a header.
    Bytes noHeader(103, 0x01);  // 01 01 01 never has a matching check
    // clang-format off
    const struct {
        const char* name;
        Bytes line;
        int result;
        std::uint8_t type;
        Bytes payload;
        std::uint32_t lastError;  // 0: left alone
    } cases[] = {
        {"ping answer", {0x02, 0x02, 0x00, 0x14, 0xAA}, 1, 0x02, {0x14, 0xAA}, 0},
        {"32-byte payload", Frame(0x0E, Bytes(32, 0x33)), 1, 0x0E, Bytes(32, 0x33), 0},
        {"bad header, then a good frame", {0x55, 0x0E, 0x01, 0x0F, 0x02}, 1, 0x0E, {0x02},
         Word(bfb::kOpComRead, bfb::kDescWrongChecksum)},
        {"length 33", longFrame, 0, 0, {}, Word(bfb::kOpComRead, bfb::kDescLengthOverflow)},
        {"length 0", {0x0E, 0x00, 0x0E}, 0, 0, {}, Word(bfb::kOpComRead, bfb::kDescLengthZero)},
        {"header without payload", {0x0E, 0x01, 0x0F}, 0, 0, {}, Word(bfb::kOpComRead, bfb::kDescIncomplete)},
        {"payload cut short", {0x0E, 0x03, 0x0D, 0x02}, 1, 0x0E, {0x02}, 0},
        {"no header in 100 further bytes", noHeader, 0, 0, {}, Word(bfb::kOpComRead, bfb::kDescNoHeader)},
        {"silence", {}, 0, 0, {}, Word(bfb::kOpComRead, bfb::kDescNoHeader)},
    };
    // clang-format on
    for (const auto& c : cases) {
        // The error word is reset so that an expected 0 proves the read left it alone; the payload
        // is filled with 0xEE so the loop below proves that bytes past length are zeroed.
        bfb::BfbSetLastError(0, 0);
        peer_.master().flush();
        peer_.send(c.line);
        bfb::BfbFrame frame;
        frame.payload.fill(0xEE);
        EXPECT_EQ(bfb::BfbReadFrame(handle_, frame), c.result) << c.name;
        EXPECT_EQ(bfb::BfbGetLastError(), c.lastError) << c.name;
        EXPECT_EQ(frame.type, c.type) << c.name;
        ASSERT_EQ(frame.length, c.payload.size()) << c.name;
        EXPECT_EQ(Bytes(frame.payload.begin(), frame.payload.begin() + frame.length), c.payload)
            << c.name;
        for (std::size_t i = frame.length; i < frame.payload.size(); ++i)
            ASSERT_EQ(frame.payload[i], 0) << c.name;
        // Reads off anything the case left over so it cannot reach the next case.
        bfb::BfbFrame drain;
        while (bfb::BfbReadFrame(handle_, drain)) {
        }
    }
}

// Only a frame of type 0x0E whose first payload byte is 0x02 is taken; the ping answer and the
// answer starting 0x03 are skipped, and afterwards the port's timeout is back to its default.
TEST_F(BfbPortTest, ReceiveAnswerDropsFramesThatDoNotMatch) {
    peer_.send(Frame(0x02, {0x14, 0xAA}));
    peer_.send(Frame(0x0E, {0x03, 0x42, 0x00}));  // another request's answer
    peer_.send(Frame(0x0E, {0x02, 0x40, 0x0E}));
    bfb::BfbFrame frame;
    ASSERT_EQ(bfb::BfbReceiveAnswer(handle_, 0x0E, 0x02, frame), 1);
    EXPECT_EQ(frame.type, 0x0E);
    EXPECT_EQ(Bytes(frame.payload.begin(), frame.payload.begin() + frame.length),
              (Bytes{0x02, 0x40, 0x0E}));
    std::uint32_t timeout = 0;
    ASSERT_EQ(bfb::WComGetTimeOut(handle_, &timeout), 1);
    EXPECT_EQ(timeout, bfb::kBfbDefaultTimeoutMs);
}

// With no matching frame the call returns 0 with length 0; a later call with type and first byte
// both 0 still takes the 0x0E answer.
TEST_F(BfbPortTest, ReceiveAnswerGivesUpAfterThePortsTimeOutAndRestoresIt) {
    peer_.send(Frame(0x02, {0x14, 0xAA}));
    bfb::BfbFrame frame;
    EXPECT_EQ(bfb::BfbReceiveAnswer(handle_, 0x0E, 0x02, frame), 0);
    EXPECT_EQ(frame.length, 0);
    std::uint32_t timeout = 0;
    ASSERT_EQ(bfb::WComGetTimeOut(handle_, &timeout), 1);
    EXPECT_EQ(timeout, bfb::kBfbDefaultTimeoutMs);
    peer_.send(Frame(0x0E, {0x02, 0x40, 0x0E}));
    EXPECT_EQ(bfb::BfbReceiveAnswer(handle_, 0, 0, frame), 1);
}

// The 20 ms timeout keeps each read short; the result is the payload length, 5 here, and 0 once
// nothing is left.
TEST_F(BfbPortTest, ReceiveFrameRetryReturnsThePayloadLength) {
    ASSERT_EQ(bfb::WComSetTimeOut(handle_, 20), 1);
    peer_.send({0x14, 0x00, 0x14});  // a frame the reader refuses costs one of the six reads
    peer_.send(Frame(0x14, {0x15, 0x40, 0x00, 0xFF, 0xBA}));
    bfb::BfbFrame frame;
    EXPECT_EQ(bfb::BfbReceiveFrameRetry(handle_, frame), 5);
    EXPECT_EQ(frame.type, 0x14);
    EXPECT_EQ(bfb::BfbReceiveFrameRetry(handle_, frame), 0);
}

// With n = 20 a line ends at silence (returns 1) or after 19 bytes (returns 0, still terminated);
// the remaining 6 bytes come in the next call, and silence with nothing read gives an empty text,
// 0 and a read error.
TEST_F(BfbPortTest, ReadLineEndsOnSilenceOrAfterNMinusOneBytes) {
    char text[20];
    peer_.send(bfbtest::ToBytes("at^kqwe=1\r\r\nOK\r\n"));
    EXPECT_EQ(bfb::BfbReadLine(handle_, 20, text), 1);
    EXPECT_STREQ(text, "at^kqwe=1\r\r\nOK\r\n");

    peer_.send(bfbtest::ToBytes("0123456789012345678901234"));
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(bfb::BfbReadLine(handle_, 20, text), 0);
    EXPECT_STREQ(text, "0123456789012345678");
    EXPECT_EQ(bfb::BfbReadLine(handle_, 20, text), 1);
    EXPECT_STREQ(text, "901234");

    EXPECT_EQ(bfb::BfbReadLine(handle_, 20, text), 0);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(bfb::BfbGetLastError(), Word(bfb::kOpComGet, bfb::kDescCannotRead));
}

// A wait that times out and one that gets 0xA0 both leave the port's timeout at its default; the
// byte from WComPut and the raw bytes then arrive in that order.
TEST_F(BfbPortTest, GetWithTimeOutRestoresThePortsTimeOut) {
    std::uint8_t byte = 0;
    EXPECT_EQ(bfb::WComGetWithTimeOut(handle_, &byte, 20), 0);
    peer_.send({0xA0});
    EXPECT_EQ(bfb::WComGetWithTimeOut(handle_, &byte, 20), 1);
    EXPECT_EQ(byte, 0xA0);
    std::uint32_t timeout = 0;
    ASSERT_EQ(bfb::WComGetTimeOut(handle_, &timeout), 1);
    EXPECT_EQ(timeout, bfb::kBfbDefaultTimeoutMs);
    ASSERT_EQ(bfb::WComPut(handle_, 0x55), 1);
    const std::uint8_t raw[] = {'a', 't', '\r'};
    ASSERT_EQ(bfb::BfbWriteRaw(handle_, 3, raw), 1);
    EXPECT_EQ(peer_.receivedAtLeast(4), (Bytes{0x55, 'a', 't', '\r'}));
}

}  // namespace

// A pulled cable: the port's operations fail at once and say the connection was lost.
TEST(BfbPortPulled, OperationsFailAtOnceWithConnectionLost) {
    // VQ_COMPORTS maps COM2 to this pty's slave, so port 1 opens it; destroying the master
    // afterwards acts as the pulled cable.
    auto far = std::make_unique<os::PtyMaster>();
    ASSERT_TRUE(far->ok());
    setenv("VQ_COMPORTS", ("COM2=" + far->slavePath()).c_str(), 1);
    const bfb::BfbHandle handle = bfb::WComOpen(1, 57600);
    ASSERT_NE(handle, bfb::kInvalidBfbHandle);
    far.reset();
    const auto start = std::chrono::steady_clock::now();
    std::uint8_t byte = 0;
    EXPECT_EQ(bfb::WComGetWithTimeOut(handle, &byte, 5000), 0);
    EXPECT_EQ(bfb::BfbGetLastError(), Word(bfb::kOpComGet, bfb::kDescConnectionLost));
    EXPECT_EQ(bfb::WComPut(handle, 0x55), 0);
    EXPECT_EQ(bfb::BfbGetLastError(), Word(bfb::kOpComPut, bfb::kDescConnectionLost));
    EXPECT_EQ(bfb::WComConfigure(handle, 19200), 0);
    EXPECT_EQ(bfb::BfbGetLastError(), Word(bfb::kOpComConfigure, bfb::kDescConnectionLost));
    // At once: the 5000 ms wait was not run (room for a loaded machine).
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
    // Closing still succeeds after the loss, and the variable is unset so later tests do not see
    // the mapping.
    EXPECT_EQ(bfb::WComClose(handle), 1);
    unsetenv("VQ_COMPORTS");
}
