// Block framing, flash commands and the signature negotiation over a real pty: COM3 (port 2) is
// the slave, the test plays the phone on the master. The phone's bytes are written before the
// operation runs (they wait in the line), and what the PC sent is read afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "flashlink/wseril1.h"
#include "flashlink/wseril2.h"
#include "flashlink/wseril3.h"
#include "platform/os/pty.h"
#include "updlib/core/error_registry.h"
#include "updlib/core/trace.h"
#include "updlib/wmob_err.h"

namespace flashlink {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr int kPort = 2;  // COM3
constexpr std::uint32_t kSlot = 1;
constexpr int kUnboundPort = -1;  // a slot bound to it is bound to no port
constexpr std::uint8_t kAck = 0x06;

// Builds a block the way the tests expect the wire to carry it: the low 24 bits of the address
// high byte first, one length byte holding data.size() cut to 8 bits, the data, then the XOR of
// every byte before it. For example, Block(0x123456, {1, 2, 3}) gives 12 34 56 03 01 02 03 and
// check 0x73, so eight bytes in all.
Bytes Block(std::uint32_t address, const Bytes& data) {
    Bytes b{static_cast<std::uint8_t>(address >> 16), static_cast<std::uint8_t>(address >> 8),
            static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(data.size())};
    b.insert(b.end(), data.begin(), data.end());
    std::uint8_t check = 0;
    for (std::uint8_t v : b) check ^= v;
    b.push_back(check);
    return b;
}

// A command block is a block at address 0xFFFFFF whose first data byte is the identifier, so its
// length byte counts the id as well as the parameters. For example, CmdBlock(0x18, {0x87}) is FF
// FF FF 02 18 87 plus the check, seven bytes.
Bytes CmdBlock(std::uint8_t id, Bytes params) {
    params.insert(params.begin(), id);
    return Block(0xFFFFFF, params);
}

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

Bytes Repeated(const Bytes& bytes, int times) {
    Bytes all;
    for (int i = 0; i < times; ++i) all.insert(all.end(), bytes.begin(), bytes.end());
    return all;
}

// Collects the codes recorded on the slot from index from up to its current count. If the count is
// at or below from, the result is empty.
std::vector<std::int32_t> NewCodes(std::size_t from, std::uint32_t slot = kSlot) {
    std::vector<std::int32_t> codes;
    for (std::size_t i = from; i < updlib::GetSlotErrorCount(slot); ++i) {
        codes.push_back(updlib::GetSlotErrorEntry(slot, i).code);
    }
    return codes;
}

// Each test opens COM3 on the slave end of a fresh pty and records on slot 1. Codes() reports only
// what was recorded after SetUp, or after UseSlot.
class FramingTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pty_.ok());
        // The mapping must be in the environment before ComOpen, so that opening port 2 finds the
        // pty slave.
        setenv("VQ_COMPORTS", ("COM3=" + pty_.slavePath()).c_str(), 1);
        // Bound before the port opens, so that even the open's records land on slot 1.
        updlib::BindTraceSlot(kPort, static_cast<int>(kSlot));
        ASSERT_EQ(ComOpen(kPort, 115200, kComNoParity), 1);
        // Taken before the test runs, so that Codes() leaves out whatever earlier tests recorded
        // on the shared slot.
        firstError_ = updlib::GetSlotErrorCount(kSlot);
        // Clears the port's error number, so that GetErrorNumber checks in the tests see only what
        // the operation itself set.
        updlib::SetErrorNumber(kPort, 0, "test", 0);
    }
    void TearDown() override {
        // UseSlot already unbound slot 1, so only a slot it switched to is left to unbind here.
        if (slot_ != kSlot) updlib::BindTraceSlot(kUnboundPort, static_cast<int>(slot_));
        ComClose(kPort);
        unsetenv("VQ_COMPORTS");
    }

    void Phone(const Bytes& bytes) { ASSERT_TRUE(pty_.write(bytes.data(), bytes.size())); }
    Bytes Sent() {
        Bytes got;
        std::uint8_t buffer[4096];
        // Reads until one 50 ms read brings nothing. This both collects and drains everything the
        // PC wrote, so a later Sent() sees only newer output.
        for (long n; (n = pty_.read(buffer, sizeof buffer, 50)) > 0;)
            got.insert(got.end(), buffer, buffer + n);
        return got;
    }
    std::vector<std::int32_t> Codes() const { return NewCodes(firstError_, slot_); }
    // Records on another slot from here on (each slot's error list holds 49 entries).
    void UseSlot(std::uint32_t slot) {
        slot_ = slot;
        // Slot 1 is unbound first so that port 2's records stop going there. The count is then
        // re-taken on the new slot.
        updlib::BindTraceSlot(kUnboundPort, static_cast<int>(kSlot));
        updlib::BindTraceSlot(kPort, static_cast<int>(slot));
        firstError_ = updlib::GetSlotErrorCount(slot);
    }

    os::PtyMaster pty_;
    std::uint32_t slot_ = kSlot;
    std::size_t firstError_ = 0;
};

