// The MacWrite II file: text blocks, element chains, the global chain with the
// formats and the page elements, the document header; and the paragraph
// formats, held in memory.
#include <cstring>

#include "filters/mac/macwrite2/writer.h"
#include "kernel/byteorder.h"
#include "kernel/kernel.h"
#include "kernel/stream.h"

namespace macwrite2 {

using macwritepro::ChainWriter;
using macwritepro::chainPutByte;
using macwritepro::chainPutLong;
using macwritepro::chainPutWord;
using macwritepro::writer;
namespace par = macwritepro::par;

namespace {

constexpr const char* CTX_ELEMENT_CHAINS = "outputPageElementChains";
constexpr const char* CTX_HEADER_TEMP = "writeDocHeader temp";
constexpr const char* CTX_PAR_FMT = "TRLST52 newParFmtRecord";
constexpr uint32_t FIRST_BLOCK_SKIP = 10;      // zero bytes in front of the global chain
constexpr uint32_t FIRST_BLOCK_DATA = 244;
constexpr Fixed RIGHT_INDENT_ALLOWANCE = 2 * FIXED_ONE;
constexpr uint16_t HEADER_HEIGHT = 88;
constexpr uint16_t FOOTER_HEIGHT = 14;
constexpr uint16_t HEADER_ALLOWANCE = 16, FOOTER_ALLOWANCE = 1;
constexpr uint8_t FORMAT_TAIL = 100;

constexpr uint8_t LANDSCAPE_PRINT_RECORD[macwritepro::PRINT_RECORD_SIZE] = {
    0x00, 0x03, 0x00, 0x00, 0x00, 0x48, 0x00, 0x48, 0x00, 0x00, 0x00, 0x00, 0x02, 0x40, 0x02, 0xF0, 0xFF, 0xEE,
    0xFF, 0xDC, 0x02, 0x52, 0x02, 0xF4, 0x01, 0x00, 0x05, 0x28, 0x03, 0xFC, 0x00, 0x01, 0x00, 0x00, 0x00, 0x48,
    0x00, 0x48, 0x00, 0x00, 0x00, 0x00, 0x02, 0x40, 0x02, 0xF0, 0x00, 0x04, 0x02, 0x40, 0x00, 0x20, 0x0B, 0x40,
    0x00, 0x18, 0x00, 0x01, 0x01, 0x01, 0x02, 0x00, 0x00, 0x01, 0x27, 0x0F, 0x00, 0x01, 0x01, 0x01,
    // 17 bytes 00, 01, 32 bytes 00
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};

struct HeaderWord {
    size_t offset;
    uint16_t value;
};
constexpr HeaderWord HEADER_WORDS[] = {
    {0, 46},  {2, 46},  {126, 0x82A4}, {136, 0x1201}, {138, 2},   {140, 300}, {146, 60},  {174, 1},
    {176, 12}, {180, 0x2000}, {184, 0xFD80}, {186, 0x3333}, {188, 6}, {194, 1}, {196, 0xA000}, {198, 1},
    {202, 1}, {204, 0x6F66}, {212, 8}, {214, 9}, {216, 1},
};
constexpr uint8_t HEADER_BYTES_128[8] = {0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x06};

enum class Role : uint8_t { Main, Section, PageSetup, Header, Footer };

PageInfoRecord* const* headerFooter() { return writer.headerFooter; }  // kinds 1, 2, 4, 8
bool anyHeader() { return headerFooter()[0] != nullptr || headerFooter()[1] != nullptr; }
bool anyFooter() { return headerFooter()[2] != nullptr || headerFooter()[3] != nullptr; }

int headerFooterSlot(const PageInfoRecord* e) {
    for (int i = 0; i < 4; ++i)
        if (headerFooter()[i] == e) return i;
    return -1;
}

Role roleOf(const PageInfoRecord* e) {
    if (e == writer2.pageSetup[0] || e == writer2.pageSetup[1]) return Role::PageSetup;
    const int slot = headerFooterSlot(e);
    if (slot >= 0) return slot < 2 ? Role::Header : Role::Footer;
    return (e->kind & ~macwritepro::KIND_EMPTY_FLAG) == macwritepro::KIND_SECTION ? Role::Section : Role::Main;
}

// The kind word with the placement bits in its high byte.
uint16_t kindWord(const PageInfoRecord* e, Role role) {
    PageInfoRecord* const* hf = headerFooter();
    switch (role) {
    case Role::PageSetup: {
        const bool first = e == writer2.pageSetup[0];
        return (first ? hf[0] || hf[2] : hf[1] || hf[3]) ? 0x0400 : 0;
    }
    case Role::Header: return headerFooterSlot(e) == 0 ? (hf[1] ? 0x6000 : 0x4800) : 0x5000;
    case Role::Footer: return headerFooterSlot(e) == 2 ? (hf[3] ? 0xA000 : 0x8800) : 0x9000;
    default: return 0;
    }
}

void chainPutZeros(ChainWriter& c, size_t n, uint8_t value = 0) {
    for (size_t i = 0; i < n; ++i) chainPutByte(c, value);
}

uint16_t charFormatNumber(const macwritepro::CharFmtRecord* f) { return f != nullptr ? static_cast<uint16_t>(f->number) : 0; }

// A paragraph format's unit in file form: -1 for lines.
uint32_t unitValue(uint8_t unit) { return unit == par::UNIT_AUTOMATIC ? 0xFFFFFFFFu : unit; }

void putCharFmt(ChainWriter& c, const macwritepro::CharFmtRecord& f) {
    chainPutWord(c, f.useCount);
    chainPutWord(c, f.font);
    chainPutWord(c, f.size);
    chainPutWord(c, static_cast<uint16_t>(f.style));
    chainPutByte(c, f.colour);
    chainPutByte(c, FORMAT_TAIL);
}

void putParFmt(ChainWriter& c, const uint8_t* p) {
    chainPutWord(c, macwritepro::getParWord(p, par::USE_COUNT));
    chainPutWord(c, p[par::ALIGNMENT]);
    chainPutWord(c, 0);
    chainPutLong(c, static_cast<uint32_t>(macwritepro::getParFixed(p, par::LEFT)));
    chainPutLong(c, static_cast<uint32_t>(macwritepro::getParFixed(p, par::FIRST_LINE)));
    const Fixed right = macwritepro::getParFixed(p, par::RIGHT);
    chainPutLong(c, static_cast<uint32_t>(right > RIGHT_INDENT_ALLOWANCE ? right - RIGHT_INDENT_ALLOWANCE : 0));
    for (size_t offset : {par::LINE_SPACING, par::SPACE_BEFORE, par::SPACE_AFTER})
        chainPutLong(c, static_cast<uint32_t>(macwritepro::getParFixed(p, offset)));
    for (size_t offset : {par::LINE_SPACING_UNIT, par::SPACE_BEFORE_UNIT, par::SPACE_AFTER_UNIT})
        chainPutLong(c, unitValue(p[offset]));
    for (int i = 0; i < par::TAB_SLOTS; ++i) {
        const uint8_t* tab = p + par::TABS + i * par::TAB_SIZE;
        chainPutByte(c, tab[par::TAB_KIND]);
        chainPutByte(c, tab[par::TAB_LEADER]);
        chainPutLong(c, static_cast<uint32_t>(macwritepro::getParFixed(tab, par::TAB_POSITION)));
        chainPutByte(c, tab[par::TAB_DECIMAL]);
        chainPutByte(c, 0);
    }
}

void putPictureEntry(ChainWriter& c, const PictureRecord& p) {
    chainPutLong(c, p.block);
    chainPutLong(c, p.length);
    for (uint16_t v : p.frame) chainPutWord(c, v);
    for (uint16_t v : p.rect) chainPutWord(c, v);
    chainPutZeros(c, PICTURE_ENTRY_SIZE - 24);
}

// The last paragraph run is the open one when nothing went into it.
bool writtenParRun(const macwritepro::ParRefRecord* r) { return r->number >= 0 && (r->next != nullptr || r->length > 0); }

Fixed addFixed(Fixed v, int64_t d) { return macwritepro::clampFixed(int64_t(v) + d); }

}  // namespace

uint16_t wholePoints(Fixed v) {
    const auto u = static_cast<uint32_t>(v);
    return static_cast<uint16_t>((u >> 16) + ((u >> 15) & 1));
}

uint16_t fractionRemainder(Fixed v) { return static_cast<uint16_t>(static_cast<uint16_t>(v) - 0x8000); }

// ---- picture chains ----------------------------------------------------------------------

PictureChain startPictureChain(uint32_t length) {
    PictureChain c{macwritepro::ChainWriter{CHAIN_DATA_BYTES, false, 0}, {}, 0};
    for (int shift = 24; shift >= 0; shift -= 8) {
        putByte(static_cast<uint8_t>(length >> shift));
        --c.chain.free;
    }
    return c;
}

void pictureChainPut(PictureChain& c, uint8_t byte) {
    if (c.chain.free == 0) {
        macwritepro::putWordBigEndian(static_cast<uint16_t>(macwritepro::takeBlockNumber()));
        c.chain.free = CHAIN_DATA_BYTES;
    }
    if (c.count < sizeof c.head) c.head[c.count] = byte;
    ++c.count;
    putByte(byte);
    --c.chain.free;
}

// ---- element records ------------------------------------------------------------------------

void putElementSeparator(ChainWriter& c, uint16_t r) {
    chainPutLong(c, 0);
    chainPutWord(c, r);
    chainPutByte(c, 0xFF);
    chainPutZeros(c, 3);
}

void putElementEnd(ChainWriter& c) { chainPutWord(c, 2); }

size_t putPageElementII(const PageInfoRecord* e, ChainWriter& c, uint16_t r) {
    const Role role = roleOf(e);
    const bool text = role == Role::Main || role == Role::Section;
    chainPutWord(c, role == Role::Header || role == Role::Footer ? 0 : 1);
    chainPutByte(c, text ? 0xFD : 3);
    chainPutByte(c, 0);
    chainPutWord(c, kindWord(e, role));
    chainPutZeros(c, 10);
    chainPutZeros(c, 12, 0xBB);
    chainPutWord(c, static_cast<uint16_t>(role == Role::Section ? r - 1 : e->chainBlock));
    Fixed rect[4] = {writer.topMargin, writer.leftMargin,
                     macwritepro::clampFixed(int64_t(writer.pageHeight) - writer.bottomMargin),
                     macwritepro::clampFixed(int64_t(writer.pageWidth) - writer.rightMargin)};
    if (role == Role::Header) {
        rect[2] = HEADER_HEIGHT * FIXED_ONE;
    } else if (role == Role::Footer) {
        rect[0] = static_cast<Fixed>(static_cast<uint32_t>(wholePoints(rect[2]) - FOOTER_HEIGHT) << 16);
    } else {
        if (anyHeader()) rect[0] = addFixed(rect[0], HEADER_ALLOWANCE * FIXED_ONE);
        if (anyFooter()) rect[2] = addFixed(rect[2], -FOOTER_ALLOWANCE * FIXED_ONE);
    }
    for (Fixed v : rect) chainPutWord(c, wholePoints(v));
    for (Fixed v : rect) chainPutWord(c, fractionRemainder(v));
    uint32_t size = text ? 208 : 192;
    if (role == Role::Section) size += e->mainTextPosition * 256u;
    chainPutLong(c, size);
    chainPutZeros(c, 12, 0xCC);
    chainPutByte(c, 1);
    chainPutByte(c, 0);
    chainPutLong(c, 12 * FIXED_ONE);
    chainPutWord(c, 0);
    const bool beforeSection = text && e->next != nullptr && roleOf(e->next) == Role::Section;
    chainPutWord(c, beforeSection ? r : 0);
    if (role == Role::Section) {
        chainPutLong(c, 0x22222222);
        chainPutZeros(c, SECTION_ELEMENT_SIZE - 76);
        return SECTION_ELEMENT_SIZE;
    }
    chainPutLong(c, 0);
    chainPutByte(c, 0xFF);
    chainPutWord(c, 0);
    if (role != Role::Main) return OTHER_ELEMENT_SIZE;
    // An element with text names the formats of its first runs.
    uint16_t charFormat = charFormatNumber(e->emptyCharFmt);
    uint16_t parFormat = static_cast<uint16_t>(e->emptyParFmt);
    if (e->charHead != nullptr) charFormat = charFormatNumber(e->charHead->format);
    if (e->parHead != nullptr && e->parHead->number >= 0) parFormat = static_cast<uint16_t>(e->parHead->number);
    chainPutWord(c, charFormat);
    chainPutLong(c, 0);
    chainPutWord(c, parFormat);
    chainPutLong(c, 0);
    return MAIN_ELEMENT_SIZE;
}

}  // namespace macwrite2

