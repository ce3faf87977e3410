/*
 * Implements the pieces the parts of the simulated phone share: a book of the scenario's faults
 * that counts down how often each may still strike, the step that lets a line fault strike through
 * the phone's control, the phone memory built from a scenario, and an XOR over a byte range.
 * take() and takeLine() look in the same entries, but each sees only its own kind of fault, so
 * neither uses up the other's.
 */
#include "sim/phone_parts.h"

namespace sim {

// Each entry starts with the scenario's count as its strikes left; an entry with a count of 0
// never strikes.
FaultBook::FaultBook(const std::vector<Fault>& faults) {
    for (const Fault& f : faults) entries_.push_back({f, f.count});
}

std::optional<Fault> FaultBook::take(const std::string& point, std::optional<std::uint32_t> index) {
    return takeIf(point, index, false);
}

std::optional<Fault> FaultBook::takeLine(const std::string& point,
                                         std::optional<std::uint32_t> index) {
    return takeIf(point, index, true);
}

std::optional<Fault> FaultBook::takeIf(const std::string& point, std::optional<std::uint32_t> index,
                                       bool line) {
    // Entries are searched in scenario order and the first with strikes left wins, so two faults
    // at one point strike one after the other once the first is used up.
    for (Entry& e : entries_) {
        if (e.left == 0 || e.fault.point != point || isLineFault(e.fault.action) != line) continue;
        // A fault that names an index matches only a call with that same index; a fault without
        // one matches every call at its point.
        if (e.fault.index && (!index || *e.fault.index != *index)) continue;
        --e.left;
        return e.fault;
    }
    return std::nullopt;
}

// Ignores the strikes left and the line/answer split, so a used-up fault still counts as given.
bool FaultBook::has(const std::string& point, const std::string& action) const {
    for (const Entry& e : entries_)
        if (e.fault.point == point && e.fault.action == action) return true;
    return false;
}

bool strikeLineFault(PhoneMemory& memory, PhoneControl& control, const std::string& point,
                     std::optional<std::uint32_t> index, const Bytes& busy) {
    const std::optional<Fault> fault = memory.faults.takeLine(point, index);
    if (!fault) return false;
    control.lineFault(*fault, busy);
    return fault->action != "slow";  // a slow phone handles the input and answers it late
}

// Flash size is flashMbit * 131072 bytes, e.g. 64 Mbit gives 8388608 bytes.
PhoneMemory::PhoneMemory(const Scenario& s)
    // The old software reads as 0x00 (a write without erase shows), a blank phone's flash as
    // erased.
    : scenario(s),
      software(s.software),
      faults(s.faults),
      flash(static_cast<std::size_t>(s.flashMbit) * 131072,
            s.software == Software::Blank ? 0xFF : 0x00) {
    // front() needs a non-empty eeprom142b; the block's value is its first byte.
    eeprom[kUpdateRequestBlock] = EepromBlock{s.eeprom142b.front(), s.eeprom142b};
    if (s.software == Software::Blank) {
        version = SoftwareVersion{0xFF, std::string(8, '\xFF'), std::string(16, '\xFF')};
    } else {
        version = SoftwareVersion{s.svn, s.compileDate, s.productType};
    }
}

PhoneControl::~PhoneControl() = default;

// XOR of every byte, 0 for size 0; e.g. {0x01, 0x02, 0x04} gives 0x07.
std::uint8_t xorOf(const std::uint8_t* data, std::size_t size) {
    std::uint8_t x = 0;
    for (std::size_t i = 0; i < size; ++i) x ^= data[i];
    return x;
}

}  // namespace sim