// ---- SendBlock: answers and what they cost ------------------------------------------------------

struct AnswerCase {
    const char* name;
    Bytes answers;  // what the phone sends, in order
    // Expected return of SendBlock.
    int result;
    int writes;  // how often the block went out
    // Every code expected on the slot during the call, in recording order.
    std::vector<std::int32_t> codes;
};

// Eight bytes: 12 34 56 03 01 02 03 73.
const Bytes kData = Block(0x123456, {1, 2, 3});

class SendBlockTest : public FramingTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(SendBlockTest, AnswersDecideRetries) {
    const AnswerCase& c = GetParam();
    // Lets the 0x18 report in ErrorReportThenAck be decoded into its own code.
    RegisterCmdBlockHandler(updlib::kMobileErrorMessage, updlib::DecodeMobileError);
    Phone(c.answers);
    std::uint32_t sent = 0;
    EXPECT_EQ(SendBlock(kPort, kData.data(), 300, &sent), c.result);
    // sent is expected to equal the block's full size in every row, including the failing ones.
    EXPECT_EQ(sent, kData.size());
    EXPECT_EQ(Codes(), c.codes);

    // What the PC wrote: the block a number of times, and 0x06 for each phone block it took.
    const Bytes out = Sent();
    int writes = 0;
    // Counts each offset where the whole block appears. The 0x06 acknowledgements cannot match,
    // because kData begins with 0x12.
    for (std::size_t i = 0; i + kData.size() <= out.size(); ++i) {
        if (Bytes(out.begin() + static_cast<long>(i),
                  out.begin() + static_cast<long>(i + kData.size())) == kData)
            ++writes;
    }
    EXPECT_EQ(writes, c.writes);
}

// gtest uses this to print a case by its name alone in failure messages.
void PrintTo(const AnswerCase& c, std::ostream* out) {
    *out << c.name;
}

// Traced examples from the table. In Nak4TimesThenAck each 0x15 costs one rewrite, so the block
// goes out 1 + 4 = 5 times. In Nak5Times the fifth refusal ends the call with no sixth write. In
// UnknownByte the flush leaves silence: the unknown byte and four time-outs make five failures and
// five writes.
const AnswerCase kAnswerCases[] = {
    {"Acknowledged", {kAck}, 1, 1, {}},
    {"Nak4TimesThenAck", {0x15, 0x15, 0x15, 0x15, kAck}, 1, 5, {}},
    {"Nak5Times", {0x15, 0x15, 0x15, 0x15, 0x15}, 0, 5, {0x0208}},
    {"UnexpectedA5", {0xA5, kAck}, 1, 2, {0x0204}},
    // A phone error report while the PC waits: acknowledged, decoded, and the wait goes on.
    {"ErrorReportThenAck", Join({CmdBlock(0x18, {0x87}), {kAck}}), 1, 1, {0x040A}},
    // A byte that is no answer: the input is flushed and the block written again.
    {"UnknownByte", {0x42}, 0, 5, {0x0206, 0x0205, 0x0205, 0x0205, 0x0205, 0x0208}},
    // Busy: waiting costs no attempt; a refusal after it is written again as any other.
    {"BusyThenAck", {0x9B, kAck}, 1, 1, {}},
    {"BusyThenNakThenAck", {0x9B, 0x15, kAck}, 1, 2, {}},
};

