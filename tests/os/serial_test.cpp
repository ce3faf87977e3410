// The serial layer over real pseudo-terminal pairs: the port side is opened through the layer, the
// master side plays the far end of the cable.
#include "platform/os/serial.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/last_error.h"
#include "platform/os/pty.h"
#include "platform/os/serial_control.h"

namespace {

using std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

// Lets std::unique_ptr close ports through the layer, so each Port is closed when it leaves scope,
// also after a failed ASSERT.
struct PortCloser {
    void operator()(os::SerialPort* port) const { os::CloseSerialPort(port); }
};
using Port = std::unique_ptr<os::SerialPort, PortCloser>;

class SerialTest : public ::testing::Test {
protected:
    // Each test gets a fresh pty pair with its slave opened through the layer. On failure the
    // layer's last error is printed.
    void SetUp() override {
        ASSERT_TRUE(master_.ok());
        port_.reset(os::OpenSerialDevice(master_.slavePath().c_str()));
        ASSERT_NE(port_, nullptr) << os::GetLastError();
    }

    // Only the read fields are set; the others keep the defaults of a fresh SerialTimeouts. The
    // timing tests treat the values as milliseconds.
    void SetReadTimeout(std::uint32_t totalConstant, std::uint32_t interval = 0) {
        os::SerialTimeouts timeouts;
        timeouts.readTotalConstant = totalConstant;
        timeouts.readInterval = interval;
        ASSERT_TRUE(os::SetSerialTimeouts(port_.get(), timeouts));
    }

    std::uint32_t BytesWaiting() {
        // Starts at 99 so a call that never writes the error flags shows up as a failure.
        std::uint32_t errors = 99;
        std::uint32_t waiting = 0;
        EXPECT_TRUE(os::ClearSerialErrors(port_.get(), &errors, &waiting));
        EXPECT_EQ(errors, 0u);  // a pty has no line errors
        return waiting;
    }

    // What the master has written reaches the slave's queue shortly after; wait for it.
    bool AwaitBytesWaiting(std::uint32_t expected) {
        // Polls every 5 ms for up to 5 s; false if the count never equals the expected one, also
        // when more bytes arrive than expected.
        const auto end = SteadyClock::now() + std::chrono::seconds(5);
        while (SteadyClock::now() < end) {
            if (BytesWaiting() == expected) return true;
            std::this_thread::sleep_for(milliseconds(5));
        }
        return false;
    }

    // Reads the master side in chunks of at most 256 bytes, never more than still missing, each
    // read waiting up to 100 ms. It stops when count bytes are in, after 5 s, or when a read
    // fails, as it does with no slave open. A short result therefore shows lost bytes instead of
    // hanging.
    std::string MasterRead(std::size_t count) {
        std::string got;
        const auto end = SteadyClock::now() + std::chrono::seconds(5);
        while (got.size() < count && SteadyClock::now() < end) {
            char buffer[256];
            const long n = master_.read(buffer, std::min(sizeof buffer, count - got.size()), 100);
            if (n < 0) break;
            got.append(buffer, static_cast<std::size_t>(n));
        }
        return got;
    }

