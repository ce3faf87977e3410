// The cipher and hash engine: known answers, the streaming rules, and cross-checks with OpenSSL.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <algorithm>
#include <ostream>
#include <random>

#include "crypto_helpers.h"
#include "platform/os/last_error.h"

namespace {

using namespace crypto;

// Sixteen zero bytes, used wherever the IV does not matter to the case.
const Bytes kZeroIv(16, 0);

// AES-CBC by OpenSSL, with or without pad bytes.
Bytes OpenSslCbc(const Bytes& key, const Bytes& iv, const Bytes& data, bool decipher, bool pad) {
    // Any key length other than 16 or 24 bytes selects AES-256.
    const EVP_CIPHER* cipher = key.size() == 16   ? EVP_aes_128_cbc()
                               : key.size() == 24 ? EVP_aes_192_cbc()
                                                  : EVP_aes_256_cbc();
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), iv.data(), decipher ? 0 : 1);
    EVP_CIPHER_CTX_set_padding(ctx, pad ? 1 : 0);
    // The final step can add up to one block of pad bytes, hence the extra 16 bytes.
    Bytes out(data.size() + 16);
    int n = 0, last = 0;
    bool ok =
        EVP_CipherUpdate(ctx, out.data(), &n, data.data(), static_cast<int>(data.size())) == 1 &&
        EVP_CipherFinal_ex(ctx, out.data() + n, &last) == 1;
    EVP_CIPHER_CTX_free(ctx);
    // A failed update or final step, such as bad pad bytes while deciphering, returns an empty
    // result. Empty input without pad bytes also gives an empty result.
    out.resize(ok ? static_cast<std::size_t>(n + last) : 0);
    return out;
}

// One-shot digest of whole bytes, used as the reference for byte-aligned messages.
Bytes OpenSslSha1(const Bytes& data) {
    Bytes digest(20);
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha1(), nullptr);
    return digest;
}

// A plain SHA-1 over a message given bit by bit, written for clarity, to check messages whose
// last byte is partial.
Bytes ReferenceSha1(std::vector<bool> bits) {
    // The bit count is taken before padding, because the padding appends it at the end.
    const std::uint64_t length = bits.size();
    // The padding is a single 1 bit, zeros up to 448 modulo 512, then the 64-bit length, most
    // significant bit first. 447 bits plus the 1 bit reach 448 at once and fit one block. 449 bits
    // need zeros up to 960 and so take two blocks. The test's lengths straddle this boundary.
    bits.push_back(true);
    while (bits.size() % 512 != 448) {
        bits.push_back(false);
    }
    for (int i = 63; i >= 0; --i) {
        bits.push_back(((length >> i) & 1) != 0);
    }
    // n is only 1, 5 or 30 here, so the right shift is never by 32.
    auto rotl = [](std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); };
    std::uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    for (std::size_t block = 0; block < bits.size(); block += 512) {
        std::uint32_t w[80] = {};
        // Each 32-bit group of the block becomes one word, first bit most significant.
        for (int t = 0; t < 16; ++t) {
            for (int b = 0; b < 32; ++b) {
                w[t] = (w[t] << 1) | (bits[block + 32 * t + b] ? 1 : 0);
            }
        }
        for (int t = 16; t < 80; ++t) {
            w[t] = rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
        }
        std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
        for (int t = 0; t < 80; ++t) {
            std::uint32_t f, k;
            if (t < 20) {
                f = (b & c) | (~b & d), k = 0x5A827999;
            } else if (t < 40) {
                f = b ^ c ^ d, k = 0x6ED9EBA1;
            } else if (t < 60) {
                f = (b & c) | (b & d) | (c & d), k = 0x8F1BBCDC;
            } else {
                f = b ^ c ^ d, k = 0xCA62C1D6;
            }
            std::uint32_t temp = rotl(a, 5) + f + e + w[t] + k;
            e = d, d = c, c = rotl(b, 30), b = a, a = temp;
        }
        // Each block's result is added into the running state before the next block.
        h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e;
    }
    Bytes digest;
    // The digest is the five state words in big-endian order, 20 bytes in all.
    for (std::uint32_t word : h) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            digest.push_back(static_cast<std::uint8_t>(word >> shift));
        }
    }
    return digest;
}