INSTANTIATE_TEST_SUITE_P(Answers, SendBlockTest, ::testing::ValuesIn(kAnswerCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The sender's decisions alone, over the answers of the same table as ReceiveValue delivers them: a
// phone block is one answer, a byte that is no answer has the rest flushed, silence follows the
// last. The codes are those the sender records itself.
struct Decided {
    // A block is always written once before any answer is weighed.
    int result = 0;
    int writes = 1;
    std::vector<std::int32_t> codes;
};

// Replays answers through DecideOnAnswer the way SendBlock would. It counts a write for each
// failed attempt until the fifth, and records only the codes the decision itself calls for.
Decided DecideAll(const Bytes& answers) {
    Decided d;
    int failures = 0;
    bool busy = false;
    std::size_t at = 0;
    // The 50-wait bound keeps the replay finite even if decisions keep choosing to wait again.
    for (int wait = 0; wait < 50; ++wait) {
        int status = kReceiveTimeOut;
        std::uint8_t byte = 0;
        if (at < answers.size()) {
            byte = answers[at];
            // A 0xFF opens a command block. Its length byte sits at offset 3, and the whole block
            // is length + 5 bytes (three address bytes, the length and the check). For example,
            // CmdBlock(0x18, {0x87}) skips 7 bytes.
            if (byte == 0xFF) {
                status = kCmdBlockReceived;
                at += answers[at + 3] + 5u;
            } else if (byte == kAck || byte == 0x15 || byte == 0xA5 || byte == 0x9B) {
                status = kReceiveOk;
                ++at;
            } else {
                // Everything after an unknown byte counts as flushed. From then on only time-outs
                // follow, since status keeps its kReceiveTimeOut default once at reaches the end.
                status = kUnknownChar;
                at = answers.size();
            }
        }
        const AnswerDecision decision = DecideOnAnswer(status, byte, busy);
        if (decision.next == AnswerDecision::kDone) {
            d.result = 1;
            return d;
        }
        if (decision.note == AnswerDecision::kUnexpectedByte) d.codes.push_back(0x0204);
        if (decision.note == AnswerDecision::kUnexpectedStatus) d.codes.push_back(0x0207);
        busy = decision.busy;
        if (decision.next == AnswerDecision::kWaitAgain) continue;
        // Breaking on the fifth failure, before the increment below, caps writes at 5, as
        // SendBlock's table expects.
        if (++failures == 5) break;
        ++d.writes;
    }
    // Reached after five failures, or if the 50 waits run out. In both cases the final give-up
    // code is added.
    d.codes.push_back(0x0208);
    return d;
}

TEST(DecideOnAnswer, DecidesTheAnswerTable) {
    for (const AnswerCase& c : kAnswerCases) {
        SCOPED_TRACE(c.name);
        const Decided d = DecideAll(c.answers);
        EXPECT_EQ(d.result, c.result);
        EXPECT_EQ(d.writes, c.writes);
        std::vector<std::int32_t> senderCodes;
        // The table's other codes are not produced by DecideAll, so the table is filtered down to
        // the three it can record before comparing.
        for (std::int32_t code : c.codes) {
            if (code == 0x0204 || code == 0x0207 || code == 0x0208) senderCodes.push_back(code);
        }
        EXPECT_EQ(d.codes, senderCodes);
    }
}

TEST(DecideOnAnswer, ReceiveStatusesItDoesNotKnowAreFailedAttempts) {
    // 9 stands for any status value the decision has no case for.
    for (const int status : {int{kMobileError}, int{kSerialError}, int{kChkError}, 9}) {
        // busy is passed as true so that the check below proves the decision clears it.
        const AnswerDecision d = DecideOnAnswer(status, 0x06, true);
        EXPECT_EQ(d.next, AnswerDecision::kWriteAgain) << status;
        EXPECT_FALSE(d.busy) << status;
        EXPECT_EQ(d.note, AnswerDecision::kUnexpectedStatus) << status;
    }
}

// Busy, then silence past the answer wait: neither a rewrite nor a failed attempt.
TEST_F(FramingTest, BusyKeepsWaitingWithoutRewriting) {
    Phone({0x9B});
    // The acknowledgement arrives only after more than two 300 ms answer waits have run out.
    std::thread lateAck([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(700));  // two answer waits of 300 ms
        Phone({kAck});
    });
    std::uint32_t sent = 0;
    EXPECT_EQ(SendBlock(kPort, kData.data(), 300, &sent), 1);
    lateAck.join();
    // Exactly one copy of the block and no 0x06: the busy byte led to no rewrite, and no phone
    // block was taken.
    EXPECT_EQ(Sent(), kData);
    // Each answer wait that ran out recorded its time-out, and nothing else was recorded.
    const std::vector<std::int32_t> codes = Codes();
    EXPECT_FALSE(codes.empty());
    for (std::int32_t code : codes) EXPECT_EQ(code, 0x0205);
}

// ---- Every wait ends ----------------------------------------------------------------------------

// A phone that keeps sending: the pattern again and again until stop() (a byte gap of 5 ms).
class Stream {
public:
    // stop_ is declared before thread_, so it is already false when the thread starts. pty is held
    // by reference and must outlive the Stream; the pattern is copied into the thread.
    Stream(os::PtyMaster& pty, Bytes pattern)
        : thread_([this, &pty, pattern] {
              while (!stop_.load()) {
                  pty.write(pattern.data(), pattern.size());
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
              }
          }) {}
    // The thread ends after at most one more write and one 5 ms sleep.
    ~Stream() {
        stop_.store(true);
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct EndlessCase {
    const char* name;
    Bytes first;        // sent once before the operation
    Bytes stream;       // then sent again and again while it runs (empty: silence)
    bool waitForBlock;  // WaitForCmdBlock for 0x33, else SendBlock
    // The code expected to be the newest one on the slot when the call ends.
    std::int32_t lastCode;
};

class EndlessTest : public FramingTest, public ::testing::WithParamInterface<EndlessCase> {};

void PrintTo(const EndlessCase& c, std::ostream* out) {
    *out << c.name;
}

// With an answer wait of 200 ms each of these ends within six answer waits plus the byte gaps,
// however the phone behaves; the bound leaves room for a loaded machine.
TEST_P(EndlessTest, EndsWithinItsWaits) {
    const EndlessCase& c = GetParam();
    // Records on slot 2, away from slot 1.
    UseSlot(2);
    // Unasked 0x5A blocks find a handler that reports them handled.
    RegisterCmdBlockHandler(0x5A,
                            [](int, std::uint8_t, std::uint8_t, const std::uint8_t*) { return 1; });
    constexpr std::uint32_t kWaitMs = 200;
    Phone(c.first);
    std::optional<Stream> stream;
    if (!c.stream.empty()) stream.emplace(pty_, c.stream);
    const auto start = std::chrono::steady_clock::now();
    int result = 0;
    if (c.waitForBlock) {
        CmdBlockBuffer answer;
        result = WaitForCmdBlock(kPort, &answer, 0x33, kWaitMs);
    } else {
        std::uint32_t sent = 0;
        result = SendBlock(kPort, kData.data(), kWaitMs, &sent);
    }
    const auto took = std::chrono::steady_clock::now() - start;
    // Stops and joins the phone's thread before the checks, so no more bytes arrive.
    stream.reset();
    EXPECT_EQ(result, 0);
    EXPECT_LT(took, std::chrono::milliseconds(4000));
    const std::vector<std::int32_t> codes = Codes();
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.back(), c.lastCode);
    // Bounds the records of one call, however long the phone keeps sending.
    EXPECT_LE(codes.size(), 12u) << "the error list is not flooded";
}

// clang-format off
const EndlessCase kEndlessCases[] = {
    {"BusyThenSilence", {0x9B}, {}, false, 0x0208},
    {"BusyAgainAndAgain", {}, {0x9B}, false, 0x0208},
    {"UnaskedBlocksWhileSending", {}, CmdBlock(0x5A, {1, 2}), false, 0x0208},
    {"NoiseWhileSending", {}, {0x42}, false, 0x0208},
    {"NoiseWhileWaitingForBlock", {}, {0x11}, true, 0x0202},
    {"UnaskedBlocksWhileWaitingForBlock", {}, CmdBlock(0x5A, {1, 2}), true, 0x0202},
    // Faster than they are taken: there is always a block waiting in the line.
    {"UnaskedBlocksPilingUpWhileWaitingForBlock", {}, Repeated(CmdBlock(0x5A, {1, 2}), 20), true, 0x0202},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Phone, EndlessTest, ::testing::ValuesIn(kEndlessCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The phone says busy and then the cable is pulled (the far end of the line closes).
TEST(CutLineTest, BusyThenCutEnds) {
    // Uses its own port, pty and slot so that destroying the pty mid-call touches nothing the
    // fixture owns.
    constexpr int kCutPort = 3;  // COM4
    auto pty = std::make_unique<os::PtyMaster>();
    ASSERT_TRUE(pty->ok());
    setenv("VQ_COMPORTS", ("COM4=" + pty->slavePath()).c_str(), 1);
    constexpr std::uint32_t kCutSlot = 3;
    updlib::BindTraceSlot(kCutPort, static_cast<int>(kCutSlot));
    ASSERT_EQ(ComOpen(kCutPort, 115200, kComNoParity), 1);
    const std::size_t first = updlib::GetSlotErrorCount(kCutSlot);
    const std::uint8_t busy = 0x9B;
    ASSERT_TRUE(pty->write(&busy, 1));
    std::thread cut([&pty] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Destroys the master while SendBlock is still waiting after the busy byte, closing the
        // far end of the line.
        pty.reset();
    });
    const auto start = std::chrono::steady_clock::now();
    std::uint32_t sent = 0;
    // Expected to fail rather than hang once the line is gone.
    EXPECT_EQ(SendBlock(kCutPort, kData.data(), 200, &sent), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4000));
    cut.join();
    ComClose(kCutPort);
    unsetenv("VQ_COMPORTS");
    const std::vector<std::int32_t> codes = NewCodes(first, kCutSlot);
    ASSERT_FALSE(codes.empty());
    EXPECT_LE(codes.size(), 40u);
}

TEST_F(FramingTest, BlockOf65BytesIsRefusedUnwritten) {
    Bytes block = Block(0, Bytes(64, 0xAB));
    std::uint32_t sent = 0;
    Phone({kAck});
    EXPECT_EQ(SendBlock(kPort, block.data(), 300, &sent), 1) << "64 data bytes are accepted";
    // Drains the first block and the acknowledgement the PC wrote, so the next Sent() shows only
    // the second call.
    Sent();
    // Only the length byte changes, and the check byte is left stale. The call is expected to fail
    // before writing anything.
    block[3] = 65;
    EXPECT_EQ(SendBlock(kPort, block.data(), 300, &sent), 0);
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(updlib::GetErrorNumber(kPort), 7);
    EXPECT_EQ(Codes(), (std::vector<std::int32_t>{0x0203}));
}

TEST_F(FramingTest, ImageWhoseLastBlockRunsPastItsEndIsNotSent) {
    // Two blocks of 7 bytes each. Passing 13 bytes makes the second block run one byte past the
    // end, so only the first one is written and acknowledged.
    const Bytes image = Join({Block(0, {1, 2}), Block(2, {3, 4})});
    Phone({kAck});
    EXPECT_EQ(SendImage(kPort, image.data(), static_cast<std::uint32_t>(image.size() - 1), 300, 0,
                        nullptr),
              0);
    EXPECT_EQ(Sent(), Block(0, {1, 2}));
    EXPECT_EQ(Codes(), (std::vector<std::int32_t>{0x0203}));
}

// ---- Receiving the phone's command blocks -------------------------------------------------------

TEST_F(FramingTest, WaitSkipsNoiseAndUnaskedBlocks) {
    RegisterCmdBlockHandler(0x5A,
                            [](int, std::uint8_t, std::uint8_t, const std::uint8_t*) { return 1; });
    // Noise bytes are skipped, the handled 0x5A block is acknowledged, and the 0x33 block is
    // returned. That makes two acknowledgements in Sent().
    Phone(Join({{0x11, 0x22}, CmdBlock(0x5A, {1, 2}), CmdBlock(0x33, {1, 0x19, 0x88})}));
    CmdBlockBuffer answer;
    ASSERT_EQ(WaitForCmdBlock(kPort, &answer, 0x33, 300), 1);
    // count is 3 for the three parameter bytes, so it does not include the identifier.
    EXPECT_EQ(answer.count, 3);
    EXPECT_EQ(answer.params[1], 0x19);
    EXPECT_EQ(Sent(), (Bytes{kAck, kAck}));
    EXPECT_TRUE(Codes().empty());
}

TEST_F(FramingTest, WaitEndsOnBadCheckAndOnErrorReport) {
    RegisterCmdBlockHandler(updlib::kMobileErrorMessage, updlib::DecodeMobileError);
    Bytes broken = CmdBlock(0x33, {1, 2, 3});
    // Flipping the check's low bit makes the received block fail its XOR check.
    broken.back() ^= 0x01;
    Phone(broken);
    CmdBlockBuffer answer;
    EXPECT_EQ(WaitForCmdBlock(kPort, &answer, 0x33, 300), 0);
    EXPECT_EQ(Codes(), (std::vector<std::int32_t>{0x0209, 0x0202}));

    // Re-based so that the second half sees only codes from its own call.
    firstError_ = updlib::GetSlotErrorCount(kSlot);
    Phone(CmdBlock(0x18, {0x60, 0x10, 7}));
    EXPECT_EQ(WaitForCmdBlock(kPort, &answer, 0x33, 300), 0);
    EXPECT_EQ(Codes(), (std::vector<std::int32_t>{0x0407}));
    // The third parameter of the 0x18 report, 7, is expected as the newest record's first integer.
    EXPECT_EQ(updlib::GetLastSlotError(kSlot).intArgs[0], 7);
    EXPECT_EQ(updlib::GetErrorNumber(kPort), 400);
}

TEST_F(FramingTest, LengthTheBufferCannotHoldIsRefused) {
    // Three 0xFF bytes, then a length byte of 0, then 0x33. A zero length is answered with
    // kChkError.
    Phone({0xFF, 0xFF, 0xFF, 0x00, 0x33});
    CmdBlockBuffer answer;
    EXPECT_EQ(ReceiveCmdBlock(kPort, &answer, kStartAwaitAllFF, 300), kChkError);
}

TEST_F(FramingTest, IdentifierWithoutHandlerIsNotHandled) {
    CmdBlockBuffer block;
    // Identifiers 0 and 0x77 have no handler registered in these tests, so neither call should
    // handle the block.
    block.id = 0;
    EXPECT_EQ(HandleDefaultCmdBlocks(kPort, block), 0);
    block.id = 0x77;
    EXPECT_EQ(HandleDefaultCmdBlocks(kPort, block), 0);
}

// ---- Commands -----------------------------------------------------------------------------------

TEST_F(FramingTest, CommandParameters) {
    // One acknowledgement for each of the eight blocks written below.
    Phone(Bytes(8, kAck));
    EXPECT_EQ(RequestEraseBlocks(kPort, 0x10000, 0x1FFFF), 1);
    EXPECT_EQ(SendBlockTimeout(kPort, 2000), 1);
    EXPECT_EQ(EraseFlashBlock(kPort, 0x0105), 1);
    const Bytes info(130, 0x5C);
    EXPECT_EQ(SendAdditionalInfo(kPort, info.data(), 130), 1);
    // Traced examples of the expected bytes. RequestEraseBlocks sends both addresses as four bytes
    // each, high byte first: 00 01 00 00 and 00 01 FF FF. SendAdditionalInfo announces 130 low
    // byte first (130, 0), then splits the data into blocks of 62 + 62 + 6 bytes.
    EXPECT_EQ(Sent(), Join({CmdBlock(0x53, {0, 1, 0, 0, 0, 1, 0xFF, 0xFF}), CmdBlock(0xD0, {0xD0}),
                            CmdBlock(0x55, {5, 5}), CmdBlock(0x94, {130, 0}),
                            CmdBlock(0x95, Bytes(62, 0x5C)), CmdBlock(0x95, Bytes(62, 0x5C)),
                            CmdBlock(0x95, Bytes(6, 0x5C)), CmdBlock(0x96, {})}));
}

TEST_F(FramingTest, EraseAreasCountBlocksAndRefuseImpossibleRanges) {
    const EraseArea areas[] = {{0x40000, 0x7FFFF}, {0x100000, 0x10FFFF}};
    // Each area is acknowledged, then answered with a 0x54 block. 447: The answers {0, 4, 7} and
    // {0, 16, 16} give 5 blocks in all: 4 through 7 is four blocks, and 16 through 16 is one.
    Phone(Join({{kAck}, CmdBlock(0x54, {0, 4, 7}), {kAck}, CmdBlock(0x54, {0, 16, 16})}));
    std::vector<BlockRange> ranges;
    std::uint16_t count = 0;
    ASSERT_EQ(RequestEraseAreas(kPort, ranges, areas, &count), 1);
    EXPECT_EQ(count, 5);
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(ranges[1].first, 16);

    // A first parameter of 0xFF in the answer makes the whole request fail.
    Phone(Join({{kAck}, CmdBlock(0x54, {0xFF, 0, 0})}));
    EXPECT_EQ(RequestEraseAreas(kPort, ranges, areas, &count), 0);
    EXPECT_EQ(updlib::GetErrorNumber(kPort), 204);
    EXPECT_EQ(updlib::GetLastSlotError(kSlot).code, 0x0302);
    // The newest record's first integer is expected to be the start of the first area, 0x40000.
    EXPECT_EQ(updlib::GetLastSlotError(kSlot).intArgs[0], 0x40000);
}

TEST_F(FramingTest, NewConceptEraseReportsProgressAndNotErased) {
    // Static, because the callback is a lambda without captures, so it can reach the vector only
    // through static storage.
    static std::vector<std::pair<int, int>> progress;
    progress.clear();
    const auto onProgress = [](int slot, std::uint16_t a, std::uint16_t b) {
        // Packs the slot and the first value into one number. For example, slot 3 and a = 4 give
        // 3004.
        progress.emplace_back(slot * 1000 + a, b);
        return 1;
    };
    // A 0x5A progress block, then a 0x5B block ending the erase. In the second call the 0x5B value
    // 0xAA makes the call return 0 without recording any code.
    Phone(Join({{kAck}, CmdBlock(0x5A, {4, 1}), CmdBlock(0x5B, {0x01})}));
    EXPECT_EQ(EraseWithNewConcept(kPort, 3, onProgress), 1);
    EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{3004, 1}}));
    Phone(Join({{kAck}, CmdBlock(0x5B, {0xAA})}));
    EXPECT_EQ(EraseWithNewConcept(kPort, 3, onProgress), 0);
    EXPECT_TRUE(Codes().empty());
}

