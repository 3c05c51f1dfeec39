// WiziDraw drawings: an 8-bit text file of numbered records, each a decimal
// record number, comma-separated fields and a semicolon. Coordinates and
// lengths are reals in inches with y growing downward (y = top + bottom - y
// of the intermediate, top and bottom from the extent record 1), angles in
// degrees, strings between apostrophes (one inside written twice).
//
//   0,M11DRAW,V6;            header (SYSDRAW also read; V7 and up: dialect 2)
//   1,x1,y1,x2,y2;           extent
//   5,1,16,1,0,0,0;          fixed, skipped by readers
//   120,1,(attrs),x1,y1,x2,y2,angle;         line (110 too)
//   220,1,(attrs),cx,cy,w,h,angle;           rectangle (210 too; 230 rounded: r before angle)
//   310,1,(attrs),n,cx,cy,r,start;           regular polygon
//   410,1,(attrs),angle,n,x,y,...;           polyline, or polygon when closed
//   510,1,(attrs),cx,cy,r,a1,a2;             arc
//   610/620,1,(attrs),cx,cy,r;               circle
//   630,1,(attrs),cx,cy,w,h,angle;           ellipse
//   710,1,(attrs),angle,n,x,y,...;           chain of cubic Bezier segments
//   1020,1,(66,colour,font),x,y,size,factor,_,angle,_,_,lines,(n,'text')...;
//   9,M11DRAW,V6;            end
//
// Attribute block: (flags, pen colour, pen width, line style[, fill]); flags
// bit 2 and 3 ask for arrowheads at the start and the end. An older flat form
// (line style, width, fill, pen colour, one more number, to the end of the
// line) is read too. Colours are hue x 65536 + saturation x 256 + blackness;
// a negative fill is hollow (-1) or one of six hatches.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint16_t WIZIDRAW_MODULE = 617;
using WiziDrawColourCode = uint32_t;

WiziDrawColourCode rgbToWiziDrawColour(uint32_t rgb);
uint32_t wiziDrawColourToRgb(WiziDrawColourCode code);

// Key character and code page 437 character, in key order; the writer takes
// the first pair holding a character, the reader the pair of a key.
struct WiziDrawSymbol {
    char key;
    uint8_t character;
};
constexpr int WIZIDRAW_SYMBOLS = 94;
extern const WiziDrawSymbol WiziDrawSymbolTable[WIZIDRAW_SYMBOLS];
// The key of a code page 437 character; 0 when the table has none.
char wiziDrawSymbolKey(uint8_t character);
// The code page 437 character of a key; -1 when it is no key.
int wiziDrawSymbolCharacter(int key);

// The most objects and polyline points written unless /V begins with '1'.
constexpr uint32_t WIZIDRAW_OBJECTS_MAX = 2000;
constexpr uint32_t WIZIDRAW_POINTS_MAX = 511;
constexpr size_t WIZIDRAW_TEXT_MAX = 200;

// ---- writer ---------------------------------------------------------------------------
struct WiziDrawWriterState {
    uint32_t objects = 0;
    double currentX = 0.0, currentY = 0.0;
    int16_t lineStyle = 0;
    double penWidth = 0.0;
    WiziDrawColourCode penColour = 0;
    int16_t brushStyle = 0;
    WiziDrawColourCode brushColour = 0;
    int16_t textSize = 0;   // tenths of a point
    int16_t textAngle = 0;  // degrees
    bool fullOutput = false;
};
extern WiziDrawWriterState wiziDrawWriter;
void resetWiziDrawWriterState();

void putWiziDrawInteger(int16_t value);
void putWiziDrawUnsigned(uint32_t value);
// The fixed text, then ending 0: ","; 1: ";" CR LF; 2: "," CR LF " "; 3: nothing.
void putWiziDrawText(const char* text, int ending);
void startWiziDrawObject(int number);
void endWiziDrawRecord();
void putWiziDrawAttributes(bool penOnly);
// Two bytes, low first.
void putWiziDrawShort(uint16_t value);
int16_t wiziDrawLineStyle(int16_t penStyle);
// The fill field from a brush style and colour code.
int32_t wiziDrawFill(int16_t brushStyle, WiziDrawColourCode colour);
// Record 1020 for a code page 437 text of the given length (NULs included).
void putWiziDrawTextObject(const char* text, size_t length, double x, double y);
int runWiziDrawFileWriter();
int startWiziDrawWriter(int argc, char** argv);

// ---- reader ---------------------------------------------------------------------------
struct WiziDrawPoint {
    double x = 0.0, y = 0.0;
};

constexpr size_t WIZIDRAW_NAME_MAX = 49;
struct WiziDrawReaderState {
    int dialect = 1;
    bool flat = false;  // a flat attribute block was met
    double x1 = 0.0, y1 = 0.0, x2 = 0.0, y2 = 0.0;
    int16_t penStyle = 1;
    double penWidth = 0.001;
    uint32_t penColour = 0;  // 0xRRGGBB
    bool brushSet = false;
    int16_t brushStyle = 0;
    uint32_t brushColour = 0;
    uint16_t arrowFlags = 0;
    char fontName[WIZIDRAW_NAME_MAX + 1] = {};
    int terminator = 0;  // what ended the last field: ',', ';', ')' or -1
    // The point list of the current record: grown as points are read.
    WiziDrawPoint* points = nullptr;
    uint32_t pointCapacity = 0;
};
extern WiziDrawReaderState wiziDrawReader;
void resetWiziDrawReaderState();

int16_t readWiziDrawRecordNumber();
double readWiziDrawReal();
int32_t readWiziDrawFixed();
void readWiziDrawName(char* buffer);
void skipToAttributes();
void skipAttributeEnd();
int skipToApostrophe();
int skipRecord();
// y of the drawing mirrored into the intermediate's.
WiziDrawPoint wiziDrawToIntermediate(double x, double y);
void rotateWiziDrawPoints(WiziDrawPoint* points, uint32_t n, double angle);
// Inches the text and one blank take in the current font.
double measureWiziDrawText(const char* text, double size, uint16_t face);

using WiziDrawHandler = int (*)();
struct WiziDrawRecord {
    int16_t number;
    WiziDrawHandler handler;
};
constexpr int WIZIDRAW_RECORDS = 15;
extern const WiziDrawRecord WiziDrawRecordTable[WIZIDRAW_RECORDS];
int runWiziDrawReader();
int startWiziDrawReader(int argc, char** argv);
