// The clipboard reader: a bitmap of a clipboard file into one raster record,
// or a metafile or device-independent bitmap through the reader of its kind.
#include <cstring>
#include <string>

#include "filters/raster/clipboard/clipboard.h"
#include "filters/raster/icon/icon.h"
#include "gfxformat/emit.h"
#include "gfxformat/gfxio.h"
#include "kernel/byteorder.h"
#include "kernel/files.h"
#include "kernel/kernel.h"
#include "kernel/sibling.h"

CONVERSION_LOCAL ClipboardReaderState clipboardReader;

const uint8_t CLIPBOARD_DEFAULT16[16 * 3] = {
    0,   0,   0,   128, 0,   0,   0,   128, 0,   128, 128, 0,   0,   0,   128, 128, 0,   128, 0,   128, 128, 128, 128, 128,
    192, 192, 192, 255, 0,   0,   0,   255, 0,   255, 255, 0,   0,   0,   255, 255, 0,   255, 0,   255, 255, 255, 255, 255,
};

namespace {

// The 256-colour default's entries besides the zero run 10 to 245.
const uint8_t DEFAULT256_LOW[10 * 3] = {
    0, 0, 0, 128, 0, 0, 0, 128, 0, 128, 128, 0, 0, 0, 128, 128, 0, 128, 0, 128, 128, 192, 192, 192, 192, 220, 192, 164, 200, 240,
};
const uint8_t DEFAULT256_HIGH[10 * 3] = {
    255, 251, 240, 160, 160, 164, 128, 128, 128, 255, 0, 0, 0, 255, 0, 255, 255, 0, 0, 0, 255, 255, 0, 255, 0, 255, 255, 255, 255, 255,
};
const uint8_t BLACK_WHITE[2 * 3] = {0, 0, 0, 255, 255, 255};
constexpr uint32_t PALETTE_MAX = 256;

int inputHandle() { return graphicsFiles.inputHandle; }

ClipboardEntry entryAt(uint32_t i) {
    const uint8_t* e = clipboardReader.directory + size_t(i) * CLIPBOARD_ENTRY_SLOT;
    return {loadWord(e, 0), loadLong(e + 2, 0), loadLong(e + 6, 0)};
}

// The data block lies inside the file.
bool blockInside(const ClipboardEntry& e) { return uint64_t(e.offset) + e.length <= clipboardReader.fileSize; }

void releaseClipboardReader() {
    ClipboardReaderState& s = clipboardReader;
    if (s.directory) freeTracked(s.directory);
    if (s.row) freeTracked(s.row);
    if (s.temporary >= 0) closeFile(s.temporary);
    s = ClipboardReaderState{};
}

int failClipboard(int code) {
    releaseClipboardReader();
    return code;
}

// Copies length bytes from offset into a new temporary file beside the
// intermediate and runs the reader of that kind on it. The intermediate is
// whatever the reader made of it: a reader that cannot run or makes none
// ends the run with 16, one that fails with its code (12, a warning, keeps
// what it wrote).
int runReaderOnCopy(uint32_t offset, uint32_t length, uint16_t module, const char* variant) {
    ClipboardReaderState& s = clipboardReader;
    const char* intermediate = kernelState.options.intermediateName.c_str();
    std::string name;
    if (makeTempName(intermediate, name) != 0) return failClipboard(EXIT_TEMP_FILE_ERROR);
    s.temporary = createNewFile(name.c_str());
    if (s.temporary < 0) return failClipboard(EXIT_TEMP_FILE_ERROR);
    registerGraphicsTempName(name.c_str());

    if (seekGraphicsFile(inputHandle(), offset) < 0) return failClipboard(EXIT_NOT_GRAPHICS);
    uint8_t block[CLIPBOARD_COPY_BLOCK];
    for (uint32_t left = length; left > 0;) {
        uint32_t n = left < sizeof block ? left : uint32_t(sizeof block);
        if (readGraphicsBlock(inputHandle(), block, n) != int32_t(n)) return failClipboard(EXIT_NOT_GRAPHICS);
        int32_t w = writeFile(s.temporary, block, n);
        if (w < 0) return failClipboard(EXIT_WRITE_ERROR);
        if (uint32_t(w) != n) return failClipboard(EXIT_DISK_FULL);
        left -= n;
    }
    closeFile(s.temporary);
    s.temporary = -1;
    releaseClipboardReader();

    // Whatever an earlier run left under the intermediate's name must not pass
    // for the reader's work.
    deleteFile(intermediate);
    int code = runSiblingFilter(module, 0, name.c_str(), intermediate, variant);
    if (code == 0) return checkFileExists(intermediate) == 0 ? 0 : EXIT_CONVERTER_FAILED;
    if (code == EXIT_WARNING) return code;
    deleteFile(intermediate);
    return code < 0 ? EXIT_CONVERTER_FAILED : code;
}

// A device-dependent bitmap, with the palette entry when there is one.
int convertBitmap(const ClipboardEntry& bitmap, const ClipboardEntry* paletteEntry) {
    ClipboardReaderState& s = clipboardReader;
    uint8_t colours[3 * PALETTE_MAX];
    uint32_t colourCount = 0;
    if (paletteEntry) {
        if (!blockInside(*paletteEntry) || seekGraphicsFile(inputHandle(), paletteEntry->offset) < 0)
            return failClipboard(EXIT_NOT_GRAPHICS);
        readIconWord();
        int32_t count = readIconWord();
        if (count < 0) return failClipboard(EXIT_NOT_GRAPHICS);
        // At most 256 entries, and no more than the block holds.
        uint32_t fit = paletteEntry->length >= 4 ? (paletteEntry->length - 4) / 4 : 0;
        colourCount = uint32_t(count);
        if (colourCount > PALETTE_MAX) colourCount = PALETTE_MAX;
        if (colourCount > fit) colourCount = fit;
        for (uint32_t i = 0; i < colourCount; ++i) {
            int64_t rgbf = readIconLong();
            if (rgbf < 0) return failClipboard(EXIT_NOT_GRAPHICS);
            colours[3 * i] = uint8_t(rgbf);
            colours[3 * i + 1] = uint8_t(rgbf >> 8);
            colours[3 * i + 2] = uint8_t(rgbf >> 16);
        }
    }

    if (seekGraphicsFile(inputHandle(), bitmap.offset) < 0) return failClipboard(EXIT_NOT_GRAPHICS);
    uint8_t h[CLIPBOARD_BITMAP_HEADER];
    if (!readIconBytes(h, sizeof h)) return failClipboard(EXIT_NOT_GRAPHICS);
    uint16_t width = loadWord(h + 2, 0), height = loadWord(h + 4, 0), stored = loadWord(h + 6, 0);
    uint8_t planes = h[8], bits = h[9];
    uint32_t rowBytes = (uint32_t(width) * bits + 7) / 8;
    // Only single-plane bitmaps of 1, 4 or 8 bits, whose stored rows hold the
    // pixels and all lie inside the file, are taken on.
    if (planes != 1 || (bits != 1 && bits != 4 && bits != 8) || stored < rowBytes ||
        uint64_t(bitmap.offset) + CLIPBOARD_BITMAP_HEADER + uint64_t(height) * stored > s.fileSize)
        return failClipboard(EXIT_NOT_GRAPHICS);

    openGraphicsOutput(kernelState.options.intermediateName.c_str());
    if (graphicsFilter.pictureRequest > 0) {
        fillPictureRecord(CLIPBOARD_RESOLUTION, width, height, bits, 1, 2, 0);
        releaseClipboardReader();
        return 0;
    }
    emitHeader();
    emitFrame(CLIPBOARD_MODULE, CLIPBOARD_RESOLUTION, 0, 0, static_cast<int16_t>(width), static_cast<int16_t>(height));
    uint8_t palette[3 * PALETTE_MAX];
    if (bits == 1) {
        std::memcpy(palette, BLACK_WHITE, sizeof BLACK_WHITE);
    } else if (bits == 4) {
        std::memcpy(palette, CLIPBOARD_DEFAULT16, sizeof CLIPBOARD_DEFAULT16);
    } else {
        clipboardDefault256(palette);
        if (paletteEntry) mergeClipboardPalette(palette, colours, colourCount);
    }
    emitPalette(static_cast<uint16_t>(1u << bits), palette);

    s.row = static_cast<uint8_t*>(allocTracked(2 * size_t(stored)));
    if (s.row == nullptr) return failClipboard(EXIT_NO_MEMORY);
    beginRaster();
    for (uint32_t y = 0; y < height; ++y) {
        if (!readIconBytes(s.row, stored)) return failClipboard(EXIT_NOT_GRAPHICS);
        // What the stored row holds beyond the pixels is its padding.
        putRasterRow(s.row, rowBytes);
    }
    endRaster(width, height, CLIPBOARD_RESOLUTION, CLIPBOARD_RESOLUTION, bits);
    releaseClipboardReader();
    emitEnd();
    return 0;
}

}  // namespace