// ---- Signature negotiation ----------------------------------------------------------------------

Bytes g_hashBlocks = CmdBlock(0x60, {0x06, 0, 0, 0xAA});
Bytes g_signatureBlocks = CmdBlock(0x60, {0x04, 0, 0, 0xBB});
xbi::HashList g_hashList;
xbi::SignatureEntry g_signature;

// Rebuilds the list on every call, pointing at g_hashBlocks' current bytes.
const xbi::HashList* TestHashList() {
    g_hashList = xbi::HashList{
        1, 0, 28, 3, static_cast<std::uint32_t>(g_hashBlocks.size()), g_hashBlocks.data()};
    return &g_hashList;
}
// Only the key 0x5A4D0001 has a signature, and any other key gets nullptr. That is how
// NoSignatureForKey reaches its code.
const xbi::SignatureEntry* TestSignature(std::uint32_t keyId) {
    g_signature = xbi::SignatureEntry{0x5A4D0001, 0x0180,
                                      static_cast<std::uint32_t>(g_signatureBlocks.size()),
                                      g_signatureBlocks.data()};
    return keyId == 0x5A4D0001 ? &g_signature : nullptr;
}

struct NegotiationCase {
    const char* name;
    bool hashList;
    Bytes phone;
    int result;
    // State expected after the call.
    std::uint32_t state;
    std::vector<std::int32_t> codes;
    std::int32_t detail;  // first integer of the newest code
};

