/*
 * Simulates the phone's update loader on the flash link. Host bytes enter through onByte into
 * input_, and parse cuts them into blocks of a 3-byte address, a length, data and an XOR check.
 * Blocks at address FF FF FF go to onCommand and all others to onDataBlock as flash writes, each
 * answered with one byte. The phone's own blocks go out at once through sendBlock, wait in
 * deferred_ for the host's next block or a quiet pause, or run later as timed actions from tick.
 * While holding_ is set, answer and sendBlock capture their output so that busy, lost and damaged
 * answer faults can delay or drop it.
 */
#include "sim/update_loader.h"

#include <algorithm>

namespace sim {

namespace {

// Answer bytes to a host block.
constexpr std::uint8_t kAck = 0x06;
constexpr std::uint8_t kNak = 0x15;
constexpr std::uint8_t kBusy = 0x9B;
constexpr std::uint8_t kDamagedAck = 0x16;  // what a fault sends instead of 0x06

// Blocks at this 24-bit address carry a command id and parameters; any other address is a flash
// write.
constexpr std::uint32_t kCommandAddress = 0xFFFFFF;
// A length byte above this cannot start a block, so parse drops one byte and tries again from the
// next.
constexpr std::size_t kMaxData = 64;

// Messages of the phone.
constexpr std::uint8_t kStatusAfterEnd = 0x00;
constexpr std::uint8_t kErrorReport = 0x18;
constexpr std::uint8_t kFlashSize = 0x22;
constexpr std::uint8_t kReady = 0x31;
constexpr std::uint8_t kFlashCode = 0x33;
constexpr std::uint8_t kEraseRange = 0x54;
constexpr std::uint8_t kBlockErased = 0x56;
constexpr std::uint8_t kEraseProgress = 0x5A;
constexpr std::uint8_t kEraseEnd = 0x5B;
constexpr std::uint8_t kNegotiationAnswer = 0x61;
constexpr std::uint8_t kCompressionAnswer = 0x81;
constexpr std::uint8_t kNewSplitAnswer = 0xB9;
constexpr std::uint8_t kSwVersion = 0xC3;
constexpr std::uint8_t kSplitAnswer1 = 0xC9;
constexpr std::uint8_t kSplitAnswer2 = 0xCA;
constexpr std::uint8_t kLanguageAnswer = 0xCF;

// Sent in the 0x5B answer when the scenario's newConceptErase is false.
constexpr std::uint8_t kEraseDidNotErase = 0xAA;
constexpr std::uint8_t kErasedAll = 0x01;

// Error class of the phone's error report when its final check of the flash fails.
constexpr std::uint8_t kFinalCheckFailed = 0x86;

// A block that stops arriving for this long is dropped (line noise or a sender that gave up).
constexpr auto kBlockGap = std::chrono::milliseconds(500);
// The ready message is repeated at this pace until the host acknowledges one: a message sent
// while the host only tested the port never reaches the update procedure.
constexpr auto kReadyRepeat = std::chrono::milliseconds(1000);
// An unasked block waits for the host's next block (it then goes out before the answer byte),
// or for this much quiet when the host waits without sending.
constexpr auto kDeferQuiet = std::chrono::milliseconds(50);

// Reads p[at] and p[at + 1] as a little-endian word, e.g. 1C 00 gives 28; the caller must make
// sure both bytes exist.
std::uint16_t le16(const Bytes& p, std::size_t at) {
    return static_cast<std::uint16_t>(p[at] | (p[at + 1] << 8));
}

std::uint32_t be32(const std::uint8_t* p) {
    return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
           (static_cast<std::uint32_t>(p[2]) << 8) | p[3];
}

void putBe32(Bytes& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// Writes exactly width bytes, cutting longer text and padding shorter text with zeros, e.g. "VQ20"
// in 16 gives 4 letters and 12 zeros.
void appendField(Bytes& out, const std::string& text, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i)
        out.push_back(i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0);
}

}  // namespace

// The length byte counts the id plus the parameters, so the whole block is 6 + params bytes. For
// id 0x31 with no parameters: FF FF FF 01 31, then the XOR of those five bytes, which is CF.
Bytes commandBlock(std::uint8_t id, const Bytes& params) {
    Bytes b(6 + params.size());
    b[0] = b[1] = b[2] = 0xFF;
    b[3] = static_cast<std::uint8_t>(params.size() + 1);
    b[4] = id;
    std::copy(params.begin(), params.end(), b.begin() + 5);
    b.back() = xorOf(b.data(), b.size() - 1);
    return b;
}

// The key file named by the scenario is read once here, not at each negotiation.
UpdateLoader::UpdateLoader(PhoneMemory& memory, PhoneControl& control)
    : memory_(memory), control_(control), flash_(memory.flash), keys_(memory.scenario.keyPath()) {}

// Every flash block starts write-protected, so data blocks are refused until 0x57 or 0x58 enables
// writing. Dropping the negotiation keeps an accepted hash list of an earlier session from passing
// a later end of transmission.
void UpdateLoader::start() {
    flash_.protectAll();
    forgetHost();
    negotiation_.reset();
    restartWhenAcknowledged_ = false;
}

// After the passed status block, closing the line counts like the host's acknowledgement and
// starts the normal software.
void UpdateLoader::onLineClosed() {
    if (restartWhenAcknowledged_) {
        restartWhenAcknowledged_ = false;
        control_.startNormalSoftware();
        return;
    }
    // The host is gone: the loader waits for the next one and greets it again.
    forgetHost();
}

// The negotiation and the restart flag survive. Clearing openSince_ and lastReady_ makes tick wait
// loaderReadyMs again and greet the next host anew, and clearing timed_ cancels pending erase
// reports and delayed busy answers.
void UpdateLoader::forgetHost() {
    input_.clear();
    openSince_.reset();
    lastReady_.reset();
    hostSeen_ = false;
    pendingAcks_ = 0;
    deferred_.clear();
    timed_.clear();
}

void UpdateLoader::at(SimClock::time_point when, std::function<void()> action) {
    timed_.push_back({when, std::move(action)});
}

// Nothing runs while the line is closed, so openSince_ counts from the first tick with the line
// open. With loaderReadyMs 100 and no host block, the ready block goes out at 100 ms, 1100 ms,
// 2100 ms and so on.
void UpdateLoader::tick(SimClock::time_point now, bool lineOpen) {
    if (!lineOpen) return;
    if (!openSince_) openSince_ = now;
    if (!hostSeen_ &&
        now - *openSince_ >= std::chrono::milliseconds(memory_.scenario.loaderReadyMs) &&
        (!lastReady_ || now - *lastReady_ >= kReadyRepeat)) {
        lastReady_ = now;
        // lastReady_ is already set, so after a struck line fault the next attempt waits another
        // kReadyRepeat; deferred blocks and timed actions are not handled in this tick.
        if (strikeLineFault(memory_, control_, "loader.ready", std::nullopt, {kBusy})) return;
        sendBlock(kReady, {});
        control_.reachPhase("loader_ready");
    }
    // Deferred blocks leave only when no partial block is pending and the host has been quiet for
    // kDeferQuiet.
    if (!deferred_.empty() && now - lastByte_ >= kDeferQuiet && input_.empty()) flushDeferred();
    // Timed actions may add timed actions: take the due ones out first.
    std::vector<Timed> due;
    for (auto it = timed_.begin(); it != timed_.end();) {
        if (it->at <= now) {
            due.push_back(std::move(*it));
            it = timed_.erase(it);
        } else {
            ++it;
        }
    }
    // A stable sort runs due actions in time order and keeps the scheduling order for equal times;
    // an action that schedules an already due one sees it run in a later tick.
    std::stable_sort(due.begin(), due.end(),
                     [](const Timed& a, const Timed& b) { return a.at < b.at; });
    for (Timed& t : due) t.action();
}

void UpdateLoader::onByte(std::uint8_t byte, SimClock::time_point now) {
    // More than kBlockGap since the previous byte drops the unfinished block before the new byte
    // starts a fresh one.
    if (!input_.empty() && now - lastByte_ > kBlockGap) input_.clear();
    lastByte_ = now;
    input_.push_back(byte);
    parse(now);
}

void UpdateLoader::parse(SimClock::time_point now) {
    while (!input_.empty()) {
        // While the phone has unacknowledged blocks out, a leading 0x06 is taken as the host's
        // acknowledgement and not as the start of a block.
        if (pendingAcks_ > 0 && input_.front() == kAck) {
            input_.erase(input_.begin());
            // The last outstanding acknowledgement after the passed status block starts the normal
            // software; parsing stops and the rest of input_ is left.
            if (--pendingAcks_ == 0 && restartWhenAcknowledged_) {
                restartWhenAcknowledged_ = false;
                control_.startNormalSoftware();
                return;
            }
            continue;
        }
        // The length byte at index 3 must be present before the block's size is known.
        if (input_.size() < 4) return;
        const std::size_t n = input_[3];
        if (n > kMaxData) {
            input_.erase(input_.begin());  // not a block start: resynchronise
            continue;
        }
        // A block is 3 address bytes, the length byte n, n data bytes and the check byte: n + 5. A
        // command 0x21 without parameters has n = 1 and six bytes.
        if (input_.size() < n + 5) return;
        const Bytes block(input_.begin(), input_.begin() + static_cast<long>(n + 5));
        input_.erase(input_.begin(), input_.begin() + static_cast<long>(n + 5));
        // Any complete block, even one with a bad check, stops the repeated ready block.
        hostSeen_ = true;
        if (xorOf(block.data(), n + 4) != block[n + 4]) {
            ++memory_.record.counters.refusedBlocks;
            answer(kNak);
            continue;
        }
        const std::uint32_t address =
            (static_cast<std::uint32_t>(block[0]) << 16) | (block[1] << 8) | block[2];
        onBlock(address, Bytes(block.begin() + 4, block.begin() + 4 + static_cast<long>(n)), now);
        // Once the record's mode is halted, as after reportError, the remaining input stays
        // unparsed.
        if (memory_.record.mode == "halted") return;
    }
}

// For command blocks data[0] is the id and the rest are its parameters; an empty command block is
// refused.
void UpdateLoader::onBlock(std::uint32_t address, const Bytes& data, SimClock::time_point now) {
    if (address == kCommandAddress) {
        if (data.empty()) {
            ++memory_.record.counters.refusedBlocks;
            answer(kNak);
            return;
        }
        const Bytes params(data.begin() + 1, data.end());
        const std::uint8_t id = data[0];
        // The command is handed over as a callable so a busy, lost or damaged answer fault can
        // still run it while its output is held back.
        if (applyAnswerFault("loader.command", id, now, [&] { onCommand(id, params, now); }))
            return;
        onCommand(id, params, now);
        return;
    }
    // Data block faults are indexed by the 1-based number of the block being taken: accepted
    // blocks plus one. Refused writes do not raise the count, so a resent block keeps its number.
    const std::uint32_t number = memory_.record.counters.dataBlocks + 1;
    if (applyAnswerFault("loader.block", number, now, [&] { onDataBlock(address, data); })) return;
    onDataBlock(address, data);
}

// Faults that change the answer to a host block. Returns true when the fault took the block over.
// For busy, lost and damaged answers the block is still taken in; what it would have sent is held
// back and then sent late (busy) or dropped (the host sends the block again and gets it then).
bool UpdateLoader::applyAnswerFault(const std::string& point, std::uint32_t index,
                                    SimClock::time_point now,
                                    const std::function<void()>& process) {
    // A line fault at this point wins; only without one is an answer fault taken from the
    // scenario's list.
    if (strikeLineFault(memory_, control_, point, index, {kBusy})) return true;
    auto fault = memory_.faults.take(point, index);
    if (!fault) return false;
    Counters& c = memory_.record.counters;
    const std::string& action = fault->action;
    if (action == "refuse") {
        ++c.refusedBlocks;
        answer(kNak);
        return true;
    }
    if (action == "error_report") {
        reportError(fault->bytes);
        return true;
    }
    if (action != "busy" && action != "lose_answer" && action != "corrupt_answer") return false;
    // Resetting the held output before process() keeps anything captured by an earlier fault from
    // going out now.
    holding_ = true;
    heldAnswer_.reset();
    heldBlocks_.clear();
    process();
    holding_ = false;
    // Deferred blocks and 0x9B go out at once; the held answer byte and held blocks follow after
    // fault->ms, and those blocks only count as unacknowledged when they are actually sent.
    if (action == "busy") {
        ++c.busyAnswers;
        flushDeferred();
        control_.send({kBusy});
        at(now + std::chrono::milliseconds(fault->ms),
           [this, byte = heldAnswer_, blocks = heldBlocks_] {
               if (byte) control_.send({*byte});
               for (const Bytes& b : blocks) {
                   control_.send(b);
                   ++pendingAcks_;
               }
           });
    } else if (action == "lose_answer") {
        // The block's effect, such as a flash write, stays applied, but its answer and any blocks
        // it produced are dropped.
        ++c.lostAnswers;
    } else {
        // The damaged answer byte replaces the held one; blocks held during the command are
        // dropped too.
        ++c.corruptedAnswers;
        flushDeferred();
        control_.send({kDamagedAck});
    }
    return true;
}

// Deferred blocks always precede the answer byte, so an unasked block goes out ahead of the answer
// to the host's next block.
void UpdateLoader::answer(std::uint8_t byte) {
    if (holding_) {
        heldAnswer_ = byte;
        return;
    }
    flushDeferred();
    control_.send({byte});
}

// Each block sent counts as unacknowledged until the host's 0x06; a held block is counted only
// when a busy fault sends it later.
void UpdateLoader::sendBlock(std::uint8_t id, const Bytes& params) {
    if (holding_) {
        heldBlocks_.push_back(commandBlock(id, params));
        return;
    }
    control_.send(commandBlock(id, params));
    ++pendingAcks_;
}

void UpdateLoader::deferBlock(std::uint8_t id, const Bytes& params) {
    deferred_.push_back(commandBlock(id, params));
}

void UpdateLoader::flushDeferred() {
    for (const Bytes& b : deferred_) {
        control_.send(b);
        ++pendingAcks_;
    }
    deferred_.clear();
}

// The error report is sent before halt(), after which parse stops taking input.
void UpdateLoader::reportError(const Bytes& bytes) {
    control_.reachPhase("error_report");
    sendBlock(kErrorReport, bytes);
    control_.halt();
}

// Only writes accepted by flash_ count as data blocks; a refused one counts both as a refused
// write and a refused block.
void UpdateLoader::onDataBlock(std::uint32_t address, const Bytes& data) {
    Counters& c = memory_.record.counters;
    if (!flash_.write(address, data.data(), data.size())) {
        ++c.refusedWrites;
        ++c.refusedBlocks;
        answer(kNak);
        return;
    }
    // The transfer phase is reached on the first accepted data block only.
    if (c.dataBlocks++ == 0) control_.reachPhase("transfer");
    answer(kAck);
}

// Each branch answers with one byte, counting acknowledged commands and refused blocks. needs()
// refuses when too few parameters arrived; extra parameters are ignored.
void UpdateLoader::onCommand(std::uint8_t id, const Bytes& p, SimClock::time_point now) {
    const Scenario& s = memory_.scenario;
    auto ack = [this] {
        ++memory_.record.counters.commandBlocks;
        answer(kAck);
    };
    auto refuse = [this] {
        ++memory_.record.counters.refusedBlocks;
        answer(kNak);
    };
    auto needs = [&](std::size_t count) {
        if (p.size() >= count) return true;
        refuse();
        return false;
    };
    switch (id) {
    // The acknowledgement goes out before the end check, so the host gets 0x06 before the status
    // block or the error report.
    case 0x04:  // end of transmission
        ack();
        onEndOfTransmission();
        return;
    case 0x21:  // flash size
        ack();
        // The size goes little-endian, so 32 Mbit is sent as 20 00.
        sendBlock(kFlashSize, {static_cast<std::uint8_t>(s.flashMbit & 0xFF),
                               static_cast<std::uint8_t>(s.flashMbit >> 8)});
        return;
    case 0x32:  // flash code
        if (!needs(1)) return;
        ack();
        // First byte 1 for a known flash and 2 for an unknown one, then the code little-endian:
        // 0x8819 gives 01 19 88.
        sendBlock(kFlashCode, {static_cast<std::uint8_t>(s.flashKnown ? 1 : 2),
                               static_cast<std::uint8_t>(s.flashCode & 0xFF),
                               static_cast<std::uint8_t>(s.flashCode >> 8)});
        return;
    case 0x53: {  // erase areas: which blocks does a range cover
        if (!needs(8)) return;
        ack();
        const std::uint32_t start = be32(&p[0]);
        const std::uint32_t end = be32(&p[4]);
        // A range that is reversed or ends past the flash gets FF 00 00; otherwise status 0 with
        // the first and last block numbers, each address divided by the block size.
        if (start > end || end >= flash_.size())
            sendBlock(kEraseRange, {0xFF, 0, 0});
        else
            sendBlock(kEraseRange, {0, static_cast<std::uint8_t>(start / FlashMemory::kBlockSize),
                                    static_cast<std::uint8_t>(end / FlashMemory::kBlockSize)});
        return;
    }
    case 0x55: {  // erase one block
        if (!needs(1)) return;
        if (!flash_.erase(p[0])) {
            refuse();
            return;
        }
        ++memory_.record.counters.erasedBlocks;
        control_.reachPhase("erased");
        ack();
        // The erased notice is deferred, so it goes out before the answer to the host's next block
        // or after kDeferQuiet of silence.
        deferBlock(kBlockErased, {p[0]});
        return;
    }
    case 0x57:  // enable writing one block
        // needs() already refused a short block, so the size test keeps a second 0x15 from
        // following it; only a block refused by enableWrite is refused here.
        if (!needs(2) || !flash_.enableWrite(le16(p, 0))) {
            if (p.size() >= 2) refuse();
            return;
        }
        ack();
        return;
    case 0x58:  // enable writing the whole flash
        flash_.enableWriteAll();
        ack();
        return;
    case 0x59:  // erase with the new concept
        ack();
        onEraseNewConcept(now);
        return;
    // The negotiation answers its own acknowledgement or refusal; needs(1) only guarantees the
    // sub-command byte.
    case 0x60:
        if (!needs(1)) return;
        onNegotiation(p);
        return;
    case 0x80:  // compression info
        if (!needs(10)) return;
        ack();
        sendBlock(kCompressionAnswer, {1});
        return;
    case 0xB8:  // new split info
        if (!needs(12)) return;
        ack();
        sendBlock(kNewSplitAnswer, {0});
        return;
    // Compile date, product type and svn come from memory_.version, but the compile time from the
    // scenario; the block has 8 + 8 + 16 + 1 = 33 parameter bytes.
    case 0xC2: {  // software version
        ack();
        Bytes v;
        appendField(v, memory_.version.compileDate, 8);
        appendField(v, s.compileTime, 8);
        appendField(v, memory_.version.productType, 16);
        v.push_back(memory_.version.svn);
        sendBlock(kSwVersion, v);
        return;
    }
    case 0xC8: {  // split info: the phone's split ID
        if (!needs(8)) return;
        ack();
        // The first four parameter bytes are echoed back followed by four zero bytes, and a second
        // answer block 0xCA with 0 follows.
        Bytes first(p.begin(), p.begin() + 4);
        putBe32(first, 0);
        sendBlock(kSplitAnswer1, first);
        sendBlock(kSplitAnswer2, {0});
        return;
    }
    case 0xCE:  // language group info
        if (!needs(16)) return;
        ack();
        sendBlock(kLanguageAnswer, {0});
        return;
    case 0x94:  // additional info: start, part, end
    case 0x95:
    case 0x96:
    case 0xA0:  // parameter for the loader
    case 0xD0:  // block time-out
    case 0xD2:  // byte time-out
        ack();
        return;
    case 0xF0:  // switch off
        ack();
        control_.switchOff();
        return;
    default:
        refuse();
        return;
    }
}

void UpdateLoader::onEraseNewConcept(SimClock::time_point now) {
    const Scenario& s = memory_.scenario;
    if (!s.newConceptErase) {
        sendBlock(kEraseEnd, {kEraseDidNotErase});
        return;
    }
    // With eraseMs 200 and four reports, step is 200 / 5 = 40 ms: reports at 40, 80, 120 and 160
    // ms, the end block at 200 ms.
    const auto step = std::chrono::milliseconds(s.eraseMs) / (s.eraseReports + 1);
    const auto total = static_cast<std::uint8_t>(s.eraseReports);
    auto fault = memory_.faults.take("loader.erase");
    for (std::uint32_t i = 1; i <= s.eraseReports; ++i) {
        // A loader.erase fault cuts the progress reports to the first half: with four reports only
        // 1 and 2 are scheduled.
        if (fault && i > s.eraseReports / 2) break;
        at(now + step * i, [this, total, i] {
            sendBlock(kEraseProgress, {total, static_cast<std::uint8_t>(i)});
        });
    }
    const auto end = now + std::chrono::milliseconds(s.eraseMs);
    // A line fault at the erase strikes halfway through it.
    at(now + std::chrono::milliseconds(s.eraseMs / 2),
       [this] { strikeLineFault(memory_, control_, "loader.erase", std::nullopt, {kBusy}); });
    // An error report fault goes out halfway and no end is scheduled, so the flash is not erased;
    // any other fault action only cuts the reports and the erase still ends normally.
    if (fault && fault->action == "error_report") {
        const Bytes report = fault->bytes;
        at(now + std::chrono::milliseconds(s.eraseMs / 2), [this, report] { reportError(report); });
        return;
    }
    at(end, [this] {
        flash_.eraseAll();
        // The whole flash counts as erased, block by block.
        memory_.record.counters.erasedBlocks += flash_.blockCount();
        control_.reachPhase("erased");
        sendBlock(kEraseEnd, {kErasedAll});
    });
}

// Each sub-command that fails its length or state test falls through to the refusal at the end.
void UpdateLoader::onNegotiation(const Bytes& p) {
    auto ack = [this] {
        ++memory_.record.counters.commandBlocks;
        answer(kAck);
    };
    const Scenario& s = memory_.scenario;
    switch (p[0]) {
    // Parameters: hash kind, entry count and entry size, both words little-endian. A new start
    // drops any earlier negotiation. A key request carries the key id big-endian: 0x5A4D0001 gives
    // 02 00 5A 4D 00 01.
    case 0x01: {  // start: the hash list's description
        if (p.size() < 6) break;
        ack();
        negotiation_ = Negotiation{};
        negotiation_->hashKind = p[1];
        negotiation_->entryCount = le16(p, 2);
        negotiation_->entrySize = le16(p, 4);
        control_.reachPhase("signature_requested");
        if (s.signature == SignatureMode::None) {
            sendBlock(kNegotiationAnswer, {0x01});
        } else if (s.signature == SignatureMode::Error) {
            sendBlock(kNegotiationAnswer, {0x03});
        } else {
            Bytes request{0x02, 0x00};
            putBe32(request, s.keyId);
            sendBlock(kNegotiationAnswer, request);
        }
        return;
    }
    case 0x02:  // the signature follows (01) or there is none (00)
        if (p.size() < 2 || !negotiation_) break;
        ack();
        // Only a 01 with a length word at offset 6 sizes the zero-filled signature buffer; without
        // it later signature parts find no room and are dropped.
        if (p[1] == 0x01 && p.size() >= 8) negotiation_->signature.assign(le16(p, 6), 0);
        return;
    case 0x03:
    case 0x04:
    case 0x05:
    case 0x06:
        if (p.size() < 3 || !negotiation_) break;
        ack();
        ++memory_.record.counters.signatureBlocks;
        // 03 and 04 carry signature parts, 05 and 06 hash list parts; 04 and 06 are the last
        // parts.
        onSignaturePart(p[0] >= 0x05, p[0] == 0x04 || p[0] == 0x06, p);
        return;
    // Hashing is acknowledged even without a negotiation.
    case 0x07:  // start hashing
        ack();
        control_.reachPhase("hashing");
        return;
    default:
        break;
    }
    ++memory_.record.counters.refusedBlocks;
    answer(kNak);
}

void UpdateLoader::onSignaturePart(bool hashList, bool last, const Bytes& p) {
    Negotiation& n = *negotiation_;
    // Parameters 1 and 2 are the little-endian offset and the rest is data: offset 0x40 with 60
    // data bytes ends at 124.
    const std::uint16_t offset = le16(p, 1);
    Bytes& target = hashList ? n.hashList : n.signature;
    const std::size_t end = offset + (p.size() - 3);
    if (hashList && target.size() < end)
        target.resize(end);  // the hash list's length is learnt as it comes
    // A signature part is copied only when it fits the buffer sized by sub-command 02; an
    // overrunning part is dropped without a refusal.
    if (end <= target.size()) std::copy(p.begin() + 3, p.end(), target.begin() + offset);
    if (!last) return;
    PhoneState& r = memory_.record;
    if (!hashList) {
        if (strikeLineFault(memory_, control_, "loader.signature", std::nullopt, {kBusy})) return;
        // The loader.signature fault is only taken from the list when the signature itself was
        // recovered, and then turns the answer into a rejection.
        const bool ok = checkSignature() && !memory_.faults.take("loader.signature");
        r.signature = ok ? "accepted" : "rejected";
        control_.reachPhase(ok ? "signature_accepted" : "signature_rejected");
        sendBlock(kNegotiationAnswer, {static_cast<std::uint8_t>(ok ? 0x04 : 0x05)});
        return;
    }
    // A hash list can only pass after a signature yielded a digest, so an unsigned or rejected
    // negotiation never accepts it.
    n.hashListAccepted = checkHashList() && !memory_.faults.take("loader.hashlist");
    r.hashList = n.hashListAccepted ? "accepted" : "rejected";
    control_.reachPhase(n.hashListAccepted ? "hashlist_accepted" : "hashlist_rejected");
    sendBlock(kNegotiationAnswer, {static_cast<std::uint8_t>(n.hashListAccepted ? 0x06 : 0x07)});
}

bool UpdateLoader::checkSignature() {
    // The digest is stored even when empty, so a rejected signature leaves checkHashList without
    // one.
    negotiation_->digest = keys_.recoverDigest(negotiation_->signature);
    return negotiation_->digest.has_value();
}

bool UpdateLoader::checkHashList() const {
    const Negotiation& n = *negotiation_;
    // Only kind 1 with 28-byte entries passes, the list must be exactly count × 28 bytes (three
    // entries give 84), and its SHA-1 must equal the recovered digest.
    if (!n.digest || n.hashKind != 1 || n.entrySize != 28) return false;
    if (n.hashList.size() != static_cast<std::size_t>(n.entryCount) * n.entrySize) return false;
    return sha1(n.hashList.data(), n.hashList.size()) == *n.digest;
}

std::optional<std::size_t> UpdateLoader::firstHashMismatch() const {
    const Bytes& list = negotiation_->hashList;
    const Bytes& cells = memory_.flash;
    // Each 28-byte entry holds a big-endian start and length, then the 20-byte SHA-1 of that flash
    // range. The inside test avoids computing start + length, so a huge length cannot wrap around.
    for (std::size_t i = 0; i + 28 <= list.size(); i += 28) {
        const std::uint32_t start = be32(&list[i]);
        const std::uint32_t length = be32(&list[i + 4]);
        const bool inside = start <= cells.size() && length <= cells.size() - start;
        if (!inside ||
            sha1(cells.data() + start, length) != Bytes(list.begin() + static_cast<long>(i) + 8,
                                                        list.begin() + static_cast<long>(i) + 28))
            return i / 28;
    }
    return std::nullopt;
}

void UpdateLoader::onEndOfTransmission() {
    PhoneState& r = memory_.record;
    control_.reachPhase("end_of_transmission");
    // Without an accepted hash list the flash is not checked, and the update passes unless the
    // scenario enforces signatures.
    const bool negotiated = negotiation_ && negotiation_->hashListAccepted;
    bool passed = true;
    std::uint16_t entries = 0;
    if (negotiated) {
        entries = negotiation_->entryCount;
        passed = !firstHashMismatch().has_value();
        r.hashCheck = passed ? "passed" : "failed";
    } else if (memory_.scenario.signature == SignatureMode::Enforced) {
        passed = false;
    }
    // A failed final check is the phone's error report; the status data of a passed one carries
    // the number of hash entries checked, which the host does not look at.
    if (!passed) {
        control_.reachPhase("verify_failed");
        sendBlock(kErrorReport, {kFinalCheckFailed});
        return;
    }
    // The entry count goes little-endian, e.g. 3 entries give 03 00. The restart flag set after it
    // lets the host's acknowledgement in parse, or a closed line, start the normal software.
    sendBlock(kStatusAfterEnd,
              {static_cast<std::uint8_t>(entries & 0xFF), static_cast<std::uint8_t>(entries >> 8)});
    control_.reachPhase("verified");
    restartWhenAcknowledged_ = true;
}

}  // namespace sim
