/*
 * Holds one device-independent bitmap in one of several storage forms: an owned header block built
 * or read here, caller memory attached as a packed bitmap, or a whole file kept in memory as a
 * mapped view. The bitmap is reached through raw pointers (m_pInfoHeader, m_pColorTable, m_pBits)
 * bounded by m_nHeaderAvailable and m_nBitsAvailable. AttachMemory, ReadBody and Compress run
 * ComputeSizes, SetColorTableSize and MakePalette in that order, because the table count is
 * checked against a header already known to hold 40 bytes, and the palette reads that many
 * entries. Internal checks throw DibFault, which the public entry points turn into FALSE and a
 * message box.
 */
#include "ui/dib.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <istream>
#include <ostream>

#include "platform/gui/wnd.h"
#include "platform/os/debug_output.h"
#include "platform/os/global_memory.h"
#include "ui/rle.h"

namespace {

constexpr std::size_t kInfoHeaderSize = 40;
constexpr std::size_t kFileHeaderSize = 14;
constexpr WORD kBitmapType = 0x4D42;  // "BM"
// ReadBlock grows its buffer by at most one mebibyte per step.
constexpr std::size_t kReadChunk = 1 << 20;
constexpr LONG kMaxDimension = 1 << 16;  // pixels per side the class accepts
// Bytes an expanded image may take: 4096 x 4096 at one byte a pixel. The wizard's largest picture
// takes 189 KB; a bound this far above it keeps a header from making the class expand hundreds of
// megabytes out of a few bytes of run-length data.
constexpr std::size_t kMaxExpandedImage = 1u << 24;

// Raised inside an operation when the data cannot be used; the operation reports it.
struct DibFault {};

void ShowMessage(const char* text) {
    AfxMessageBox(text);
}

// Formats only when debug output is enabled; snprintf cuts longer messages to 159 characters.
void Trace(const char* format, long value) {
    if (!os::DebugOutputEnabled()) return;
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, format, value);
    os::OutputDebugString(buffer);
}

BITMAPINFOHEADER LoadHeader(const std::uint8_t* bytes) {
    BITMAPINFOHEADER header;
    std::memcpy(&header, bytes, sizeof header);
    return header;
}

// Row count regardless of row order: a negative (top-down) biHeight counts by its magnitude,
// capped at INT_MAX.
int RowsOf(const BITMAPINFOHEADER& h) {
    const long long rows = h.biHeight;  // wide enough to negate the smallest height
    return static_cast<int>(
        std::min<long long>(rows < 0 ? -rows : rows, std::numeric_limits<int>::max()));
}

std::size_t UncompressedSize(const BITMAPINFOHEADER& h) {
    return ui::rle::RowStride(h.biWidth, h.biBitCount) * static_cast<std::size_t>(RowsOf(h));
}

// A short read throws, so callers never go on with partial data.
void ReadExactly(std::istream& file, std::uint8_t* out, std::size_t size) {
    if (!file.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(size)))
        throw DibFault{};
}

// Reads size bytes in chunks, so that a short file fails before memory for a huge claim is taken.
std::vector<std::uint8_t> ReadBlock(std::istream& file, std::size_t size) {
    std::vector<std::uint8_t> block;
    while (block.size() < size) {
        const std::size_t part = std::min(kReadChunk, size - block.size());
        const std::size_t at = block.size();
        // Memory grows only as data arrives. A header claiming 4 GB in a file with 2 MB left fails
        // at the third step, after 3 MB were taken.
        block.resize(at + part);
        ReadExactly(file, block.data() + at, part);
    }
    return block;
}

std::unique_ptr<std::uint8_t[]> CopyToBlock(const std::uint8_t* data, std::size_t size) {
    // An empty copy still gets one byte, so the pointer is never null. make_unique zero-fills the
    // block.
    auto block = std::make_unique<std::uint8_t[]>(size == 0 ? 1 : size);
    if (size > 0) std::memcpy(block.get(), data, size);
    return block;
}

