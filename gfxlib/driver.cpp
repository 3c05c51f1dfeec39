// The driver table, the record trampolines and the operand readers. A
// trampoline reads the record's fixed operands into the current attributes,
// says how many points the callback may read, calls the writer's callback and
// then skips whatever the callback left of the body. No reader goes past the
// body's length; operands the body lacks read as 0.
#include "kernel/conversion_local.h"
#include <cmath>
#include <cstring>
#include <new>
#include <string>

#include "gfxformat/format.h"
#include "gfxformat/gfxio.h"
#include "gfxformat/pass.h"
#include "gfxlib/interp.h"
#include "gfxlib/interp3d.h"
#include "kernel/files.h"
#include "kernel/codepage.h"
#include "kernel/kernel.h"

namespace {

// A is the attributes member of the same interpreterState that S names, so whatever a trampoline
// stores through A is what a callback finds there.
CONVERSION_LOCAL InterpreterState& S = interpreterState;
CONVERSION_LOCAL AttributeState& A = interpreterState.attributes;

// installDriverTable counts up to 51 inclusive and setDriverSlot stops below 52, so both admit
// opcodes 1 to 51; change the two values together.
constexpr uint16_t WINDOWS_LAST_INSTALLED = 51;
constexpr uint16_t WINDOWS_SLOT_LIMIT = 52;  // setDriverSlot takes opcodes below it

// The source is at its end and no replay is pending: no further byte exists.
bool noMoreBytes() {
    // dataEnded alone is not enough: records queued for replay can still be read after the source
    // has ended.
    return S.dataEnded && !(S.replay.flag != 0 && S.replay.queueCount != 0);
}

// The next byte of the current body, counted; -1 past the body or the data.
int takeByte() {
    CurrentRecord& c = S.current;
    // A failed read leaves bytesConsumed as it was, so the later skip still knows exactly how much
    // of the body is left.
    if (c.bytesConsumed >= c.length) return -1;
    int b = readRecordByte();
    if (b < 0) return -1;
    ++c.bytesConsumed;
    return b;
}

int32_t saturateToInt32(double value) {
    // NaN has to be caught first: it fails both comparisons and would reach the cast, which is
    // undefined for it. In-range values lose their fraction towards zero, so -2.9 gives -2.
    if (std::isnan(value)) return 0;
    if (value >= 2147483647.0) return INT32_MAX;
    if (value <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(value);
}

// v x mul / div in 32-bit integer arithmetic: the product wraps, a divisor of
// 0 counts as 1.
int32_t scaleInt32(int32_t v, int32_t mul, int32_t div) {
    // Multiplied unsigned because signed overflow is undefined: 40000 x 100000 = 4000000000
    // becomes -294967296. Multiplying before dividing keeps precision: 7 x 300 / 1000 gives 2,
    // where 7 / 1000 first would give 0.
    auto product = static_cast<int32_t>(static_cast<uint32_t>(v) * static_cast<uint32_t>(mul));
    if (div == 0) div = 1;
    // INT32_MIN / -1 does not fit in 32 bits and would be undefined; negating in unsigned
    // arithmetic returns INT32_MIN instead.
    if (div == -1) return static_cast<int32_t>(0u - static_cast<uint32_t>(product));
    return product / div;
}

int32_t integerDeviceUnits() { return saturateToInt32(S.settings.deviceUnits); }
// The fraction is dropped, so picture units of 0.5 become 0, which scaleInt32 then takes as a
// divisor of 1.
int32_t integerPictureUnits() { return saturateToInt32(S.frame.pictureUnits); }

// With any other setting readPoint and readScaledValue take no bytes for a value and
// transformPoint leaves its point unchanged.
bool arithmeticKnown() {
    return S.settings.arithmetic == ARITHMETIC_INTEGER || S.settings.arithmetic == ARITHMETIC_REAL;
}

// Call this after beginGraphicsRecord, which sets both counters to 0; readPoint refuses every
// point until a count has been set here.
void setPoints(uint16_t count) {
    S.current.expectedPoints = count;
    S.current.pointsRead = 0;
}

// An empty slot is normal and means the record has no callback. The opcode indexes the slots
// unchecked, so it must be below DRIVER_SLOTS.
void callDriver(uint16_t opcode, void* context) {
    DriverCallback callback = S.table.slots[opcode].callback;
    if (callback) callback(context);
}

// A counted string of an opcode 32 or 48 record.
void readCountedString(CountedString& s) {
    s.count = readBodyWord();
    // One byte more than the count for the terminator; the sum is made in size_t, so a count of
    // 65535 gives 65536 bytes.
    s.text = static_cast<char*>(allocTracked(size_t{s.count} + 1));
    if (s.text == nullptr) graphicsFatalExit(EXIT_NO_MEMORY);
    uint32_t i = 0;
    for (; i < s.count; ++i) {
        int b = takeByte();
        if (b < 0) break;
        s.text[i] = static_cast<char>(b);
    }
    // Clears from the first byte not read through the terminator. With a count of 10 and 4 bytes
    // left in the body, text[4] to text[10] become 0, while count still says 10.
    std::memset(s.text + i, 0, size_t{s.count} + 1 - i);
}

// The pointer is cleared so that the string cannot be reached or freed a second time through s.
void freeCountedString(CountedString& s) {
    freeTracked(s.text);
    s.text = nullptr;
}

// Table entries of three components, each stored in reverse order; a table
// of more than 256 entries is not read.
template <typename Component>
void readReversedEntries(Component (*entries)[3], uint32_t count, Component (*read)()) {
    // The caller's count stays as the record gave it and the entries keep their earlier contents,
    // so a callback has to compare the count with TABLE_ENTRIES_MAX before using them.
    if (count > TABLE_ENTRIES_MAX) return;
    for (uint32_t i = 0; i < count; ++i) {
        // Separate declarators are evaluated from left to right, which fixes the reading order;
        // the same calls as arguments of one function would have none. Components read as 10, 20,
        // 30 are stored as 30, 20, 10.
        Component first = read(), second = read(), third = read();
        entries[i][0] = third;
        entries[i][1] = second;
        entries[i][2] = first;
    }
}

// ---- trampolines --------------------------------------------------------------------------

uint16_t fixedPointCount(uint16_t opcode) {
    // The default also serves opcode 28, which TrampolineTable sends to pointsTrampoline. A new
    // row there that takes another number of points needs its own case here.
    switch (opcode) {
        case OP_MOVE_TO: case OP_LINE_TO: case OP_MARKER: return 1;
        case OP_RECTANGLE: case OP_ELLIPSE: return 2;
        case OP_ROUNDED_RECTANGLE: return 3;
        case OP_CONIC_ARC: return 5;
        default: return 4;  // the arc family, the Bezier and the window
    }
}

// Common ending of most trampolines. The callback runs first because it reads the rest of the body
// through the counted readers; the skip then drops what bytesConsumed shows as unread, which is
// all of it when no callback is installed.
int finish(void* context) {
    callDriver(S.current.opcode, context);
    skipRestOfGraphicsRecord();
    return 0;
}

// Records whose callback reads only points, a fixed number of them.
int pointsTrampoline(uint16_t opcode, uint32_t length, void* context) {
    beginGraphicsRecord(opcode, length);
    setPoints(fixedPointCount(opcode));
    return finish(context);
}

// Records of a count word and that many points.
int countedPointsTrampoline(uint16_t opcode, uint32_t length, void* context) {
    beginGraphicsRecord(opcode, length);
    // The count is not checked against the length; readPoint stops at the end of the body. A count
    // of 100 in a 10-byte body of word coordinates leaves 8 bytes, so two points are read and the
    // third call answers -1.
    setPoints(readBodyWord());
    return finish(context);
}

// Records with nothing to read before the callback.
int plainTrampoline(uint16_t opcode, uint32_t length, void* context) {
    beginGraphicsRecord(opcode, length);
    return finish(context);
}

int paletteTrampoline(uint16_t opcode, uint32_t length, void* context) {
    beginGraphicsRecord(opcode, length);
    // Three bytes an entry: 768 bytes give 256 entries, the most that are read, and 771 give a
    // count of 257 with no entry read. Odd bytes at the end fall to the skip in finish.
    A.palette.count = length / 3;
    readReversedEntries(A.palette.entries, A.palette.count, readBodyByte);
    return finish(context);
}

int penTrampoline(uint16_t opcode, uint32_t length, void* context) {
    beginGraphicsRecord(opcode, length);
    // Reset first because readScaledValue leaves its result untouched when the body has run out; a
    // short record would otherwise keep the widths of the previous pen.
    A.pen = PenState{};
    A.pen.style = static_cast<int16_t>(readBodyWord());
    A.pen.colour = readBodyColour();
    readScaledValue(A.pen.widthX);
    readScaledValue(A.pen.widthY);
    setPoints(1);
    return finish(context);
}

int brushTrampoline(uint16_t opcode, uint32_t length, void* context) {
    beginGraphicsRecord(opcode, length);
    A.brush = BrushState{};
    A.brush.style = static_cast<int16_t>(readBodyWord());
    A.brush.colour = readBodyColour();
    // Style and colour take 2 + 3 bytes. In a body of 5 or fewer, third keeps the initial value of
    // BrushState and not the 0 a read past the end would give.
    if (length > 5) A.brush.third = readBodyWord();
    return finish(context);
}

int markerStyleTrampoline(uint16_t opcode, uint32_t length, void* context) {
    beginGraphicsRecord(opcode, length);
    // Cleared for the same reason as the pen: sizes that the body lacks must not survive from the
    // previous marker style.
    A.marker = MarkerStyleState{};
    A.marker.style = static_cast<int16_t>(readBodyWord());
    readScaledValue(A.marker.sizeX);
    readScaledValue(A.marker.sizeY);
    A.marker.colour = readBodyColour();
    setPoints(1);
    return finish(context);
}

int rasterTrampoline(uint16_t opcode, uint32_t length, void* context) {
    beginGraphicsRecord(opcode, length);
    // The fixed part takes 14 bytes (4 + 4 + 2 + 2 + 2). The pixel data stays in the body for the
    // callback, which can fetch it row by row with readRasterRow.
    RasterInfo& r = A.raster;
    r.width = readBodyLong();
    r.height = readBodyLong();
    r.xResolution = readBodyWord();
    r.yResolution = readBodyWord();
    r.bitsPerPixel = readBodyWord();
    // Rounded up to whole bytes: 10 pixels of 1 bit give 17 / 8 = 2. The product is formed in 64
    // bits because a 32-bit width times the depth can pass 2^32; a larger result is held at
    // UINT32_MAX.
    uint64_t bytes = (uint64_t{r.width} * r.bitsPerPixel + 7) / 8;
    r.bytesPerRow = bytes > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(bytes);
    return finish(context);
}

int textAngleTrampoline(uint16_t opcode, uint32_t length, void* context) {
    beginGraphicsRecord(opcode, length);
    A.textAngle = readBodyWord();
    return finish(context);
}

int fontTrampoline(uint16_t opcode, uint32_t length, void* context) {
    beginGraphicsRecord(opcode, length);
    FontState& f = A.font;
    // A font record also cancels the text face, so a face set by OP_TEXT_FACE lasts only until the
    // next font. The size is cleared because a short body would leave the old one.
    f.textFace = 0;
    f.size = ScaledValue{};
    readScaledValue(f.size);
    size_t taken = 0;
    // Takes at most FACE_NAME_MAX bytes, and the terminator may then land at index FACE_NAME_MAX,
    // so faceName needs one element more than that. A longer name is cut and its tail skipped by
    // finish.
    for (; taken < FACE_NAME_MAX; ++taken) {
        int b = takeByte();
        if (b < 0) break;
        f.faceName[taken] = static_cast<char>(b);
    }
    f.faceName[taken] = '\0';
    return finish(context);
}

int textTrampoline(uint16_t opcode, uint32_t length, void* context) {
    beginGraphicsRecord(opcode, length);
    TextState& t = A.text;
    t = TextState{};
    setPoints(1);
    // Only a point that was really read is transformed. When it is missing, readPoint uses up the
    // body, rest becomes 0 and the callback gets an empty text.
    if (readPoint(t.position) == 0) transformPoint(t.position);
    const uint32_t rest = length - S.current.bytesConsumed;
    // Text beyond TEXT_LENGTH_MAX is cut here; the skip after the callback removes it from the
    // stream.
    const uint32_t keep = rest < TEXT_LENGTH_MAX ? rest : TEXT_LENGTH_MAX;
    t.text = static_cast<char*>(allocTracked(size_t{keep} + 1));
    if (t.text == nullptr) graphicsFatalExit(EXIT_NO_MEMORY);
    const uint16_t from = S.settings.sourceCodePage, to = S.settings.targetCodePage;
    uint32_t taken = 0;
    for (; taken < keep; ++taken) {
        int b = takeByte();
        if (b < 0) break;
        // Codes below 0x80 are taken over without conversion, as is everything when both code
        // pages are equal.
        if (b >= 0x80 && from != to) {
            // A character the target page lacks keeps its code: a NUL would cut the text.
            int converted = convertCodePageChar(from, to, b);
            if (converted > 0) b = converted;
        }
        t.text[taken] = static_cast<char>(b);
    }
    t.text[taken] = '\0';
    t.length = static_cast<uint16_t>(taken);
    // The text lives only for the duration of this call. It is freed straight afterwards, so a
    // callback that needs it later must copy it.
    callDriver(opcode, context);
    freeTracked(t.text);
    t.text = nullptr;
    skipRestOfGraphicsRecord();
    return 0;
}

int colourTrampoline(uint16_t opcode, uint32_t length, void* context) {
    beginGraphicsRecord(opcode, length);
    uint32_t colour = readBodyColour();
    // Serves two opcodes: the page colour goes to its own field, and any other opcode routed here
    // would set the background colour.
    if (opcode == OP_PAGE_COLOUR) A.pageColour = colour; else A.backgroundColour = colour;
    return finish(context);
}

int colourTableTrampoline(uint16_t opcode, uint32_t length, void* context) {
    beginGraphicsRecord(opcode, length);
    // Three words an entry, so 6 bytes each; the limit of 256 entries holds as for the palette,
    // with the count kept and the entries left alone above it.
    A.colourTable.count = length / 6;
    readReversedEntries(A.colourTable.entries, A.colourTable.count, readBodyWord);
    return finish(context);
}

int greyLevelsTrampoline(uint16_t opcode, uint32_t length, void* context) {
    beginGraphicsRecord(opcode, length);
    GreyLevelTable& t = A.greyLevels;
    // The first word is the exponent, so 514 bytes hold 256 levels. Without the test a length of 0
    // or 1 would wrap round in unsigned arithmetic to a huge count.
    t.count = length >= 2 ? (length - 2) / 2 : 0;
    t.exponent = readBodyWord();
    if (t.count <= TABLE_ENTRIES_MAX)
        for (uint32_t i = 0; i < t.count; ++i) t.levels[i] = readBodyWord();
    return finish(context);
}

// The callback takes the header's body itself: nothing is skipped after it.
int headerTrampoline(uint16_t opcode, uint32_t length, void* context) {
    beginGraphicsRecord(opcode, length);
    callDriver(opcode, context);
    S.current.bytesConsumed = 0;
    return 0;
}

int opcode32Trampoline(uint16_t opcode, uint32_t length, void* context) {
    beginGraphicsRecord(opcode, length);
    // The block comes as raw memory, is constructed in place and is released without running a
    // destructor. Its members must therefore not depend on one, which is why the three strings are
    // freed by hand below.
    auto* b = static_cast<Opcode32Block*>(allocTracked(sizeof(Opcode32Block)));
    if (b == nullptr) graphicsFatalExit(EXIT_NO_MEMORY);
    new (b) Opcode32Block();
    // Published for the callback only: the pointer is cleared again once the block has been freed,
    // so nothing may hold on to it or to its strings after the record.
    A.opcode32 = b;
    b->wordA = readBodyWord();
    readCountedString(b->string1);
    b->wordB = readBodyWord();
    readCountedString(b->string2);
    b->colour = readBodyColour();
    b->wordC = readBodyWord();
    b->bytes[0] = readBodyByte();
    b->bytes[1] = readBodyByte();
    readCountedString(b->string3);
    b->wordD = readBodyWord();
    for (ScaledValue& v : b->values) readScaledValue(v);
    // readPoint needs the count before it hands out any point. Both points are read here and not
    // left to the callback.
    setPoints(2);
    for (RecordPoint& p : b->points)
        if (readPoint(p) == 0) transformPoint(p);
    // If a point is missing, readPoint has already used up the body and the extents keep their
    // initial values.
    for (ScaledValue& v : b->extents) readScaledValue(v);
    callDriver(opcode, context);
    skipRestOfGraphicsRecord();
    freeCountedString(b->string1);
    freeCountedString(b->string2);
    freeCountedString(b->string3);
    freeTracked(b);
    A.opcode32 = nullptr;
    return 0;
}

int opcode39Trampoline(uint16_t opcode, uint32_t length, void* context) {
    beginGraphicsRecord(opcode, length);
    for (uint16_t& w : A.words39) w = readBodyWord();
    // Cleared so that a record without the point does not show the previous one. The point is
    // stored as read, in picture units: unlike the points of opcode 32 it is not transformed here.
    A.point39 = RecordPoint{};
    setPoints(1);
    readPoint(A.point39);
    return finish(context);
}

int wordTrampoline(uint16_t opcode, uint32_t length, void* context) {
    beginGraphicsRecord(opcode, length);
    uint16_t w = readBodyWord();
    // An opcode newly routed to this trampoline needs its own case, or its word would overwrite
    // the text face.
    switch (opcode) {
        case 40: A.word40 = w; break;
        case 41: A.word41 = w; break;
        case 51: A.word51 = w; break;
        default: A.font.textFace = w; break;  // OP_TEXT_FACE
    }
    return finish(context);
}

int groupTrampoline(uint16_t opcode, uint32_t length, void* context) {
    beginGraphicsRecord(opcode, length);
    callDriver(opcode, context);
    skipRestOfGraphicsRecord();
    // Unlike finish, this leaves the point count at 0 whatever the callback may have set.
    setPoints(0);
    return 0;
}

int opcode48Trampoline(uint16_t opcode, uint32_t length, void* context) {
    beginGraphicsRecord(opcode, length);
    auto* b = static_cast<Opcode48Block*>(allocTracked(sizeof(Opcode48Block)));
    if (b == nullptr) graphicsFatalExit(EXIT_NO_MEMORY);
    // Same ownership as the block of opcode 32: constructed in place, visible through A during the
    // callback, its strings freed one by one and the pointer cleared.
    new (b) Opcode48Block();
    A.opcode48 = b;
    readCountedString(b->string1);
    b->word1 = readBodyWord();
    b->byte1 = readBodyByte();
    b->word2 = readBodyWord();
    readCountedString(b->string2);
    for (ScaledValue& v : b->values) readScaledValue(v);
    b->bytes[0] = readBodyByte();
    b->bytes[1] = readBodyByte();
    b->kind = readBodyWord();
    // The kind decides how many fields follow: 1 to 4 take one word and two bytes, 7 three bytes,
    // 8 three words and a byte, 9 two words and a byte. Other kinds take nothing, and the words
    // come before the bytes.
    int words = 0, bytes = 0;
    if (b->kind >= 1 && b->kind <= 4) words = 1, bytes = 2;
    else if (b->kind == 7) bytes = 3;
    else if (b->kind == 8) words = 3, bytes = 1;
    else if (b->kind == 9) words = 2, bytes = 1;
    for (int i = 0; i < words; ++i) b->kindWords[i] = readBodyWord();
    for (int i = 0; i < bytes; ++i) b->kindBytes[i] = readBodyByte();
    // The two points are left in the body for the callback to read.
    setPoints(2);
    callDriver(opcode, context);
    skipRestOfGraphicsRecord();
    freeCountedString(b->string1);
    freeCountedString(b->string2);
    freeTracked(b);
    A.opcode48 = nullptr;
    return 0;
}

int opcode49Trampoline(uint16_t opcode, uint32_t length, void* context) {
    beginGraphicsRecord(opcode, length);
    for (uint16_t& w : A.words49) w = readBodyWord();
    setPoints(1);
    return finish(context);
}

int opcode50Trampoline(uint16_t opcode, uint32_t length, void* context) {
    beginGraphicsRecord(opcode, length);
    for (uint16_t& w : A.words50) w = readBodyWord();
    setPoints(2);
    return finish(context);
}

// Installing any callback switches the code-page record on; it is never called.
int codePageTrampoline(uint16_t opcode, uint32_t length, void*) {
    beginGraphicsRecord(opcode, length);
    // Affects the text records that come after this one, since textTrampoline looks the source
    // page up for each text.
    S.settings.sourceCodePage = readBodyWord();
    skipRestOfGraphicsRecord();
    return 0;
}

struct TrampolineRow {
    uint16_t opcode;
    RecordTrampoline trampoline;
};

// One row for each opcode that can be handled. Several trampolines serve more than one opcode and
// branch on it again, so a new row for pointsTrampoline, colourTrampoline or wordTrampoline must
// also suit the choice made inside it.
const TrampolineRow TrampolineTable[] = {
    {OP_FRAME, handleFrameRecord},
    {OP_PALETTE, paletteTrampoline},
    {OP_PEN, penTrampoline},
    {OP_BRUSH, brushTrampoline},
    {OP_MARKER_STYLE, markerStyleTrampoline},
    {OP_MOVE_TO, pointsTrampoline},
    {OP_LINE_TO, pointsTrampoline},
    {OP_MARKER, pointsTrampoline},
    {13, countedPointsTrampoline},
    {OP_RECTANGLE, pointsTrampoline},
    {OP_POLYLINE, countedPointsTrampoline},
    {OP_POLYGON, countedPointsTrampoline},
    {OP_ARC, pointsTrampoline},
    {OP_PIE, pointsTrampoline},
    {OP_ELLIPSE, pointsTrampoline},
    {OP_RASTER, rasterTrampoline},
    {OP_TEXT_ANGLE, textAngleTrampoline},
    {OP_FONT, fontTrampoline},
    {OP_TEXT, textTrampoline},
    {OP_BACKGROUND_COLOUR, colourTrampoline},
    {OP_COMPOSITE_BEGIN, plainTrampoline},
    {OP_COMPOSITE_END, plainTrampoline},
    {28, pointsTrampoline},
    {OP_COLOUR_TABLE, colourTableTrampoline},
    {OP_GREY_LEVELS, greyLevelsTrampoline},
    {OP_HEADER, headerTrampoline},
    {32, opcode32Trampoline},
    {OP_PATH_BEGIN, plainTrampoline},
    {OP_PATH_END, plainTrampoline},
    {OP_BEZIER, pointsTrampoline},
    {OP_RASTER_RGB, rasterTrampoline},
    {37, plainTrampoline},
    {OP_POLYBEZIER, countedPointsTrampoline},
    {39, opcode39Trampoline},
    {40, wordTrampoline},
    {41, wordTrampoline},
    {OP_PAGE_COLOUR, colourTrampoline},
    {OP_WINDOW, pointsTrampoline},
    {OP_ROUNDED_RECTANGLE, pointsTrampoline},
    {OP_CONIC_ARC, pointsTrampoline},
    {OP_GROUP_BEGIN, groupTrampoline},
    {OP_GROUP_END, groupTrampoline},
    {48, opcode48Trampoline},
    {49, opcode49Trampoline},
    {50, opcode50Trampoline},
    {51, wordTrampoline},
    {OP_TEXT_FACE, wordTrampoline},
    {OP_CODE_PAGE, codePageTrampoline},
};

// The last opcode to install, itself included, so loops over it compare with <=.
uint16_t installLimit() { return S.windowsProfile ? WINDOWS_LAST_INSTALLED : DRIVER_SLOTS - 1; }

}  // namespace

// Searches the rows in order and answers null for an opcode that has none; callers use that to
// tell which opcodes can carry a callback.
RecordTrampoline findTrampoline(uint16_t opcode) {
    for (const TrampolineRow& row : TrampolineTable)
        if (row.opcode == opcode) return row.trampoline;
    return nullptr;
}

// Slots of opcodes without a trampoline are left empty.
int installDriverTable(const DriverCallbacks& callbacks) {
    // Only callbacks are set here. The trampolines must already stand in S.table, because a slot
    // without one gets no callback even if the caller supplies it. The callbacks are indexed by
    // opcode, and entry 0 is not used.
    for (uint16_t op = 1; op <= installLimit(); ++op)
        S.table.slots[op].callback = S.table.slots[op].trampoline ? callbacks[op] : nullptr;
    // Slots the profile does not install hold nothing from an earlier table.
    for (int op = installLimit() + 1; op < DRIVER_SLOTS; ++op) S.table.slots[op].callback = nullptr;
    return 0;
}

int installDriverTable3D(const DriverCallbacks& callbacks) {
    // The callbacks are installed for both kinds of input; only 3D input goes on to the conversion
    // below.
    installDriverTable(callbacks);
    if (S.inputKind != INPUT_KIND_3D) return 0;
    // The 3D text becomes a 2D pass file beside the intermediate, then the input.
    std::string name;
    if (makeTempName(kernelState.options.intermediateName.c_str(), name) != 0)
        graphicsFatalExit(EXIT_TEMP_FILE_ERROR);
    resetPassState();
    resetInterp3DState();
    openPassOutput(name.c_str());
    run3DInterpreter();
    // From here on the input counts as 2D, so a second call returns before converting again.
    // dataEnded is cleared because noMoreBytes would otherwise report the new input as finished.
    S.inputKind = INPUT_KIND_2D;
    S.dataEnded = false;
    return 0;
}

int setDriverSlot(DriverCallback callback, uint16_t opcode) {
    const uint16_t limit = S.windowsProfile ? WINDOWS_SLOT_LIMIT : DRIVER_SLOTS;
    // The range is tested before the slot is touched. A refused opcode also answers 0, so the
    // caller cannot tell from the result that nothing was installed. A null callback empties the
    // slot.
    if (opcode == 0 || opcode >= limit || S.table.slots[opcode].trampoline == nullptr) return 0;
    S.table.slots[opcode].callback = callback;
    return 0;
}

int clearDriverSlot(uint16_t opcode) {
    const uint16_t limit = S.windowsProfile ? WINDOWS_SLOT_LIMIT : DRIVER_SLOTS;
    // No trampoline is required here, since emptying a slot that never had a callback changes
    // nothing.
    if (opcode < limit) S.table.slots[opcode].callback = nullptr;
    return 0;
}

// Has to run before any body read: the readers measure against length and bytesConsumed, and stale
// values from the previous record would let them stop early or run on into the next one.
void beginGraphicsRecord(uint16_t opcode, uint32_t length) {
    CurrentRecord& c = S.current;
    c.opcode = opcode;
    c.length = length;
    c.bytesConsumed = 0;
    c.expectedPoints = 0;
    c.pointsRead = 0;
}

void skipRestOfGraphicsRecord() {
    CurrentRecord& c = S.current;
    // The comparison keeps the unsigned difference from wrapping. bytesConsumed then returns to 0
    // while length stays, so call this once per record: a second call would skip another whole
    // length from the stream.
    if (c.length > c.bytesConsumed) skipBodyBytes(c.length - c.bytesConsumed);
    c.bytesConsumed = 0;
}

uint8_t readBodyByte() {
    // A missing byte and a stored 0 look the same to the caller; code that must tell them apart
    // uses takeByte.
    int b = takeByte();
    return b < 0 ? 0 : static_cast<uint8_t>(b);
}

namespace {

// N body bytes at once, as N readBodyByte calls take them: those past the body
// or the data stay 0. A whole run has a constant length, which the short ways
// copy in one move.
template <uint32_t N>
void readBodyRun(uint8_t (&bytes)[N]) {
    CurrentRecord& c = S.current;
    // The caller must pass zeroed bytes, since those not read are left alone. bytesConsumed grows
    // by the number that really arrived, not by N.
    if (c.bytesConsumed < c.length) {
        const uint32_t left = c.length - c.bytesConsumed;
        c.bytesConsumed += left >= N ? readRecordBytes(bytes, N) : readRecordBytes(bytes, left);
    }
}

}  // namespace

uint16_t readBodyWord() {
    uint8_t bytes[2] = {};
    readBodyRun(bytes);
    // Low byte first, whatever the byte order of the machine. If only one byte, 0x34, is left in
    // the body, the result is 0x0034.
    return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

uint32_t readBodyColour() {
    uint8_t bytes[3] = {};
    readBodyRun(bytes);
    // The first byte ends up lowest: 0x10, 0x20, 0x30 give 0x302010.
    return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16;
}

uint32_t readBodyLong() {
    uint8_t bytes[4] = {};
    readBodyRun(bytes);
    return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
}

double readBodyReal() {
    uint8_t bytes[8] = {};
    readBodyRun(bytes);
    const uint64_t bits = uint64_t{bytes[0]} | uint64_t{bytes[1]} << 8 | uint64_t{bytes[2]} << 16 |
                          uint64_t{bytes[3]} << 24 | uint64_t{bytes[4]} << 32 | uint64_t{bytes[5]} << 40 |
                          uint64_t{bytes[6]} << 48 | uint64_t{bytes[7]} << 56;
    double value;
    // Copies the bit pattern, since reading it through a double pointer would break the aliasing
    // rules. No bit pattern is refused, so the result can be NaN or infinite.
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

void readPointThrough(RecordPoint& p, double (*readReal)(), uint16_t (*readWord)()) {
    // Fills both forms of the point whichever one is stored: two reals (16 bytes) or two words (4
    // bytes) taken as signed, so 0xFFFF is -1. The readers are parameters so that the same
    // decoding works on another source than the body.
    if (S.frame.realFlag == 1) {
        p.xReal = readReal();
        p.yReal = readReal();
        p.x = saturateToInt16(p.xReal);
        p.y = saturateToInt16(p.yReal);
    } else {
        p.x = static_cast<int16_t>(readWord());
        p.y = static_cast<int16_t>(readWord());
        p.xReal = p.x;
        p.yReal = p.y;
    }
}

int readPoint(RecordPoint& p) {
    CurrentRecord& c = S.current;
    // One remaining byte is enough to start a point. Coordinates the body cuts off come out as 0
    // from the readers, and the point still counts as read.
    if (c.pointsRead < c.expectedPoints && c.bytesConsumed < c.length && !noMoreBytes()) {
        ++c.pointsRead;
        if (arithmeticKnown()) readPointThrough(p, readBodyReal, readBodyWord);
        return 0;
    }
    if (c.length > c.bytesConsumed) {
        skipBodyBytes(c.length - c.bytesConsumed);
        // Marks the body as used up, so that skipRestOfGraphicsRecord does not skip the same bytes
        // again and further reads give 0 or -1.
        c.bytesConsumed = c.length;
    }
    return -1;
}

int readScaledValue(ScaledValue& result) {
    const CurrentRecord& c = S.current;
    // Answers 0 here too and leaves result untouched, so the caller must initialise it beforehand.
    if (c.bytesConsumed >= c.length || noMoreBytes() || !arithmeticKnown()) return 0;
    const double du = S.settings.deviceUnits, pu = S.frame.pictureUnits;
    if (S.frame.realFlag == 1) {
        result.real = readBodyReal() * du / pu;
        result.value = saturateToInt16(result.real);
    } else if (S.settings.arithmetic == ARITHMETIC_INTEGER) {
        uint16_t v = readBodyWord();
        // The word is unsigned, 0 to 65535. With 300 device units and 1200 picture units, 1000
        // becomes 300000 / 1200 = 250.
        int32_t w = scaleInt32(v, integerDeviceUnits(), integerPictureUnits());
        result.real = static_cast<uint32_t>(w);
        result.value = wrapToInt16(w);
    } else {
        uint16_t v = readBodyWord();
        result.real = v * du / pu;
        result.value = saturateToInt16(result.real);
    }
    return 0;
}

bool readDevicePoint(int16_t& x, int16_t& y) {
    RecordPoint p;
    // On failure x and y keep their values and the body is used up, so a loop that reads until
    // false ends.
    if (readPoint(p) != 0) return false;
    transformPoint(p);
    x = p.x;
    y = p.y;
    return true;
}

bool readDevicePoint(double& x, double& y) {
    RecordPoint p;
    if (readPoint(p) != 0) return false;
    transformPoint(p);
    x = p.xReal;
    y = p.yReal;
    return true;
}

int transformPoint(RecordPoint& p) {
    const FrameState& f = S.frame;
    const InterpreterSettings& s = S.settings;
    const double du = s.deviceUnits, pu = f.pictureUnits;
    // Points of the frame record itself are not mirrored; the mirroring of the others uses the top
    // and bottom held in the frame state.
    const bool flip = s.flip == 1 && S.current.opcode != OP_FRAME;
    if (!arithmeticKnown()) return 0;
    if (f.realFlag != 1) {
        if (s.arithmetic == ARITHMETIC_INTEGER) {
            const int32_t mul = integerDeviceUnits(), div = integerPictureUnits();
            int32_t X = scaleInt32(p.x, mul, div);
            int32_t Y = scaleInt32(p.y, mul, div);
            p.xReal = X;
            p.yReal = Y;
            // The sums wrap: X can be any 32-bit value.
            p.x = wrapToInt16(static_cast<int32_t>(static_cast<uint32_t>(X) + static_cast<uint32_t>(f.offsetX)));
            p.y = wrapToInt16(static_cast<int32_t>(static_cast<uint32_t>(Y) + static_cast<uint32_t>(f.offsetY)));
            // Mirrors within the frame: with top 10 and bottom 110, a y of 30 becomes 110 - 30 +
            // 10 = 90, and the two edges change places.
            if (flip) p.y = wrapToInt16(int32_t{f.bottom} - p.y + f.top);
        } else {
            double X = p.x / pu * du, Y = p.y / pu * du;
            p.x = wrapToInt16(saturateToInt16(X) + f.offsetX);
            p.y = wrapToInt16(saturateToInt16(Y) + f.offsetY);
            p.xReal = X + f.offsetXReal;
            p.yReal = Y + f.offsetYReal;
            if (flip) p.yReal = f.bottomReal - p.yReal + f.topReal;
        }
        return 0;
    }
    p.xReal = p.xReal * du / pu;
    p.yReal = p.yReal * du / pu;
    // The 16-bit form is derived before the real offsets are added below; in the other order the
    // offset would count twice.
    p.x = wrapToInt16(saturateToInt16(p.xReal) + f.offsetX);
    p.y = wrapToInt16(saturateToInt16(p.yReal) + f.offsetY);
    p.xReal += f.offsetXReal;
    p.yReal += f.offsetYReal;
    if (flip) {
        p.y = wrapToInt16(int32_t{f.bottom} - p.y + f.top);
        // The arithmetic setting decides whether the real coordinate is mirrored at the real or at
        // the integer edges of the frame.
        if (s.arithmetic == ARITHMETIC_REAL) p.yReal = f.bottomReal - p.yReal + f.topReal;
        else p.yReal = f.bottom - p.yReal + f.top;
    }
    return 0;
}

// Unpacks one run-length coded row. A control byte with the top bit set repeats the next byte
// (control - 0x80) times; any other is followed by that many literal bytes. For a row of 5, the
// bytes 83 FF 02 10 20 (hex) give FF FF FF 10 20. The result is the number of body bytes used, not
// of bytes made; 0 means the body was already used up and the buffer is unchanged.
uint32_t readRasterRow(uint8_t* buffer, uint32_t byteCount) {
    CurrentRecord& c = S.current;
    if (c.bytesConsumed >= c.length) return 0;
    const uint32_t start = c.bytesConsumed;
    uint32_t made = 0;
    while (made < byteCount) {
        int control = takeByte();
        if (control < 0) break;
        if (control & 0x80) {
            int value = takeByte();
            if (value < 0) break;
            // A control of 0x80 gives a run of 0: it uses two bytes of the body and writes
            // nothing.
            uint32_t run = static_cast<uint32_t>(control) - 0x80;
            if (run > byteCount - made) run = byteCount - made;  // the rest of the packet is dropped
            std::memset(buffer + made, value, run);
            made += run;
        } else {
            // The literal bytes as takeByte would take them, the ones past the
            // row read and dropped.
            const uint32_t left = c.length - c.bytesConsumed;
            // want is limited by the body and kept also by the row, so neither the next record nor
            // memory past the buffer is touched.
            const uint32_t want = static_cast<uint32_t>(control) < left ? static_cast<uint32_t>(control) : left;
            const uint32_t kept = want < byteCount - made ? want : byteCount - made;
            uint32_t got = readRecordBytes(buffer + made, kept);
            made += got;
            if (got == kept && want > kept) {
                // Large enough because a literal control is at most 127. The surplus has to be
                // read, or the next row would start in the middle of this packet.
                uint8_t dropped[128];
                got += readRecordBytes(dropped, want - kept);
            }
            c.bytesConsumed += got;
            // Fewer bytes than the control announced means that the body or the data has ended;
            // the zero fill below completes the row.
            if (got < static_cast<uint32_t>(control)) break;
        }
    }
    // A row the body ends inside is filled with zeros.
    if (made < byteCount) std::memset(buffer + made, 0, byteCount - made);
    return c.bytesConsumed - start;
}
