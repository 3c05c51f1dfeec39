// What the PNG writer and reader share: the signature, the chunk-type table,
// the Paeth predictor and zlib's memory on the tracked heap.
//
// A PNG file is the 8-byte signature and a sequence of chunks, every number
// big-endian: length (of the data only), four type bytes, the data, and the
// CRC-32 of type and data.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>

constexpr uint8_t PNG_SIGNATURE[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// The chunk types the filters know, indexed 1 to 7; 0 is any other type.
constexpr int PNG_CHUNK_OTHER = 0;
constexpr int PNG_CHUNK_IHDR = 1;
constexpr int PNG_CHUNK_PLTE = 2;
constexpr int PNG_CHUNK_IDAT = 3;
constexpr int PNG_CHUNK_IEND = 4;
constexpr int PNG_CHUNK_PHYS = 5;
constexpr int PNG_CHUNK_TIME = 6;
constexpr int PNG_CHUNK_TEXT = 7;
extern const char pngChunkTypes[8][5];

// Bit 5 of the first type byte: an ancillary chunk.
constexpr uint8_t PNG_ANCILLARY_BIT = 0x20;

// Colour types of the header chunk.
constexpr uint8_t PNG_GREY = 0;
constexpr uint8_t PNG_RGB = 2;
constexpr uint8_t PNG_INDEXED = 3;
constexpr uint8_t PNG_GREY_ALPHA = 4;
constexpr uint8_t PNG_RGB_ALPHA = 6;

// Row filter types.
constexpr uint8_t PNG_FILTER_NONE = 0;
constexpr uint8_t PNG_FILTER_SUB = 1;
constexpr uint8_t PNG_FILTER_UP = 2;
constexpr uint8_t PNG_FILTER_AVERAGE = 3;
constexpr uint8_t PNG_FILTER_PAETH = 4;

// Compressed data moves in blocks of this size (IDAT chunks of the writer,
// reads of the reader).
constexpr uint32_t PNG_BLOCK_SIZE = 8192;

// The largest width and height the PNG standard allows.
constexpr uint32_t PNG_DIMENSION_MAX = 0x7FFFFFFF;

// The text of the module query.
constexpr const char* PNG_FORMAT_NAME = "Portable Network Graphics (PNG)";

// The predictor of the Paeth filter: a is the byte to the left, b the byte
// above, c the byte above and to the left; ties go to a, then b.
uint8_t paethPredictor(uint8_t a, uint8_t b, uint8_t c);

// zlib's allocations go to the tracked heap (freed with everything at exit).
void usePngTrackedHeap(z_stream& stream);
