// gfxtrace: runs the graphics interpreter over a file with a tracing callback
// in the chosen driver slots and prints one line per callback.
//
//   gfxtrace FILE [--hex] [--slots=all|N,N,...] [--units=R] [--extent=R]
//            [--arith=0|1] [--real] [--flip] [--shift] [--win16]
//            [--loop=vector|raster] [--quiet]
//   gfxtrace --id3d
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gfxformat/format.h"
#include "gfxformat/gfxio.h"
#include "gfxlib/interp.h"
#include "kernel/files.h"
#include "kernel/kernel.h"
#include "kernel/stream.h"

namespace {

constexpr int USAGE = 2;
constexpr uint32_t ROW_PRINT_MAX = 1u << 20;  // longer raster rows are not read
constexpr uint32_t HEX_STREAM_BLOCK = 2048;

struct Options {
    const char* file = nullptr;
    bool hex = false;
    bool allSlots = true;
    std::vector<int> slots;
    bool unitsGiven = false, extentGiven = false, arithGiven = false;
    double units = 1.0, extent = 65535.0;
    long arith = 0;
    bool flip = false, shift = false, win16 = false, raster = false, quiet = false, id3d = false;
};

struct Trace {
    bool quiet = false;
    uint64_t records = 0, points = 0, rows = 0;
    std::string line;
};
Trace trace;

int usage() {
    std::fputs("usage: gfxtrace FILE [--hex] [--slots=all|N,N,...] [--units=R] [--extent=R] [--arith=0|1]\n"
               "  [--real] [--flip] [--shift] [--win16] [--loop=vector|raster] [--quiet]\n"
               "       gfxtrace --id3d | --ident\n",
               stderr);
    return USAGE;
}

bool realNumber(const char* text, double* value) {
    char* end = nullptr;
    *value = std::strtod(text, &end);
    return *text != '\0' && *end == '\0';
}

bool wholeNumber(const char* text, long* value) {
    char* end = nullptr;
    *value = std::strtol(text, &end, 10);
    return *text != '\0' && *end == '\0';
}

bool parseSlots(const char* text, Options& o) {
    if (std::strcmp(text, "all") == 0) {
        o.allSlots = true;
        return true;
    }
    o.allSlots = false;
    std::string list = text;
    size_t start = 0;
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        long n;
        if (!wholeNumber(item.c_str(), &n) || n < 0) return false;
        o.slots.push_back(static_cast<int>(n));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return true;
}

bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        auto value = [a](const char* name) -> const char* {
            size_t n = std::strlen(name);
            return std::strncmp(a, name, n) == 0 ? a + n : nullptr;
        };
        const char* v;
        if (std::strcmp(a, "--hex") == 0) o.hex = true;
        else if (std::strcmp(a, "--real") == 0) o.arithGiven = true, o.arith = 1;
        else if (std::strcmp(a, "--flip") == 0) o.flip = true;
        else if (std::strcmp(a, "--shift") == 0) o.shift = true;
        else if (std::strcmp(a, "--win16") == 0) o.win16 = true;
        else if (std::strcmp(a, "--quiet") == 0) o.quiet = true;
        else if (std::strcmp(a, "--id3d") == 0 || std::strcmp(a, "--ident") == 0) o.id3d = true;
        else if ((v = value("--slots="))) { if (!parseSlots(v, o)) return false; }
        else if ((v = value("--units="))) { if (!realNumber(v, &o.units)) return false; o.unitsGiven = true; }
        else if ((v = value("--extent="))) { if (!realNumber(v, &o.extent)) return false; o.extentGiven = true; }
        else if ((v = value("--arith="))) { if (!wholeNumber(v, &o.arith)) return false; o.arithGiven = true; }
        else if ((v = value("--loop="))) {
            if (std::strcmp(v, "raster") == 0) o.raster = true;
            else if (std::strcmp(v, "vector") == 0) o.raster = false;
            else return false;
        }
        else if (a[0] == '-' && a[1] == '-') return false;
        else if (o.file == nullptr) o.file = a;
        else return false;
    }
    return o.id3d || o.file != nullptr;
}

// ---- formatting ------------------------------------------------------------------------------------

void add(const char* text) { trace.line += text; }

void addf(const char* format, unsigned long long value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, format, value);
    trace.line += buffer;
}

void addSigned(long long value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%lld", value);
    trace.line += buffer;
}

void addReal(double value) {
    char buffer[400];
    std::snprintf(buffer, sizeof buffer, "%.3f", value);
    trace.line += std::strcmp(buffer, "-0.000") == 0 ? "0.000" : buffer;
}

bool realArithmetic() { return interpreterState.settings.arithmetic == ARITHMETIC_REAL; }

void addNumber(int16_t value, double real) {
    if (realArithmetic()) addReal(real);
    else addSigned(value);
}

void addPoint(const RecordPoint& p) {
    addNumber(p.x, p.xReal);
    add(",");
    addNumber(p.y, p.yReal);
}