template <class T>
void PutLittleEndian(std::vector<std::uint8_t>& out, T value) {
    // Least significant byte first: kBitmapType 0x4D42 pushes 0x42 then 0x4D, the bytes "B" "M".
    for (std::size_t i = 0; i < sizeof(T); ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// 14 bytes: the type, the file size, two zero reserved words, and the offset of the bits from the
// file's start.
std::vector<std::uint8_t> FileHeader(DWORD fileSize, DWORD bitsOffset) {
    std::vector<std::uint8_t> out;
    PutLittleEndian<WORD>(out, kBitmapType);
    PutLittleEndian<DWORD>(out, fileSize);
    PutLittleEndian<WORD>(out, 0);
    PutLittleEndian<WORD>(out, 0);
    PutLittleEndian<DWORD>(out, bitsOffset);
    return out;
}

// The image as uncompressed rows of its own bit count (run-length data expanded). False, with
// nothing expanded, when the image would take more memory than the class expands into.
bool Uncompressed(const BITMAPINFOHEADER& h, std::span<const std::uint8_t> bits,
                  std::vector<std::uint8_t>& image) {
    image.clear();
    // The limit is checked before any decoding, so an oversized claim fails with an empty image.
    if (UncompressedSize(h) > kMaxExpandedImage) return false;
    if (h.biCompression == BI_RLE8) {
        ui::rle::Decode8(bits, h.biWidth, RowsOf(h), image);
    } else if (h.biCompression == BI_RLE4) {
        ui::rle::Decode4(bits, h.biWidth, RowsOf(h), image);
    } else {
        image.assign(bits.begin(), bits.end());
        // Uncompressed data is cut or zero-padded to exactly stride times rows, so missing bytes
        // become pixels of value 0.
        image.resize(UncompressedSize(h), 0);
    }
    return true;
}

// 1- and 4-bit rows (as Uncompressed gives them) as one byte per pixel; false, with nothing
// expanded, when that would take more memory than the class expands into.
bool ExpandTo8(const BITMAPINFOHEADER& h, const std::vector<std::uint8_t>& image,
               std::vector<std::uint8_t>& out) {
    const int rows = RowsOf(h);
    const std::size_t from = ui::rle::RowStride(h.biWidth, h.biBitCount);
    const std::size_t to = ui::rle::RowStride(h.biWidth, 8);
    out.clear();
    if (to * rows > kMaxExpandedImage) return false;
    out.assign(to * rows, 0);
    // 1-bit rows hold 8 pixels per byte with mask 1; 4-bit rows hold 2 pixels with mask 15.
    const int perByte = 8 / h.biBitCount;
    const int mask = (1 << h.biBitCount) - 1;
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < h.biWidth; ++x) {
            const std::uint8_t byte = image[y * from + x / perByte];
            // The leftmost pixel sits in the high bits. At 4 bits, x = 0 shifts by 4 and x = 1 by
            // 0. At 1 bit, x = 0 shifts by 7 and x = 7 by 0.
            const int shift = 8 - h.biBitCount * (x % perByte + 1);
            out[y * to + x] = static_cast<std::uint8_t>((byte >> shift) & mask);
        }
    }
    return true;
}

}  // namespace

CDib::CDib() = default;

CDib::CDib(CSize size, int nBitCount) {
    // Runs while m_pInfoHeader is still null, so the count comes from nBitCount alone. A bit count
    // outside 1, 4, 8, 16, 24 and 32 keeps the initial 0 entries.
    SetColorTableSize(nBitCount);
    const std::size_t bytes = HeaderAndTableSize();
    TakeHeader(std::make_unique<std::uint8_t[]>(bytes), bytes);
    BITMAPINFOHEADER header{};
    header.biSize = kInfoHeaderSize;
    header.biWidth = size.cx;
    header.biHeight = size.cy;
    header.biPlanes = 1;
    header.biBitCount = static_cast<WORD>(nBitCount);
    header.biCompression = BI_RGB;
    header.biClrUsed = static_cast<DWORD>(m_nColorTableEntries);
    header.biClrImportant = static_cast<DWORD>(m_nColorTableEntries);
    SetHeader(header);
    // ComputeSizes refuses negative widths and sides over kMaxDimension; otherwise it derives
    // m_dwImageSize from the dimensions, since biSizeImage is 0 here.
    try {
        ComputeSizes();
    } catch (const DibFault&) {
        Clear();  // a size no image can have leaves the object empty
    }
}

