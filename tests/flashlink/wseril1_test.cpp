// The serial port layer over real pseudo-terminals: COM3 (port 2) is mapped to the slave of a pty
// whose master plays the far end of the cable.
#include "flashlink/wseril1.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/os/pty.h"
#include "updlib/core/error_registry.h"
#include "updlib/core/trace.h"

namespace flashlink {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kPort = 2;  // COM3

// Reads the code of the newest error in the trace slot that FindTraceSlot assigns to this port, so
// a test can check which failure a call just logged.
std::int32_t NewestCode() {
    return updlib::GetLastSlotError(updlib::FindTraceSlot(kPort)).code;
}
// Errors piled up in the port's trace slot by earlier tests stay there, so tests take this count
// before a call and compare the difference afterwards instead of an absolute value.
std::uint8_t ErrorCount() {
    return updlib::GetSlotErrorCount(updlib::FindTraceSlot(kPort));
}
// Sets the port's error number back to 0, so a later GetErrorNumber check sees only what the call
// under test set.
void ClearErrorNumber() {
    updlib::SetErrorNumber(kPort, 0, "test", 0);
}

// Reads chunks of at most 64 bytes, each read waiting up to 100 ms. It stops when count bytes have
// arrived, when 2 s have passed, or when a read fails, so it can return fewer bytes and the
// caller's equality check then shows the shortfall.
std::vector<std::uint8_t> ReadMaster(os::PtyMaster& master, std::size_t count) {
    std::vector<std::uint8_t> got;
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    while (got.size() < count && Clock::now() < deadline) {
        std::uint8_t buffer[64];
        // Asking for no more than the bytes still missing leaves any later data on the line for
        // the next read.
        const long n = master.read(buffer, std::min(sizeof buffer, count - got.size()), 100);
        // A negative result ends the loop; the bytes gathered so far are still returned.
        if (n < 0) break;
        got.insert(got.end(), buffer, buffer + n);
    }
    return got;
}

// COM3 on a fresh pty, and a scratch directory as current and config directory so that
// "addifast.ini" is only what a test writes.
class ComPortTest : public ::testing::Test {
protected:
    // The pty comes first because its slave path goes into VQ_COMPORTS. The process then moves
    // into a scratch directory named after the test, which is wiped first in case an earlier run
    // left one behind.
    void SetUp() override {
        master_.emplace();
        ASSERT_TRUE(master_->ok());
        // Overwrites the mapping, so each test points COM3 at its own fresh pty and not at the one
        // from the test before.
        setenv("VQ_COMPORTS", ("COM3=" + master_->slavePath()).c_str(), 1);
        previousDir_ = fs::current_path();
        dir_ = fs::temp_directory_path() /
               ("vq_wseril1_" +
                std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        fs::current_path(dir_);
        setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    }
    void TearDown() override {
        // A closed port is left alone, because ComClose on it fails and logs a not-open error.
        // master_ may already be reset by the test, hence the null check.
        if (master_ && master_->slaveOpen()) ComClose(kPort);  // the port layer is its only opener
        // The scratch directory is left before it is deleted.
        fs::current_path(previousDir_);
        fs::remove_all(dir_);
    }
    // The temporary stream is flushed and closed at the end of this statement, so the profile is
    // complete before the layer reads it.
    void writeProfile(const std::string& text) { std::ofstream(dir_ / "addifast.ini") << text; }

    // Optional so that a test can destroy the master with reset(), which hangs up the far end
    // while the port is still open.
    std::optional<os::PtyMaster> master_;
    fs::path previousDir_;
    fs::path dir_;
};

TEST_F(ComPortTest, BytesTravelBothWays) {
    const std::uint8_t before = ErrorCount();
    ASSERT_EQ(ComOpen(kPort, 115200, kComNoParity), 1);
    EXPECT_TRUE(master_->slaveOpen());
    EXPECT_EQ(master_->slaveBaudRate(), 115200u);

    // The master must receive these seven bytes and then 0x55 in that order, which shows that
    // ComWrite and ComWriteByte keep their order on the line.
    const std::uint8_t frame[] = {0xFF, 0xFF, 0xFF, 0x02, 0x41, 0x42, 0x03};
    ASSERT_EQ(ComWrite(kPort, frame, sizeof frame), 1);
    ASSERT_EQ(ComWriteByte(kPort, 0x55), 1);
    EXPECT_EQ(ReadMaster(*master_, 8),
              (std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0x02, 0x41, 0x42, 0x03, 0x55}));

