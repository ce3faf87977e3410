/*
 * Reads the update package appended to an executable. The file holds the application bytes, a
 * header (version, time stamp, signature length, signature), the enciphered body, and a trailer
 * whose scattered bytes give the application length and the Kennung. Reader runs its steps in file
 * order, each leaving the file position and remaining_ where the next expects them. The body is
 * deciphered in place with AES in CBC mode and kept only when the signature over version, time
 * stamp and plain body verifies against the built-in public key.
 */
#include "package/package_reader.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "package/aes.h"
#include "package/builtin_constants.h"
#include "package/cbc.h"
#include "package/crypt.h"
#include "package/own_path.h"
#include "package/sha1.h"

namespace {

// Atomic so that SetPackageLogSink may change it while another thread logs.
std::atomic<PackageLogSink> g_logSink{nullptr};

// Offsets from the end of the file of the four bytes of the application length, low byte first,
// and of the Kennung.
constexpr std::size_t kLengthByteFromEnd[4] = {29, 22, 17, 26};
constexpr std::size_t kKennungFromEnd = 7;
constexpr std::size_t kKennungLength = sizeof kPackageKennung - 1;
// Only packages whose first two header bytes are 00 01 are read.
constexpr std::uint8_t kFormatVersion[2] = {0x00, 0x01};
// A first, rough bound: smaller files are refused before they are opened. 154 bytes hold no package
// yet (header and trailer alone take 172); the trailer and the application length in it decide.
constexpr std::uint64_t kMinimumFileSize = 154;

// Handles one read: it owns the open file and the body buffer and releases both when destroyed,
// unless Read has handed the body over.
class Reader {
public:
    explicit Reader(const PackageSource& source) : source_(source), path_(source.path) {}
    ~Reader() { Close(); }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    bool Read(std::uint32_t* bodyLength, std::uint8_t** body);

private:
    bool CheckFile(std::uint64_t* fileSize);
    bool FindPackage(std::uint64_t fileSize);
    bool ReadHeader();
    bool ReadBody();
    [[gnu::format(printf, 2, 3)]] void Log(const char* format, ...);
    bool ReadTrailer(std::uint64_t fileSize, std::uint32_t* applicationLength, char* kennung);
    bool ReadBigEndian(std::size_t bytes, std::uint32_t* value, std::uint8_t* copy);
    bool Decipher();
    bool Verify();
    void Close();
    void FreeBody();