CDib::~CDib() {
    Clear();
}

BITMAPINFOHEADER CDib::GetInfoHeader() const {
    return m_pInfoHeader ? LoadHeader(m_pInfoHeader) : BITMAPINFOHEADER{};
}

std::span<const std::uint8_t> CDib::GetImageBits() const {
    if (m_pBits == nullptr) return {};
    // Limited to the smaller of the header's claim and the reachable bytes. With kUnknownSize
    // (memory attached without a size) this is m_dwImageSize.
    return {m_pBits, std::min<std::size_t>(m_dwImageSize, m_nBitsAvailable)};
}

// Other state is not released here, so callers run it on a fresh or cleared object.
// m_pWritableHeader and m_pInfoHeader both aim at the new block.
void CDib::TakeHeader(std::unique_ptr<std::uint8_t[]> block, std::size_t size) {
    m_headerBlock = std::move(block);
    m_pWritableHeader = m_headerBlock.get();
    m_pInfoHeader = m_pWritableHeader;
    m_nHeaderAlloc = crtAlloc;
    m_nHeaderAvailable = size;
}

// Needs an owned header block of at least 40 bytes, as TakeHeader provides.
void CDib::SetHeader(const BITMAPINFOHEADER& header) {
    std::memcpy(m_pWritableHeader, &header, sizeof header);
}

void CDib::ComputeSizes() {
    // A kUnknownSize bound always passes this test.
    if (m_nHeaderAvailable < kInfoHeaderSize) throw DibFault{};
    const BITMAPINFOHEADER h = LoadHeader(m_pInfoHeader);
    // Any biSize other than 40 is refused, whatever the header kind.
    if (h.biSize != kInfoHeaderSize) {
        Trace("Kein gültiges Windows-Bitmap -- wahrscheinlich OS/2-Bitmap", 0);
        throw DibFault{};
    }
    if (h.biWidth < 0 || h.biWidth > kMaxDimension || RowsOf(h) > kMaxDimension) throw DibFault{};
    // A non-zero biSizeImage is taken as given, even for an uncompressed image; AttachMemory later
    // bounds it by nAvailable. Zero means computing it.
    if (h.biSizeImage != 0) {
        m_dwImageSize = h.biSizeImage;
    } else {
        const std::size_t size = UncompressedSize(h);
        // The product can pass the DWORD range: 65536 by 65536 pixels at 32 bits take 2^34 bytes.
        if (size > std::numeric_limits<DWORD>::max()) throw DibFault{};
        m_dwImageSize = static_cast<DWORD>(size);
    }
    // The colour table starts right after the 40-byte information header.
    m_pColorTable = reinterpret_cast<const RGBQUAD*>(m_pInfoHeader + kInfoHeaderSize);
}

void CDib::SetColorTableSize(int nBitCount) {
    const DWORD used = m_pInfoHeader ? LoadHeader(m_pInfoHeader).biClrUsed : 0;
    if (used != 0) {
        // Relies on ComputeSizes having made sure 40 bytes are reachable. A header block of 1064
        // bytes allows (1064 - 40) / 4 = 256 entries, and a count of 257 throws.
        if (used > (m_nHeaderAvailable - kInfoHeaderSize) / 4)
            throw DibFault{};  // table past the data
        m_nColorTableEntries = static_cast<int>(used);
        return;
    }
    switch (nBitCount) {
    case 1:
        m_nColorTableEntries = 2;
        break;
    case 4:
        m_nColorTableEntries = 16;
        break;
    case 8:
        m_nColorTableEntries = 256;
        break;
    case 16:
    case 24:
    case 32:
        m_nColorTableEntries = 0;
        break;
    // Other bit counts keep the current count, which is 0 on a cleared object.
    default:
        break;
    }
}

