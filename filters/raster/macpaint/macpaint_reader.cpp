// The MacPaint reader: a MacPaint file, with or without a MacBinary header,
// into one 1-bit raster record with a white-and-black palette.
#include "filters/raster/macpaint/macpaint.h"
#include "gfxformat/emit.h"
#include "gfxformat/gfxio.h"
#include "kernel/files.h"
#include "kernel/kernel.h"
#include "kernel/progress.h"

namespace {

// Unpacks one row of 72 bytes; false when the file ends inside a record or a
// record passes the row's end.
bool unpackRow(uint8_t* row) {
    uint32_t at = 0;
    while (at < MACPAINT_ROW_BYTES) {
        int control = getGraphicsByte();
        if (control < 0) return false;
        if (control < 128) {
            uint32_t n = uint32_t(control) + 1;
            if (n > MACPAINT_ROW_BYTES - at) return false;
            for (uint32_t i = 0; i < n; ++i) {
                int c = getGraphicsByte();
                if (c < 0) return false;
                row[at++] = static_cast<uint8_t>(c);
            }
        } else {
            uint32_t n = 257 - uint32_t(control);
            int value = getGraphicsByte();
            if (value < 0 || n > MACPAINT_ROW_BYTES - at) return false;
            for (uint32_t i = 0; i < n; ++i) row[at++] = static_cast<uint8_t>(value);
        }
    }
    return true;
}

}  // namespace

int runMacPaintReader() {
    int first = getGraphicsByte();
    int second = getGraphicsByte();
    int zero = -1;
    if (seekGraphicsFile(graphicsFiles.inputHandle, MACBINARY_ZERO_BYTE) >= 0) zero = getGraphicsByte();
    bool macBinary = first == 0 && second > 0 && zero == 0;
    uint32_t start = MACPAINT_HEADER_SIZE + (macBinary ? MACBINARY_HEADER_SIZE : 0);
    if (seekGraphicsFile(graphicsFiles.inputHandle, start) < 0) return EXIT_NOT_GRAPHICS;

    static const uint8_t whiteBlack[6] = {255, 255, 255, 0, 0, 0};
    emitHeader();
    emitFrame(MACPAINT_MODULE, MACPAINT_RESOLUTION, 0, 0, MACPAINT_WIDTH, MACPAINT_HEIGHT);
    emitPalette(2, whiteBlack);
    beginRaster();
    uint8_t row[MACPAINT_ROW_BYTES];
    for (uint32_t y = 0; y < MACPAINT_HEIGHT; ++y) {
        if (!unpackRow(row)) return EXIT_NOT_GRAPHICS;
        putRasterRow(row, MACPAINT_ROW_BYTES);
    }
    endRaster(MACPAINT_WIDTH, MACPAINT_HEIGHT, MACPAINT_RESOLUTION, MACPAINT_RESOLUTION, 1);
    emitEnd();
    return 0;
}

int startMacPaintReader(int argc, char** argv) {
    parseArguments(argc, argv);
    if (answerModuleQuery(argc > 1 && argv[1] ? argv[1] : "", MACPAINT_FORMAT_NAME)) graphicsFatalExit(0);
    const KernelOptions& o = kernelState.options;
    uint32_t size = getFileSize(o.foreignFile.c_str());
    startProgress(size, PROGRESS_READER);
    openGraphicsInput(o.foreignFile.c_str());
    openGraphicsOutput(o.intermediateName.c_str());
    int request = markPictureRecord();
    if (request > 0) {
        fillPictureRecord(MACPAINT_RESOLUTION, MACPAINT_WIDTH, MACPAINT_HEIGHT, 1, 1, 2, 7);
    } else {
        int result = runMacPaintReader();
        if (result != 0) graphicsFatalExit(result);
    }
    closeGraphicsFiles();
    finishProgress();
    return 0;
}
