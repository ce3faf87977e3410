/*
 * Turns the signature file and the hash area into stored command blocks, in steps that must run in
 * order. SignatureTableBytes measures the memory, InitSignatureTable places the table at its start
 * with fill at its end, and BuildSignatureTable fills it: entries grow upwards behind the table,
 * and each entry's run of blocks goes downwards from fill. EntryReader is the one walker that both
 * measuring and building use, so both stop at the same entry. BuildHashList frames the hash list
 * the same way into a buffer whose capacity the caller takes from CommandBlockBytes.
 */
#include "xbi/signature_file.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "xbi/xbi_header.h"

namespace xbi {
namespace {

// Every command block starts with three bytes of this value.
constexpr std::uint8_t kBlockAddress = 0xFF;

// False when size is shorter than the magic, so memcmp never reads past the data.
bool StartsWith(const std::uint8_t* data, std::size_t size, std::string_view magic) {
    return size >= magic.size() && std::memcmp(data, magic.data(), magic.size()) == 0;
}

std::uint32_t U32BigEndian(const std::uint8_t* d) {
    return std::uint32_t{d[0]} << 24 | std::uint32_t{d[1]} << 16 | std::uint32_t{d[2]} << 8 | d[3];
}
std::uint16_t U16LittleEndian(const std::uint8_t* d) {
    return static_cast<std::uint16_t>(d[0] | d[1] << 8);
}

// One entry of the signature file, as far as it lies inside the file.
struct FileEntry {
    std::uint32_t keyId = 0;
    std::uint16_t length = 0;
    const std::uint8_t* signature = nullptr;
};

// Walks the entries of a signature file of size bytes behind its magic.
class EntryReader {
public:
    // Starts behind the magic. Both callers construct it only after StartsWith has checked the
    // length, so pos_ never exceeds size_ and the subtractions in Next cannot wrap.
    EntryReader(const std::uint8_t* data, std::uint32_t size)
        : data_(data), size_(size), pos_(kSignatureFileMagic.size()) {}

