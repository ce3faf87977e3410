#include "flashlink/wseril2.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>

#include "flashlink/report.h"
#include "flashlink/wseril1.h"
#include "platform/os/clock.h"
#include "updlib/core/error_registry.h"
#include "updlib/core/trace.h"

namespace flashlink {
namespace {

constexpr FailureReport kReport{"wseril2"};

// The error number of a block that is longer than the phone's loader takes.
constexpr std::int32_t kNumBlockTooLong = 7;

// Error codes of the block framing.
constexpr std::int32_t kErrNoCmdBlock = 0x0202;
constexpr std::int32_t kErrBlockTooLong = 0x0203;
constexpr std::int32_t kErrUnexpectedAnswer = 0x0204;
constexpr std::int32_t kErrNoAnswer = 0x0205;
constexpr std::int32_t kErrUnknownAnswer = 0x0206;
constexpr std::int32_t kErrUnexpectedStatus = 0x0207;
constexpr std::int32_t kErrTooManyAttempts = 0x0208;
constexpr std::int32_t kErrCmdBlockCheck = 0x0209;
constexpr std::int32_t kErrCmdBlockBroken = 0x020B;
constexpr std::int32_t kErrNoCmdBlockStart = 0x020D;

// The address of a command block.
constexpr std::uint32_t kCmdBlockAddress = 0xFFFFFF;

// Waits of the receiver: inside a command block, and for the rest of one whose first 0xFF the
// caller has read.
constexpr std::uint32_t kByteGapMs = 100;
constexpr std::uint32_t kCmdBlockAnswerMs = 1000;  // acknowledgement of a command block
constexpr std::uint32_t kRetryPauseMs = 10;
constexpr int kMaxAttempts = 5;
constexpr std::uint32_t kProgressStep = 4096;
// After a busy answer or a block of its own the phone must acknowledge within this many answer
// waits, or the block has failed: 30 s for an image block, 6 s for a command block. A real phone is
// busy for seconds (writing a flash sector); one that stays silent longer has stopped, and waiting
// on would leave the user at a transfer screen that never ends.
constexpr std::uint64_t kMaxUnwrittenAnswerWaits = 6;

std::array<CmdBlockBuffer, updlib::kPortCount> g_receiveBuffers;  // used by the port's thread only
std::array<std::atomic<CmdBlockHandler>, 256> g_handlers{};

#define LINK_TRACE(port, level, ...) FLASHLINK_TRACE(port, level, updlib::kTraceSerial, __VA_ARGS__)

CmdBlockBuffer* PortBuffer(int port) {
    if (port < 0 || port >= static_cast<int>(g_receiveBuffers.size())) return nullptr;
    return &g_receiveBuffers[static_cast<std::size_t>(port)];
}

using SteadyClock = std::chrono::steady_clock;

// Real time, not the installed clock: it bounds real reads of the line.
std::uint64_t MsSince(SteadyClock::time_point start) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start).count());
}

// What is left of a budget of ms that started at start.
std::uint32_t MsLeft(SteadyClock::time_point start, std::uint64_t ms) {
    const std::uint64_t spent = MsSince(start);
    return spent >= ms ? 0 : static_cast<std::uint32_t>(ms - spent);
}

std::uint8_t XorOf(const std::uint8_t* bytes, std::uint32_t count) {
    std::uint8_t x = 0;
    for (std::uint32_t i = 0; i < count; ++i) x ^= bytes[i];
    return x;
}

