/*
 * Opens a serial device as a raw, exclusively held terminal and serves Windows-style port calls on
 * it: line settings, timeouts, modem lines, purges, error counters, reads and writes, each
 * reporting failure through SetLastError. Every public call takes the SerialPort returned by
 * OpenSerialPort or OpenSerialDevice, and CloseSerialPort deletes it. Between those calls the port
 * keeps the last applied settings and timeouts, an error-counter snapshot and a gone flag; once
 * that flag is set, each later I/O call fails at once with kErrorDeviceNotConnected. Modem lines
 * and low-latency mode go through the SerialDeviceControl bound to the port at open. When an open
 * fails, DiagnoseSerialOpenFailure and DescribeSerialOpenFailure turn its error code into a kind
 * of problem and a message, searching /proc for the processes holding the device.
 */
#include "platform/os/serial.h"

#include <asm/termbits.h>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <utility>

#include "platform/os/serial_control.h"
#include "platform/os/serial_map.h"

namespace os {

class SerialPort {
public:
    SerialPort(int fd, SerialDeviceControl& control, std::string label)
        : fd(fd), control(control), label(std::move(label)) {}
    // Opened non-blocking, so reads and writes never block in the kernel; waiting is done with
    // poll in WaitFor.
    int fd;
    // Bound from g_control when the port is opened; a later SetSerialDeviceControl does not change
    // it for this port.
    SerialDeviceControl& control;
    std::string label;  // "COM1 (/dev/ttyUSB0)" for notices
    // The settings derived at open or last accepted by SetSerialSettings; GetSerialSettings
    // returns this copy without asking the device.
    SerialSettings settings;
    // Only stored here; ReadSerial and WriteSerial interpret the fields afresh on each call.
    SerialTimeouts timeouts;
    serial_icounter_struct errorCounts{};  // line error counters at the last ClearSerialErrors
    bool gone = false;               // the device went away; every operation now fails at once
    bool restoreLowLatency = false;  // the open switched low-latency mode on; the close undoes it
};

namespace {

// ENOTTY or EINVAL means the driver does not know the request, so callers treat the feature as
// absent; any other errno counts as a refusal.
DeviceAnswer AnswerFor(int error) {
    return error == ENOTTY || error == EINVAL ? DeviceAnswer::NotSupported : DeviceAnswer::Refused;
}

// The built-in control, used unless SetSerialDeviceControl installs another; on a failed ioctl
// each method returns AnswerFor(errno) and leaves its out-parameters untouched.
class IoctlControl final : public SerialDeviceControl {
public:
    DeviceAnswer GetModemLines(int fd, bool& dtrRaised, bool& rtsRaised) override {
        int bits = 0;
        if (ioctl(fd, TIOCMGET, &bits) != 0) return AnswerFor(errno);
        dtrRaised = (bits & TIOCM_DTR) != 0;
        rtsRaised = (bits & TIOCM_RTS) != 0;
        return DeviceAnswer::Done;
    }
    // TIOCMBIS sets and TIOCMBIC clears only the bits passed, so the other modem line keeps its
    // state.
    DeviceAnswer SetModemLine(int fd, ModemLine line, bool raised) override {
        int bit = line == ModemLine::Dtr ? TIOCM_DTR : TIOCM_RTS;
        return ioctl(fd, raised ? TIOCMBIS : TIOCMBIC, &bit) == 0 ? DeviceAnswer::Done
                                                                  : AnswerFor(errno);
    }
    DeviceAnswer GetLowLatency(int fd, bool& on) override {
        serial_struct info{};
        if (ioctl(fd, TIOCGSERIAL, &info) != 0) return AnswerFor(errno);
        on = (info.flags & ASYNC_LOW_LATENCY) != 0;
        return DeviceAnswer::Done;
    }
    // Reads the driver's serial_struct first and writes it back, so every field except the
    // low-latency flag keeps its current value.
    DeviceAnswer SetLowLatency(int fd, bool on) override {
        serial_struct info{};
        if (ioctl(fd, TIOCGSERIAL, &info) != 0) return AnswerFor(errno);
        info.flags = on ? (info.flags | ASYNC_LOW_LATENCY) : (info.flags & ~ASYNC_LOW_LATENCY);
        return ioctl(fd, TIOCSSERIAL, &info) == 0 ? DeviceAnswer::Done : AnswerFor(errno);
    }
};

IoctlControl g_ioctlControl;
// Holds the control that the next open binds to a port; the atomic lets SetSerialDeviceControl and
// an open on another thread exchange the pointer without a data race.
std::atomic<SerialDeviceControl*> g_control{&g_ioctlControl};

using Clock = std::chrono::steady_clock;

// Maps errno from open or flock. EBUSY, which an open of a tty in TIOCEXCL mode returns, and
// EWOULDBLOCK from a held flock both become kErrorSharingViolation. That is the code that makes
// DiagnoseSerialOpenFailure search for holders.
std::uint32_t OpenErrorFor(int error) {
    switch (error) {
    case ENOENT:
    case ENXIO:
    case ENODEV:
    case ENOTDIR:
        return kErrorFileNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
        return kErrorAccessDenied;
    case EBUSY:
    case EWOULDBLOCK:
        return kErrorSharingViolation;
    default:
        return kErrorGenFailure;
    }
}

// Returns false so that callers can write "return ok || Fail(code)", which sets the error only
// when ok is false.
bool Fail(std::uint32_t error) {
    SetLastError(error);
    return false;
}

// termios2 carries the exact bit rates in c_ispeed and c_ospeed; on a descriptor that is not a
// terminal the ioctl fails.
bool GetTermios(int fd, termios2& tio) {
    return ioctl(fd, TCGETS2, &tio) == 0;
}

// Raw line, receiver on, modem status lines ignored; reads are driven by poll, so VMIN/VTIME are 0.
void MakeRaw(termios2& tio) {
    // Together with the c_cflag lines below, this leaves 8 data bits, no parity, one stop bit and
    // no flow control; OpenDevice records exactly that as the port's starting settings.
    tio.c_iflag &=
        ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK);
    tio.c_oflag &= ~OPOST;
    tio.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CREAD | CLOCAL;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
}

// Codes outside 5..8 would fall back to CS8, but ValidSettings rejects them before this is
// reached.
tcflag_t ByteSizeFlag(std::uint8_t byteSize) {
    switch (byteSize) {
    case 5:
        return CS5;
    case 6:
        return CS6;
    case 7:
        return CS7;
    default:
        return CS8;
    }
}

// CMSPAR makes the parity bit fixed: with PARODD it is always 1 (mark), without it always 0
// (space). Codes not listed mean no parity.
tcflag_t ParityFlags(std::uint8_t parity) {
    switch (parity) {
    case kOddParity:
        return PARENB | PARODD;
    case kEvenParity:
        return PARENB;
    case kMarkParity:
        return PARENB | PARODD | CMSPAR;
    case kSpaceParity:
        return PARENB | CMSPAR;
    default:
        return 0;
    }
}

// Checked before any ioctl, so rejected settings leave both the device and the stored settings
// unchanged.
bool ValidSettings(const SerialSettings& s) {
    return s.baudRate != 0 && s.byteSize >= 5 && s.byteSize <= 8 && s.parity <= kSpaceParity &&
           s.stopBits <= kTwoStopBits;
}

// Starts from the device's current termios and replaces only the line fields. Clearing CBAUD and
// setting BOTHER makes the driver take c_ospeed as an exact rate, so a value such as 250000 needs
// no Bxxx constant. RTS control 2 (handshake) and CTS output flow both map to the single CRTSCTS
// flag.
void WriteLineFields(const SerialSettings& s, termios2& tio) {
    const std::uint32_t rtsControl = (s.flags & dcb::kRtsControlMask) >> dcb::kRtsControlShift;
    tio.c_cflag &= ~(CBAUD | CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    tio.c_cflag |= BOTHER | ByteSizeFlag(s.byteSize) | ParityFlags(s.parity);
    // Any stop-bit code other than kOneStopBit selects CSTOPB, the only alternative termios
    // offers.
    if (s.stopBits != kOneStopBit) tio.c_cflag |= CSTOPB;
    if ((s.flags & dcb::kOutxCtsFlow) != 0 || rtsControl == 2) tio.c_cflag |= CRTSCTS;
    tio.c_cflag &= ~(CBAUD << IBSHIFT);  // the input rate follows the output rate
    tio.c_ispeed = s.baudRate;
    tio.c_ospeed = s.baudRate;
    tio.c_iflag &= ~(INPCK | IXON | IXOFF);
    if ((s.flags & dcb::kParityCheck) != 0) tio.c_iflag |= INPCK;
    if ((s.flags & dcb::kOutX) != 0) tio.c_iflag |= IXON;
    if ((s.flags & dcb::kInX) != 0) tio.c_iflag |= IXOFF;
    // The XON and XOFF characters are written even when software flow control stays off.
    tio.c_cc[VSTART] = static_cast<cc_t>(s.xonChar);
    tio.c_cc[VSTOP] = static_cast<cc_t>(s.xoffChar);
}

// A device without modem lines (a pseudo-terminal) has nothing to raise or drop.
bool SetModemLine(SerialPort& port, ModemLine line, bool raised) {
    // Only a refusal fails; NotSupported (ENOTTY or EINVAL) counts as done, as for a pty.
    return port.control.SetModemLine(port.fd, line, raised) != DeviceAnswer::Refused;
}

// Control field values: 0 disabled (dropped), 1 enabled (raised), 2 handshake, 3 toggle (raised).
bool ApplyModemControl(SerialPort& port, std::uint32_t flags) {
    // Fields 1, 2 and 3 all raise their line here and only 0 drops it; for RTS, field 2 also turns
    // on CRTSCTS in WriteLineFields.
    const std::uint32_t dtr = (flags & dcb::kDtrControlMask) >> dcb::kDtrControlShift;
    const std::uint32_t rts = (flags & dcb::kRtsControlMask) >> dcb::kRtsControlShift;
    // Because of &&, RTS is left untouched when setting DTR is refused.
    return SetModemLine(port, ModemLine::Dtr, dtr != 0) &&
           SetModemLine(port, ModemLine::Rts, rts != 0);
}

// The DTR and RTS control fields as the lines stand: opening a tty raises both, and a device
// without modem lines (a pty) is taken as the open left a real one.
std::uint32_t ModemControlAsFound(SerialPort& port) {
    // Preset to true, so a failed GetModemLines reports both lines raised.
    bool dtr = true;
    bool rts = true;
    port.control.GetModemLines(port.fd, dtr, rts);
    // With both lines raised the result is 1 in the DTR field and 1 in the RTS field, the same as
    // an explicit "enabled" for each.
    return (dtr ? 1u << dcb::kDtrControlShift : 0u) | (rts ? 1u << dcb::kRtsControlShift : 0u);
}

// Errors that mean the device itself is gone (adapter unplugged, a pty's far end closed).
bool IsGoneError(int error) {
    return error == EIO || error == ENODEV || error == ENXIO;
}

// Prints the notice only on the first transition; later calls only set the error again. Returns
// false so callers can write "return Gone(port)".
bool Gone(SerialPort& port) {
    if (!port.gone) {
        std::fprintf(stderr,
                     "vqupdate: serial port %s: the device is gone (cable or adapter pulled)\n",
                     port.label.c_str());
    }
    port.gone = true;
    return Fail(kErrorDeviceNotConnected);
}

// Low-latency mode: without it an FTDI adapter holds received bytes for its latency timer (16 ms
// by default) before handing them over; with it ftdi_sio sets the timer to 1 ms. Reports each
// device's mode on standard error once per run, again when it changes.
void ReportLatencyMode(const std::string& label, const char* mode) {
    // The map outlives every port, so reopening a device with the same outcome prints nothing; the
    // mutex serialises opens running on several threads.
    static std::mutex lock;
    static std::map<std::string, std::string> reported;
    const std::lock_guard guard(lock);
    std::string& last = reported[label];
    if (last == mode) return;
    last = mode;
    std::fprintf(stderr, "vqupdate: serial port %s: %s\n", label.c_str(), mode);
}

// restoreLowLatency is set only when this call switched the mode on, so a mode that was already on
// stays on after CloseSerialPort. When the query fails, no set is tried, and the message follows
// the query's answer.
void RequestLowLatency(SerialPort& port, const std::string& label) {
    bool on = false;
    DeviceAnswer answer = port.control.GetLowLatency(port.fd, on);
    if (answer == DeviceAnswer::Done && on) {
        ReportLatencyMode(label, "low-latency mode (already on)");
        return;
    }
    if (answer == DeviceAnswer::Done) answer = port.control.SetLowLatency(port.fd, true);
    port.restoreLowLatency = answer == DeviceAnswer::Done;
    ReportLatencyMode(label, answer == DeviceAnswer::Done ? "low-latency mode"
                             : answer == DeviceAnswer::Refused
                                 ? "standard latency (the driver refused low-latency mode)"
                                 : "standard latency (the device has no low-latency mode)");
}

std::uint32_t BytesWaiting(int fd) {
    int count = 0;
    // A failing FIONREAD or a negative count reports 0 rather than an error.
    return ioctl(fd, FIONREAD, &count) == 0 && count > 0 ? static_cast<std::uint32_t>(count) : 0;
}

enum class Ready { TimedOut, Ready, HungUp, Failed };

// Waits for the descriptor; timeoutMs < 0 waits without limit.
Ready WaitFor(int fd, short events, int timeoutMs) {
    // After EINTR the poll restarts with the full timeout.
    for (;;) {
        pollfd wait{fd, events, 0};
        const int ready = poll(&wait, 1, timeoutMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return Ready::Failed;
        if (ready == 0) return Ready::TimedOut;
        // Hang-up and error bits are checked before POLLIN, so a hang-up with data still pending
        // reports HungUp; ReadSerial then reads once more before calling the device gone.
        if ((wait.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return Ready::HungUp;
        return Ready::Ready;
    }
}

int MsUntil(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Rounds up, so 0.4 ms left becomes 1 ms rather than 0, which would end the wait at once. A
    // past deadline clamps to 0, and the 2^30 cap keeps the value inside int for poll.
    return static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
}

std::string DevicePathFor(const char* comNameOrPath) {
    if (comNameOrPath == nullptr) return {};
    const std::string name = comNameOrPath;
    // A name containing '/' is taken as a device path; anything else is resolved as a COM name.
    return name.find('/') != std::string::npos ? name : ResolveSerialDevice(comNameOrPath);
}

struct Holder {
    int pid;
    std::string program;
};

// Compares the device numbers of every /proc/<pid>/fd target with the device's own and skips this
// process. Processes whose fd directory cannot be opened are skipped silently, so the list can be
// empty although the device is held; DiagnoseSerialOpenFailure reports that case as Busy.
std::vector<Holder> HoldersOf(const std::string& devicePath) {
    std::vector<Holder> holders;
    struct stat device {};
    if (devicePath.empty() || stat(devicePath.c_str(), &device) != 0) return holders;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return holders;
    while (const dirent* entry = readdir(proc)) {
        // atoi yields 0 for non-numeric entries such as "self", which the next check skips.
        const int pid = std::atoi(entry->d_name);
        if (pid <= 0 || pid == getpid()) continue;
        const std::string fdDirectory = "/proc/" + std::to_string(pid) + "/fd";
        DIR* fds = opendir(fdDirectory.c_str());
        if (fds == nullptr) continue;
        bool holds = false;
        while (const dirent* fd = readdir(fds)) {
            struct stat target {};
            if (fd->d_name[0] == '.') continue;
            if (stat((fdDirectory + "/" + fd->d_name).c_str(), &target) == 0 &&
                S_ISCHR(target.st_mode) && target.st_rdev == device.st_rdev) {
                holds = true;
                break;
            }
        }
        closedir(fds);
        if (!holds) continue;
        std::string program;
        // If comm cannot be read, the program name stays empty but the process is still listed.
        std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/comm"), program);
        holders.push_back({pid, program});
    }
    closedir(proc);
    return holders;
}

// Two holders give, for example, "a (pid 12), b (pid 40)".
std::string Join(const std::vector<Holder>& holders) {
    std::string text;
    for (const auto& holder : holders) {
        if (!text.empty()) text += ", ";
        text += holder.program + " (pid " + std::to_string(holder.pid) + ")";
    }
    return text;
}

// The group that owns the device, which a user must belong to; "dialout" when it cannot be read.
std::string GroupOf(const std::string& devicePath) {
    struct stat device {};
    if (devicePath.empty() || stat(devicePath.c_str(), &device) != 0) return "dialout";
    group entry{};
    group* found = nullptr;
    char buffer[4096];
    // A failing lookup, including a buffer too small for the group entry, falls back to "dialout".
    if (getgrgid_r(device.st_gid, &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr)
        return "dialout";
    return entry.gr_name;
}

// "COM1" with "/dev/ttyUSB0" gives "COM1 (/dev/ttyUSB0)"; a path passed directly equals its own
// name and stays alone, and an empty path gives just the name.
std::string PortLabel(const char* comNameOrPath, const std::string& path) {
    const std::string name = comNameOrPath != nullptr ? comNameOrPath : "";
    return path.empty() || path == name ? name : name + " (" + path + ")";
}

SerialPort* OpenDevice(const char* devicePath, const std::string& label) {
    if (devicePath == nullptr || *devicePath == '\0') {
        SetLastError(kErrorFileNotFound);
        return nullptr;
    }
    // O_NOCTTY keeps the device from becoming the process's controlling terminal; O_NONBLOCK keeps
    // the open from waiting for carrier and makes later reads and writes return EAGAIN instead of
    // blocking.
    const int fd = ::open(devicePath, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        SetLastError(OpenErrorFor(errno));
        return nullptr;
    }
    // Every failure after the open closes the descriptor before returning, so a failed open leaves
    // nothing open.
    auto refuse = [fd](std::uint32_t error) -> SerialPort* {
        ::close(fd);
        SetLastError(error);
        return nullptr;
    };
    termios2 tio{};
    if (!GetTermios(fd, tio)) return refuse(kErrorGenFailure);  // not a terminal device
    // TIOCEXCL keeps out other openers except root; the lock keeps out root openers that lock too.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) return refuse(OpenErrorFor(errno));
    if (ioctl(fd, TIOCEXCL) != 0) return refuse(kErrorGenFailure);
    MakeRaw(tio);
    if (ioctl(fd, TCSETS2, &tio) != 0) {
        // Leaves exclusive mode before closing, as CloseSerialPort does, so the mode does not
        // outlive the failed open.
        ioctl(fd, TIOCNXCL);
        return refuse(kErrorGenFailure);
    }
    ioctl(fd, TCFLSH, TCIOFLUSH);  // a fresh open starts with empty queues
    auto* port = new SerialPort(fd, *g_control.load(), label);
    port->settings.baudRate = tio.c_ospeed;  // the raw line: 8 data bits, no parity, one stop bit
    // kBinary plus the DTR and RTS control fields as the lines stand after the open.
    port->settings.flags = dcb::kBinary | ModemControlAsFound(*port);
    port->settings.xonChar = static_cast<char>(tio.c_cc[VSTART]);
    port->settings.xoffChar = static_cast<char>(tio.c_cc[VSTOP]);
    // Snapshots the counters so the first ClearSerialErrors reports only errors since the open; if
    // the ioctl fails, the zeroed counters stay.
    ioctl(fd, TIOCGICOUNT, &port->errorCounts);
    // Neither outcome of the low-latency request fails the open.
    RequestLowLatency(*port, label);
    SetLastError(kErrorSuccess);
    return port;
}

}  // namespace

void SetSerialDeviceControl(SerialDeviceControl* control) {
    // nullptr restores the built-in ioctl control; ports that are already open keep the control
    // they were given.
    g_control.store(control != nullptr ? control : &g_ioctlControl);
}

SerialPort* OpenSerialDevice(const char* devicePath) {
    // Without a COM name, the label is the path itself.
    return OpenDevice(devicePath, devicePath != nullptr ? devicePath : "");
}

SerialPort* OpenSerialPort(const char* comName) {
    // An unresolvable name fails with kErrorFileNotFound before the filesystem is touched.
    const std::string path = ResolveSerialDevice(comName);
    if (path.empty()) {
        SetLastError(kErrorFileNotFound);
        return nullptr;
    }
    return OpenDevice(path.c_str(), PortLabel(comName, path));
}

bool CloseSerialPort(SerialPort* port) {
    if (port == nullptr) return Fail(kErrorInvalidHandle);
    // The low-latency mode is switched back only when this port turned it on and the device is
    // still there.
    if (port->restoreLowLatency && !port->gone) port->control.SetLowLatency(port->fd, false);
    ioctl(port->fd,
          TIOCNXCL);  // the exclusive mode would outlive us on a pty whose master stays open
    const bool closed = ::close(port->fd) == 0;
    // The port is deleted whatever close returned, so the handle must not be used again after this
    // call.
    delete port;
    return closed || Fail(kErrorGenFailure);
}

bool SerialPortGone(SerialPort* port) {
    return port != nullptr && port->gone;
}

// Returns true only when ms elapse with the device still present; any other outcome of WaitFor, a
// failing poll included, marks the port gone and fails.
bool WaitWhileConnected(SerialPort* port, std::uint32_t ms) {
    if (port == nullptr) return Fail(kErrorInvalidHandle);
    if (port->gone) return Fail(kErrorDeviceNotConnected);
    // No events asked: poll wakes only for a hang-up or an error of the device.
    const Ready ready =
        WaitFor(port->fd, 0, static_cast<int>(std::min<std::uint32_t>(ms, 1u << 30)));
    return ready == Ready::TimedOut || Gone(*port);
}

// Only three error codes get a kind; for any other code the problem is returned as constructed.
// For a sharing violation, an empty holder list yields Busy, and the program name must match
// exactly to choose HeldByModemManager.
SerialOpenProblem DiagnoseSerialOpenFailure(const char* comNameOrPath, std::uint32_t lastError) {
    using Kind = SerialOpenProblem::Kind;
    const std::string path = DevicePathFor(comNameOrPath);
    SerialOpenProblem problem;
    switch (lastError) {
    case kErrorFileNotFound:
        problem.kind = Kind::NoDevice;
        break;
    case kErrorAccessDenied:
        problem.kind = Kind::NoPermission;
        problem.group = GroupOf(path);
        break;
    case kErrorSharingViolation: {
        const std::vector<Holder> holders = HoldersOf(path);
        const bool modemManager =
            std::any_of(holders.begin(), holders.end(),
                        [](const Holder& holder) { return holder.program == "ModemManager"; });
        problem.kind = holders.empty() ? Kind::Busy
                       : modemManager  ? Kind::HeldByModemManager
                                       : Kind::HeldByProgram;
        problem.holders = Join(holders);
        break;
    }
    default:
        break;
    }
    return problem;
}

std::string DescribeSerialOpenFailure(const char* comNameOrPath, std::uint32_t lastError) {
    using Kind = SerialOpenProblem::Kind;
    const std::string path = DevicePathFor(comNameOrPath);
    const std::string label = PortLabel(comNameOrPath, path);
    const SerialOpenProblem problem = DiagnoseSerialOpenFailure(comNameOrPath, lastError);
    // The error number appears only in the fallback message after the switch, which Kind::Other
    // and any unlisted kind reach.
    switch (problem.kind) {
    case Kind::NoDevice:
        return label +
               ": no such serial port. Connect the cable, or name the device in VQ_COMPORTS "
               "(for example COM1=/dev/ttyUSB0).";
    case Kind::NoPermission:
        return label + ": no permission to open the serial port. Add the user to the group " +
               problem.group + " (sudo adduser $USER " + problem.group +
               ") and log in again: the new group counts from the next login.";
    case Kind::HeldByModemManager:
        return label + ": the serial port is in use by " + problem.holders +
               ". ModemManager probes serial devices with AT commands; stop it while updating "
               "(sudo systemctl stop ModemManager).";
    case Kind::HeldByProgram:
        return label + ": the serial port is in use by " + problem.holders +
               ". Close that program and try again.";
    case Kind::Busy:
        return label +
               ": the serial port is busy (another program, maybe of another user, holds it). "
               "Close it and try again.";
    case Kind::Other:
        break;
    }
    return label + ": the serial port cannot be opened (error " + std::to_string(lastError) + ").";
}

std::string DescribeSerialPortHolders(const char* comNameOrPath) {
    // Empty when nothing holds the device or the name does not resolve.
    return Join(HoldersOf(DevicePathFor(comNameOrPath)));
}

bool GetSerialSettings(SerialPort* port, SerialSettings& out) {
    if (port == nullptr) return Fail(kErrorInvalidHandle);
    // Answers from the stored copy, so it succeeds even after the device is gone.
    out = port->settings;
    return true;
}

bool SetSerialSettings(SerialPort* port, const SerialSettings& settings) {
    if (port == nullptr) return Fail(kErrorInvalidHandle);
    if (port->gone) return Fail(kErrorDeviceNotConnected);
    if (!ValidSettings(settings)) return Fail(kErrorInvalidParameter);
    termios2 tio{};
    if (!GetTermios(port->fd, tio))
        return IsGoneError(errno) ? Gone(*port) : Fail(kErrorGenFailure);
    WriteLineFields(settings, tio);
    if (ioctl(port->fd, TCSETS2, &tio) != 0) return Fail(kErrorGenFailure);
    // Stored before the modem lines are set, so when ApplyModemControl fails the call returns
    // false while GetSerialSettings already shows the new settings.
    port->settings = settings;
    return ApplyModemControl(*port, settings.flags) || Fail(kErrorGenFailure);
}

bool GetSerialTimeouts(SerialPort* port, SerialTimeouts& out) {
    if (port == nullptr) return Fail(kErrorInvalidHandle);
    out = port->timeouts;
    return true;
}

bool SetSerialTimeouts(SerialPort* port, const SerialTimeouts& timeouts) {
    if (port == nullptr) return Fail(kErrorInvalidHandle);
    // No check and no device call: the values take effect from the next ReadSerial or WriteSerial,
    // even on a gone port.
    port->timeouts = timeouts;
    return true;
}

bool SetRts(SerialPort* port, bool raised) {
    if (port == nullptr) return Fail(kErrorInvalidHandle);
    if (port->gone) return Fail(kErrorDeviceNotConnected);
    return SetModemLine(*port, ModemLine::Rts, raised) || Fail(kErrorGenFailure);
}

bool SetDtr(SerialPort* port, bool raised) {
    if (port == nullptr) return Fail(kErrorInvalidHandle);
    if (port->gone) return Fail(kErrorDeviceNotConnected);
    return SetModemLine(*port, ModemLine::Dtr, raised) || Fail(kErrorGenFailure);
}

bool PurgeSerial(SerialPort* port, std::uint32_t purgeFlags) {
    if (port == nullptr) return Fail(kErrorInvalidHandle);
    if (port->gone) return Fail(kErrorDeviceNotConnected);
    // Abort and clear flags select the same flush; for example kPurgeRxClear with kPurgeTxAbort
    // flushes both queues. Flags naming neither queue succeed without an ioctl.
    const bool input = (purgeFlags & (kPurgeRxAbort | kPurgeRxClear)) != 0;
    const bool output = (purgeFlags & (kPurgeTxAbort | kPurgeTxClear)) != 0;
    if (!input && !output) return true;
    const int queue = input && output ? TCIOFLUSH : (input ? TCIFLUSH : TCOFLUSH);
    return ioctl(port->fd, TCFLSH, queue) == 0 || Fail(kErrorGenFailure);
}

bool ClearSerialErrors(SerialPort* port, std::uint32_t* errors, std::uint32_t* bytesWaiting) {
    if (port == nullptr) return Fail(kErrorInvalidHandle);
    if (port->gone) return Fail(kErrorDeviceNotConnected);
    std::uint32_t bits = 0;
    serial_icounter_struct now{};
    // Only a real UART counts line errors; other devices report none.
    if (ioctl(port->fd, TIOCGICOUNT, &now) == 0) {
        const serial_icounter_struct& before = port->errorCounts;
        if (now.buf_overrun != before.buf_overrun) bits |= kSerialRxOverrun;
        if (now.overrun != before.overrun) bits |= kSerialOverrun;
        if (now.parity != before.parity) bits |= kSerialParity;
        if (now.frame != before.frame) bits |= kSerialFrame;
        if (now.brk != before.brk) bits |= kSerialBreak;
        port->errorCounts = now;
    }
    if (errors != nullptr) *errors = bits;
    if (bytesWaiting != nullptr) *bytesWaiting = BytesWaiting(port->fd);
    return true;
}

bool ReadSerial(SerialPort* port, void* buffer, std::uint32_t count, std::uint32_t* got) {
    if (got != nullptr) *got = 0;
    if (port == nullptr) return Fail(kErrorInvalidHandle);
    if (port->gone) return Fail(kErrorDeviceNotConnected);
    const SerialTimeouts& t = port->timeouts;
    // kReadReturnAtOnce with both totals zero returns whatever is already buffered, possibly
    // nothing. With non-zero totals the same interval value gives a plain total deadline with no
    // gap limit, and all three fields zero wait without limit until count bytes arrive.
    const bool atOnce = t.readInterval == kReadReturnAtOnce && t.readTotalMultiplier == 0 &&
                        t.readTotalConstant == 0;
    const bool bounded = t.readTotalMultiplier != 0 || t.readTotalConstant != 0;
    const bool gapLimited = t.readInterval != 0 && t.readInterval != kReadReturnAtOnce;
    // Computed in 64 bits so multiplier times count cannot overflow; multiplier 2, constant 100
    // and count 50 give a 200 ms deadline from the start of the call.
    const std::uint64_t totalMs =
        std::uint64_t{t.readTotalMultiplier} * count + t.readTotalConstant;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(totalMs);
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::uint32_t have = 0;
    bool hungUp = false;
    Clock::time_point lastByte{};
    while (have < count) {
        // Reads before any wait, so bytes already buffered are returned without calling poll.
        const ssize_t n = ::read(port->fd, bytes + have, count - have);
        if (n > 0) {
            have += static_cast<std::uint32_t>(n);
            lastByte = Clock::now();
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // A raw tty reads 0 bytes when none are waiting; after a hang-up that means the device is
        // gone (a hung-up tty reads 0 for ever). What arrived before stays delivered.
        if ((n < 0 && IsGoneError(errno)) || (n == 0 && hungUp)) {
            if (got != nullptr) *got = have;
            return Gone(*port);
        }
        if (n < 0 && errno != EAGAIN) {
            if (got != nullptr) *got = have;
            return Fail(kErrorGenFailure);
        }
        if (atOnce) break;
        int waitMs = bounded ? MsUntil(deadline) : -1;
        // After the first byte the wait also ends readInterval ms after the latest byte; the
        // sooner of that and the total deadline wins.
        if (gapLimited && have > 0) {
            const int gapLeft = MsUntil(lastByte + std::chrono::milliseconds(t.readInterval));
            waitMs = waitMs < 0 ? gapLeft : std::min(waitMs, gapLeft);
        }
        // A deadline or gap already past ends the read as a success with what has arrived, which
        // may be nothing.
        if (waitMs == 0) break;
        const Ready ready = WaitFor(port->fd, POLLIN, waitMs);
        if (ready == Ready::TimedOut) break;
        // A hang-up or poll error is not reported here; the next read decides, delivering any
        // remaining bytes and calling the device gone only on a 0-byte read or a gone errno.
        hungUp = ready != Ready::Ready;
    }
    // A timeout is a success with *got below count; callers compare the two.
    if (got != nullptr) *got = have;
    return true;
}

bool WriteSerial(SerialPort* port, const void* data, std::uint32_t count, std::uint32_t* written) {
    if (written != nullptr) *written = 0;
    if (port == nullptr) return Fail(kErrorInvalidHandle);
    if (port->gone) return Fail(kErrorDeviceNotConnected);
    const SerialTimeouts& t = port->timeouts;
    // Writes have only a total deadline; with both write fields zero the loop waits without limit
    // until every byte is queued.
    const bool bounded = t.writeTotalMultiplier != 0 || t.writeTotalConstant != 0;
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(std::uint64_t{t.writeTotalMultiplier} * count +
                                                 t.writeTotalConstant);
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::uint32_t put = 0;
    while (put < count) {
        const ssize_t n = ::write(port->fd, bytes + put, count - put);
        if (n > 0) {
            put += static_cast<std::uint32_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) {
            if (written != nullptr) *written = put;
            return IsGoneError(errno) ? Gone(*port) : Fail(kErrorGenFailure);
        }
        const int waitMs = bounded ? MsUntil(deadline) : -1;
        if (waitMs == 0) break;
        const Ready ready = WaitFor(port->fd, POLLOUT, waitMs);
        if (ready == Ready::TimedOut) break;
        // Unlike a read, a hang-up while waiting to write marks the port gone at once; a failing
        // poll is a general failure.
        if (ready != Ready::Ready) {
            if (written != nullptr) *written = put;
            return ready == Ready::HungUp ? Gone(*port) : Fail(kErrorGenFailure);
        }
    }
    // On timeout the call still succeeds, with *written reporting how many bytes were queued.
    if (written != nullptr) *written = put;
    return true;
}

}  // namespace os