// ---- the routines the shared code calls -----------------------------------------------------

namespace macwritepro {


using macwrite2::writer2;

void putFillerBlock(uint32_t n) {
    if (n < 2) {
        for (uint32_t i = 0; i < n; ++i) putByte(0x00);
        return;
    }
    for (uint32_t i = 0; i < n - 2; ++i) putByte(0xFF);
    putByte(0x00);
    putByte(0x00);
}

ChainWriter startElementChain() { return ChainWriter{macwrite2::CHAIN_DATA_BYTES, false, 0}; }
ChainWriter startGlobalChain() {
    std::memset(writer.firstGlobalBlock, 0, BLOCK_SIZE);
    return ChainWriter{macwrite2::CHAIN_DATA_BYTES, true, 0};
}

// A link follows at once after a block's last data byte.
void chainPutByte(ChainWriter& chain, uint8_t byte) {
    if (chain.inFirstGlobalBlock) {
        if (chain.firstUsed < macwrite2::FIRST_BLOCK_DATA) {
            writer.firstGlobalBlock[macwrite2::FIRST_BLOCK_SKIP + chain.firstUsed++] = byte;
            return;
        }
        storeWordBigEndian(static_cast<uint16_t>(takeBlockNumber()), writer.firstGlobalBlock + macwrite2::CHAIN_DATA_BYTES);
        chain.inFirstGlobalBlock = false;
        chain.free = macwrite2::CHAIN_DATA_BYTES;
    }
    putByte(byte);
    if (--chain.free == 0) {
        putWordBigEndian(static_cast<uint16_t>(takeBlockNumber()));
        chain.free = macwrite2::CHAIN_DATA_BYTES;
    }
}

void endChain(ChainWriter& chain) {
    if (chain.inFirstGlobalBlock) return;  // the block, zeroed, ends with a zero link
    putFillerBlock(chain.free + 2);
}

void outputPageElementChains() {
    const PageInfoRecord* e = writer.current;
    uint32_t total = 0, blocks = 0, charRuns = 0, parRuns = 0, specials = 0, pictures = 0;
    for (const TextBlock* b = e->textHead; b != nullptr; b = b->next) {
        total += b->characters;
        ++blocks;
    }
    for (const CharRefRecord* r = e->charHead; r != nullptr; r = r->next) charRuns += r->format != nullptr;
    for (const ParRefRecord* r = e->parHead; r != nullptr; r = r->next) parRuns += macwrite2::writtenParRun(r);
    for (const SpecialRecord* s = e->specialHead; s != nullptr; s = s->next) ++specials;
    for (const macwrite2::PictureRecord* p = writer2.pictureHead; p != nullptr; p = p->next) ++pictures;

    ChainWriter c = startElementChain();
    chainPutLong(c, total);
    chainPutLong(c, 4 * blocks);
    for (const TextBlock* b = e->textHead; b != nullptr; b = b->next) {
        chainPutWord(c, static_cast<uint16_t>(b->blockNumber));
        chainPutWord(c, b->characters);
    }
    chainPutLong(c, 6 * charRuns);
    for (const CharRefRecord* r = e->charHead; r != nullptr; r = r->next) {
        if (r->format == nullptr) continue;
        chainPutWord(c, static_cast<uint16_t>(r->format->number));
        chainPutLong(c, r->length);
    }
    chainPutLong(c, 6 * parRuns);
    for (const ParRefRecord* r = e->parHead; r != nullptr; r = r->next) {
        if (!macwrite2::writtenParRun(r)) continue;
        chainPutWord(c, static_cast<uint16_t>(r->number));
        chainPutLong(c, r->length);
    }
    chainPutLong(c, 8 * specials);
    for (const SpecialRecord* s = e->specialHead; s != nullptr; s = s->next) {
        chainPutByte(c, s->kind);
        chainPutByte(c, static_cast<uint8_t>(s->position >> 16));
        chainPutWord(c, static_cast<uint16_t>(s->position));
        chainPutLong(c, s->value);
    }
    // The picture entries go last picture first.
    if (pictures > 0) {
        auto** order = static_cast<const macwrite2::PictureRecord**>(allocTracked(pictures * sizeof(void*)));
        if (order == nullptr) abortWriter(EXIT_NO_MEMORY, macwrite2::CTX_ELEMENT_CHAINS);
        uint32_t i = 0;
        for (const macwrite2::PictureRecord* p = writer2.pictureHead; p != nullptr; p = p->next) order[i++] = p;
        while (i > 0) macwrite2::putPictureEntry(c, *order[--i]);
        freeTracked(order);
    }
    endChain(c);
    macwrite2::resetTextLists();
}

void outputGlobalChain() {
    ChainWriter c = startGlobalChain();
    uint32_t charFormats = 0;
    for (const CharFmtRecord* f = writer.charFmtHead; f != nullptr; f = f->next) ++charFormats;
    chainPutLong(c, static_cast<uint32_t>(macwrite2::CHAR_FMT_SIZE) * charFormats);
    for (const CharFmtRecord* f = writer.charFmtHead; f != nullptr; f = f->next) macwrite2::putCharFmt(c, *f);
    const auto parFormats = static_cast<uint32_t>(writer.store.count + 1);
    chainPutLong(c, static_cast<uint32_t>(macwrite2::PAR_FMT_SIZE) * parFormats);
    for (int n = 0; n <= writer.store.count; ++n) macwrite2::putParFmt(c, parFmtRecord(n));
    addProgressUnits(writer.progressTotal / 5);

    // Each page-setup element with its header and footer: kinds 1 and 4, then 2 and 8.
    for (int side = 0; side < 2; ++side) {
        macwrite2::putElementSeparator(c, static_cast<uint16_t>(side + 1));
        macwrite2::putPageElementII(writer2.pageSetup[side], c, 0);
        for (int slot : {side, side + 2})
            if (writer.headerFooter[slot] != nullptr) macwrite2::putPageElementII(writer.headerFooter[slot], c, 0);
        macwrite2::putElementEnd(c);
    }
    uint16_t r = 1;
    for (const PageInfoRecord* e = writer.firstElement; e != nullptr; e = e->next, ++r) {
        macwrite2::putElementSeparator(c, r);
        macwrite2::putPageElementII(e, c, r);
        macwrite2::putElementEnd(c);
    }
    addProgressUnits(writer.progressTotal / 10);
    endChain(c);
    addProgressUnits(writer.progressTotal / 10);
}

void buildDocHeader(uint8_t* h) {
    std::memset(h, 0, DOC_HEADER_SIZE);
    const bool portrait = static_cast<uint32_t>(writer.pageHeight) >= static_cast<uint32_t>(writer.pageWidth);
    std::memcpy(h + 4, portrait ? PORTRAIT_PRINT_RECORD : macwrite2::LANDSCAPE_PRINT_RECORD, PRINT_RECORD_SIZE);
    for (const macwrite2::HeaderWord& w : macwrite2::HEADER_WORDS) storeWordBigEndian(w.value, h + w.offset);
    h[125] = writer2.headerByte125;
    std::memcpy(h + 128, macwrite2::HEADER_BYTES_128, sizeof macwrite2::HEADER_BYTES_128);
    h[129] = (writer.headerByte132 & 0x80) != 0 ? 1 : 0;  // the document flag
    h[134] = (writer.kindsPresent & (2 | 8)) != 0 ? 1 : 0;
    storeWordBigEndian(static_cast<uint16_t>(1 + writer.sectionCount), h + 148);
    const Fixed page = 0x28000, margin = 0x8000;  // 2.5 and 0.5 points
    const Fixed geometry[6] = {macwrite2::addFixed(writer.pageHeight, page), macwrite2::addFixed(writer.pageWidth, page),
                               macwrite2::addFixed(writer.topMargin, margin), macwrite2::addFixed(writer.bottomMargin, margin),
                               macwrite2::addFixed(writer.leftMargin, margin), macwrite2::addFixed(writer.rightMargin, margin)};
    for (int i = 0; i < 6; ++i) storeLongBigEndian(static_cast<uint32_t>(geometry[i]), h + 150 + 4 * i);
}

void writeDocHeader() {
    auto* header = static_cast<uint8_t*>(allocTracked(DOC_HEADER_SIZE));
    if (header == nullptr) abortWriter(EXIT_NO_MEMORY, macwrite2::CTX_HEADER_TEMP);
    buildDocHeader(header);
    writeForeignBytes(header, DOC_HEADER_SIZE);
    freeTracked(header);
}

// ---- paragraph formats in memory ------------------------------------------------------------

uint8_t* parFmtRecord(int number) { return writer.store.page + static_cast<size_t>(number) * PAR_FMT_SIZE; }

uint8_t* newParFmtSlot() {
    ParFmtStore& s = writer.store;
    const auto needed = static_cast<uint32_t>(s.count + 2);
    if (needed > writer2.formatCapacity) {
        const uint32_t capacity = writer2.formatCapacity == 0 ? 64 : writer2.formatCapacity * 2;
        auto* page = static_cast<uint8_t*>(allocTracked(size_t(capacity) * PAR_FMT_SIZE));
        if (page == nullptr) abortWriter(EXIT_NO_MEMORY, macwrite2::CTX_PAR_FMT);
        if (s.page != nullptr) std::memcpy(page, s.page, size_t(s.count + 1) * PAR_FMT_SIZE);
        freeTracked(s.page);
        s.page = page;
        writer2.formatCapacity = capacity;
    }
    return parFmtRecord(s.count + 1);
}

void widenDirtyRange(const uint8_t*, size_t) {}
void removeVirtualMemoryFile() {}

}  // namespace macwritepro
