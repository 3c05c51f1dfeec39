// gfx-probe: a graphics filter for tests. It enters through runGraphicsFilter
// with its own row, or with the row of the deliverable named by the setting
// GFX_PROBE_AS. The first letter of its /V text picks the converter:
//   w  check the intermediate's header, copy the rest (the default);
//   u  as w, but read the rest, give it all back, then copy;
//   k  as w, then seek back behind the header and copy the rest again;
//   r  a reader: read the foreign file to its end, write the test picture;
//   p  a writer that runs a real-coordinate pass (one line) beside the
//      intermediate and copies the pass file, which becomes its input, whole.
//   i  a reader as r, writing the state picture through the state-based
//      emitters in integer mode; f the same in real mode.
// The digits after the letter are the converter's result.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gfxformat/emit.h"
#include "gfxformat/filter.h"
#include "gfxformat/gfxio.h"
#include "gfxformat/pass.h"
#include "kernel/files.h"
#include "gfxformat/stateemit.h"
#include "kernel/kernel.h"

namespace {

struct ProbeChoice {
    char letter = 'w';
    int result = 0;
};
ProbeChoice choice;

const GraphicsFilterRow probeWriterRow = {
    "gfx-probe", "Graphics probe", false, false, VariantHandling::None, nullptr, 1, false, false,
    PictureRecordUse::Keep, true, ConverterArgument::None, true};

// The /V text as the option parser takes it (the last one given counts).
std::string variantText(int argc, char** argv) {
    std::string v;
    for (int i = 2; i < argc; ++i) {
        const char* a = argv[i];
        while (*a == ' ') ++a;
        if ((a[0] == '/' || a[0] == '-') && (a[1] == 'V' || a[1] == 'v')) v.assign(a + 2, std::min<size_t>(std::strlen(a + 2), 29));
    }
    return v;
}

void copyRest() {
    bool out = graphicsFiles.outputHandle >= 0;
    for (int c; (c = getGraphicsByte()) >= 0;)
        if (out) putGraphicsByte(c);
}

int passConverter() {
    std::string name;
    if (makeTempName(kernelState.options.intermediateName.c_str(), name) != 0) return EXIT_TEMP_FILE_ERROR;
    openPassOutput(name.c_str());
    emitHeaderReal();
    emitFrameReal(999, 1.0, -1e30, -1e30, 1e30, 1e30);
    emitMoveToReal(1, 2);
    emitLineToReal(5, 7);
    endPictureReal();
    copyRest();
    return choice.result;
}

int writerConverter(const GraphicsConverterCall&) {
    if (choice.letter == 'p') return passConverter();
    static const uint8_t header[GRAPHICS_HEADER_BYTES] = {0x1F, 0x00, 0x12, 'V', 'L', 'G', ' ', 'G', 'r', 'a', 'p',
                                                         'h',  'i',  'c',  's', ' ', 'F', 'i', 'l', 'e', 0};
    for (uint8_t expected : header)
        if (getGraphicsByte() != expected) return EXIT_NOT_GRAPHICS;
    if (choice.letter == 'u') {
        std::vector<uint8_t> rest;
        for (int c; (c = getGraphicsByte()) >= 0;) rest.push_back(static_cast<uint8_t>(c));
        for (size_t i = rest.size(); i-- > 0;) ungetGraphicsByte(rest[i]);
    }
    copyRest();
    if (choice.letter == 'k') {
        seekGraphicsFile(graphicsFiles.inputHandle, GRAPHICS_HEADER_BYTES);
        copyRest();
    }
    return choice.result;
}

void testPicture() {
    static const uint8_t palette[] = {0x11, 0x22, 0x33, 0xAA, 0xBB, 0xCC};
    static const uint8_t a[] = {0xFF, 0xC0}, b[] = {0x0F, 0x00}, c[] = {0xAA, 0x80};
    static const uint8_t rgb[] = {1, 2, 3, 4, 5, 6};
    emitHeader();
    emitFrame(999, 72, 0, 0, 100, 50);
    emitPalette(2, palette);
    emitPen(1, 0x123456, 1, 1);
    emitRectangle(10, 20, 30, 5);
    beginPolyline(5);
    addPolyPoint(1, 2);
    addPolyPoint(3, 4);
    endPoly();
    emitFont(12, "");
    emitText(5, 6, "Hi");
    for (int reverse = 0; reverse < 2; ++reverse) {
        if (reverse) allocRasterReverseBuffer(2);
        beginRaster();
        putRasterRow(a, 2);
        putRasterRow(b, 2);
        putRasterRow(c, 2);
        endRaster(10, 3, 72, 72, 1);
    }
    beginFixedRaster(10, 10, 72, 72, 1);
    for (const uint8_t* row : {a, b, c, a, b, c, a}) putRasterRow(row, 2);
    endRaster(10, 10, 72, 72, 1);
    uint8_t wide[300];
    std::memset(wide, 0x55, sizeof wide);
    beginRaster();
    putRasterRow(wide, sizeof wide);
    endRaster(2400, 1, 300, 300, 1);
    std::memset(wide, 0xAA, sizeof wide);
    beginFixedRaster(2400, 1, 300, 300, 1);
    putRasterRow(wide, sizeof wide);
    endRaster(2400, 1, 300, 300, 1);
    beginRaster();
    putRasterRow(rgb, sizeof rgb);
    endRaster(2, 1, 72, 72, 24);
    emitEnd();
}

// Header; frame (999, 72, 0, 0, 100, 50); a polyline of three points; a
// rectangle from a one-point list; a polyline begun for three points with one
// given; a text whose count is above its bytes; end.
void statePicture(uint16_t mode) {
    ReaderEmitState& s = readerEmitState;
    s.sourceCode = 999;
    s.mode = mode;
    emitHeaderAndInitState();
    s.units = 72;
    s.left = s.top = 0;
    s.right = 100;
    s.bottom = 50;
    emitFrameFromState();
    startStatePointList(10, 10);
    appendStatePoint(20, 20);
    appendStatePoint(30, 10);
    emitPolylineFromState();
    startStatePointList(40, 40);
    emitRectangleFromState();
    s.pointCount = 3;
    beginPolylineFromState();
    setEmitPoint(currentStatePoint(), 5, 6);
    addPolyPointFromState();
    setEmitPoint(currentStatePoint(), 7, 8);
    endPolyFromState();
    s.text = "Hi";
    s.textCount = 9;
    emitTextFromState();
    emitEndAndFreeState();
}

int readerConverter(const GraphicsConverterCall&) {
    while (getGraphicsByte() >= 0) {
    }
    if (graphicsFiles.outputHandle >= 0) {
        if (choice.letter == 'i') statePicture(EMIT_MODE_INTEGER);
        else if (choice.letter == 'f') statePicture(EMIT_MODE_REAL);
        else testPicture();
    }
    return choice.result;
}

bool readerLetter(char letter) { return letter == 'r' || letter == 'i' || letter == 'f'; }

int probeEntry(int argc, char** argv) {
    std::string v = variantText(argc, argv);
    size_t digits = 0;
    if (!v.empty() && std::isalpha(static_cast<unsigned char>(v[0]))) {
        choice.letter = static_cast<char>(std::tolower(static_cast<unsigned char>(v[0])));
        digits = 1;
    }
    choice.result = std::atoi(v.c_str() + digits);

    const GraphicsFilterRow* row = &probeWriterRow;
    GraphicsFilterRow probeReaderRow = probeWriterRow;
    probeReaderRow.reader = true;
    probeReaderRow.deleteIntermediate = false;
    if (const char* as = std::getenv("GFX_PROBE_AS")) {
        row = findGraphicsFilterRow(as);
        if (row == nullptr) {
            std::fprintf(stderr, "gfx-probe: no graphics filter named %s\n", as);
            return 16;
        }
        if (row->reader && !readerLetter(choice.letter)) choice.letter = 'r';
        else if (!row->reader && readerLetter(choice.letter)) choice.letter = 'w';
    } else if (readerLetter(choice.letter)) {
        row = &probeReaderRow;
    }
    return runGraphicsFilter(argc, argv, *row, row->reader ? readerConverter : writerConverter);
}

}  // namespace

int main(int argc, char** argv) { exitFilter(probeEntry(argc, argv)); }
