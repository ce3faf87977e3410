/*
 * Computes SHA-1 through three calls on one Sha1Context. Sha1Init loads the five starting words
 * and zeroes the bit count. Sha1Blocks runs the compression over whole 64-byte blocks and adds
 * their bits to the count. Sha1Final takes the leftover, shorter than a block, adds the 1 bit and
 * the 64-bit big-endian bit count, compresses one or two last blocks and writes the 20-byte
 * digest. The context travels as a void pointer so the functions fit the hash descriptor
 * kSha1Hash. Init has to come first, then Blocks any number of times, then Final once.
 */
#include "package/sha1.h"

#include <cstring>

namespace crypto {

namespace {

// `bits` has to be 1 to 31, since a shift by 32 is undefined. This file only passes 1, 5 and 30.
inline std::uint32_t Rotl(std::uint32_t w, int bits) {
    return (w << bits) | (w >> (32 - bits));
}

// SHA-1 defines its words big-endian, so the bytes are assembled explicitly and the result does
// not depend on the host's byte order.
inline std::uint32_t LoadBe(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

inline void StoreBe(std::uint8_t* p, std::uint32_t w) {
    p[0] = static_cast<std::uint8_t>(w >> 24);
    p[1] = static_cast<std::uint8_t>(w >> 16);
    p[2] = static_cast<std::uint8_t>(w >> 8);
    p[3] = static_cast<std::uint8_t>(w);
}

// The count is kept as two 32-bit halves. Joining them before the addition carries from the low
// word into the high one, and the sum wraps modulo 2^64.
void AddBits(Sha1Context* ctx, std::uint64_t bits) {
    std::uint64_t length = (std::uint64_t{ctx->lengthHigh} << 32 | ctx->lengthLow) + bits;
    ctx->lengthLow = static_cast<std::uint32_t>(length);
    ctx->lengthHigh = static_cast<std::uint32_t>(length >> 32);
}

// The message schedule is kept as a ring of 16 words.
#define SHA1_W(t) \
    (w[(t)&15] = Rotl(w[((t) + 13) & 15] ^ w[((t) + 8) & 15] ^ w[((t) + 2) & 15] ^ w[(t)&15], 1))
// One round without moving five values: the new "a" is written into e, and b is rotated in place.
// The next call passes the same variables shifted one place (e, a, b, c, d), so the names drift
// through the roles.
#define SHA1_STEP(a, b, c, d, e, f, k, wt)  \
    do {                                    \
        e += Rotl(a, 5) + (f) + (k) + (wt); \
        b = Rotl(b, 30);                    \
    } while (0)
// Takes c where b has a 1 bit and d where b has a 0 bit, using a single AND.
#define SHA1_CH(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define SHA1_PARITY(b, c, d) ((b) ^ (c) ^ (d))
// Each result bit is the one held by at least two of b, c and d.
#define SHA1_MAJ(b, c, d) (((b) & (c)) | ((d) & ((b) | (c))))

// Runs 80 rounds over one 64-byte block in four groups of 20, each group with its own function and
// constant, then adds the result into the state. w holds only 16 words: from round 16 on, each new
// word overwrites the word 16 rounds back, which is no longer needed. For example, round 16
// computes w[13]^w[8]^w[2]^w[0] and stores the result in w[0].
void Compress(std::uint32_t* state, const std::uint8_t* block) {
    std::uint32_t w[16];
    for (int i = 0; i < 16; ++i) {
        w[i] = LoadBe(block + 4 * i);
    }
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];

    // Five steps rotate the roles of a..e back to where they started.
#define SHA1_FIVE(t, F, K, W)                            \
    SHA1_STEP(a, b, c, d, e, F(b, c, d), K, W(t));       \
    SHA1_STEP(e, a, b, c, d, F(a, b, c), K, W((t) + 1)); \
    SHA1_STEP(d, e, a, b, c, F(e, a, b), K, W((t) + 2)); \
    SHA1_STEP(c, d, e, a, b, F(d, e, a), K, W((t) + 3)); \
    SHA1_STEP(b, c, d, e, a, F(c, d, e), K, W((t) + 4))
// Rounds 0 to 15 use the block's words as loaded, with no expansion.
#define SHA1_W0(t) w[t]

    SHA1_FIVE(0, SHA1_CH, 0x5A827999u, SHA1_W0);
    SHA1_FIVE(5, SHA1_CH, 0x5A827999u, SHA1_W0);
    SHA1_FIVE(10, SHA1_CH, 0x5A827999u, SHA1_W0);
    // Round 15 still takes the loaded w[15], while rounds 16 to 19 already expand the schedule. So
    // this five-round run is written out by hand instead of using SHA1_FIVE, with the same role
    // order.
    SHA1_STEP(a, b, c, d, e, SHA1_CH(b, c, d), 0x5A827999u, w[15]);
    SHA1_STEP(e, a, b, c, d, SHA1_CH(a, b, c), 0x5A827999u, SHA1_W(16));
    SHA1_STEP(d, e, a, b, c, SHA1_CH(e, a, b), 0x5A827999u, SHA1_W(17));
    SHA1_STEP(c, d, e, a, b, SHA1_CH(d, e, a), 0x5A827999u, SHA1_W(18));
    SHA1_STEP(b, c, d, e, a, SHA1_CH(c, d, e), 0x5A827999u, SHA1_W(19));
    SHA1_FIVE(20, SHA1_PARITY, 0x6ED9EBA1u, SHA1_W);
    SHA1_FIVE(25, SHA1_PARITY, 0x6ED9EBA1u, SHA1_W);
    SHA1_FIVE(30, SHA1_PARITY, 0x6ED9EBA1u, SHA1_W);
    SHA1_FIVE(35, SHA1_PARITY, 0x6ED9EBA1u, SHA1_W);
    SHA1_FIVE(40, SHA1_MAJ, 0x8F1BBCDCu, SHA1_W);
    SHA1_FIVE(45, SHA1_MAJ, 0x8F1BBCDCu, SHA1_W);
    SHA1_FIVE(50, SHA1_MAJ, 0x8F1BBCDCu, SHA1_W);
    SHA1_FIVE(55, SHA1_MAJ, 0x8F1BBCDCu, SHA1_W);
    SHA1_FIVE(60, SHA1_PARITY, 0xCA62C1D6u, SHA1_W);
    SHA1_FIVE(65, SHA1_PARITY, 0xCA62C1D6u, SHA1_W);
    SHA1_FIVE(70, SHA1_PARITY, 0xCA62C1D6u, SHA1_W);
    SHA1_FIVE(75, SHA1_PARITY, 0xCA62C1D6u, SHA1_W);

    // Adds the rounds' result to the chaining value, wrapping modulo 2^32 as unsigned arithmetic
    // does.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
}

#undef SHA1_W0
#undef SHA1_FIVE
#undef SHA1_MAJ
#undef SHA1_PARITY
#undef SHA1_CH
#undef SHA1_STEP
#undef SHA1_W

}  // namespace

// The parameter is ignored, and the call always returns 0.
int Sha1Init(void* context, const void* /*parameter*/) {
    auto* ctx = static_cast<Sha1Context*>(context);
    ctx->state[0] = 0x67452301u;
    ctx->state[1] = 0xEFCDAB89u;
    ctx->state[2] = 0x98BADCFEu;
    ctx->state[3] = 0x10325476u;
    ctx->state[4] = 0xC3D2E1F0u;
    ctx->lengthLow = 0;
    ctx->lengthHigh = 0;
    return 0;
}

// `data` has to hold blocks * 64 bytes. A count of zero leaves the context unchanged.
int Sha1Blocks(std::size_t blocks, const std::uint8_t* data, void* context) {
    auto* ctx = static_cast<Sha1Context*>(context);
    for (std::size_t i = 0; i < blocks; ++i) {
        Compress(ctx->state, data + i * kSha1BlockSize);
    }
    AddBits(ctx, std::uint64_t{blocks} * kSha1BlockSize * 8);
    return 0;
}

// Returns -1 before touching the context when `bits` is 512 or more: a whole block has to go
// through Sha1Blocks first.
int Sha1Final(const std::uint8_t* data, std::size_t bits, std::uint8_t* digest, void* context) {
    if (bits >= kSha1BlockSize * 8) {
        return -1;
    }
    auto* ctx = static_cast<Sha1Context*>(context);
    AddBits(ctx, bits);

    // Two zeroed blocks give the zero padding and room for the length field with no further
    // clearing.
    std::uint8_t last[2 * kSha1BlockSize] = {};
    const std::size_t whole = bits / 8;
    const unsigned partial = bits % 8;
    // Copies the whole bytes plus the byte holding the partial bits. With zero bits nothing is
    // read from `data`.
    if (bits != 0) {
        std::memcpy(last, data, whole + (partial != 0 ? 1 : 0));
    }
    // The 1 bit goes right behind the last message bit; the bits after it are cleared.
    last[whole] =
        static_cast<std::uint8_t>((last[whole] & (0xFF00u >> partial)) | (0x80u >> partial));

    // The length needs the last 8 bytes of a block, after the 1 bit. With 440 bits, the 1 bit
    // lands in byte 55 and the length fits in bytes 56 to 63, so one block is enough. With 448
    // bits, the 1 bit lands in byte 56, so a second block is added and the length goes in bytes
    // 120 to 127.
    const std::size_t length = bits >= 448 ? 2 * kSha1BlockSize : kSha1BlockSize;
    // The stored count already includes the final bits added above.
    StoreBe(last + length - 8, ctx->lengthHigh);
    StoreBe(last + length - 4, ctx->lengthLow);
    Compress(ctx->state, last);
    if (length > kSha1BlockSize) {
        Compress(ctx->state, last + kSha1BlockSize);
    }
    // The context is not reset afterwards, so a new hash needs Sha1Init again.
    for (int i = 0; i < 5; ++i) {
        StoreBe(digest + 4 * i, ctx->state[i]);
    }
    return 0;
}

// Digest size and block size come first and the three functions last. The null and zero entries
// between them are the parts each user's copy fills in.
const HashDescriptor kSha1Hash = {
    kSha1DigestSize, kSha1BlockSize, nullptr, 0, nullptr, Sha1Init, Sha1Blocks, Sha1Final,
};

}  // namespace crypto
