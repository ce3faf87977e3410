// CDib: attaching, sizes, palettes, drawing, files, and run-length compression.
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/gui/recording_dc.h"
#include "platform/gui/testing.h"
#include "platform/os/global_memory.h"
#include "tests/ui/support.h"
#include "ui/dib.h"
#include "ui/rle.h"

namespace {

using uitest::UiTest;

// A packed bitmap: header, colour table, bits.
std::vector<std::uint8_t> Packed(int width, int height, int bits, DWORD headerSize = 40,
                                 DWORD clrUsed = 0, DWORD compression = BI_RGB,
                                 std::vector<std::uint8_t> image = {}) {
    // biSizeImage stays 0 for BI_RGB, where the size follows from the sides. Compressed images get
    // the length of the image bytes passed in.
    BITMAPINFOHEADER h{};
    h.biSize = headerSize;
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = static_cast<WORD>(bits);
    h.biCompression = compression;
    h.biSizeImage = compression == BI_RGB ? 0 : static_cast<DWORD>(image.size());
    h.biClrUsed = clrUsed;
    // The table length is clrUsed when it is given, otherwise 2^bits up to 8 bits and none above.
    // For example, 4 bits gives 16 entries and 24 bits gives 0.
    const int entries = clrUsed != 0 ? static_cast<int>(clrUsed) : bits <= 8 ? 1 << bits : 0;
    std::vector<std::uint8_t> out(sizeof h);
    std::memcpy(out.data(), &h, sizeof h);
    for (int i = 0; i < entries; ++i) {
        // Entries differ, so table comparisons mean something. v ramps from 0 to 255, and the max
        // keeps a one-entry table from dividing by zero.
        const auto v = static_cast<std::uint8_t>(i * 255 / std::max(entries - 1, 1));
        out.insert(out.end(), {v, static_cast<std::uint8_t>(255 - v),
                               static_cast<std::uint8_t>(i % 7 * 30), 0});
    }
    // With no image given, a zeroed one is built of stride times |height| bytes. The abs is there
    // because a negative height marks a top-down bitmap.
    if (image.empty()) image.assign(ui::rle::RowStride(width, bits) * std::abs(height), 0);
    out.insert(out.end(), image.begin(), image.end());
    return out;
}

// An 8-bit image with runs, single pixels and a ramp, row by row (padded rows).
std::vector<std::uint8_t> Pattern(int width, int height, int bits) {
    const std::size_t stride = ui::rle::RowStride(width, bits);
    std::vector<std::uint8_t> image(stride * height, 0);
    const int colours = 1 << bits;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Three bands: the left third repeats one value per row (runs), the middle changes
            // every pixel (literals), and the right changes every 5 pixels. At width 9 the bands
            // are x 0–2, 3–5 and 6–8.
            const int v = (x < width / 3)       ? y % colours
                          : (x < 2 * width / 3) ? (x * 7 + y) % colours
                                                : (x / 5) % colours;
            // At 4 bits two pixels share a byte, with even x in the high nibble. The |= relies on
            // the zeroed vector.
            if (bits == 8)
                image[y * stride + x] = static_cast<std::uint8_t>(v);
            else
                image[y * stride + x / 2] |= static_cast<std::uint8_t>(x % 2 == 0 ? v << 4 : v);
        }
    }
    return image;
}

class UiDib : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        // Records each message text and answers IDOK, so error reports never block and tests can
        // check their wording. TearDown removes the handler, since it captures this.
        gui::testing::SetMessageBoxHandler([this](std::string_view text, std::string_view, UINT) {
            m_messages.emplace_back(text);
            return IDOK;
        });
    }
    void TearDown() override {
        gui::testing::SetMessageBoxHandler(nullptr);
        UiTest::TearDown();
    }
    std::vector<std::string> m_messages;
};

TEST_F(UiDib, EmptyObjectDrawsNothing) {
    CDib dib;
    CRecordingDC dc(10, 10);
    EXPECT_EQ(dib.GetSize(), CSize(0, 0));
    EXPECT_EQ(dib.Draw(&dc, {0, 0}, {10, 10}), FALSE);
    EXPECT_TRUE(dc.Calls(DcOp::StretchDIBits).empty());
    EXPECT_EQ(dib.RealizePaletteIn(&dc), 0u);
}

