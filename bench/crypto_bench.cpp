// Throughput of the updater's own crypto engine beside OpenSSL's EVP on the same data:
// AES-128-CBC deciphering, SHA-1, one RSA-1024 signature check, and reading a 6 MB package.
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "package/aes.h"
#include "package/cbc.h"
#include "package/crypt.h"
#include "package/package_reader.h"
#include "package/rsa.h"
#include "package/sha1.h"
#include "tools/vqpkg/key_constants.h"
#include "tools/vqpkg/key_set.h"
#include "tools/vqpkg/package_writer.h"

namespace {

using namespace crypto;

using Bytes = std::vector<std::uint8_t>;
// 8 << 20 is 8,388,608 bytes; the rows divide by 1e6, so "8 MB" is about 8.39 decimal megabytes.
constexpr std::size_t kDataSize = 8 << 20;
constexpr std::size_t kPackageBodySize = 6 << 20;

// A fixed seed gives the same bytes on each run; the callers use distinct seeds, so key, IV and
// data differ. Only the low byte of each 32-bit draw is kept.
Bytes RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 random(seed);
    Bytes bytes(n);
    for (auto& b : bytes) {
        b = static_cast<std::uint8_t>(random());
    }
    return bytes;
}

// Best time of `runs` calls, in seconds.
double BestSeconds(int runs, const std::function<void()>& f) {
    // 1e9 s exceeds any real run, so the first run always replaces it; the minimum keeps the run
    // least disturbed by other load.
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        auto start = std::chrono::steady_clock::now();
        f();
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best = seconds < best ? seconds : best;
    }
    return best;
}

// The ratio is ours over OpenSSL's. For MB/s rows above 1 means ours is faster; for us and ms rows
// above 1 means ours is slower. For example, 200 against 400 MB/s prints 0.50.
void Row(const char* name, const char* unit, double ours, double theirs, const char* target) {
    std::printf("%-32s %-5s %10.1f %10.1f %8.2f   %s\n", name, unit, ours, theirs, ours / theirs,
                target);
}

// Exits at the first failure, so no later row is printed.
void Fail(const char* what) {
    std::fprintf(stderr, "crypto_bench: %s\n", what);
    std::exit(1);
}

Bytes OpenSslCbc(const std::uint8_t* key, const std::uint8_t* iv, const Bytes& data,
                 bool decipher) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key, iv, decipher ? 0 : 1);
    // With EVP's default padding, enciphering adds up to one block; 8 MiB is a multiple of 16, so
    // a whole 16-byte block is added. The vector is then cut to the bytes actually written, n +
    // last.
    Bytes out(data.size() + 16);
    int n = 0, last = 0;
    if (EVP_CipherUpdate(ctx, out.data(), &n, data.data(), static_cast<int>(data.size())) != 1 ||
        EVP_CipherFinal_ex(ctx, out.data() + n, &last) != 1) {
        Fail("OpenSSL AES failed");
    }
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<std::size_t>(n + last));
    return out;
}

void BenchAes() {
    const Bytes key = RandomBytes(16, 1), iv = RandomBytes(16, 2);
    const Bytes plain = RandomBytes(kDataSize, 3);
    // The cipher text is 16 bytes longer than plain because of that padding, so our deciphering
    // must give back a shorter length for the later comparison to pass.
    const Bytes cipher = OpenSslCbc(key.data(), iv.data(), plain, false);
    Bytes buffer;
    double ours = BestSeconds(10, [&] {
        // Deciphering works in place, so each run restores the cipher text first; the timed part
        // includes this 8 MB copy.
        buffer = cipher;
        AesContext ctx;
        std::uint8_t held[16], chaining[16];
        CipherDescriptor d = kAesCipher;
        d.held = held, d.chaining = chaining, d.cipherContext = &ctx, d.mode = CbcMode;
        d.flags |= kCipherPadBytes | kCipherLoadIv;
        const std::uint32_t blockSize = 16;
        std::size_t length = buffer.size();
        // Lengths go to vexil_Crypt in bits (size * 8); a nonzero return from either call ends the
        // bench.
        if (vexil_CryptStart(key.data(), 128, iv.data(), &d, &blockSize) != 0 ||
            vexil_Crypt(buffer.data(), buffer.size() * 8, buffer.data(), &length, 1, &d, 1) != 0) {
            Fail("our AES failed");
        }
        buffer.resize(length);
    });
    // Only the last run's output is checked.
    if (buffer != plain) {
        Fail("our AES deciphered wrongly");
    }
    double theirs =
        BestSeconds(10, [&] { buffer = OpenSslCbc(key.data(), iv.data(), cipher, true); });
    const double mb = static_cast<double>(kDataSize) / 1e6;
    Row("AES-128-CBC decipher (8 MB)", "MB/s", mb / ours, mb / theirs, "target >= 150 MB/s");
}

