// The graphics intermediate: record opcodes, the raster header and packets,
// and the length forms of a record.
//
// A record is an opcode word (bit 15 a producer's flag, masked off by
// readers), a body length in 1, 3 or 5 bytes and the body. Every number is
// little-endian. The stream opens with the header record, then the frame, and
// ends with the end record (0xFFFF, length 0).
#pragma once

#include <cstddef>
#include <cstdint>

// ---- RecordOpcode -------------------------------------------------------------
constexpr uint16_t OP_FRAME = 1;
constexpr uint16_t OP_PALETTE = 2;
constexpr uint16_t OP_PEN = 3;
constexpr uint16_t OP_BRUSH = 4;
constexpr uint16_t OP_MARKER_STYLE = 5;
constexpr uint16_t OP_MOVE_TO = 8;
constexpr uint16_t OP_LINE_TO = 9;
constexpr uint16_t OP_MARKER = 12;
constexpr uint16_t OP_RECTANGLE = 14;
constexpr uint16_t OP_POLYLINE = 15;
constexpr uint16_t OP_POLYGON = 16;
constexpr uint16_t OP_ARC = 17;
constexpr uint16_t OP_PIE = 18;
constexpr uint16_t OP_ELLIPSE = 19;
constexpr uint16_t OP_RASTER = 20;
constexpr uint16_t OP_TEXT_ANGLE = 22;
constexpr uint16_t OP_FONT = 23;
constexpr uint16_t OP_TEXT = 24;
constexpr uint16_t OP_BACKGROUND_COLOUR = 25;
constexpr uint16_t OP_COMPOSITE_BEGIN = 26;
constexpr uint16_t OP_COMPOSITE_END = 27;
constexpr uint16_t OP_COLOUR_TABLE = 29;
constexpr uint16_t OP_GREY_LEVELS = 30;
constexpr uint16_t OP_HEADER = 31;
constexpr uint16_t OP_PATH_BEGIN = 33;
constexpr uint16_t OP_PATH_END = 34;
constexpr uint16_t OP_BEZIER = 35;
constexpr uint16_t OP_RASTER_RGB = 36;
constexpr uint16_t OP_POLYBEZIER = 38;
constexpr uint16_t OP_PAGE_COLOUR = 42;
constexpr uint16_t OP_WINDOW = 43;
constexpr uint16_t OP_ROUNDED_RECTANGLE = 44;
constexpr uint16_t OP_CONIC_ARC = 45;
constexpr uint16_t OP_GROUP_BEGIN = 46;
constexpr uint16_t OP_GROUP_END = 47;
constexpr uint16_t OP_TEXT_FACE = 52;
constexpr uint16_t OP_CODE_PAGE = 59;
constexpr uint16_t OP_END = 0xFFFF;
// Opcodes 13 (point list), 28 (arc-family figure), 37 (string), 40 and 41
// (enumerations) have a layout and no name; their emitters write the numbers.

// Bit 15 of an opcode: set by the producers of real coordinates.
constexpr uint16_t OP_FLAG = 0x8000;
constexpr uint16_t OP_MASK = 0x7FFF;

// The header record's body: the text and its NUL (18 bytes).
constexpr const char* GRAPHICS_HEADER_TEXT = "VLG Graphics File";
constexpr uint16_t GRAPHICS_HEADER_LENGTH = 18;
// What a stream read as input must start with: opcode 31, length 18, the body.
constexpr size_t GRAPHICS_HEADER_BYTES = 21;

// ---- length forms ---------------------------------------------------------------
// Below 255: one byte. Else 0xFF and a word; from 0x8000 on, 0xFF, the high
// word OR 0x8000 and the low word. The largest length the forms carry:
constexpr uint32_t RECORD_LENGTH_MAX = 0x7FFFFFFF;
constexpr uint8_t RECORD_LENGTH_ESCAPE = 0xFF;
constexpr uint16_t RECORD_LENGTH_LONG = 0x8000;

// ---- RasterHeader ---------------------------------------------------------------
// Start of the bodies of OP_RASTER (1, 2, 4, 8 bits per pixel) and
// OP_RASTER_RGB (24: blue, green, red). Rows follow top row first, each
// (width x bits + 7) / 8 bytes packed into RasterPackets that never span rows.
struct RasterHeader {
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t xResolution = 0;
    uint16_t yResolution = 0;
    uint16_t bitsPerPixel = 0;
};
constexpr uint32_t RASTER_HEADER_SIZE = 14;

// ---- RasterPacket ---------------------------------------------------------------
// A control byte c: bit 7 set, the next byte repeated c - 128 times; else c
// literal bytes follow.
struct RasterPacket {
    uint8_t control = 0;
    bool isRepeat() const { return (control & 0x80) != 0; }
    // Bytes of the row the packet stands for.
    uint32_t rowBytes() const { return isRepeat() ? control - 0x80u : control; }
    // Bytes the packet takes in the stream, its control byte included.
    uint32_t streamBytes() const { return isRepeat() ? 2u : control + 1u; }
};
constexpr uint8_t RASTER_PACKET_REPEAT = 0x80;
// Literal packets the emitters write: collected rows, and fixed rasters.
constexpr uint32_t RASTER_LITERAL_MAX = 127;
constexpr uint32_t RASTER_FIXED_LITERAL_MAX = 126;