TEST_F(UiDib, ColourTableAndPaletteFollowTheBitCount) {
    struct Case {
        int bits;
        DWORD clrUsed;
        int entries;
    };
    // clrUsed overrides the count from the bit depth, so 8 bits with 16 gives 16 entries. 24 bits
    // has neither a table nor a palette.
    const Case cases[] = {{8, 0, 256}, {8, 16, 16}, {4, 0, 16}, {1, 0, 2}, {24, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        const auto packed = Packed(4, 4, c.bits, 40, c.clrUsed);
        CDib dib;
        // FALSE leaves ownership with the vector, so the header is recorded as noAlloc.
        ASSERT_TRUE(dib.AttachMemory(packed.data(), FALSE, nullptr, packed.size()));
        EXPECT_EQ(dib.GetColorTableEntries(), c.entries);
        EXPECT_EQ(dib.GetPalette() != nullptr, c.entries > 0);
        if (dib.GetPalette()) {
            EXPECT_EQ(dib.GetPalette()->GetEntryCount(), c.entries);
        }
        EXPECT_EQ(dib.GetHeaderAlloc(), CDib::noAlloc);
    }
}

TEST_F(UiDib, ImageSizeFromTheRowLength) {
    EXPECT_EQ(CDib(CSize(4, 4), 8).GetImageSize(), 16u);
    // Rows round up to 4 bytes. 440 is already a multiple of 4, so 440 × 429 = 188760. At 24 bits,
    // 3 pixels take 9 bytes, which pad to 12, and 2 rows give 24.
    EXPECT_EQ(CDib(CSize(440, 429), 8).GetImageSize(), 188760u);
    EXPECT_EQ(CDib(CSize(5, 3), 4).GetImageSize(), 12u);  // 5 nibbles round up to 4 bytes a row
    EXPECT_EQ(CDib(CSize(3, 2), 24).GetImageSize(), 24u);
    // Building from a size gives the full 256-entry table for 8 bits, but no image bits.
    CDib sized(CSize(7, 2), 8);
    EXPECT_EQ(sized.GetColorTableEntries(), 256);
    EXPECT_TRUE(sized.GetImageBits().empty());  // no bits yet
}

TEST_F(UiDib, RefusedHeadersReportAndReturnZero) {
    // A 12-byte header is refused, with exactly one report.
    const auto oldHeader = Packed(4, 4, 8, 12);
    CDib dib;
    EXPECT_EQ(dib.AttachMemory(oldHeader.data(), FALSE, nullptr, oldHeader.size()), FALSE);
    ASSERT_EQ(m_messages.size(), 1u);
    EXPECT_EQ(m_messages[0], "Fehler in AttachMemory");
    auto shortImage = Packed(16, 16, 8);
    shortImage.resize(shortImage.size() - 10);  // the header claims more than there is
    EXPECT_EQ(dib.AttachMemory(shortImage.data(), FALSE, nullptr, shortImage.size()), FALSE);
    auto tableBeyond = Packed(4, 4, 8);
    // Claims 0x40000000 colour entries of 4 bytes each, far more than the block holds.
    const DWORD manyColours = 0x40000000;
    std::memcpy(tableBeyond.data() + offsetof(BITMAPINFOHEADER, biClrUsed), &manyColours,
                sizeof manyColours);
    EXPECT_EQ(dib.AttachMemory(tableBeyond.data(), FALSE, nullptr, tableBeyond.size()), FALSE);
    // All three refusals are reported, one message each.
    EXPECT_EQ(m_messages.size(), 3u);
}

TEST_F(UiDib, OwnedBlocksAreTakenOver) {
    const auto packed = Packed(4, 4, 8);
    // A block from new[] passed with owned TRUE is taken over as crtAlloc, and Clear releases it.
    auto* block = new std::uint8_t[packed.size()];
    std::memcpy(block, packed.data(), packed.size());
    CDib dib;
    ASSERT_TRUE(dib.AttachMemory(block, TRUE, nullptr, packed.size()));
    EXPECT_EQ(dib.GetHeaderAlloc(), CDib::crtAlloc);
    dib.Clear();  // frees it (the sanitizer build checks)
    EXPECT_FALSE(dib.HasHeader());

    os::GlobalBlock* global = os::GlobalAlloc(os::kGmemMoveable, packed.size());
    ASSERT_NE(global, nullptr);
    void* locked = os::GlobalLock(global);
    std::memcpy(locked, packed.data(), packed.size());
    // The locked pointer and its global handle are passed together, which makes the header
    // heapAlloc.
    ASSERT_TRUE(dib.AttachMemory(locked, TRUE, global, packed.size()));
    EXPECT_EQ(dib.GetHeaderAlloc(), CDib::heapAlloc);
    EXPECT_EQ(dib.GetSize(), CSize(4, 4));
}  // the object unlocks and frees the global block

TEST_F(UiDib, DrawStretchesTheWholeBitmap) {
    // A 4 × 2 image whose stored first row is all 3s and second row all 7s.
    auto packed = Packed(4, 2, 8, 40, 0, BI_RGB, {3, 3, 3, 3, 7, 7, 7, 7});
    CDib dib;
    ASSERT_TRUE(dib.AttachMemory(packed.data(), FALSE, nullptr, packed.size()));
    CRecordingDC dc(20, 20);
    EXPECT_EQ(dib.Draw(&dc, {2, 3}, {8, 4}), TRUE);
    const auto draws = dc.Calls(DcOp::StretchDIBits);
    ASSERT_EQ(draws.size(), 1u);
    // The destination is the origin plus the size: (2, 3) + (8, 4) gives right 10 and bottom 7.
    EXPECT_EQ(draws[0].rect, CRect(2, 3, 10, 7));
    const RGBQUAD top = dib.GetColorTable()[7];  // rows are stored bottom-up
    EXPECT_EQ(dc.GetPixel(2, 3), RGB(top.rgbRed, top.rgbGreen, top.rgbBlue));
}

TEST_F(UiDib, WriteThenReadGivesTheSameBitmap) {
    for (int bits : {8, 4, 24}) {
        SCOPED_TRACE(bits);
        // The 24-bit image stays zeroed, because Pattern only writes 8- or 4-bit pixels.
        auto packed = Packed(9, 5, bits, 40, 0, BI_RGB,
                             bits == 24 ? std::vector<std::uint8_t>{} : Pattern(9, 5, bits));
        CDib original;
        ASSERT_TRUE(original.AttachMemory(packed.data(), FALSE, nullptr, packed.size()));
        std::stringstream file;
        ASSERT_TRUE(original.Write(file));
        CDib copy;
        ASSERT_TRUE(copy.Read(file));
        const BITMAPINFOHEADER a = original.GetInfoHeader();
        const BITMAPINFOHEADER b = copy.GetInfoHeader();
        // The whole info header is compared byte for byte, so the round trip must keep even a zero
        // biSizeImage.
        EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
        ASSERT_EQ(copy.GetColorTableEntries(), original.GetColorTableEntries());
        EXPECT_EQ(std::memcmp(copy.GetColorTable(), original.GetColorTable(),
                              4 * copy.GetColorTableEntries()),
                  0);
        const auto x = original.GetImageBits();
        const auto y = copy.GetImageBits();
        EXPECT_EQ(std::vector<std::uint8_t>(x.begin(), x.end()),
                  std::vector<std::uint8_t>(y.begin(), y.end()));
    }
}

TEST_F(UiDib, ShortOrForeignFilesAreReadErrors) {
    // The cases are an empty stream, a file header cut short after "BM", and a full-length header
    // with the wrong signature.
    const std::string cases[] = {"", "BM\x10", std::string("XX") + std::string(60, '\0')};
    for (const std::string& bytes : cases) {
        std::stringstream file(bytes);
        CDib dib;
        EXPECT_EQ(dib.Read(file), FALSE);
    }
    CDib full;
    auto packed = Packed(8, 8, 8);
    ASSERT_TRUE(full.AttachMemory(packed.data(), FALSE, nullptr, packed.size()));
    std::stringstream file;
    full.Write(file);
    std::string cut = file.str();
    // Cuts the saved file one byte short of its image.
    cut.resize(cut.size() - 1);
    std::stringstream cutFile(cut);
    CDib dib;
    EXPECT_EQ(dib.Read(cutFile), FALSE);
    // Each of the four failed reads reports once.
    EXPECT_EQ(m_messages, std::vector<std::string>(4, "Lesefehler"));
}

TEST_F(UiDib, MapAndSaveFiles) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "vq_ui_dib";
    std::filesystem::create_directories(dir);
    auto packed = Packed(6, 3, 8, 40, 0, BI_RGB, Pattern(6, 3, 8));
    CDib dib;
    ASSERT_TRUE(dib.AttachMemory(packed.data(), FALSE, nullptr, packed.size()));
    const std::string saved = (dir / "saved.bmp").string();
    ASSERT_TRUE(dib.SaveToMappedFile(saved.c_str()));
    // 54 is the 14-byte file header plus the 40-byte info header. 1024 is 256 entries of 4 bytes,
    // and 24 is 3 rows of 6 pixels padded to 8 bytes.
    EXPECT_EQ(std::filesystem::file_size(saved), 54u + 1024u + 24u);
    EXPECT_EQ(dib.GetSize(), CSize(6, 3));

    CDib mapped;
    ASSERT_TRUE(mapped.MapFile(saved.c_str()));
    const auto a = dib.GetImageBits();
    const auto b = mapped.GetImageBits();
    EXPECT_EQ(std::vector<std::uint8_t>(a.begin(), a.end()),
              std::vector<std::uint8_t>(b.begin(), b.end()));
    mapped.UnmapFile();
    EXPECT_FALSE(mapped.HasHeader());

    // A missing file and a file that is not a bitmap give different messages, in this order.
    EXPECT_FALSE(mapped.MapFile((dir / "absent.bmp").string().c_str()));
    std::ofstream((dir / "foreign.bmp").string()) << "GIF89a and more";
    EXPECT_FALSE(mapped.MapFile((dir / "foreign.bmp").string().c_str()));
    EXPECT_EQ(m_messages,
              (std::vector<std::string>{"Leere Bitmap-Datei", "Ungültige Bitmap-Datei"}));
    std::filesystem::remove_all(dir);
}