    // kSignatureOk with the next entry, or with keyId 0 at the end entry; kSignatureEntryOutside
    // when the entry reaches behind the file.
    int Next(FileEntry& entry) {
        // Each bound is tested as the remaining bytes rather than as pos_ plus a count, so a large
        // length cannot overflow the comparison.
        if (size_ - pos_ < 4) return kSignatureEntryOutside;
        entry.keyId = U32BigEndian(data_ + pos_);
        pos_ += 4;
        // The end entry has no length or signature field, so entry.length and entry.signature keep
        // the values of the previous entry.
        if (entry.keyId == 0) return kSignatureOk;
        if (size_ - pos_ < 2) return kSignatureEntryOutside;
        entry.length = U16LittleEndian(data_ + pos_);
        pos_ += 2;
        if (size_ - pos_ < entry.length) return kSignatureEntryOutside;
        entry.signature = data_ + pos_;
        pos_ += entry.length;
        return kSignatureOk;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_;
};

}  // namespace

// Example: m = 130 needs three blocks (60, 60 and 10 data bytes), so 130 + 9 * 3 = 157 bytes; m =
// 0 gives 0.
std::size_t CommandBlockBytes(std::size_t m) {
    return m + kCommandBlockOverhead * ((m + kBlockDataBytes - 1) / kBlockDataBytes);
}

std::size_t BuildCommandBlocks(std::uint8_t* out, const std::uint8_t* data, std::size_t m,
                               std::uint8_t subMore, std::uint8_t subLast) {
    std::uint8_t* p = out;
    for (std::size_t offset = 0; offset < m; offset += kBlockDataBytes) {
        // Only the last block can be short: for m = 130 the chunks are 60, 60 and 10.
        const std::size_t chunk = std::min(kBlockDataBytes, m - offset);
        std::uint8_t* block = p;
        *p++ = kBlockAddress;
        *p++ = kBlockAddress;
        *p++ = kBlockAddress;
        *p++ = static_cast<std::uint8_t>(chunk + 4);
        *p++ = kSignatureMessage;
        *p++ = offset + chunk < m ? subMore : subLast;
        *p++ = static_cast<std::uint8_t>(offset & 0xFF);
        *p++ = static_cast<std::uint8_t>(offset >> 8 & 0xFF);
        std::memcpy(p, data + offset, chunk);
        p += chunk;
        std::uint8_t check = 0;
        // The check byte is the XOR of every byte of the block before it, from the first 0xFF
        // through the last data byte.
        for (const std::uint8_t* b = block; b < p; ++b) check ^= *b;
        *p++ = check;
    }
    // Equals CommandBlockBytes(m), since each block adds its chunk plus nine bytes.
    return static_cast<std::size_t>(p - out);
}

int DetectSignatureFile(std::uint32_t& length, const std::uint8_t* data, std::uint32_t size) {
    length = 0;
    // Result 1 means there is no signature file, and length stays 0.
    if (!StartsWith(data, size, kSignatureFileMagic)) return 1;
    const std::uint8_t* from = data + kSignatureFileMagic.size();
    const std::uint8_t* end = data + size;
    // The search starts behind the signature-file magic and yields end when no XBI magic follows,
    // which makes length equal to size.
    const std::uint8_t* found = std::search(from, end, kXbiMagic.begin(), kXbiMagic.end());
    length = static_cast<std::uint32_t>(found - data);
    return 0;
}

std::size_t SignatureTableBytes(const std::uint8_t* data, std::uint32_t length) {
    std::size_t bytes = sizeof(SignatureTable);
    if (!StartsWith(data, length, kSignatureFileMagic)) return bytes;
    EntryReader reader(data, length);
    FileEntry entry;
    // Stops at the end entry or at the first entry that reaches past length. BuildSignatureTable
    // stops at the same entry, so the memory is sized for exactly the entries it stores.
    while (reader.Next(entry) == kSignatureOk && entry.keyId != 0) {
        bytes += sizeof(SignatureEntry) + CommandBlockBytes(entry.length);
    }
    return bytes;
}

SignatureTable* InitSignatureTable(void* memory, std::size_t bytes) {
    auto* table = new (memory) SignatureTable;
    table->fill = static_cast<std::uint8_t*>(memory) + bytes;
    return table;
}

int BuildSignatureTable(SignatureTable& table, const std::uint8_t* data, std::uint32_t length) {
    if (!StartsWith(data, length, kSignatureFileMagic)) return kSignatureBadMagic;
    EntryReader reader(data, length);
    FileEntry entry;
    for (;;) {
        if (const int result = reader.Next(entry); result != kSignatureOk) return result;
        if (entry.keyId == 0) return kSignatureOk;
        const std::size_t blockBytes = CommandBlockBytes(entry.length);
        // slot is the end of the entry about to be written, and the blocks must fit between it and
        // fill. Example: with fill 400 bytes above slot and a 157-byte run, fill drops by 157 and
        // 243 bytes remain.
        auto* slot = reinterpret_cast<std::uint8_t*>(table.entries() + table.count + 1);
        // The first test keeps the subtraction from wrapping when fill already lies below slot.
        if (table.fill < slot || static_cast<std::size_t>(table.fill - slot) < blockBytes) {
            return kSignatureEntryOutside;
        }
        table.fill -= blockBytes;
        BuildCommandBlocks(table.fill, entry.signature, entry.length, kSubSignaturePart,
                           kSubSignatureLast);
        // The entry is written only after its blocks fit, so count covers complete entries only.
        new (table.entries() + table.count) SignatureEntry{
            entry.keyId, entry.length, static_cast<std::uint32_t>(blockBytes), table.fill};
        ++table.count;
    }
}

// Linear search; with duplicate key IDs the earliest entry in file order wins.
const SignatureEntry* FindTableEntry(const SignatureTable& table, std::uint32_t keyId) {
    const SignatureEntry* entries = table.entries();
    for (std::uint32_t i = 0; i < table.count; ++i) {
        if (entries[i].keyId == keyId) return &entries[i];
    }
    return nullptr;
}

int BuildHashList(HashList& list, const std::uint8_t* area, std::uint32_t listLength) {
    if (std::memcmp(area, kHashAreaMagic.data(), kHashAreaMagic.size()) != 0)
        return kHashListBadMagic;
    // The four parameters follow the magic directly: two single bytes, then two little-endian
    // words, six bytes in all that end at kHashAreaHead.
    const std::uint8_t* parameters = area + kHashAreaMagic.size();
    list.parameterByte1 = parameters[0];
    list.parameterByte2 = parameters[1];
    list.parameterWord1 = U16LittleEndian(parameters + 2);
    list.parameterWord2 = U16LittleEndian(parameters + 4);
    // On entry, list.blockBytes is the capacity of list.blocks; it is overwritten below with the
    // bytes actually written.
    if (CommandBlockBytes(listLength) > list.blockBytes) return kHashListNoRoom;
    const std::size_t written = BuildCommandBlocks(list.blocks, area + kHashAreaHead, listLength,
                                                   kSubHashListPart, kSubHashListLast);
    list.blockBytes = static_cast<std::uint32_t>(written);
    return kHashListOk;
}

}  // namespace xbi