    os::PtyMaster master_;
    Port port_;
};

TEST_F(SerialTest, AReadWithNothingArrivingReturnsAfterItsTimeOut) {
    // With nothing sent, the read must succeed with 0 bytes only after about 300 ms; 280 allows
    // for timer granularity and 3000 catches a read that blocks.
    SetReadTimeout(300);
    char buffer[10];
    std::uint32_t got = 77;
    const auto start = SteadyClock::now();
    EXPECT_TRUE(os::ReadSerial(port_.get(), buffer, sizeof buffer, &got));
    const auto elapsed = SteadyClock::now() - start;
    EXPECT_EQ(got, 0u);
    EXPECT_GE(elapsed, milliseconds(280));
    EXPECT_LT(elapsed, milliseconds(3000));
}

TEST_F(SerialTest, AReadReturnsWhatArrivedWithinItsTimeOut) {
    // The three bytes are written before the read, so the read returns them without filling the
    // 10-byte buffer.
    SetReadTimeout(300);
    ASSERT_TRUE(master_.write("abc", 3));
    char buffer[10] = {};
    std::uint32_t got = 0;
    EXPECT_TRUE(os::ReadSerial(port_.get(), buffer, sizeof buffer, &got));
    EXPECT_EQ(std::string(buffer, got), "abc");
}

TEST_F(SerialTest, AnIntervalLimitEndsAReadSoonAfterTheLastByte) {
    // The 20 s total would keep the read open, but after "xy" no byte follows within 50 ms, so the
    // interval limit ends it with 2 bytes, well inside the 10 s bound.
    SetReadTimeout(20000, 50);
    ASSERT_TRUE(master_.write("xy", 2));
    char buffer[10];
    std::uint32_t got = 0;
    const auto start = SteadyClock::now();
    EXPECT_TRUE(os::ReadSerial(port_.get(), buffer, sizeof buffer, &got));
    EXPECT_EQ(got, 2u);
    EXPECT_LT(SteadyClock::now() - start, milliseconds(10000));
}

TEST_F(SerialTest, WithoutTimeOutsAReadWaitsForAllItsBytes) {
    // With a zero total and no interval limit, one read must fill the whole 5-byte buffer from the
    // two writes 100 ms apart.
    SetReadTimeout(0);
    std::thread far([this] {
        std::this_thread::sleep_for(milliseconds(100));
        master_.write("12", 2);
        std::this_thread::sleep_for(milliseconds(100));
        master_.write("345", 3);
    });
    char buffer[5];
    std::uint32_t got = 0;
    EXPECT_TRUE(os::ReadSerial(port_.get(), buffer, sizeof buffer, &got));
    far.join();
    EXPECT_EQ(std::string(buffer, got), "12345");
}

TEST_F(SerialTest, ReturnAtOnceGivesOnlyWhatIsWaiting) {
    // kReadReturnAtOnce in the interval field makes the read return what is queued, here nothing.
    // got starts at 9 to prove the count is written.
    os::SerialTimeouts timeouts;
    timeouts.readInterval = os::kReadReturnAtOnce;
    ASSERT_TRUE(os::SetSerialTimeouts(port_.get(), timeouts));
    char buffer[4];
    std::uint32_t got = 9;
    EXPECT_TRUE(os::ReadSerial(port_.get(), buffer, sizeof buffer, &got));
    EXPECT_EQ(got, 0u);
}

TEST_F(SerialTest, BytesWaitingInTheInputQueueAreCountedAndPurged) {
    EXPECT_EQ(BytesWaiting(), 0u);
    // "AT+CGSN\r\n" is 9 bytes, and it is counted only once it arrives. Purging both queues then
    // leaves nothing waiting.
    ASSERT_TRUE(master_.write("AT+CGSN\r\n", 9));
    EXPECT_TRUE(AwaitBytesWaiting(9));
    ASSERT_TRUE(os::PurgeSerial(port_.get(), os::kPurgeRxClear | os::kPurgeTxClear));
    EXPECT_EQ(BytesWaiting(), 0u);
}

TEST_F(SerialTest, WritesReachTheFarEnd) {
    std::uint32_t written = 0;
    // The written count must equal the 12 bytes given, and the master must receive them unchanged.
    ASSERT_TRUE(os::WriteSerial(port_.get(), "AT+CGSN;I9\r\n", 12, &written));
    EXPECT_EQ(written, 12u);
    EXPECT_EQ(MasterRead(12), "AT+CGSN;I9\r\n");
}

TEST_F(SerialTest, ASecondOpenIsRefusedAlsoForRootUntilTheFirstCloses) {
    // The tests run as root in CI, where the exclusive tty mode alone would not stop a second open.
    os::SerialPort* second = os::OpenSerialDevice(master_.slavePath().c_str());
    // If the second open did succeed, it is closed below so the pty stays usable for the rest of
    // the test.
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(os::GetLastError(), os::kErrorSharingViolation);
    if (second != nullptr) os::CloseSerialPort(second);

    // Once the first port is closed, the open succeeds again, so the refusal comes from the held
    // open and not from the device.
    port_.reset();
    Port again(os::OpenSerialDevice(master_.slavePath().c_str()));
    EXPECT_NE(again, nullptr);
}

TEST_F(SerialTest, AnyBaudRateIsWhatTheFarEndSees) {
    // Non-standard rates such as 99609 and 203000 sit among standard ones, and 19200 at the end
    // checks going back down. For each rate, the master's view of the slave and the read-back both
    // give the rate set. The settings are read first so only the rate changes.
    for (const std::uint32_t rate : {57600u, 99609u, 115200u, 199219u, 203000u, 398438u, 19200u}) {
        SCOPED_TRACE(rate);
        os::SerialSettings settings;
        ASSERT_TRUE(os::GetSerialSettings(port_.get(), settings));
        settings.baudRate = rate;
        ASSERT_TRUE(os::SetSerialSettings(port_.get(), settings));
        EXPECT_EQ(master_.slaveBaudRate(), rate);
        os::SerialSettings readBack;
        ASSERT_TRUE(os::GetSerialSettings(port_.get(), readBack));
        EXPECT_EQ(readBack.baudRate, rate);
    }
}

TEST_F(SerialTest, LineSettingsAndSpecialCharactersAreReportedBack) {
    struct Case {
        std::uint8_t byteSize;
        std::uint8_t parity;
        std::uint8_t stopBits;
    };
    const Case cases[] = {
        {8, os::kNoParity, os::kOneStopBit},      {8, os::kEvenParity, os::kOneStopBit},
        {8, os::kOddParity, os::kTwoStopBits},    {7, os::kMarkParity, os::kOneStopBit},
        {5, os::kSpaceParity, os::kOne5StopBits},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.parity));
        os::SerialSettings settings;
        settings.baudRate = 115200;
        // kBinary, kParityCheck, the RTS control value 1 at its shift, and bit 20 must come back
        // unchanged.
        settings.flags = os::dcb::kBinary | os::dcb::kParityCheck |
                         (1u << os::dcb::kRtsControlShift) | (1u << 20);
        settings.byteSize = c.byteSize;
        settings.parity = c.parity;
        settings.stopBits = c.stopBits;
        settings.xonChar = 'n';
        settings.xoffChar = 'f';
        settings.errorChar = 'r';
        settings.eofChar = 0;
        settings.evtChar = 'v';
        ASSERT_TRUE(os::SetSerialSettings(port_.get(), settings));
        os::SerialSettings got;
        ASSERT_TRUE(os::GetSerialSettings(port_.get(), got));
        EXPECT_EQ(got.byteSize, c.byteSize);
        EXPECT_EQ(got.parity, c.parity);
        EXPECT_EQ(got.stopBits, c.stopBits);
        EXPECT_EQ(got.flags, settings.flags);
        // Braced lists keep all five characters, so the zero eofChar is compared too rather than
        // ending the string.
        EXPECT_EQ(std::string({got.xonChar, got.xoffChar, got.errorChar, got.eofChar, got.evtChar}),
                  std::string({'n', 'f', 'r', '\0', 'v'}));
    }
}