    const std::uint8_t answer[] = {0x01, 0xAA};
    ASSERT_TRUE(master_->write(answer, sizeof answer));
    std::uint8_t byte = 0;
    // The first byte is taken with a wait; the second is already buffered, so the plain
    // ComReadByte returns it within its short time-out.
    EXPECT_EQ(ComReadByteTimeout(kPort, &byte, 1000), 1);
    EXPECT_EQ(byte, 0x01);
    EXPECT_EQ(ComReadByte(kPort, &byte), 1);
    EXPECT_EQ(byte, 0xAA);

    EXPECT_EQ(ComClose(kPort), 1);
    EXPECT_FALSE(master_->slaveOpen());
    // A full open, write, read and close cycle adds nothing to the trace slot.
    EXPECT_EQ(ErrorCount(), before);
}

TEST_F(ComPortTest, SecondOpenIsRefusedAndTheFirstStaysUsable) {
    ASSERT_EQ(ComOpen(kPort, 57600, kComNoParity), 1);
    // Cleared after the successful first open, so error number 2 can only come from the refused
    // second open.
    ClearErrorNumber();
    EXPECT_EQ(ComOpen(kPort, 115200, kComNoParity), 0);
    EXPECT_EQ(updlib::GetErrorNumber(kPort), 2);
    EXPECT_EQ(NewestCode(), 0x0100);
    EXPECT_STREQ(updlib::GetPortErrorRecord(kPort).sourceModule, "wseril1");

    EXPECT_EQ(master_->slaveBaudRate(), 57600u);  // the refused open changed nothing
    ASSERT_EQ(ComWriteByte(kPort, 0x7E), 1);
    EXPECT_EQ(ReadMaster(*master_, 1), std::vector<std::uint8_t>{0x7E});
    EXPECT_EQ(ComClose(kPort), 1);
}

TEST_F(ComPortTest, OperationsOnAClosedPortRecordNotOpen) {
    std::uint8_t byte = 0;
    const std::uint8_t data[] = {1, 2};
    // Each call is a captureless lambda, which converts to a plain function pointer, so the
    // buffers it needs are handed in as arguments.
    struct Case {
        const char* name;
        int (*call)(std::uint8_t*, const std::uint8_t*);
    };
    const Case cases[] = {
        {"ComClose", [](std::uint8_t*, const std::uint8_t*) { return ComClose(kPort); }},
        {"ComSetTimeout",
         [](std::uint8_t*, const std::uint8_t*) { return ComSetTimeout(kPort, 100); }},
        {"ComWriteByte",
         [](std::uint8_t*, const std::uint8_t*) { return ComWriteByte(kPort, 0x41); }},
        {"ComWrite", [](std::uint8_t*, const std::uint8_t* d) { return ComWrite(kPort, d, 2); }},
        {"ComReadByte", [](std::uint8_t* b, const std::uint8_t*) { return ComReadByte(kPort, b); }},
        {"ComReadByteTimeout",
         [](std::uint8_t* b, const std::uint8_t*) { return ComReadByteTimeout(kPort, b, 100); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearErrorNumber();
        const std::uint8_t before = ErrorCount();
        // Every call on a closed port fails the same way: it returns 0, sets error number 1, logs
        // code 0x0103 and adds exactly one entry to the slot.
        EXPECT_EQ(c.call(&byte, data), 0);
        EXPECT_EQ(updlib::GetErrorNumber(kPort), 1);
        EXPECT_EQ(NewestCode(), 0x0103);
        EXPECT_EQ(ErrorCount(), before + 1);
    }
    EXPECT_FALSE(master_->slaveOpen());
}

TEST_F(ComPortTest, DeviceThatCannotBeOpened) {
    // The first mapping names a path that cannot be opened. The second maps only COM1, so COM3 is
    // left without the pty. Both must end with error number 3 and code 0x0109.
    for (const char* map : {"COM3=/nonexistent/tty", "COM1=/dev/null"}) {
        SCOPED_TRACE(map);
        setenv("VQ_COMPORTS", map, 1);
        ClearErrorNumber();
        EXPECT_EQ(ComOpen(kPort, 115200, kComNoParity), 0);
        EXPECT_EQ(updlib::GetErrorNumber(kPort), 3);
        EXPECT_EQ(NewestCode(), 0x0109);
        EXPECT_EQ(updlib::GetPortErrorRecord(kPort).infoPresent, 1u);  // why, for the log
        // A failed open leaves the record closed, so the close fails with error number 1.
        EXPECT_EQ(ComClose(kPort), 0);                                 // the record stayed closed
        EXPECT_EQ(updlib::GetErrorNumber(kPort), 1);
    }
}

TEST_F(ComPortTest, RejectedLineSettingsCloseTheDevice) {
    ClearErrorNumber();
    EXPECT_EQ(ComOpen(kPort, 0, kComNoParity), 0);  // a rate of 0 is refused by the device layer
    EXPECT_EQ(updlib::GetErrorNumber(kPort), 4);
    EXPECT_EQ(NewestCode(), 0x0102);
    EXPECT_FALSE(master_->slaveOpen());
    EXPECT_EQ(ComOpen(kPort, 115200, kComNoParity), 1);  // and the record is closed again
    EXPECT_EQ(ComClose(kPort), 1);
}

TEST_F(ComPortTest, PortHeldByAnotherOpenerIsRefused) {
    // The slave is opened directly first, so ComOpen meets a device already held by someone else.
    // Once that holder closes, the same open succeeds, which shows the refusal came only from the
    // other opener.
    os::SerialPort* other = os::OpenSerialDevice(master_->slavePath().c_str());
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(ComOpen(kPort, 115200, kComNoParity), 0);
    EXPECT_EQ(updlib::GetErrorNumber(kPort), 3);
    EXPECT_EQ(NewestCode(), 0x0109);
    os::CloseSerialPort(other);
    EXPECT_EQ(ComOpen(kPort, 115200, kComNoParity), 1);
    EXPECT_EQ(ComClose(kPort), 1);
}

TEST_F(ComPortTest, ReadWithNothingArrivingWaitsItsTimeAndRecordsNothing) {
    ASSERT_EQ(ComOpen(kPort, 115200, kComNoParity), 1);
    ClearErrorNumber();
    const std::uint8_t before = ErrorCount();

    std::uint8_t byte = 0;
    auto start = Clock::now();
    EXPECT_EQ(ComReadByteTimeout(kPort, &byte, 1000), 0);
    const auto waited = Clock::now() - start;
    // The lower bound is 980 ms rather than 1000 ms to allow for clock granularity; the upper
    // bound only catches a wait that never ends.
    EXPECT_GE(waited, std::chrono::milliseconds(980));
    EXPECT_LT(waited, std::chrono::milliseconds(5000));

    // The read time-out is back at 10 ms, far from the 1000 ms before (room for a loaded machine).
    start = Clock::now();
    EXPECT_EQ(ComReadByte(kPort, &byte), 0);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));

    // A read that times out is neither an error number nor a logged error.
    EXPECT_EQ(updlib::GetErrorNumber(kPort), 0);
    EXPECT_EQ(ErrorCount(), before);
    EXPECT_EQ(ComClose(kPort), 1);
}

TEST_F(ComPortTest, HighRatesFollowTheSerialCardType) {
    const std::string addidata = "[Com3]\nComPortType=ADDIDATA\n";
    const std::string otherCard = "[com3]\ncomporttype = serialcard\n";
    const std::string otherPort = "[Com2]\nComPortType=addidata\n";
    struct Case {
        const std::string* profile;  // nullptr: no file
        std::uint32_t requested;
        std::uint32_t programmed;
    };
    // Without a file, 101500 becomes 99609. An ADDIDATA profile keeps the high rates as asked.
    // Another card type turns them into 115200 but leaves 57600 alone. otherCard differs from the
    // no-file result, so its lower-case section and key and the spaces around '=' are still
    // recognised. A [Com2] section gives the no-file result for COM3.
    const Case cases[] = {
        {nullptr, 101500, 99609},     {nullptr, 203000, 199219},    {nullptr, 406000, 398438},
        {nullptr, 115200, 115200},    {&addidata, 101500, 101500},  {&addidata, 203000, 203000},
        {&addidata, 406000, 406000},  {&otherCard, 101500, 115200}, {&otherCard, 203000, 115200},
        {&otherCard, 406000, 115200}, {&otherCard, 57600, 57600},   {&otherPort, 203000, 199219},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.profile ? *c.profile : "no file") << c.requested);
        // The previous case's profile is deleted, so each case sees only its own file or none.
        fs::remove(dir_ / "addifast.ini");
        if (c.profile) writeProfile(*c.profile);
        // The rate TranslateBaudRate reports must be the rate the pty shows after ComOpen with the
        // same request.
        EXPECT_EQ(TranslateBaudRate(kPort, c.requested), c.programmed);
        ASSERT_EQ(ComOpen(kPort, c.requested, kComNoParity), 1);
        EXPECT_EQ(master_->slaveBaudRate(), c.programmed);
        EXPECT_EQ(ComClose(kPort), 1);
    }
}