    const PackageSource& source_;
    const char* path_;
    std::FILE* file_ = nullptr;
    // FindPackage sets it to the whole package length; after the header reads it is the body
    // length.
    std::uint64_t remaining_ = 0;  // package bytes not read yet
    std::uint8_t version_[2] = {};
    // The time stamp as it stands in the file, then the IV constant.
    std::uint8_t iv_[crypto::kAesBlockSize] = {};
    std::uint8_t signature_[kPackageSignatureLength] = {};
    std::uint8_t* body_ = nullptr;
    std::size_t bodyLength_ = 0;
};

// Formats in two passes. The first vsnprintf only measures and consumes args, hence the va_copy
// for the second. A negative length from a formatting error leaves an empty message.
void Reader::Log(const char* format, ...) {
    if (!source_.log) {
        return;
    }
    std::va_list args;
    va_start(args, format);
    std::va_list again;
    va_copy(again, args);
    int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::vector<char> text(static_cast<std::size_t>(length > 0 ? length : 0) + 1);
    std::vsnprintf(text.data(), text.size(), format, again);
    va_end(again);
    source_.log(text.data());
}

// Calling it again does nothing, since file_ is reset, so the destructor may follow an earlier
// close.
void Reader::Close() {
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
}

void Reader::FreeBody() {
    std::free(body_);
    body_ = nullptr;
}

bool Reader::ReadTrailer(std::uint64_t fileSize, std::uint32_t* applicationLength, char* kennung) {
    std::uint8_t trailer[kPackageTrailerLength];
    if (std::fseek(file_, static_cast<long>(fileSize - kPackageTrailerLength), SEEK_SET) != 0 ||
        std::fread(trailer, 1, sizeof trailer, file_) != sizeof trailer) {
        return false;
    }
    *applicationLength = 0;
    // Indexes count back from the trailer's end, low byte first: bytes 10 27 00 00 at 29, 22, 17
    // and 26 from the end give 0x2710 = 10000.
    for (int i = 0; i < 4; ++i) {
        *applicationLength |= std::uint32_t{trailer[kPackageTrailerLength - kLengthByteFromEnd[i]]}
                              << (8 * i);
    }
    std::memcpy(kennung, trailer + kPackageTrailerLength - kKennungFromEnd, kKennungLength);
    kennung[kKennungLength] = '\0';
    return true;
}

// Reads a big-endian number byte by byte, copying each byte to `copy` when given. At the end of
// the file it reports on the standard error stream and closes the file.
bool Reader::ReadBigEndian(std::size_t bytes, std::uint32_t* value, std::uint8_t* copy) {
    *value = 0;
    // Most significant byte first: 00 00 01 00 gives 256.
    for (std::size_t i = 0; i < bytes; ++i) {
        int c = std::fgetc(file_);
        if (c == EOF) {
            std::fprintf(stderr, "could not read %s!\n", path_);
            Close();
            return false;
        }
        if (copy != nullptr) {
            copy[i] = static_cast<std::uint8_t>(c);
        }
        *value = (*value << 8) | static_cast<std::uint32_t>(c);
    }
    remaining_ -= bytes;
    return true;
}

bool Reader::Decipher() {
    crypto::AesContext aes;
    std::uint8_t held[crypto::kAesBlockSize];
    std::uint8_t chaining[crypto::kAesBlockSize];
    // A copy of the AES template with stack buffers, CBC, padding and IV loading filled in, so the
    // shared template stays unchanged.
    crypto::CipherDescriptor cipher = crypto::kAesCipher;
    cipher.held = held;
    cipher.chaining = chaining;
    cipher.cipherContext = &aes;
    cipher.mode = crypto::CbcMode;
    cipher.flags |= crypto::kCipherPadBytes | crypto::kCipherLoadIv;
    const std::uint32_t blockSize = crypto::kAesBlockSize;
    // The block size is handed to the key setup as its parameter.
    if (crypto::vexil_CryptStart(source_.constants->cipherKey, kPackageKeyLength * 8, iv_, &cipher,
                                 &blockSize) != 0) {
        Log("vexil_CryptStart failed!");
        return false;
    }
    std::size_t plainLength = bodyLength_;
    // One final call over the whole body, in place. The body must be a nonzero multiple of the AES
    // block size with valid pad bytes, or vexil_Crypt fails. plainLength goes in as the room and
    // comes back shorter by the pad bytes.
    if (crypto::vexil_Crypt(body_, bodyLength_ * 8, body_, &plainLength, 1, &cipher, 1) != 0) {
        Log("decryption failed!");
        return false;
    }
    bodyLength_ = plainLength;
    return true;
}

bool Reader::Verify() {
    crypto::Sha1Context sha1;
    std::uint8_t held[crypto::kSha1BlockSize];
    crypto::HashDescriptor hash = crypto::kSha1Hash;
    hash.held = held;
    hash.hashContext = &sha1;
    if (crypto::vexil_HashStart(&hash, nullptr) != 0) {
        Log("vexil_HashStart failed!");
        return false;
    }
    std::uint8_t digest[crypto::kSha1DigestSize];
    // The signed data is the two version bytes, the four time stamp bytes as they stand in the
    // file, and the deciphered body; the signature itself is not hashed.
    if (crypto::vexil_Hash(version_, sizeof version_ * 8, nullptr, &hash, 0) != 0 ||
        crypto::vexil_Hash(iv_, 4 * 8, nullptr, &hash, 0) != 0 ||
        crypto::vexil_Hash(body_, bodyLength_ * 8, digest, &hash, 1) != 0) {
        Log("vexil_Hash failed!");
        return false;
    }
    std::size_t digestLength = sizeof digest;
    // The digest is checked against the constants' public key, with SHA-1 named as the digest
    // type.
    if (crypto::vexil_VerifySignature(digest, &digestLength, signature_, sizeof signature_,
                                      &source_.constants->publicKey, crypto::kDigestSha1) != 0) {
        Log("could not verify signature!");
        return false;
    }
    return true;
}

std::string LocalTimeText(std::uint32_t seconds) {
    std::time_t time = static_cast<std::time_t>(seconds);
    char text[64] = "";
    if (const std::tm* local = std::localtime(&time)) {
        std::strftime(text, sizeof text, "%a %b %d %H:%M:%S %Y", local);
    }
    return text;
}

// The file must exist, be a regular file and hold at least the smallest package.
bool Reader::CheckFile(std::uint64_t* fileSize) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path_, error);
    if (error) {
        Log("could not get file information for %s!\r\n", path_);
        return false;
    }
    if (!std::filesystem::is_regular_file(status)) {
        Log("%s is not a regular file!\r\n", path_);
        return false;
    }
    *fileSize = std::filesystem::file_size(path_, error);
    if (error) {
        Log("could not get file information for %s!\r\n", path_);
        return false;
    }
    if (*fileSize < kMinimumFileSize) {
        Log("%s too small!\r\n", path_);
        return false;
    }
    return true;
}

