/*
 * Builds the update loader's command blocks and runs three multi-step exchanges on top of
 * SendCmdBlock and WaitForCmdBlock: the new-concept erase, the erase of areas block by block, and
 * the signature negotiation. Each command packs its parameters into a fixed-size array, mostly
 * little-endian and big-endian only for the erase addresses, and sends it as one command block.
 * The exchanges then wait for the phone's answer block and map its first parameter byte to success
 * or to a recorded error number and code. The new-concept erase shares one progress callback and a
 * per-port slot table with the handler it registers for the phone's unasked progress blocks. The
 * negotiation drives a state word the caller owns: NegotiateSignature sets it, and StartHashing
 * only acts once it reads accepted.
 */
#include "flashlink/wseril3.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <new>

#include "flashlink/report.h"
#include "flashlink/wseril2.h"
#include "updlib/core/error_registry.h"
#include "updlib/core/trace.h"

namespace flashlink {
namespace {

constexpr FailureReport kReport{"wseril3"};

// Error numbers: the erase's in the 200s (the update procedure's enabling of flash blocks adds
// 206); the negotiation, a step of the update procedure, takes 50 from the procedure's range for a
// missing answer of the phone.
constexpr std::int32_t kNumEraseAnswer = 200;
constexpr std::int32_t kNumEraseBlockRefused = 201;
constexpr std::int32_t kNumNoMemory = 202;
constexpr std::int32_t kNumEraseAreaRequest = 203;
constexpr std::int32_t kNumEraseAreaImpossible = 204;
constexpr std::int32_t kNumEraseAreaUnexpected = 205;
constexpr std::int32_t kNumNoSignatureAnswer = 50;

// Error codes of the erase and the negotiation.
constexpr std::int32_t kErrEraseAnswer = 0x0300;
constexpr std::int32_t kErrEraseBlockRefused = 0x0301;
constexpr std::int32_t kErrEraseAreaImpossible = 0x0302;
constexpr std::int32_t kErrNoMemory = 0x0303;
constexpr std::int32_t kErrEraseAreaUnexpected = 0x0304;
constexpr std::int32_t kErrEraseAreaNoAnswer = 0x0305;
constexpr std::int32_t kErrSignatureError = 0x0306;
constexpr std::int32_t kErrNoSignature = 0x0307;
constexpr std::int32_t kErrSignatureRejected = 0x0308;
constexpr std::int32_t kErrSignatureProtocol = 0x0309;
constexpr std::int32_t kErrNoHashListAnswer = 0x0602;

// Detail bytes of 0x0309: the place of the failure.
constexpr std::uint8_t kAtStartNotTaken = 0xF0;
constexpr std::uint8_t kAtStartNoAnswer = 0xF1;
constexpr std::uint8_t kAtSignatureStart = 0xF3;
constexpr std::uint8_t kAtSignatureTransfer = 0xF4;
constexpr std::uint8_t kAtSignatureNoAnswer = 0xF5;
// Added to the phone's answer byte when the answer after the signature is neither accepted nor
// rejected, so answer 6 there records the detail 0x26.
constexpr std::uint8_t kAfterSignatureOffset = 0x20;
// Added to the answer byte after the hash list in the same way, so answer 4 there records 0x44.
constexpr std::uint8_t kAfterHashListOffset = 0x40;

// Sub-commands of the negotiation.
enum : std::uint8_t {
    kSubStart = 0x01,
    kSubSignature = 0x02,
    kSubStartHashing = 0x07,
};
// Answers of the phone.
enum : std::uint8_t {
    kAnswerNoSignature = 1,
    kAnswerKeyRequested = 2,
    kAnswerPhoneError = 3,
    kAnswerSignatureAccepted = 4,
    kAnswerSignatureRejected = 5,
    kAnswerHashListAccepted = 6,
    kAnswerHashListRejected = 7,
    kAnswerHashListAcceptedToo = 8,
};

// The first parameter of the erase-ended block that makes EraseWithNewConcept return 0; any other
// value counts as erased.
constexpr std::uint8_t kNotErased = 0xAA;
constexpr std::uint8_t kEraseAreaAccepted = 0x00;
constexpr std::uint8_t kEraseAreaNotPossible = 0xFF;
// Bytes per part block of the additional info, within the 63 parameters a command block can carry
// besides its identifier.
constexpr std::size_t kAdditionalInfoPart = 62;

// The erase progress of the new-concept erase: one callback for the library, the slot per port.
std::atomic<EraseProgressFn> g_eraseProgress{nullptr};
// Indexed by port; a port outside the table keeps no slot, and its progress blocks reach no
// callback.
std::array<std::atomic<int>, updlib::kPortCount> g_eraseSlots{};

#define CMD_TRACE(port, ...) \
    FLASHLINK_TRACE(port, updlib::kTraceMainSteps, updlib::kTraceProcedure, __VA_ARGS__)

// 0x0309 with the detail byte that tells the place.
void RecordPlace(int port, std::uint32_t detail) {
    kReport.Code(port, kErrSignatureProtocol, "X", detail);
}

// Low byte first: 0x1234 is written as 34 12.
void PutLe16(std::uint8_t* at, std::uint32_t value) {
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

// Two little-endian halves: 0x12345678 is written as 78 56 34 12.
void PutLe32(std::uint8_t* at, std::uint32_t value) {
    PutLe16(at, value);
    PutLe16(at + 2, value >> 16);
}

// Most significant byte first: 0x12345678 is written as 12 34 56 78.
void PutBe32(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

int Send(int port, std::uint8_t id) {
    return SendCmdBlock(port, id, 0, nullptr);
}

template <std::size_t N>
int Send(int port, std::uint8_t id, const std::array<std::uint8_t, N>& params) {
    // N is fixed at compile time, and the arrays used here hold at most 16 bytes, so the cast to
    // the count byte keeps the whole size.
    return SendCmdBlock(port, id, static_cast<std::uint8_t>(N), params.data());
}

// Hands the first two parameter bytes of the phone's progress block, with the slot stored for the
// port, to the shared erase callback. It returns 1 so WaitForCmdBlock keeps waiting for the
// erase-ended block.
int OnEraseProgressBlock(int port, std::uint8_t, std::uint8_t, const std::uint8_t* params) {
    const EraseProgressFn progress = g_eraseProgress.load();
    if (progress != nullptr && port >= 0 && port < static_cast<int>(g_eraseSlots.size())) {
        progress(g_eraseSlots[static_cast<std::size_t>(port)].load(), params[0], params[1]);
    }
    return 1;
}

// Progress callback for the signature transfer; it only traces the byte count under the slot and
// returns 1.
int TraceSignatureProgress(int slot, std::uint32_t bytes) {
    updlib::TraceLog(static_cast<std::uint32_t>(slot), updlib::kTraceMainSteps,
                     updlib::kTraceProcedure, "Signature progress: %u Bytes To Transfer \n", bytes);
    return 1;
}

int TraceHashListProgress(int slot, std::uint32_t bytes) {
    updlib::TraceLog(static_cast<std::uint32_t>(slot), updlib::kTraceMainSteps,
                     updlib::kTraceProcedure, "HashList progress: %u Bytes To Transfer \n", bytes);
    return 1;
}

// Six parameters: the start sub-command, byte 1 of the hash list, then its second word before its
// first, each little-endian.
int SendStart(int port, const xbi::HashList& list) {
    std::array<std::uint8_t, 6> params{kSubStart, list.parameterByte1};
    PutLe16(&params[2], list.parameterWord2);
    PutLe16(&params[4], list.parameterWord1);
    return Send(port, kMsgSignature, params);
}

// Steps after the phone asked for the signature of a key: the signature, then the hash list.
int SendSignatureAndHashList(int port, std::uint32_t& state, const SignatureSource& file,
                             const xbi::HashList& list, const std::uint8_t key[4]) {
    CMD_TRACE(port, "Signature requested KeyID: %02x-%02x-%02x-%02x \n", key[0], key[1], key[2],
              key[3]);
    CMD_TRACE(port, "Signature selection \n");
    // The four requested key bytes, read most significant first: 01 02 03 04 gives the key
    // 0x01020304.
    const std::uint32_t keyId = (std::uint32_t{key[0]} << 24) | (std::uint32_t{key[1]} << 16) |
                                (std::uint32_t{key[2]} << 8) | key[3];
    // A source without a lookup is treated like a source that holds no signature for the key.
    const xbi::SignatureEntry* entry =
        file.findSignature != nullptr ? file.findSignature(keyId) : nullptr;
    if (entry == nullptr) {
        CMD_TRACE(port, "No Signature for requested key found !\n");
        updlib::SetAdditionalErrorInfo(port, "No Signature Available");
        kReport.Code(port, kErrNoSignature);
        // Tells the phone that no signature follows (second byte 0). Its result is ignored because
        // the negotiation fails in either case.
        Send(port, kMsgSignature, std::array<std::uint8_t, 2>{kSubSignature, 0x00});
        return 0;
    }

    CMD_TRACE(port, "Signature transmission \n");
    // Eight parameters: the signature sub-command, 0x01, the key bytes as the phone sent them,
    // then the signature length little-endian.
    std::array<std::uint8_t, 8> announce{kSubSignature, 0x01, key[0], key[1], key[2], key[3]};
    PutLe16(&announce[6], entry->signatureLength);
    if (!Send(port, kMsgSignature, announce)) {
        updlib::SetAdditionalErrorInfo(port, "Signature trasmission start failed ");
        RecordPlace(port, kAtSignatureStart);
        return 0;
    }
    const int slot = static_cast<int>(SlotOf(port));
    if (!SendImage(port, entry->blocks, entry->blockBytes, kSignatureBlockAnswerMs, slot,
                   TraceSignatureProgress)) {
        updlib::SetAdditionalErrorInfo(port, "Signature transmission aborted");
        RecordPlace(port, kAtSignatureTransfer);
        return 0;
    }
    // Reused for the answer after the hash list.
    CmdBlockBuffer answer;
    if (!WaitForCmdBlock(port, &answer, kMsgSignatureAnswer, kSignatureAnswerMs)) {
        updlib::SetAdditionalErrorInfo(port, "No Acknowledge after signature transmission");
        kReport.Number(port, kNumNoSignatureAnswer);
        RecordPlace(port, kAtSignatureNoAnswer);
        return 0;
    }
    if (answer.params[0] == kAnswerSignatureRejected) {
        kReport.Code(port, kErrSignatureRejected);
        updlib::SetAdditionalErrorInfo(port, "Signature rejected");
        return 0;
    }
    if (answer.params[0] != kAnswerSignatureAccepted) {
        // An answer the code does not know is recorded as a place: answer byte plus 0x20.
        RecordPlace(port, answer.params[0] + kAfterSignatureOffset);
        updlib::SetAdditionalErrorInfo(port, "Wrong response after signature transmission");
        return 0;
    }
    CMD_TRACE(port, "Signature accepted \n");

    CMD_TRACE(port, "Hashlist transmission \n");
    // A failed hash list transfer records no place byte here, only the additional text; SendImage
    // records its own failure.
    if (!SendImage(port, list.blocks, list.blockBytes, kSignatureBlockAnswerMs, slot,
                   TraceHashListProgress)) {
        updlib::SetAdditionalErrorInfo(port, "Hash list transmission aborted");
        return 0;
    }
    if (!WaitForCmdBlock(port, &answer, kMsgSignatureAnswer, kHashListAnswerMs)) {
        updlib::SetAdditionalErrorInfo(port, "No Acknowledge after hashlist transmission");
        // Records number 50 together with code 0x0602.
        kReport.Fail(port, kNumNoSignatureAnswer, kErrNoHashListAnswer);
        return 0;
    }
    const std::uint8_t verdict = answer.params[0];
    // Two distinct answer bytes both count as acceptance.
    if (verdict == kAnswerHashListAccepted || verdict == kAnswerHashListAcceptedToo) {
        CMD_TRACE(port, "Hashlist accepted, verification successfully done \n");
        // The only place that sets the accepted state, which StartHashing checks before it sends
        // anything.
        state = kSignatureAccepted;
        CMD_TRACE(port, "Signature negotiated\n");
        return 1;
    }
    if (verdict == kAnswerHashListRejected) {
        kReport.Code(port, kErrSignatureRejected);
        updlib::SetAdditionalErrorInfo(port, "Hashlist rejected");
        return 0;
    }
    // Any other verdict is recorded as answer byte plus 0x40.
    RecordPlace(port, verdict + kAfterHashListOffset);
    updlib::SetAdditionalErrorInfo(port, "Wrong response after hashlist transmission ");
    return 0;
}

}  // namespace

// ---- Commands ----------------------------------------------------------------------------------

int SendEndOfTransmission(int port) {
    CMD_TRACE(port, "Sending End-Of-Transmission-Block\n");
    return Send(port, kMsgEndOfTransmission);
}

int RequestFlashSize(int port) {
    CMD_TRACE(port, "Requesting Flash-Size\n");
    return Send(port, kMsgRequestFlashSize);
}

int RequestFlashCode(int port, std::uint8_t request) {
    CMD_TRACE(port, "Requesting Flash-Code\n");
    // A single parameter byte, passed through unchanged.
    return Send(port, kMsgRequestFlashCode, std::array<std::uint8_t, 1>{request});
}

int RequestEraseBlocks(int port, std::uint32_t start, std::uint32_t end) {
    CMD_TRACE(port, "Requesting Erase-Blocks from %lX to %lX\n", static_cast<unsigned long>(start),
              static_cast<unsigned long>(end));
    std::array<std::uint8_t, 8> params{};
    // Both addresses go out big-endian, unlike the little-endian fields of the other commands: a
    // start of 0x00200000 is sent as 00 20 00 00.
    PutBe32(&params[0], start);
    PutBe32(&params[4], end);
    return Send(port, kMsgRequestEraseBlocks, params);
}

int EraseFlashBlock(int port, std::uint16_t block) {
    CMD_TRACE(port, "Erasing one Flash-Block %d\n", block);
    // Only the low byte of the block number is sent, twice: block 0x0105 goes out as 05 05.
    const auto low = static_cast<std::uint8_t>(block);
    return Send(port, kMsgEraseFlashBlock, std::array<std::uint8_t, 2>{low, low});
}

int EnableFlashWriteBlock(int port, std::uint16_t block) {
    CMD_TRACE(port, "Enable FlashWrite for Block %ld\n", static_cast<long>(block));
    std::array<std::uint8_t, 2> params{};
    // Unlike the erase command, all 16 bits of the block number are sent, little-endian.
    PutLe16(&params[0], block);
    return Send(port, kMsgEnableFlashWriteBlock, params);
}

int EnableFlashWriteAll(int port) {
    CMD_TRACE(port, "Enable FlashWrite for whole Flash\n");
    return Send(port, kMsgEnableFlashWriteAll);
}

int EraseAreaNewConcept(int port) {
    CMD_TRACE(port, "Sending command to erase flash-area with new concept\n");
    return Send(port, kMsgEraseAreaNewConcept);
}

int SendCompressionInfo(int port, std::uint16_t value1, std::uint8_t value2, std::uint8_t value3,
                        std::uint16_t value4, std::uint16_t value5, std::uint16_t value6) {
    CMD_TRACE(port, "Sending Compression-Info \n");
    // Layout: value1 at bytes 0-1, value2 and value3 as single bytes, then value4, value5 and
    // value6 as little-endian words.
    std::array<std::uint8_t, 10> params{};
    PutLe16(&params[0], value1);
    params[2] = value2;
    params[3] = value3;
    PutLe16(&params[4], value4);
    PutLe16(&params[6], value5);
    PutLe16(&params[8], value6);
    return Send(port, kMsgCompressionInfo, params);
}

// Sends a start block carrying the total length, the data in part blocks, then an end block. A
// zero length sends only the start and end blocks; any failed block ends the sequence with 0.
int SendAdditionalInfo(int port, const std::uint8_t* data, std::uint16_t length) {
    CMD_TRACE(port, "Sending additional info\n");
    std::array<std::uint8_t, 2> total{};
    PutLe16(&total[0], length);
    if (!Send(port, kMsgAdditionalInfoStart, total)) return 0;
    // Parts of at most 62 bytes: 130 bytes go out as 62, 62 and 6.
    for (std::size_t offset = 0; offset < length; offset += kAdditionalInfoPart) {
        const std::size_t part = std::min<std::size_t>(kAdditionalInfoPart, length - offset);
        if (!SendCmdBlock(port, kMsgAdditionalInfoPart, static_cast<std::uint8_t>(part),
                          data + offset)) {
            return 0;
        }
    }
    return Send(port, kMsgAdditionalInfoEnd);
}

int SendParameterA0(int port, std::uint16_t value) {
    std::array<std::uint8_t, 2> params{};
    PutLe16(&params[0], value);
    return Send(port, kMsgParameterA0, params);
}

int SendNewSplitInfo(int port, std::uint32_t start, std::uint32_t end, std::uint32_t third) {
    CMD_TRACE(port, "Sending New-Split-Info\n");
    std::array<std::uint8_t, 12> params{};
    PutLe32(&params[0], start);
    PutLe32(&params[4], end);
    PutLe32(&params[8], third);
    return Send(port, kMsgNewSplitInfo, params);
}

int RequestSwVersion(int port) {
    CMD_TRACE(port, "Requesting Mobile-SW-Version\n");
    return Send(port, kMsgRequestSwVersion);
}

int SendSplitInfo(int port, std::uint32_t value) {
    CMD_TRACE(port, "Sending split-info\n");
    std::array<std::uint8_t, 8> params{};
    PutLe32(&params[0], value);
    // Sends the value and the value plus 4: 0x1000 gives 00 10 00 00 04 10 00 00.
    PutLe32(&params[4], value + 4);
    return Send(port, kMsgSplitInfo, params);
}

int SendLanguageGroupInfo(int port, const std::uint32_t values[4]) {
    CMD_TRACE(port, "Language-group-info\n");
    std::array<std::uint8_t, 16> params{};
    // Four little-endian words fill all 16 parameter bytes in the order given.
    for (std::size_t i = 0; i < 4; ++i) PutLe32(&params[4 * i], values[i]);
    return Send(port, kMsgLanguageGroupInfo, params);
}

int SendBlockTimeout(int port, std::uint32_t value) {
    CMD_TRACE(port, "Sending Block-Time-Out %d\n", static_cast<int>(value));
    // Only the low byte of the value is sent, while the trace prints all of it: 300 goes out as
    // 0x2C.
    return Send(port, kMsgBlockTimeout,
                std::array<std::uint8_t, 1>{static_cast<std::uint8_t>(value)});
}

int SendByteTimeout(int port, std::uint32_t value) {
    CMD_TRACE(port, "Sending Byte-Time-Out %d\n", static_cast<int>(value));
    return Send(port, kMsgByteTimeout,
                std::array<std::uint8_t, 1>{static_cast<std::uint8_t>(value)});
}

int SendSwitchOff(int port) {
    CMD_TRACE(port, "Sending Switch-Off-Message\n");
    return Send(port, kMsgSwitchOff);
}

// ---- Erase -------------------------------------------------------------------------------------

int EraseWithNewConcept(int port, int slot, EraseProgressFn progress) {
    // The slot is stored before the handler is registered, so the first progress block already
    // finds it.
    if (port >= 0 && port < static_cast<int>(g_eraseSlots.size())) {
        g_eraseSlots[static_cast<std::size_t>(port)].store(slot);
    }
    // One callback for all ports: the last call sets it for every erase still running.
    g_eraseProgress.store(progress);
    // The handler stays registered after this returns, for the life of the process.
    RegisterCmdBlockHandler(kMsgEraseProgress, OnEraseProgressBlock);

    // The send result is not checked. A command the phone did not take shows up as no erase-ended
    // block within the wait.
    EraseAreaNewConcept(port);
    CmdBlockBuffer answer;
    if (!WaitForCmdBlock(port, &answer, kMsgEraseEnded, kNewConceptEraseMs)) {
        kReport.Fail(port, kNumEraseAnswer, kErrEraseAnswer);
        return 0;
    }
    // An erase-ended block with 0xAA returns 0 without recording an error.
    return answer.params[0] != kNotErased ? 1 : 0;
}

int RequestEraseAreas(int port, std::vector<BlockRange>& ranges, std::span<const EraseArea> areas,
                      std::uint16_t* blockCount) {
    // Holds one block range per area in the order of areas. It is cleared on a memory or
    // missing-answer failure, but after a refusal it keeps the entries made so far.
    ranges.clear();
    std::uint16_t count = 0;
    for (const EraseArea& area : areas) {
        try {
            // The entry is added before the request, so a memory failure stops before any message
            // goes to the phone.
            ranges.emplace_back();
        } catch (const std::bad_alloc&) {
            kReport.Fail(port, kNumNoMemory, kErrNoMemory);
            ranges.clear();
            return 0;
        }
        kReport.Number(port, kNumEraseAreaRequest);
        RequestEraseBlocks(port, area.start, area.end);
        CmdBlockBuffer answer;
        if (!WaitForCmdBlock(port, &answer, kMsgEraseBlocksAnswer, kEraseAreasAnswerMs)) {
            ranges.clear();
            kReport.Code(port, kErrEraseAreaNoAnswer);
            return 0;
        }
        if (answer.params[0] == kEraseAreaNotPossible) {
            kReport.Number(port, kNumEraseAreaImpossible);
            updlib::SetAdditionalErrorInfo(
                port, "Wrong Erase-Adress, not possible from %lXh to %lXh",
                static_cast<unsigned long>(area.start), static_cast<unsigned long>(area.end));
            kReport.Code(port, kErrEraseAreaImpossible, "XX", area.start, area.end);
            return 0;
        }
        if (answer.params[0] != kEraseAreaAccepted) {
            kReport.Fail(port, kNumEraseAreaUnexpected, kErrEraseAreaUnexpected);
            return 0;
        }
        // The phone's answer gives the first block in byte 1 and the last block in byte 2.
        ranges.back() = BlockRange{answer.params[1], answer.params[2]};
        // A range whose last block lies before its first holds no block.
        if (answer.params[2] >= answer.params[1]) {
            // Inclusive count: first 3 and last 7 add 5 blocks.
            count = static_cast<std::uint16_t>(count + answer.params[2] - answer.params[1] + 1);
        }
    }
    // The total is optional and is only written when every area was accepted.
    if (blockCount != nullptr) *blockCount = count;
    return 1;
}

int EraseBlocks(int port, std::span<const BlockRange> ranges, int slot, std::uint16_t total,
                EraseProgressFn progress) {
    std::uint16_t done = 0;
    for (const BlockRange& range : ranges) {
        // Erases each block of each range in order. Each step sends the erase command, then waits
        // for that block's erased message before the next block.
        for (std::uint32_t block = range.first; block <= range.last; ++block) {
            FLASHLINK_TRACE(port, updlib::kTraceDetails, updlib::kTraceProcedure,
                            "Sending Erase-Block: %d \n", static_cast<int>(block));
            if (!EraseFlashBlock(port, static_cast<std::uint16_t>(block))) {
                kReport.Fail(port, kNumEraseBlockRefused, kErrEraseBlockRefused);
                return 0;
            }
            CmdBlockBuffer answer;
            if (!WaitForCmdBlock(port, &answer, kMsgBlockErased, kBlockEraseMs)) {
                kReport.Fail(port, kNumEraseAnswer, kErrEraseAnswer);
                return 0;
            }
            ++done;
            // done counts across all ranges, so with total 12 the last call passes 12, 12 when the
            // ranges hold 12 blocks.
            if (progress != nullptr) progress(slot, total, done);
        }
    }
    return 1;
}

// ---- Signature negotiation ---------------------------------------------------------------------

int NegotiateSignature(int port, std::uint32_t& state, const SignatureSource& file) {
    // Reset first so that every exit leaves a state describing how far the negotiation got.
    state = kSignatureNotTaken;
    CMD_TRACE(port, "Sign. Negotiation Init\n");
    const xbi::HashList* list = file.hashList != nullptr ? file.hashList() : nullptr;
    // Without a hash list, no message is sent and the negotiation succeeds with the awaited state.
    if (list == nullptr) {
        CMD_TRACE(port, "Attention No Hash Data\n");
        state = kSignatureAwaited;
        return 1;
    }
    if (!SendStart(port, *list)) {
        RecordPlace(port, kAtStartNotTaken);
        // Recorded as place 0xF0, yet returns 1 with the state still not taken.
        return 1;  // the phone takes no part; the update goes on without a negotiation
    }
    CMD_TRACE(port, "Signature requested ? \n");
    // Awaited from here on, so a missing answer leaves this state behind.
    state = kSignatureAwaited;
    CmdBlockBuffer answer;
    if (!WaitForCmdBlock(port, &answer, kMsgSignatureAnswer, kSignatureStartAnswerMs)) {
        kReport.Number(port, kNumNoSignatureAnswer);
        RecordPlace(port, kAtStartNoAnswer);
        return 0;
    }
    switch (answer.params[0]) {
    case kAnswerNoSignature:
        state = kSignatureNotNeeded;
        return 1;
    case kAnswerPhoneError:
        kReport.Code(port, kErrSignatureError);
        state = kSignatureRequested;
        return 0;
    case kAnswerKeyRequested:
        state = kSignatureRequested;
        // The requested key identifier starts at the answer's third parameter byte; the second
        // byte is skipped.
        return SendSignatureAndHashList(port, state, file, *list, &answer.params[2]);
    default:
        // An unknown answer byte is recorded as the place itself, with no offset.
        RecordPlace(port, answer.params[0]);
        CMD_TRACE(port, "Wrong result after Signature request\n");
        updlib::SetAdditionalErrorInfo(port, "Wrong result after Signature request");
        return 0;
    }
}

int StartHashing(int port, std::uint32_t& state) {
    // In any state but accepted, nothing is sent and the result is 1.
    if (state != kSignatureAccepted) return 1;
    // The state changes before the send, so a failed send still leaves the hashing state set.
    state = kHashingStarted;
    CMD_TRACE(port, "Sending Start-Hashing-Message\n");
    return Send(port, kMsgSignature, std::array<std::uint8_t, 1>{kSubStartHashing});
}

}  // namespace flashlink