TEST_F(SerialTest, ImpossibleSettingsAreRefused) {
    // A valid set at 57600 comes first so the final check shows that none of the rejected sets
    // changed the port.
    os::SerialSettings good;
    ASSERT_TRUE(os::GetSerialSettings(port_.get(), good));
    good.baudRate = 57600;
    ASSERT_TRUE(os::SetSerialSettings(port_.get(), good));
    // The unary plus turns each capture-less lambda into a plain function pointer, giving the
    // braced list one element type. Each spoils one field: 9 or 4 data bits, parity 5, stop bits
    // 3, rate 0.
    for (auto spoil : {+[](os::SerialSettings& s) { s.byteSize = 9; },
                       +[](os::SerialSettings& s) { s.byteSize = 4; },
                       +[](os::SerialSettings& s) { s.parity = 5; },
                       +[](os::SerialSettings& s) { s.stopBits = 3; },
                       +[](os::SerialSettings& s) { s.baudRate = 0; }}) {
        os::SerialSettings bad = good;
        spoil(bad);
        EXPECT_FALSE(os::SetSerialSettings(port_.get(), bad));
        EXPECT_EQ(os::GetLastError(), os::kErrorInvalidParameter);
    }
    EXPECT_EQ(master_.slaveBaudRate(), 57600u);  // left as it was
}