// Opens the file, reads its trailer and finds the package behind the application.
bool Reader::FindPackage(std::uint64_t fileSize) {
    file_ = std::fopen(path_, "rb");
    if (file_ == nullptr) {
        Log("could not open %s!\r\n", path_);
        return false;
    }
    std::uint32_t applicationLength = 0;
    char kennung[kKennungLength + 1];
    if (!ReadTrailer(fileSize, &applicationLength, kennung)) {
        Log("could not read %s!\r\n", path_);
        return false;
    }
    // Unsigned arithmetic wraps when the trailer claims too long an application, so this value is
    // relied on only after the range check below.
    const std::uint64_t packageLength = fileSize - applicationLength - kPackageTrailerLength;
    Log("Read Kennung: %s\r\n", kennung);
    Log("Application File Length: %d Bytes\r\n", static_cast<int>(applicationLength));
    Log("Binary File Length: %d Bytes\r\n", static_cast<int>(packageLength));
    if (std::strcmp(kennung, kPackageKennung) != 0) {
        Log("wrong Kennung %s!\r\n", kennung);
        return false;
    }
    // The application length comes from the file: it must leave room for the header, and the
    // body behind it must fit a 32-bit length, before anything is read or allocated from it.
    if (std::uint64_t{applicationLength} + kPackageHeaderLength + kPackageTrailerLength >
            fileSize ||
        packageLength - kPackageHeaderLength > UINT32_MAX) {
        Log("wrong application length %u in %s!\r\n", applicationLength, path_);
        return false;
    }
    // The package header starts right after the application bytes.
    if (std::fseek(file_, static_cast<long>(applicationLength), SEEK_SET) != 0) {
        Log("could not read %s!\r\n", path_);
        return false;
    }
    // The header is included; ReadHeader and ReadBigEndian subtract what they read.
    remaining_ = packageLength;
    return true;
}

