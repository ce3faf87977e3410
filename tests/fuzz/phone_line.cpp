#include "tests/fuzz/phone_line.h"

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "platform/os/clock.h"
#include "platform/os/serial.h"

namespace os {

class SerialPort {
public:
    SerialSettings settings;
    SerialTimeouts timeouts;
};

}  // namespace os

namespace {

// A read with all read time-outs 0 waits for all its bytes; on a line that stays silent it would
// wait for ever. The fake line lets it end after this long, so that such a wait shows as a
// libFuzzer time-out only when it is repeated without end.
constexpr std::uint32_t kUnboundedReadMs = 60 * 1000;

struct Line {
    const std::uint8_t* script = nullptr;
    std::size_t scriptSize = 0;
    std::size_t scriptPos = 0;
    bool started = false;  // the first answer was put on the line
    std::deque<std::uint8_t> toHost;
    std::size_t written = 0;
};

Line& TheLine() {
    static Line line;
    return line;
}

os::FakeClock& TheClock() {
    static os::FakeClock clock;
    return clock;
}

void ReleaseNextAnswer() {
    Line& line = TheLine();
    line.started = true;
    if (line.scriptPos >= line.scriptSize) return;
    std::size_t length = line.script[line.scriptPos++];
    length = std::min(length, line.scriptSize - line.scriptPos);
    line.toHost.insert(line.toHost.end(), line.script + line.scriptPos,
                       line.script + line.scriptPos + length);
    line.scriptPos += length;
}

// The first answer is what the phone says before the host's first read or write on an open port.
std::deque<std::uint8_t>& LineToHost() {
    if (!TheLine().started) ReleaseNextAnswer();
    return TheLine().toHost;
}

std::uint32_t ReadWaitMs(const os::SerialTimeouts& t, std::uint32_t count) {
    // Even a read that returns at once takes a moment; polling loops bounded by time must end.
    if (t.readInterval == os::kReadReturnAtOnce && t.readTotalMultiplier == 0 &&
        t.readTotalConstant == 0)
        return 1;
    if (t.readInterval == 0 && t.readTotalMultiplier == 0 && t.readTotalConstant == 0)
        return kUnboundedReadMs;
    return t.readTotalMultiplier * count + t.readTotalConstant;
}

os::SerialPort* Open(const char* name) {
    if (name == nullptr) {
        os::SetLastError(os::kErrorFileNotFound);
        return nullptr;
    }
    TheLine().toHost.clear();
    return new os::SerialPort;
}

}  // namespace

namespace fuzz {

void SetPhoneScript(const std::uint8_t* data, std::size_t size) {
    Line& line = TheLine();
    line = Line{};
    line.script = data;
    line.scriptSize = size;
}

std::size_t BytesWrittenByHost() {
    return TheLine().written;
}

void UseFakeClock() {
    static os::ScopedClock scope(TheClock());
}

}  // namespace fuzz

namespace os {

SerialPort* OpenSerialPort(const char* comName) {
    return Open(comName);
}
SerialPort* OpenSerialDevice(const char* devicePath) {
    return Open(devicePath);
}

bool CloseSerialPort(SerialPort* port) {
    delete port;
    return true;
}

std::string DescribeSerialOpenFailure(const char* comNameOrPath, std::uint32_t) {
    return std::string(comNameOrPath ? comNameOrPath : "") + ": cannot be opened";
}

std::string DescribeSerialPortHolders(const char*) {
    return {};
}

SerialOpenProblem DiagnoseSerialOpenFailure(const char*, std::uint32_t) {
    return {};
}

// The fuzzed line never vanishes: waiting on it is only time passing.
bool SerialPortGone(SerialPort*) {
    return false;
}

bool WaitWhileConnected(SerialPort*, std::uint32_t ms) {
    TheClock().advance(ms);
    return true;
}

bool GetSerialSettings(SerialPort* port, SerialSettings& out) {
    out = port->settings;
    return true;
}

bool SetSerialSettings(SerialPort* port, const SerialSettings& settings) {
    if (settings.byteSize < 5 || settings.byteSize > 8 || settings.parity > kSpaceParity ||
        settings.stopBits > kTwoStopBits || settings.baudRate == 0) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    port->settings = settings;
    return true;
}

bool GetSerialTimeouts(SerialPort* port, SerialTimeouts& out) {
    out = port->timeouts;
    return true;
}

bool SetSerialTimeouts(SerialPort* port, const SerialTimeouts& timeouts) {
    port->timeouts = timeouts;
    return true;
}

bool SetRts(SerialPort*, bool) {
    return true;
}
bool SetDtr(SerialPort*, bool) {
    return true;
}

bool PurgeSerial(SerialPort*, std::uint32_t purgeFlags) {
    if ((purgeFlags & (kPurgeRxAbort | kPurgeRxClear)) != 0) TheLine().toHost.clear();
    return true;
}

bool ClearSerialErrors(SerialPort*, std::uint32_t* errors, std::uint32_t* bytesWaiting) {
    if (errors != nullptr) *errors = 0;
    if (bytesWaiting != nullptr) *bytesWaiting = static_cast<std::uint32_t>(LineToHost().size());
    return true;
}

bool ReadSerial(SerialPort* port, void* buffer, std::uint32_t count, std::uint32_t* got) {
    std::deque<std::uint8_t>& in = LineToHost();
    const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::size_t>(count, in.size()));
    std::copy_n(in.begin(), n, static_cast<std::uint8_t*>(buffer));
    in.erase(in.begin(), in.begin() + n);
    if (n < count) TheClock().advance(ReadWaitMs(port->timeouts, count));
    *got = n;
    return true;
}

bool WriteSerial(SerialPort*, const void*, std::uint32_t count, std::uint32_t* written) {
    LineToHost();
    TheLine().written += count;
    *written = count;
    ReleaseNextAnswer();
    return true;
}

}  // namespace os
