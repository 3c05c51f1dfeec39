// A writer-shaped driver for the graphics interpreter's fuzz targets: every
// callback takes what a writer would (points, raster rows, the header's body)
// and records the opcodes it saw.
#pragma once

#include <cstdint>
#include <string>

#include "gfxformat/format.h"
#include "gfxformat/gfxio.h"
#include "gfxformat/pass.h"
#include "gfxlib/interp.h"
#include "gfxlib/interp3d.h"
#include "kernel/kernel.h"
#include "reader_harness.h"

namespace fuzzgfx {

struct Recording {
    uint16_t opcodes[256] = {};
    uint32_t records = 0;
    uint64_t points = 0;
    uint8_t row[1 << 16] = {};
};
inline Recording recording;

inline uint16_t recordCallback(void*) {
    InterpreterState& s = interpreterState;
    const uint16_t op = s.current.opcode;
    recording.opcodes[recording.records++ % 256] = op;
    if (op == OP_RASTER || op == OP_RASTER_RGB) {
        const RasterInfo& r = s.attributes.raster;
        if (r.bytesPerRow > sizeof recording.row) return 0;
        for (uint32_t y = 0; y < r.height; ++y)
            if (readRasterRow(recording.row, r.bytesPerRow) == 0) break;
        return 0;
    }
    // The points of the record (none for most), then the rest of its body skipped.
    RecordPoint p;
    while (readPoint(p) == 0) {
        transformPoint(p);
        ++recording.points;
    }
    return 0;
}

inline void resetInterpreters() {
    resetInterpreterState();
    resetInterp3DState();
    resetPassState();
    recording = Recording{};
}

// One run of the interpreter over the file, as a raster writer (record loop,
// integer arithmetic, every slot taken) or as a vector writer (decomposing loop,
// real arithmetic, odd opcodes left to the default handling).
inline void interpret(const std::string& in, bool raster) {
    kernelState.options.intermediateName = in;
    openGraphicsInput(in.c_str());
    initInterpreter(getGraphicsByte, ungetGraphicsByte);
    DriverCallbacks callbacks = {};
    for (int op = 1; op < DRIVER_SLOTS; ++op)
        if (findTrampoline(static_cast<uint16_t>(op)) && (raster || op % 2 == 0)) callbacks[op] = recordCallback;
    if (raster) {
        installDriverTable(callbacks);
        runRecordLoop(&recording);
    } else {
        installDriverTable3D(callbacks);
        interpreterState.settings.arithmetic = ARITHMETIC_REAL;
        runDecomposingLoop(&recording);
    }
    closeInterpreter();
    closeGraphicsFiles();
    exitFilter(0);
}

inline void runInterpreter(const uint8_t* data, size_t size, bool raster) {
    fuzzreader::runOnFile(data, size, resetInterpreters,
                          [raster](const std::string& in, const std::string&) { interpret(in, raster); });
}

}  // namespace fuzzgfx