TEST_F(UiDib, CompressAndDecompressKeepThePixels) {
    for (int bits : {8, 4}) {
        SCOPED_TRACE(bits);
        // The odd width of 37 forces padded rows and odd-length literals.
        const auto image = Pattern(37, 11, bits);
        auto packed = Packed(37, 11, bits, 40, 0, BI_RGB, image);
        CDib dib;
        ASSERT_TRUE(dib.AttachMemory(packed.data(), FALSE, nullptr, packed.size()));
        CRecordingDC dc(40, 12);
        ASSERT_TRUE(dib.Compress(&dc, TRUE));
        EXPECT_EQ(dib.GetInfoHeader().biCompression, bits == 8 ? BI_RLE8 : BI_RLE4);
        EXPECT_EQ(dib.GetImageSize(), dib.GetInfoHeader().biSizeImage);
        EXPECT_EQ(dib.GetColorTableEntries(), 1 << bits);
        // After compression the new bits are held as crtAlloc, and the image size agrees with the
        // header.
        EXPECT_EQ(dib.GetBitsAlloc(), CDib::crtAlloc);
        CRecordingDC compressedDraw(37, 11);
        EXPECT_TRUE(dib.Draw(&compressedDraw, {0, 0}, dib.GetSize()));
        ASSERT_TRUE(dib.Compress(&dc, FALSE));
        EXPECT_EQ(dib.GetInfoHeader().biCompression, BI_RGB);
        const auto back = dib.GetImageBits();
        EXPECT_EQ(std::vector<std::uint8_t>(back.begin(), back.end()), image);
        CRecordingDC plainDraw(37, 11);
        dib.Draw(&plainDraw, {0, 0}, dib.GetSize());
        // Drawing the compressed bits must give the same picture as drawing the expanded ones,
        // pixel for pixel.
        for (int y = 0; y < 11; ++y)
            for (int x = 0; x < 37; ++x)
                ASSERT_EQ(compressedDraw.GetPixel(x, y), plainDraw.GetPixel(x, y)) << x << "," << y;
    }
}

