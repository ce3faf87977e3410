// The bitmap class and its run-length coding: the fuzz input is a packed bitmap (information
// header, colour table, bits) or, by the first byte, a bitmap file or run-length data alone.
// Whatever CDib accepts is drawn, compressed and expanded again, as a caller may do.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "platform/gui/messages.h"
#include "platform/gui/recording_dc.h"
#include "platform/gui/testing.h"
#include "ui/dib.h"
#include "ui/rle.h"

namespace {

// A palette selected into a device context must outlive the selection, so each step that may
// replace the bitmap's palette gets a context of its own, as each repaint of the wizard does.
void Use(CDib& dib) {
    {
        CRecordingDC dc(16, 16);
        dib.RealizePaletteIn(&dc);
        dib.Draw(&dc, CPoint(0, 0), CSize(16, 16));
    }
    bool compressed = false;
    {
        CRecordingDC dc(16, 16);
        compressed = dib.Compress(&dc, TRUE);
    }
    if (compressed) {
        {
            CRecordingDC dc(16, 16);
            dib.Draw(&dc, CPoint(0, 0), CSize(16, 16));
        }
        CRecordingDC dc(16, 16);
        dib.Compress(&dc, FALSE);
    }
    std::ostringstream out;
    dib.Write(out);
}

void DecodeRuns(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return;
    const int width = data[0] % 64;
    const int height = data[1] % 64;
    std::vector<std::uint8_t> image;
    std::span<const std::uint8_t> runs(data + 2, size - 2);
    ui::rle::Decode8(runs, width, height, image);
    if (image.size() != ui::rle::RowStride(width, 8) * static_cast<std::size_t>(height))
        std::abort();
    std::vector<std::uint8_t> again;
    ui::rle::Decode8(ui::rle::Encode8(image, width, height), width, height, again);
    if (again != image) std::abort();
    ui::rle::Decode4(runs, width, height, image);
    if (image.size() != ui::rle::RowStride(width, 4) * static_cast<std::size_t>(height))
        std::abort();
    ui::rle::Decode4(ui::rle::Encode4(image, width, height), width, height, again);
    if (again != image) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    gui::testing::EnsureApplication();
    // The class reports unusable data in a message box; here it is only counted.
    gui::testing::SetMessageBoxHandler(
        [](std::string_view, std::string_view, UINT) { return IDOK; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t mode = data[0] % 3;
    ++data;
    --size;
    if (mode == 2) {
        DecodeRuns(data, size);
        return 0;
    }
    CDib dib;
    if (mode == 0) {
        // A packed bitmap of exactly the input's size; the class bounds what the header may claim.
        auto* packed = new std::uint8_t[size == 0 ? 1 : size];
        std::copy(data, data + size, packed);
        if (!dib.AttachMemory(packed, TRUE, nullptr, size)) return 0;
    } else {
        std::istringstream file(std::string(reinterpret_cast<const char*>(data), size));
        if (!dib.Read(file)) return 0;
    }
    Use(dib);
    return 0;
}