void PrintTo(const NegotiationCase& c, std::ostream* out) {
    *out << c.name;
}

// The phone asks for a key. The last four bytes are 0x5A4D0001 high byte first, the one key
// TestSignature knows.
const Bytes kAskKey1 = CmdBlock(0x61, {2, 0, 0x5A, 0x4D, 0x00, 0x01});

// clang-format off
const NegotiationCase kNegotiationCases[] = {
    {"NoHashList", false, {}, 1, kSignatureAwaited, {}, 0},
    {"StartNotTaken", true, {0x15, 0x15, 0x15, 0x15, 0x15}, 1, kSignatureNotTaken,
     {0x0208, 0x0309}, 0xF0},
    {"NoSignatureNeeded", true, Join({{kAck}, CmdBlock(0x61, {1})}), 1, kSignatureNotNeeded, {}, 0},
    {"PhoneError", true, Join({{kAck}, CmdBlock(0x61, {3})}), 0, kSignatureRequested, {0x0306}, 0},
    {"NoSignatureForKey", true, Join({{kAck}, CmdBlock(0x61, {2, 0, 1, 2, 3, 4}), {kAck}}), 0,
     kSignatureRequested, {0x0307}, 0},
    {"Accepted", true, Join({{kAck}, kAskKey1, {kAck, kAck}, CmdBlock(0x61, {4}), {kAck}, CmdBlock(0x61, {8})}), 1,
     kSignatureAccepted, {}, 0},
    {"SignatureRejected", true, Join({{kAck}, kAskKey1, {kAck, kAck}, CmdBlock(0x61, {5})}), 0,
     kSignatureRequested, {0x0308}, 0},
    {"HashListAnswer9", true, Join({{kAck}, kAskKey1, {kAck, kAck}, CmdBlock(0x61, {4}), {kAck}, CmdBlock(0x61, {9})}),
     0, kSignatureRequested, {0x0309}, 0x49},
};
// clang-format on