void BenchSha1() {
    const Bytes data = RandomBytes(kDataSize, 4);
    std::uint8_t ourDigest[20], theirDigest[20];
    double ours = BestSeconds(10, [&] {
        Sha1Context ctx;
        std::uint8_t held[64];
        HashDescriptor d = kSha1Hash;
        d.held = held, d.hashContext = &ctx;
        vexil_HashStart(&d, nullptr);
        // As for the cipher, the length is given in bits.
        vexil_Hash(data.data(), data.size() * 8, ourDigest, &d, 1);
    });
    double theirs = BestSeconds(10, [&] {
        EVP_Digest(data.data(), data.size(), theirDigest, nullptr, EVP_sha1(), nullptr);
    });
    // Both digests come from each side's last run.
    if (std::memcmp(ourDigest, theirDigest, 20) != 0) {
        Fail("SHA-1 digests differ");
    }
    const double mb = static_cast<double>(kDataSize) / 1e6;
    Row("SHA-1 (8 MB)", "MB/s", mb / ours, mb / theirs, "target >= 300 MB/s");
}

// The key refers to modulus and exponent by pointer, so all three live together and the struct
// must stay where ToPublicKey filled it.
struct PublicKey {
    BigNumber modulus, exponent;
    RsaPublicKey key;
};

void ToPublicKey(const KeySet& keys, PublicKey* out) {
    BnFromBytes(keys.modulus.data(), keys.modulus.size(), &out->modulus);
    BnFromBytes(keys.exponent.data(), keys.exponent.size(), &out->exponent);
    // The first field is the modulus length in bytes, 128 for a 1024-bit key.
    out->key = {static_cast<std::uint32_t>(keys.modulus.size()), &out->modulus, &out->exponent};
}

// One PKCS#1 v1.5 SHA-1 signature over a 1000-byte message is made with OpenSSL, then both sides
// verify that same signature.
void BenchRsa(const KeySet& keys) {
    const Bytes message = RandomBytes(1000, 5);
    std::uint8_t digest[20];
    EVP_Digest(message.data(), message.size(), digest, nullptr, EVP_sha1(), nullptr);
    EVP_PKEY_CTX* signer = EVP_PKEY_CTX_new(keys.signingKey.get(), nullptr);
    Bytes signature(128);
    std::size_t length = signature.size();
    EVP_PKEY_sign_init(signer);
    EVP_PKEY_CTX_set_rsa_padding(signer, RSA_PKCS1_PADDING);
    EVP_PKEY_CTX_set_signature_md(signer, EVP_sha1());
    if (EVP_PKEY_sign(signer, signature.data(), &length, digest, sizeof digest) != 1) {
        Fail("OpenSSL signing failed");
    }
    EVP_PKEY_CTX_free(signer);

    PublicKey key;
    ToPublicKey(keys, &key);
    int ourResult = -1;
    // Fifty runs, since a single check is short; our side reuses the key built above.
    double ours = BestSeconds(50, [&] {
        std::size_t digestLength = sizeof digest;
        ourResult = vexil_VerifySignature(digest, &digestLength, signature.data(), signature.size(),
                                          &key.key, kDigestSha1);
    });
    int theirResult = 0;
    // OpenSSL's timing includes creating and freeing its context each run.
    double theirs = BestSeconds(50, [&] {
        EVP_PKEY_CTX* verifier = EVP_PKEY_CTX_new(keys.signingKey.get(), nullptr);
        EVP_PKEY_verify_init(verifier);
        EVP_PKEY_CTX_set_rsa_padding(verifier, RSA_PKCS1_PADDING);
        EVP_PKEY_CTX_set_signature_md(verifier, EVP_sha1());
        theirResult =
            EVP_PKEY_verify(verifier, signature.data(), signature.size(), digest, sizeof digest);
        EVP_PKEY_CTX_free(verifier);
    });
    // Our check reports success as 0, OpenSSL's as 1.
    if (ourResult != 0 || theirResult != 1) {
        Fail("RSA verification failed");
    }
    Row("RSA-1024 verify (one)", "us", ours * 1e6, theirs * 1e6, "");
}