void addValue(const ScaledValue& v) { addNumber(v.value, v.real); }

void addColour(uint32_t colour) { addf("%06llx", colour & 0xFFFFFF); }

// The bytes before the first NUL: printable ASCII as it is, others as \xNN.
void addText(const char* text) {
    if (text == nullptr) return;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        if (*p >= 0x20 && *p < 0x7F) trace.line += static_cast<char>(*p);
        else addf("\\x%02llx", *p);
    }
}

void addWords(const uint16_t* words, int count) {
    add(" v=");
    for (int i = 0; i < count; ++i) {
        if (i) add(",");
        addf("%llu", words[i]);
    }
}

void addPoints() {
    addf(" n=%llu", interpreterState.current.expectedPoints);
    RecordPoint p;
    while (readPoint(p) == 0) {
        transformPoint(p);
        ++trace.points;
        add(" ");
        addPoint(p);
    }
}

void flushLine() {
    if (!trace.quiet) {
        trace.line += '\n';
        std::fwrite(trace.line.data(), 1, trace.line.size(), stdout);
    }
    trace.line.clear();
}

void addHexRow(const uint8_t* row, uint32_t count) {
    static const char digits[] = "0123456789abcdef";
    add("  ");
    for (uint32_t i = 0; i < count; ++i) {
        trace.line += digits[row[i] >> 4];
        trace.line += digits[row[i] & 15];
    }
}

// The rows of a raster record, each on its own line; the trace stops after
// the first row that took no bytes (every row after it would be zeros).
void traceRows() {
    const RasterInfo& r = interpreterState.attributes.raster;
    if (r.bytesPerRow > ROW_PRINT_MAX) return;
    std::vector<uint8_t> row(r.bytesPerRow);
    for (uint32_t y = 0; y < r.height; ++y) {
        std::fill(row.begin(), row.end(), 0);
        uint32_t taken = readRasterRow(row.data(), r.bytesPerRow);
        ++trace.rows;
        flushLine();
        if (!trace.quiet) addHexRow(row.data(), r.bytesPerRow);
        if (taken == 0) break;
    }
}

bool takesPoints(uint16_t op) {
    switch (op) {
        case OP_MOVE_TO: case OP_LINE_TO: case 12: case 13: case OP_RECTANGLE: case OP_POLYLINE:
        case OP_POLYGON: case OP_ARC: case OP_PIE: case OP_ELLIPSE: case 28: case OP_BEZIER:
        case OP_POLYBEZIER: case OP_WINDOW: case OP_ROUNDED_RECTANGLE: case OP_CONIC_ARC: case 48: case 49: case 50:
            return true;
        default: return false;
    }
}

// --quiet: the callback takes what a writer would and only counts it.
void countRecord(uint16_t op) {
    if (takesPoints(op)) {
        RecordPoint p;
        while (readPoint(p) == 0) {
            transformPoint(p);
            ++trace.points;
        }
    } else if (op == OP_RASTER || op == OP_RASTER_RGB) {
        traceRows();
    } else if (op == OP_HEADER) {
        while (interpreterState.current.bytesConsumed < interpreterState.current.length && readRecordByte() >= 0)
            ++interpreterState.current.bytesConsumed;
    }
}

