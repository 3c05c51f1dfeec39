// The icon reader: one icon of an icon file or of an NE executable's icon
// resources into one raster record with its palette.
#include <cstring>

#include "filters/raster/icon/icon.h"
#include "gfxformat/emit.h"
#include "gfxformat/gfxio.h"
#include "kernel/byteorder.h"
#include "kernel/files.h"
#include "kernel/kernel.h"
#include "kernel/vbuf.h"

CONVERSION_LOCAL IconReaderState iconReader;

namespace {

// Skips shorter than this read through the buffer; longer ones seek.
constexpr uint64_t SKIP_BY_READING = 64;
constexpr uint32_t NE_HEADER_OFFSET_AT = 60;
constexpr uint32_t MZ_RELOCATION_AT = 24;
constexpr uint8_t MZ_NEW_LAYOUT = 64;  // a relocation table here or later: a new header
constexpr uint32_t NE_RESOURCE_TABLE_AT = 36;
constexpr uint16_t NE_NUMERIC_TYPE = 0x8000;

int inputHandle() { return graphicsFiles.inputHandle; }

bool iconSide(uint8_t side) { return side == 16 || side == 32 || side == 64; }

// Moves the read position to an absolute offset inside the file.
bool seekInside(uint64_t position) {
    if (position >= iconReader.fileSize) return false;
    return seekGraphicsFile(inputHandle(), static_cast<uint32_t>(position)) >= 0;
}

void releaseIconReader() {
    IconReaderState& s = iconReader;
    if (s.row) freeTracked(s.row);
    if (s.colourRows >= 0) deleteVirtualBuffer(s.colourRows);
    if (s.maskRows >= 0) deleteVirtualBuffer(s.maskRows);
    uint64_t size = s.fileSize;
    s = IconReaderState{};
    s.fileSize = size;
}

int failIcon(int code) {
    releaseIconReader();
    return code;
}

// The image whose info header starts at the read position. 0, 8 or 9.
int readIconImage(int transparent) {
    int64_t headerSize = readIconLong();
    int64_t width = readIconLong();
    int64_t height = readIconLong();
    int32_t planes = readIconWord();
    int32_t bits = readIconWord();
    if (headerSize < 0 || width < 0 || height < 0 || planes < 0 || bits < 0) return EXIT_NOT_GRAPHICS;
    if (!skipIconBytes(ICON_INFO_HEADER_SIZE - 16)) return EXIT_NOT_GRAPHICS;
    // The height counts the colour rows and the mask rows.
    uint64_t side = static_cast<uint64_t>(height) / 2;
    if (width < 1 || width > ICON_SIDE_MAX || side < 1 || side > ICON_SIDE_MAX) return EXIT_NOT_GRAPHICS;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24) return EXIT_NOT_GRAPHICS;
    return emitIconImage(static_cast<uint16_t>(width), static_cast<uint16_t>(side), static_cast<uint16_t>(bits),
                         transparent);
}

// An icon file: the last 16-colour entry, else the last 2-colour one.
int readIconFile(int transparent) {
    readIconWord();
    readIconWord();
    int32_t count = readIconWord();
    if (count < 0) return EXIT_NOT_GRAPHICS;
    uint64_t offset2 = 0, offset16 = 0;
    bool have2 = false, have16 = false;
    for (int32_t i = 0; i < count; ++i) {
        uint8_t e[ICON_ENTRY_SIZE];
        if (!readIconBytes(e, sizeof e)) return EXIT_NOT_GRAPHICS;
        uint32_t offset = loadLong(e + 12, 0);
        if (e[2] == 2) {
            offset2 = offset;
            have2 = true;
        } else if (e[2] == 16) {
            offset16 = offset;
            have16 = true;
        }
    }
    if (!have2 && !have16) return EXIT_NOT_GRAPHICS;
    if (!seekInside(have16 ? offset16 : offset2)) return EXIT_NOT_GRAPHICS;
    return readIconImage(transparent);
}

