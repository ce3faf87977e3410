/*
 * Loads a key pair from a PEM file once, at construction, and later uses its public half to
 * recover the SHA-1 digest carried in an RSA PKCS#1 v1.5 signature. If the file cannot be opened
 * or parsed, the key stays null, loaded() reports false and every recovery returns nothing. The
 * sha1 helper hashes a byte range into a 20-byte vector.
 */
#include "sim/signature_check.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <cstdio>

namespace sim {

// Owns the parsed key and frees it on destruction; EVP_PKEY_free does nothing when the pointer is
// null, as after a failed load.
struct SignatureCheck::Key {
    EVP_PKEY* pkey = nullptr;
    ~Key() { EVP_PKEY_free(pkey); }
};

Bytes sha1(const std::uint8_t* data, std::size_t size) {
    Bytes digest(SHA_DIGEST_LENGTH);
    SHA1(data, size, digest.data());
    return digest;
}

// An unreadable or unparsable file is not an error here: pkey simply stays null.
SignatureCheck::SignatureCheck(const std::string& pemPath) : key_(std::make_unique<Key>()) {
    if (FILE* f = std::fopen(pemPath.c_str(), "r")) {
        key_->pkey = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
        std::fclose(f);
    }
}

SignatureCheck::~SignatureCheck() = default;

bool SignatureCheck::loaded() const {
    return key_->pkey != nullptr;
}

std::optional<Bytes> SignatureCheck::recoverDigest(const Bytes& signature) const {
    if (!loaded() || signature.empty()) return std::nullopt;
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
        EVP_PKEY_CTX_new(key_->pkey, nullptr), EVP_PKEY_CTX_free);
    if (!ctx || EVP_PKEY_verify_recover_init(ctx.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0 ||
        EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha1()) <= 0)
        return std::nullopt;
    // The first call passes no output buffer and only learns the needed size; the second call
    // fills a buffer of that size.
    std::size_t size = 0;
    if (EVP_PKEY_verify_recover(ctx.get(), nullptr, &size, signature.data(), signature.size()) <= 0)
        return std::nullopt;
    Bytes digest(size);
    if (EVP_PKEY_verify_recover(ctx.get(), digest.data(), &size, signature.data(),
                                signature.size()) <= 0)
        return std::nullopt;
    // The size may shrink to the recovered length; only a 20-byte SHA-1 digest counts as a result.
    digest.resize(size);
    if (digest.size() != SHA_DIGEST_LENGTH) return std::nullopt;
    return digest;
}

}  // namespace sim
