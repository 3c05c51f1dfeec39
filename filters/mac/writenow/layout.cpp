// The WriteNow file: header, part headers, the fixed parts, the index parts
// and the directory; the escaped values of the text stream, frames and
// pictures, and the special fields.
#include <cstring>

#include "docstream/picture.h"
#include "docstream/records.h"
#include "docstream/state.h"
#include "docstream/vocabulary.h"
#include "filters/mac/writenow/writer.h"
#include "kernel/files.h"
#include "kernel/kernel.h"
#include "kernel/stream.h"
#include "kernel/vbuf.h"

namespace writenow {

namespace {

constexpr uint8_t FIXED_PART[FIXED_PART_LENGTH] = {
    0x00, 0x00, 0x00, 0x3E, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00,
    0xFC, 0x02, 0x00, 0x00, 0x48, 0x00, 0x48, 0x00, 0x48, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x02, 0x00, 0x01, 0xB0, 0x02, 0x40, 0x06, 0xC0, 0xF7, 0xFF, 0x00, 0x00, 0x00, 0x0C, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0xF7, 0x0D, 0x0D, 0x0D, 0x0D};
constexpr size_t FOOTER_STYLE_BYTES[2] = {17, 55};

constexpr uint8_t BLOCK144[144] = {
    0x00, 0x00, 0x00, 0x90, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0F, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x48, 0x00, 0x48,
    0x00, 0x00, 0x00, 0x00, 0x02, 0xDB, 0x02, 0x40, 0xFF, 0xE4, 0xFF, 0xEE, 0x02, 0xFC, 0x02, 0x52,
    0x1F, 0x03, 0x05, 0x28, 0x03, 0xFC, 0x00, 0x01, 0x00, 0x00, 0x01, 0x2C, 0x01, 0x2C, 0x00, 0x00,
    0x00, 0x00, 0x0B, 0xE5, 0x09, 0x60, 0x00, 0x50, 0xC0, 0x00, 0x00, 0x64, 0x0C, 0x80, 0x00, 0x18,
    0x04, 0x01, 0x01, 0x01, 0x00, 0x01, 0x00, 0x01, 0x27, 0x0F, 0x00, 0x01, 0x01, 0x01, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x3F, 0x00, 0x00, 0x00, 0x00};
constexpr uint8_t BLOCK36[36] = {0x00, 0x00, 0x00, 0x24, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                 0x00, 0x0D, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                 0x00, 0x00, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x00};

constexpr uint16_t COLOURS[8][3] = {{0x0000, 0x0000, 0x0000}, {0xDD6B, 0x08C2, 0x06A2}, {0x0000, 0x8000, 0x11B0},
                                    {0x0000, 0x0000, 0xD400}, {0x0241, 0xAB54, 0xEAFF}, {0xF2D7, 0x0856, 0x84EC},
                                    {0xFC00, 0xF37D, 0x052F}, {0xFFFF, 0xFFFF, 0xFFFF}};

constexpr uint16_t FIRST_PICTURE_SLOT = 8;

// A fixed part: a short write of it ends the run with 4.
void writeFixed(const void* bytes, uint32_t count) {
    const int32_t written = writeFile(writer.foreign, bytes, count);
    if (written < 0 || static_cast<uint32_t>(written) < count) endWriteNowRun(EXIT_WRITE_ERROR);
    writer.filePos += count;
}

// Part header and table sub-header.
uint32_t writeIndexSubHeader(uint16_t count, uint16_t type) {
    const uint32_t at = writePartHeader(type, 0);
    uint8_t sub[8] = {};
    putBE16(sub + 2, count);
    writeForeign(sub, sizeof sub);
    return at;
}

// One 8-byte table entry: a word and the record's offset from the entry.
void writeTableEntry(uint32_t word, uint32_t offset) {
    uint8_t e[8];
    putBE32(e, word);
    putBE32(e + 4, offset);
    writeForeign(e, sizeof e);
}

void writePadded(const char* text, uint32_t length) {
    uint8_t buffer[FONT_NAME_MAX + 4] = {};
    buffer[0] = static_cast<uint8_t>(length);
    std::memcpy(buffer + 1, text, length);
    writeForeign(buffer, paddedSize(length));
}

// The converted picture is held in a virtual buffer until the child's files
// are gone: a failing write then ends the run with nothing of theirs left.
constexpr size_t PICTURE_HOLD_SIZE = 16384;
int pictureHold = -1;
int putPictureByte(int byte) {
    pushVirtualByte(byte, pictureHold);
    return 0;
}

// Starts a picture data part; the bytes follow.
uint32_t startPicturePart() {
    closeTextPart();
    const uint32_t at = writePartHeader(PART_PICTURE, 0);
    const uint8_t zeros[8] = {};
    writeForeign(zeros, sizeof zeros);
    writer.textPos = 0;
    return at;
}

// Ends it: the waiting frame's slot takes it, or, with no bytes, it is taken back.
void finishPicturePart(uint32_t at, bool converted) {
    flushTextPart();
    const uint32_t length = writer.filePos - at;
    PictureSlot* slot = writer.waitingFrame;
    writer.waitingFrame = nullptr;
    if (!converted || length <= 24) {
        seekForeign(at);
        if (setEndOfFile(writer.foreign) != 0) fatalExit(EXIT_WRITE_ERROR);
        writer.filePos = at;
        return;
    }
    patchPartLength(at);
    slot->offset = at;
    slot->length = length;
}

}  // namespace

void writeWriteNowHeader() {
    uint8_t h[48] = {};
    std::memcpy(h, "WriteNow", 8);
    putBE16(h + 8, 2);
    putBE32(h + 16, 0x40000000);
    putBE32(h + 24, DIRECTORY_LENGTH);
    writeFixed(h, sizeof h);
}

uint32_t writePartHeader(uint16_t type, uint32_t length) {
    const uint32_t at = writer.filePos;
    uint8_t h[16] = {};
    putBE32(h, length);
    putBE16(h + 12, type);
    writeForeign(h, sizeof h);
    return at;
}

void patchPartLength(uint32_t headerPosition) {
    uint8_t v[4];
    putBE32(v, writer.filePos - headerPosition);
    seekForeign(headerPosition);
    const int32_t written = writeFile(writer.foreign, v, 4);
    if (written != 4) fatalExit(written < 0 ? EXIT_WRITE_ERROR : EXIT_DISK_FULL);
    seekForeign(writer.filePos);
}

void writeFixedHeaderFooterPart(int footer) {
    uint8_t part[FIXED_PART_LENGTH];
    std::memcpy(part, FIXED_PART, sizeof part);
    if (footer)
        for (size_t at : FOOTER_STYLE_BYTES) part[at] = 3;
    writeFixed(part, sizeof part);
}

uint32_t writeSettingsPart() {
    uint8_t part[SETTINGS_LENGTH] = {};
    putBE32(part, SETTINGS_LENGTH);
    putBE16(part + 12, PART_SETTINGS);
    const uint32_t at = writer.filePos;
    writeFixed(part, sizeof part);
    return at;
}

uint32_t writeTextIndexPart(const PartList& list) {
    const uint32_t at = writePartHeader(PART_TEXT_INDEX, 0);
    for (const TextPartNode* n = list.head; n != nullptr; n = n->next) {
        uint8_t e[16] = {};
        putBE32(e, partTag(n));
        putBE32(e + 4, static_cast<uint32_t>(n->offset));
        putBE32(e + 8, static_cast<uint32_t>(n->length));
        writeForeign(e, sizeof e);
    }
    patchPartLength(at);
    return at;
}

uint32_t writeFontPart() {
    uint16_t count = 0;
    for (const WriteNowFontNode* f = writer.fonts; f != nullptr; f = f->next) ++count;
    const uint32_t at = writeIndexSubHeader(count, PART_FONTS);
    // Records follow the entries; entry i's offset counts from the entry.
    uint32_t record = 8u * count;
    uint32_t entry = 0;
    for (const WriteNowFontNode* f = writer.fonts; f != nullptr; f = f->next) {
        writeTableEntry(0, record - entry);
        record += 12 + paddedSize(f->length);
        entry += 8;
    }
    for (const WriteNowFontNode* f = writer.fonts; f != nullptr; f = f->next) {
        uint8_t r[12] = {};
        putBE16(r, f->number);
        writeForeign(r, sizeof r);
        writePadded(f->name, f->length);
    }
    patchPartLength(at);
    return at;
}

uint32_t writeColourPart() {
    const uint32_t at = writeIndexSubHeader(8, PART_COLOURS);
    for (uint32_t i = 0; i < 8; ++i) writeTableEntry(0x02000000, 8 * 8 - 8 * i + 12 * i);
    for (const auto& c : COLOURS) {
        uint8_t r[12] = {};
        putBE16(r, c[0]);
        putBE16(r + 2, c[1]);
        putBE16(r + 4, c[2]);
        writeForeign(r, sizeof r);
    }
    patchPartLength(at);
    return at;
}

uint32_t writePictureIndexPart(uint32_t* length) {
    const uint16_t count = static_cast<uint16_t>(FIRST_PICTURE_SLOT + writer.pictureCount);
    const uint32_t at = writeIndexSubHeader(count, PART_PICTURE_INDEX);
    const uint32_t own = 24 + 12u * count;
    const uint32_t block144 = at + own;
    auto entry = [](uint32_t tag, uint32_t offset, uint32_t len) {
        uint8_t e[12];
        putBE32(e, tag);
        putBE32(e + 4, offset);
        putBE32(e + 8, len);
        writeForeign(e, sizeof e);
    };
    entry(TAG_TEXT, block144, 144);
    entry(TAG_TEXT, block144 + 144, 36);
    for (int i = 2; i < FIRST_PICTURE_SLOT; ++i) entry(TAG_EMPTY, 0, 0);
    for (const PictureSlot* p = writer.pictures; p != nullptr; p = p->next) {
        if (p->length != 0)
            entry(TAG_TEXT, p->offset, p->length);
        else
            entry(TAG_EMPTY, 0, 0);
    }
    patchPartLength(at);
    writeForeign(BLOCK144, sizeof BLOCK144);
    writeForeign(BLOCK36, sizeof BLOCK36);
    *length = own;
    return at;
}

void writeDirectoryPart() {
    const WriteNowPartInfo& i = *writer.info;
    const uint32_t at = writePartHeader(PART_DIRECTORY, DIRECTORY_LENGTH);
    // The directory's part header carries its own file offset: readers find
    // the directory by it.
    uint8_t self[4];
    putBE32(self, at);
    seekForeign(at + 4);
    if (writeFile(writer.foreign, self, 4) != 4) fatalExit(EXIT_WRITE_ERROR);
    seekForeign(writer.filePos);

    uint8_t d[DIRECTORY_LENGTH - 16] = {};
    auto slot = [&d](size_t offset, uint32_t tag, const uint32_t* part) {
        putBE32(d + offset, tag);
        if (part != nullptr) {
            putBE32(d + offset + 4, part[0]);
            putBE32(d + offset + 8, part[1]);
        }
    };
    putBE32(d, 0xC0000000);
    slot(20, TAG_TEXT, i.mainIndex);
    slot(32, TAG_TEXT, i.headerFooterIndex);
    slot(44, TAG_TEXT, i.footnoteIndex);
    slot(56, TAG_EMPTY, nullptr);
    slot(68, 0x60000000, i.pictureIndex);
    slot(80, TAG_TEXT, i.colours);
    slot(92, TAG_TEXT, i.styles);
    slot(104, 0x60000000, i.fonts);
    slot(116, TAG_TEXT, i.settings);
    putBE32(d + 128, 0xC0000000);
    putBE32(d + 188, 0xFF807EF0);
    putBE16(d + 192, 0xF380);
    d[236] = 9;
    d[249] = 0xFF;
    d[254] = 0xFF;
    uint8_t* setup = d + 298;
    putBE16(setup + 2, 72);
    putBE16(setup + 4, 72);
    putBE16(setup + 6, static_cast<uint16_t>(writer.pageSetup < 0 ? 1 : writer.pageSetup));
    setup[8] = 0x80;
    putBE16(setup + 10, 24);
    putBE16(setup + 12, static_cast<uint16_t>(writer.pageHeight / 20));
    putBE16(setup + 14, static_cast<uint16_t>(writer.pageWidth / 20));
    putBE16(setup + 24, 100);
    setup[62] = setup[63] = static_cast<uint8_t>(writer.columns);
    putBE16(setup + 64, static_cast<uint16_t>(writer.pageWidth / writer.columns / 20));
    const uint32_t firstMain = writer.mainText.head != nullptr ? static_cast<uint32_t>(writer.mainText.head->offset) : 0;
    for (size_t s : {size_t(394), size_t(414)}) {
        putBE32(d + s, TAG_TEXT);
        putBE32(d + s + 4, firstMain);
        putBE32(d + s + 8, static_cast<uint32_t>(writer.firstText < 0 ? 16 : writer.firstText));
        putBE16(d + s + 18, 0x7FFF);
    }
    putBE16(d + 438, 0xFFFF);
    d[450] = 1;
    const uint32_t end = writer.filePos + sizeof d;
    putBE32(d + 458, end);
    putBE32(d + 462, end);
    putBE32(d + 466, end);
    putBE32(d + 470, end + 2);
    writeForeign(d, sizeof d);
    uint8_t where[4];
    putBE32(where, at);
    seekForeign(20);
    if (writeFile(writer.foreign, where, 4) != 4) fatalExit(EXIT_WRITE_ERROR);
    seekForeign(writer.filePos);
}

void writeIndexParts() {
    WriteNowPartInfo& i = *writer.info;
    const auto stored = [](uint32_t* slot, uint32_t at) {
        slot[0] = at;
        slot[1] = writer.filePos - at;
    };
    stored(i.headerFooterIndex, writeTextIndexPart(writer.headerFooter));
    if (writer.mainText.head == nullptr) {
        // A document without text: one part of a single paragraph end.
        writer.current = &writer.mainText;
        openTextPart();
        routeOutputChar(0x0D);
        writer.lastChar = 13;
        closeTextPart();
    }
    stored(i.mainIndex, writeTextIndexPart(writer.mainText));
    stored(i.footnoteIndex, writeTextIndexPart(writer.notes));
    stored(i.styles, writeStylePart());
    stored(i.fonts, writeFontPart());
    stored(i.colours, writeColourPart());
    uint32_t length = 0;
    i.pictureIndex[0] = writePictureIndexPart(&length);
    i.pictureIndex[1] = length;
    writeDirectoryPart();
}

// ---- escaped values ------------------------------------------------------------------

void putEscapedByte(uint8_t value) {
    if (value >= CODE_ESCAPE) {
        routeOutputChar(CODE_ESCAPE);
        routeOutputChar(value - CODE_ESCAPE);
    } else {
        routeOutputChar(value);
    }
}

void putEscapedWord(uint16_t value) {
    putEscapedByte(static_cast<uint8_t>(value >> 8));
    putEscapedByte(static_cast<uint8_t>(value));
}

void putEscapedLong(uint32_t value) {
    putEscapedWord(static_cast<uint16_t>(value >> 16));
    putEscapedWord(static_cast<uint16_t>(value));
}

// ---- frames and pictures ---------------------------------------------------------------

void writeFrameSequence(int16_t p, int16_t q, int16_t r, int16_t s) {
    closeTextPart();
    startTextOutput();
    auto* slot = static_cast<PictureSlot*>(allocOrEnd(sizeof(PictureSlot)));
    if (writer.picturesTail != nullptr)
        writer.picturesTail->next = slot;
    else
        writer.pictures = slot;
    writer.picturesTail = slot;
    const uint16_t number = static_cast<uint16_t>(FIRST_PICTURE_SLOT + writer.pictureCount++);
    writer.waitingFrame = slot;
    routeOutputChar(CODE_FRAME);
    for (int16_t v : {p, q, r, s}) putEscapedWord(static_cast<uint16_t>(v));
    const uint16_t height = static_cast<uint16_t>(p - r), width = static_cast<uint16_t>(s - q);
    putEscapedWord(height);
    putEscapedLong(0);
    putEscapedWord(width);
    putEscapedWord(height);
    putEscapedLong(0);
    putEscapedWord(width);
    for (uint16_t v : {1, 0, 1, 0}) {
        routeOutputChar(v >> 8);
        routeOutputChar(v & 0xFF);
    }
    for (int k = 0; k < 16; ++k) routeOutputChar(0);
    for (uint16_t v : {1, 14}) {
        routeOutputChar(v >> 8);
        routeOutputChar(v & 0xFF);
    }
    putEscapedWord(number);
    routeOutputChar(CODE_END);
    writer.lastChar = CODE_END;
    writer.noTextYet = false;
    closeTextPart();
}

void writeEmbeddedPicturePart() {
    const uint32_t at = startPicturePart();
    EmbeddedObjectRequest request;
    request.kind = 2;     // the PICT writer
    request.variant = 1;  // a PICT without its 512-byte header
    pictureHold = createVirtualBuffer(PICTURE_HOLD_SIZE);
    if (pictureHold < 0) endWriteNowRun(EXIT_NO_MEMORY);
    const int result = convertEmbeddedObject(request, putPictureByte);
    uint8_t load[TEXT_LOAD];
    for (size_t n; (n = readVirtualBytes(pictureHold, load, sizeof load)) > 0;) writeForeign(load, static_cast<uint32_t>(n));
    deleteVirtualBuffer(pictureHold);
    pictureHold = -1;
    finishPicturePart(at, result == 0);
}

void writeHexPicturePart() {
    const uint32_t at = startPicturePart();
    for (int v = readHexField(); v >= 0; v = readHexField()) routeOutputChar(v & 0xFF);
    finishPicturePart(at, true);
}

namespace {
int16_t twipsToPoints(int v) { return static_cast<int16_t>(v < 0 ? 0 : v / 20); }
int16_t points(int v) { return static_cast<int16_t>(v < 0 ? 0 : v); }
}  // namespace

int handleFrame(TokenCode) {
    if (readDecimalField() != 0) {
        skipRestOfRecord();
        acceptToken(TOKEN_PICTURE);
        docStream.autoSkip = false;
        return 0;
    }
    readDecimalField();
    const int x = readDecimalField(), y = readDecimalField(), w = readDecimalField(), h = readDecimalField();
    const int16_t px = twipsToPoints(x), py = twipsToPoints(y);
    writeFrameSequence(py, px, static_cast<int16_t>(py + twipsToPoints(h)), static_cast<int16_t>(px + twipsToPoints(w)));
    return 0;
}

int handleFrameWithData(TokenCode) {
    if (readDecimalField() != 0) return 0;
    int16_t v[4];
    for (int16_t& x : v) x = points(readDecimalField());
    writeFrameSequence(v[0], v[1], v[2], v[3]);
    if (readDecimalField() > 0)
        for (int k = 0; k < 4; ++k) readDecimalField();
    writeHexPicturePart();
    return 0;
}

int handleEmbeddedPicture(TokenCode) {
    // A picture belongs to the frame before it; with none waiting it is skipped.
    if (writer.waitingFrame == nullptr) return 0;
    writeEmbeddedPicturePart();
    return 0;
}

// ---- fields ----------------------------------------------------------------------------

namespace {
void putField(uint8_t n) {
    startTextOutput();
    routeOutputChar(CODE_FIELD);
    routeOutputChar(n);
    routeOutputChar(CODE_END);
    writer.lastChar = CODE_END;
    writer.noTextYet = false;
    writer.par.textWritten = true;
}
}  // namespace

int handlePageNumberField(TokenCode) {
    putField(0);
    return 0;
}

int handleDateTimeField(TokenCode) {
    bool date = false, time = false;
    for (int k = 0; k < 48; ++k) {
        const int v = readHexField();
        if (v <= 0) break;
        if (v >= 0x31 && v <= 0x36) date = true;
        if (v == 0x30 || (v >= 0x37 && v <= 0x39)) time = true;
    }
    if (date) putField(1);
    if (time) {
        if (date) putTextChar(' ', false);
        putField(2);
    }
    return 0;
}

int handlePageSetup(TokenCode) {
    if (writer.pageSetup != -1) return 0;
    readDecimalField();
    readDecimalField();
    const int high = readDecimalField(), low = readDecimalField();
    writer.pageSetup = high * 256 + low;
    if (writer.pageSetup < 0) writer.pageSetup = 1;
    return 0;
}

}  // namespace writenow