uint16_t traceCallback(void*) {
    const InterpreterState& s = interpreterState;
    const AttributeState& a = s.attributes;
    const uint16_t op = s.current.opcode;
    ++trace.records;
    if (trace.quiet) {
        countRecord(op);
        return 0;
    }
    trace.line.clear();
    addf("%llu", op);
    switch (op) {
        case OP_FRAME: {
            const FrameState& f = s.frame;
            addf(" src=%llu", f.sourceCode);
            char units[64];
            std::snprintf(units, sizeof units, " units=%g frame=", f.pictureUnits);
            add(units);
            addNumber(f.left, f.leftReal), add(","), addNumber(f.top, f.topReal), add(",");
            addNumber(f.right, f.rightReal), add(","), addNumber(f.bottom, f.bottomReal);
            break;
        }
        case OP_PALETTE:
            addf(" n=%llu", a.palette.count);
            if (a.palette.count <= TABLE_ENTRIES_MAX)
                for (uint32_t i = 0; i < a.palette.count; ++i) {
                    const uint8_t* e = a.palette.entries[i];
                    addf(" %06llx", (e[0] << 16) | (e[1] << 8) | e[2]);
                }
            break;
        case OP_PEN:
            add(" style="), addSigned(a.pen.style), add(" colour="), addColour(a.pen.colour);
            add(" w="), addValue(a.pen.widthX), add(","), addValue(a.pen.widthY);
            break;
        case OP_BRUSH:
            add(" style="), addSigned(a.brush.style), add(" colour="), addColour(a.brush.colour);
            addf(" third=%llu", a.brush.third);
            break;
        case OP_MARKER_STYLE:
            add(" style="), addSigned(a.marker.style), add(" size="), addValue(a.marker.sizeX), add(",");
            addValue(a.marker.sizeY), add(" colour="), addColour(a.marker.colour);
            break;
        case OP_RASTER: case OP_RASTER_RGB: {
            const RasterInfo& r = a.raster;
            addf(" w=%llu", r.width), addf(" h=%llu", r.height), addf(" res=%llu", r.xResolution);
            addf(",%llu", r.yResolution), addf(" bpp=%llu", r.bitsPerPixel), addf(" rowbytes=%llu", r.bytesPerRow);
            traceRows();
            break;
        }
        case OP_TEXT_ANGLE: add(" angle="), addf("%llu", a.textAngle); break;
        case OP_FONT: add(" size="), addValue(a.font.size), add(" face="), addText(a.font.faceName); break;
        case OP_TEXT:
            add(" at="), addPoint(a.text.position), addf(" len=%llu", a.text.length), add(" text=");
            addText(a.text.text);
            break;
        case OP_BACKGROUND_COLOUR: add(" colour="), addColour(a.backgroundColour); break;
        case OP_PAGE_COLOUR: add(" colour="), addColour(a.pageColour); break;
        case OP_COLOUR_TABLE:
            addf(" n=%llu", a.colourTable.count);
            if (a.colourTable.count <= TABLE_ENTRIES_MAX)
                for (uint32_t i = 0; i < a.colourTable.count; ++i) {
                    const uint16_t* e = a.colourTable.entries[i];
                    addf(" %04llx", e[0]), addf("%04llx", e[1]), addf("%04llx", e[2]);
                }
            break;
        case OP_GREY_LEVELS:
            addf(" exp=%llu", a.greyLevels.exponent), addf(" n=%llu", a.greyLevels.count);
            if (a.greyLevels.count <= TABLE_ENTRIES_MAX)
                for (uint32_t i = 0; i < a.greyLevels.count; ++i) addf(" %llu", a.greyLevels.levels[i]);
            break;
        case OP_HEADER: countRecord(op); break;  // this callback takes the body itself
        case 39: addWords(a.words39, 5); break;
        case 40: addWords(&a.word40, 1); break;
        case 41: addWords(&a.word41, 1); break;
        case 49: addWords(a.words49, 5), addPoints(); break;
        case 50: addWords(a.words50, 3), addPoints(); break;
        case 51: addWords(&a.word51, 1); break;
        case OP_TEXT_FACE: addWords(&a.font.textFace, 1); break;
        default:
            if (takesPoints(op)) addPoints();
            break;
    }
    flushLine();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, o)) return usage();
    if (o.id3d) {
        std::puts(IDENTIFICATION_TEXT_3D);
        return 0;
    }
    trace.quiet = o.quiet;
    static char outputBuffer[1 << 16];
    std::setvbuf(stdout, outputBuffer, _IOFBF, sizeof outputBuffer);

    // Like a writer given /T=FILE: temporary files go beside the input.
    kernelState.options.intermediateName = o.file;
    int handle = -1;
    if (o.hex) {
        handle = openFile(o.file, OPEN_READ);
        if (handle < 0) exitFilter(EXIT_OPEN_FAILED);
        int rc = openStream(handle, -1, HEX_STREAM_BLOCK);
        if (rc != 0) exitFilter(rc);
        initInterpreter(nullptr, nullptr);
    } else {
        openGraphicsInput(o.file);
        initInterpreter(getGraphicsByte, ungetGraphicsByte);
    }
    if (!trace.quiet) std::printf("kind=%u\n", interpreterState.inputKind);

    setWindowsLibraryProfile(o.win16);
    DriverCallbacks callbacks = {};
    if (o.allSlots) {
        for (int op = 1; op < DRIVER_SLOTS; ++op)
            if (findTrampoline(static_cast<uint16_t>(op))) callbacks[op] = traceCallback;
    } else {
        for (int op : o.slots)
            if (op < DRIVER_SLOTS) callbacks[op] = traceCallback;
    }
    if (o.raster) installDriverTable(callbacks);
    else installDriverTable3D(callbacks);

    InterpreterSettings& s = interpreterState.settings;
    if (o.unitsGiven) s.deviceUnits = o.units;
    if (o.extentGiven) s.deviceExtent = o.extent;
    if (o.arithGiven) s.arithmetic = static_cast<uint16_t>(o.arith);
    if (o.flip) s.flip = 1;
    if (o.shift) s.shiftToPositive = 1;

    if (o.raster) runRecordLoop(&trace);
    else runDecomposingLoop(&trace);
    closeInterpreter();

    if (trace.quiet)
        std::printf("end records=%llu points=%llu rows=%llu\n", static_cast<unsigned long long>(trace.records),
                    static_cast<unsigned long long>(trace.points), static_cast<unsigned long long>(trace.rows));
    else
        std::puts("end");
    if (o.hex) {
        closeStream();
        closeFile(handle);
    } else {
        closeGraphicsFiles();
    }
    std::fflush(stdout);
    exitFilter(0);
}