BOOL CDib::AttachMemory(const void* lpvMem, BOOL bMustDelete, os::GlobalBlock* hGlobal,
                        std::size_t nAvailable) {
    // Ownership is taken before validation, so on failure the block is still released by the next
    // Clear or the destructor. A global block is owned as heapAlloc and freed by Clear, any other
    // owned block by delete[]. Memory not to be deleted is left to the caller.
    Clear();
    m_hGlobal = hGlobal;
    auto* bytes = static_cast<const std::uint8_t*>(lpvMem);
    if (bMustDelete && hGlobal != nullptr) {
        m_nHeaderAlloc = heapAlloc;
    } else if (bMustDelete) {
        m_headerBlock.reset(const_cast<std::uint8_t*>(bytes));  // the caller handed the block over
        m_nHeaderAlloc = crtAlloc;
    }
    m_pInfoHeader = bytes;
    m_nHeaderAvailable = nAvailable;
    try {
        if (bytes == nullptr) throw DibFault{};
        ComputeSizes();
        SetColorTableSize(LoadHeader(m_pInfoHeader).biBitCount);
        m_pBits = m_pInfoHeader + HeaderAndTableSize();
        if (nAvailable != kUnknownSize) {
            // The image test subtracts instead of adding, so that header plus image cannot
            // overflow. Example: a 1064-byte header with nAvailable 1000 fails the first test
            // before the subtraction could wrap. Without a known size, m_nBitsAvailable stays
            // kUnknownSize.
            if (HeaderAndTableSize() > nAvailable ||
                m_dwImageSize > nAvailable - HeaderAndTableSize())
                throw DibFault{};
            m_nBitsAvailable = nAvailable - HeaderAndTableSize();
        }
        MakePalette();
        return TRUE;
    } catch (const DibFault&) {
        ShowMessage("Fehler in AttachMemory");
        return FALSE;
    }
}

UINT CDib::RealizePaletteIn(CDC* pDC, BOOL bBackground) const {
    if (!m_hPalette) return 0;
    pDC->SelectPalette(m_hPalette.get(), bBackground);
    return pDC->RealizePalette();
}

CSize CDib::GetSize() const {
    if (m_pInfoHeader == nullptr) return {0, 0};
    const BITMAPINFOHEADER h = LoadHeader(m_pInfoHeader);
    // The height keeps its sign, negative for top-down images, unlike RowsOf.
    return {h.biWidth, h.biHeight};
}

BOOL CDib::Draw(CDC* pDC, CPoint origin, CSize size) const {
    if (m_pInfoHeader == nullptr) return FALSE;
    // A local copy, so expanding for the device never changes the stored header.
    BITMAPINFOHEADER h = LoadHeader(m_pInfoHeader);
    std::span<const std::uint8_t> bits = GetImageBits();
    std::vector<std::uint8_t> expanded;
    // The device draws uncompressed 8- and 24-bit images; other 1-, 4- and 8-bit forms are
    // expanded. An image too large to expand cannot be drawn.
    if (h.biCompression != BI_RGB || h.biBitCount == 1 || h.biBitCount == 4) {
        // Compressed images of other bit counts are passed on as they are.
        if (h.biBitCount == 1 || h.biBitCount == 4 || h.biBitCount == 8) {
            if (!Uncompressed(h, bits, expanded)) return FALSE;
            if (h.biBitCount != 8) {
                std::vector<std::uint8_t> rows;
                if (!ExpandTo8(h, expanded, rows)) return FALSE;
                expanded.swap(rows);
            }
            h.biBitCount = 8;
            h.biCompression = BI_RGB;
            h.biSizeImage = static_cast<DWORD>(expanded.size());
            // The table keeps its own size: a 4-bit image with 16 entries is drawn with 16, not
            // 256.
            h.biClrUsed = static_cast<DWORD>(m_nColorTableEntries);
            bits = expanded;
        }
    }
    // The palette is selected as background palette for the blit, and the previous one is restored
    // afterwards.
    CPalette* previous = m_hPalette ? pDC->SelectPalette(m_hPalette.get(), TRUE) : nullptr;
    pDC->SetStretchBltMode(COLORONCOLOR);
    pDC->StretchDIBits(origin.x, origin.y, size.cx, size.cy, 0, 0, h.biWidth, RowsOf(h),
                       bits.data(), bits.size(), &h, m_pColorTable, DIB_RGB_COLORS, SRCCOPY);
    if (previous != nullptr) pDC->SelectPalette(previous, TRUE);
    return TRUE;
}

