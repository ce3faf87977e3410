// The flash link: the fuzz input is the update loader's side of the line (answer bytes, its own
// command blocks, error reports 0x18), released answer by answer as the host writes (phone_line.h).
// The first byte chooses the exchange: one of the flash commands, the erase steps or the signature
// negotiation, as the update procedure runs them.
#include <array>
#include <cstdint>
#include <vector>

#include "flashlink/wseril1.h"
#include "flashlink/wseril2.h"
#include "flashlink/wseril3.h"
#include "tests/fuzz/phone_line.h"
#include "updlib/core/trace.h"
#include "updlib/wmob_err.h"
#include "xbi/signature_file.h"

namespace {

constexpr int kPort = 0;
constexpr int kSlot = 0;

// Both callbacks ignore their arguments and return 1 on every call, whatever progress the erase
// and image loops report.
int Progress(int, std::uint16_t, std::uint16_t) {
    return 1;
}
int ImageProgress(int, std::uint32_t) {
    return 1;
}

// A hash list and one signature entry of the sizes a real file has.
struct FileParts {
    // The vectors own the bytes that list.blocks and entry.blocks point into; they must not be
    // resized once those pointers are set.
    std::vector<std::uint8_t> hashBlocks;
    xbi::HashList list{};
    std::vector<std::uint8_t> signatureBlocks;
    xbi::SignatureEntry entry{};
};

FileParts& Parts() {
    static FileParts parts = [] {
        FileParts p;
        std::vector<std::uint8_t> hashes(100, 0x5A);
        // Each buffer is sized by CommandBlockBytes for its payload (100 hash bytes here, 128
        // signature bytes below) before BuildCommandBlocks fills it in place.
        p.hashBlocks.resize(xbi::CommandBlockBytes(hashes.size()));
        xbi::BuildCommandBlocks(p.hashBlocks.data(), hashes.data(), hashes.size(), 0x02, 0x03);
        p.list.blocks = p.hashBlocks.data();
        p.list.blockBytes = static_cast<std::uint32_t>(p.hashBlocks.size());
        std::vector<std::uint8_t> signature(128, 0xA5);
        p.signatureBlocks.resize(xbi::CommandBlockBytes(signature.size()));
        xbi::BuildCommandBlocks(p.signatureBlocks.data(), signature.data(), signature.size(), 0x04,
                                0x05);
        p.entry.keyId = 7;
        p.entry.signatureLength = 128;
        p.entry.blocks = p.signatureBlocks.data();
        p.entry.blockBytes = static_cast<std::uint32_t>(p.signatureBlocks.size());
        return p;
    }();
    return parts;
}

const xbi::HashList* HashList() {
    return &Parts().list;
}
// Any key id gets the one prepared entry.
const xbi::SignatureEntry* FindSignature(std::uint32_t) {
    return &Parts().entry;
}

void Exchange(std::uint8_t choice) {
    // Byte 200 gives 200 % 12 = 8, the signature negotiation; 11 and 23 fall to the default, a
    // single ReceiveValue.
    switch (choice % 12) {
    case 0:
        flashlink::RequestFlashSize(kPort);
        break;
    case 1:
        flashlink::RequestFlashCode(kPort, 1);
        break;
    case 2:
        flashlink::RequestSwVersion(kPort);
        break;
    case 3:
        flashlink::SendEndOfTransmission(kPort);
        break;
    case 4: {
        flashlink::CmdBlockBuffer block;
        flashlink::WaitForCmdBlock(kPort, &block, flashlink::kMsgLoaderReady, 5000);
        break;
    }
    case 5: {
        flashlink::CmdBlockBuffer block;
        flashlink::ReceiveCmdBlock(kPort, &block, flashlink::kStartAwaitAllFF, 2000);
        break;
    }
    case 6:
        flashlink::EraseWithNewConcept(kPort, kSlot, Progress);
        break;
    case 7: {
        std::vector<flashlink::BlockRange> ranges;
        const std::array<flashlink::EraseArea, 2> areas{
            {{0x000000, 0x0FFFFF}, {0x200000, 0x20FFFF}}};
        std::uint16_t count = 0;
        // EraseBlocks runs only when RequestEraseAreas returns true, with the ranges and count it
        // filled in.
        if (flashlink::RequestEraseAreas(kPort, ranges, areas, &count)) {
            flashlink::EraseBlocks(kPort, ranges, kSlot, count, Progress);
        }
        break;
    }
    case 8: {
        std::uint32_t state = 0;
        const flashlink::SignatureSource source{HashList, FindSignature};
        // StartHashing runs only after a successful negotiation and gets the state
        // NegotiateSignature left.
        if (flashlink::NegotiateSignature(kPort, state, source))
            flashlink::StartHashing(kPort, state);
        break;
    }
    case 9: {
        // Two data blocks of an image.
        static const std::vector<std::uint8_t> image = [] {
            std::vector<std::uint8_t> bytes;
            for (std::uint32_t address : {0x010000u, 0x010040u}) {
                // Each block has 3 address bytes high byte first, a length byte 64, 64 data bytes
                // 0x33 and a check byte, 69 bytes in all; 0x010040 gives 0x01, 0x00, 0x40.
                std::vector<std::uint8_t> block = {static_cast<std::uint8_t>(address >> 16),
                                                   static_cast<std::uint8_t>(address >> 8),
                                                   static_cast<std::uint8_t>(address), 64};
                block.resize(4 + 64, 0x33);
                std::uint8_t check = 0;
                // The check byte is the XOR of the 68 bytes before it. The 64 equal data bytes
                // cancel out, leaving the header's XOR: 0x01^0x40 = 0x41 for the first block and
                // 0x01 for the second.
                for (std::uint8_t b : block) check ^= b;
                block.push_back(check);
                bytes.insert(bytes.end(), block.begin(), block.end());
            }
            return bytes;
        }();
        flashlink::SendImage(kPort, image.data(), static_cast<std::uint32_t>(image.size()), 5000,
                             kSlot, ImageProgress);
        break;
    }
    case 10: {
        // Only three bytes are set; the other 97 are zero.
        static const std::uint8_t info[100] = {1, 2, 3};
        flashlink::SendAdditionalInfo(kPort, info, sizeof info);
        break;
    }
    default: {
        std::uint8_t value = 0;
        flashlink::ReceiveValue(kPort, &value, 2000);
        break;
    }
    }
}

}  // namespace

// Runs once before any input. The fake clock is installed before the first port opens, and
// kMobileErrorMessage blocks get their decoder for every later exchange.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::UseFakeClock();
    updlib::BindTraceSlot(kPort, kSlot);
    flashlink::RegisterCmdBlockHandler(updlib::kMobileErrorMessage, updlib::DecodeMobileError);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // The script is set before the port opens. Opening clears only the bytes waiting on the line,
    // and answer 0 comes with the host's first read or write.
    fuzz::SetPhoneScript(data + 1, size - 1);
    // A failed open aborts the run rather than skipping the input.
    if (flashlink::ComOpen(kPort, 115200, flashlink::kComNoParity) != 1) std::abort();
    Exchange(data[0]);
    flashlink::ComClose(kPort);
    return 0;
}
