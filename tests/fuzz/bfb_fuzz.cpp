// The BFB link: the fuzz input is the phone's normal software on the line (its "OK" to the mode
// switch, BFB frames with service answers and EEPROM block answers), released answer by answer as
// the host writes (phone_line.h). The first byte chooses the exchange: the whole pre-check, the
// test of the new software, or one service command on an open port.
#include <cstdint>
#include <cstdlib>

#include "bfb/bfb_block.h"
#include "bfb/bfb_frame.h"
#include "bfb/bfb_mode.h"
#include "bfb/bfb_port.h"
#include "bfb/bfb_service.h"
#include "bfb/wbfbstat.h"
#include "tests/bfb/xbi_fixture.h"
#include "tests/fuzz/phone_line.h"
#include "updlib/callbacks.h"
#include "xbi/software_file.h"

namespace {

constexpr int kPort = 0;
constexpr int kSlot = 0;

int Progress(int, int, int) {
    return 1;
}
int AcceptSoftware(int, const xbi::SwInfo*, const xbi::SwInfo*) {
    return 1;
}

void OneCommand(bfb::BfbHandle handle, std::uint8_t choice) {
    switch (choice % 13) {
    case 0:
        bfb::SetBfbMode(handle);
        break;
    case 1:
        bfb::BfbPing(handle);
        break;
    case 2:
        bfb::BfbGetVoltage(handle);
        break;
    case 3:
        bfb::BfbGetSvn(handle);
        break;
    case 4: {
        char productType[bfb::kProductTypeSize];
        bfb::BfbGetProductType(handle, productType);
        break;
    }
    case 5: {
        char compileDate[bfb::kCompileDateSize];
        bfb::BfbGetCompileDate(handle, compileDate);
        break;
    }
    case 6:
        bfb::BfbRequestCustomerReboot(handle, 115200);
        break;
    case 7: {
        std::uint32_t putCount = 0;
        char directory[bfb::kDirectorySize + 1];
        bfb::BfbGetPutCount(handle, &putCount, directory);
        break;
    }
    case 8: {
        std::uint16_t length = 0;
        std::uint8_t value = 0;
        bfb::BlockBuffer block{};
        bfb::BfbReadBlock(handle, 0x142B, &length, &value, block);
        break;
    }
    case 9: {
        static const bfb::BlockBuffer record{};
        bfb::BfbWriteBlock(handle, 0x142B, bfb::kBlockBufferSize, 0, record.data());
        break;
    }
    case 10: {
        char line[64];
        bfb::BfbReadLine(handle, sizeof line, line);
        break;
    }
    case 11: {
        bfb::BfbFrame frame;
        bfb::BfbReceiveFrameRetry(handle, frame);
        break;
    }
    default:
        bfb::WMobileOn(handle);
        break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::UseFakeClock();
    // The pre-check compares the phone with the software file the host has read.
    if (!bfbtest::LoadSoftware({})) std::abort();
    updlib::InstallBfbCallbacks(Progress, Progress);
    updlib::InstallSoftwareInfoCallback(AcceptSoftware, updlib::kSoftwareInfoAtPrecheck);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    fuzz::SetPhoneScript(data + 1, size - 1);
    bfb::BfbResetBlockStatus();
    const std::uint8_t choice = data[0];
    if (choice % 16 == 14) {
        std::uint16_t voltage = 0;
        bfb::BfbPrecheck(kSlot, kPort, &voltage, 115200);
    } else if (choice % 16 == 15) {
        bfb::BfbTestNewSoftware(kSlot, kPort);
    } else {
        const bfb::BfbHandle handle = bfb::WComOpen(kPort, 57600);
        if (handle == bfb::kInvalidBfbHandle) std::abort();
        OneCommand(handle, choice);
        bfb::WComClose(handle);
    }
    return 0;
}