const CDib::DibSection* CDib::MakeSection(CDC*) {
    // Only a header without bits that describes uncompressed rows gets a section. Its bits are
    // m_dwImageSize zero bytes.
    if (m_pInfoHeader == nullptr || m_pBits != nullptr) return nullptr;
    const BITMAPINFOHEADER h = LoadHeader(m_pInfoHeader);
    if (h.biCompression != BI_RGB) return nullptr;
    m_hBitmap = std::make_unique<DibSection>();
    m_hBitmap->bits.assign(m_dwImageSize, 0);
    m_pBits = m_hBitmap->bits.data();
    m_nBitsAvailable = m_hBitmap->bits.size();
    return m_hBitmap.get();
}

BOOL CDib::MakePalette() {
    if (m_nColorTableEntries == 0) return FALSE;
    Trace("CDib::MakePalette -- m_nColorTableEntries = %d\n", m_nColorTableEntries);
    std::vector<PALETTEENTRY> entries(static_cast<std::size_t>(m_nColorTableEntries));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        RGBQUAD colour;
        // Copied byte-wise because the table may be unaligned. RGBQUAD holds blue, green, red,
        // reserved, so the fields are reordered into PALETTEENTRY's red, green, blue, flags.
        std::memcpy(&colour, m_pInfoHeader + kInfoHeaderSize + 4 * i, sizeof colour);
        entries[i] = {colour.rgbRed, colour.rgbGreen, colour.rgbBlue, 0};
    }
    m_hPalette = std::make_unique<CPalette>();
    m_hPalette->CreatePalette(entries.data(), static_cast<int>(entries.size()));
    return TRUE;
}

BOOL CDib::MakeHalftonePalette(CDC*) {
    if (m_nColorTableEntries != 0) return FALSE;
    // A 6 x 6 x 6 colour cube and a ramp of greys.
    std::vector<PALETTEENTRY> entries;
    // A 216-entry cube with steps of 51 covering 0 to 255.
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b)
                entries.push_back({static_cast<BYTE>(r * 51), static_cast<BYTE>(g * 51),
                                   static_cast<BYTE>(b * 51), 0});
    for (int i = 1; i <= 40; ++i) {
        // 40 greys between black and white: i = 1 gives 6, i = 40 gives 248, for 256 entries in
        // all.
        const auto grey = static_cast<BYTE>(i * 255 / 41);
        entries.push_back({grey, grey, grey, 0});
    }
    m_hPalette = std::make_unique<CPalette>();
    m_hPalette->CreatePalette(entries.data(), static_cast<int>(entries.size()));
    return TRUE;
}

std::unique_ptr<CDib::DeviceBitmap> CDib::MakeDeviceBitmap(CDC*) const {
    // Yields uncompressed rows of the header's own bit count; nullptr when the image would exceed
    // kMaxExpandedImage.
    if (m_dwImageSize == 0 || m_pBits == nullptr) return nullptr;
    const BITMAPINFOHEADER h = LoadHeader(m_pInfoHeader);
    auto device = std::make_unique<DeviceBitmap>();
    device->width = h.biWidth;
    device->height = RowsOf(h);
    device->bitCount = h.biBitCount;
    if (!Uncompressed(h, GetImageBits(), device->bits)) return nullptr;
    return device;
}