TEST_F(UiDib, CompressRefusesWhatItCannotConvert) {
    CRecordingDC dc(4, 4);
    auto trueColour = Packed(4, 4, 24);
    CDib dib;
    ASSERT_TRUE(dib.AttachMemory(trueColour.data(), FALSE, nullptr, trueColour.size()));
    EXPECT_EQ(dib.Compress(&dc, TRUE), FALSE);
    // The first MakeSection creates the bits. A second one is refused, and so is compressing the
    // section.
    CDib section(CSize(4, 4), 8);
    ASSERT_NE(section.MakeSection(&dc), nullptr);
    EXPECT_EQ(section.MakeSection(&dc), nullptr);  // bits are there now
    EXPECT_EQ(section.Compress(&dc, TRUE), FALSE);
}

// Headers whose sides pass the class's cap but whose image is far too large to expand, with a few
// bytes of image: attached, but neither drawn nor converted.
TEST_F(UiDib, ImagesTooLargeToExpandAreNeitherDrawnNorConverted) {
    struct Case {
        int width, height, bits;
        DWORD compression;
    };
    // Each header has sides within the class's cap, but an expanded image far beyond what it will
    // build. Only four bytes of image follow.
    const Case cases[] = {
        {65536, 65536, 1, BI_RGB},                                // 4 GB as one byte per pixel
        {65536, 65536, 4, BI_RLE4},                               //
        {65536, -65536, 8, BI_RLE8}, {20000, 20000, 8, BI_RLE8},  // 400 MB
        {40000, 30000, 4, BI_RGB},                                // 600 MB as one byte per pixel
        {2815, 41986, 4, BI_RLE4},  // 118 MB as one byte per pixel, from a few bytes of runs
        {4100, 4100, 8, BI_RLE8},   // just above 4096 x 4096
    };
    CRecordingDC dc(8, 8);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " x " << c.bits
                                        << " compression " << c.compression);
        auto packed = Packed(c.width, c.height, c.bits, 40, 0, c.compression, {0, 0, 0, 1});
        DWORD small = 4;  // image size of the header: the four bytes that are there
        std::memcpy(packed.data() + offsetof(BITMAPINFOHEADER, biSizeImage), &small, sizeof small);
        CDib dib;
        ASSERT_TRUE(dib.AttachMemory(packed.data(), FALSE, nullptr, packed.size()));
        EXPECT_EQ(dib.Draw(&dc, {0, 0}, {8, 8}), FALSE);
        EXPECT_EQ(dib.MakeDeviceBitmap(&dc), nullptr);
        // The 1-bit case is left out of the Compress checks.
        if (c.bits != 1) {
            EXPECT_EQ(dib.Compress(&dc, TRUE), FALSE);
            EXPECT_EQ(dib.Compress(&dc, FALSE), FALSE);
            EXPECT_EQ(dib.GetSize(),
                      CSize(c.width, c.height));  // the refusal leaves the bitmap as it was
        }
    }
    // No case reached StretchDIBits.
    EXPECT_TRUE(dc.Calls(DcOp::StretchDIBits).empty());
}