// Locks on to the 0xFF bytes that start a command block; false after a wait that brought nothing.
// The whole lock-on lasts at most the first wait and one byte gap per 0xFF, so a line that keeps
// bringing other bytes (noise) cannot hold it.
bool AwaitBlockStart(int port, int startMode, std::uint32_t timeoutMs) {
    int awaited = startMode == kStartAwaitAllFF ? 3 : 2;
    std::uint32_t waitMs = startMode == kStartAwaitAllFF ? timeoutMs : kByteGapMs;
    LINK_TRACE(port, updlib::kTraceDetails, "FF-count = %d\n", awaited);
    LINK_TRACE(port, updlib::kTraceDetails, "Warte %d ms\n", static_cast<int>(waitMs));
    const auto start = SteadyClock::now();
    const std::uint64_t budgetMs = std::uint64_t{waitMs} + std::uint64_t{kByteGapMs} * awaited;
    while (awaited > 0) {
        std::uint8_t byte = 0;
        const std::uint32_t left = MsLeft(start, budgetMs);
        if (left == 0 || !ComReadByteTimeout(port, &byte, std::min(waitMs, left))) {
            LINK_TRACE(port, updlib::kTraceDetails, "Timeout beim Warten auf FF\n");
            kReport.Code(port, kErrNoCmdBlockStart);
            return false;
        }
        waitMs = kByteGapMs;
        if (byte == kCmdBlockStart) {
            --awaited;
            LINK_TRACE(port, updlib::kTraceDetails, "FF empfangen\n");
        } else {
            LINK_TRACE(port, updlib::kTraceDetails,
                       "Different char %02X received , but beeing lazy ...\n", byte);
        }
    }
    return true;
}

// The length of a block: address, n, n data bytes and the check byte.
std::uint32_t BlockLength(const std::uint8_t* block) {
    return block[3] + kBlockFrameBytes;
}

// Reads until a read brings nothing, for at most timeoutMs in all: a line that keeps bringing bytes
// is left as it is, and the block is written again.
void FlushInput(int port, std::uint32_t timeoutMs) {
    const auto start = SteadyClock::now();
    long reads = 0;
    std::uint8_t byte = 0;
    for (;;) {
        ++reads;
        const std::uint32_t left = MsLeft(start, timeoutMs);
        if (left == 0 || !ComReadByteTimeout(port, &byte, left)) break;
    }
    LINK_TRACE(port, updlib::kTraceDetails, "had to read %ld characters to flush buffer\n", reads);
}

// Traces, and where the answer is an error, records what the sender makes of an answer.
void NoteAnswer(int port, AnswerDecision::Note note, int status, std::uint8_t answer) {
    switch (note) {
    case AnswerDecision::kQuiet:
        break;
    case AnswerDecision::kUnexpectedByte:
        LINK_TRACE(port, updlib::kTraceDetails, "unknown Byte %02X received\n", answer);
        kReport.Code(port, kErrUnexpectedAnswer, "X", answer);
        break;
    case AnswerDecision::kNoAnswer:
        LINK_TRACE(port, updlib::kTraceDetails, "Receive-Timeout, nothing received\n");
        break;
    case AnswerDecision::kPhoneBlock:
        LINK_TRACE(port, updlib::kTraceDetails, "Cmd-Block-Received\n");
        break;
    case AnswerDecision::kUnknownByte:
        LINK_TRACE(port, updlib::kTraceDetails, "unknown character received, now flushing inbuf\n");
        break;
    case AnswerDecision::kUnexpectedStatus:
        LINK_TRACE(port, updlib::kTraceDetails,
                   "unknown retval %d from ReceiveValue Value received = %02Xh\n", status, answer);
        kReport.Code(port, kErrUnexpectedStatus, "dX", status, answer);
        break;
    }
}

// Refuses a block longer than the phone's loader takes, as a failure of the caller's place.
bool FitsTheLoader(int port, std::uint32_t dataBytes, int line = __builtin_LINE()) {
    if (dataBytes <= kMaxBlockData) return true;
    kReport.Fail(port, kNumBlockTooLong, kErrBlockTooLong, line);
    return false;
}

}  // namespace

const char* ReceiveStatusName(int status) {
    switch (status) {
    case kReceiveOk:
        return "ReceiveOk";
    case kReceiveTimeOut:
        return "ReceiveTimeOut";
    case kMobileError:
        return "MobileError";
    case kSerialError:
        return "SerialError";
    case kCmdBlockReceived:
        return "CmdBlockReceived";
    case kChkError:
        return "ChkError";
    case kUnknownChar:
        return "UnknownChar";
    default:
        return "unknown";
    }
}

