/*
 * Plays the phone's side of BFB: onByte gathers bytes into frames (type, length, type^length,
 * payload), and parse hands each complete frame to onFrame, which dispatches ping, service and
 * EEPROM requests. Answers go out through PhoneControl and may be damaged, replaced or dropped by
 * faults taken from memory_.faults at named points. An EEPROM write is staged in pending_ from
 * begin write to end write and only then stored in memory_.eeprom. Busy faults queue frames in
 * delayed_ that only tick sends, so the owner must call tick as time passes.
 */
#include "sim/bfb_service.h"

#include <algorithm>

namespace sim {

namespace {

constexpr std::uint8_t kPing = 0x02;
constexpr std::uint8_t kService = 0x0E;
constexpr std::uint8_t kEeprom = 0x14;
// parse rejects a length byte above this, and read part caps its count at 30 so the code byte and
// check byte still fit.
constexpr std::size_t kMaxPayload = 32;
// A frame that stops arriving for this long is dropped (the sender gave up).
constexpr auto kFrameGap = std::chrono::milliseconds(300);
// While the EEPROM is busy the phone repeats its "P" answer at this pace.
constexpr auto kBusyRepeat = std::chrono::milliseconds(1000);

constexpr std::uint8_t kBeginWrite = 0x11;
constexpr std::uint8_t kWritePart = 0x12;
constexpr std::uint8_t kEndWrite = 0x13;
constexpr std::uint8_t kReadPart = 0x14;
constexpr std::uint8_t kBeginRead = 0x15;
// Status answers of the block service (the first byte instead of the command code).
constexpr char kStatusNoWrite = '1';     // write part or end write without a begun write
constexpr char kStatusNoBlock = '2';     // the block does not exist
constexpr char kStatusOutOfBlock = '3';  // offset or length outside the block
constexpr char kStatusBadRequest = '4';  // request too short or too long

// Little-endian, and the caller keeps at + 1 in range: bytes 0x34 0x12 give 0x1234.
std::uint16_t le16(const Bytes& p, std::size_t at) {
    return static_cast<std::uint16_t>(p[at] | (p[at + 1] << 8));
}

// Pads with zeros or cuts to exactly width bytes: "AB" at width 4 gives 'A','B',0,0. A text of
// width or more gets no terminator.
void appendText(Bytes& out, const std::string& text, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i)
        out.push_back(i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0);
}

// The fault point for each command code; codes not listed share "eeprom.other".
const char* eepromPoint(std::uint8_t code) {
    switch (code) {
    case kBeginWrite:
        return "eeprom.begin_write";
    case kWritePart:
        return "eeprom.write_part";
    case kEndWrite:
        return "eeprom.end_write";
    case kBeginRead:
        return "eeprom.begin_read";
    case kReadPart:
        return "eeprom.read_part";
    default:
        return "eeprom.other";
    }
}

// The check byte is xorOf over the payload, the same check onEeprom verifies on requests.
Bytes withCheck(Bytes payload) {
    payload.push_back(xorOf(payload.data(), payload.size()));
    return payload;
}

}  // namespace

// Type 0x02 with payload {0x14,0xAA} gives 02 02 00 14 AA, since 0x02^0x02 is 0.
Bytes bfbFrame(std::uint8_t type, const Bytes& payload) {
    const auto n = static_cast<std::uint8_t>(payload.size());
    Bytes f(3 + payload.size());
    f[0] = type;
    f[1] = n;
    f[2] = static_cast<std::uint8_t>(type ^ n);
    std::copy(payload.begin(), payload.end(), f.begin() + 3);
    return f;
}

BfbService::BfbService(PhoneMemory& memory, PhoneControl& control)
    : memory_(memory), control_(control) {}

void BfbService::reset() {
    input_.clear();
    pending_.reset();
    delayed_.clear();
}

void BfbService::sendFrame(std::uint8_t type, const Bytes& payload) {
    control_.send(bfbFrame(type, payload));
}

void BfbService::onByte(std::uint8_t byte, SimClock::time_point now) {
    // A partial frame older than kFrameGap is dropped before this byte is stored, so the byte
    // starts a new frame.
    if (!input_.empty() && now - lastByte_ > kFrameGap) input_.clear();
    lastByte_ = now;
    input_.push_back(byte);
    parse();
}

void BfbService::parse() {
    for (;;) {
        if (input_.size() < 3) return;
        const std::uint8_t type = input_[0];
        const std::uint8_t n = input_[1];
        // Only the first byte is dropped, so a valid frame that begins inside the noise is still
        // found on the next pass.
        if ((type ^ n) != input_[2] || n == 0 || n > kMaxPayload) {
            input_.erase(input_.begin());  // resynchronise on the next byte
            continue;
        }
        // The loop goes on after each frame because several frames can sit in input_ at once.
        if (input_.size() < 3u + n) return;
        const Bytes payload(input_.begin() + 3, input_.begin() + 3 + n);
        input_.erase(input_.begin(), input_.begin() + 3 + n);
        onFrame(type, payload, lastByte_);
    }
}