// An NE executable: the first 4-bit icon of its icon resources.
int readExecutable(const uint8_t* first, int transparent) {
    uint32_t newHeader = loadWord(first + NE_HEADER_OFFSET_AT, 0);
    if (newHeader == 0 || !seekInside(newHeader)) return EXIT_NOT_GRAPHICS;
    uint8_t sig[2];
    if (!readIconBytes(sig, 2) || sig[0] != 'N' || sig[1] != 'E') return EXIT_NOT_GRAPHICS;
    if (!seekInside(uint64_t(newHeader) + NE_RESOURCE_TABLE_AT)) return EXIT_NOT_GRAPHICS;
    int32_t table = readIconWord();
    if (table < 0 || !seekInside(uint64_t(newHeader) + uint32_t(table))) return EXIT_NOT_GRAPHICS;
    int32_t shift = readIconWord();
    if (shift < 0 || shift > ICON_SHIFT_MAX) return EXIT_NOT_GRAPHICS;
    // The walk over the types ends at a type 0, at the icons or at the end of the file.
    for (;;) {
        int32_t type = readIconWord();
        int32_t count = readIconWord();
        if (type < 0 || count < 0 || !skipIconBytes(4)) return EXIT_NOT_GRAPHICS;
        type &= ~NE_NUMERIC_TYPE;
        if (type == 0) return EXIT_NOT_GRAPHICS;
        if (type != ICON_RESOURCE_TYPE) {
            if (!skipIconBytes(uint64_t(count) * ICON_RESOURCE_ENTRY_SIZE)) return EXIT_NOT_GRAPHICS;
            continue;
        }
        uint64_t entries = tellGraphicsFile(inputHandle());
        for (int32_t i = 0; i < count; ++i) {
            if (!seekInside(entries + uint64_t(i) * ICON_RESOURCE_ENTRY_SIZE)) return EXIT_NOT_GRAPHICS;
            int32_t units = readIconWord();
            if (units < 0) return EXIT_NOT_GRAPHICS;
            uint64_t image = uint64_t(uint32_t(units)) << shift;
            // An image outside the file is no icon.
            if (image + ICON_INFO_HEADER_SIZE > iconReader.fileSize || !seekInside(image)) continue;
            uint8_t header[16];
            if (!readIconBytes(header, sizeof header) || loadWord(header + 14, 0) != 4) continue;
            if (!seekInside(image)) return EXIT_NOT_GRAPHICS;
            return readIconImage(transparent);
        }
        return EXIT_NOT_GRAPHICS;
    }
}

}  // namespace

void resetIconReaderState() { iconReader = IconReaderState{}; }

int32_t readIconWord() {
    int low = getGraphicsByte();
    if (low < 0) return -1;
    int high = getGraphicsByte();
    if (high < 0) return -1;
    return low | (high << 8);
}

int64_t readIconLong() {
    int32_t low = readIconWord();
    if (low < 0) return -1;
    int32_t high = readIconWord();
    if (high < 0) return -1;
    return int64_t(low) | (int64_t(high) << 16);
}

bool readIconBytes(uint8_t* out, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        int c = getGraphicsByte();
        if (c < 0) return false;
        out[i] = static_cast<uint8_t>(c);
    }
    return true;
}

bool skipIconBytes(uint64_t n) {
    if (n < SKIP_BY_READING) {
        for (uint64_t i = 0; i < n; ++i)
            if (getGraphicsByte() < 0) return false;
        return true;
    }
    // Past the end the next read finds the end of the file.
    uint64_t to = uint64_t(tellGraphicsFile(inputHandle())) + n;
    if (to > 0x7FFFFFFFu) return false;
    return seekGraphicsFile(inputHandle(), static_cast<uint32_t>(to)) >= 0;
}

uint64_t iconInputSize() { return getFileSize(kernelState.options.foreignFile.c_str()); }

void widenIconMask(const uint8_t* mask, uint32_t maskBytes, uint16_t bits, uint8_t* out, uint32_t rowBytes) {
    std::memset(out, 0, rowBytes);
    if (bits == 1) {
        std::memcpy(out, mask, maskBytes < rowBytes ? maskBytes : rowBytes);
        return;
    }
    if (bits != 4) return;
    for (uint32_t j = 0; j < rowBytes && j / 4 < maskBytes; ++j) {
        unsigned shift = 6 - 2 * (j % 4);
        uint8_t m = mask[j / 4];
        out[j] = static_cast<uint8_t>(((m >> (shift + 1)) & 1) << 4 | ((m >> shift) & 1));
    }
}

void applyIconMask(uint8_t* colour, const uint8_t* mask, uint32_t rowBytes, uint16_t bits, uint8_t transparent) {
    if (bits == 1) {
        for (uint32_t i = 0; i < rowBytes; ++i) colour[i] |= mask[i];
    } else if (bits == 4) {
        uint8_t t = transparent & 0x0F;
        for (uint32_t i = 0; i < rowBytes; ++i) {
            uint8_t high = (mask[i] & 0xF0) ? uint8_t(t << 4) : uint8_t(colour[i] & 0xF0);
            uint8_t low = (mask[i] & 0x0F) ? t : uint8_t(colour[i] & 0x0F);
            colour[i] = high | low;
        }
    }
}

uint8_t iconTransparentIndex(int t, uint32_t entries, int white) {
    if (t < 1 || uint32_t(t) > entries) return white < 0 ? 0 : static_cast<uint8_t>(white);
    return static_cast<uint8_t>(t - 1);
}

