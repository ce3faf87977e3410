// The simulated phone's update loader, driven byte by byte in-process: block framing and answer
// bytes, the flash commands and their answers, erase, faults, signature negotiation and the hash
// check at the end of transmission.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>

#include "sim_host.h"

using namespace simtest;

namespace {

constexpr std::uint8_t kAck = 0x06;
constexpr std::uint8_t kNak = 0x15;

// Base scenario for these tests: the phone starts in the loader at 115200 with no ready delay and
// a 100 ms erase; tests append lines to it.
const char* kLoader = "start = loader\nloader_baud = 115200\nloader_ready_ms = 0\nerase_ms = 100\n";

std::string keysDir() {
    return std::string(SIM_SOURCE_DIR) + "/sim/keys";
}

// A phone in its update loader whose ready message has been read and acknowledged.
class Loader : public DirectHost {
public:
    // The host speed is set before reading, because the ready message goes out only at the loader
    // speed.
    explicit Loader(const std::string& extra = "") : DirectHost(std::string(kLoader) + extra) {
        link.hostSetBaud(115200);
        EXPECT_EQ(read(6), commandBlock(0x31, {}));
        send(Bytes{kAck});
    }

    // Sends a block and returns the one answer byte (0 when none came).
    std::uint8_t block(const Bytes& b, int timeoutMs = 1000) {
        // The answer byte is read with a 1 s default wait.
        send(b);
        const Bytes a = read(1, timeoutMs);
        return a.empty() ? 0 : a[0];
    }

    // A command the phone acknowledges and answers with a block of `answerParams` parameters.
    Bytes ask(std::uint8_t id, const Bytes& params, std::size_t answerParams,
              int timeoutMs = 2000) {
        EXPECT_EQ(block(commandBlock(id, params)), kAck);
        // answerParams + 6 bytes, as for every command block.
        Bytes answer = read(answerParams + 6, timeoutMs);
        send(Bytes{kAck});
        return answer;
    }

    // Every progress block and the final block are acknowledged; a read shorter than 7 bytes ends
    // the loop and leaves got empty, which fails the final check.
    void eraseAll() {
        EXPECT_EQ(block(commandBlock(0x59, {})), kAck);
        Bytes got;
        for (;;) {  // progress blocks 5A (two parameters) until 5B (one)
            Bytes b = read(7, 3000);
            if (b.size() < 7) break;
            // b[4] is the id; 0x5A blocks have one more parameter byte to read.
            if (b[4] == 0x5A) {
                const Bytes rest = read(1);
                b.insert(b.end(), rest.begin(), rest.end());
            }
            send(Bytes{kAck});
            if (b[4] == 0x5B) {
                got = b;
                break;
            }
            EXPECT_EQ(b[4], 0x5A);
        }
        EXPECT_EQ(got, commandBlock(0x5B, {0x01}));
    }
};

// Byte i is seed + 13 * i (mod 256), so pattern(40, 10) differs from pattern(40, 9) in every byte.
Bytes pattern(std::size_t n, std::uint8_t seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 13);
    return b;
}

}  // namespace

TEST(SimLoaderFraming, ReadyMessageIsRepeatedUntilAcknowledged) {
    DirectHost host(kLoader);
    host.link.hostSetBaud(115200);
    // Without an acknowledgement the ready block is sent again within 2 s.
    EXPECT_EQ(host.read(6), commandBlock(0x31, {}));
    EXPECT_EQ(host.read(6, 2000), commandBlock(0x31, {}));
    // The second acknowledgement has nothing to accept; the command after it still gets exactly
    // one.
    host.send(Bytes{kAck, kAck});
    host.send(commandBlock(0xD0, {200}));
    EXPECT_EQ(host.read(1), Bytes{kAck});
    // No more ready blocks may follow once one was acknowledged.
    EXPECT_TRUE(host.drain(1200).empty());
}

// At 57600 the ready block's 0xFF address bytes must not reach the host at all.
TEST(SimLoaderFraming, ReadyMessageWaitsForTheLoaderSpeed) {
    DirectHost host(kLoader);
    host.link.hostSetBaud(57600);
    const Bytes wrong = host.drain(300);
    EXPECT_EQ(std::count(wrong.begin(), wrong.end(), 0xFF), 0);
}