// The settings ComOpen programs (a pseudo-terminal keeps no parity, so the device cannot be asked),
// written over one record as over a port's.
TEST_F(ComPortTest, ParityArgumentSetsParityAndChecking) {
    struct Case {
        int argument;
        std::uint8_t parity;
        bool checking;
    };
    // In this order: an unknown argument keeps the parity of the previous open.
    const Case cases[] = {
        {kComEvenParity, os::kEvenParity, true}, {7, os::kEvenParity, true},
        {kComNoParity, os::kNoParity, false},    {kComOddParity, os::kOddParity, true},
        {kComNoParity, os::kNoParity, false},    {-1, os::kNoParity, true},
    };
    // One record is reused across all cases. The cases show that an unknown argument keeps the
    // previous parity but turns checking on: -1 after kComNoParity expects checking true although
    // that open had it off.
    os::SerialSettings settings;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        ASSERT_EQ(ComOpen(kPort, 115200, c.argument), 1);
        WriteLineSettings(settings, 115200, c.argument);
        EXPECT_EQ(settings.parity, c.parity);
        EXPECT_EQ((settings.flags & os::dcb::kParityCheck) != 0, c.checking);
        EXPECT_NE(settings.flags & os::dcb::kBinary, 0u);
        EXPECT_EQ(settings.byteSize, 8);
        EXPECT_EQ(settings.stopBits, os::kOneStopBit);
        // The RTS control field must hold exactly 1 at its shift, and all software and CTS
        // flow-control bits must be clear.
        EXPECT_EQ(settings.flags & os::dcb::kRtsControlMask, 1u << os::dcb::kRtsControlShift);
        EXPECT_EQ(settings.flags & (os::dcb::kOutX | os::dcb::kInX | os::dcb::kOutxCtsFlow), 0u);
        // The five special characters are compared as one string, including the zero byte, which
        // is why the length 5 is given explicitly.
        EXPECT_EQ(std::string({settings.xonChar, settings.xoffChar, settings.errorChar,
                               settings.eofChar, settings.evtChar}),
                  std::string("nfr\0v", 5));
        EXPECT_EQ(ComClose(kPort), 1);
    }
}

