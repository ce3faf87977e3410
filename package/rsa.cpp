#include "package/rsa.h"

#include <cstring>
#include <iterator>

namespace crypto {

namespace {

// The block a good signature opens to. vexil_RsaPublic raises the signature to the public exponent
// and writes the result big-endian; with k the modulus length in bytes, a PKCS#1 v1.5 signature
// block of type 1 reads:
//
//   00 01 FF FF FF FF FF FF FF FF [FF ..] 00 30 .. DigestInfo .. HASH
//   |  |  '------- 8 FF or more --------' |  '- T, the signed data -'
//   |  |                                  '-- ends the padding, at the latest on the last byte
//   |  |                                      but one, so that T is never empty
//   |  '-- block type 1: the signer pads with FF
//   '-- the block is a number below the modulus. vexil_RsaPublic is asked for k - 1 bytes,
//       so a result that needs the k-th byte fails there
//
// The digest type says how T is judged: handed out (0), compared with the digest whole (1), or
// (2 to 6) as the DER encoding of a DigestInfo, SEQUENCE { SEQUENCE { OID, NULL }, OCTET STRING },
// whose bytes up to the OCTET STRING's length byte are fixed for each hash. For SHA-1 (the package
// signature) T is 35 bytes:
//
//   30 21                     SEQUENCE of 33 bytes
//      30 09                  SEQUENCE of 9 bytes: the algorithm
//         06 05 2b 0e 03 02 1a    OBJECT IDENTIFIER 1.3.14.3.2.26, SHA-1
//         05 00                   NULL: no parameters
//      04 14                  OCTET STRING of 20 bytes:
//         HASH                    the 20 bytes of the digest

struct DigestInfo {
    std::size_t digestLength;
    std::size_t prefixLength;
    std::uint8_t prefix[18];
};

// The fixed DigestInfo bytes per hash, one row per digest type from kDigestMd2 to kDigestRipemd160.
// clang-format off
constexpr DigestInfo kDigestInfos[] = {
    // kDigestMd2: MD2, OID 1.2.840.113549.2.2
    {16, 18, {0x30, 0x20, 0x30, 0x0c, 0x06, 0x08, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x02, 0x02,
              0x05, 0x00, 0x04, 0x10}},
    // kDigestMd5: MD5, OID 1.2.840.113549.2.5
    {16, 18, {0x30, 0x20, 0x30, 0x0c, 0x06, 0x08, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x02, 0x05,
              0x05, 0x00, 0x04, 0x10}},
    // kDigestSha1: SHA-1, OID 1.3.14.3.2.26
    {20, 15, {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e, 0x03, 0x02, 0x1a, 0x05, 0x00, 0x04,
              0x14}},
    // kDigestRipemd128: RIPEMD-128, OID 1.3.36.3.2.2
    {16, 15, {0x30, 0x1d, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x24, 0x03, 0x02, 0x02, 0x05, 0x00, 0x04,
              0x10}},
    // kDigestRipemd160: RIPEMD-160, OID 1.3.36.3.2.1
    {20, 15, {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x24, 0x03, 0x02, 0x01, 0x05, 0x00, 0x04,
              0x14}},
};
// clang-format on
static_assert(std::size(kDigestInfos) == kDigestRipemd160 - kDigestMd2 + 1);

constexpr std::size_t kMinPaddingFF = 8;

bool Matches(const std::uint8_t* data, std::size_t length, const DigestInfo& info,
             const std::uint8_t* digest, std::size_t digestLength) {
    return digestLength == info.digestLength && length == info.prefixLength + info.digestLength &&
           std::memcmp(data, info.prefix, info.prefixLength) == 0 &&
           std::memcmp(data + info.prefixLength, digest, digestLength) == 0;
}

}  // namespace

int vexil_RsaPublic(const std::uint8_t* input, std::size_t inputLength, std::uint8_t* output,
                    std::size_t* outputLength, const RsaPublicKey* key) {
    BigNumber value;
    if (BnFromBytes(input, inputLength, &value) != 0) {
        return -1;
    }
    if (BnCompare(value, *key->modulus) >= 0) {
        return -1;
    }
    BigNumber result;
    if (BnModExp(value, *key->exponent, *key->modulus, &result) != 0) {
        return -1;
    }
    return BnToBytes(result, output, *outputLength);
}

int vexil_VerifySignature(std::uint8_t* digest, std::size_t* digestLength,
                          const std::uint8_t* signature, std::size_t signatureLength,
                          const RsaPublicKey* key, int digestType) {
    const std::size_t k = key->modulusLength;
    if (k < 3 + kMinPaddingFF || k > 4 * BigNumber::kCapacity) {
        return -1;
    }
    // The block's leading 0x00 byte is not kept.
    std::uint8_t block[4 * BigNumber::kCapacity];
    std::size_t blockLength = k - 1;
    if (vexil_RsaPublic(signature, signatureLength, block, &blockLength, key) != 0) {
        return -1;
    }
    if (block[0] != 0x01) {
        return -1;
    }
    std::size_t pos = 1;
    for (; pos < 1 + kMinPaddingFF; ++pos) {
        if (block[pos] != 0xFF) {
            return -1;
        }
    }
    while (pos < k - 3 && block[pos] == 0xFF) {
        ++pos;
    }
    if (block[pos] != 0x00) {
        return -1;
    }
    const std::uint8_t* data = block + pos + 1;
    const std::size_t dataLength = blockLength - pos - 1;

    switch (digestType) {
    case kDigestReturnData:
        if (digest == nullptr) {
            *digestLength = dataLength;
            return 0;
        }
        if (*digestLength < dataLength) {
            *digestLength = dataLength;
            return -1;
        }
        std::memcpy(digest, data, dataLength);
        *digestLength = dataLength;
        return 0;
    case kDigestRaw:
        return dataLength == *digestLength && std::memcmp(data, digest, dataLength) == 0 ? 0 : -1;
    case kDigestMd2:
    case kDigestMd5:
    case kDigestSha1:
    case kDigestRipemd128:
    case kDigestRipemd160:
        return Matches(data, dataLength, kDigestInfos[digestType - kDigestMd2], digest,
                       *digestLength)
                   ? 0
                   : -1;
    default:
        return -1;
    }
}

}  // namespace crypto