TEST_F(SerialTest, ModemLinesOnAPtySucceed) {
    EXPECT_TRUE(os::SetRts(port_.get(), true));
    EXPECT_TRUE(os::SetDtr(port_.get(), true));
    EXPECT_TRUE(os::SetDtr(port_.get(), false));
    EXPECT_TRUE(os::SetRts(port_.get(), false));
}

TEST_F(SerialTest, AFreshOpenDropsWhatWaitedWhileThePortWasClosed) {
    // Closing the port releases the slave, so the five bytes written next wait with no one
    // reading; the new open must find none of them.
    port_.reset();
    EXPECT_FALSE(master_.slaveOpen());
    ASSERT_TRUE(master_.write("stale", 5));
    port_.reset(os::OpenSerialDevice(master_.slavePath().c_str()));
    ASSERT_NE(port_, nullptr);
    EXPECT_TRUE(master_.slaveOpen());
    EXPECT_EQ(BytesWaiting(), 0u);
}

TEST(SerialRead, FailsWhenTheFarEndIsGone) {
    // On the heap so the far end can be destroyed while the port stays open.
    auto* gone = new os::PtyMaster;
    Port orphan(os::OpenSerialDevice(gone->slavePath().c_str()));
    ASSERT_NE(orphan, nullptr);
    delete gone;
    os::SerialTimeouts timeouts;
    timeouts.readTotalConstant = 2000;
    ASSERT_TRUE(os::SetSerialTimeouts(orphan.get(), timeouts));
    char buffer[4];
    std::uint32_t got = 0;
    // With the far end gone the read fails, with 0 bytes, rather than waiting out its 2000 ms and
    // reporting nothing.
    EXPECT_FALSE(os::ReadSerial(orphan.get(), buffer, sizeof buffer, &got));
    EXPECT_EQ(got, 0u);
}

TEST(PtyMaster, TellsWhetherTheSlaveIsHeldAndReadsFailWhileItIsNot) {
    os::PtyMaster master;
    ASSERT_TRUE(master.ok());
    EXPECT_FALSE(master.slaveOpen());
    char buffer[4];
    // master.read gives -1 while no slave is open, 0 on a time-out with the slave held, and
    // otherwise the byte count.
    EXPECT_EQ(master.read(buffer, sizeof buffer, 1000), -1);
    {
        Port port(os::OpenSerialDevice(master.slavePath().c_str()));
        ASSERT_NE(port, nullptr);
        EXPECT_TRUE(master.slaveOpen());
        EXPECT_EQ(master.read(buffer, sizeof buffer, 50), 0);  // time-out, nothing sent
        std::uint32_t written = 0;
        ASSERT_TRUE(os::WriteSerial(port.get(), "ok", 2, &written));
    }
    EXPECT_FALSE(master.slaveOpen());
    // The 2 bytes written before the close can still be read; only after they are taken does the
    // read fail again.
    EXPECT_EQ(master.read(buffer, sizeof buffer, 1000),
              2);  // written before the close: still there
    EXPECT_EQ(master.read(buffer, sizeof buffer, 1000), -1);
}