TEST_F(ComPortTest, FailedWriteRecordsOnlyTheCode) {
    ASSERT_EQ(ComOpen(kPort, 115200, kComNoParity), 1);
    // Destroying the master closes the far end of the pty while COM3 stays open.
    master_.reset();  // the far end hangs up
    ClearErrorNumber();
    EXPECT_EQ(ComWriteByte(kPort, 0x41), 0);
    EXPECT_EQ(NewestCode(), 0x0107);
    // The failed write logs its code in the trace slot but leaves the port's error number at 0.
    EXPECT_EQ(updlib::GetErrorNumber(kPort), 0);
    EXPECT_EQ(ComClose(kPort), 1);
}

// A pulled cable: the failed read is recorded once, with the port's detail text, and no read,
// however long its time-out, waits on the vanished device again.
TEST_F(ComPortTest, APulledCableFailsReadsAndWritesAtOnceAndIsRecordedOnce) {
    ASSERT_EQ(ComOpen(kPort, 115200, kComNoParity), 1);
    master_.reset();
    const std::uint8_t before = ErrorCount();
    const auto start = Clock::now();
    std::uint8_t byte = 0;
    EXPECT_EQ(ComReadByteTimeout(kPort, &byte, 5000), 0);
    EXPECT_EQ(NewestCode(), 0x0108);
    EXPECT_EQ(ComReadByteTimeout(kPort, &byte, 5000), 0);
    // Two failed reads add only one entry, because the second read fails without touching the
    // device or logging again.
    EXPECT_EQ(ErrorCount(), before + 1);
    EXPECT_EQ(ComWriteByte(kPort, 0x55), 0);
    EXPECT_EQ(NewestCode(), 0x0107);
    // At once: none of the 5000 ms waits was run (room for a loaded machine).
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(2500));
    // The port record's additionalInfo has to mention the disconnection.
    EXPECT_NE(std::string(updlib::GetPortErrorRecord(kPort).additionalInfo).find("disconnected"),
              std::string::npos);
    EXPECT_EQ(ComClose(kPort), 1);
}