int emitIconImage(uint16_t width, uint16_t height, uint16_t bits, int transparent) {
    IconReaderState& s = iconReader;
    s.colourRows = createVirtualBuffer(ICON_ROW_BUFFER);
    s.maskRows = createVirtualBuffer(ICON_ROW_BUFFER);
    if (s.colourRows < 0 || s.maskRows < 0) return failIcon(EXIT_NO_MEMORY);
    if (graphicsFilter.pictureRequest > 0) {
        fillPictureRecord(ICON_RESOLUTION, width, height, bits, 1, 2, 0);
        releaseIconReader();
        return 0;
    }
    emitHeader();
    emitFrame(ICON_MODULE, ICON_RESOLUTION, 0, 0, static_cast<int16_t>(width), static_cast<int16_t>(height));

    uint32_t entries = bits == 24 ? 0 : 1u << bits;
    uint8_t palette[3 * 256];
    int white = -1;
    for (uint32_t i = 0; i < entries; ++i) {
        uint8_t e[4];
        if (!readIconBytes(e, 4)) return failIcon(EXIT_NOT_GRAPHICS);
        palette[3 * i] = e[2];
        palette[3 * i + 1] = e[1];
        palette[3 * i + 2] = e[0];
        if (e[0] == 255 && e[1] == 255 && e[2] == 255 && e[3] == 0) white = static_cast<int>(i);
    }
    if (entries) emitPalette(static_cast<uint16_t>(entries), palette);
    uint8_t t = iconTransparentIndex(transparent, entries, white);

    uint32_t rowBytes = (uint32_t(width) * bits + 7) / 8;
    uint32_t maskBytes = (uint32_t(width) + 7) / 8;
    auto padding = [](uint32_t n) { return (4 - n % 4) % 4; };
    bool masked = bits == 1 || bits == 4;
    s.row = static_cast<uint8_t*>(allocTracked(2 * size_t(rowBytes) + maskBytes));
    if (s.row == nullptr) return failIcon(EXIT_NO_MEMORY);
    uint8_t* colour = s.row;
    uint8_t* mask = s.row + rowBytes;
    uint8_t* rawMask = s.row + 2 * rowBytes;
    for (uint32_t y = 0; y < height; ++y) {
        if (!readIconBytes(colour, rowBytes) || !skipIconBytes(padding(rowBytes))) return failIcon(EXIT_NOT_GRAPHICS);
        pushVirtualBytes(s.colourRows, colour, rowBytes);
    }
    for (uint32_t y = 0; y < height; ++y) {
        if (!readIconBytes(rawMask, maskBytes) || !skipIconBytes(padding(maskBytes))) return failIcon(EXIT_NOT_GRAPHICS);
        if (!masked) continue;
        widenIconMask(rawMask, maskBytes, bits, mask, rowBytes);
        pushVirtualBytes(s.maskRows, mask, rowBytes);
    }

    // The file holds the bottom row first; the raster starts at the top.
    if (allocRasterReverseBuffer(rowBytes) < 0) return failIcon(EXIT_NO_MEMORY);
    beginRaster();
    for (uint32_t y = 0; y < height; ++y) {
        readVirtualBytes(s.colourRows, colour, rowBytes);
        if (masked) {
            readVirtualBytes(s.maskRows, mask, rowBytes);
            applyIconMask(colour, mask, rowBytes, bits, t);
        }
        putRasterRow(colour, rowBytes);
    }
    endRaster(width, height, ICON_RESOLUTION, ICON_RESOLUTION, bits);
    releaseIconReader();
    emitEnd();
    return 0;
}

int runIconReader(int transparent) {
    IconReaderState& s = iconReader;
    s.fileSize = iconInputSize();
    // A file shorter than the first bytes leaves the rest 0.
    uint8_t first[ICON_FIRST_BYTES] = {};
    for (uint32_t i = 0; i < ICON_FIRST_BYTES; ++i) {
        int c = getGraphicsByte();
        if (c < 0) break;
        first[i] = static_cast<uint8_t>(c);
    }
    if (seekGraphicsFile(inputHandle(), 0) < 0) return EXIT_NOT_GRAPHICS;
    bool iconFile = first[0] == 0 && first[1] == 0 && first[2] == 1 && first[3] == 0 &&
                    loadWord(first + 4, 0) != 0 && iconSide(first[6]) && iconSide(first[7]) &&
                    (first[8] == 2 || first[8] == 16) && first[9] == 0;
    if (iconFile) return readIconFile(transparent);
    if (first[0] == 'M' && first[1] == 'Z' && first[MZ_RELOCATION_AT] >= MZ_NEW_LAYOUT &&
        loadWord(first + NE_HEADER_OFFSET_AT, 0) != 0)
        return readExecutable(first, transparent);
    return EXIT_NOT_GRAPHICS;
}

int iconReaderConverter(const GraphicsConverterCall& call) { return runIconReader(call.argument); }

int runIconReaderProgram(int argc, char** argv) {
    return runGraphicsFilter(argc, argv, *findGraphicsFilterRow("icon-reader"), iconReaderConverter);
}
