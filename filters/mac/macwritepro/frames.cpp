// Text frames and pictures: each becomes a page element of its own. A text
// frame has text blocks and a chain like the main text; a picture frame has a
// chain holding the picture as PICT data: hex-coded in the record itself, or
// an embedded object the sibling PICT writer converts.
#include "docstream/picture.h"
#include "docstream/records.h"
#include "docstream/vocabulary.h"
#include "filters/mac/macwritepro/writer.h"
#include "kernel/kernel.h"
#include "kernel/stream.h"
#include "kernel/vbuf.h"

namespace macwritepro {

namespace {

constexpr const char* CTX_PICTURE_BUFFER = "get picture buffer";
constexpr uint32_t FRAME_FLAGS = 0x4DE60010;
constexpr uint32_t MOVING_FRAME_FLAGS = 0xADE60010;  // moves with its text
constexpr uint32_t WRAP_FLAGS = 0x00180000;
constexpr uint32_t PICTURE_FLAGS = 0x0A3E0000;
constexpr uint32_t IN_TEXT_PICTURE = 0xA0000000;
constexpr uint32_t FLAG_ANCHORED = 0x20000000;     // gets an anchor special where it stands
constexpr uint32_t FLAG_ON_PAGE = 0x40000000;
constexpr uint32_t TOP_FLAG_BITS = 0xC0000000;
constexpr uint16_t FRAME_FLAGS2 = 0x40, FRAME_FLAGS2_SHADED = 0x80;
constexpr int16_t EMBEDDED_PICT_KIND = 2;
constexpr uint8_t PICT_WITHOUT_HEADER = 1;
constexpr uint32_t SMALLEST_PICTURE_BUFFER = 1026;
constexpr uint32_t SMALLEST_INLINE_BUFFER = 512;
constexpr uint32_t PICT_HEADER_BYTES = 10;

// Picture geometry: Fixed values as integer and fraction halves.
constexpr int GEO_OFFSET_V = 0, GEO_OFFSET_H = 2, GEO_HEIGHT = 4, GEO_WIDTH = 6, GEO_PICTURE = 8;

bool isTextFrame(const PageInfoRecord* e) { return e != nullptr && (e->kind & ~KIND_EMPTY_FLAG) == KIND_TEXT_FRAME; }

void setGeometry(PageInfoRecord* e, int at, Fixed value) {
    e->pictureWords[at] = static_cast<uint16_t>(static_cast<uint32_t>(value) >> 16);
    e->pictureWords[at + 1] = static_cast<uint16_t>(value);
}

// The integer and fraction halves added each on its own.
Fixed addHalves(Fixed a, Fixed b) {
    const uint16_t high = static_cast<uint16_t>((static_cast<uint32_t>(a) >> 16) + (static_cast<uint32_t>(b) >> 16));
    const uint16_t low = static_cast<uint16_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
    return static_cast<Fixed>(static_cast<uint32_t>(high) << 16 | low);
}

int decimal() {
    const int v = readDecimalField();
    return v < 0 ? 0 : v;
}

void appendElement(PageInfoRecord* e) {
    writer.lastElement->next = e;
    writer.lastElement = e;
}

// Starting another element's chain ends the current text block of the element
// that holds text.
void endTextBlockOf(PageInfoRecord* e) {
    if (e->characters == 0 || e->newBlockPending) return;
    putFillerBlock(TEXT_BLOCK_CHARS - e->textTail->characters);
    e->newBlockPending = 1;
}

void returnToOpener(PageInfoRecord* e) {
    PageInfoRecord* back = e->opener;
    writer.pageHead = back;
    writer.current = (back->kind & ~KIND_EMPTY_FLAG) == KIND_SECTION ? writer.firstElement : back;
}

void openTextFrame() {
    readHexField();
    int d[14] = {};
    for (int i = 1; i <= 13; ++i) d[i] = decimal();
    const int h2 = readHexField();
    skipRestOfRecord();

    PageInfoRecord* current = writer.current;
    PageInfoRecord* head = writer.pageHead;
    endTextBlockOf(current);
    PageInfoRecord* f = newPageInfoRecordPro(KIND_TEXT_FRAME);
    appendElement(f);
    f->opener = head;
    f->firstFlag = d[1] == 1 || !isTextFrame(head) ? 0 : static_cast<uint16_t>(head->firstFlag + 1);
    f->decimalChar = current->decimalChar;
    writer.pageHead = writer.current = f;
    f->rect[0] = twipsToFixed(d[9]);
    f->rect[1] = twipsToFixed(d[8]);
    f->rect[2] = twipsToFixed(int64_t(d[9]) + d[7]);
    f->rect[3] = twipsToFixed(int64_t(d[8]) + d[6]);
    f->flags = d[1] == 2 ? MOVING_FRAME_FLAGS : FRAME_FLAGS;
    if (h2 > 0) f->flags |= WRAP_FLAGS;
    for (int i = 0; i < 3; ++i) f->values54[i] = 0;
    f->values70[1] = 1;
    f->flags2 = static_cast<uint16_t>(FRAME_FLAGS2 | (d[5] != 0 ? FRAME_FLAGS2_SHADED : 0));
}

// Opens a picture frame in the current element.
PageInfoRecord* openPictureFrame() {
    PageInfoRecord* enclosing = writer.current;
    PageInfoRecord* head = writer.pageHead;
    PageInfoRecord* p = newPageInfoRecordPro(KIND_PICTURE);
    appendElement(p);
    p->opener = head;
    p->firstFlag = isTextFrame(head) ? static_cast<uint16_t>(head->firstFlag + 1) : 0;
    p->flags = PICTURE_FLAGS;
    for (int i = 0; i < 3; ++i) p->values54[i] = 0;
    p->values70[1] = 1;
    if (!isTextFrame(enclosing)) {
        p->flags += IN_TEXT_PICTURE;
        uint8_t* format = enclosing->parFmt->bytes;
        setParFixed(format, par::LINE_SPACING, 0);
        format[par::LINE_SPACING_UNIT] = par::UNIT_AUTOMATIC;
    } else if (enclosing->flags & FLAG_ON_PAGE) {
        enclosing->flags &= ~TOP_FLAG_BITS;
    }
    writer.pageHead = writer.current = p;
    return p;
}

void closePictureFrame(PageInfoRecord* p) {
    returnToOpener(p);
    if (p->flags & FLAG_ANCHORED) addSpecialRecord(SPECIAL_FRAME, p->number);
}

// The picture's chain: its length, the header values, then the buffer's bytes.
void writePictureChain(PageInfoRecord* p, uint32_t length, const uint16_t* header, int words) {
    p->chainBlock = writer.blockCounter++;
    ChainWriter c = startElementChain();
    chainPutLong(c, length);
    for (int i = 0; i < words; ++i) chainPutWord(c, header[i]);
    for (int b = readVirtualByte(writer.pictureBuffer); b >= 0; b = readVirtualByte(writer.pictureBuffer))
        chainPutByte(c, static_cast<uint8_t>(b));
    endChain(c);
}


}  // namespace

// Picture bytes wait in a virtual buffer until their number is known.
int takePictureBuffer(uint32_t smallest) {
    for (uint32_t size = PICTURE_BUFFER_SIZE;; size /= 2) {
        const int b = createVirtualBuffer(size);
        if (b >= 0) return b;
        if (size / 2 < smallest) abortWriter(EXIT_NO_MEMORY, CTX_PICTURE_BUFFER);
    }
}

int putPictureByte(int byte) {
    pushVirtualByte(byte, writer.pictureBuffer);
    ++writer.pictureBytes;
    return 0;
}

void dropPictureBuffer() {
    deleteVirtualBuffer(writer.pictureBuffer);
    writer.pictureBuffer = -1;
    writer.pictureBytes = 0;
}

void closeTextFrame() {
    PageInfoRecord* f = writer.pageHead;
    writer.current = f;
    if (f->characters > 0) {
        // A closing paragraph mark becomes a space, while it is still the last
        // byte of the frame's text block.
        if (f->lastChar == '\r' && !f->newBlockPending) {
            const int c = unputByte();
            putByte(c == '\r' ? ' ' : c);
            if (c == '\r') f->lastChar = ' ';
        }
        f->flags2 |= ELEMENT_FLAGS2_HAS_CHAIN;
        f->flags |= ELEMENT_HAS_CHAIN;
    }
    finishElement(f);
    returnToOpener(f);
    if (f->flags & FLAG_ANCHORED) addSpecialRecord(SPECIAL_FRAME, f->number);
}

void closeOpenFrames() {
    bool closed = false;
    while (writer.pageHead->opener != nullptr) {
        if (isTextFrame(writer.pageHead))
            closeTextFrame();
        else
            returnToOpener(writer.pageHead);
        closed = true;
    }
    if (closed) fatalExit(EXIT_INPUT_ENDED);
}

int mwpAPO(TokenCode code, uint16_t) {
    if (code == TOKEN_TEXT_FRAME_START) {
        openTextFrame();
        return 0;
    }
    if (writer.pageHead->opener != nullptr) closeTextFrame();
    return skipRestOfRecord();
}

int announcePicture(TokenCode, uint16_t) {
    if (readDecimalField() != 0) {
        writer.pictureAccepted = false;
        skipRestOfRecord();
        return 1;
    }
    writer.pictureAccepted = true;
    readDecimalField();
    const Fixed e = twipsToFixed(decimal()), f = twipsToFixed(decimal());
    const Fixed g = twipsToFixed(decimal()), h = twipsToFixed(decimal());
    Fixed l = twipsToFixed(decimal()), m = twipsToFixed(decimal());
    if (l < FIXED_ONE || m < FIXED_ONE) {
        l = g;
        m = h;
    }
    const PageInfoRecord* enclosing = writer.current;
    PageInfoRecord* p = openPictureFrame();
    p->pictureState = 2;
    setGeometry(p, GEO_OFFSET_H, e);
    setGeometry(p, GEO_OFFSET_V, f);
    setGeometry(p, GEO_WIDTH, g);
    setGeometry(p, GEO_HEIGHT, h);
    setGeometry(p, GEO_PICTURE + 4, m);
    setGeometry(p, GEO_PICTURE + 6, l);
    p->rect[0] = addHalves(enclosing->rect[0], f);
    p->rect[1] = addHalves(enclosing->rect[1], e);
    p->rect[2] = addHalves(addHalves(enclosing->rect[0], h), f);
    p->rect[3] = addHalves(addHalves(enclosing->rect[1], g), e);
    closePictureFrame(p);
    skipRestOfRecord();
    return 0;
}

int convertPicture(TokenCode, uint16_t) {
    PageInfoRecord* p = nullptr;
    if (writer.pictureAccepted)
        for (PageInfoRecord* e = writer.pageHead->next; e != nullptr && p == nullptr; e = e->next)
            if (e->kind == KIND_PICTURE && e->pictureState == 2) p = e;
    if (p == nullptr) {
        skipRestOfRecord();
        return 1;
    }
    PageInfoRecord* enclosing = writer.current;
    writer.current = p;
    writer.pictureBuffer = static_cast<int16_t>(takePictureBuffer(SMALLEST_PICTURE_BUFFER));
    writer.pictureBytes = 0;
    EmbeddedObjectRequest request;
    request.kind = EMBEDDED_PICT_KIND;
    request.variant = PICT_WITHOUT_HEADER;
    const int result = convertEmbeddedObject(request, putPictureByte);
    if (result != -1 && writer.pictureBytes > 0) {
        p->pictureLongs[0] = writer.pictureBytes;
        p->pictureState = 1;
        endTextBlockOf(enclosing);
        writePictureChain(p, writer.pictureBytes, nullptr, 0);
    } else {
        p->pictureLongs[0] = 0;
        p->pictureState = 0;
    }
    dropPictureBuffer();
    writer.current = writer.pageHead;
    if ((writer.pageHead->kind & ~KIND_EMPTY_FLAG) == KIND_SECTION) writer.current = writer.firstElement;
    skipRestOfRecord();
    return 0;
}

void readInlinePictureFields(InlinePictureFields& f) {
    readDecimalField();
    for (int& v : f.rect) v = decimal();
    for (int i = 0; i < 4; ++i) f.frame[i] = f.rect[i];
    if (decimal() != 0)
        for (int& v : f.frame) v = decimal();
    // The PICT header: size and frame, each from two hex fields, high byte first;
    // what the record does not hold reads as 0.
    for (uint16_t& v : f.header) {
        const int high = readHexField(), low = readHexField();
        v = static_cast<uint16_t>((high < 0 ? 0 : high & 0xFF) << 8 | (low < 0 ? 0 : low & 0xFF));
    }
}

int putInlinePicture(TokenCode, uint16_t) {
    InlinePictureFields fields;
    readInlinePictureFields(fields);
    const int* frame = fields.frame;
    const uint16_t* header = fields.header;
    PageInfoRecord* enclosing = writer.current;
    PageInfoRecord* p = openPictureFrame();
    const Fixed top = enclosing->rect[0], left = enclosing->rect[1];
    p->rect[0] = clampFixed(int64_t(top) + int64_t(frame[0]) * FIXED_ONE);
    p->rect[1] = clampFixed(int64_t(left) + int64_t(frame[1]) * FIXED_ONE);
    p->rect[2] = clampFixed(int64_t(top) + int64_t(frame[2]) * FIXED_ONE);
    p->rect[3] = clampFixed(int64_t(left) + int64_t(frame[3]) * FIXED_ONE);
    setGeometry(p, GEO_HEIGHT, clampFixed(int64_t(p->rect[2]) - p->rect[0]));
    setGeometry(p, GEO_WIDTH, clampFixed(int64_t(p->rect[3]) - p->rect[1]));
    for (int i = 0; i < 4; ++i) setGeometry(p, GEO_PICTURE + 2 * i, static_cast<Fixed>(int16_t(header[i + 1])) * FIXED_ONE);

    writer.pictureBuffer = static_cast<int16_t>(takePictureBuffer(SMALLEST_INLINE_BUFFER + 1));
    writer.pictureBytes = 0;
    for (int v = readHexField(); v >= 0; v = readHexField()) putPictureByte(v & 0xFF);
    skipRestOfRecord();
    const uint32_t length = writer.pictureBytes + PICT_HEADER_BYTES;
    p->pictureLongs[0] = length;
    p->pictureState = 1;
    endTextBlockOf(enclosing);
    writer.current = p;
    writePictureChain(p, length, header, 5);
    dropPictureBuffer();
    closePictureFrame(p);
    return 0;
}

}  // namespace macwritepro