// Takes bits from the most significant end of each byte. A count of 9 gives all of byte 0 and the
// top bit of byte 1. The caller keeps count within 8 × the byte count.
std::vector<bool> FirstBits(const Bytes& bytes, std::size_t count) {
    std::vector<bool> bits;
    for (std::size_t i = 0; i < count; ++i) {
        bits.push_back(((bytes[i / 8] >> (7 - i % 8)) & 1) != 0);
    }
    return bits;
}

// ---- AES known answers (FIPS-197 appendix C) ----

struct AesKnownAnswer {
    // Hex strings, parsed by FromHex at test time.
    const char* key;
    const char* cipher;
};

// gtest uses this overload to name a failing parameter, showing only the key.
void PrintTo(const AesKnownAnswer& c, std::ostream* out) {
    *out << "key " << c.key;
}

class AesKnownAnswerTest : public ::testing::TestWithParam<AesKnownAnswer> {};

TEST_P(AesKnownAnswerTest, EnciphersAndDeciphersTheFipsBlock) {
    const Bytes plain = FromHex("00112233445566778899aabbccddeeff");
    const Bytes key = FromHex(GetParam().key);
    AesContext ctx;
    const std::uint32_t blockSize = 16;
    // The key length is given in bits, and the block size is passed by pointer.
    ASSERT_EQ(AesKeySetup(key.data(), key.size() * 8, &ctx, &blockSize), 0);
    Bytes block(16);
    // The fourth argument selects the direction: 0 enciphers one block and 1 deciphers it. The
    // deciphering runs in place on the same buffer.
    ASSERT_EQ(AesBlocks(1, plain.data(), block.data(), 0, &ctx), 0);
    EXPECT_EQ(ToHex(block), GetParam().cipher);
    ASSERT_EQ(AesBlocks(1, block.data(), block.data(), 1, &ctx), 0);
    EXPECT_EQ(block, plain);
}

INSTANTIATE_TEST_SUITE_P(
    Fips197, AesKnownAnswerTest,
    ::testing::Values(
        AesKnownAnswer{"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        AesKnownAnswer{"000102030405060708090a0b0c0d0e0f1011121314151617",
                       "dda97ca4864cdfe06eaf70a0ec0d7191"},
        AesKnownAnswer{"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
                       "8ea2b7ca516745bfeafc49904b496089"}),
    [](const ::testing::TestParamInfo<AesKnownAnswer>& info) {
        // Builds the test name from the hex length: 32 hex digits × 4 gives "Key128Bits".
        return "Key" + std::to_string(std::string(info.param.key).size() * 4) + "Bits";
    });

TEST(AesKeySetup, RefusesABlockSizeOtherThan16AndOddKeyLengths) {
    AesContext ctx;
    const Bytes key(32, 0x11);
    const std::uint32_t wrongBlock = 8, blockSize = 16;
    os::SetLastError(0);
    // Both a wrong block size and a null block-size pointer are refused. Only the first case's
    // error code is checked.
    EXPECT_EQ(AesKeySetup(key.data(), 128, &ctx, &wrongBlock), -1);
    EXPECT_EQ(os::GetLastError(), kErrAesParameter);
    EXPECT_EQ(AesKeySetup(key.data(), 128, &ctx, nullptr), -1);
    // None of these key lengths is 128, 192 or 256 bits, so each is refused.
    for (std::size_t bits : {0, 64, 127, 160, 512}) {
        EXPECT_EQ(AesKeySetup(key.data(), bits, &ctx, &blockSize), -1) << bits;
    }
}

// ---- SHA-1 known answers (FIPS 180-1) ----

