/*
 * Implements vqpkg inspect, which prints one JSON object describing a software image or an update
 * package. A file whose start matches neither image magic is opened as a package with
 * ReadUpdatePackage, using the built-in constants or those made from --keys. Its body then follows
 * the same path as a bare image. The library is put in update-loader mode, ReadSoftwareFile parses
 * the bytes, and the header, software info, signature table, hash list and data part are read back
 * from the library's state. Json builds the text in memory and Report prints it once. The exit
 * code is 0 on success, 1 when the package is refused or the image fails, and 2 for usage or
 * unreadable input.
 */
#include "tools/vqpkg/inspect.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "package/builtin_constants.h"
#include "package/package_reader.h"
#include "tools/vqpkg/key_constants.h"
#include "tools/vqpkg/key_set.h"
#include "updlib/core/error_registry.h"
#include "updlib/libif.h"
#include "xbi/heaplib.h"
#include "xbi/software_file.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A small JSON writer: objects and arrays with members in the order they are added.
class Json {
public:
    // A null name opens an array element or the top-level object. first_ is reset so the first
    // member inside gets no comma.
    void Open(const char* name, char bracket) {
        Key(name);
        out_ += bracket;
        first_ = true;
    }
    void Close(char bracket) {
        out_ += bracket;
        // Clearing first_ gives the container's next sibling a leading comma.
        first_ = false;
    }
    void Number(const char* name, std::uint64_t value) {
        Key(name);
        out_ += std::to_string(value);
    }
    void Hex(const char* name, std::uint32_t value, int digits) {
        char text[16];
        // Written as a JSON string padded to digits, e.g. 0x1A with 6 digits gives "0x00001A". The
        // buffer holds the widest case, 0x plus 8 digits.
        std::snprintf(text, sizeof text, "0x%0*X", digits, value);
        String(name, text);
    }
    void String(const char* name, std::string_view text) {
        Key(name);
        out_ += '"';
        for (const char c : text) {
            const auto byte = static_cast<unsigned char>(c);
            if (c == '"' || c == '\\') {
                out_ += '\\';
                out_ += c;
            } else if (byte < 0x20 || byte >= 0x7F) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
                out_ += escaped;
            } else {
                out_ += c;
            }
        }
        out_ += '"';
    }
    void Null(const char* name) {
        Key(name);
        out_ += "null";
    }
    const std::string& text() const { return out_; }

private:
    void Key(const char* name) {
        // Emits the separator before every value except the first in a container. Names are
        // written without escaping.
        if (!first_) out_ += ',';
        first_ = false;
        if (name != nullptr) {
            out_ += '"';
            out_ += name;
            out_ += "\":";
        }
    }
    std::string out_;
    bool first_ = true;
};

// False when the data is shorter than the magic, so the compare never reads past the end.
bool StartsWith(const Bytes& data, std::string_view magic) {
    return data.size() >= magic.size() && std::memcmp(data.data(), magic.data(), magic.size()) == 0;
}

// The message of an error entry with its arguments filled in, conversion by conversion.
std::string FormatMessage(const char* format, const updlib::ErrorEntry& entry) {
    std::string out;
    // letter walks argTypes, while integers and texts walk the entry's two argument arrays
    // separately. So the n-th string conversion takes the n-th text argument, wherever it appears.
    std::size_t letter = 0, integers = 0, texts = 0;
    for (const char* p = format; *p != '\0'; ++p) {
        if (*p != '%') {
            out += *p;
            continue;
        }
        const char* start = p++;
        while (*p != '\0' && std::strchr("diouxXcsfegpn%", *p) == nullptr) ++p;
        if (*p == '\0') break;
        if (*p == '%') {
            out += '%';
            continue;
        }
        const std::string conversion(start, p + 1);
        // Conversions past the end of argTypes are treated as integers.
        const char type = letter < std::strlen(entry.argTypes) ? entry.argTypes[letter++] : 'd';
        char text[2100];
        if (type == 's' || type == 'S') {
            std::snprintf(text, sizeof text, "%s",
                          texts < updlib::kTextArgCount ? entry.textArgs[texts++] : "");
        } else {
            // Size letters of the template (l, h) do not change a 32-bit argument.
            std::string plain;
            for (const char c : conversion) {
                if (c != 'l' && c != 'h') plain += c;
            }
            // A string conversion whose argument is an integer prints with d, e.g. "%5ls" becomes
            // "%5d".
            if (plain.back() == 's' || plain.back() == 'S') plain.back() = 'd';
            const int value = integers < updlib::kIntArgCount ? entry.intArgs[integers++] : 0;
            std::snprintf(text, sizeof text, plain.c_str(), value);
        }
        out += text;
    }
    return out;
}