TEST(SimLoaderFraming, BlocksAreRefusedOnABadCheckOrAnUnknownCommand) {
    Loader phone;
    Bytes bad = commandBlock(0xD0, {200});
    // Flipping one bit of the check byte breaks the block's XOR.
    bad.back() ^= 0x01;
    EXPECT_EQ(phone.block(bad), kNak);
    EXPECT_EQ(phone.block(commandBlock(0x77, {})), kNak);
    // A block at the command address with no data has no id to act on.
    EXPECT_EQ(phone.block(dataBlock(0xFFFFFF, {})), kNak) << "command block without identifier";
    EXPECT_EQ(phone.block(commandBlock(0xD0, {200})), kAck);
    // All three refusals above are counted; the valid block is not.
    EXPECT_EQ(phone.phone.state().counters.refusedBlocks, 3u);
}

// Scenario values come back in the answers: flash_code 1234 as 34 12, low byte first; flash_mbit
// 16 as 16 0; the version as date, time and product type padded with zeros to 32 bytes, then the
// svn byte.
TEST(SimLoaderCommands, AnswersOfTheFlashCommands) {
    Loader phone(
        "flash_code = 1234\nflash_mbit = 16\nsvn = 22\nproduct_type = VQ20\n"
        "compile_date = 15.06.05\ncompile_time = 12:34:56\n");
    struct Case {
        const char* name;
        std::uint8_t id;
        Bytes params;
        Bytes answer;
    };
    Bytes version = text("15.06.0512:34:56VQ20");
    version.resize(32, 0);
    version.push_back(0x22);
    const Case cases[] = {
        {"flash code", 0x32, {0x01}, commandBlock(0x33, {0x01, 0x34, 0x12})},
        {"flash size", 0x21, {}, commandBlock(0x22, {16, 0})},
        {"sw version", 0xC2, {}, commandBlock(0xC3, version)},
        {"erase range", 0x53, {0, 1, 0, 0, 0, 1, 0xFF, 0xFF}, commandBlock(0x54, {0, 1, 1})},
        {"erase range 4..7", 0x53, {0, 4, 0, 0, 0, 7, 0xFF, 0xFF}, commandBlock(0x54, {0, 4, 7})},
        {"erase range outside",
         0x53,
         {0, 0x20, 0, 0, 0, 0x20, 0xFF, 0xFF},
         commandBlock(0x54, {0xFF, 0, 0})},
        {"compression", 0x80, Bytes(10, 0), commandBlock(0x81, {1})},
        {"language group", 0xCE, Bytes(16, 0), commandBlock(0xCF, {0})},
        {"new split", 0xB8, Bytes(12, 0), commandBlock(0xB9, {0})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The parameter count is the expected block's size minus the 6 framing bytes.
        EXPECT_EQ(phone.ask(c.id, c.params, c.answer.size() - 6), c.answer);
    }
    // These commands are acknowledged and answered with nothing more, which the drain below
    // confirms.
    for (std::uint8_t id : {0xD0, 0xD2, 0xA0, 0x94, 0x95, 0x96, 0x58}) {
        SCOPED_TRACE(static_cast<int>(id));
        EXPECT_EQ(phone.block(commandBlock(id, {1, 0})), kAck);
    }
    EXPECT_TRUE(phone.drain().empty()) << "acknowledgement only";
}

TEST(SimLoaderCommands, UnknownFlashAndSplitAnswers) {
    Loader phone("flash_known = no\n");
    // Byte 5 is the first parameter of the answer; an unknown flash gives 2 there.
    EXPECT_EQ(phone.ask(0x32, {0x01}, 3)[5], 2);
    // 0xC8 is acknowledged and then answered by two blocks, 0xC9 and 0xCA, without a host
    // acknowledgement between them.
    EXPECT_EQ(phone.block(commandBlock(0xC8, {0, 0, 0, 1, 0, 0, 0, 5})), kAck);
    EXPECT_EQ(phone.read(14), commandBlock(0xC9, {0, 0, 0, 1, 0, 0, 0, 0}));
    EXPECT_EQ(phone.read(7), commandBlock(0xCA, {0}));
}

TEST(SimLoaderFlash, DataIsRefusedBeforeEraseAndOutsideTheFlashAndWrittenAfterTheNewConceptErase) {
    // 4 MBit is 4 * 131072 = 0x80000 bytes.
    Loader phone("flash_mbit = 4\nerase_reports = 3\n");
    const Bytes data = pattern(64, 1);
    EXPECT_EQ(phone.block(dataBlock(0x010000, data)), kNak) << "not erased";
    phone.eraseAll();
    EXPECT_EQ(phone.block(dataBlock(0x010000, data)), kAck);
    // 0x07FFC0 + 64 ends exactly at 0x80000.
    EXPECT_EQ(phone.block(dataBlock(0x07FFC0, data)), kAck) << "the last 64 bytes of 4 MBit";
    // 0x07FFC1 + 64 would end one byte past the flash.
    EXPECT_EQ(phone.block(dataBlock(0x07FFC1, data)), kNak) << "one byte beyond";
    const Bytes flash = phone.phone.flash();
    ASSERT_EQ(flash.size(), 4u * 131072);
    EXPECT_EQ(Bytes(flash.begin() + 0x10000, flash.begin() + 0x10040), data);
    EXPECT_EQ(flash[0x10040], 0xFF);
    const sim::PhoneState s = phone.phone.state();
    EXPECT_EQ(s.counters.dataBlocks, 2u);
    // The write before the erase and the one past the end are the two refused writes.
    EXPECT_EQ(s.counters.refusedWrites, 2u);
    // The digest is the SHA-1 of the whole flash, including its 0xFF areas.
    EXPECT_EQ(phone.phone.flashDigest(), sim::sha1Hex(flash));
}

TEST(SimLoaderFlash, NewConceptEraseReportsProgressInOrder) {
    // With three reports the progress blocks carry the total 3 and the count 1, 2, 3, each
    // acknowledged before the next.
    Loader phone("erase_reports = 3\n");
    EXPECT_EQ(phone.block(commandBlock(0x59, {})), kAck);
    for (std::uint8_t i = 1; i <= 3; ++i) {
        EXPECT_EQ(phone.read(8), commandBlock(0x5A, {3, i}));
        phone.send(Bytes{kAck});
    }
    EXPECT_EQ(phone.read(7), commandBlock(0x5B, {0x01}));
}

TEST(SimLoaderFlash, ClassicEraseWhenTheNewConceptDidNotErase) {
    Loader phone("new_concept_erase = no\n");
    // With the new-concept erase off, 0x59 still answers 0x5B, but with a different parameter than
    // after an erase.
    EXPECT_EQ(phone.ask(0x59, {}, 1), commandBlock(0x5B, {0xAA}));
    // The classic erase of block 3 makes 0x030000 writable while 0x040000 stays refused.
    EXPECT_EQ(phone.block(commandBlock(0x55, {3, 3})), kAck);
    EXPECT_EQ(phone.read(7), commandBlock(0x56, {3})) << "sent when the host waits";
    phone.send(Bytes{kAck});
    EXPECT_EQ(phone.block(dataBlock(0x030000, {1, 2})), kAck);
    EXPECT_EQ(phone.block(dataBlock(0x040000, {1, 2})), kNak);
    // 0x57 for block 4 opens it for writing without an erase.
    EXPECT_EQ(phone.block(commandBlock(0x57, {4, 0})), kAck);
    EXPECT_EQ(phone.block(dataBlock(0x040000, {0xF0})), kAck);
    // The byte reads 0x00, not the 0xF0 written, so the write did not simply replace the old
    // contents.
    EXPECT_EQ(phone.phone.flash()[0x040000], 0x00) << "written over old software without erase";
}

TEST(SimLoaderFlash, EraseReportInsideAnImageGoesOutBeforeTheNextAnswer) {
    Loader phone("new_concept_erase = no\n");
    phone.send(commandBlock(0x55, {2, 2}));
    // Both blocks are sent without waiting; the erase report must come between the command's
    // acknowledgement and the data block's.
    phone.send(dataBlock(0x020000, {7}));  // at once, as an image is sent
    Bytes expected{kAck};
    const Bytes erased = commandBlock(0x56, {2});
    expected.insert(expected.end(), erased.begin(), erased.end());
    EXPECT_EQ(phone.read(1 + 7), expected);
    phone.send(Bytes{kAck});
    // The data block is acknowledged only after the host acknowledged the erase report.
    EXPECT_EQ(phone.read(1), Bytes{kAck});
    EXPECT_EQ(phone.phone.flash()[0x020000], 7);
}

TEST(SimLoaderFaults, AnswerFaultsOnTheSecondDataBlock) {
    struct Case {
        const char* fault;
        Bytes firstAnswers;  // to the first sending of block 2
        bool resendAcknowledged;
    };
    const Case cases[] = {
        {"refuse count=2", {kNak}, true},
        {"busy ms=1000", {0x9B}, true},
        {"lose_answer", {}, true},
        {"corrupt_answer", {0x16}, true},
        {"cut", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        Loader phone(std::string("fault loader.block:2 ") + c.fault + "\n");
        phone.eraseAll();
        EXPECT_EQ(phone.block(dataBlock(0, {1})), kAck);
        phone.send(dataBlock(1, {2}));
        EXPECT_EQ(phone.drain(), c.firstAnswers);
        // The busy answer is followed by the acknowledgement once the busy time has passed, so no
        // resend is needed.
        if (std::string(c.fault) == "busy ms=1000") {
            EXPECT_EQ(phone.read(1, 1500), Bytes{kAck}) << "acknowledged after the busy time";
            continue;
        }
        if (std::string(c.fault) == "refuse count=2") {
            EXPECT_EQ(phone.block(dataBlock(1, {2})), kNak);
        }
        EXPECT_EQ(phone.block(dataBlock(1, {2}), c.resendAcknowledged ? 2000 : 300),
                  c.resendAcknowledged ? kAck : 0);
        // After a cut the resend is never acknowledged and the byte stays erased.
        EXPECT_EQ(phone.phone.flash()[1], c.resendAcknowledged ? 2 : 0xFF);
    }
}

TEST(SimLoaderFaults, LineFaultsOnTheSecondDataBlock) {
    struct Case {
        const char* fault;
        const char* phase;
        std::size_t minBytes;   // what arrives instead of the answer: at least
        std::size_t maxBytes;   // and at most so many bytes
        std::uint8_t onlyByte;  // every one of them (0: any)
        bool repair;            // the line must be repaired before block 2 goes through
    };
    const Case cases[] = {
        {"cut", "cut", 0, 0, 0, true},
        {"silent", "silent", 0, 0, 0, true},
        {"busy_silence", "busy_silence", 1, 1, 0x9B, true},
        {"storm", "storm", 100, 100000, kNak, true},
        {"noise ms=400", "noise", 100, 100000, 0, false},
        {"cut ms=400", "cut", 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        Loader phone(std::string("fault loader.block:2 ") + c.fault + "\n");
        phone.eraseAll();
        EXPECT_EQ(phone.block(dataBlock(0, {1})), kAck);
        phone.send(dataBlock(1, {2}));
        // What arrives in the next 300 ms (a storm never falls quiet).
        const Bytes got = phone.link.hostReadExactly(100000, 300);
        EXPECT_GE(got.size(), c.minBytes);
        EXPECT_LE(got.size(), c.maxBytes);
        if (c.onlyByte) {
            EXPECT_EQ(std::count(got.begin(), got.end(), c.onlyByte),
                      static_cast<long>(got.size()));
        }
        EXPECT_TRUE(phone.waitPhase(c.phase, 100));
        if (c.repair) {
            // Before the repair a storm keeps answering with refusals and the other faults answer
            // nothing (0).
            EXPECT_EQ(phone.block(dataBlock(1, {2}), 300), c.onlyByte == kNak ? kNak : 0)
                << "before the repair";
            phone.phone.repair();
            ASSERT_TRUE(phone.waitPhase("repaired", 500));
            // Leftover bytes from the fault are drained before the resend is judged.
            phone.drain(100);
            EXPECT_EQ(phone.block(dataBlock(1, {2})), kAck);
        } else {
            // Faults with a duration end on their own once their 400 ms pass, without repair().
            phone.drain(500);  // until the burst or the cut is over
            EXPECT_EQ(phone.block(dataBlock(1, {2})), kAck);
        }
        EXPECT_EQ(phone.phone.flash()[1], 2);
    }
}

TEST(SimLoaderFaults, SlowPhoneAnswersEveryBlockLate) {
    // From block 2 on every acknowledgement is delayed by about 400 ms: nothing comes in the first
    // 300 ms, then the acknowledgement within the next 400.
    Loader phone("fault loader.block:2 slow ms=400\n");
    phone.eraseAll();
    EXPECT_EQ(phone.block(dataBlock(0, {1})), kAck);
    for (std::uint8_t i = 1; i <= 2; ++i) {
        phone.send(dataBlock(i, {2}));
        EXPECT_TRUE(phone.read(1, 300).empty());
        EXPECT_EQ(phone.read(1, 400), Bytes{kAck});
    }
    phone.phone.repair();
    ASSERT_TRUE(phone.waitPhase("repaired", 500));
    // After the repair acknowledgements come within 200 ms again.
    EXPECT_EQ(phone.block(dataBlock(3, {4}), 200), kAck);
}

TEST(SimLoaderFaults, ErrorReportDuringTransferThenSilence) {
    Loader phone("fault loader.block:1 error_report bytes=70 05 12 34 56\n");
    phone.eraseAll();
    phone.send(dataBlock(0, {1}));
    // The report is command 0x18 carrying the scenario's bytes: 5 parameters, 11 bytes, sent
    // instead of an acknowledgement.
    EXPECT_EQ(phone.read(11), commandBlock(0x18, {0x70, 0x05, 0x12, 0x34, 0x56}));
    phone.send(Bytes{kAck});
    phone.send(dataBlock(0, {1}));
    // Once the report is acknowledged the loader halts and answers nothing more.
    EXPECT_TRUE(phone.drain().empty());
    EXPECT_EQ(phone.phone.state().mode, "halted");
}

TEST(SimLoaderFaults, ErrorReportDuringTheErase) {
    Loader phone("fault loader.erase error_report bytes=60 03 05\nerase_reports = 4\n");
    EXPECT_EQ(phone.block(commandBlock(0x59, {})), kAck);
    Bytes got = phone.drain(300);
    const Bytes report = commandBlock(0x18, {0x60, 0x03, 0x05});
    ASSERT_GE(got.size(), report.size());
    EXPECT_EQ(Bytes(got.end() - static_cast<long>(report.size()), got.end()), report);
    // The first occurrence of the report is at the very end, so it comes once, after all progress,
    // and no end-of-erase block follows.
    EXPECT_EQ(std::search(got.begin(), got.end(), report.begin(), report.end()) - got.begin(),
              static_cast<long>(got.size() - report.size()))
        << "progress first, then the report, no end of erase";
}

TEST(SimLoaderFaults, CommandAnswerLostOnce) {
    Loader phone("fault loader.command:0x32 lose_answer\n");
    // The first 0x32 gets no acknowledgement within 300 ms; the fault acts only once, so the retry
    // gets the full answer with the default flash code.
    EXPECT_EQ(phone.block(commandBlock(0x32, {1}), 300), 0) << "acknowledgement lost";
    EXPECT_EQ(phone.ask(0x32, {1}, 3), commandBlock(0x33, {1, 0x19, 0x88}));
}

namespace {

// Same signing as the process test, but with a chosen key file so a wrong key can be tried.
Bytes sign(const std::string& pemPath, const Bytes& data) {
    FILE* f = std::fopen(pemPath.c_str(), "r");
    EXPECT_NE(f, nullptr) << pemPath;
    if (!f) return {};
    EVP_PKEY* key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::size_t size = 0;
    EVP_DigestSignInit(ctx, nullptr, EVP_sha1(), nullptr, key);
    EVP_DigestSign(ctx, nullptr, &size, data.data(), data.size());
    Bytes sig(size);
    EVP_DigestSign(ctx, sig.data(), &size, data.data(), data.size());
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    return sig;
}

void putBe32(Bytes& out, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

// A 28-byte entry: start and length as big-endian 32-bit values, then the 20-byte SHA-1 of the
// contents.
Bytes hashEntry(std::uint32_t start, const Bytes& contents) {
    Bytes e;
    putBe32(e, start);
    putBe32(e, static_cast<std::uint32_t>(contents.size()));
    Bytes digest(SHA_DIGEST_LENGTH);
    SHA1(contents.data(), contents.size(), digest.data());
    e.insert(e.end(), digest.begin(), digest.end());
    return e;
}

// The prebuilt parts of the negotiation: 0x60, sub-command, offset (LE), up to 60 bytes.
void sendParts(Loader& phone, const Bytes& data, std::uint8_t more, std::uint8_t last) {
    for (std::size_t off = 0; off < data.size(); off += 60) {
        const bool isLast = off + 60 >= data.size();
        Bytes p{static_cast<std::uint8_t>(isLast ? last : more),
                static_cast<std::uint8_t>(off & 0xFF), static_cast<std::uint8_t>(off >> 8)};
        p.insert(p.end(), data.begin() + static_cast<long>(off),
                 data.begin() + static_cast<long>(std::min(data.size(), off + 60)));
        EXPECT_EQ(phone.block(commandBlock(0x60, p)), kAck);
    }
}

// 0 means no full answer arrived or the step was never reached.
struct Negotiated {
    std::uint8_t signatureAnswer = 0;
    std::uint8_t hashListAnswer = 0;
};

// Offers a hash list of `entries`, answers the key request with `signature` and sends the list.
Negotiated negotiate(Loader& phone, const Bytes& hashList, const Bytes& signature) {
    // Two 28-byte entries in these tests give a count of 2.
    const auto count = static_cast<std::uint8_t>(hashList.size() / 28);
    Bytes request = phone.ask(0x60, {0x01, 0x01, count, 0, 28, 0}, 6);
    EXPECT_EQ(request, commandBlock(0x61, {0x02, 0x00, 0x5A, 0x4D, 0x00, 0x01}));
    EXPECT_EQ(phone.block(commandBlock(0x60, {0x02, 0x01, 0x5A, 0x4D, 0x00, 0x01,
                                              static_cast<std::uint8_t>(signature.size()), 0})),
              kAck);
    Negotiated n;
    sendParts(phone, signature, 3, 4);
    // Each answer is acknowledged even when it came short, so the loader is not left repeating it.
    Bytes answer = phone.read(7, 3000);
    phone.send(Bytes{kAck});
    if (answer.size() == 7) n.signatureAnswer = answer[5];
    // Only an accepted signature (04) leads on to sending the list; otherwise hashListAnswer stays
    // 0.
    if (n.signatureAnswer != 0x04) return n;
    sendParts(phone, hashList, 5, 6);
    answer = phone.read(7, 3000);
    phone.send(Bytes{kAck});
    if (answer.size() == 7) n.hashListAnswer = answer[5];
    return n;
}

}  // namespace

TEST(SimLoaderSignature, NegotiationChecksSignatureAndHashListAndTheEndChecksTheFlash) {
    const Bytes first = pattern(64, 3);
    const Bytes second = pattern(40, 9);
    Bytes hashList = hashEntry(0x000000, first);
    const Bytes secondEntry = hashEntry(0x010000, second);
    hashList.insert(hashList.end(), secondEntry.begin(), secondEntry.end());
    const std::string key1 = keysDir() + "/phone-key-5a4d0001.pem";
    const std::string key2 = keysDir() + "/phone-key-5a4d0002.pem";
    Bytes tampered = hashList;
    // Byte 30 lies in the second entry's start field (bytes 28..31), so the list no longer matches
    // what was signed.
    tampered[30] ^= 1;

    struct Case {
        const char* name;
        const char* extra;
        Bytes list;
        Bytes signature;
        Bytes flashedSecond;
        std::uint8_t signatureAnswer;
        std::uint8_t hashListAnswer;
        bool checkPasses;
    };
    // Signature answers: 04 accepted, 05 for the other key. List answers: 06 accepted, 07 refused.
    // A flash that differs from its list passes the negotiation and fails only the end check.
    const Case cases[] = {
        {"good", "", hashList, sign(key1, hashList), second, 0x04, 0x06, true},
        {"signed with another key", "", hashList, sign(key2, hashList), second, 0x05, 0, true},
        {"hash list not the signed one", "", tampered, sign(key1, hashList), second, 0x04, 0x07,
         true},
        {"flash differs from the list", "", hashList, sign(key1, hashList), pattern(40, 10), 0x04,
         0x06, false},
        {"refusal fault", "fault loader.hashlist refuse\n", hashList, sign(key1, hashList), second,
         0x04, 0x07, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Loader phone(c.extra);
        const Negotiated n = negotiate(phone, c.list, c.signature);
        EXPECT_EQ(n.signatureAnswer, c.signatureAnswer);
        EXPECT_EQ(n.hashListAnswer, c.hashListAnswer);
        // Only an accepted list leads on to the transfer and the end check.
        if (n.hashListAnswer != 0x06) continue;
        EXPECT_EQ(phone.block(commandBlock(0x60, {0x07})), kAck);
        phone.eraseAll();
        EXPECT_EQ(phone.block(dataBlock(0x000000, first)), kAck);
        EXPECT_EQ(phone.block(dataBlock(0x010000, c.flashedSecond)), kAck);
        // Passed: the status data with the number of entries checked; failed: the error report of
        // the final check.
        const Bytes end = phone.ask(0x04, {}, c.checkPasses ? 2 : 1);
        // Passed gives status 0x00 with the checked entry count 2, low byte first; failed gives
        // report 0x18 with one parameter.
        EXPECT_EQ(end, c.checkPasses ? commandBlock(0x00, {2, 0}) : commandBlock(0x18, {0x86}));
        // A short wait lets the phone's state reflect the end check before it is read.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const sim::PhoneState s = phone.phone.state();
        EXPECT_EQ(s.hashCheck, c.checkPasses ? "passed" : "failed");
        EXPECT_EQ(s.updated, c.checkPasses);
        // A failed check keeps the phone in the loader; a passed one restarts it in AT mode.
        EXPECT_EQ(s.mode, c.checkPasses ? "at" : "loader");
    }
}

TEST(SimLoaderSignature, PhoneThatNeedsNoSignatureOrReportsAnError) {
    for (auto [mode, answer] : {std::pair{"none", 0x01}, std::pair{"error", 0x03}}) {
        SCOPED_TRACE(mode);
        Loader phone(std::string("signature = ") + mode + "\n");
        // Both modes answer the offer with a one-parameter 0x61 instead of a key request.
        EXPECT_EQ(phone.ask(0x60, {0x01, 0x01, 1, 0, 28, 0}, 1),
                  commandBlock(0x61, {static_cast<std::uint8_t>(answer)}));
    }
}

TEST(SimLoaderEnd, EndOfTransmissionRestartsTheNormalSoftwareWithTheRequestedVersion) {
    // An update request as the updater writes it: 10:20:30 on 24.12.07, SVN 0x31.
    Bytes request(64, 0xFF);
    const Bytes head = {0xFF, 0xA7, 10, 20, 30, 7, 12, 24, 0x31, 0x01, 0x02, 2, 30};
    std::copy(head.begin(), head.end(), request.begin());
    request[63] = 0;
    request[63] = xorOf(request);
    // Each byte becomes two uppercase digits and a space, so t needs 4 chars with the NUL.
    std::string hex;
    for (std::uint8_t b : request) {
        char t[4];
        std::snprintf(t, sizeof t, "%02X ", b);
        hex += t;
    }
    DirectHost host("loader_ready_ms = 0\neeprom_142b = " + hex + "\n");
    host.send("at^kqwe=1\r");
    // The OK text is drained so the following reads see only the EEPROM answers.
    host.drain();
    // Write the request as the precheck does, so the phone knows it was asked to update.
    host.send(eepromFrame({0x11, 0x2B, 0x14, 64, 0, 0xFF}));
    host.read(5);
    for (std::uint8_t off = 0; off < 64; off += 20) {
        Bytes part{0x12, 0x2B, 0x14, off, 0};
        part.insert(part.end(), request.begin() + off,
                    request.begin() + std::min<int>(64, off + 20));
        host.send(eepromFrame(part));
        host.read(5);
    }
    host.send(eepromFrame({0x13, 0x2B, 0x14}));
    host.read(5);
    host.send(frame(0x0E, {0x20, 0x00, 0x00, 0xC2, 0x01, 0x00}));
    host.read(5);
    // Closing the port, waiting, changing speed and reopening stands for the host reopening its
    // port at the loader speed after the reboot.
    host.link.hostSetOpen(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    host.link.hostSetBaud(115200);
    host.link.hostSetOpen(true);
    EXPECT_EQ(host.read(6), commandBlock(0x31, {}));
    host.send(Bytes{kAck});
    host.send(commandBlock(0x04, {}));
    EXPECT_EQ(host.read(1), Bytes{kAck});
    // With no negotiation there is nothing to check, so the status carries a count of 0.
    EXPECT_EQ(host.read(8), commandBlock(0x00, {0, 0}));
    host.send(Bytes{kAck});
    ASSERT_TRUE(host.waitPhase("restarted"));
    const sim::PhoneState s = host.phone.state();
    EXPECT_EQ(s.svn, 0x31);
    EXPECT_EQ(s.compileDate, "24.12.07");
    EXPECT_EQ(s.mode, "at");
    const std::vector<std::string> expected = {"at",       "bfb",          "update_request",
                                               "reboot",   "loader_ready", "end_of_transmission",
                                               "verified", "restarted"};
    // No identity request and no signature negotiation were made, so those phases are absent.
    EXPECT_EQ(s.phases, expected);
}

TEST(SimLoaderEnd, PhoneThatEnforcesSignaturesRefusesAnUnnegotiatedUpdate) {
    // requested accepts an update without negotiation; enforced refuses it at the end with report
    // 0x18.
    for (auto [mode, accepted] : {std::pair{"requested", true}, std::pair{"enforced", false}}) {
        SCOPED_TRACE(mode);
        Loader phone(std::string("signature = ") + mode + "\n");
        phone.eraseAll();
        EXPECT_EQ(phone.block(dataBlock(0, {1, 2, 3})), kAck);
        const Bytes end = phone.ask(0x04, {}, accepted ? 2 : 1);
        EXPECT_EQ(end, accepted ? commandBlock(0x00, {0, 0}) : commandBlock(0x18, {0x86}));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(phone.phone.state().updated, accepted);
    }
}

TEST(SimLoaderEnd, BlankPhoneRunsNormalSoftwareAfterItsUpdate) {
    // A blank phone switched on by its key starts in the loader; after its update it runs normal
    // software.
    DirectHost host("software = blank\npower_on = key\nloader_ready_ms = 0\n");
    host.link.hostSetBaud(115200);
    host.phone.pressPowerKey();
    EXPECT_EQ(host.read(6), commandBlock(0x31, {}));
    host.send(Bytes{kAck});
    host.send(commandBlock(0x04, {}));
    EXPECT_EQ(host.read(1), Bytes{kAck});
    EXPECT_EQ(host.read(8), commandBlock(0x00, {0, 0})) << "passed, nothing to check";
    host.send(Bytes{kAck});
    ASSERT_TRUE(host.waitPhase("restarted"));
    host.link.hostSetBaud(57600);
    host.send("at^kqwe=1\r");
    EXPECT_NE(asText(host.drain()).find("OK\r"), std::string::npos);
    // These are the bytes of frame(0x02, {0x14}), the BFB ping.
    host.send(Bytes{0x02, 0x01, 0x03, 0x14});
    EXPECT_EQ(host.read(5), (Bytes{0x02, 0x02, 0x00, 0x14, 0xAA}));
    // The restarted software reports its product type.
    EXPECT_EQ(host.phone.state().productType, "VQ20");
}