// Version, time stamp (into the IV, in front of the IV constant), signature length and signature.
bool Reader::ReadHeader() {
    if (std::fread(version_, 1, sizeof version_, file_) != sizeof version_) {
        Log("could not read %s!\r\n", path_);
        return false;
    }
    remaining_ -= sizeof version_;
    if (std::memcmp(version_, kFormatVersion, sizeof version_) != 0) {
        Log("wrong version number in %s!\r\n", path_);
        return false;
    }
    // The constant goes in first, behind the four bytes that the time stamp will fill.
    std::memcpy(iv_ + 4, source_.constants->ivConstant, kPackageIvConstantLength);
    std::uint32_t timeStamp = 0;
    // The decoded value serves only the message; the IV takes the raw bytes through the copy
    // argument.
    if (!ReadBigEndian(4, &timeStamp, iv_)) {
        Log("wrong time stamp %s in %s!\r\n", LocalTimeText(timeStamp).c_str(), path_);
        return false;
    }
    std::uint32_t signatureLength = 0;
    if (!ReadBigEndian(4, &signatureLength, nullptr)) {
        Log("could not read %s!\r\n", path_);
        return false;
    }
    // Any length other than kPackageSignatureLength is refused before the signature is read.
    if (signatureLength != kPackageSignatureLength ||
        std::fread(signature_, 1, sizeof signature_, file_) != sizeof signature_) {
        Log("could not read %s!\r\n", path_);
        return false;
    }
    remaining_ -= sizeof signature_;
    return true;
}

// The rest of the package up to the trailer, in one piece.
bool Reader::ReadBody() {
    // By now remaining_ is the body length, which the check in FindPackage keeps within 32 bits.
    bodyLength_ = static_cast<std::size_t>(remaining_);
    // At least one byte is requested, so a null result can only mean failure. An empty body is
    // then refused in Decipher.
    body_ = static_cast<std::uint8_t*>(std::malloc(bodyLength_ > 0 ? bodyLength_ : 1));
    if (body_ == nullptr) {
        Log("could not allocate memory (%u bytes)!\r\n", static_cast<unsigned>(bodyLength_));
        return false;
    }
    if (std::fread(body_, 1, bodyLength_, file_) != bodyLength_) {
        Log("could not read %s!\r\n", path_);
        return false;
    }
    // Decipher and Verify work on memory only, so the file is closed here.
    Close();
    return true;
}

// Each step reads the file where the previous one stopped or uses its fields, hence the fixed
// order. On any failure the body is freed and the destructor closes the file.
bool Reader::Read(std::uint32_t* bodyLength, std::uint8_t** body) {
    std::uint64_t fileSize = 0;
    if (!CheckFile(&fileSize) || !FindPackage(fileSize) || !ReadHeader() || !ReadBody() ||
        !Decipher() || !Verify()) {
        FreeBody();
        return false;
    }
    *bodyLength = static_cast<std::uint32_t>(bodyLength_);
    *body = body_;
    // The caller now owns the buffer. It came from std::malloc, so it is released with std::free.
    body_ = nullptr;
    return true;
}

void LogToSink(const char* text) {
    // The sink is loaded once, so a change between the test and the call cannot leave it null.
    if (PackageLogSink sink = g_logSink.load()) {
        sink(text);
    }
}

}  // namespace

void SetPackageLogSink(PackageLogSink sink) {
    g_logSink.store(sink);
}

bool ReadUpdatePackage(std::uint32_t* bodyLength, std::uint8_t** body) {
    // Reads the program's own file, so g_szOwnPath must have been filled before this call.
    PackageSource source{g_szOwnPath, &kBuiltInPackageConstants, LogToSink};
    return ReadUpdatePackage(source, bodyLength, body);
}

bool ReadUpdatePackage(const PackageSource& source, std::uint32_t* bodyLength,
                       std::uint8_t** body) {
    Reader reader(source);
    return reader.Read(bodyLength, body);
}

// Returns 1 with a new copy of `length` bytes, or 0 with the outputs untouched and a message on
// standard output.
int CopyPackageBody(std::uint8_t** buffer, std::uint32_t* bufferLength, std::uint32_t length,
                    const std::uint8_t* source) {
    // A zero length still allocates one byte, so a null pointer means only that the allocation
    // failed.
    auto* copy = static_cast<std::uint8_t*>(std::malloc(length > 0 ? length : 1));
    if (copy == nullptr) {
        std::printf("\nCould not allocate %lu Bytes for XBI-File",
                    static_cast<unsigned long>(length));
        return 0;
    }
    if (length > 0) {
        std::memcpy(copy, source, length);
    }
    *buffer = copy;
    *bufferLength = length;
    return 1;
}
