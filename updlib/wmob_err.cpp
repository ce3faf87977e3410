#include "updlib/wmob_err.h"

#include "updlib/core/error_registry.h"
#include "updlib/core/trace.h"
#include "updlib/failure.h"

namespace updlib {
namespace {

constexpr const char* kModule = "wmob_err";
// The error number of every report of the phone: the report itself is told by its code.
constexpr std::int32_t kNumMobileError = 400;
// Codes of the reports the tables below do not hold: a failed write and a report not known here.
constexpr std::int32_t kErrProgramError = 0x0408;
constexpr std::int32_t kErrUnknownMobileError = 0x040C;

// Error classes of the report's first byte.
enum : std::uint8_t {
    kRamTestFF = 0x11,
    kRamTestPattern = 0x12,
    kRamTest00 = 0x13,
    kRamTestUnknown = 0x14,
    kEraseError = 0x60,
    kProgramError = 0x70,
    kFinalChecksum = 0x86,
    kUnknownFlash = 0x87,
    kNotSupported = 0xFF,
};

struct PlainReport {
    std::uint8_t errorClass;
    const char* text;
    std::int32_t code;
};

constexpr PlainReport kPlainReports[] = {
    {kRamTestFF, "Error on RAM-Test with FF ", 0x0400},
    {kRamTestPattern, "Error on RAM-Test with pattern", 0x0401},
    {kRamTest00, "Error on RAM-Test with 00", 0x0402},
    {kRamTestUnknown, "Unknown Error on RAM-Test", 0x0403},
    {kFinalChecksum, "check-sum-error final test", 0x0409},
    {kUnknownFlash, "unknown flash", 0x040A},
    {kNotSupported, "uuups, function until now not supported", 0x040B},
};

struct EraseReport {
    std::uint8_t kind;
    const char* text;
    std::int32_t code;
};

constexpr EraseReport kEraseReports[] = {
    {0x01, "Erase-Error Block %d : Vpp voltage range ", 0x0404},
    {0x02, "Erase-Error Block %d : Error in the command sequence", 0x0405},
    {0x03, "Erase-Error Block %d : Erase not possible", 0x0406},
    {0x10, "Erase-Error Block %d : Block does not exist", 0x0407},
};

void DecodeEraseError(Failure& fail, std::uint8_t kind, std::uint8_t block) {
    for (const EraseReport& report : kEraseReports) {
        if (report.kind != kind) continue;
        fail.Detail(report.text, block).Code(report.code, "d", block);
        return;
    }
}

}  // namespace

int DecodeMobileError(int port, std::uint8_t, std::uint8_t count, const std::uint8_t* params) {
    // Parameters the phone did not send read as 0 (the receive buffer holds 64 bytes).
    std::uint8_t p[5] = {};
    for (std::uint8_t i = 0; i < count && i < 5; ++i) p[i] = params[i];

    Failure fail(kModule, port, static_cast<std::uint32_t>(FindTraceSlot(port)));
    fail.Number(kNumMobileError);
    for (const PlainReport& report : kPlainReports) {
        if (report.errorClass != p[0]) continue;
        fail.Detail("%s", report.text).Code(report.code);
        return 0;
    }
    if (p[0] == kEraseError) {
        DecodeEraseError(fail, p[1], p[2]);
    } else if (p[0] == kProgramError) {
        fail.Detail("Byte-Program-Error Nr:  %d on adress %02X%02X%02X\n", p[1], p[2], p[3], p[4])
            .Code(kErrProgramError, "dXXX", p[1], p[2], p[3], p[4]);
    } else {
        fail.Detail("unknown Mobile-Error: %02X", p[0]).Code(kErrUnknownMobileError, "X", p[0]);
    }
    return 0;
}

}  // namespace updlib
