/*
 * Recognises the development key set by comparing a loaded KeySet with the development keys
 * compiled into the program. The cipher key is compared as lowercase hex text. The signing key is
 * compared by its RSA modulus, read with OpenSSL from the embedded PEM on the first call and kept
 * in a function-local static.
 */
#include "tools/vqpkg/development_keys.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/pem.h>

extern const char kDevelopmentCipherKeyHex[];
extern const char kDevelopmentSigningKeyPem[];

namespace {

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct BnFree {
    void operator()(BIGNUM* bn) const { BN_free(bn); }
};

// Two lowercase digits per byte, matching the stored hex once that is put through Lower.
std::string Hex(const std::uint8_t* bytes, std::size_t length) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 15];
    }
    return text;
}

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::vector<std::uint8_t> DevelopmentModulus() {
    // Length -1 makes the BIO take the text up to its terminating nul.
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(kDevelopmentSigningKeyPem, -1));
    EvpKey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    BIGNUM* n = nullptr;
    // A PEM that does not parse, or has no RSA modulus, gives an empty vector, which switches the
    // modulus test off.
    if (!key || EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_N, &n) != 1) {
        return {};
    }
    std::unique_ptr<BIGNUM, BnFree> modulus(n);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(BN_num_bytes(modulus.get())));
    // BN_bn2bin writes the modulus big-endian with no leading zero bytes, so keys.modulus must
    // hold the same form to compare equal.
    BN_bn2bin(modulus.get(), bytes.data());
    return bytes;
}

}  // namespace

bool IsDevelopmentKeySet(const KeySet& keys) {
    static const std::vector<std::uint8_t> developmentModulus = DevelopmentModulus();
    return Hex(keys.cipherKey.data(), keys.cipherKey.size()) == Lower(kDevelopmentCipherKeyHex) ||
           (!developmentModulus.empty() && keys.modulus == developmentModulus);
}