TEST_F(UiDib, RunLengthEncodingHasTheBitmapFormat) {
    // width 7, rows padded to 8 bytes: a run and a literal of four; an odd literal (padded) and a
    // run
    const std::vector<std::uint8_t> image = {5, 5, 5, 1, 2, 3, 7, 0, 9, 1, 2, 9, 9, 9, 9, 0};
    EXPECT_EQ(
        ui::rle::Encode8(image, 7, 2),
        (std::vector<std::uint8_t>{3, 5, 0, 4, 1, 2, 3, 7, 0, 0, 0, 3, 9, 1, 2, 0, 4, 9, 0, 1}));
    // 4 bits: pixels 1 1 1 1 2 3 4 -> run of four 1s, literal of three
    const std::vector<std::uint8_t> nibbles = {0x11, 0x11, 0x23, 0x40};
    // Counts are in pixels. Four 1s become 4,0x11, and 2,3,4 become the literal 0,3 packed as
    // 0x23,0x40. The single row ends with end-of-bitmap only.
    EXPECT_EQ(ui::rle::Encode4(nibbles, 7, 1),
              (std::vector<std::uint8_t>{4, 0x11, 0, 3, 0x23, 0x40, 0, 1}));
}

TEST_F(UiDib, RunLengthDecodingIsBoundedAndSkips) {
    std::vector<std::uint8_t> image;
    // delta: skip 2 right and 1 up, then a run of 3 that runs past the right edge
    EXPECT_TRUE(
        ui::rle::Decode8(std::vector<std::uint8_t>{1, 4, 0, 2, 2, 1, 3, 6, 0, 1}, 4, 2, image));
    EXPECT_EQ(image, (std::vector<std::uint8_t>{4, 0, 0, 0, 0, 0, 0, 6}));
    // cut off in the middle of a literal, and a run with no end marker
    EXPECT_FALSE(ui::rle::Decode8(std::vector<std::uint8_t>{0, 5, 1, 2}, 8, 1, image));
    EXPECT_FALSE(ui::rle::Decode4(std::vector<std::uint8_t>{2, 0x12}, 4, 2, image));
    // Decoded images hold one byte per pixel in rows padded to 4 bytes. 4 × 2 gives 8, and 3 × 3
    // gives 12.
    EXPECT_EQ(image.size(), 8u);
    // far too many pixels for the image: nothing is written outside it
    std::vector<std::uint8_t> flood;
    // A thousand runs of 255 pixels, each ending its line, far exceed the 3 × 3 image. The decode
    // succeeds but writes only inside the image.
    for (int i = 0; i < 1000; ++i) flood.insert(flood.end(), {255, 1, 0, 0});
    EXPECT_TRUE(ui::rle::Decode8(flood, 3, 3, image));
    EXPECT_EQ(image.size(), 12u);
}

}  // namespace