TEST(PtyMaster, FlushDropsBothDirections) {
    os::PtyMaster master;
    ASSERT_TRUE(master.ok());
    Port port(os::OpenSerialDevice(master.slavePath().c_str()));
    ASSERT_NE(port, nullptr);
    std::uint32_t written = 0;
    ASSERT_TRUE(os::WriteSerial(port.get(), "up", 2, &written));
    ASSERT_TRUE(master.write("down", 4));
    // Lets "up" reach the master's queue and "down" the port's input queue before the flush, so
    // both directions are really emptied.
    std::this_thread::sleep_for(milliseconds(50));
    master.flush();
    char buffer[8];
    EXPECT_EQ(master.read(buffer, sizeof buffer, 50), 0);
    std::uint32_t errors = 0;
    std::uint32_t waiting = 9;
    ASSERT_TRUE(os::ClearSerialErrors(port.get(), &errors, &waiting));
    EXPECT_EQ(waiting, 0u);
}

TEST(SerialOpen, PortNamesOpenThroughTheDeviceMap) {
    os::PtyMaster master;
    ASSERT_TRUE(master.ok());
    // The map is the variable itself, so the port opens by its COM name without an open map; COM4
    // is not in it.
    setenv("VQ_COMPORTS", ("COM3=" + master.slavePath()).c_str(), 1);
    Port port(os::OpenSerialPort("COM3"));
    EXPECT_NE(port, nullptr);
    EXPECT_EQ(os::OpenSerialPort("COM4"), nullptr);
    EXPECT_EQ(os::GetLastError(), os::kErrorFileNotFound);
    // Reached only if no ASSERT stopped the test earlier.
    unsetenv("VQ_COMPORTS");
}

TEST(SerialOpen, FailuresSayWhyAndWhatToDo) {
    EXPECT_EQ(os::OpenSerialDevice("/dev/does-not-exist"), nullptr);
    EXPECT_EQ(os::GetLastError(), os::kErrorFileNotFound);
    // /dev/null exists and opens, but is not a serial device, so the failure is a general one
    // rather than not found.
    EXPECT_EQ(os::OpenSerialDevice("/dev/null"), nullptr);  // not a serial device
    EXPECT_EQ(os::GetLastError(), os::kErrorGenFailure);

    // The description of a denied open mentions the dialout group; that of a missing COM name
    // mentions VQ_COMPORTS.
    EXPECT_NE(os::DescribeSerialOpenFailure("/dev/ttyUSB0", os::kErrorAccessDenied).find("dialout"),
              std::string::npos);
    EXPECT_NE(os::DescribeSerialOpenFailure("COM9", os::kErrorFileNotFound).find("VQ_COMPORTS"),
              std::string::npos);
}