// Sends an answer frame, damaged as a fault at `point` says.
void BfbService::sendAnswer(std::uint8_t type, Bytes payload, const std::string& point,
                            std::uint32_t index) {
    // The index picks out a single request, such as the service code, so a fault can target one
    // request only.
    auto fault = memory_.faults.take(point, index);
    if (!fault) {
        sendFrame(type, payload);
        return;
    }
    // An action not listed here falls through and the answer goes out unchanged.
    const std::string& a = fault->action;
    if (a == "wrong_length") {
        payload.push_back(0x00);
    } else if (a == "bad_value" && payload.size() > 1) {
        payload[1] ^= 0x01;
    } else if (a == "bad_header") {
        // The header's check byte is inverted; the intact frame still follows through the last
        // line.
        control_.send({type, static_cast<std::uint8_t>(payload.size()),
                       static_cast<std::uint8_t>(~(type ^ payload.size()))});
    } else if (a == "length_33") {
        // 33 is above kMaxPayload, so a receiver that checks the length must reject this frame.
        Bytes f{type, 33, static_cast<std::uint8_t>(type ^ 33)};
        f.resize(3 + 33, 0x00);
        control_.send(f);
        return;
    } else if (a == "no_answer") {
        ++memory_.record.counters.lostAnswers;
        return;
    }
    sendFrame(type, payload);
}

// Where a BFB request meets the phone in the run: before the update request is written, after it,
// or in the final test of the new software.
const char* BfbService::runPoint() const {
    // A finished update outranks a written update request.
    if (memory_.record.updated) return "bfb.final";
    return memory_.record.updateRequest ? "bfb.after_request" : "bfb.precheck";
}

void BfbService::onFrame(std::uint8_t type, const Bytes& payload, SimClock::time_point now) {
    // When strikeLineFault returns true, the frame gets no other handling.
    const Bytes busy = bfbFrame(kEeprom, withCheck({'P'}));
    if (strikeLineFault(memory_, control_, runPoint(), std::nullopt, busy)) return;
    // payload[0] is present because parse only passes frames with n of 1 or more; the 0x20 request
    // also has its own point.
    if (type == kService && payload[0] == 0x20 &&
        strikeLineFault(memory_, control_, "bfb.reboot", std::nullopt, busy))
        return;
    if (type == kPing) {
        // Only the exact payload {0x14} is answered; any other ping gets no reply.
        if (payload.size() == 1 && payload[0] == 0x14) {
            ++memory_.record.counters.pings;
            sendAnswer(kPing, {0x14, 0xAA}, "bfb.ping", 0);
        }
    } else if (type == kService) {
        onService(payload);
    } else if (type == kEeprom) {
        onEeprom(payload, now);
    }
}

void BfbService::onService(const Bytes& p) {
    const SoftwareVersion& v = memory_.version;
    const Scenario& s = memory_.scenario;
    // Every answer starts with the request code; voltage 0x0F3C would follow it as 3C 0F.
    Bytes answer{p[0]};
    switch (p[0]) {
    case 0x02:
        answer.push_back(static_cast<std::uint8_t>(s.voltage & 0xFF));
        answer.push_back(static_cast<std::uint8_t>(s.voltage >> 8));
        break;
    case 0x03:
        answer.push_back(v.svn);
        answer.push_back(0);
        break;
    case 0x04:
        answer.push_back(0);
        break;
    case 0x07:
        appendText(answer, v.productType, 16);
        break;
    case 0x08:
        appendText(answer, v.compileDate, 8);
        break;
    case 0x20:
        // A 0x20 request shorter than six bytes lacks the baud bytes, so it gets no answer and is
        // not counted.
        if (p.size() < 6) return;
        answer.push_back(0);
        break;
    case 0x21:
        for (int i = 0; i < 4; ++i)
            answer.push_back(static_cast<std::uint8_t>(s.putCount >> (8 * i)));
        appendText(answer, s.directory, 16);
        break;
    default:
        return;  // unknown requests go unanswered
    }
    // Counted before any fault, so an answer later dropped by no_answer still counts.
    ++memory_.record.counters.serviceRequests;
    sendAnswer(kService, answer, "bfb.service", p[0]);
    // The answer is sent before the switch-off or reboot.
    if (p[0] == 0x04) {
        control_.switchOff();
    } else if (p[0] == 0x20) {
        // Bytes 2 to 5, little-endian: 00 C2 01 00 gives 0x01C200, 115200.
        const std::uint32_t baud = static_cast<std::uint32_t>(p[2] | (p[3] << 8) | (p[4] << 16)) |
                                   (static_cast<std::uint32_t>(p[5]) << 24);
        control_.rebootIntoLoader(baud);
    }
}