int ReceiveCmdBlock(int port, CmdBlockBuffer* out, int startMode, std::uint32_t timeoutMs) {
    if (!AwaitBlockStart(port, startMode, timeoutMs)) return kReceiveTimeOut;

    std::uint8_t length = 0;
    std::uint8_t id = 0;
    if (!ComReadByteTimeout(port, &length, kByteGapMs)) {
        kReport.Code(port, kErrCmdBlockBroken);
        return kSerialError;
    }
    // L counts the identifier and the parameters; a length the buffer cannot hold is a damaged
    // block.
    if (length == 0 || length > kMaxBlockData + 1) {
        LINK_TRACE(port, updlib::kTraceDetails, "CheckSumm-Err\n");
        kReport.Code(port, kErrCmdBlockCheck);
        return kChkError;
    }
    out->count = static_cast<std::uint8_t>(length - 1);
    LINK_TRACE(port, updlib::kTraceDetails, "Len %d empfangen\n", out->count);
    if (!ComReadByteTimeout(port, &id, kByteGapMs)) {
        kReport.Code(port, kErrCmdBlockBroken);
        return kSerialError;
    }
    out->id = id;
    LINK_TRACE(port, updlib::kTraceDetails, "Message-ID %02X empfangen\n", id);
    LINK_TRACE(port, updlib::kTraceDetails, "Receiving Data : ");
    for (std::uint32_t i = 0; i < out->count; ++i) {
        if (!ComReadByteTimeout(port, &out->params[i], kByteGapMs)) {
            kReport.Code(port, kErrCmdBlockBroken);
            return kSerialError;
        }
        LINK_TRACE(port, updlib::kTraceDetails, "%02X ", out->params[i]);
    }
    LINK_TRACE(port, updlib::kTraceDetails, "\n");

    std::uint8_t check = 0;
    if (!ComReadByteTimeout(port, &check, kByteGapMs)) {
        LINK_TRACE(port, updlib::kTraceDetails, "Serial-Err\n");
        kReport.Code(port, kErrCmdBlockBroken);
        return kSerialError;
    }
    LINK_TRACE(port, updlib::kTraceDetails, "XOR %02X\n", check);
    const auto expected =
        static_cast<std::uint8_t>(kCmdBlockStart ^ length ^ id ^ XorOf(out->params, out->count));
    if (check != expected) {
        LINK_TRACE(port, updlib::kTraceDetails, "CheckSumm-Err\n");
        kReport.Code(port, kErrCmdBlockCheck);
        return kChkError;
    }
    ComWriteByte(port, kAnswerAck);
    return kCmdBlockReceived;
}

int ReceiveValue(int port, std::uint8_t* out, std::uint32_t timeoutMs) {
    std::uint8_t byte = 0;
    if (!ComReadByteTimeout(port, &byte, timeoutMs)) {
        kReport.Code(port, kErrNoAnswer);
        return kReceiveTimeOut;
    }
    *out = byte;
    switch (byte) {
    case kAnswerAck:
    case kAnswerNak:
    case kAnswerA5:
    case kAnswerBusy:
        return kReceiveOk;
    case kCmdBlockStart: {
        CmdBlockBuffer* buffer = PortBuffer(port);
        if (buffer == nullptr) return kSerialError;
        if (ReceiveCmdBlock(port, buffer, kStartAfterFirstFF, kByteGapMs) != kCmdBlockReceived) {
            return kSerialError;
        }
        HandleDefaultCmdBlocks(port, *buffer);  // the sender goes on waiting whatever it says
        return kCmdBlockReceived;
    }
    default:
        kReport.Code(port, kErrUnknownAnswer);
        return kUnknownChar;
    }
}