BOOL CDib::Compress(CDC* pDC, BOOL bCompress) {
    // Refused while a DIB section exists or the colour table passes the header's bytes.
    if (m_pInfoHeader == nullptr || m_hBitmap || HeaderAndTableSize() > m_nHeaderAvailable)
        return FALSE;
    const BITMAPINFOHEADER h = LoadHeader(m_pInfoHeader);
    // Only 4- and 8-bit images qualify. Compressing a top-down image (negative height) is refused,
    // but expanding one is not.
    if ((h.biBitCount != 4 && h.biBitCount != 8) || (bCompress && h.biHeight < 0)) return FALSE;
    Trace("Compress: Ursprüngliche Palettengröße = %d\n", m_nColorTableEntries);
    CPalette* previous = m_hPalette ? pDC->SelectPalette(m_hPalette.get(), FALSE) : nullptr;
    const std::unique_ptr<DeviceBitmap> device = MakeDeviceBitmap(pDC);
    if (previous != nullptr) pDC->SelectPalette(previous, FALSE);
    if (!device) return FALSE;

    const std::size_t headerBytes = HeaderAndTableSize();
    // The header and table are copied before Clear, which frees or unmaps the memory m_pInfoHeader
    // points into.
    std::unique_ptr<std::uint8_t[]> header = CopyToBlock(m_pInfoHeader, headerBytes);
    BITMAPINFOHEADER newHeader = h;
    std::vector<std::uint8_t> image;
    if (bCompress) {
        newHeader.biCompression = h.biBitCount == 4 ? BI_RLE4 : BI_RLE8;
        image = h.biBitCount == 4 ? ui::rle::Encode4(device->bits, device->width, device->height)
                                  : ui::rle::Encode8(device->bits, device->width, device->height);
    } else {
        newHeader.biCompression = BI_RGB;
        image = device->bits;
    }
    // ComputeSizes then takes the new length as given.
    newHeader.biSizeImage = static_cast<DWORD>(image.size());
    std::memcpy(header.get(), &newHeader, sizeof newHeader);

    // From here the object owns fresh copies; an attached or mapped source is released, not
    // changed.
    Clear();
    TakeHeader(std::move(header), headerBytes);
    m_bitsBlock = CopyToBlock(image.data(), image.size());
    m_nBitsAlloc = crtAlloc;
    ComputeSizes();
    SetColorTableSize(newHeader.biBitCount);
    m_pBits = m_bitsBlock.get();
    m_nBitsAvailable = image.size();
    MakePalette();
    Trace("Compress: Neue Palettengröße = %d\n", m_nColorTableEntries);
    return TRUE;
}