void BfbService::onEeprom(const Bytes& p, SimClock::time_point now) {
    // The last byte is the check over everything before it.
    if (p.size() < 2 || xorOf(p.data(), p.size() - 1) != p.back()) return;  // garbled: no answer
    const Bytes request(p.begin(), p.end() - 1);
    // Requests without a block number use index 0 for fault matching.
    const std::uint16_t block = request.size() >= 3 ? le16(request, 1) : 0;
    auto fault = memory_.faults.take(eepromPoint(request[0]), block);
    // Computed before any fault applies, so the staged or committed write happens even when the
    // answer is delayed, replaced or lost.
    Bytes answer = eepromAnswer(request);
    ++memory_.record.counters.eepromCommands;
    if (!fault) {
        sendFrame(kEeprom, withCheck(answer));
        return;
    }
    if (fault->action == "busy") {
        sendFrame(kEeprom, withCheck({'P'}));
        // With ms 2500: 'P' now, 'P' at +1000 and +2000, then the real answer at +2500. With ms up
        // to 1000, only the first 'P' comes before the answer.
        const auto end = now + std::chrono::milliseconds(fault->ms);
        for (auto t = now + kBusyRepeat; t < end; t += kBusyRepeat)
            delayed_.push_back({t, bfbFrame(kEeprom, withCheck({'P'}))});
        delayed_.push_back({end, bfbFrame(kEeprom, withCheck(answer))});
    } else if (fault->action == "status") {
        sendFrame(kEeprom, withCheck({static_cast<std::uint8_t>(fault->status)}));
    } else if (fault->action == "bad_check") {
        Bytes damaged = withCheck(answer);
        damaged.back() ^= 0xFF;
        sendFrame(kEeprom, damaged);
    } else {
        ++memory_.record.counters.lostAnswers;  // no_answer
    }
}

Bytes BfbService::eepromAnswer(const Bytes& r) {
    const std::uint8_t code = r[0];
    auto status = [](char c) { return Bytes{static_cast<std::uint8_t>(c)}; };
    // Any request needs the code and a two-byte block number.
    if (r.size() < 3) return status(kStatusBadRequest);
    const std::uint16_t block = le16(r, 1);
    switch (code) {
    case kBeginWrite: {
        // Layout: code, block, length, value byte; the buffer starts as 0xFF and replaces any
        // earlier staged write.
        if (r.size() != 6) return status(kStatusBadRequest);
        const std::uint16_t length = le16(r, 3);
        if (length == 0 || length > 1024) return status(kStatusOutOfBlock);
        pending_ = PendingWrite{block, EepromBlock{r[5], Bytes(length, 0xFF)}};
        return {code};
    }
    case kWritePart: {
        // Code, block, offset, then 1 to 27 data bytes.
        if (r.size() < 6 || r.size() > 5 + 27) return status(kStatusBadRequest);
        if (!pending_ || pending_->block != block) return status(kStatusNoWrite);
        const std::uint16_t offset = le16(r, 3);
        const std::size_t count = r.size() - 5;
        Bytes& data = pending_->contents.data;
        // Offset 10 with 20 bytes into a 24-byte block gives 30 > 24, so status '3'.
        if (offset + count > data.size()) return status(kStatusOutOfBlock);
        std::copy(r.begin() + 5, r.end(), data.begin() + offset);
        return {code};
    }
    case kEndWrite: {
        if (!pending_ || pending_->block != block) return status(kStatusNoWrite);
        memory_.eeprom[block] = pending_->contents;
        // Writing this block records the update request, which moves runPoint to
        // "bfb.after_request".
        if (block == kUpdateRequestBlock) {
            memory_.record.updateRequest = pending_->contents.data;
            control_.reachPhase("update_request");
        }
        pending_.reset();
        return {code};
    }
    case kBeginRead: {
        const auto it = memory_.eeprom.find(block);
        if (it == memory_.eeprom.end()) return status(kStatusNoBlock);
        const auto length = static_cast<std::uint16_t>(it->second.data.size());
        // Answers the length little-endian and the block's value byte; no further request bytes
        // are checked.
        return {code, static_cast<std::uint8_t>(length & 0xFF),
                static_cast<std::uint8_t>(length >> 8), it->second.value};
    }
    case kReadPart: {
        if (r.size() != 7) return status(kStatusBadRequest);
        const auto it = memory_.eeprom.find(block);
        if (it == memory_.eeprom.end()) return status(kStatusNoBlock);
        const std::uint16_t offset = le16(r, 3);
        const std::uint16_t count = le16(r, 5);
        // A count of zero passes and answers only the code byte.
        if (count > kMaxPayload - 2 || offset + count > it->second.data.size())
            return status(kStatusOutOfBlock);
        Bytes answer(1 + count);
        answer[0] = code;
        std::copy_n(it->second.data.begin() + offset, count, answer.begin() + 1);
        return answer;
    }
    default:
        return status(kStatusBadRequest);
    }
}

void BfbService::tick(SimClock::time_point now) {
    // Stops at the first frame not yet due, so it relies on delayed_ being in time order, as each
    // busy fault appends its frames.
    while (!delayed_.empty() && delayed_.front().at <= now) {
        control_.send(delayed_.front().frame);
        delayed_.pop_front();
    }
}

}  // namespace sim
