/*
 * Keeps a fixed table of BFB serial ports indexed by port number, each entry holding the open
 * device, its line settings and its time-outs, and hands out the device pointer itself as the
 * handle. Every operation after WComOpen finds its entry by scanning the table for that handle, so
 * a handle stops working as soon as WComClose clears the entry. Failures are written to one
 * last-error word shared by all ports, each new failure replacing the previous one, while
 * successes leave it untouched. Settings and time-outs are kept in the entry so that WComConfigure
 * and WComParity can change one field and reapply the rest.
 */
#include "bfb/bfb_port.h"

#include <array>
#include <atomic>
#include <string>

#include "bfb/bfb_texts.h"
#include "bfb/port_table.h"
#include "platform/os/clock.h"

namespace bfb {
namespace {

// One entry per port number. An entry is free while its device is null, and that is the test
// WComOpen uses to refuse a second open of the same port.
struct PortEntry {
    // Atomic: a handle is looked up across every entry while other threads may open or close
    // their own ports (a station runs a pre-check on up to four ports at once). The rest of an
    // entry belongs to the one thread that uses its port.
    std::atomic<os::SerialPort*> device{nullptr};
    os::SerialSettings settings;  // kept across opens, like the time-outs
    // Holds only the time-outs that WComSetTimeOut last applied successfully. WComGetTimeOut reads
    // this copy back instead of asking the device.
    os::SerialTimeouts timeouts;
};

// Index 0..8 is COM1..COM9. Entries start with a null device, so every port begins free.
std::array<PortEntry, kBfbPortCount> g_ports;
// Zero until the first failure. It packs the operation and the description as BfbSetLastError
// builds them.
std::atomic<std::uint32_t> g_lastError{0};

constexpr std::uint32_t kOpenSettleMs = 100;
// WComConfigure sleeps this and the RTS pause in turn, so a baud change costs 102 ms after the
// settings are applied.
constexpr std::uint32_t kConfigureSettleMs = 2;
constexpr std::uint32_t kConfigureRtsSettleMs = 100;
constexpr std::uint32_t kParitySettleMs = 10;

// The handle is the device pointer reinterpreted as an integer, so it is unique while the port is
// open and needs no separate numbering.
BfbHandle HandleOf(os::SerialPort* device) {
    return reinterpret_cast<BfbHandle>(device);
}

// Rejects -1 and 0 before scanning, so a free entry's null device can never match. Otherwise it
// compares the handle with the current device of each of the nine entries.
PortEntry* FindEntry(BfbHandle handle) {
    if (handle == kInvalidBfbHandle || handle == 0) return nullptr;
    for (PortEntry& entry : g_ports) {
        if (entry.device != nullptr && HandleOf(entry.device) == handle) return &entry;
    }
    return nullptr;
}

// The same lookup, but a miss also records the operation with kDescInvalidHandle, so callers only
// have to return 0.
PortEntry* FindEntryOrFail(BfbHandle handle, std::uint16_t operation) {
    PortEntry* entry = FindEntry(handle);
    if (entry == nullptr) BfbSetLastError(operation, kDescInvalidHandle);
    return entry;
}

// The line settings of a BFB port: binary, parity checking, continue on XOFF, RTS enabled; no flow
// control, no DTR, no character replacement; 8N1.
void SetBfbLineSettings(os::SerialSettings& settings, std::uint32_t baud) {
    // Bits 0..14 are replaced as a whole. For example, flags 0x1FFFF keep 0x18000 after the mask,
    // and then the BFB bits are ORed in.
    constexpr std::uint32_t kOwnFlags = 0x7FFF;  // bits 15..31 are left as they are
    settings.baudRate = baud;
    settings.flags = (settings.flags & ~kOwnFlags) | os::dcb::kBinary | os::dcb::kParityCheck |
                     os::dcb::kTxContinueOnXoff | (1u << os::dcb::kRtsControlShift);
    settings.xonLimit = 0;
    settings.xoffLimit = 0;
    settings.byteSize = 8;
    settings.parity = os::kNoParity;
    settings.stopBits = os::kOneStopBit;
    settings.xonChar = 'n';
    settings.xoffChar = 'f';
    settings.errorChar = 'r';
    settings.eofChar = '\0';
    settings.evtChar = 'v';
}

// The description of a failed device operation: a device that went away (cable pulled) is
// "Serial connection to Mobile lost", anything else the operation's own description.
std::uint16_t Described(os::SerialPort* device, std::uint16_t description) {
    if (os::SerialPortGone(device)) return kDescConnectionLost;
    return description;
}

// Undoes a half-finished open. The device is closed and the entry freed, so the port can be opened
// again, and the open's failure is recorded with the given description.
BfbHandle FailOpen(PortEntry& entry, std::uint16_t description) {
    os::CloseSerialPort(entry.device);
    entry.device = nullptr;
    BfbSetLastError(kOpComOpen, description);
    return kInvalidBfbHandle;
}

}  // namespace

std::uint32_t BfbGetLastError() {
    return g_lastError.load();
}

void BfbSetLastError(std::uint16_t operation, std::uint16_t description) {
    // For example, kOpComOpen (1) with kDescInvalidHandle (0x37) stores 0x00010037.
    g_lastError.store((static_cast<std::uint32_t>(operation) << 16) | description);
}

os::SerialPort* LookUpPort(BfbHandle handle, std::uint16_t operation) {
    PortEntry* entry = FindEntryOrFail(handle, operation);
    // Gives the raw device to callers outside the port table. On a miss, the last error already
    // names the caller's operation.
    return entry != nullptr ? entry->device.load() : nullptr;
}

int BfbPortOfHandle(BfbHandle handle) {
    const PortEntry* entry = FindEntry(handle);
    // The entry's offset in the table is the port number; for example, the third entry gives 2,
    // which is COM3.
    return entry != nullptr ? static_cast<int>(entry - g_ports.data()) : -1;
}

BfbHandle WComOpen(int port, std::uint32_t baud) {
    // A port outside the table is reported as kDescCannotOpen and leaves every entry unchanged.
    if (port < 0 || port >= kBfbPortCount) {
        BfbSetLastError(kOpComOpen, kDescCannotOpen);
        return kInvalidBfbHandle;
    }
    PortEntry& entry = g_ports[static_cast<std::size_t>(port)];
    // A port that is already open keeps its device, and the second open fails with
    // kDescAlreadyInUse.
    if (entry.device != nullptr) {
        BfbSetLastError(kOpComOpen, kDescAlreadyInUse);
        return kInvalidBfbHandle;
    }
    // Port 0 becomes "COM1" and port 8 becomes "COM9".
    const std::string name = "COM" + std::to_string(port + 1);
    // The device is stored before configuring so that WComSetTimeOut below can find the entry by
    // its handle.
    entry.device = os::OpenSerialPort(name.c_str());
    if (entry.device == nullptr) {
        BfbSetLastError(kOpComOpen, kDescCannotOpen);
        return kInvalidBfbHandle;
    }
    // The settings are rebuilt on top of the entry's stored copy, so only fields that
    // SetBfbLineSettings leaves alone, such as flag bits 15..31, carry over from an earlier open.
    SetBfbLineSettings(entry.settings, baud);
    if (!os::SetSerialSettings(entry.device, entry.settings))
        return FailOpen(entry, kDescCannotConfigure);
    const BfbHandle handle = HandleOf(entry.device);
    // Uses the public call so that the default time-out is also remembered in the entry for
    // WComGetTimeOut.
    if (!WComSetTimeOut(handle, kBfbDefaultTimeoutMs))
        return FailOpen(entry, kDescCannotSetTimeouts);
    if (!os::SetRts(entry.device, true)) return FailOpen(entry, kDescCannotSetRts);
    // The settle pause is taken only after every step has succeeded; failures return at once.
    os::Sleep(kOpenSettleMs);
    return handle;
}

int WComClose(BfbHandle handle) {
    PortEntry* entry = FindEntryOrFail(handle, kOpComClose);
    if (entry == nullptr) return 0;
    // The entry is freed even when closing fails. The port number can then be opened again, and
    // the old handle is no longer found.
    const bool closed = os::CloseSerialPort(entry->device);
    entry->device = nullptr;
    if (!closed) {
        BfbSetLastError(kOpComClose, kDescCannotClose);
        return 0;
    }
    return 1;
}

int WComConfigure(BfbHandle handle, std::uint32_t baud) {
    PortEntry* entry = FindEntryOrFail(handle, kOpComConfigure);
    if (entry == nullptr) return 0;
    // Only the baud rate changes. Parity and the other fields come from the stored settings, so an
    // earlier WComParity stays in effect. The stored rate changes even when applying it fails.
    entry->settings.baudRate = baud;
    if (!os::SetSerialSettings(entry->device, entry->settings)) {
        BfbSetLastError(kOpComConfigure, Described(entry->device, kDescCannotConfigure));
        return 0;
    }
    // RTS is raised again after every settings change, as in WComOpen.
    if (!os::SetRts(entry->device, true)) {
        BfbSetLastError(kOpComConfigure, Described(entry->device, kDescCannotSetRts));
        return 0;
    }
    os::Sleep(kConfigureSettleMs);
    os::Sleep(kConfigureRtsSettleMs);
    return 1;
}

int WComParity(BfbHandle handle, std::uint8_t parity) {
    PortEntry* entry = FindEntryOrFail(handle, kOpComParity);
    if (entry == nullptr) return 0;
    // The value is stored and passed on without being checked against kBfbNoParity or
    // kBfbEvenParity.
    entry->settings.parity = parity;
    if (!os::SetSerialSettings(entry->device, entry->settings)) {
        BfbSetLastError(kOpComParity, Described(entry->device, kDescCannotConfigure));
        return 0;
    }
    if (!os::SetRts(entry->device, true)) {
        BfbSetLastError(kOpComParity, Described(entry->device, kDescCannotSetRts));
        return 0;
    }
    os::Sleep(kParitySettleMs);
    return 1;
}

int WGetComConfiguration(BfbHandle handle, std::uint32_t* baud) {
    PortEntry* entry = FindEntryOrFail(handle, kOpGetComConfiguration);
    if (entry == nullptr) return 0;
    // Reads the settings back from the device rather than the stored copy, so the answer is what
    // the device reports.
    os::SerialSettings current;
    if (!os::GetSerialSettings(entry->device, current)) {
        BfbSetLastError(kOpGetComConfiguration, kDescCannotReadConfiguration);
        return 0;
    }
    *baud = current.baudRate;
    return 1;
}

int WComSetTimeOut(BfbHandle handle, std::uint32_t ms) {
    PortEntry* entry = FindEntryOrFail(handle, kOpComSetTimeOut);
    if (entry == nullptr) return 0;
    // Only the two total constants are set here, and read and write both get ms.
    os::SerialTimeouts timeouts;
    timeouts.readTotalConstant = ms;
    timeouts.writeTotalConstant = ms;
    if (!os::SetSerialTimeouts(entry->device, timeouts)) {
        BfbSetLastError(kOpComSetTimeOut, kDescCannotSetTimeouts);
        return 0;
    }
    // Stored only after the device accepted the time-outs, so a failed call leaves the previous
    // time-out readable.
    entry->timeouts = timeouts;
    return 1;
}

int WComGetTimeOut(BfbHandle handle, std::uint32_t* ms) {
    PortEntry* entry = FindEntryOrFail(handle, kOpComGetTimeOut);
    // Returns the write constant, which WComSetTimeOut always sets equal to the read constant.
    if (entry == nullptr) return 0;
    *ms = entry->timeouts.writeTotalConstant;
    return 1;
}

int WComPut(BfbHandle handle, std::uint8_t byte) {
    PortEntry* entry = FindEntryOrFail(handle, kOpComPut);
    if (entry == nullptr) return 0;
    std::uint32_t written = 0;
    // A short write counts as a failure, just like a failed call.
    if (!os::WriteSerial(entry->device, &byte, 1, &written) || written != 1) {
        BfbSetLastError(kOpComPut, Described(entry->device, kDescCannotWrite));
        return 0;
    }
    return 1;
}

int WComGet(BfbHandle handle, std::uint8_t* byte) {
    PortEntry* entry = FindEntryOrFail(handle, kOpComGet);
    if (entry == nullptr) return 0;
    std::uint32_t got = 0;
    // A read that brings no byte within the port's time-out fails like an error and sets the last
    // error. BfbReadLine relies on this to detect a quiet line.
    if (!os::ReadSerial(entry->device, byte, 1, &got) || got != 1) {
        BfbSetLastError(kOpComGet, Described(entry->device, kDescCannotRead));
        return 0;
    }
    return 1;
}

int WComGetWithTimeOut(BfbHandle handle, std::uint8_t* byte, std::uint32_t ms) {
    std::uint32_t previous = 0;
    // If reading the old time-out or setting the new one fails, nothing is read.
    if (!WComGetTimeOut(handle, &previous) || !WComSetTimeOut(handle, ms)) return 0;
    const int got = WComGet(handle, byte);
    // The read's result is returned only if the old time-out is restored. A failed restore returns
    // 0 even though *byte may already hold a received byte.
    return WComSetTimeOut(handle, previous) ? got : 0;
}

// count is 8 bits, so one call writes at most 255 bytes.
int BfbWriteRaw(BfbHandle handle, std::uint8_t count, const void* bytes) {
    PortEntry* entry = FindEntryOrFail(handle, kOpComWrite);
    if (entry == nullptr) return 0;
    std::uint32_t written = 0;
    if (!os::WriteSerial(entry->device, bytes, count, &written) || written != count) {
        BfbSetLastError(kOpComWrite, Described(entry->device, kDescCannotWrite));
        return 0;
    }
    return 1;
}

int BfbReadLine(BfbHandle handle, int maxCount, char* text) {
    // A size below 1 leaves text untouched, because there is no room even for the terminator.
    if (maxCount < 1) return 0;
    int count = 0;
    bool quiet = false;
    // One place is kept for the terminator: maxCount 4 reads at most 3 bytes.
    while (count < maxCount - 1) {
        std::uint8_t byte = 0;
        if (!WComGet(handle, &byte)) {
            quiet = true;
            break;
        }
        text[count++] = static_cast<char>(byte);
    }
    text[count] = '\0';
    // A full buffer is not a quiet line. With maxCount 4 and three bytes received, the loop ends
    // without a failed read and the result is 0. A first read that fails also gives 0, with text
    // empty.
    return count > 0 && quiet ? 1 : 0;
}

}  // namespace bfb