void CDib::ReadBody(std::istream& file, bool intoSection, CDC* pDC) {
    std::uint8_t fileHeader[kFileHeaderSize];
    ReadExactly(file, fileHeader, sizeof fileHeader);
    BITMAPFILEHEADER fh;
    std::memcpy(&fh, fileHeader, sizeof fh);
    // bfOffBits must at least cover the file header and the 40-byte information header. Everything
    // between them and the bits, table included, becomes the header block.
    if (fh.bfType != kBitmapType || fh.bfOffBits < kFileHeaderSize + kInfoHeaderSize)
        throw DibFault{};
    const std::size_t headerBytes = fh.bfOffBits - kFileHeaderSize;
    // The stream then stands at bfOffBits, where the bits are read without seeking.
    std::vector<std::uint8_t> header = ReadBlock(file, headerBytes);
    TakeHeader(CopyToBlock(header.data(), header.size()), header.size());
    ComputeSizes();
    const BITMAPINFOHEADER h = LoadHeader(m_pInfoHeader);
    if (intoSection && h.biCompression != BI_RGB) throw DibFault{};
    SetColorTableSize(h.biBitCount);
    // An 8-bit file without biClrUsed needs 1064 header bytes for its 256 entries, so a bfOffBits
    // below 1078 fails here.
    if (HeaderAndTableSize() > m_nHeaderAvailable) throw DibFault{};
    MakePalette();
    if (intoSection) {
        if (pDC != nullptr) RealizePaletteIn(pDC, FALSE);
        m_hBitmap = std::make_unique<DibSection>();
        Trace("DIB erfolgreich erstellt - Höhe = %d\n", h.biHeight);
        // Reads m_dwImageSize bytes, which is biSizeImage when the header gives one.
        m_hBitmap->bits = ReadBlock(file, m_dwImageSize);
        m_pBits = m_hBitmap->bits.data();
        m_nBitsAvailable = m_hBitmap->bits.size();
        return;
    }
    std::vector<std::uint8_t> bits = ReadBlock(file, m_dwImageSize);
    m_bitsBlock = CopyToBlock(bits.data(), bits.size());
    m_nBitsAlloc = crtAlloc;
    m_pBits = m_bitsBlock.get();
    m_nBitsAvailable = bits.size();
}

BOOL CDib::Read(std::istream& file) {
    Clear();
    try {
        ReadBody(file, false, nullptr);
        return TRUE;
    } catch (const DibFault&) {
        ShowMessage("Lesefehler");
        return FALSE;
    }
}

BOOL CDib::ReadSection(std::istream& file, CDC* pDC) {
    Clear();
    try {
        ReadBody(file, true, pDC);
        return TRUE;
    } catch (const DibFault&) {
        ShowMessage("Fehler in ReadSection");
        return FALSE;
    }
}

BOOL CDib::Write(std::ostream& file) const {
    const std::span<const std::uint8_t> bits = GetImageBits();
    // Writes only when every image byte is reachable and the table lies within the header's bytes.
    if (m_pInfoHeader == nullptr || bits.size() != m_dwImageSize ||
        HeaderAndTableSize() > m_nHeaderAvailable) {
        ShowMessage("Fehler beim Schreiben");
        return FALSE;
    }
    // The bits follow the 14-byte file header, the information header and the table.
    const auto bitsOffset = static_cast<DWORD>(kFileHeaderSize + HeaderAndTableSize());
    const std::vector<std::uint8_t> fileHeader = FileHeader(0, bitsOffset);
    file.write(reinterpret_cast<const char*>(fileHeader.data()),
               static_cast<std::streamsize>(fileHeader.size()));
    file.write(reinterpret_cast<const char*>(m_pInfoHeader),
               static_cast<std::streamsize>(HeaderAndTableSize()));
    file.write(reinterpret_cast<const char*>(bits.data()),
               static_cast<std::streamsize>(bits.size()));
    // Any failed write sets the stream's failure state, so one check after all three writes covers
    // them.
    if (!file) {
        ShowMessage("Fehler beim Schreiben");
        return FALSE;
    }
    return TRUE;
}

void CDib::Serialize(std::iostream& file, bool bStoring) {
    Trace("CDib::Serialize -- pos = %d\n",
          static_cast<long>(bStoring ? file.tellp() : file.tellg()));
    file.flush();
    if (bStoring)
        Write(file);
    else
        Read(file);
}

BOOL CDib::MapFile(const char* strPathname, BOOL) {
    Clear();
    std::ifstream in(strPathname, std::ios::binary);
    std::vector<std::uint8_t> view;
    // The whole file is read into memory. A missing file and an empty one both end in the same
    // message.
    if (in) view.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (view.empty()) {
        ShowMessage("Leere Bitmap-Datei");
        return FALSE;
    }
    if (view.size() < kFileHeaderSize || view[0] != 'B' || view[1] != 'M') {
        ShowMessage("Ungültige Bitmap-Datei");
        return FALSE;
    }
    return AttachFileView(strPathname, std::move(view));
}

