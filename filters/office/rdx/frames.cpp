// Frames and pictures. A picture record's hex field holds a whole graphics
// intermediate; the XIF writer (module 616) converts it and its output, itself
// a frame group of tagged records, is copied into the file at an even offset.
// The picture-frame record before it gives the frame's place and size.
#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <iterator>

#include "docstream/picture.h"
#include "docstream/records.h"
#include "kernel/stream.h"
#include "docstream/vocabulary.h"
#include "filters/office/rdx/rdx.h"
#include "filters/pagedesc/xifrecord/xifrecord.h"
#include "kernel/kernel.h"
#include "kernel/vbuf.h"

namespace rdx {

namespace {

RdxWriterState& W = rdxWriter;

constexpr int16_t XIF_MODULE = 616;

// A frame's place and size in points.
struct FrameGeometry {
    int32_t x = 0, y = 0, width = 0, height = 0;
};

// The frame property group's records after the first (the place and size),
// in the order written, with the values last written before the first group.
struct FrameRecord {
    uint16_t id;
    uint16_t kind;
    int16_t initial;
};
constexpr FrameRecord FRAME_RECORDS[] = {
    {22, TAGGED_BYTE_B, -1}, {5, TAGGED_SHORT_WORDS, 1000}, {16, TAGGED_BYTE, 0xFF}, {17, TAGGED_BYTE, 0xFF},
    {18, TAGGED_BYTE_B, 1},  {19, TAGGED_BYTE_B, 3},        {21, TAGGED_BYTE_B, 1},  {20, TAGGED_BYTE_B, 1},
    {24, TAGGED_BYTE, 0},    {25, TAGGED_BYTE_B, 4},        {30, TAGGED_BYTE_B, 1},  {23, TAGGED_BYTE_B, 1},
    {64, TAGGED_WORD, 0},    {65, TAGGED_WORD, 0},          {66, TAGGED_WORD, 0},    {67, TAGGED_WORD, 0},
};
constexpr size_t FRAME_RECORD_COUNT = std::size(FRAME_RECORDS);
enum : uint8_t {
    FR_KIND, FR_COLOUR, FR_16, FR_17, FR_18, FR_19, FR_BORDER, FR_BORDER_WIDTH, FR_24, FR_25, FR_30, FR_23,
    FR_TOP, FR_BOTTOM, FR_LEFT, FR_RIGHT,
};
constexpr uint8_t FRAME_KIND_NOTE = 9;
constexpr uint8_t FRAME_KIND_TEXT = 7;

// The largest of the border flags' four 4-bit groups selects records 20 and 21.
struct Border {
    int16_t width, style;
};
constexpr Border BORDERS[] = {{0, 0}, {2, 1}, {2, 4}, {2, 2}, {2, 3}, {4, 1}, {6, 1}, {1, 1}, {3, 1}};

// The look-ahead over a text frame: does a picture frame of the XIF writer
// or of the writer's own kind come before the frame's end?
int frameContentRecord(TokenCode code, void* context) {
    auto& picture = *static_cast<bool*>(context);
    if (code == TOKEN_TEXT_FRAME_END || code == TOKEN_COLUMN_DEFINITION) return RDX_SCAN_STOP;
    if (code == TOKEN_PICTURE_FRAME && readDecimalField() == 0) {
        picture = true;
        return RDX_SCAN_STOP;
    }
    return RDX_SCAN_NEXT;
}
constexpr int16_t NOTE_MARK = 138;

// The frame group's current values: what the state stacks save.
struct FrameValues {
    FrameGeometry geometry;
    int16_t value[FRAME_RECORD_COUNT];
    int16_t colour[3];
};

struct FrameState {
    FrameGeometry current;  // the frame the text is in
    FrameGeometry pending;  // what the next frame group writes
    uint8_t placement18 = 1, placement19 = 3;
    FrameValues values{};
    int16_t written[FRAME_RECORD_COUNT] = {};
    int16_t colourWritten[3] = {1000, 0, 0};
    uint32_t forced = 0;  // records written in the next group whatever their value