// A second process that holds the port open and locked, under a program name of our choice.
class PortHolder {
public:
    // The child sets its own name with prctl, opens the port without making it its controlling
    // terminal, and takes an exclusive flock. It writes one byte to the pipe and then pauses until
    // killed. The parent blocks on that byte, so the constructor returns only once the child holds
    // the port. If pipe or fork fails, pid_ stays at or below 0 and the destructor does nothing.
    PortHolder(const std::string& path, const char* programName) {
        int ready[2];
        if (pipe(ready) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_NAME, programName);
            const int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
            flock(fd, LOCK_EX);
            (void)!write(ready[1], "x", 1);
            pause();
            _exit(0);
        }
        char byte;
        if (pid_ > 0) (void)!read(ready[0], &byte, 1);
        close(ready[0]);
        close(ready[1]);
    }
    ~PortHolder() {
        if (pid_ <= 0) return;
        // SIGKILL ends the child's pause; waitpid reaps it so no zombie outlives the test.
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

TEST(SerialOpen, APortHeldByAnotherProgramNamesItAndTheWayOut) {
    using Kind = os::SerialOpenProblem::Kind;
    struct Case {
        const char* program;
        Kind kind;
        const char* wayOut;
    };
    // A generic program name gets the advice to close it; ModemManager gets its own kind and the
    // command to stop the service.
    for (const Case c :
         {Case{"port-holder", Kind::HeldByProgram, "Close that program"},
          Case{"ModemManager", Kind::HeldByModemManager, "sudo systemctl stop ModemManager"}}) {
        os::PtyMaster master;
        ASSERT_TRUE(master.ok());
        PortHolder holder(master.slavePath(), c.program);
        ASSERT_GT(holder.pid(), 0);
        EXPECT_EQ(os::OpenSerialDevice(master.slavePath().c_str()), nullptr);
        const std::uint32_t error = os::GetLastError();
        EXPECT_EQ(error, os::kErrorSharingViolation);
        // The holder as both diagnosis and description name it, such as "port-holder (pid 4321)".
        const std::string named =
            std::string(c.program) + " (pid " + std::to_string(holder.pid()) + ")";
        const os::SerialOpenProblem problem =
            os::DiagnoseSerialOpenFailure(master.slavePath().c_str(), error);
        EXPECT_EQ(problem.kind, c.kind);
        EXPECT_EQ(problem.holders, named);
        const std::string text = os::DescribeSerialOpenFailure(master.slavePath().c_str(), error);
        EXPECT_NE(text.find(named), std::string::npos) << text;
        EXPECT_NE(text.find(c.wayOut), std::string::npos) << text;
        EXPECT_EQ(os::DescribeSerialPortHolders(master.slavePath().c_str()), named);
    }
}

// CI runs as root, who may open anything: the user without permission is played by a child
// that drops to nobody, on a pty whose slave belongs to root and the group tty (mode 0620).
TEST(SerialOpen, AUserOutsideTheDevicesGroupIsToldToJoinIt) {
    os::PtyMaster master;
    ASSERT_TRUE(master.ok());
    struct stat device {};
    // The slave's owning group is taken before the fork and compared with the group the diagnosis
    // names.
    ASSERT_EQ(stat(master.slavePath().c_str(), &device), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // 65534 is used as nobody. Each failing step exits with its own code, 2 to 6, so the
        // parent can tell where the check broke.
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        if (os::OpenSerialDevice(master.slavePath().c_str()) != nullptr) _exit(3);
        const std::uint32_t error = os::GetLastError();
        if (error != os::kErrorAccessDenied) _exit(4);
        const os::SerialOpenProblem problem =
            os::DiagnoseSerialOpenFailure(master.slavePath().c_str(), error);
        const group* owner = getgrgid(device.st_gid);
        if (problem.kind != os::SerialOpenProblem::Kind::NoPermission || owner == nullptr ||
            problem.group != owner->gr_name)
            _exit(5);
        const std::string text = os::DescribeSerialOpenFailure(master.slavePath().c_str(), error);
        const std::string command = "sudo adduser $USER " + problem.group;
        _exit(text.find(command) != std::string::npos &&
                      text.find("log in again") != std::string::npos
                  ? 0
                  : 6);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // Exit 2 means the identity could not be dropped, taken as not running as root, so the test is
    // skipped instead of failed.
    if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "cannot drop privileges here (not root)";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace

namespace {

// A device with modem lines and a low-latency flag, standing in for a USB serial adapter: the
// layer's control calls land here and are recorded in order.
class RecordingControl final : public os::SerialDeviceControl {
public:
    // With Done a set takes effect. With Refused or NotSupported the set returns that answer and
    // leaves the flag. A read reports NotSupported only for NotSupported, and Done even when the
    // driver refuses to change the flag.
    os::DeviceAnswer latencyAnswer = os::DeviceAnswer::Done;
    // Both lines start raised.
    bool dtr = true;  // the lines as a tty open leaves them
    bool rts = true;
    bool lowLatency = false;
    std::vector<std::string> calls;

    // Reads are not recorded, so calls lists only changes, in order.
    os::DeviceAnswer GetModemLines(int, bool& dtrRaised, bool& rtsRaised) override {
        dtrRaised = dtr;
        rtsRaised = rts;
        return os::DeviceAnswer::Done;
    }
    // Records each change as "DTR up", "RTS down" and so on.
    os::DeviceAnswer SetModemLine(int, os::ModemLine line, bool raised) override {
        const bool isDtr = line == os::ModemLine::Dtr;
        (isDtr ? dtr : rts) = raised;
        calls.push_back(std::string(isDtr ? "DTR " : "RTS ") + (raised ? "up" : "down"));
        return os::DeviceAnswer::Done;
    }
    os::DeviceAnswer GetLowLatency(int, bool& on) override {
        on = lowLatency;
        return latencyAnswer == os::DeviceAnswer::NotSupported ? latencyAnswer
                                                               : os::DeviceAnswer::Done;
    }
    os::DeviceAnswer SetLowLatency(int, bool on) override {
        calls.push_back(on ? "low latency on" : "low latency off");
        if (latencyAnswer == os::DeviceAnswer::Done) lowLatency = on;
        return latencyAnswer;
    }
};

class DeviceControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(master_.ok());
        // Every port opened in the test sends its control calls to device_; TearDown removes it
        // because device_ is destroyed with the fixture.
        os::SetSerialDeviceControl(&device_);
    }
    void TearDown() override { os::SetSerialDeviceControl(nullptr); }

    Port Open() { return Port(os::OpenSerialDevice(master_.slavePath().c_str())); }

    os::PtyMaster master_;
    RecordingControl device_;
};

}  // namespace

TEST_F(DeviceControlTest, SettingsWrittenBackAsReadKeepTheModemLinesAsTheOpenFoundThem) {
    struct Case {
        bool dtr, rts;
    };
    // For each starting state of the lines, the calls made by the open are cleared, the settings
    // are read, only the rate is changed, and they are written back. Both lines must end as they
    // were, with exactly one call each, DTR first, at the values the open found.
    for (const Case c : {Case{true, true}, Case{false, true}, Case{true, false}}) {
        device_.dtr = c.dtr;
        device_.rts = c.rts;
        Port port = Open();
        ASSERT_NE(port, nullptr);
        device_.calls.clear();
        os::SerialSettings settings;
        ASSERT_TRUE(os::GetSerialSettings(port.get(), settings));
        settings.baudRate = 57600;  // what the AT probe changes, the rest as the port had it
        ASSERT_TRUE(os::SetSerialSettings(port.get(), settings));
        EXPECT_EQ(device_.dtr, c.dtr);
        EXPECT_EQ(device_.rts, c.rts);
        EXPECT_EQ(device_.calls, (std::vector<std::string>{c.dtr ? "DTR up" : "DTR down",
                                                           c.rts ? "RTS up" : "RTS down"}));
    }
}

TEST_F(DeviceControlTest, LowLatencyIsRequestedOnOpenAndRestoredOnClose) {
    // The open turns low latency on because it was off, and the close turns it off again: exactly
    // those two calls.
    Port port = Open();
    ASSERT_NE(port, nullptr);
    EXPECT_TRUE(device_.lowLatency);
    port.reset();
    EXPECT_FALSE(device_.lowLatency);
    EXPECT_EQ(device_.calls, (std::vector<std::string>{"low latency on", "low latency off"}));

    device_.calls.clear();
    // Already on before the open: neither the open nor the close touches it.
    device_.lowLatency = true;  // already on: left alone, also on close
    port = Open();
    port.reset();
    EXPECT_TRUE(device_.lowLatency);
    EXPECT_TRUE(device_.calls.empty());
}

TEST_F(DeviceControlTest, ADriverThatRefusesLowLatencyStillOpens) {
    // Whether the driver refuses the switch or does not support the flag at all, the open
    // succeeds.
    for (const os::DeviceAnswer answer :
         {os::DeviceAnswer::Refused, os::DeviceAnswer::NotSupported}) {
        device_.latencyAnswer = answer;
        device_.calls.clear();
        Port port = Open();
        EXPECT_NE(port, nullptr);
        port.reset();
        // Nothing was switched on, so nothing is switched off.
        EXPECT_EQ(std::count(device_.calls.begin(), device_.calls.end(), "low latency off"), 0);
    }
}

TEST(SerialGone, APulledDeviceFailsEveryOperationAtOnce) {
    // Two bytes are left waiting and 5000 ms time-outs are set before the far end is deleted. The
    // read must still fail at once with device-not-connected rather than return them or wait.
    auto* far = new os::PtyMaster;
    ASSERT_TRUE(far->ok());
    Port port(os::OpenSerialDevice(far->slavePath().c_str()));
    ASSERT_NE(port, nullptr);
    ASSERT_TRUE(far->write("ab", 2));
    std::this_thread::sleep_for(milliseconds(50));
    os::SerialTimeouts timeouts;
    timeouts.readTotalConstant = 5000;
    timeouts.writeTotalConstant = 5000;
    ASSERT_TRUE(os::SetSerialTimeouts(port.get(), timeouts));
    delete far;  // the cable is pulled

    const auto start = SteadyClock::now();
    char buffer[8];
    std::uint32_t got = 0;
    EXPECT_FALSE(os::ReadSerial(port.get(), buffer, sizeof buffer, &got));
    EXPECT_EQ(os::GetLastError(), os::kErrorDeviceNotConnected);
    // From then on the port counts as gone. Write, wait, set settings and modem lines all fail,
    // while reading the settings still succeeds.
    EXPECT_TRUE(os::SerialPortGone(port.get()));
    std::uint32_t written = 0;
    EXPECT_FALSE(os::WriteSerial(port.get(), "AT\r", 3, &written));
    EXPECT_EQ(os::GetLastError(), os::kErrorDeviceNotConnected);
    EXPECT_FALSE(os::WaitWhileConnected(port.get(), 5000));
    os::SerialSettings settings;
    ASSERT_TRUE(os::GetSerialSettings(port.get(), settings));
    EXPECT_FALSE(os::SetSerialSettings(port.get(), settings));
    EXPECT_FALSE(os::SetRts(port.get(), true));
    // At once: none of the 5000 ms waits was run (room for a loaded machine).
    EXPECT_LT(SteadyClock::now() - start, milliseconds(2500));
}

TEST(SerialGone, AWaitEndsWhenTheDeviceGoesAndRunsItsTimeOtherwise) {
    auto far = std::make_unique<os::PtyMaster>();
    Port port(os::OpenSerialDevice(far->slavePath().c_str()));
    ASSERT_NE(port, nullptr);
    auto start = SteadyClock::now();
    // While the far end exists, the wait runs its full 200 ms and returns true; 195 allows for
    // timer granularity.
    EXPECT_TRUE(os::WaitWhileConnected(port.get(), 200));
    EXPECT_GE(SteadyClock::now() - start, milliseconds(195));

    // far is captured by reference and reset 100 ms in; the thread is joined before far leaves
    // scope.
    std::thread pull([&far] {
        std::this_thread::sleep_for(milliseconds(100));
        far.reset();
    });
    start = SteadyClock::now();
    // The wait must end with false soon after the pull, well before its 5000 ms.
    EXPECT_FALSE(os::WaitWhileConnected(port.get(), 5000));
    EXPECT_LT(SteadyClock::now() - start, milliseconds(2500))
        << "ended by the pull, not by its 5000 ms";
    pull.join();
}