// Writes application bytes, package and trailer to a temporary file, reads it with
// ReadUpdatePackage, then repeats the same steps with OpenSSL for comparison.
void BenchPackage(const KeySet& keys) {
    const Bytes body = RandomBytes(kPackageBodySize, 6);
    Bytes application = RandomBytes(100000, 7);
    Bytes package;
    std::string error;
    if (!MakePackage(keys, body, 1700000000, &package, &error)) {
        Fail(error.c_str());
    }
    Bytes trailer = MakeTrailer(static_cast<std::uint32_t>(application.size()));
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / "vq-crypto-bench.exe";
    {
        std::ofstream out(path, std::ios::binary);
        for (const Bytes* part : {&application, &package, &trailer}) {
            out.write(reinterpret_cast<const char*>(part->data()),
                      static_cast<std::streamsize>(part->size()));
        }
    }

    LoadedKeyConstants constants(keys);
    const std::string name = path.string();
    PackageSource source{name.c_str(), &constants.constants, {}};
    bool accepted = false;
    double ours = BestSeconds(10, [&] {
        std::uint32_t length = 0;
        std::uint8_t* result = nullptr;
        // Accepted only when the returned body equals the one packed; the buffer is released with
        // free after each run.
        accepted = ReadUpdatePackage(source, &length, &result) && length == body.size() &&
                   std::memcmp(result, body.data(), length) == 0;
        std::free(result);
    });

    bool theirsOk = false;
    double theirs = BestSeconds(10, [&] {
        std::ifstream in(path, std::ios::binary);
        Bytes file(std::filesystem::file_size(path));
        in.read(reinterpret_cast<char*>(file.data()), static_cast<std::streamsize>(file.size()));
        // The package begins right after the 100000 application bytes.
        const std::size_t start = application.size();
        std::uint8_t iv[16];
        // The IV is 4 bytes at package offset 2 followed by the key set's 12-byte constant.
        std::memcpy(iv, file.data() + start + 2, 4);
        std::memcpy(iv + 4, keys.ivConstant.data(), 12);
        // The cipher text runs from package offset 138 to 34 bytes before the file's end: for this
        // file, from byte 100138 on.
        Bytes cipher(file.begin() + static_cast<long>(start + 138), file.end() - 34);
        Bytes plain = OpenSslCbc(keys.cipherKey.data(), iv, cipher, true);
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        EVP_DigestVerifyInit(ctx, nullptr, EVP_sha1(), nullptr, keys.signingKey.get());
        EVP_DigestVerifyUpdate(ctx, file.data() + start, 6);
        EVP_DigestVerifyUpdate(ctx, plain.data(), plain.size());
        // The 128-byte signature at package offset 10 covers the package's first 6 bytes followed
        // by the deciphered body.
        theirsOk = EVP_DigestVerifyFinal(ctx, file.data() + start + 10, 128) == 1;
        EVP_MD_CTX_free(ctx);
    });
    // Removed before the check, so a failed read leaves no file behind.
    std::filesystem::remove(path);
    if (!accepted || !theirsOk) {
        Fail("package reading failed");
    }
    Row("ReadUpdatePackage (6 MB body)", "ms", ours * 1e3, theirs * 1e3, "target < 100 ms");
}

}  // namespace

int main(int argc, char** argv) {
    // The keys directory is the first argument when given, otherwise the build's
    // VQ_BENCH_KEYS_DIR.
    const std::string keysDir = argc > 1 ? argv[1] : VQ_BENCH_KEYS_DIR;
    KeySet keys;
    std::string error;
    if (!LoadKeySet(keysDir, &keys, &error)) {
        Fail(error.c_str());
    }
    // The header uses Row's column widths.
    std::printf("%-32s %-5s %10s %10s %8s\n", "", "unit", "ours", "OpenSSL", "ours/OpenSSL");
    BenchAes();
    BenchSha1();
    BenchRsa(keys);
    BenchPackage(keys);
    return 0;
}
