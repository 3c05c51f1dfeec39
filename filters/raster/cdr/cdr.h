// Drawing-file previews: the older form ("WL", a version word of 102 or more,
// a device-dependent bitmap found through the offset at 28) and the RIFF form
// (a device-independent bitmap in a DISP chunk, or with its file header in an
// imhd chunk of a "page" list). The reader writes the preview as one raster
// record; it does not read the drawing.
#pragma once

#include <cstdint>

#include "gfxformat/filter.h"
#include "kernel/conversion_local.h"

constexpr const char* CDR_FORMAT_NAME = "CorelDraw Thumbnail preview";
constexpr uint16_t CDR_MODULE = 520;
constexpr uint16_t CDR_RESOLUTION = 72;
constexpr uint16_t CDR_WL_VERSION_MIN = 102;
constexpr uint32_t CDR_WL_POINTER_AT = 28;

// A file of neither form.
constexpr int CDR_EXIT_UNKNOWN_FILE = 5;

constexpr uint32_t DIB_FILE_HEADER_SIZE = 14;
constexpr uint32_t DIB_CORE_HEADER_SIZE = 12;
constexpr uint32_t DIB_INFO_HEADER_SIZE = 40;
constexpr uint32_t DIB_INFO_HEADER_MAX = 124;
constexpr uint32_t DIB_RLE8 = 1;
constexpr uint32_t DIB_RLE4 = 2;
// Widths and heights the reader takes on.
constexpr int64_t DIB_SIDE_MAX = 65535;
// A 4-bit run-length row may run this many pixels past its width.
constexpr uint32_t DIB_RLE4_SLACK = 5;

struct CorelPreviewState {
    uint8_t* row = nullptr;  // tracked
    uint64_t fileSize = 0;
};
extern CONVERSION_LOCAL CorelPreviewState corelPreview;
void resetCorelPreviewState();

// Run-length decoding of a device-independent bitmap's rows (bits 8 or 4),
// bottom row first, from a byte source (-1 at its end). Rows go to emit
// (width x bits rounded up to bytes each), every one of the height rows,
// rows and pixels past the picture dropped. 0, or 9 for a cut stream or a
// 4-bit row that runs more than 5 pixels past the width.
struct RleSource {
    int (*next)(void* context);
    void* context;
};
int decodeDibRle(RleSource source, uint32_t width, uint32_t height, uint16_t bits, uint8_t* row,
                 void (*emit)(const uint8_t* row, uint32_t size));

// The converter: 0, 5, 8 or 9.
int runCorelPreviewReader();
int corelPreviewConverter(const GraphicsConverterCall& call);
int runCorelPreviewProgram(int argc, char** argv);