AnswerDecision DecideOnAnswer(int status, std::uint8_t answer, bool busy) {
    using D = AnswerDecision;
    switch (status) {
    case kReceiveOk:
        if (answer == kAnswerAck) return {D::kDone, busy, D::kQuiet};
        if (answer == kAnswerNak) return {D::kWriteAgain, false, D::kQuiet};
        if (answer == kAnswerBusy) return {D::kWaitAgain, true, D::kQuiet};
        return {D::kWriteAgain, false, D::kUnexpectedByte};
    case kReceiveTimeOut:
        if (busy) return {D::kWaitAgain, true, D::kQuiet};
        return {D::kWriteAgain, false, D::kNoAnswer};
    case kCmdBlockReceived:
        return {D::kWaitAgain, busy, D::kPhoneBlock};
    case kUnknownChar:
        return {D::kFlushAndWriteAgain, false, D::kUnknownByte};
    default:
        return {D::kWriteAgain, false, D::kUnexpectedStatus};
    }
}

int SendBlock(int port, const std::uint8_t* block, std::uint32_t timeoutMs,
              std::uint32_t* sentLength) {
    if (!FitsTheLoader(port, block[3])) return 0;
    const std::uint32_t length = BlockLength(block);
    bool send = true;
    bool busy = false;
    int failures = 0;
    // Time waited since the block was last written; a silent wait counts as a full answer wait
    // even when a cut line ends it at once.
    SteadyClock::duration unwritten{};
    const auto unwrittenLimit = std::chrono::milliseconds(kMaxUnwrittenAnswerWaits * timeoutMs);
    for (;;) {
        if (send) {
            LINK_TRACE(port, updlib::kTraceMostDetailed, "Sende %d Bytes, Adress:%02X%02X%02X \n",
                       static_cast<int>(length), block[0], block[1], block[2]);
            ComWrite(port, block, length);
            unwritten = {};
        }
        std::uint8_t answer = 0;
        const auto roundStart = SteadyClock::now();
        const int status = ReceiveValue(port, &answer, timeoutMs);
        if (sentLength != nullptr) *sentLength = length;
        LINK_TRACE(port, updlib::kTraceMostDetailed, "Empfangen : %s Byte : %02Xh\n",
                   ReceiveStatusName(status), answer);
        const AnswerDecision decision = DecideOnAnswer(status, answer, busy);
        if (decision.next == AnswerDecision::kDone) return 1;

        LINK_TRACE(port, updlib::kTraceDetails, "After sending %d Bytes, Adress:%02X%02X%02X \n",
                   static_cast<int>(length), block[0], block[1], block[2]);
        NoteAnswer(port, decision.note, status, answer);
        if (decision.next == AnswerDecision::kFlushAndWriteAgain) FlushInput(port, timeoutMs);
        busy = decision.busy;
        send = decision.next != AnswerDecision::kWaitAgain;
        if (send) ++failures;

        os::Sleep(kRetryPauseMs);
        if (!send) {
            const SteadyClock::duration round = SteadyClock::now() - roundStart;
            unwritten +=
                status == kReceiveTimeOut
                    ? std::max<SteadyClock::duration>(round, std::chrono::milliseconds(timeoutMs))
                    : round;
        }
        if (failures >= kMaxAttempts || (!send && unwritten >= unwrittenLimit)) {
            LINK_TRACE(port, updlib::kTraceDetails, "aborting due to communication-error\n");
            kReport.Code(port, kErrTooManyAttempts);
            return 0;
        }
    }
}

std::uint32_t FrameBlock(std::uint8_t* out, std::uint32_t address, const std::uint8_t* data,
                         std::uint32_t count) {
    out[0] = static_cast<std::uint8_t>(address >> 16);
    out[1] = static_cast<std::uint8_t>(address >> 8);
    out[2] = static_cast<std::uint8_t>(address);
    out[3] = static_cast<std::uint8_t>(count);
    if (count > 0) std::memcpy(out + 4, data, count);
    out[4 + count] = XorOf(out, 4 + count);
    return count + kBlockFrameBytes;
}