void resetClipboardReaderState() { clipboardReader = ClipboardReaderState{}; }

void clipboardDefault256(uint8_t* palette) {
    std::memset(palette, 0, 3 * PALETTE_MAX);
    std::memcpy(palette, DEFAULT256_LOW, sizeof DEFAULT256_LOW);
    std::memcpy(palette + 3 * (CLIPBOARD_FREE_LAST + 1), DEFAULT256_HIGH, sizeof DEFAULT256_HIGH);
}

void mergeClipboardPalette(uint8_t* palette, const uint8_t* colours, uint32_t count) {
    uint32_t next = CLIPBOARD_FREE_FIRST;
    for (uint32_t i = 0; i < count && next <= CLIPBOARD_FREE_LAST; ++i) {
        const uint8_t* c = colours + 3 * i;
        bool known = false;
        for (uint32_t k = 0; k < PALETTE_MAX && !known; ++k)
            known = std::memcmp(palette + 3 * k, c, 3) == 0;
        if (known) continue;
        std::memcpy(palette + 3 * next, c, 3);
        ++next;
    }
}

int runClipboardReader() {
    ClipboardReaderState& s = clipboardReader;
    s.fileSize = iconInputSize();
    int32_t identifier = readIconWord();
    int32_t count = readIconWord();
    if (identifier != CLIPBOARD_IDENTIFIER || count <= 0) return EXIT_NOT_GRAPHICS;
    s.directory = static_cast<uint8_t*>(allocTracked(size_t(count) * CLIPBOARD_ENTRY_SLOT));
    if (s.directory == nullptr) return failClipboard(EXIT_NO_MEMORY);
    for (int32_t i = 0; i < count; ++i) {
        uint8_t* e = s.directory + size_t(i) * CLIPBOARD_ENTRY_SLOT;
        if (!readIconBytes(e, CLIPBOARD_ENTRY_SIZE)) return failClipboard(EXIT_NOT_GRAPHICS);
        e[CLIPBOARD_ENTRY_SIZE] = 0;
    }

    int metafile = -1, dib = -1, bitmap = -1, palette = -1;
    for (int32_t i = count - 1; i >= 0; --i) {
        switch (entryAt(uint32_t(i)).format) {
        case CLIPBOARD_METAFILE: metafile = i; break;
        case CLIPBOARD_DIB: dib = i; break;
        case CLIPBOARD_BITMAP: bitmap = i; break;
        case CLIPBOARD_PALETTE: palette = i; break;
        default: break;
        }
    }
    if (metafile >= 0) {
        ClipboardEntry e = entryAt(uint32_t(metafile));
        if (!blockInside(e) || e.length < CLIPBOARD_METAFILE_HEADER) return failClipboard(EXIT_NOT_GRAPHICS);
        return runReaderOnCopy(e.offset + CLIPBOARD_METAFILE_HEADER, e.length - CLIPBOARD_METAFILE_HEADER,
                               CLIPBOARD_METAFILE_READER, "0");
    }
    if (dib >= 0) {
        ClipboardEntry e = entryAt(uint32_t(dib));
        if (!blockInside(e)) return failClipboard(EXIT_NOT_GRAPHICS);
        return runReaderOnCopy(e.offset, e.length, CLIPBOARD_DIB_READER, "1");
    }
    if (bitmap >= 0) {
        ClipboardEntry e = entryAt(uint32_t(bitmap));
        if (!blockInside(e)) return failClipboard(EXIT_NOT_GRAPHICS);
        if (palette < 0) return convertBitmap(e, nullptr);
        ClipboardEntry p = entryAt(uint32_t(palette));
        return convertBitmap(e, &p);
    }
    return failClipboard(EXIT_NOT_GRAPHICS);
}

int clipboardReaderConverter(const GraphicsConverterCall&) { return runClipboardReader(); }

int runClipboardReaderProgram(int argc, char** argv) {
    return runGraphicsFilter(argc, argv, *findGraphicsFilterRow("clipboard-reader"), clipboardReaderConverter);
}