// The Hex widths fix the digit count: 6 for the addresses and ranges, 8 for the word fields, and 2
// for svn and flashCodeRequest. Locators and text elements print only as counts.
void PrintHeader(Json& json, const xbi::XbiHeader& h) {
    json.Open("header", '{');
    json.Number("formatVersion", h.formatVersion);
    json.Number("requiredLibraryVersion", h.requiredLibraryVersion);
    json.String("projectName", h.projectName);
    json.String("productType", h.productType);
    json.String("secondProductText", h.secondProductText);
    json.String("thirdProductText", h.thirdProductText);
    json.String("thirdNameText", h.thirdNameText);
    json.String("fourthNameText", h.fourthNameText);
    json.String("fifthNameText", h.fifthNameText);
    json.String("sixthNameText", h.sixthNameText);
    json.String("compileDate", h.compileDate);
    json.String("compileTime", h.compileTime);
    json.String("secondDate", h.secondDate);
    json.String("secondTime", h.secondTime);
    json.String("oldDate", h.oldDate);
    json.String("oldTime", h.oldTime);
    json.String("fourthDate", h.fourthDate);
    json.String("fourthTime", h.fourthTime);
    json.Hex("svn", h.svn, 2);
    json.Hex("versionWord", h.versionWord, 8);
    json.Number("swType", h.swType);
    json.Number("projectClass", h.projectClass);
    json.Number("softwareSize", h.softwareSize);
    json.Hex("bgjAddress", h.bgjAddress, 6);
    json.Hex("flashCodeRequest", h.flashCodeRequest, 2);
    json.Hex("splitBase", h.splitBase, 8);
    json.Hex("splitId", h.splitId, 8);
    json.Number("parameterA0", h.parameterA0);
    json.Number("compressionType", h.compressionType);
    json.Open("languageGroups", '[');
    // A null name writes bare values into the array.
    for (const auto value : h.languageGroup) json.Number(nullptr, value);
    json.Close(']');
    json.Number("additionalDataLength", h.additionalDataLength);
    json.Number("mapInfoLength", h.mapInfoLength);
    json.Number("mapInfoComplete", h.mapInfoComplete);
    json.Number("hashAreaSize", h.hashAreaSize);
    json.Number("locators", h.locatorList.size());
    json.Number("textElements", h.textElementList.size());
    json.Open("eraseList", '[');
    for (const auto& range : h.eraseList) {
        json.Open(nullptr, '{');
        json.Hex("start", range.start, 6);
        json.Hex("end", range.end, 6);
        json.Close('}');
    }
    json.Close(']');
    json.Open("splitList", '[');
    for (const auto& split : h.splitList) {
        json.Open(nullptr, '{');
        json.Hex("start", split.start, 6);
        json.Hex("end", split.end, 6);
        json.Number("kind", split.kind);
        json.String("name", split.name);
        json.Close('}');
    }
    json.Close(']');
    json.Close('}');
}

void PrintSwInfo(Json& json, const xbi::SwInfo& info) {
    json.Open("swInfo", '{');
    json.String("productType", info.productType);
    json.String("projectName", info.projectName);
    json.String("svn", info.svn);
    json.String("compileDate", info.compileDate);
    json.String("compileTime", info.compileTime);
    json.String("swType", info.swTypeName);
    json.String("splitKind", info.splitKind);
    json.String("splitName", info.splitName);
    json.Close('}');
}

std::size_t BlockCount(std::uint32_t bytes) {
    // Rounds up, so one byte past a full block adds a block, and 0 bytes give 0 blocks.
    return (bytes + xbi::kBlockDataBytes - 1) / xbi::kBlockDataBytes;
}

void PrintSignatures(Json& json) {
    const xbi::SignatureTable* table = xbi::GetSignatureTable();
    // The library may hold no signature table, and then the member is written as null instead of
    // omitted.
    if (table == nullptr) {
        json.Null("signatureTable");
        return;
    }
    json.Open("signatureTable", '[');
    for (std::uint32_t i = 0; i < table->count; ++i) {
        const xbi::SignatureEntry& entry = table->entries()[i];
        json.Open(nullptr, '{');
        json.Hex("keyId", entry.keyId, 8);
        json.Number("signatureLength", entry.signatureLength);
        json.Number("blockBytes", entry.blockBytes);
        // The block count comes from the signature's length, not from blockBytes.
        json.Number("blocks", BlockCount(entry.signatureLength));
        json.Close('}');
    }
    json.Close(']');
}

void PrintHashList(Json& json, std::uint32_t hashAreaSize) {
    const xbi::HashList* list = xbi::GetHashList();
    if (list == nullptr) {
        json.Null("hashList");
        return;
    }
    json.Open("hashList", '{');
    json.Number("parameterByte1", list->parameterByte1);
    json.Number("parameterByte2", list->parameterByte2);
    json.Number("parameterWord1", list->parameterWord1);
    json.Number("parameterWord2", list->parameterWord2);
    json.Number("blockBytes", list->blockBytes);
    // The hash list is the hash area less its fixed head.
    const std::uint32_t listLength = hashAreaSize - xbi::kHashAreaHead;
    json.Number("listLength", listLength);
    json.Number("blocks", BlockCount(listLength));
    json.Close('}');
}