// Attaches the bitmap behind the file header of `view`, which then stays with the object as the
// mapped file `path`.
BOOL CDib::AttachFileView(const char* path, std::vector<std::uint8_t> view) {
    // The view moves into a heap object before attaching, so its data pointer stays valid when
    // m_hFile takes it over. m_hFile is set only after AttachMemory, whose Clear would otherwise
    // drop the view.
    auto mapped = std::make_unique<MappedFile>(MappedFile{path, std::move(view)});
    // Needs a view of at least 14 bytes. The bytes after the file header bound what the header may
    // claim.
    if (!AttachMemory(mapped->view.data() + kFileHeaderSize, FALSE, nullptr,
                      mapped->view.size() - kFileHeaderSize)) {
        return FALSE;
    }
    m_hFile = std::move(mapped);
    m_pFileView = m_hFile->view.data();
    return TRUE;
}

BOOL CDib::SaveToMappedFile(const char* strPathname) {
    // Taken before anything is cleared; AttachFileView releases the old storage only after the
    // bits were copied into view.
    const std::span<const std::uint8_t> bits = GetImageBits();
    if (m_pInfoHeader == nullptr || HeaderAndTableSize() > m_nHeaderAvailable) return FALSE;
    const std::size_t tableEnd = kFileHeaderSize + HeaderAndTableSize();
    std::vector<std::uint8_t> view =
        FileHeader(static_cast<DWORD>(tableEnd + m_dwImageSize), static_cast<DWORD>(tableEnd));
    view.insert(view.end(), m_pInfoHeader, m_pInfoHeader + HeaderAndTableSize());
    view.insert(view.end(), bits.begin(), bits.end());
    // GetImageBits never yields more than m_dwImageSize, so this only zero-pads missing bytes.
    view.resize(tableEnd + m_dwImageSize, 0);
    std::ofstream out(strPathname, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(view.data()),
              static_cast<std::streamsize>(view.size()));
    // Closing flushes, so flush failures are seen by the following check.
    out.close();
    if (!out) return FALSE;
    return AttachFileView(strPathname, std::move(view));
}

void CDib::UnmapFile() {
    if (!m_hFile) return;
    const std::uint8_t* begin = m_hFile->view.data();
    const std::uint8_t* end = begin + m_hFile->view.size();
    // Whether the bitmap lives in the view is decided by address. A header held elsewhere keeps
    // its pointers.
    const bool attached = m_pInfoHeader >= begin && m_pInfoHeader < end;
    m_hFile.reset();
    m_pFileView = nullptr;
    if (attached) {  // the bitmap lived in the view: nothing of it is left
        m_pInfoHeader = nullptr;
        m_pColorTable = nullptr;
        m_pBits = nullptr;
        m_hPalette.reset();
    }
}

void CDib::Clear() {
    UnmapFile();
    // Unlocks and frees the global block only when it is owned; memory not handed over is left
    // alone.
    if (m_nHeaderAlloc == heapAlloc && m_hGlobal != nullptr) {
        os::GlobalUnlock(m_hGlobal);
        os::GlobalFree(m_hGlobal);
    }
    m_headerBlock.reset();
    m_bitsBlock.reset();
    m_hPalette.reset();
    m_hBitmap.reset();
    m_pColorTable = nullptr;
    m_pBits = nullptr;
    m_pInfoHeader = nullptr;
    m_pWritableHeader = nullptr;
    m_hGlobal = nullptr;
    m_nHeaderAlloc = noAlloc;
    m_nBitsAlloc = noAlloc;
    m_dwImageSize = 0;
    m_nColorTableEntries = 0;
    // Bounds return to kUnknownSize, so the next attach without a size imposes no limit.
    m_nHeaderAvailable = kUnknownSize;
    m_nBitsAvailable = kUnknownSize;
}
