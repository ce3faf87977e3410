/*
 * Talks AT to a phone over a serial handle of its own. ProbeLine opens the port by name, SetLine
 * sets its framing, and Ask writes one request, waits, then reads a bounded answer. AskIdentity
 * chains Ask calls: after an answer holding "ERROR" it sends the switch request and repeats the
 * identity request, passing each step to the trace. CheckIdentity and ImeiOf then read the final
 * answer.
 */
#include "app/road/at_probe.h"

#include "platform/os/serial.h"

namespace road {

namespace {

// The wait comes after every request, so AskIdentity's three-request path can block for about 6 s
// before its last read.
constexpr std::uint32_t kAnswerWait = 2000;  // ms after each AT request
constexpr std::uint32_t kAnswerSize = 200;

constexpr std::string_view kIdentityRequest = "AT+CGSN;I9\r\n";
constexpr std::string_view kSwitchRequest = "AT^KQWE=2\r\n";
// Minimum answer lengths: fewer waiting bytes make Ask fail without reading.
constexpr std::uint32_t kLeastIdentityAnswer = 14;
constexpr std::uint32_t kLeastSwitchAnswer = 13;

bool Contains(std::string_view text, std::string_view word) {
    return text.find(word) != std::string_view::npos;
}

// Only these three spellings match; any other mix of cases is taken as another maker.
bool IsExpectedMaker(std::string_view answer) {
    return Contains(answer, "Zelmora") || Contains(answer, "ZELMORA") ||
           Contains(answer, "zelmora");
}

bool IsExpectedModel(std::string_view answer) {
    return Contains(answer, "VQ20") || Contains(answer, "VQ2X");
}

}  // namespace

// m_port stays null when the open fails, and the destructor then closes nothing.
ProbeLine::ProbeLine(const char* name) : m_port(os::OpenSerialPort(name)) {}

ProbeLine::~ProbeLine() {
    if (m_port != nullptr) os::CloseSerialPort(m_port);
}

void ProbeLine::SetLine(int baud) {
    os::SerialSettings settings;
    // The current settings are read first so that every field besides the four below keeps its
    // value.
    os::GetSerialSettings(m_port, settings);
    settings.baudRate = static_cast<std::uint32_t>(baud);
    settings.byteSize = 8;
    settings.parity = os::kNoParity;
    settings.stopBits = os::kOneStopBit;
    os::SetSerialSettings(m_port, settings);
}

bool ProbeLine::Ask(std::string_view request, std::uint32_t least, std::string& answer) {
    std::uint32_t written = 0;
    os::WriteSerial(m_port, request.data(), static_cast<std::uint32_t>(request.size()), &written);
    if (os::SerialPortGone(m_port) || !os::WaitWhileConnected(m_port, kAnswerWait)) return false;
    std::uint32_t errors = 0;
    std::uint32_t waiting = 0;
    // Clearing the errors also reports how many bytes are waiting, which sets the read size. For
    // example, 250 waiting are cut to 200, while 10 waiting for the identity request (least 14)
    // fail without a read.
    os::ClearSerialErrors(m_port, &errors, &waiting);
    if (waiting > kAnswerSize) waiting = kAnswerSize;
    if (waiting < least) return false;
    char buffer[kAnswerSize + 1] = {};
    std::uint32_t got = 0;
    if (!os::ReadSerial(m_port, buffer, waiting, &got)) return false;
    answer.assign(buffer, got);
    return true;
}

bool AskIdentity(ProbeLine& line, std::string& answer, const ProbeTrace& trace) {
    if (!line.Ask(kIdentityRequest, kLeastIdentityAnswer, answer)) return false;
    trace("\r\nAnswer - OK\r\n", {});
    trace("Answer of AT request:\r\n", answer);
    // "ERROR" anywhere in the answer triggers the retry. The second identity answer replaces the
    // first and gives true even if it also holds "ERROR".
    if (Contains(answer, "ERROR")) {
        if (!line.Ask(kSwitchRequest, kLeastSwitchAnswer, answer)) return false;
        trace("\r\nAnswer of AT^KQWE=2 request:\r\n", answer);
        if (!line.Ask(kIdentityRequest, kLeastIdentityAnswer, answer)) return false;
        trace("Answer of AT request:\r\n", answer);
    }
    return true;
}

Identity CheckIdentity(std::string_view answer) {
    // The maker is checked first, so an answer with a matching model but another maker gives
    // kOtherMaker.
    if (!IsExpectedMaker(answer)) return Identity::kOtherMaker;
    if (!IsExpectedModel(answer)) return Identity::kOtherModel;
    return Identity::kFound;
}

std::optional<std::string> ImeiOf(std::string_view answer) {
    // The IMEI starts four characters past the first "\r\n\r\n". substr takes 15 characters, or
    // fewer when the answer ends sooner.
    const std::size_t blank = answer.find("\r\n\r\n");
    if (blank == std::string_view::npos) return std::nullopt;
    return std::string(answer.substr(blank + 4, 15));
}

}  // namespace road
