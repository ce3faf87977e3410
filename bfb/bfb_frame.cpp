/*
 * Moves BFB frames over the serial device that the port table finds for a handle. BfbSendFrame
 * builds the header and payload in one buffer and writes it with a single write. BfbReadFrame
 * reads a three-byte header, slides over the input byte by byte when the header's check fails, and
 * then takes the payload in one read. BfbReceiveAnswer and BfbReceiveFrameRetry both loop over
 * BfbReadFrame: the first cuts the port's time-out into 50 ms reads and filters by type and first
 * byte, and the second simply retries. Every failure records an operation and a description
 * through BfbSetLastError.
 */
#include "bfb/bfb_frame.h"

#include "bfb/bfb_texts.h"
#include "bfb/port_table.h"

namespace bfb {
namespace {

constexpr int kHeaderSize = 3;
constexpr int kResyncLimit = 100;  // further bytes tried to find a header
constexpr std::uint32_t kPollStepMs = 50;
constexpr int kFrameRetryReads = 6;

bool HeaderCheckHolds(const std::uint8_t* header) {
    return (header[0] ^ header[1]) == header[2];
}

// One read of up to count bytes; the number that arrived (0 on failure).
std::uint32_t ReadSome(os::SerialPort* device, std::uint8_t* buffer, std::uint32_t count) {
    std::uint32_t got = 0;
    if (!os::ReadSerial(device, buffer, count, &got)) return 0;
    return got;
}

bool ReadHeader(os::SerialPort* device, std::uint8_t* header) {
    // The first read may bring fewer than three bytes, and the rest then come one at a time; any
    // empty read fails the whole header.
    std::uint32_t have = ReadSome(device, header, kHeaderSize);
    if (have == 0) return false;
    while (have < kHeaderSize) {
        if (ReadSome(device, header + have, 1) == 0) return false;
        ++have;
    }
    return true;
}

// Slides a three-byte window over the input until it holds a good header.
bool Resynchronise(os::SerialPort* device, std::uint8_t* header) {
    for (int i = 0; i < kResyncLimit; ++i) {
        std::uint8_t next = 0;
        if (ReadSome(device, &next, 1) == 0) return false;
        // Shifts the window left by one: the bad header AA 14 03 followed by 17 becomes 14 03 17,
        // where 14 XOR 03 is 17, so a frame of type 0x14 and length 3 follows.
        header[0] = header[1];
        header[1] = header[2];
        header[2] = next;
        if (HeaderCheckHolds(header)) return true;
    }
    return false;
}

int FailRead(std::uint16_t description) {
    BfbSetLastError(kOpComRead, description);
    return 0;
}

}  // namespace

int BfbSendFrame(BfbHandle handle, std::uint8_t type, std::uint8_t length,
                 const std::uint8_t* payload) {
    os::SerialPort* device = LookUpPort(handle, kOpComWrite);
    if (device == nullptr) return 0;
    if (length == 0 || length > kBfbMaxPayload) {
        BfbSetLastError(kOpComWrite, kDescLengthOverflow);
        return 0;
    }
    std::array<std::uint8_t, kHeaderSize + kBfbMaxPayload> frame{};
    frame[0] = type;
    frame[1] = length;
    frame[2] = static_cast<std::uint8_t>(type ^ length);
    for (std::uint8_t i = 0; i < length; ++i) frame[kHeaderSize + i] = payload[i];
    const std::uint32_t size = kHeaderSize + length;
    std::uint32_t written = 0;
    if (!os::WriteSerial(device, frame.data(), size, &written) || written != size) {
        BfbSetLastError(kOpComWrite, kDescCannotWrite);
        return 0;
    }
    return 1;
}

int BfbReadFrame(BfbHandle handle, BfbFrame& frame) {
    // Cleared first, so a failed read leaves no old bytes behind and the payload past length stays
    // zero.
    frame = BfbFrame{};
    os::SerialPort* device = LookUpPort(handle, kOpComRead);
    if (device == nullptr) return 0;
    std::uint8_t header[kHeaderSize] = {};
    if (!ReadHeader(device, header)) return FailRead(kDescNoHeader);
    if (!HeaderCheckHolds(header)) {
        // This error stays recorded even when resynchronising then finds a good header.
        BfbSetLastError(kOpComRead, kDescWrongChecksum);
        if (!Resynchronise(device, header)) return FailRead(kDescNoHeader);
    }
    const std::uint8_t length = header[1];
    if (length == 0) return FailRead(kDescLengthZero);
    if (length > kBfbMaxPayload) return FailRead(kDescLengthOverflow);
    // A single read: if the length is 5 and only 3 bytes come before the time-out, the frame is
    // kept with length 3.
    const std::uint32_t got = ReadSome(device, frame.payload.data(), length);
    if (got == 0) return FailRead(kDescIncomplete);
    frame.type = header[0];
    frame.length = static_cast<std::uint8_t>(got);
    return 1;
}

int BfbReceiveAnswer(BfbHandle handle, std::uint8_t type, std::uint8_t firstByte, BfbFrame& frame) {
    std::uint32_t timeout = 0;
    // The port's time-out becomes the total budget, and each read gets 50 ms; a 500 ms time-out
    // gives at most 10 reads, and a time-out of 0 still gives one.
    if (!WComGetTimeOut(handle, &timeout) || !WComSetTimeOut(handle, kPollStepMs)) return 0;
    int found = 0;
    for (std::uint32_t elapsed = kPollStepMs;; elapsed += kPollStepMs) {
        // A frame that does not match is consumed and dropped, and polling goes on.
        if (BfbReadFrame(handle, frame) && (type == 0 || frame.type == type) &&
            (firstByte == 0 || frame.payload[0] == firstByte)) {
            found = 1;
            break;
        }
        if (elapsed >= timeout) break;
    }
    // Cleared so that a dropped frame's bytes cannot pass for an answer.
    if (!found) frame = BfbFrame{};
    // The caller's time-out is put back whether or not a frame was found.
    WComSetTimeOut(handle, timeout);
    return found;
}

int BfbReceiveFrameRetry(BfbHandle handle, BfbFrame& frame) {
    // Each read may wait a full port time-out, so six empty reads take about six time-outs.
    for (int i = 0; i < kFrameRetryReads; ++i) {
        if (BfbReadFrame(handle, frame)) return frame.length;
    }
    return 0;
}

}  // namespace bfb