    // The state stacks: character, paragraph and frame blocks, and the
    // pending property blocks with how many it holds.
    int characterStack = -1, paragraphStack = -1, frameStack = -1, pendingStack = -1;
    uint32_t pendingDepth = 0;
    uint32_t notes = 0;       // notes open
    uint32_t textFrames = 0;  // text frames open, their groups written
    uint32_t dropped = 0;     // text frames that hold a picture frame: no group of their own

    // Header and footer slots (written as groups 19-22) and the collection
    // being made: its buffer, the output offset and group depth before it.
    int slots[4] = {-1, -1, -1, -1};
    bool waiting[4] = {};
    int collection = -1;
    uint32_t savedOffset = 0;
    uint32_t savedDepth = 0;

    // The table: its state, the first row's diversion and offset before it,
    // and the first row's column being written.
    uint8_t table = 0;
    int firstRow = -1;
    uint32_t tableOffset = 0;
    bool columnOpen = false;
    uint16_t column = 0;
    bool smallFrame = false;  // a dropped frame's text has a frame of its own open
};

constexpr uint8_t TABLE_STARTED = 10, TABLE_FIRST_ROW = 1, TABLE_LATER_ROWS = 2;
constexpr uint8_t FRAME_KIND_TABLE = 6;
constexpr RdxGroupId GROUP_COLUMN = 70, GROUP_COLUMN_WIDTH = 71, GROUP_CELL_TEXT = 72, GROUP_ROW = 74,
                     GROUP_ROW_END = 75, GROUP_TABLE_DEFINITION = 77;

FrameState F;

constexpr size_t CHARACTER_STACK_SIZE = 310;
constexpr size_t PARAGRAPH_STACK_SIZE = 150;
constexpr size_t FRAME_STACK_SIZE = 320;
constexpr size_t PENDING_STACK_SIZE = 1000;

int makeStack(size_t size) {
    const int b = createVirtualBuffer(size);
    if (b < 0) exitFilter(EXIT_NO_MEMORY);
    return b;
}

bool isOneOf(RdxGroupId g, std::initializer_list<RdxGroupId> list) {
    for (RdxGroupId x : list)
        if (g == x) return true;
    return false;
}

bool isTableGroup(RdxGroupId g) { return g >= 70 && g <= 79; }

void saveFormattingState() {
    saveCharacterState(F.characterStack);
    saveParagraphState(F.paragraphStack);
    pushSaveBlock(F.frameStack, {'3', &F.values, sizeof F.values});
}

void restoreFormattingState() {
    popSaveBlock(F.frameStack, {'3', &F.values, sizeof F.values});
    F.current = F.values.geometry;
    restoreParagraphState(F.paragraphStack);
    restoreCharacterState(F.characterStack);
}

void pushPending() {
    pushPendingBlock(F.pendingStack);
    ++F.pendingDepth;
}

void popPending() {
    if (F.pendingDepth == 0) {
        recordRdxError(RDX_ERR_UNTREATED);
        return;
    }
    --F.pendingDepth;
    popPendingBlock(F.pendingStack);
}

// Section groups stay off while any interruption is open.
void updateSuppression() {
    if (F.notes > 0 || F.textFrames > 0 || F.dropped > 0 || F.collection >= 0 || F.table != 0)
        W.suppression = static_cast<uint8_t>(W.suppression | RDX_SUPPRESS_SECTION);
    else
        W.suppression = static_cast<uint8_t>(W.suppression & ~RDX_SUPPRESS_SECTION);
}

void setFrameValue(uint8_t record, int16_t value) { F.values.value[record] = value; }

int putConvertedByte(int byte) { return emitCountedByte(static_cast<uint8_t>(byte)); }

// Converts the picture whose field the input is at and copies the result.
int convertPictureField() {
    EmbeddedObjectRequest request;
    request.kind = XIF_MODULE;
    request.variant = static_cast<uint8_t>(W.pictureVariant);
    return convertEmbeddedObject(request, putConvertedByte);
}

// Picture-only mode: the picture's bytes are the whole target.
int convertPictureOnlyRecord() {
    const int result = convertPictureField();
    skipRestOfRecord();
    return result;
}

int32_t nonNegative(int32_t v) { return v < 0 ? 0 : v; }

}  // namespace

void writeFrameGroup(int write) {
    const FrameGeometry& g = F.values.geometry;
    const int16_t place[4] = {static_cast<int16_t>(g.x), static_cast<int16_t>(g.y), static_cast<int16_t>(g.width),
                              static_cast<int16_t>(g.height)};
    if (write) putWordListRecord(1, place, 4);
    const bool textFrame = F.values.value[FR_KIND] == 7;
    for (uint8_t i = 0; i < FRAME_RECORD_COUNT; ++i) {
        const FrameRecord& r = FRAME_RECORDS[i];
        if (i == FR_25 && !textFrame) continue;
        const bool forced = i == FR_KIND || (F.forced >> i & 1);
        if (i == FR_COLOUR) {
            if (!forced && std::memcmp(F.values.colour, F.colourWritten, sizeof F.colourWritten) == 0) continue;
            std::memcpy(F.colourWritten, F.values.colour, sizeof F.colourWritten);
            if (write) putWordListRecord(r.id, F.values.colour, 3);
            continue;
        }
        const int16_t v = F.values.value[i];
        if (!forced && v == F.written[i]) continue;
        F.written[i] = v;
        if (write) putPropertyRecord(r.id, r.kind, static_cast<uint16_t>(v));
    }
    F.forced = 0;
}

void openFrame(uint8_t kind) {
    static constexpr RdxGroupId allowed[] = {RDX_GROUP_BODY, RDX_GROUP_FRAME_CONTENT};
    flushTextBuffer();
    while (isOneOf(W.currentGroup, {RDX_GROUP_CHARACTER, RDX_GROUP_PARAGRAPH, RDX_GROUP_TEXT, RDX_GROUP_PAGE,
                                    RDX_GROUP_SECTION, RDX_GROUP_FRAME_PROPERTIES}) ||
           isTableGroup(W.currentGroup))
        if (closeGroup() < 0) break;
    checkCurrentGroup(allowed, std::size(allowed));
    setFrameValue(FR_KIND, kind);
    F.values.geometry = F.pending;
    F.current = F.pending;
    openGroup(RDX_GROUP_FRAME);
    openGroup(RDX_GROUP_FRAME_PROPERTIES);
    writeFrameGroup(1);
    closeGroup();
}

void closeUpToFrame() {
    for (;;) {
        const RdxGroupId g = W.currentGroup;
        if (g == RDX_GROUP_FRAME) {
            closeGroup();
            return;
        }
        if (!isOneOf(g, {9, RDX_GROUP_CHARACTER, RDX_GROUP_FRAME_PROPERTIES, RDX_GROUP_TEXT, RDX_GROUP_FRAME_CONTENT,
                         RDX_GROUP_PARAGRAPH}) &&
            !isTableGroup(g))
            return;
        if (closeGroup() < 0) return;
    }
}

int noteStartHandler(TokenCode code, uint16_t) {
    // A note inside a table or a header or footer: its text stays where it is.
    if (F.table != 0 || F.collection >= 0) {
        skipRestOfRecord();
        recordRdxError(RDX_ERR_UNTREATED);
        return 0;
    }
    const int32_t line = currentLineHeight() / 20;
    int32_t height = 0, b = 0, c = 0;
    if (code == TOKEN_NOTE_START) {
        readHexField();
        readHexField();
        readHexField();
        const int32_t g = readHexField(), h = readHexField();
        readDecimalField();
        readDecimalField();
        b = readDecimalField();
        c = readDecimalField();
        height = line * (g * 256 + h);
    } else {
        readDecimalField();
        const int32_t d = readDecimalField();
        b = readDecimalField();
        c = readDecimalField();
        height = d * line / 2;
    }
    skipRestOfRecord();
    lookAheadLineSpacing();
    const RdxProperties& p = pendingProperties();
    FrameGeometry g;
    g.width = c - b;
    if (g.width < 12) g.width = (p.rightEdge - p.leftMargin) / 20;
    g.height = height <= 3 ? 16 : height;
    F.pending = g;
    setFrameValue(FR_16, 0xFF);
    setFrameValue(FR_17, 0);
    setFrameValue(FR_18, 0);
    setFrameValue(FR_19, 2);
    setFrameValue(FR_23, 3);
    flushTextBuffer();
    resetParagraphState();
    saveFormattingState();
    pushPending();
    ++F.notes;
    updateSuppression();
    openFrame(FRAME_KIND_NOTE);
    openGroup(RDX_GROUP_FRAME_CONTENT);
    putTextChar(rdxCode(0, NOTE_MARK), true);
    setWordFlag(false);
    return 0;
}

int noteEndHandler(TokenCode, uint16_t) {
    skipRestOfRecord();
    if (F.notes == 0) {
        recordRdxError(RDX_ERR_UNTREATED);
        return 0;
    }
    flushTextBuffer();
    closeUpToFrame();
    popPending();
    restoreFormattingState();
    --F.notes;
    updateSuppression();
    resetParagraphState();
    return 0;
}

void openSmallFrame() {
    W.inTextFrameBeforeContent = false;
    F.pending = FrameGeometry{F.current.x, F.current.y, 72, 12};
    setFrameValue(FR_16, 0xFF);
    setFrameValue(FR_17, 0xFF);
    openFrame(FRAME_KIND_TEXT);
    openGroup(RDX_GROUP_FRAME_CONTENT);
    F.smallFrame = true;
}

void closeSmallFrame() {
    if (!F.smallFrame) return;
    flushTextBuffer();
    F.smallFrame = false;
    closeUpToFrame();
}

int textFrameStartHandler(TokenCode, uint16_t) {
    if (F.notes > 0 || F.table != 0 || F.collection >= 0) return skipRestOfRecord();
    readDecimalField();
    const int b = readDecimalField(), c = readDecimalField(), d = readDecimalField(), e = readDecimalField();
    readDecimalField();
    const int32_t f = readDecimalField(), gh = readDecimalField(), h = readDecimalField(), l = readDecimalField();
    int16_t spacing[4];  // records 64, 66, 65 and 67 in the order the fields come
    for (int16_t& v : spacing) v = static_cast<int16_t>(readDecimalField() / 20);
    const uint32_t flags = static_cast<uint32_t>(readHexField()) & 0xFFFF;
    const RdxProperties& p = pendingProperties();
    int32_t width = f;
    if (width == 0) {
        if (F.textFrames > 0)
            width = (F.current.width - spacing[1] - spacing[3]) * 20;
        else
            width = p.rightEdge - p.leftMargin;
    }
    FrameGeometry g;
    g.width = width / 20;
    g.height = (gh == 0 ? 2880 : gh) / 20;
    if (e == 0) {
        g.x = h / 20 + p.leftMargin / 20;
        g.y = l / 20 + p.top / 20;
    } else {
        g.x = h / 20;
        g.y = l / 20;
    }
    F.pending = g;
    setFrameValue(FR_TOP, spacing[0]);
    setFrameValue(FR_LEFT, spacing[1]);
    setFrameValue(FR_BOTTOM, spacing[2]);
    setFrameValue(FR_RIGHT, spacing[3]);
    uint32_t largest = 0;
    for (int k = 0; k < 4; ++k) largest = std::max(largest, flags >> (4 * k) & 0xF);
    if (largest < std::size(BORDERS) && largest != 0) {
        setFrameValue(FR_BORDER_WIDTH, BORDERS[largest].width);
        setFrameValue(FR_BORDER, BORDERS[largest].style);
    } else if (largest == 0) {
        setFrameValue(FR_BORDER, 0);
    }
    int16_t r19 = 3;
    if (b == 1) r19 = c == 1 ? 0 : c == 3 ? 2 : 3;
    setFrameValue(FR_19, r19);
    setFrameValue(FR_16, c == 0 ? 0xFF : 0);
    setFrameValue(FR_18, d == 0 ? 0 : d == 1 ? 1 : 2);
    setFrameValue(FR_17, d == 3 ? 0xFF : 0);
    skipRestOfRecord();
    bool picture = false;
    scanAheadWithCallback(frameContentRecord, &picture);

    flushTextBuffer();
    resetParagraphState();
    saveFormattingState();
    pushPending();
    if (picture) {
        ++F.dropped;
        W.inTextFrameBeforeContent = true;
    } else {
        ++F.textFrames;
        openFrame(FRAME_KIND_TEXT);
        openGroup(RDX_GROUP_FRAME_CONTENT);
    }
    setWordFlag(false);
    updateSuppression();
    return 0;
}

int textFrameEndHandler(TokenCode, uint16_t) {
    flushTextBuffer();
    skipRestOfRecord();
    if (F.notes > 0 || F.table != 0 || F.collection >= 0) return 0;
    if (F.dropped > 0) {
        // The state the start saved comes back as at a text frame's end.
        closeSmallFrame();
        W.inTextFrameBeforeContent = false;
        --F.dropped;
    } else if (F.textFrames > 0) {
        --F.textFrames;
        closeUpToFrame();
    } else {
        recordRdxError(RDX_ERR_UNTREATED);
        return 0;
    }
    popPending();
    restoreFormattingState();
    updateSuppression();
    resetParagraphState();
    return 0;
}

namespace {

constexpr size_t COLLECTION_SIZE = 1024;
constexpr size_t EMPTY_ITEM_SIZE = 128;

void deleteSlot(int slot) {
    if (F.slots[slot] >= 0) deleteVirtualBuffer(F.slots[slot]);
    F.slots[slot] = -1;
    F.waiting[slot] = false;
}

// Ends the collection's diversion and brings back what its start saved.
void endCollection() {
    popOutputHook();
    setTaggedByteCount(F.savedOffset);
    popPending();
    restoreFormattingState();
    while (W.groupDepth > F.savedDepth) {
        const int previous = popVirtualByte(W.groupStack);
        if (previous < 0) break;
        --W.groupDepth;
        W.currentGroup = static_cast<RdxGroupId>(previous);
    }
}

// A collection left open: its bytes go, the state before it comes back.
void abandonCollection() {
    flushTextBuffer();
    endCollection();
    deleteVirtualBuffer(F.collection);
    F.collection = -1;
    resetParagraphState();
    updateSuppression();
}

// An empty footer item of the kind, pushed back onto the input to be read next.
void pushBackEmptyItem(uint8_t kind) {
    const int buffer = createVirtualBuffer(EMPTY_ITEM_SIZE);
    if (buffer < 0) exitFilter(EXIT_NO_MEMORY);
    pushOutputHook(buffer);
    putEmptyRecord(TOKEN_FOOTER_START);
    putByte(' ');
    beginRecord(TOKEN_HEADER_FOOTER_END);
    putDecimalField(0);
    putHexByteField(kind);
    endRecord();
    for (int b = unputByte(); b >= 0; b = unputByte()) ungetByte(b);
    popOutputHook();
    deleteVirtualBuffer(buffer);
}

}  // namespace

int headerStartHandler(TokenCode, uint16_t) {
    // Inside a table or a note the item's text stays where it is.
    if (F.table != 0 || F.notes > 0) {
        skipRestOfRecord();
        recordRdxError(RDX_ERR_UNTREATED);
        return 0;
    }
    if (F.collection >= 0) abandonCollection();
    flushTextBuffer();
    resetParagraphState();
    saveFormattingState();
    pushPending();
    F.savedDepth = W.groupDepth;
    const int pushed = pushVirtualByte(W.currentGroup, W.groupStack);
    if (pushed < 0) recordRdxError(static_cast<int16_t>(pushed));
    ++W.groupDepth;
    W.currentGroup = RDX_GROUP_TEXT;
    F.collection = createVirtualBuffer(COLLECTION_SIZE);
    if (F.collection < 0) exitFilter(EXIT_NO_MEMORY);
    updateSuppression();
    pushOutputHook(F.collection);
    F.savedOffset = taggedByteCount();
    setTaggedByteCount(0);
    skipRestOfRecord();
    lookAheadLineSpacing();
    return 0;
}

int headerEndHandler(TokenCode, uint16_t) {
    if (F.collection < 0) {
        skipRestOfRecord();
        recordRdxError(RDX_ERR_UNTREATED);
        return 0;
    }
    readDecimalField();
    const int kind = readHexField();
    skipRestOfRecord();
    int slot = -1, emptyItem = -1;
    switch (kind) {
        case 0: case 2: emptyItem = 4; break;
        case 1: case 3: emptyItem = 5; break;
        case 4: case 5: setHeaderPageValue(0, 0xFF); deleteSlot(1); slot = 0; break;
        case 6: case 7: setHeaderPageValue(1, 0xFF); deleteSlot(3); slot = 2; break;
        case 8: case 9: setHeaderPageValue(0, 0); slot = 0; break;
        case 10: case 11: setHeaderPageValue(1, 0); slot = 2; break;
        case 16: case 17: setHeaderPageValue(0, 0); slot = 1; break;
        case 18: case 19: setHeaderPageValue(1, 0); slot = 3; break;
        default: break;
    }
    const int collected = F.collection;
    if (slot >= 0) {
        deleteSlot(slot);
        F.slots[slot] = collected;
        F.waiting[slot] = true;
    }
    setHeaderPageValue(-1, 2);
    flushTextBuffer();
    resetParagraphState();
    for (int k = 0; k < 4; ++k)
        if (F.waiting[k] && F.slots[k] >= 0 && getVirtualBufferSize(F.slots[k]) == 0) deleteSlot(k);
    endCollection();
    if (slot < 0) deleteVirtualBuffer(collected);
    F.collection = -1;
    updateSuppression();
    if (emptyItem >= 0) pushBackEmptyItem(static_cast<uint8_t>(emptyItem));
    return 0;
}

bool headerSlotHolds(int slot) { return slot >= 0 && slot < 4 && F.slots[slot] >= 0; }

void copyHeaderSlots() {
    for (int k = 0; k < 4; ++k) {
        if (F.slots[k] < 0) continue;
        const int copy = createVirtualBuffer(COLLECTION_SIZE);
        if (copy < 0) exitFilter(EXIT_NO_MEMORY);
        openGroup(static_cast<RdxGroupId>(RDX_GROUP_HEADER_FOOTER_FIRST + k));
        for (int b = readVirtualByte(F.slots[k]); b >= 0; b = readVirtualByte(F.slots[k])) {
            emitCountedByte(static_cast<uint8_t>(b));
            pushVirtualByte(b, copy);
        }
        closeGroup();
        deleteVirtualBuffer(F.slots[k]);
        F.slots[k] = copy;
    }
}

// ---- tables ----------------------------------------------------------------------------------

namespace {

struct RowHeightScan {
    int32_t sum;
};

int rowHeightRecord(TokenCode code, void* context) {
    auto& s = *static_cast<RowHeightScan*>(context);
    const int32_t line = currentLineHeight() > 3 ? currentLineHeight() : 240;
    switch (code) {
        case TOKEN_COLUMNS_OFF:
            return RDX_SCAN_STOP;
        case TOKEN_ROW_END: {
            readDecimalField();
            const int second = readDecimalField();
            const int third = readDecimalField();
            s.sum += second != 0 ? (third > 0 ? third : 0) : line;
            return RDX_SCAN_TAKEN;
        }
        case TOKEN_HARD_NEW_LINE:
        case TOKEN_SOFT_NEW_LINE:
        case TOKEN_LINE_BREAK:
            s.sum += line;
            return RDX_SCAN_NEXT;
        default:
            return RDX_SCAN_NEXT;
    }
}

void closeFirstRowColumn() {
    if (!F.columnOpen) return;
    flushTextBuffer();
    while (isOneOf(W.currentGroup, {RDX_GROUP_CHARACTER, RDX_GROUP_PARAGRAPH, RDX_GROUP_TEXT, GROUP_CELL_TEXT}))
        if (closeGroup() < 0) break;
    ++F.column;
    // Only a column the definition has gives a width.
    const RdxColumns& c = pendingProperties().columns;
    if (F.column <= c.count) {
        const int32_t width = (c.end[F.column - 1] - c.start[F.column - 1]) / 20;
        if (width >= 5 && width <= 928) {
            openGroup(GROUP_COLUMN_WIDTH);
            putPropertyRecord(70, TAGGED_WORD, static_cast<uint16_t>(width));
            closeGroup();
        }
    }
    if (W.currentGroup == GROUP_COLUMN) closeGroup();
    F.columnOpen = false;
}

void closeRow() {
    flushTextBuffer();
    while (isOneOf(W.currentGroup, {RDX_GROUP_CHARACTER, RDX_GROUP_PARAGRAPH, RDX_GROUP_TABLE_CELL}))
        if (closeGroup() < 0) break;
    if (W.currentGroup == GROUP_ROW) {
        openGroup(GROUP_ROW_END);
        closeGroup();
        closeGroup();
    }
}

// The first row's collected bytes end: the output goes on where it was.
void endFirstRow() {
    closeFirstRowColumn();
    F.table = TABLE_LATER_ROWS;
    if (F.firstRow < 0) return;
    popOutputHook();
    setTaggedByteCount(F.tableOffset);
}

}  // namespace

void startTable() {
    if (F.table != 0 || F.notes > 0 || F.collection >= 0) return;
    if (!(pendingProperties().columns.flags & 0x08)) return;
    F.table = TABLE_STARTED;
    updateSuppression();
    resolveSectionProperties();
    RowHeightScan scan{0};
    scanAheadWithCallback(rowHeightRecord, &scan);
    const RdxProperties& p = pendingProperties();
    FrameGeometry g;
    g.x = p.first / 20;
    g.y = p.top / 20;
    g.width = (p.right - p.first) / 20;
    g.height = scan.sum / 20;
    F.pending = g;
    setFrameValue(FR_18, 0);
    setFrameValue(FR_19, 3);
    openFrame(FRAME_KIND_TABLE);
    F.firstRow = createVirtualBuffer(COLLECTION_SIZE);
    if (F.firstRow < 0) exitFilter(EXIT_NO_MEMORY);
    pushOutputHook(F.firstRow);
    F.tableOffset = taggedByteCount();
    setTaggedByteCount(0);
    openGroup(GROUP_TABLE_DEFINITION);
    F.column = 0;
    F.columnOpen = false;
}

void endTable() {
    if (F.table == 0) return;
    if (F.table != TABLE_LATER_ROWS) endFirstRow();
    closeRow();
    if (F.firstRow >= 0) {
        for (int b = readVirtualByte(F.firstRow); b >= 0; b = readVirtualByte(F.firstRow))
            emitCountedByte(static_cast<uint8_t>(b));
        deleteVirtualBuffer(F.firstRow);
        F.firstRow = -1;
    }
    resolveSectionProperties();
    F.table = 0;
    closeUpToFrame();
    updateSuppression();
    resetParagraphState();
}

int rowStartHandler(TokenCode, uint16_t) {
    if (F.table == 0) return skipRestOfRecord();
    static constexpr RdxGroupId row[] = {GROUP_ROW};
    readDecimalField();
    int n = readDecimalField();
    if (n < 1) n = 1;
    skipRestOfRecord();
    setWordFlag(false);
    flushTextBuffer();
    for (int k = 0; k < n; ++k) {
        if (F.table != TABLE_LATER_ROWS) {
            closeFirstRowColumn();
            while (isOneOf(W.currentGroup, {RDX_GROUP_CHARACTER, RDX_GROUP_PARAGRAPH}))
                if (closeGroup() < 0) break;
            openGroup(GROUP_COLUMN);
            openGroup(GROUP_CELL_TEXT);
            openGroup(RDX_GROUP_TEXT);
            F.columnOpen = true;
        } else {
            flushTextBuffer();
            while (isOneOf(W.currentGroup, {RDX_GROUP_CHARACTER, RDX_GROUP_PARAGRAPH, RDX_GROUP_TABLE_CELL}))
                if (closeGroup() < 0) break;
            checkCurrentGroup(row, 1);
            openGroup(RDX_GROUP_TABLE_CELL);
        }
    }
    resetParagraphState();
    return 0;
}

int rowEndHandler(TokenCode, uint16_t) {
    skipRestOfRecord();
    if (F.table == 0) return 0;
    flushTextBuffer();
    if (F.table == TABLE_STARTED) {
        F.table = TABLE_FIRST_ROW;
    } else if (F.table == TABLE_FIRST_ROW) {
        endFirstRow();
        closeRow();
        openGroup(GROUP_ROW);
    } else {
        closeRow();
        openGroup(GROUP_ROW);
    }
    resetParagraphState();
    return 0;
}

void endOpenInterruptions() {
    if (F.table != 0) endTable();
    if (F.collection >= 0) abandonCollection();
}

int noteWordHandler(TokenCode, uint16_t) {
    skipRestOfRecord();
    setWordFlag(true);
    return 0;
}

void initFrameState() {
    F = FrameState{};
    for (size_t i = 0; i < FRAME_RECORD_COUNT; ++i) F.values.value[i] = F.written[i] = FRAME_RECORDS[i].initial;
    F.values.colour[0] = 1000;
    F.values.value[FR_BORDER] = 0;
    F.values.value[FR_23] = 3;
    F.values.value[FR_25] = 0;
    F.forced = 1u << FR_BORDER | 1u << FR_23 | 1u << FR_25;
    F.characterStack = makeStack(CHARACTER_STACK_SIZE);
    F.paragraphStack = makeStack(PARAGRAPH_STACK_SIZE);
    F.frameStack = makeStack(FRAME_STACK_SIZE);
    F.pendingStack = makeStack(PENDING_STACK_SIZE);
    // A test may have put its own converter in place.
    if (W.pictureOnlyRoutine == nullptr) W.pictureOnlyRoutine = convertPictureOnlyRecord;
}

void resetFrameGeometry() {
    F.current = FrameGeometry{};
    F.pending = FrameGeometry{};
}

int pictureFrameHandler(TokenCode, uint16_t) {
    flushTextBuffer();
    const int module = readDecimalField();
    if ((module != 0 && module != XIF_MODULE) || F.notes > 0 || F.table != 0 || F.collection >= 0) {
        skipRestOfRecord();
        skipPastToken(TOKEN_PICTURE);
        return 0;
    }
    FrameGeometry g;
    const int placed = readDecimalField();
    const int32_t fx = readDecimalField(), fy = readDecimalField();
    if (placed == 1) {
        g.x = fx / 20;
        g.y = fy / 20;
        F.placement18 = 0;
        F.placement19 = 0;
    } else {
        g.x = F.current.x;
        g.y = F.current.y;
        F.placement18 = 1;
        F.placement19 = 3;
    }
    g.x = nonNegative(g.x);
    g.y = nonNegative(g.y);
    g.width = readDecimalField() / 20;
    g.height = readDecimalField() / 20;
    if (g.width == 0) g.width = nonNegative(F.current.width - g.x);
    if (g.height == 0) g.height = nonNegative(F.current.height - g.y);
    F.pending = g;
    skipRestOfRecord();
    return 0;
}

int pictureHandler(TokenCode, uint16_t) {
    if (F.notes > 0 || F.table != 0 || F.collection >= 0) return skipRestOfRecord();
    flushTextBuffer();
    closeSmallFrame();
    resolveSectionProperties();
    if (sectionChanged() || sectionDue()) emitSectionGroup();
    if (W.currentGroup == RDX_GROUP_PAGE) closeGroup();
    if (W.currentGroup == RDX_GROUP_CHARACTER || W.currentGroup == RDX_GROUP_PARAGRAPH) closeGroup();
    if (W.currentGroup == RDX_GROUP_TEXT || W.currentGroup == RDX_GROUP_SECTION) closeGroup();
    if (padToEven() < 0) {
        skipRestOfRecord();
        return -1;
    }
    const int result = convertPictureField();
    skipRestOfRecord();
    return result;
}

}  // namespace rdx