class NegotiationTest : public FramingTest,
                        public ::testing::WithParamInterface<NegotiationCase> {};

TEST_P(NegotiationTest, Outcome) {
    const NegotiationCase& c = GetParam();
    Phone(c.phone);
    // 99 matches no case's expected state, so a call that never sets state fails every row.
    std::uint32_t state = 99;
    // Without a hash list, the source supplies no list function at all.
    const SignatureSource file{c.hashList ? TestHashList : nullptr, TestSignature};
    EXPECT_EQ(NegotiateSignature(kPort, state, file), c.result);
    EXPECT_EQ(state, c.state);
    EXPECT_EQ(Codes(), c.codes);
    if (c.detail != 0) {
        EXPECT_EQ(updlib::GetLastSlotError(kSlot).intArgs[0], c.detail);
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, NegotiationTest, ::testing::ValuesIn(kNegotiationCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FramingTest, SignatureMessagesCarryKeyAndLength) {
    Phone(Join({{kAck}, kAskKey1, {kAck, kAck}, CmdBlock(0x61, {4}), {kAck}, CmdBlock(0x61, {6})}));
    std::uint32_t state = 0;
    ASSERT_EQ(NegotiateSignature(kPort, state, SignatureSource{TestHashList, TestSignature}), 1);
    // The signature header carries TestSignature's 0x0180 low byte first as 0x80, 0x01. After the
    // header come the raw payload blocks, and each phone block taken gets one 0x06.
    EXPECT_EQ(Sent(), Join({CmdBlock(0x60, {1, 1, 3, 0, 28, 0}),
                            {kAck},
                            CmdBlock(0x60, {2, 1, 0x5A, 0x4D, 0x00, 0x01, 0x80, 0x01}),
                            g_signatureBlocks,
                            {kAck},
                            g_hashBlocks,
                            {kAck}}));
    Phone({kAck});
    EXPECT_EQ(StartHashing(kPort, state), 1);
    EXPECT_EQ(state, kHashingStarted);
    EXPECT_EQ(Sent(), CmdBlock(0x60, {7}));

    // Once the phone needs no signature, StartHashing returns 1 and sends nothing.
    state = kSignatureNotNeeded;
    EXPECT_EQ(StartHashing(kPort, state), 1);
    EXPECT_TRUE(Sent().empty());
}

}  // namespace
}  // namespace flashlink
