// Windows clipboard files: an identifier word (50000), a count of formats and
// a directory of 89-byte entries (format id, data length, data offset, a
// 79-byte name), each pointing at one format's data. The reader converts a
// device-dependent bitmap (format 2, with the palette of format 9) itself and
// hands a metafile picture (3) or a device-independent bitmap (8) to the
// graphics reader of that kind, through a temporary copy of its data.
#pragma once

#include <cstdint>

#include "gfxformat/filter.h"
#include "kernel/conversion_local.h"

constexpr const char* CLIPBOARD_FORMAT_NAME = "Windows Clipboard";
constexpr uint16_t CLIPBOARD_MODULE = 515;
constexpr uint16_t CLIPBOARD_RESOLUTION = 72;
constexpr uint16_t CLIPBOARD_IDENTIFIER = 50000;
constexpr uint32_t CLIPBOARD_ENTRY_SIZE = 89;
constexpr uint32_t CLIPBOARD_ENTRY_SLOT = 90;  // in memory the name ends with a NUL
constexpr uint32_t CLIPBOARD_COPY_BLOCK = 1024;

constexpr uint16_t CLIPBOARD_BITMAP = 2;
constexpr uint16_t CLIPBOARD_METAFILE = 3;
constexpr uint16_t CLIPBOARD_DIB = 8;
constexpr uint16_t CLIPBOARD_PALETTE = 9;
constexpr uint32_t CLIPBOARD_METAFILE_HEADER = 8;  // mapping mode, extents, handle
constexpr uint32_t CLIPBOARD_BITMAP_HEADER = 14;

// The graphics readers the data goes to, and the variant text each gets.
constexpr uint16_t CLIPBOARD_DIB_READER = 513;
constexpr uint16_t CLIPBOARD_METAFILE_READER = 610;

// The 256-colour default's free entries, which a palette's own colours take.
constexpr uint32_t CLIPBOARD_FREE_FIRST = 10;
constexpr uint32_t CLIPBOARD_FREE_LAST = 245;

struct ClipboardEntry {
    uint16_t format = 0;
    uint32_t length = 0;
    uint32_t offset = 0;
};

struct ClipboardReaderState {
    uint8_t* directory = nullptr;  // tracked; 90 bytes an entry
    uint8_t* row = nullptr;        // tracked
    int temporary = -1;            // the copy's handle while it is written
    uint64_t fileSize = 0;
};
extern CONVERSION_LOCAL ClipboardReaderState clipboardReader;
void resetClipboardReaderState();

// The default palettes as (red, green, blue) triples.
extern const uint8_t CLIPBOARD_DEFAULT16[16 * 3];
// The 256-colour default into palette (768 bytes).
void clipboardDefault256(uint8_t* palette);
// Puts the colours (count triples) the 256-entry palette does not hold yet at
// entries 10 to 245 in order; a colour is compared with all 256 entries, the
// zero entries included; colours beyond the free entries are dropped.
void mergeClipboardPalette(uint8_t* palette, const uint8_t* colours, uint32_t count);

// The converter: 0, 3, 8, 9, 16, or a code of the reader it runs.
int runClipboardReader();
int clipboardReaderConverter(const GraphicsConverterCall& call);
int runClipboardReaderProgram(int argc, char** argv);
