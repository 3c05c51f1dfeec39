// MacPaint pictures: always 576 x 720 pixels at 72 dpi, 1 bit per pixel
// (1 black), a 512-byte header and 720 rows of 72 bytes, each packed with
// PackBits. A copy with a 128-byte MacBinary header in front is read too.
#pragma once

#include <cstdint>

constexpr const char* MACPAINT_FORMAT_NAME = "MacPaint";
constexpr uint16_t MACPAINT_MODULE = 508;
constexpr uint32_t MACPAINT_WIDTH = 576;
constexpr uint32_t MACPAINT_HEIGHT = 720;
constexpr uint32_t MACPAINT_ROW_BYTES = 72;
constexpr uint16_t MACPAINT_RESOLUTION = 72;
constexpr uint32_t MACPAINT_HEADER_SIZE = 512;
constexpr uint32_t MACBINARY_HEADER_SIZE = 128;
// Offset 74 of a MacBinary header is always 0.
constexpr uint32_t MACBINARY_ZERO_BYTE = 74;

// A PackBits record: a control byte c; below 128, c + 1 literal bytes follow;
// from 128 on, the next byte stands for 257 - c bytes.
constexpr uint32_t PACKBITS_LITERAL_MAX = 128;

// Packs the first n bytes of row (n at most 72; more are not looked at) in
// place with PackBits and returns the packed length. row has room for 2 x n
// bytes (a pair of equal bytes behind each single one packs 3 bytes into 4).
uint32_t packMacPaintRow(uint8_t* row, uint32_t n);

// ---- reader ---------------------------------------------------------------------
// The program entry: options, the module query, progress, the files, the
// picture record and the conversion. 0; failures end the program inside.
int startMacPaintReader(int argc, char** argv);
// The converter: 0 or 9.
int runMacPaintReader();

// ---- writer ---------------------------------------------------------------------
// The converter: 0; no raster record ends the program with 18.
int runMacPaintWriter();
// The raster callback: the first raster record, cut or padded to 576 x 720.
uint16_t writeMacPaintRaster(void* context);
int runMacPaintWriterProgram(int argc, char** argv);