TEST(Sha1, GivesTheFips180Digests) {
    EXPECT_EQ(ToHex(EngineSha1(Bytes{'a', 'b', 'c'})), "a9993e364706816aba3e25717850c26c9cd0d89d");
    const std::string twoBlocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    EXPECT_EQ(ToHex(EngineSha1(Bytes(twoBlocks.begin(), twoBlocks.end()))),
              "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    // A million bytes run the block loop many times over.
    EXPECT_EQ(ToHex(EngineSha1(Bytes(1000000, 'a'))), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST(Sha1, MessagesEndingInAPartialByteMatchABitwiseComputation) {
    const Bytes message = RandomBytes(200, 7);
    for (std::size_t bits : {1u, 3u, 7u, 9u, 447u, 449u, 455u, 511u, 513u, 1021u, 1599u}) {
        Sha1 sha;
        Bytes digest(20);
        ASSERT_EQ(vexil_HashStart(&sha.descriptor, nullptr), 0);
        // vexil_Hash takes its length in bits. Only a call whose last argument is 1 writes the
        // digest, and such a call may end in a partial byte.
        ASSERT_EQ(vexil_Hash(message.data(), bits, digest.data(), &sha.descriptor, 1), 0);
        EXPECT_EQ(digest, ReferenceSha1(FirstBits(message, bits))) << bits << " bits";

        // The same message with whole bytes first, held over, and the partial byte in the final
        // call.
        Sha1 pieces;
        vexil_HashStart(&pieces.descriptor, nullptr);
        // The non-final call gets half the whole bytes. For 1021 bits that is 63 of the 127 whole
        // bytes, leaving 517 bits for the final call. For 1, 3 and 7 bits it is a zero-length
        // non-final call.
        const std::size_t first = (bits / 8) / 2;
        ASSERT_EQ(vexil_Hash(message.data(), first * 8, nullptr, &pieces.descriptor, 0), 0);
        ASSERT_EQ(vexil_Hash(message.data() + first, bits - first * 8, digest.data(),
                             &pieces.descriptor, 1),
                  0);
        EXPECT_EQ(digest, ReferenceSha1(FirstBits(message, bits))) << bits << " bits in two calls";
    }
}

TEST(Sha1, PartialBitsOutsideTheFinalCallAreRefused) {
    Sha1 sha;
    const Bytes message(4, 0xAB);
    vexil_HashStart(&sha.descriptor, nullptr);
    os::SetLastError(0);
    // 13 bits is not a whole number of bytes, and the call is not final, so it is refused.
    EXPECT_EQ(vexil_Hash(message.data(), 13, nullptr, &sha.descriptor, 0), -1);
    EXPECT_EQ(os::GetLastError(), kErrCryptLength);
}

TEST(Sha1, PiecesGiveTheDigestOfOneCall) {
    const Bytes message = RandomBytes(1000, 3);
    std::mt19937 random(11);
    for (int run = 0; run < 50; ++run) {
        Sha1 sha;
        vexil_HashStart(&sha.descriptor, nullptr);
        std::size_t pos = 0;
        while (true) {
            // Pieces range from 0 to 149 bytes, so zero-length non-final calls occur too. The
            // digest buffer is passed each time but checked only after the final call.
            std::size_t piece = std::min<std::size_t>(random() % 150, message.size() - pos);
            // The call that consumes the last byte is the final one, so the stream never ends with
            // an extra empty call.
            bool final = pos + piece == message.size();
            Bytes digest(20);
            ASSERT_EQ(
                vexil_Hash(message.data() + pos, piece * 8, digest.data(), &sha.descriptor, final),
                0);
            pos += piece;
            if (final) {
                EXPECT_EQ(digest, OpenSslSha1(message)) << "run " << run;
                break;
            }
        }
    }
    // Two non-final calls of 2 and 4 bytes, then the rest.
    Sha1 sha;
    // Lengths are in bits: 16 and 32 bits are the 2- and 4-byte pieces.
    Bytes digest(20);
    vexil_HashStart(&sha.descriptor, nullptr);
    vexil_Hash(message.data(), 16, nullptr, &sha.descriptor, 0);
    vexil_Hash(message.data() + 2, 32, nullptr, &sha.descriptor, 0);
    vexil_Hash(message.data() + 6, (message.size() - 6) * 8, digest.data(), &sha.descriptor, 1);
    EXPECT_EQ(digest, EngineSha1(message));
}

TEST(Sha1, RandomMessagesMatchOpenSsl) {
    std::mt19937 random(5);
    for (int run = 0; run < 200; ++run) {
        // Lengths range from 0 to 699 bytes, with the content seeded by the run number.
        Bytes message = RandomBytes(random() % 700, static_cast<std::uint32_t>(run));
        EXPECT_EQ(EngineSha1(message), OpenSslSha1(message)) << message.size() << " bytes";
    }
}

// ---- CBC with pad bytes: the output rules ----

TEST(AesCbcPadBytes, LastBlockRules) {
    // OpenSSL enciphers with padding turned off, so the last plain block is exactly what the case
    // puts there. The engine then deciphers with pad bytes on and must apply its own rules to that
    // block.
    const Bytes key(16, 0x2B);
    const Bytes firstBlock = RandomBytes(16, 1);
    struct Case {
        const char* name;
        Bytes lastPlain;   // the plain last block as it is enciphered, without pad bytes added
        std::size_t kept;  // bytes of the last block the deciphering keeps, or
        // An errorCode of 0 means the deciphering must succeed.
        std::uint32_t errorCode;  // the error when it must fail
    };
    Bytes fullPad(16, 0x10);
    Bytes badFive(16, 0x05);
    // Index 12 lies within the last five bytes (11 to 15), so a length of 5 does not match its pad
    // bytes.
    badFive[12] = 0x04;
    Bytes endsInZero = RandomBytes(16, 2);
    // In this engine a last byte of 0 removes nothing and all 16 bytes are kept.
    endsInZero[15] = 0x00;
    // 0x11 is 17, longer than the 16-byte block.
    Bytes padTooLong(16, 0x11);
    Bytes threePads = RandomBytes(16, 4);
    threePads[13] = threePads[14] = threePads[15] = 0x03;
    const Case cases[] = {
        {"a whole block of 0x10", fullPad, 0, 0},
        {"0x05 behind other bytes", badFive, 0, kErrCryptPadding},
        {"a last byte of 0 drops nothing", endsInZero, 16, 0},
        {"a pad length above the block", padTooLong, 0, kErrCryptPadding},
        {"three bytes of 0x03", threePads, 13, 0},
    };
    for (const Case& c : cases) {
        Bytes plain = firstBlock;
        plain.insert(plain.end(), c.lastPlain.begin(), c.lastPlain.end());
        const Bytes cipher = OpenSslCbc(key, kZeroIv, plain, false, false);
        AesCbc aes;
        ASSERT_EQ(aes.Start(key, kZeroIv), 0);
        Bytes out;
        os::SetLastError(0);
        // Deciphers the whole ciphertext in one final call.
        int result = CryptAll(aes, cipher, cipher.size() * 8, true, true, &out);
        if (c.errorCode != 0) {
            EXPECT_EQ(result, -1) << c.name;
            EXPECT_EQ(os::GetLastError(), c.errorCode) << c.name;
            continue;
        }
        ASSERT_EQ(result, 0) << c.name;
        // The expected output is the first block plus the kept prefix of the last block.
        Bytes expected = firstBlock;
        expected.insert(expected.end(), c.lastPlain.begin(),
                        c.lastPlain.begin() + static_cast<long>(c.kept));
        EXPECT_EQ(out, expected) << c.name;
    }
}

TEST(AesCbcPadBytes, LengthsThatAreNotAllowed) {
    const Bytes key(16, 0x2B);
    const Bytes data(64, 0x5A);
    struct Case {
        const char* name;
        bool padBytes;
        std::size_t bits;
        bool decipher;
        bool final;
    };
    // Each length is refused with kErrCryptLength even with a null destination and zero length.
    // Partial bits are refused here while deciphering or before the final call, yet the final
    // enciphering test below accepts them.
    const Case cases[] = {
        {"final deciphering of 15 bytes", true, 15 * 8, true, true},
        {"final deciphering with pad bytes and no data", true, 0, true, true},
        {"partial bits in a non-final enciphering", true, 20 * 8 + 3, false, false},
        {"partial bits in a final deciphering", true, 16 * 8 + 3, true, true},
        {"final without pad bytes, not whole blocks", false, 17 * 8, false, true},
    };
    for (const Case& c : cases) {
        AesCbc aes(c.padBytes);
        aes.Start(key, kZeroIv);
        std::size_t length = 0;
        os::SetLastError(0);
        EXPECT_EQ(vexil_Crypt(data.data(), c.bits, nullptr, &length, c.decipher, &aes.descriptor,
                              c.final),
                  -1)
            << c.name;
        EXPECT_EQ(os::GetLastError(), kErrCryptLength) << c.name;
    }
}

TEST(AesCbcPadBytes, TooSmallDestinationStoresTheNeededLength) {
    const Bytes key(16, 0x2B);
    const Bytes data(16, 0x5A);
    AesCbc aes;
    aes.Start(key, kZeroIv);
    Bytes out(31);
    std::size_t length = out.size();
    os::SetLastError(0);
    // With pad bytes, 16 bytes need 32 bytes of output. The 31-byte buffer fails, and the needed
    // size is written back through `length`.
    EXPECT_EQ(vexil_Crypt(data.data(), 128, out.data(), &length, 0, &aes.descriptor, 1), -1);
    EXPECT_EQ(os::GetLastError(), kErrCryptDestination);
    EXPECT_EQ(length, 32u);
}

TEST(AesCbcPadBytes, SixteenBytesEncipherToTwoBlocks) {
    const Bytes key(16, 0x2B);
    const Bytes data = RandomBytes(16, 9);
    AesCbc aes;
    aes.Start(key, kZeroIv);
    Bytes out;
    ASSERT_EQ(CryptAll(aes, data, 128, false, true, &out), 0);
    EXPECT_EQ(out, OpenSslCbc(key, kZeroIv, data, false, true));
    // A whole block of input gets a whole block of pad bytes, as OpenSSL does.
    EXPECT_EQ(out.size(), 32u);
}

TEST(AesCbcPadBytes, FinalPartialByteIsEncipheredWithItsLowBitsCleared) {
    const Bytes key = RandomBytes(16, 21);
    const Bytes iv = RandomBytes(16, 22);
    Bytes data = RandomBytes(40, 23);
    for (std::size_t bits : {3u, 15u * 8 + 5, 16u * 8 + 1, 31u * 8 + 7}) {
        AesCbc aes;
        aes.Start(key, iv);
        Bytes out;
        ASSERT_EQ(CryptAll(aes, data, bits, false, true, &out), 0) << bits;
        // bits/8 + 1 bytes are used, and only the top bits % 8 bits of the last byte are kept. For
        // 129 bits, 17 bytes with mask 0xFF00 >> 1, cut to 0x80. For 3 bits, 1 byte with mask
        // 0xE0.
        Bytes plain(data.begin(), data.begin() + static_cast<long>(bits / 8 + 1));
        plain.back() &= static_cast<std::uint8_t>(0xFF00u >> (bits % 8));
        EXPECT_EQ(out, OpenSslCbc(key, iv, plain, false, true)) << bits;
    }
}

TEST(AesCbc, InPlaceDecipheringRefusesBlocksAbove32Bytes) {
    // A made-up cipher with a 48-byte block and a block function that does nothing and succeeds.
    // Only the buffer rules of CbcMode are tested.
    CipherDescriptor wide{};
    std::uint8_t chaining[48] = {};
    std::uint8_t data[48] = {};
    wide.blockSize = 48;
    wide.chaining = chaining;
    wide.block = [](std::size_t, const std::uint8_t*, std::uint8_t*, int, void*) { return 0; };
    os::SetLastError(0);
    // The same buffer as source and destination is refused for this block size, while separate
    // buffers are accepted.
    EXPECT_EQ(CbcMode(1, data, data, 1, &wide), -1);
    EXPECT_EQ(os::GetLastError(), kErrCbcInPlaceBlock);
    std::uint8_t other[48] = {};
    EXPECT_EQ(CbcMode(1, data, other, 1, &wide), 0);
}

// ---- Cross-checks with OpenSSL ----

TEST(AesCbc, RandomDataMatchesOpenSslBothWaysForAllKeySizes) {
    std::mt19937 random(17);
    for (int run = 0; run < 120; ++run) {
        // Key lengths cycle through 16, 24 and 32 bytes.
        const Bytes key = RandomBytes(16 + 8 * (run % 3), static_cast<std::uint32_t>(run));
        const Bytes iv = RandomBytes(16, static_cast<std::uint32_t>(run + 1000));
        const bool pad = run % 4 != 0;
        std::size_t length = random() % 300;
        if (!pad) {
            // Without pad bytes the length is rounded down to whole blocks, for example 37 to 32.
            length -= length % 16;
        }
        const Bytes plain = RandomBytes(length, static_cast<std::uint32_t>(run + 2000));

        AesCbc enc(pad);
        ASSERT_EQ(enc.Start(key, iv), 0);
        Bytes cipher;
        ASSERT_EQ(CryptAll(enc, plain, plain.size() * 8, false, true, &cipher), 0);
        EXPECT_EQ(cipher, OpenSslCbc(key, iv, plain, false, pad)) << "run " << run;

        const Bytes theirs = OpenSslCbc(key, iv, plain, false, pad);
        AesCbc dec(pad);
        ASSERT_EQ(dec.Start(key, iv), 0);
        Bytes back;
        if (theirs.empty()) {
            continue;  // nothing to decipher without pad bytes
        }
        ASSERT_EQ(CryptAll(dec, theirs, theirs.size() * 8, true, true, &back), 0) << "run " << run;
        EXPECT_EQ(back, plain) << "run " << run;
    }
}

TEST(AesCbc, DecipheringInPlaceMatchesOpenSsl) {
    const Bytes key = RandomBytes(16, 31), iv = RandomBytes(16, 32);
    const Bytes plain = RandomBytes(1000, 33);
    Bytes buffer = OpenSslCbc(key, iv, plain, false, true);
    AesCbc aes;
    aes.Start(key, iv);
    std::size_t length = buffer.size();
    // The whole ciphertext is deciphered into its own buffer. `length` starts at the buffer size
    // and comes back as the plain length (1000 of 1008), which the resize keeps.
    ASSERT_EQ(vexil_Crypt(buffer.data(), buffer.size() * 8, buffer.data(), &length, 1,
                          &aes.descriptor, 1),
              0);
    buffer.resize(length);
    EXPECT_EQ(buffer, plain);
}

// Pieces of random sizes, in and out, give the output of one call.
TEST(AesCbc, PiecesGiveTheOutputOfOneCall) {
    const Bytes key = RandomBytes(16, 41), iv = RandomBytes(16, 42);
    std::mt19937 random(43);
    for (int run = 0; run < 60; ++run) {
        const bool decipher = run % 2 == 1;
        const bool pad = run % 3 != 0;
        // Without pad bytes the plaintext is a whole number of blocks, so the no-pad rules hold
        // for the whole stream.
        const Bytes plain = RandomBytes(pad ? 10 + random() % 400 : 16 * (1 + random() % 25),
                                        static_cast<std::uint32_t>(run));
        const Bytes input = decipher ? OpenSslCbc(key, iv, plain, false, pad) : plain;
        const Bytes expected = decipher ? plain : OpenSslCbc(key, iv, plain, false, pad);

        AesCbc aes(pad);
        aes.Start(key, iv);
        Bytes out;
        std::size_t pos = 0;
        while (true) {
            std::size_t piece = std::min<std::size_t>(random() % 70, input.size() - pos);
            // At the end the final flag still depends on a coin toss, so empty non-final calls can
            // follow and the final call may carry no bytes. Such an empty final must succeed,
            // since earlier pieces supplied the data.
            const bool final = pos + piece == input.size() && random() % 2 == 0;
            Bytes chunk(input.begin() + static_cast<long>(pos),
                        input.begin() + static_cast<long>(pos + piece));
            Bytes produced;
            ASSERT_EQ(CryptAll(aes, chunk, piece * 8, decipher, final, &produced), 0)
                << "run " << run << " at " << pos << " piece " << piece << " error " << std::hex
                << os::GetLastError();
            out.insert(out.end(), produced.begin(), produced.end());
            pos += piece;
            if (final) {
                break;
            }
        }
        EXPECT_EQ(out, expected) << "run " << run << (decipher ? " deciphering" : " enciphering");
    }
}

// Each piece is deciphered or enciphered in its own buffer, source and destination the same. With
// bytes held from the previous piece the output runs ahead of the input by those bytes.
struct InPlacePieces {
    // Selects deciphering of the ciphertext or enciphering of the plaintext.
    bool decipher;
    // Plain bytes before padding. The ciphertext is that length rounded up to the next multiple of
    // 16, with a full block added when it is already a multiple.
    std::size_t plainLength;
    std::vector<std::size_t> pieces;  // the last piece takes the rest and is final
};

void PrintTo(const InPlacePieces& c, std::ostream* out) {
    *out << (c.decipher ? "decipher" : "encipher") << " of " << c.plainLength
         << " plain bytes in pieces";
    for (std::size_t piece : c.pieces) {
        *out << " " << piece;
    }
}

class AesCbcInPlacePieces : public ::testing::TestWithParam<InPlacePieces> {};

TEST_P(AesCbcInPlacePieces, GiveTheOutputOfOneCall) {
    // The ciphertext always carries pad bytes, so the engine uses its default AesCbc with pad
    // bytes as well.
    const InPlacePieces& c = GetParam();
    const Bytes key = RandomBytes(16, 51), iv = RandomBytes(16, 52);
    const Bytes plain = RandomBytes(c.plainLength, 53);
    const Bytes cipher = OpenSslCbc(key, iv, plain, false, true);
    const Bytes& input = c.decipher ? cipher : plain;
    const Bytes& expected = c.decipher ? plain : cipher;

    AesCbc aes;
    aes.Start(key, iv);
    Bytes out;
    std::size_t pos = 0;
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
        const bool final = i + 1 == c.pieces.size();
        const std::size_t piece = final ? input.size() - pos : c.pieces[i];
        std::size_t length = 0;
        // The first call, with a null destination, only asks for the output length. It must leave
        // the stream state unchanged, because the second call on the same descriptor processes the
        // same piece.
        ASSERT_EQ(vexil_Crypt(input.data() + pos, piece * 8, nullptr, &length, c.decipher,
                              &aes.descriptor, final),
                  0);
        // The output can be longer than the piece. In the 64-byte enciphering split 15, 1, 16, the
        // 1-byte piece completes a block with the 15 bytes held from before.
        Bytes buffer(std::max(piece, length));
        std::copy_n(input.begin() + static_cast<long>(pos), piece, buffer.begin());
        // The real call gets the whole buffer as its capacity and returns the bytes it produced in
        // `length`.
        length = buffer.size();
        ASSERT_EQ(vexil_Crypt(buffer.data(), piece * 8, buffer.data(), &length, c.decipher,
                              &aes.descriptor, final),
                  0)
            << "piece " << i << " error " << std::hex << os::GetLastError();
        out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<long>(length));
        pos += piece;
    }
    EXPECT_EQ(out, expected);
}

// The listed size of each last piece is ignored, since the final piece takes the rest. For 31
// plain bytes the ciphertext is 32, so the pieces are 31 and then 1.
INSTANTIATE_TEST_SUITE_P(HeldBytesBetweenCalls, AesCbcInPlacePieces,
                         ::testing::Values(InPlacePieces{true, 80, {20, 76}},
                                           InPlacePieces{true, 200, {1, 15, 33, 17, 0}},
                                           InPlacePieces{true, 300, {7, 50, 64, 3, 100, 0}},
                                           InPlacePieces{true, 31, {31, 0}},
                                           InPlacePieces{false, 95, {20, 75}},
                                           InPlacePieces{false, 300, {5, 61, 17, 100, 0}},
                                           InPlacePieces{false, 64, {15, 1, 16, 0}}));

}  // namespace