TEST_F(ComPortTest, PortNumbersOutsideTheRangeAreRefusedUntouched) {
    // Every port record and every slot count is saved, so the test can show that the calls below
    // change none of them.
    std::array<updlib::PortErrorRecord, updlib::kPortCount> before;
    for (int port = 0; port < updlib::kPortCount; ++port)
        before[port] = updlib::GetPortErrorRecord(port);
    std::array<std::uint8_t, updlib::kSlotCount> counts;
    for (std::uint32_t slot = 0; slot < updlib::kSlotCount; ++slot) {
        counts[slot] = updlib::GetSlotErrorCount(slot);
    }

    // Indices on both sides of the valid range; every call must return 0 without writing to any
    // record.
    for (const int port : {-1, 12}) {
        SCOPED_TRACE(port);
        std::uint8_t byte = 0;
        EXPECT_EQ(ComOpen(port, 115200, kComNoParity), 0);
        EXPECT_EQ(ComSetTimeout(port, 10), 0);
        EXPECT_EQ(ComWriteByte(port, 0x41), 0);
        EXPECT_EQ(ComWrite(port, &byte, 1), 0);
        EXPECT_EQ(ComReadByte(port, &byte), 0);
        EXPECT_EQ(ComReadByteTimeout(port, &byte, 10), 0);
        EXPECT_EQ(ComClose(port), 0);
    }
    // Only the error number and the source line are compared for each port.
    for (int port = 0; port < updlib::kPortCount; ++port) {
        EXPECT_EQ(updlib::GetPortErrorRecord(port).errorNumber, before[port].errorNumber) << port;
        EXPECT_EQ(updlib::GetPortErrorRecord(port).sourceLine, before[port].sourceLine) << port;
    }
    for (std::uint32_t slot = 0; slot < updlib::kSlotCount; ++slot) {
        EXPECT_EQ(updlib::GetSlotErrorCount(slot), counts[slot]) << slot;
    }
    EXPECT_FALSE(master_->slaveOpen());
}

TEST(SerialLayerVersion, FillsTheRecordOrRecordsTheWrongSize) {
    updlib::VersionRecord record;
    ASSERT_EQ(GetSerialLayerVersion(record), 1);
    EXPECT_STREQ(record.description, "Serial Low-DLL");
    EXPECT_STREQ(record.buildDate, "Nov 18 2002");
    EXPECT_NE(record.author[0], '\0');
    EXPECT_EQ(record.major, 1u);
    EXPECT_EQ(record.minor, 35u);

    updlib::VersionRecord wrong;
    // The size field no longer matches, so the call fails and leaves the description empty. The
    // call takes no port, and the code 0x0200 appears as the newest code in every trace slot.
    wrong.size = 139;
    EXPECT_EQ(GetSerialLayerVersion(wrong), 0);
    EXPECT_STREQ(wrong.description, "");
    for (std::uint32_t slot = 0; slot < updlib::kSlotCount; ++slot) {
        EXPECT_EQ(updlib::GetLastSlotError(slot).code, 0x0200) << slot;
    }
}

}  // namespace
}  // namespace flashlink
