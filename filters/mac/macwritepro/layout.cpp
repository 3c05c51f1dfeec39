// The MacWrite Pro file: 256-byte blocks of text and of chain data, the global
// chain, and the document header. Numbers are big-endian.
#include <cstring>
#include <initializer_list>

#include "filters/mac/macwritepro/writer.h"
#include "kernel/byteorder.h"
#include "kernel/files.h"
#include "kernel/kernel.h"
#include "kernel/progress.h"
#include "kernel/stream.h"

namespace macwritepro {

namespace {

// Turns the writer's records into the block chains and the fixed header of the file. A chain is a
// stream of data cut into blocks, each closed by the 4-byte number of the next block, or by zero
// in the last. The chainPut routines slip these links in as data passes, taking new numbers from
// the shared writer.blockCounter. outputPageElementChains describes the content of writer.current,
// and outputGlobalChain puts formats, section data and page elements. An element's chainBlock must
// be set before the global chain is put, because putPageElement copies it there.
constexpr const char* CTX_HEADER_TEMP = "writeDocHeader temp";

// Put by putPageElement in place of an element when it is given null; it divides the groups of the
// element list.
constexpr uint16_t SEPARATOR = 0x7FFF;

// The list gives 104 bytes and the language zeroes the remaining 16, which makes 120. Placed at
// header offset 4, the record ends just before offset 124, where the first entry of
// HEADER_CONSTANTS begins.
constexpr uint8_t LANDSCAPE_PRINT_RECORD[PRINT_RECORD_SIZE] = {
    0x00, 0x03, 0x00, 0x00, 0x00, 0x48, 0x00, 0x48, 0x00, 0x00, 0x00, 0x00, 0x01, 0xE4, 0x03, 0x84, 0xFF, 0xC0,
    0xFF, 0xCA, 0x02, 0x24, 0x03, 0xBA, 0x03, 0x45, 0x06, 0x90, 0x03, 0xFC, 0x00, 0x02, 0x00, 0x00, 0x00, 0x48,
    0x00, 0x48, 0x00, 0x00, 0x00, 0x00, 0x01, 0xE4, 0x03, 0x84, 0x00, 0x01, 0x00, 0x00, 0x00, 0x64, 0x00, 0x00,
    0x00, 0x01, 0x00, 0x01, 0x01, 0x01, 0x00, 0x01, 0x00, 0x01, 0x27, 0x0F, 0x00, 0x01, 0x00, 0x01,
    // 13 bytes 00, 02, 00, 19 01 90, 5 bytes 00, 40, 9 bytes 00, 01, 16 bytes 00
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02, 0x00, 0x19, 0x01, 0x90, 0, 0, 0, 0, 0, 0x40, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0x01};

// Header bytes that never change, by offset.
struct HeaderBytes {
    size_t offset;
    uint8_t bytes[9];
    // Needed because bytes has a fixed size: it tells the zeros that belong to the entry from mere
    // padding, as in the entry at 124, whose last byte is a real 0x00.
    size_t count;
};
constexpr HeaderBytes HEADER_CONSTANTS[] = {
    {124, {0x00, 0x00, 0xDA, 0x00}, 4},
    {133, {0x01}, 1},
    {138, {0x00, 0x24, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x80}, 9},
    {186, {0x00, 0x00, 0x2F, 0x00, 0x44, 0x40}, 6},
    {192, {0xA9, 0x46, 0x05, 0xA1, 0xA9, 0x46, 0x07, 0xA6}, 8},
    {200, {0x6F, 0x66}, 2},
    {214, {0x05, 0x05, 0x05}, 3},
    {217, {0x06, 0x01, 0x04, 0x01, 0x4D, 0x50, 0x04, 0x04, 0x06}, 9},
};
struct HeaderWord {
    size_t offset;
    uint16_t value;
};
constexpr HeaderWord HEADER_WORDS[] = {
    {0, 4},    {2, 4},    {134, 100}, {174, 253}, {180, 1},  {182, 0x8200}, {184, 1}, {208, 8},
    {210, 9},  {212, 1},  {238, 40},  {240, 4},   {242, 476}, {244, 640},   {246, 72}, {248, 72},
};

constexpr uint8_t DEFAULT_STYLE_NAME[] = "Default";
// Size of the whole name field, the leading length byte included: 1 + 7 letters of "Default" + 24
// zeros = 32.
constexpr size_t STYLE_NAME_FIELD = 32;

// Chain data gathered in memory and handed to the chain a run at a time.
struct ChainStage {
    // A reference, so that a flush moves on the caller's own ChainWriter and endChain later sees
    // the right free count.
    ChainWriter& chain;
    uint8_t bytes[1536];
    size_t used = 0;
};

void flushStage(ChainStage& s) {
    chainPutBytes(s.chain, s.bytes, s.used);
    s.used = 0;
}

void stageWord(ChainStage& s, uint16_t value) {
    // Makes room before storing. Data enters only as words and the buffer size is even, so the
    // stage fills to exactly 1536 bytes before it is flushed.
    if (s.used + 2 > sizeof s.bytes) flushStage(s);
    s.bytes[s.used++] = static_cast<uint8_t>(value >> 8);
    s.bytes[s.used++] = static_cast<uint8_t>(value);
}

void stageLong(ChainStage& s, uint32_t value) {
    stageWord(s, static_cast<uint16_t>(value >> 16));
    stageWord(s, static_cast<uint16_t>(value));
}

// Zero stands for no format, so a run without one still gets its full entry.
uint16_t formatNumber(const CharFmtRecord* format) { return format != nullptr ? static_cast<uint16_t>(format->number) : 0; }

void chainPutZeros(ChainWriter& chain, size_t count) {
    for (size_t i = 0; i < count; ++i) chainPutByte(chain, 0);
}

// A character format in file form, 20 bytes.
void putCharFmt(ChainWriter& c, const CharFmtRecord& f) {
    chainPutWord(c, f.useCount);
    chainPutWord(c, f.font);
    chainPutWord(c, f.size);
    chainPutLong(c, f.style);
    chainPutByte(c, f.colour);
    chainPutByte(c, f.second);
    chainPutWord(c, f.word18);
    chainPutWord(c, f.word20);
    chainPutLong(c, f.long22);
}

// A paragraph format in file form, 192 bytes.
void putParFmt(ChainWriter& c, const uint8_t* p) {
    chainPutWord(c, getParWord(p, par::USE_COUNT));
    // The fields from LEFT to SPACE_AFTER are walked as adjoining 4-byte values, so their offsets
    // must stay in steps of four.
    for (size_t offset = par::LEFT; offset <= par::SPACE_AFTER; offset += 4)
        chainPutLong(c, static_cast<uint32_t>(getParFixed(p, offset)));
    for (size_t offset = par::LINE_SPACING_UNIT; offset <= par::ALIGNMENT; ++offset) chainPutByte(c, p[offset]);
    // Every slot is put, used or not, which keeps the record's length constant. A slot takes
    // 1+1+4+1+1 = 8 bytes in the file, the last one a zero pad.
    for (int i = 0; i < par::TAB_SLOTS; ++i) {
        const uint8_t* tab = p + par::TABS + i * par::TAB_SIZE;
        chainPutByte(c, tab[par::TAB_KIND]);
        chainPutByte(c, tab[par::TAB_LEADER]);
        chainPutLong(c, static_cast<uint32_t>(getParFixed(tab, par::TAB_POSITION)));
        chainPutByte(c, tab[par::TAB_DECIMAL]);
        chainPutByte(c, 0);
    }
    chainPutWord(c, 0);
}

uint32_t elementNumber(const PageInfoRecord* e) { return e != nullptr ? e->number : 0; }

void putSectionDescriptor(ChainWriter& c, bool second) {
    PageInfoRecord* const* hf = writer.headerFooter;  // kinds 1, 2, 4, 8
    // Worked out in 64 bits and then clamped, so extreme margins cannot overflow. With a width of
    // 612 and margins of 72 on both sides, the result is 468, and the sum with 12 put below is
    // 480.
    const Fixed textWidth = clampFixed(int64_t(writer.pageWidth) - writer.leftMargin - writer.rightMargin);
    // Counts the bytes after this length: 42 up to the zeros, 152 zeros, 6 flag bytes and four
    // longs, 42+152+6+16 = 216. It must change with any field added or removed.
    chainPutLong(c, 216);
    // The first descriptor starts at character 0, the second where the main text ends, so
    // mainTextCharacters must be final by now.
    chainPutLong(c, second ? writer.mainTextCharacters : 0);
    chainPutLong(c, 0);
    chainPutWord(c, 2);
    chainPutWord(c, 1);
    chainPutByte(c, 0);
    chainPutByte(c, 0);
    chainPutWord(c, 1);
    const uint8_t four[4] = {0, 0, 1, 0};
    chainPutBytes(c, four, sizeof four);
    chainPutWord(c, 1);
    chainPutLong(c, 12 * FIXED_ONE);
    chainPutLong(c, 0);
    chainPutLong(c, static_cast<uint32_t>(textWidth));
    chainPutLong(c, static_cast<uint32_t>(clampFixed(int64_t(textWidth) + 12 * FIXED_ONE)));
    chainPutLong(c, 0);
    chainPutZeros(c, 19 * 8);
    chainPutByte(c, writer.footnotes != nullptr ? 1 : 0);
    chainPutByte(c, hf[0] || hf[1] ? 1 : 0);
    chainPutByte(c, hf[2] || hf[3] ? 1 : 0);
    chainPutByte(c, hf[0] ? 1 : 0);
    chainPutByte(c, hf[2] ? 1 : 0);
    chainPutByte(c, 0);
    // Slots 0 and 1 form a pair, as do 2 and 3. Where the second of a pair is missing, the first
    // serves for both: with only slot 0 present as element 3, this field and the one for slot 0
    // both hold 3.
    chainPutLong(c, hf[1] ? elementNumber(hf[1]) : elementNumber(hf[0]));
    chainPutLong(c, hf[3] ? elementNumber(hf[3]) : elementNumber(hf[2]));
    chainPutLong(c, elementNumber(hf[0]));
    chainPutLong(c, elementNumber(hf[2]));
}

// A constant 42 bytes; nothing in it depends on the document.
void putTrailer(ChainWriter& c) {
    chainPutWord(c, 0);
    chainPutWord(c, 0);
    chainPutLong(c, 1);
    chainPutLong(c, 0);
    chainPutWord(c, 0);
    chainPutWord(c, 0);
    chainPutLong(c, 0);
    chainPutByte(c, 0);
    chainPutByte(c, 0);
    chainPutWord(c, 4);
    chainPutWord(c, 0);
    chainPutWord(c, 10);
    chainPutLong(c, 0);
    chainPutWord(c, 0);
    chainPutLong(c, 0);
    chainPutLong(c, 0);
}

// The parts of the global chain before the character formats.
void putPrologue(ChainWriter& c) {
    // Equals the bytes from the name's length byte through the last 0xFFFF word: 32 for the name,
    // 8 for the words and mark, 192 for the paragraph format and 30 after it.
    chainPutLong(c, 262);
    chainPutByte(c, sizeof DEFAULT_STYLE_NAME - 1);
    chainPutBytes(c, DEFAULT_STYLE_NAME, sizeof DEFAULT_STYLE_NAME - 1);
    chainPutZeros(c, STYLE_NAME_FIELD - sizeof DEFAULT_STYLE_NAME);
    chainPutWord(c, 0);
    chainPutWord(c, 0xFFFF);
    const uint8_t mark[4] = {0x00, 0x00, 0xA9, 0x46};
    chainPutBytes(c, mark, sizeof mark);
    const uint8_t* first = pfrfirst();
    if (first != nullptr) {
        putParFmt(c, first);
    } else {
        // With no paragraph format stored, a default one fills the place, as the 192 bytes must be
        // there in either case.
        ParFmtRecord defaults;
        setParFmtDefaults(&defaults);
        putParFmt(c, defaults.bytes);
    }
    const CharFmtRecord* f = writer.charFmtHead;
    chainPutWord(c, 0);
    chainPutByte(c, 0);
    chainPutByte(c, 0);
    chainPutWord(c, 0);
    chainPutByte(c, 1);
    chainPutByte(c, 0);
    chainPutWord(c, 0);
    // The first character format supplies font and size; without any, the constants 21 and 48 are
    // used.
    chainPutWord(c, f != nullptr ? f->font : 21);
    chainPutWord(c, f != nullptr ? f->size : 48);
    chainPutLong(c, 0);
    chainPutByte(c, 1);
    chainPutByte(c, 100);
    chainPutWord(c, 0);
    chainPutWord(c, 0xFFFF);
    chainPutLong(c, 0);
    chainPutWord(c, 0xFFFF);
    chainPutLong(c, 0);
    chainPutWord(c, static_cast<uint16_t>(elementNumber(writer.firstElement)));
    chainPutLong(c, 8);
    chainPutZeros(c, 12);
    chainPutWord(c, 0);
}

}  // namespace

// ---- byte routines ----------------------------------------------------------------------------

void putFillerBlock(uint32_t n) {
    if (n < 4) {
        for (uint32_t i = 0; i < n; ++i) putByte(0x00);
        return;
    }
    for (uint32_t i = 0; i < n - 4; ++i) putByte(0xFF);
    for (int i = 0; i < 4; ++i) putByte(0x00);
}

// ---- chains ------------------------------------------------------------------------------------

ChainWriter startElementChain() { return ChainWriter{CHAIN_DATA_BYTES, false, 0}; }
ChainWriter startGlobalChain() { return ChainWriter{CHAIN_DATA_BYTES, true, 0}; }

// A link is written only when a byte arrives that no longer fits. Data that exactly fills a block
// therefore claims no further block, and endChain can still close it with a zero link.
void chainPutByte(ChainWriter& chain, uint8_t byte) {
    if (chain.inFirstGlobalBlock) {
        if (chain.firstUsed < CHAIN_DATA_BYTES) {
            writer.firstGlobalBlock[chain.firstUsed++] = byte;
            return;
        }
        // The first global block is held in memory, so its link is stored there, while the data
        // that follows goes to the output stream. The number taken must be that of the block the
        // stream is about to begin.
        storeLongBigEndian(writer.blockCounter++, writer.firstGlobalBlock + CHAIN_DATA_BYTES);
        chain.inFirstGlobalBlock = false;
        chain.free = CHAIN_DATA_BYTES;
    }
    if (chain.free == 0) {
        putLongBigEndian(writer.blockCounter++);
        chain.free = CHAIN_DATA_BYTES;
    }
    putByte(byte);
    --chain.free;
}

void chainPutBytes(ChainWriter& chain, const uint8_t* bytes, size_t count) {
    while (count > 0) {
        // Past the first global block, the bytes that fit before the next link go at once.
        if (chain.inFirstGlobalBlock || chain.free == 0) {
            chainPutByte(chain, *bytes++);
            --count;
            continue;
        }
        const size_t k = count < chain.free ? count : chain.free;
        writeBytes(bytes, static_cast<int32_t>(k));
        chain.free -= static_cast<uint32_t>(k);
        bytes += k;
        count -= k;
    }
}

// Must be called once, after the last byte. In the memory block the unused data and the link are
// all zeroed; in the stream the free bytes become 0xFF and the link zero. With free at 0, only the
// link is put.
void endChain(ChainWriter& chain) {
    if (chain.inFirstGlobalBlock) {
        std::memset(writer.firstGlobalBlock + chain.firstUsed, 0, BLOCK_SIZE - chain.firstUsed);
        return;
    }
    putFillerBlock(chain.free + 4);
}

void outputPageElementChains() {
    const PageInfoRecord* e = writer.current;
    uint32_t total = 0, blocks = 0, charRuns = 0, parRuns = 0, specials = 0;
    for (const TextBlock* b = e->textHead; b != nullptr; b = b->next) {
        total += b->characters;
        ++blocks;
    }
    for (const CharRefRecord* r = e->charHead; r != nullptr; r = r->next) ++charRuns;
    for (const ParRefRecord* r = e->parHead; r != nullptr; r = r->next) ++parRuns;
    for (const SpecialRecord* s = e->specialHead; s != nullptr; s = s->next) ++specials;

    ChainWriter c = startElementChain();
    ChainStage stage{c, {}, 0};
    stageLong(stage, total);
    // An entry is a 4-byte block number and a 2-byte character count, so three text blocks give
    // 18.
    stageLong(stage, 6 * blocks);
    for (const TextBlock* b = e->textHead; b != nullptr; b = b->next) {
        stageLong(stage, b->blockNumber);
        stageWord(stage, b->characters);
    }
    stageLong(stage, 6 * charRuns);
    for (const CharRefRecord* r = e->charHead; r != nullptr; r = r->next) {
        stageWord(stage, formatNumber(r->format));
        stageLong(stage, r->length);
    }
    stageLong(stage, 6 * parRuns);
    for (const ParRefRecord* r = e->parHead; r != nullptr; r = r->next) {
        stageWord(stage, static_cast<uint16_t>(r->number));
        stageLong(stage, r->length);
    }
    stageLong(stage, 10 * specials);
    for (const SpecialRecord* s = e->specialHead; s != nullptr; s = s->next) {
        // Kind goes in the high byte and subkind in the low one: 2 and 5 give 0x0205.
        stageWord(stage, static_cast<uint16_t>(s->kind << 8 | s->subkind));
        stageLong(stage, s->position);
        stageLong(stage, s->value);
    }
    // Has to come before endChain, which pads according to chain.free and would otherwise close
    // the chain without the staged bytes.
    flushStage(stage);
    endChain(c);
}

// Puts one element, or the separator for null, and returns the number of bytes handed to the
// chain, links not counted.
size_t putPageElement(const PageInfoRecord* e, ChainWriter& c) {
    if (e == nullptr) {
        chainPutWord(c, SEPARATOR);
        return 2;
    }
    const bool empty = (e->kind & KIND_EMPTY_FLAG) != 0;
    const uint16_t kind = static_cast<uint16_t>(e->kind & ~KIND_EMPTY_FLAG);
    // Block number 0 means that the element has no chain.
    const bool chained = e->chainBlock != 0;
    // Chosen by kind rather than measured, so a change to the fields put below needs a matching
    // change in these numbers.
    uint32_t length;
    uint16_t type;
    if (empty) {
        length = 98;
        type = kind == KIND_MAIN ? 5 : 4;
    } else {
        switch (kind) {
        case KIND_MAIN: length = 86, type = 5; break;
        case KIND_SECTION: length = 84, type = 5; break;
        case KIND_PICTURE: length = 124, type = 8; break;
        case KIND_HEADER_FOOTER: length = 88, type = 6; break;
        case KIND_FOOTNOTE: length = 98, type = 7; break;
        default: length = 86, type = 4; break;
        }
    }
    size_t put = 0;
    auto word = [&](uint16_t v) { chainPutWord(c, v), put += 2; };
    auto longValue = [&](uint32_t v) { chainPutLong(c, v), put += 4; };
    auto byte = [&](uint8_t v) { chainPutByte(c, v), ++put; };

    word(e->firstFlag);
    longValue(length);
    for (int i = 0; i < 3; ++i) word(type);
    for (Fixed v : e->rect) longValue(static_cast<uint32_t>(v));
    for (uint8_t b : e->geometry) byte(b);
    for (uint16_t w : e->geometryWords) word(w);
    uint32_t flags = e->flags;
    // Set in a local copy, leaving the record untouched. A picture in state 1 gets the flag even
    // when its chainBlock is 0.
    if (chained || (kind == KIND_PICTURE && e->pictureState == 1)) flags |= ELEMENT_HAS_CHAIN;
    longValue(flags);
    longValue(e->chainBlock);
    word(e->number);
    for (uint32_t v : e->values54) longValue(v);
    for (uint16_t v : e->values70) word(v);
    // Pictures have their own ending and return here, without the section links. An empty picture
    // takes the common path instead.
    if (kind == KIND_PICTURE && !empty) {
        byte(e->pictureState == 2 ? 0 : static_cast<uint8_t>(e->pictureState));
        byte(0);
        for (uint16_t v : e->pictureWords) word(v);
        for (uint32_t v : e->pictureLongs) longValue(v);
        for (uint8_t b : e->pictureTail) byte(b);
        return put;
    }
    longValue(e->nextSection);
    longValue(e->previousSection);
    longValue(e->mainTextPosition);
    word(static_cast<uint16_t>(e->flags2 | (chained ? ELEMENT_FLAGS2_HAS_CHAIN : 0)));
    if (chained) word(0);
    // These fields add 2+2+4+2+4 = 14 bytes and carry the formats that an element without text has
    // no runs to hold.
    if (empty) {
        word(0);
        word(formatNumber(e->emptyCharFmt));
        longValue(0);
        word(static_cast<uint16_t>(e->emptyParFmt));
        longValue(0);
    }
    if (kind == KIND_HEADER_FOOTER) {
        byte(e->headerFooter);
        byte(e->placement);
    } else if (kind == KIND_FOOTNOTE) {
        for (uint8_t b : e->footnote) byte(b);
        word(e->footnoteWord);
    }
    return put;
}

// The order of the parts is fixed, and the lengths put before the format tables must match what
// follows them. The three progress steps come to 1/5 + 1/10 + 1/10 of the total; as runMacWriter
// sets the total to 2.5 times the input size, 1000 bytes of input give 500 + 250 + 250 units.
void outputGlobalChain() {
    ChainWriter c = startGlobalChain();
    putPrologue(c);

    uint32_t charFormats = 0;
    for (const CharFmtRecord* f = writer.charFmtHead; f != nullptr; f = f->next) ++charFormats;
    chainPutLong(c, 20 * charFormats);
    for (const CharFmtRecord* f = writer.charFmtHead; f != nullptr; f = f->next) putCharFmt(c, *f);

    const uint32_t parFormats = static_cast<uint32_t>(writer.store.count + 1);
    chainPutLong(c, 192 * parFormats);
    for (const uint8_t* p = pfrfirst(); p != nullptr; p = pfrnext(p)) putParFmt(c, p);
    addProgressUnits(writer.progressTotal / 5);

    putSectionDescriptor(c, false);
    putSectionDescriptor(c, true);
    putTrailer(c);

    // Header and footer elements of kinds 1, 4, 2, 8; then the element list.
    for (int slot : {0, 2, 1, 3})
        if (writer.headerFooter[slot] != nullptr) putPageElement(writer.headerFooter[slot], c);
    putPageElement(nullptr, c);
    for (const PageInfoRecord* e = writer.firstElement; e != nullptr; e = e->next) {
        // A section is set off from what precedes it. The list main, section, footnote comes out
        // as separator, main, separator, section, footnote, separator.
        if ((e->kind & ~KIND_EMPTY_FLAG) == KIND_SECTION) putPageElement(nullptr, c);
        putPageElement(e, c);
    }
    putPageElement(nullptr, c);
    addProgressUnits(writer.progressTotal / 10);

    endChain(c);
    addProgressUnits(writer.progressTotal / 10);
}

void buildDocHeader(uint8_t* h) {
    // Offsets that no table or field below covers stay zero, so the caller's buffer needs no
    // clearing but must hold DOC_HEADER_SIZE bytes.
    std::memset(h, 0, DOC_HEADER_SIZE);
    for (const HeaderWord& w : HEADER_WORDS) storeWordBigEndian(w.value, h + w.offset);
    for (const HeaderBytes& b : HEADER_CONSTANTS) std::memcpy(h + b.offset, b.bytes, b.count);
    // A square page counts as portrait.
    const bool portrait = static_cast<uint32_t>(writer.pageHeight) >= static_cast<uint32_t>(writer.pageWidth);
    std::memcpy(h + 4, portrait ? PORTRAIT_PRINT_RECORD : LANDSCAPE_PRINT_RECORD, PRINT_RECORD_SIZE);
    const uint8_t flags128[4] = {0x06, 0x22, writer.headerFlags130, 0x00};
    std::memcpy(h + 128, flags128, sizeof flags128);
    h[132] = writer.headerByte132;
    // A document without section breaks counted in sectionCount stores 1.
    storeWordBigEndian(static_cast<uint16_t>(1 + writer.sectionCount), h + 136);
    // Lands at offsets 148 to 171 in this order. prescanPageGeometryPro must have run, as it
    // replaces unset margins with their defaults.
    const Fixed geometry[6] = {writer.pageHeight, writer.pageWidth, writer.topMargin,
                               writer.bottomMargin, writer.leftMargin, writer.rightMargin};
    for (int i = 0; i < 6; ++i) storeLongBigEndian(static_cast<uint32_t>(geometry[i]), h + 148 + 4 * i);
}

// Writes the header directly with writeForeignBytes rather than putByte, at the file's current
// position. That routine ends the run on a failed or short write, so no result comes back.
void writeDocHeader() {
    auto* header = static_cast<uint8_t*>(allocTracked(DOC_HEADER_SIZE));
    if (header == nullptr) abortWriter(EXIT_NO_MEMORY, CTX_HEADER_TEMP);
    buildDocHeader(header);
    writeForeignBytes(header, DOC_HEADER_SIZE);
    freeTracked(header);
}

}  // namespace macwritepro
