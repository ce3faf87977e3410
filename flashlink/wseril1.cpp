/*
 * Keeps one record per serial port, holding its handle, line settings, time-outs and a mutex, and
 * drives the OS serial calls on it. Each public Com function checks the port number, takes that
 * port's lock and hands over to a ...Locked helper, so those helpers rely on the lock being held.
 * ComOpen builds the settings from WriteLineSettings and TranslateBaudRate, then sets the default
 * read time-out. ComReadByteTimeout changes the read time-out for one read and then puts the
 * default back. Failures go through kReport to the port, and a vanished device is noted once per
 * open.
 */
#include "flashlink/wseril1.h"

#include <array>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include "flashlink/report.h"
#include "platform/os/last_error.h"
#include "platform/os/profile.h"
#include "updlib/core/error_registry.h"
#include "updlib/core/text.h"
#include "updlib/core/trace.h"

namespace flashlink {
namespace {

// Every error number recorded in this file carries the module name "wseril1".
constexpr FailureReport kReport{"wseril1"};

// Error numbers of this module's places: 2 is what TestPortSpeed asks for to leave a port alone
// that is in use; 1 is also what the update procedure records when it cannot open its port.
constexpr std::int32_t kNumPortNotOpen = 1;
constexpr std::int32_t kNumPortAlreadyOpen = 2;
constexpr std::int32_t kNumCannotOpenDevice = 3;
constexpr std::int32_t kNumLineSettings = 4;
constexpr std::int32_t kNumTimeouts = 5;

// Error codes of the serial port group.
constexpr std::int32_t kErrAlreadyOpen = 0x0100;
constexpr std::int32_t kErrComState = 0x0102;
constexpr std::int32_t kErrNotOpen = 0x0103;
constexpr std::int32_t kErrTimeout = 0x0104;
constexpr std::int32_t kErrWriteFile = 0x0107;
constexpr std::int32_t kErrReadFile = 0x0108;
constexpr std::int32_t kErrInvalidHandle = 0x0109;
constexpr std::int32_t kErrNoSerialVersion = 0x0200;

// Indexed by port number, so port 0 opens "COM1" and port 11 opens "COM12".
constexpr const char* kDeviceNames[updlib::kPortCount] = {"COM1", "COM2",  "COM3",  "COM4",
                                                          "COM5", "COM6",  "COM7",  "COM8",
                                                          "COM9", "COM10", "COM11", "COM12"};

// open and handle change together: ComOpen sets both, and CloseDevice clears both.
struct PortRecord {
    std::mutex lock;  // one operation at a time on a port
    os::SerialSettings settings;
    os::SerialTimeouts timeouts;
    os::SerialPort* handle = nullptr;
    bool open = false;
    bool lossRecorded = false;  // the device went away and that was recorded once
};

// Indexed only after ValidPort has accepted the port, so the index is always 0..kPortCount-1.
std::array<PortRecord, updlib::kPortCount> g_ports;

bool ValidPort(int port) {
    return port >= 0 && port < updlib::kPortCount;
}

// Serial-category trace at main-step level; the read and write paths below do not use it.
#define COM_TRACE(port, ...) \
    FLASHLINK_TRACE(port, updlib::kTraceMainSteps, updlib::kTraceSerial, __VA_ARGS__)

// Clears open and handle but keeps settings and timeouts, so a later ComOpen writes its line
// settings over the old ones.
void CloseDevice(PortRecord& record) {
    record.open = false;
    os::CloseSerialPort(record.handle);
    record.handle = nullptr;
}

// The operations below run with the port's lock held.

int SetTimeoutLocked(int port, PortRecord& record, std::uint32_t ms) {
    if (!record.open) {
        kReport.Fail(port, kNumPortNotOpen, kErrNotOpen);
        return 0;
    }
    // Value-initializing the struct first means readTotalConstant is the only field set here; for
    // example, ms = 250 makes a read wait at most 250 ms.
    record.timeouts = os::SerialTimeouts{};
    record.timeouts.readTotalConstant = ms;
    if (!os::SetSerialTimeouts(record.handle, record.timeouts)) {
        kReport.Fail(port, kNumTimeouts, kErrTimeout);
        return 0;
    }
    return 1;
}

// A pulled cable: the first failure on the vanished device says so in the port's detail text;
// every later operation on it fails at once (the serial layer no longer waits on it).
void NoteLoss(int port, PortRecord& record) {
    // Returns early while the device is still present, or once the loss has been noted, so the
    // detail text is written at most once per open.
    if (record.lossRecorded || !os::SerialPortGone(record.handle)) return;
    record.lossRecorded = true;
    COM_TRACE(port, "COM : serial device lost\n");
    // port + 1 turns the 0-based port into its device name, so port 2 reports "COM3".
    updlib::SetAdditionalErrorInfo(port, "COM%d: the serial device was disconnected", port + 1);
}

// Returns 1 only when exactly one byte arrived.
int ReadByteLocked(int port, PortRecord& record, std::uint8_t* out) {
    if (!record.open) {
        kReport.Fail(port, kNumPortNotOpen, kErrNotOpen);
        return 0;
    }
    std::uint32_t got = 0;
    // A successful read that brings no byte is a time-out: it returns 0 and records nothing.
    if (os::ReadSerial(record.handle, out, 1, &got)) return got == 1 ? 1 : 0;
    // A read that fails (not one that times out) is recorded once: a framing layer above
    // retries, and each retry meets the same dead device.
    if (!record.lossRecorded) kReport.Code(port, kErrReadFile);
    NoteLoss(port, record);
    return 0;
}

// Only a failing WriteSerial counts as failure; the written count is not examined.
int WriteLocked(int port, PortRecord& record, const void* bytes, std::uint32_t count) {
    if (!record.open) {
        kReport.Fail(port, kNumPortNotOpen, kErrNotOpen);
        return 0;
    }
    std::uint32_t written = 0;
    if (!os::WriteSerial(record.handle, bytes, count, &written)) {
        kReport.Code(port, kErrWriteFile);
        NoteLoss(port, record);
        return 0;
    }
    return 1;
}

}  // namespace

void WriteLineSettings(os::SerialSettings& s, std::uint32_t baudRate, int parity) {
    namespace dcb = os::dcb;
    // These fields are cleared together with kParityCheck before anything is set, which turns off
    // every listed flow-control, error-character and abort option.
    constexpr std::uint32_t kClearedBits =
        dcb::kOutxCtsFlow | dcb::kOutxDsrFlow | dcb::kDtrControlMask | dcb::kDsrSensitivity |
        dcb::kTxContinueOnXoff | dcb::kOutX | dcb::kInX | dcb::kErrorChar | dcb::kNull |
        dcb::kRtsControlMask | dcb::kAbortOnError;
    // Places the value 1 in the RTS control field.
    constexpr std::uint32_t kRtsEnabled = 1u << dcb::kRtsControlShift;
    s.length = 28;
    s.baudRate = baudRate;
    s.flags = (s.flags & ~(kClearedBits | dcb::kParityCheck)) | dcb::kBinary | kRtsEnabled;
    // Any parity argument other than kComNoParity sets kParityCheck. An unknown value such as 3
    // does this too, but leaves s.parity as it was.
    if (parity != kComNoParity) s.flags |= dcb::kParityCheck;
    s.xonLimit = 0;
    s.xoffLimit = 0;
    s.byteSize = 8;
    if (parity == kComNoParity) s.parity = os::kNoParity;
    if (parity == kComEvenParity) s.parity = os::kEvenParity;
    if (parity == kComOddParity) s.parity = os::kOddParity;
    s.stopBits = os::kOneStopBit;
    s.xonChar = 'n';
    s.xoffChar = 'f';
    s.errorChar = 'r';
    s.eofChar = '\0';
    s.evtChar = 'v';
}

std::uint32_t TranslateBaudRate(int port, std::uint32_t baud) {
    char section[16];
    // Port 0 reads section "Com1"; the 16-byte buffer holds every name up to "Com12".
    std::snprintf(section, sizeof section, "Com%d", port + 1);
    char cardType[20];
    // A missing key or missing file gives "fastboot", so that card type is the fallback.
    os::GetPrivateProfileString(section, "ComPortType", "fastboot", cardType, sizeof cardType,
                                "addifast.ini");

    struct HighRate {
        std::uint32_t requested;
        std::uint32_t fastboot;  // what a standard card gets closest with
    };
    constexpr HighRate kHighRates[] = {{101500, 99609}, {203000, 199219}, {406000, 398438}};
    constexpr std::uint32_t kOtherCardRate = 115200;

    // Example: a request of 203000 gives 199219 for fastboot, 203000 for addidata and 115200 for
    // any other card type, while 9600 matches no entry and passes through unchanged.
    for (const HighRate& rate : kHighRates) {
        if (rate.requested != baud) continue;
        if (updlib::EqualsIgnoringCase(cardType, "fastboot")) return rate.fastboot;
        if (updlib::EqualsIgnoringCase(cardType, "addidata")) return rate.requested;
        return kOtherCardRate;
    }
    return baud;
}

int ComOpen(int port, std::uint32_t baud, int parity) {
    if (!ValidPort(port)) return 0;
    PortRecord& record = g_ports[static_cast<std::size_t>(port)];
    const std::lock_guard guard(record.lock);

    COM_TRACE(port, "COM : opening Com-Port with %ld Baud\n", static_cast<long>(baud));
    // A second open is refused without touching the handle that is already open.
    if (record.open) {
        kReport.Fail(port, kNumPortAlreadyOpen, kErrAlreadyOpen);
        return 0;
    }
    os::SerialPort* handle = os::OpenSerialPort(kDeviceNames[port]);
    if (handle == nullptr) {
        // The last error is taken straight after the failed open, before any further call can
        // replace it.
        const std::string why =
            os::DescribeSerialOpenFailure(kDeviceNames[port], os::GetLastError());
        COM_TRACE(port, "COM : ComOpen : error on CreateFile\n");
        kReport.Number(port, kNumCannotOpenDevice);
        updlib::SetAdditionalErrorInfo(port, "%s", why.c_str());  // permission, port held elsewhere
        kReport.Code(port, kErrInvalidHandle);
        return 0;
    }
    record.handle = handle;
    record.open = true;
    // Reset so that a loss on this newly opened device is noted again.
    record.lossRecorded = false;
    WriteLineSettings(record.settings, TranslateBaudRate(port, baud), parity);
    COM_TRACE(port, "COM : ComOpen : SetCommState\n");
    if (!os::SetSerialSettings(handle, record.settings)) {
        // Closing here means a failed open never leaves the port marked open, so ComOpen can be
        // retried.
        CloseDevice(record);
        COM_TRACE(port, "COM : ComOpen : error on SetCommState\n");
        kReport.Fail(port, kNumLineSettings, kErrComState);
        return 0;
    }
    if (!SetTimeoutLocked(port, record, kComDefaultReadTimeoutMs)) {
        CloseDevice(record);
        return 0;
    }
    // The result of SetRts is ignored, so the open still succeeds.
    os::SetRts(handle, true);  // a port without modem lines has nothing to raise
    return 1;
}

int ComClose(int port) {
    if (!ValidPort(port)) return 0;
    PortRecord& record = g_ports[static_cast<std::size_t>(port)];
    const std::lock_guard guard(record.lock);

    COM_TRACE(port, "COM : closing comport\n");
    // Closing a port that is not open counts as a recorded failure, not as a no-op.
    if (!record.open) {
        COM_TRACE(port, "COM : on closing comport, it was not opened\n");
        kReport.Fail(port, kNumPortNotOpen, kErrNotOpen);
        return 0;
    }
    CloseDevice(record);
    return 1;
}

int ComSetTimeout(int port, std::uint32_t ms) {
    if (!ValidPort(port)) return 0;
    PortRecord& record = g_ports[static_cast<std::size_t>(port)];
    const std::lock_guard guard(record.lock);
    return SetTimeoutLocked(port, record, ms);
}

int ComWriteByte(int port, std::uint8_t byte) {
    return ComWrite(port, &byte, 1);
}

int ComWrite(int port, const void* bytes, std::uint32_t count) {
    if (!ValidPort(port)) return 0;
    PortRecord& record = g_ports[static_cast<std::size_t>(port)];
    const std::lock_guard guard(record.lock);
    return WriteLocked(port, record, bytes, count);
}

int ComReadByte(int port, std::uint8_t* out) {
    if (!ValidPort(port)) return 0;
    PortRecord& record = g_ports[static_cast<std::size_t>(port)];
    const std::lock_guard guard(record.lock);
    return ReadByteLocked(port, record, out);
}

int ComReadByteTimeout(int port, std::uint8_t* out, std::uint32_t ms) {
    if (!ValidPort(port)) return 0;
    PortRecord& record = g_ports[static_cast<std::size_t>(port)];
    const std::lock_guard guard(record.lock);
    if (!record.open) {
        kReport.Fail(port, kNumPortNotOpen, kErrNotOpen);
        return 0;
    }
    // The default time-out is restored whatever the read brought. If that restore fails, the
    // result is 0 even though *out may already hold the byte.
    if (!SetTimeoutLocked(port, record, ms)) return 0;
    const int got = ReadByteLocked(port, record, out);
    if (!SetTimeoutLocked(port, record, kComDefaultReadTimeoutMs)) return 0;
    return got;
}

int GetSerialLayerVersion(updlib::VersionRecord& record) {
    // The caller must set size to sizeof(VersionRecord). No port is known here, so the error goes
    // to every slot's list.
    if (record.size != sizeof(updlib::VersionRecord)) {
        updlib::AddErrorToAllSlots(kErrNoSerialVersion, "");
        return 0;
    }
    updlib::CopyText(record.description, sizeof record.description, "Serial Low-DLL");
    updlib::CopyText(record.author, sizeof record.author, "vqupdate");
    updlib::CopyText(record.buildDate, sizeof record.buildDate, "Nov 18 2002");
    record.major = 1;
    record.minor = 35;
    return 1;
}

}  // namespace flashlink
