// Pictures: a special character 4 in the running text, and a chain of the
// picture's own written at once, between the text's blocks; its entry goes
// into the element chain.
#include "docstream/picture.h"
#include "docstream/records.h"
#include "filters/mac/macwrite2/writer.h"
#include "kernel/kernel.h"
#include "kernel/stream.h"
#include "kernel/vbuf.h"

namespace macwrite2 {

using macwritepro::writer;

namespace {

constexpr const char* CTX_PICTURE = "TRLST52 newPictureRecord";
constexpr int16_t EMBEDDED_PICT_KIND = 2;
constexpr uint8_t PICT_WITHOUT_HEADER = 1;
constexpr uint32_t SMALLEST_PICTURE_BUFFER = 512;
constexpr uint32_t PICT_HEADER_BYTES = 10;

int decimal() {
    const int v = readDecimalField();
    return v < 0 ? 0 : v;
}

uint16_t points(int64_t v) { return static_cast<uint16_t>(v < 0 ? 0 : v > 0xFFFF ? 0xFFFF : v); }

// A picture's paragraph takes its line height from the picture.
void automaticLineSpacing() {
    uint8_t* format = writer.current->parFmt->bytes;
    macwritepro::setParFixed(format, macwritepro::par::LINE_SPACING, 0);
    format[macwritepro::par::LINE_SPACING_UNIT] = macwritepro::par::UNIT_AUTOMATIC;
}

// The special, the end of the current text block, and the picture's chain from
// the picture buffer; the text goes on in a new block.
void putPictureInText(PictureRecord* p, uint32_t length, const uint16_t* header, int words) {
    macwritepro::addSpecialRecordAs(SPECIAL_PICTURE, SPECIAL_PICTURE, 0);
    PageInfoRecord* e = writer.current;
    if (!e->newBlockPending) {
        macwritepro::putFillerBlock(macwritepro::TEXT_BLOCK_CHARS - e->textTail->characters);
        e->newBlockPending = 1;
    }
    p->block = macwritepro::takeBlockNumber();
    p->length = length;
    PictureChain c = startPictureChain(length);
    for (int i = 0; i < words; ++i) {
        pictureChainPut(c, static_cast<uint8_t>(header[i] >> 8));
        pictureChainPut(c, static_cast<uint8_t>(header[i]));
    }
    uint32_t left = length - 2u * static_cast<uint32_t>(words);
    for (int b = readVirtualByte(writer.pictureBuffer); b >= 0 && left > 0; b = readVirtualByte(writer.pictureBuffer), --left)
        pictureChainPut(c, static_cast<uint8_t>(b));
    macwritepro::endChain(c.chain);
    // The picture frame: data bytes 2 to 9; a short picture has zeros for what it lacks.
    for (int i = 0; i < 4; ++i) p->rect[i] = static_cast<uint16_t>(c.head[2 + 2 * i] << 8 | c.head[3 + 2 * i]);
    if (writer2.pictureTail != nullptr)
        writer2.pictureTail->next = p;
    else
        writer2.pictureHead = p;
    writer2.pictureTail = p;
}

}  // namespace

PictureRecord* newPictureRecord() {
    return static_cast<PictureRecord*>(macwritepro::allocWriterRecord(sizeof(PictureRecord), CTX_PICTURE));
}

int announcePicture(TokenCode, uint16_t) {
    PictureRecord* p = newPictureRecord();
    p->skip = readDecimalField() != 0;
    for (int i = 0; i < 3; ++i) readDecimalField();
    const int width = decimal(), height = decimal();
    skipRestOfRecord();
    p->frame[2] = points(height / 20);
    p->frame[3] = points(width / 20);
    writer2.waiting = p;
    return p->skip ? 1 : 0;
}

int convertPicture(TokenCode, uint16_t) {
    // Each announcement serves one embedded picture; one that finds none
    // waiting goes whole.
    PictureRecord* p = writer2.waiting;
    writer2.waiting = nullptr;
    if (p == nullptr || p->skip) {
        skipRestOfRecord();
        return 1;
    }
    automaticLineSpacing();
    writer.pictureBuffer = static_cast<int16_t>(macwritepro::takePictureBuffer(SMALLEST_PICTURE_BUFFER));
    writer.pictureBytes = 0;
    EmbeddedObjectRequest request;
    request.kind = EMBEDDED_PICT_KIND;
    request.variant = PICT_WITHOUT_HEADER;
    const int result = convertEmbeddedObject(request, macwritepro::putPictureByte);
    // A failed conversion leaves the special and an empty chain.
    putPictureInText(p, result != -1 ? writer.pictureBytes : 0, nullptr, 0);
    macwritepro::dropPictureBuffer();
    skipRestOfRecord();
    return 0;
}

int putInlinePicture(TokenCode, uint16_t) {
    macwritepro::InlinePictureFields fields;
    macwritepro::readInlinePictureFields(fields);
    const int* frame = fields.frame;
    const uint16_t* header = fields.header;
    PictureRecord* p = newPictureRecord();
    p->frame[2] = points(int64_t(frame[2]) - frame[0]);
    p->frame[3] = points(int64_t(frame[3]) - frame[1]);
    writer.pictureBuffer = static_cast<int16_t>(macwritepro::takePictureBuffer(SMALLEST_PICTURE_BUFFER));
    writer.pictureBytes = 0;
    for (int v = readHexField(); v >= 0; v = readHexField()) macwritepro::putPictureByte(v & 0xFF);
    skipRestOfRecord();
    automaticLineSpacing();
    putPictureInText(p, writer.pictureBytes + PICT_HEADER_BYTES, header, 5);
    macwritepro::dropPictureBuffer();
    return 0;
}

}  // namespace macwrite2
