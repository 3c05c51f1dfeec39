// HP-GL plotter programs: two-letter commands with numeric or text parameters,
// y growing upward as in the graphics intermediate, so neither direction
// mirrors the picture.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint16_t HPGL_MODULE = 604;
constexpr int HPGL_PENS = 8;
// The writer's pen colours (0xRRGGBB), pen number = index + 1.
extern const uint32_t HpglWriterPenTable[HPGL_PENS];
// The reader's colours of pens 0 to 8; other numbers are black.
constexpr int HPGL_READER_PENS = 9;
extern const uint32_t HpglReaderPenTable[HPGL_READER_PENS];

// ---- writer ---------------------------------------------------------------------------
struct HpglWriterState {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    int16_t penStyle = 0;
    uint32_t penColour = 0;
    int32_t penWidth = 20;
    int16_t brushStyle = 0;
    uint32_t brushColour = 0;
    int32_t fontHeight = 0, fontWidth = 0;
    int32_t drawn = 0;
};
extern HpglWriterState* hpglWriter;

void putHpglByte(int b);
void putHpglString(const char* s);
void putHpglNumber(int32_t value, const char* separator);
void putHpglHexByte(uint8_t b);
int nearestHpglPen(uint32_t colour);
void writeHpglPrologue(int32_t l, int32_t t, int32_t r, int32_t b);
void writeHpglPen();
void writeHpglFill();
void writeHpglFillAndEdge();
uint16_t onHpglFrame(void*);
uint16_t onHpglPen(void*);
uint16_t onHpglBrush(void*);
uint16_t onHpglMoveTo(void*);
uint16_t onHpglLineTo(void*);
uint16_t onHpglRectangle(void*);
uint16_t onHpglPolyline(void*);
uint16_t onHpglPolygon(void*);
uint16_t onHpglEllipse(void*);
uint16_t onHpglFont(void*);
uint16_t onHpglText(void*);
int runHpglWriter();
int startHpglWriter(int argc, char** argv);

// ---- reader ---------------------------------------------------------------------------
constexpr int HPGL_LABEL_MAX = 512;
constexpr int32_t HPGL_FRAME_LIMIT = 31000;
constexpr size_t HPGL_NODE_BUFFER = 500;

struct HpglPolygonNode {
    int buffer = -1;       // virtual buffer of 4-byte points
    uint16_t count = 0;    // points stored
    HpglPolygonNode* next = nullptr;
};

struct HpglReaderState {
    int pass = 0;
    bool endOfParameters = false;
    int badLetters = 0;
    int terminator = 3;
    bool terminatorStored = false;
    char label[HPGL_LABEL_MAX + 2] = {};
    int16_t penStyle = 1;
    uint32_t penColour = 0;
    int16_t penWidth = 1;
    bool penDown = false;
    bool relative = false;
    int32_t penX = 0, penY = 0;
    int16_t fillType = 1;
    uint32_t fillColour = 0;
    int16_t fontSize = 162;
    int16_t typeface = 4101;
    int16_t textAngle = 0;
    int32_t p1x = 0, p1y = 0, p2x = 10160, p2y = 10160;
    int32_t xmin = 0, xmax = 10160, ymin = 0, ymax = 10160;
    int32_t scale[2] = {1000, 1000};
    int32_t offset[2] = {0, 0};
    uint16_t shift[2] = {0, 0};
    int mirror = 0;
    int32_t minimum[2] = {0, 0}, maximum[2] = {0, 0};
    bool polygonMode = false;
    bool pending = false;
    bool setOpen = false;  // a PM0 of this pass opened a set
    uint32_t nodeCount = 0;
    HpglPolygonNode* first = nullptr;
    HpglPolygonNode* current = nullptr;
    HpglPolygonNode* tail = nullptr;  // the last node linked
};
extern HpglReaderState hpglReader;
void resetHpglReaderState();

using HpglHandler = void (*)();
struct HpglCommandEntry {
    uint16_t code;
    HpglHandler handler;
};
constexpr int HPGL_COMMANDS = 57;
extern const HpglCommandEntry HpglCommandTable[HPGL_COMMANDS];
// Handlers that only flush the polygon set and skip; no command uses them.
constexpr int HPGL_FLUSH_ONLY_HANDLERS = 5;
extern const HpglHandler HpglFlushOnlyHandlers[HPGL_FLUSH_ONLY_HANDLERS];

int readHpglCommand();
void skipHpglParameters();
int32_t readHpglInteger();
int32_t readHpglReal();
int16_t mapHpglCoordinate(int32_t value, int axis);
void computeHpglScaling();
void initHpglPass(int pass);
void endHpglPass();
void flushHpglPolygons();
void freeHpglPolygons();
uint32_t setHpglPenColour(int32_t pen);
void writeHpglReaderPen();
void writeHpglReaderBrush();
void ignoreHpglCommand();
uint16_t readHpglBytePair();
int runHpglReader();
int startHpglReader(int argc, char** argv);