int SendDataBlock(int port, std::uint32_t address, const std::uint8_t* data, std::uint8_t count,
                  std::uint32_t timeoutMs) {
    if (!FitsTheLoader(port, count)) return 0;
    std::uint8_t block[kMaxBlockData + kBlockFrameBytes];
    FrameBlock(block, address, data, count);
    std::uint32_t sent = 0;
    return SendBlock(port, block, timeoutMs, &sent);
}

int SendCmdBlock(int port, std::uint8_t id, std::uint8_t count, const std::uint8_t* params) {
    if (!FitsTheLoader(port, count + 1u)) return 0;
    std::uint8_t data[kMaxBlockData] = {id};
    if (count > 0) std::memcpy(data + 1, params, count);
    std::uint8_t block[kMaxBlockData + kBlockFrameBytes];
    FrameBlock(block, kCmdBlockAddress, data, count + 1u);
    LINK_TRACE(port, updlib::kTraceDetails, "Sende Block mit MI: %02X\n", id);
    std::uint32_t sent = 0;
    return SendBlock(port, block, kCmdBlockAnswerMs, &sent);
}

int SendImage(int port, const std::uint8_t* image, std::uint32_t length, std::uint32_t timeoutMs,
              int slot, ImageProgressCallback progress) {
    FLASHLINK_TRACE(port, updlib::kTraceMainSteps, updlib::kTraceProcedure,
                    "Starting Data-Transmission\n");
    std::uint32_t offset = 0;
    std::uint32_t reported = 0;
    int result = 1;
    while (offset < length) {
        const std::uint32_t left = length - offset;
        // A block that would end behind the image is not read, let alone sent.
        if (left < kBlockFrameBytes || BlockLength(image + offset) > left) {
            kReport.Fail(port, kNumBlockTooLong, kErrBlockTooLong);
            result = 0;
            break;
        }
        std::uint32_t sent = 0;
        result = SendBlock(port, image + offset, timeoutMs, &sent);
        if (!result) break;
        offset += sent;
        if (progress != nullptr && offset - reported > kProgressStep) {
            progress(slot, offset);
            reported = offset;
        }
    }
    FLASHLINK_TRACE(port, updlib::kTraceMainSteps, updlib::kTraceProcedure,
                    "Data-Transmission finished\n");
    if (progress != nullptr) progress(slot, offset);
    return result;
}

// The phone has timeoutMs in all to deliver the awaited block; blocks it sends meanwhile do not
// extend it, so a phone that keeps sending handled blocks cannot hold the wait.
int WaitForCmdBlock(int port, CmdBlockBuffer* out, std::uint8_t id, std::uint32_t timeoutMs) {
    CmdBlockBuffer* buffer = PortBuffer(port);
    if (buffer == nullptr) return 0;
    const auto start = SteadyClock::now();
    std::uint32_t waitMs = timeoutMs;
    for (;;) {
        if (ReceiveCmdBlock(port, buffer, kStartAwaitAllFF, waitMs) != kCmdBlockReceived) {
            kReport.Code(port, kErrNoCmdBlock);
            return 0;
        }
        if (buffer->id == id) {
            *out = *buffer;
            return 1;
        }
        if (!HandleDefaultCmdBlocks(port, *buffer)) return 0;
        waitMs = MsLeft(start, timeoutMs);
        if (waitMs == 0) {  // blocks waiting in the line would otherwise go on being taken
            LINK_TRACE(port, updlib::kTraceDetails, "Timeout beim Warten auf FF\n");
            kReport.Code(port, kErrNoCmdBlockStart);
            kReport.Code(port, kErrNoCmdBlock);
            return 0;
        }
    }
}

int HandleDefaultCmdBlocks(int port, const CmdBlockBuffer& buffer) {
    const CmdBlockHandler handler = g_handlers[buffer.id].load();
    if (handler == nullptr) return 0;
    return handler(port, buffer.id, buffer.count, buffer.params);
}

int RegisterCmdBlockHandler(std::uint8_t id, CmdBlockHandler handler) {
    g_handlers[id].store(handler);
    return 1;
}

}  // namespace flashlink