void PrintDataPart(Json& json) {
    const std::uint8_t* data = xbi::GetHeapData();
    const std::uint32_t length = xbi::GetDataBytesToSend();
    std::size_t blocks = 0, commandBlocks = 0, dataBytes = 0;
    bool haveFirst = false;
    std::uint32_t firstAddress = 0;
    // The data part was checked block by block when the file was read.
    for (std::uint32_t at = 0; at < length; at += data[at + 3] + 5u) {
        ++blocks;
        const std::uint32_t address =
            std::uint32_t{data[at]} << 16 | data[at + 1] << 8 | data[at + 2];
        // Address 0xFFFFFF marks a command block. It is counted apart and kept out of dataBytes
        // and the first address.
        if (address == 0xFFFFFF) {
            ++commandBlocks;
            continue;
        }
        dataBytes += data[at + 3];
        if (!haveFirst) firstAddress = address;
        haveFirst = true;
    }
    json.Open("dataPart", '{');
    json.Number("length", length);
    json.Number("blocks", blocks);
    json.Number("commandBlocks", commandBlocks);
    json.Number("dataBytes", dataBytes);
    // firstAddress is null when every block is a command block, or the data part is empty.
    if (haveFirst)
        json.Hex("firstAddress", firstAddress, 6);
    else
        json.Null("firstAddress");
    json.Close('}');
}

int Report(const Json& json, int exitCode) {
    std::printf("%s\n", json.text().c_str());
    return exitCode;
}

}  // namespace

int RunInspect(const CommandArgs& args) {
    ParsedArgs parsed;
    std::string error;
    // Exactly one file must be named. When the parse itself failed, its error is printed before
    // the usage.
    if (!ParseArgs(args, {"keys"}, &parsed, &error) || parsed.positional.size() != 1) {
        if (!error.empty()) std::fprintf(stderr, "vqpkg inspect: %s\n", error.c_str());
        std::fprintf(stderr, "usage: vqpkg inspect FILE [--keys DIR]\n");
        return 2;
    }
    const std::string& path = parsed.positional[0];
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "vqpkg inspect: cannot read %s\n", path.c_str());
        return 2;
    }
    Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    Json json;
    json.Open(nullptr, '{');
    json.String("file", path);
    // Only the two image magics are taken as an image; anything else is tried as a package.
    const bool isXbi =
        StartsWith(data, xbi::kXbiMagic) || StartsWith(data, xbi::kSignatureFileMagic);
    json.String("kind", isXbi ? "xbi" : "package");
    if (!isXbi) {
        KeySet keys;
        std::unique_ptr<LoadedKeyConstants> loaded;
        const PackageConstants* constants = &kBuiltInPackageConstants;
        if (parsed.options.count("keys")) {
            if (!LoadKeySet(parsed.options["keys"], &keys, &error)) {
                std::fprintf(stderr, "vqpkg inspect: %s\n", error.c_str());
                return 2;
            }
            // constants points into loaded, so loaded must live until ReadUpdatePackage returns,
            // which it does by sharing this scope.
            loaded = std::make_unique<LoadedKeyConstants>(keys);
            constants = &loaded->constants;
        }
        std::string log;
        const PackageSource source{path.c_str(), constants,
                                   [&log](const char* text) { log += text; }};
        std::uint32_t bodyLength = 0;
        std::uint8_t* body = nullptr;
        if (!ReadUpdatePackage(source, &bodyLength, &body)) {
            json.String("package", "refused");
            json.String("log", log);
            json.Close('}');
            return Report(json, 1);
        }
        // The body is copied and released with free, so from here a package body is handled
        // exactly like an image read straight from a file.
        data.assign(body, body + bodyLength);
        std::free(body);
    }

    updlib::CheckInterfaceVersion(updlib::kInterfaceMajor, updlib::kInterfaceMinor);
    // The library is set up before parsing: interface version checked, then update-loader mode.
    updlib::SetUpdateMode(updlib::kModeUpdateLoader);
    xbi::SwInfo info{};
    const int result = xbi::ReadSoftwareFile(
        info, data.data(), static_cast<std::uint32_t>(data.size()), updlib::kLibraryAnswers);
    json.Number("result", static_cast<std::uint64_t>(result));
    // A result of 0 is failure. Slot 0's last error is looked up for its message, which stays
    // empty when the code has no table row.
    if (result == 0) {
        const updlib::ErrorEntry entry = updlib::GetLastSlotError(0);
        const updlib::ErrorTableRow* row = updlib::FindErrorTableRow(entry.code);
        json.Hex("errorCode", static_cast<std::uint32_t>(entry.code), 4);
        json.String("message", row != nullptr ? FormatMessage(row->message, entry) : std::string());
        json.Close('}');
        // Released on both exits, after everything that reads the library's state has run.
        xbi::ReleaseSoftwareFile();
        return Report(json, 1);
    }
    PrintHeader(json, xbi::GetXbiHeader());
    PrintSwInfo(json, info);
    PrintSignatures(json);
    PrintHashList(json, xbi::GetXbiHeader().hashAreaSize);
    PrintDataPart(json);
    // Closes the top-level object opened at the start, which each exit path does before Report.
    json.Close('}');
    xbi::ReleaseSoftwareFile();
    return Report(json, 0);
}
