/*
 * Models flash memory over a borrowed byte buffer split into kBlockSize blocks, each with a
 * write-enable flag that starts cleared. Erasing a block fills it with 0xFF and enables it.
 * Writing only clears bits, so a bit goes from 0 back to 1 only by erasing.
 */
#include "sim/flash_memory.h"

#include <algorithm>

namespace sim {

// The block count rounds up, so a partial last block counts as a whole block with its own flag.
FlashMemory::FlashMemory(Bytes& cells)
    : cells_(cells), writable_((cells.size() + kBlockSize - 1) / kBlockSize, false) {}

std::uint32_t FlashMemory::size() const {
    return static_cast<std::uint32_t>(cells_.size());
}

std::uint32_t FlashMemory::blockCount() const {
    return static_cast<std::uint32_t>(writable_.size());
}

bool FlashMemory::erase(std::uint32_t block) {
    if (block >= blockCount()) return false;
    const std::size_t start = static_cast<std::size_t>(block) * kBlockSize;
    // Clamped so that erasing a partial last block stops at the end of the buffer.
    const std::size_t end = std::min<std::size_t>(start + kBlockSize, cells_.size());
    std::fill(cells_.begin() + start, cells_.begin() + end, 0xFF);
    writable_[block] = true;
    return true;
}

void FlashMemory::eraseAll() {
    for (std::uint32_t b = 0; b < blockCount(); ++b) erase(b);
}

bool FlashMemory::enableWrite(std::uint32_t block) {
    if (block >= blockCount()) return false;
    writable_[block] = true;
    return true;
}

void FlashMemory::enableWriteAll() {
    std::fill(writable_.begin(), writable_.end(), true);
}

void FlashMemory::protectAll() {
    std::fill(writable_.begin(), writable_.end(), false);
}

bool FlashMemory::write(std::uint32_t address, const std::uint8_t* data, std::size_t size) {
    // Written as `size > size() - address` so the sum address + size is never formed and cannot
    // overflow.
    if (address > cells_.size() || size > cells_.size() - address) return false;
    if (size == 0) return true;
    // Every block the range touches is checked before any byte changes, so a refused write leaves
    // the memory as it was.
    for (std::uint32_t b = address / kBlockSize; b <= (address + size - 1) / kBlockSize; ++b)
        if (!writable_[b]) return false;
    // AND models flash programming: a 0 bit in data clears the cell bit, a 1 leaves it unchanged.
    for (std::size_t i = 0; i < size; ++i) cells_[address + i] &= data[i];
    return true;
}

}  // namespace sim
