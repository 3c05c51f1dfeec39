// Format records, page elements and the text runs of each element.
#include <cstring>

#include "filters/mac/macwritepro/writer.h"
#include "kernel/byteorder.h"
#include "kernel/kernel.h"
#include "kernel/stream.h"

namespace macwritepro {

namespace {

constexpr size_t SLAB_SIZE = 16384;
constexpr size_t RECORD_ALIGN = alignof(std::max_align_t);

constexpr const char* CTX_CHAR_FMT = "TRLST56 newCharFmtRecordPro";
constexpr const char* CTX_PAR_FMT = "TRLST56 newParFmtRecordPro";
constexpr const char* CTX_PAGE_INFO = "TRLST56 newPageInfoRecordPro";
constexpr const char* CTX_TEXT_BLOCK = "TRLST56 newTextBlock";
constexpr const char* CTX_CHAR_REF = "TRLST56 newCharRefRecordPro";
constexpr const char* CTX_PAR_REF = "TRLST56 newParRefRecordPro";
constexpr const char* CTX_SPECIAL = "TRLST56 newSpecialRecord";

constexpr uint16_t DEFAULT_FONT = 21;       // Helvetica
constexpr uint16_t DEFAULT_SIZE = 48;       // 12 points
constexpr Fixed FOUR = 4 * FIXED_ONE;

bool sameCharKey(const CharFmtRecord& a, const CharFmtRecord& b) {
    return a.font == b.font && a.size == b.size && a.style == b.style && a.colour == b.colour &&
           a.second == b.second && a.word18 == b.word18 && a.word20 == b.word20 && a.long22 == b.long22;
}

void copyCharKey(CharFmtRecord& to, const CharFmtRecord& from) {
    to.font = from.font;
    to.size = from.size;
    to.style = from.style;
    to.colour = from.colour;
    to.second = from.second;
    to.word18 = from.word18;
    to.word20 = from.word20;
    to.long22 = from.long22;
}

template <typename Record>
void appendToList(Record*& head, Record*& tail, Record* record) {
    if (tail != nullptr)
        tail->next = record;
    else
        head = record;
    tail = record;
}

}  // namespace

// ---- the 194-byte paragraph format ------------------------------------------------------

void setParFmtDefaults(ParFmtRecord* record) {
    uint8_t* p = record->bytes;
    std::memset(p, 0, PAR_FMT_SIZE);
    setParWord(p, par::NUMBER, 0xFFFF);
    p[par::LINE_SPACING_UNIT] = par::UNIT_AUTOMATIC;
    for (int i = 0; i < par::TAB_SLOTS; ++i) {
        uint8_t* tab = p + par::TABS + i * par::TAB_SIZE;
        tab[par::TAB_LEADER] = ' ';
        tab[par::TAB_DECIMAL] = '.';
        setParFixed(tab, par::TAB_POSITION, -1);
    }
}

// ---- records ------------------------------------------------------------------------------

void* allocWriterRecord(size_t size, const char* context) {
    size = (size + RECORD_ALIGN - 1) / RECORD_ALIGN * RECORD_ALIGN;
    constexpr size_t head = (sizeof(RecordSlab) + RECORD_ALIGN - 1) / RECORD_ALIGN * RECORD_ALIGN;
    RecordSlab* slab = writer.slabs;
    if (slab == nullptr || slab->used + size > SLAB_SIZE) {
        const size_t bytes = size + head > SLAB_SIZE ? size + head : SLAB_SIZE;
        slab = static_cast<RecordSlab*>(allocTracked(bytes));
        if (slab == nullptr) abortWriter(EXIT_NO_MEMORY, context);
        slab->next = writer.slabs;
        slab->used = head;
        writer.slabs = slab;
    }
    void* record = reinterpret_cast<uint8_t*>(slab) + slab->used;
    slab->used += size;
    std::memset(record, 0, size);
    return record;
}

CharFmtRecord* newCharFmtRecordPro() {
    auto* r = static_cast<CharFmtRecord*>(allocWriterRecord(sizeof(CharFmtRecord), CTX_CHAR_FMT));
    r->number = -1;
    r->font = DEFAULT_FONT;
    r->size = DEFAULT_SIZE;
    r->colour = 1;
    r->second = 100;
    r->word20 = 0xFFFF;
    return r;
}

ParFmtRecord* newParFmtRecordPro() {
    auto* r = static_cast<ParFmtRecord*>(allocWriterRecord(sizeof(ParFmtRecord), CTX_PAR_FMT));
    setParFmtDefaults(r);
    return r;
}

PageInfoRecord* newPageInfoRecordPro(uint16_t kind) {
    auto* e = static_cast<PageInfoRecord*>(allocWriterRecord(sizeof(PageInfoRecord), CTX_PAGE_INFO));
    e->kind = kind;
    e->firstFlag = 1;
    e->rect[0] = writer.topMargin;
    e->rect[1] = writer.leftMargin;
    e->rect[2] = clampFixed(int64_t(writer.pageHeight) - writer.bottomMargin);
    e->rect[3] = clampFixed(int64_t(writer.pageWidth) - writer.rightMargin);
    e->flags = ELEMENT_FLAGS;
    writer.elementCounter = static_cast<uint16_t>(writer.elementCounter + (kind == KIND_MAIN ? 4 : 1));
    e->number = writer.elementCounter;
    e->values54[0] = static_cast<uint32_t>(FOUR);
    const uint16_t values70[6] = {0, 2, 1, 2, 1, 1};
    std::memcpy(e->values70, values70, sizeof values70);
    e->flags2 = kind == KIND_MAIN ? ELEMENT_FLAGS2_TEXT : ELEMENT_FLAGS2_OTHER;
    e->headerFooter = kind == KIND_HEADER ? 1 : kind == KIND_FOOTER ? 2 : 0;
    e->footnoteWord = 0x4000;
    e->pictureState = 1;
    e->emptyParFmt = -1;
    e->charFmt = newCharFmtRecordPro();
    e->parFmt = newParFmtRecordPro();
    e->decimalChar = '.';
    e->underlineStyle = 4;
    e->charFmtChanged = 1;
    e->sinceSpecial = -1;
    e->lastChar = ' ';
    return e;
}

TextBlock* newTextBlock() {
    auto* b = static_cast<TextBlock*>(allocWriterRecord(sizeof(TextBlock), CTX_TEXT_BLOCK));
    b->blockNumber = takeBlockNumber();
    if (writer.current != nullptr) writer.current->newBlockPending = 0;
    return b;
}

CharRefRecord* newCharRefRecordPro() {
    return static_cast<CharRefRecord*>(allocWriterRecord(sizeof(CharRefRecord), CTX_CHAR_REF));
}

ParRefRecord* newParRefRecordPro() {
    auto* r = static_cast<ParRefRecord*>(allocWriterRecord(sizeof(ParRefRecord), CTX_PAR_REF));
    r->number = -1;
    return r;
}

SpecialRecord* newSpecialRecord() {
    auto* s = static_cast<SpecialRecord*>(allocWriterRecord(sizeof(SpecialRecord), CTX_SPECIAL));
    s->subkind = 128;
    return s;
}

// ---- sharing ---------------------------------------------------------------------------------

CharFmtRecord* dedupCharFmt() {
    const CharFmtRecord& format = *writer.current->charFmt;
    for (CharFmtRecord* r = writer.charFmtHead; r != nullptr; r = r->next) {
        if (sameCharKey(*r, format)) {
            ++r->useCount;
            return r;
        }
    }
    if (writer.charFmtCount + 1 >= writer.formatNumberLimit) abortWriter(EXIT_NO_MEMORY, CTX_CHAR_FMT);
    CharFmtRecord* r = newCharFmtRecordPro();
    appendToList(writer.charFmtHead, writer.charFmtTail, r);
    copyCharKey(*r, format);
    r->number = ++writer.charFmtCount;
    r->useCount = 1;
    return r;
}

namespace {

// The key taken eight bytes at a time (the last word overlaps the one before).
uint32_t parFmtKeyHash(const uint8_t* record) {
    uint64_t h = 0x9E3779B97F4A7C15u;
    auto mix = [&h](const uint8_t* at) {
        uint64_t w;
        std::memcpy(&w, at, sizeof w);
        h = (h ^ w) * 0xFF51AFD7ED558CCDu;
        h ^= h >> 32;
    };
    size_t i = PAR_FMT_KEY;
    for (; i + 8 <= PAR_FMT_SIZE; i += 8) mix(record + i);
    if (i < PAR_FMT_SIZE) mix(record + PAR_FMT_SIZE - 8);
    return static_cast<uint32_t>(h);
}

// The free or matching slot of a hash: the probe stops at a free slot or at a
// record whose key equals `format`'s.
uint32_t findParFmtSlot(uint32_t hash, const uint8_t* format, uint8_t** found) {
    const ParFmtStore& s = writer.store;
    const uint32_t mask = s.capacity - 1;
    for (uint32_t i = hash & mask;; i = (i + 1) & mask) {
        if (s.numbers[i] == 0) return i;
        if (s.hashes[i] != hash) continue;
        uint8_t* r = parFmtRecord(s.numbers[i] - 1);
        if (std::memcmp(r + PAR_FMT_KEY, format + PAR_FMT_KEY, PAR_FMT_SIZE - PAR_FMT_KEY) == 0) {
            *found = r;
            return i;
        }
        writer.store.hashShared = true;
    }
}

void rememberParFmt(int32_t number, const uint8_t* format) {
    ParFmtStore& s = writer.store;
    s.lastNumber = number;
    std::memcpy(s.lastKey, format + PAR_FMT_KEY, PAR_FMT_SIZE - PAR_FMT_KEY);
}

uint8_t* countParFmtUse(uint8_t* r) {
    setParWord(r, par::USE_COUNT, static_cast<uint16_t>(getParWord(r, par::USE_COUNT) + 1));
    widenDirtyRange(r + par::USE_COUNT, 2);
    return r;
}

// Doubles the index (or makes its first one) before it gets more than half full.
void growParFmtIndex() {
    ParFmtStore& s = writer.store;
    const uint32_t capacity = s.capacity == 0 ? 256 : s.capacity * 2;
    auto* hashes = static_cast<uint32_t*>(allocTracked(capacity * sizeof(uint32_t)));
    auto* numbers = static_cast<int32_t*>(allocTracked(capacity * sizeof(int32_t)));
    if (hashes == nullptr || numbers == nullptr) abortWriter(EXIT_NO_MEMORY, CTX_PAR_FMT);
    std::memset(numbers, 0, capacity * sizeof(int32_t));
    const uint32_t mask = capacity - 1;
    for (uint32_t j = 0; j < s.capacity; ++j) {
        if (s.numbers[j] == 0) continue;
        uint32_t i = s.hashes[j] & mask;
        while (numbers[i] != 0) i = (i + 1) & mask;
        hashes[i] = s.hashes[j];
        numbers[i] = s.numbers[j];
    }
    freeTracked(s.hashes);
    freeTracked(s.numbers);
    s.hashes = hashes;
    s.numbers = numbers;
    s.capacity = capacity;
}

}  // namespace

uint8_t* dedupParFmt() {
    const uint8_t* format = writer.current->parFmt->bytes;
    ParFmtStore& s = writer.store;
    if ((s.used + 1) * 2 > s.capacity) growParFmtIndex();
    // Mostly a paragraph has the format of the one before.
    if (s.lastNumber >= 0 && !s.hashShared &&
        std::memcmp(s.lastKey, format + PAR_FMT_KEY, PAR_FMT_SIZE - PAR_FMT_KEY) == 0)
        return countParFmtUse(parFmtRecord(s.lastNumber));
    const uint32_t hash = parFmtKeyHash(format);
    uint8_t* r = nullptr;
    const uint32_t at = findParFmtSlot(hash, format, &r);
    if (r != nullptr) {
        rememberParFmt(static_cast<int16_t>(getParWord(r, par::NUMBER)), format);
        return countParFmtUse(r);
    }
    if (s.count + 1 >= writer.formatNumberLimit) abortWriter(EXIT_NO_MEMORY, CTX_PAR_FMT);
    uint8_t* slot = newParFmtSlot();
    std::memcpy(slot + PAR_FMT_KEY, format + PAR_FMT_KEY, PAR_FMT_SIZE - PAR_FMT_KEY);
    ++s.count;
    setParWord(slot, par::NUMBER, static_cast<uint16_t>(s.count));
    setParWord(slot, par::USE_COUNT, 1);
    widenDirtyRange(slot, PAR_FMT_SIZE);
    s.hashes[at] = hash;
    s.numbers[at] = s.count + 1;
    ++s.used;
    rememberParFmt(s.count, format);
    return slot;
}

// ---- text runs -----------------------------------------------------------------------------------

void appendTextChar(int ch) {
    PageInfoRecord* e = writer.current;
    e->lineEndsToSwallow = 0;
    if (e->spacesToDrop > 0 && ch == ' ') {
        --e->spacesToDrop;
        return;
    }
    e->spacesToDrop = 0;
    e->hasText = 1;
    if (e->textHead == nullptr) {
        TextBlock* b = newTextBlock();
        e->textHead = e->textTail = b;
    } else if (e->textTail->characters >= TEXT_BLOCK_CHARS || e->newBlockPending) {
        TextBlock* b = newTextBlock();
        appendToList(e->textHead, e->textTail, b);
    }
    if (e->charFmtChanged) closeCharRun();
    if (e->parHead == nullptr) {
        ParRefRecord* r = newParRefRecordPro();
        e->parHead = e->parTail = r;
    }
    e->lastChar = static_cast<uint16_t>(ch);
    ++e->textTail->characters;
    ++e->charTail->length;
    ++e->parTail->length;
    ++e->sinceSpecial;
    ++e->characters;
    if (e->kind == KIND_MAIN) ++writer.mainTextCharacters;
    putByte(ch);
}

void appendTextRun(const uint8_t* text, uint32_t n) {
    uint32_t i = 0;
    while (i < n) {
        PageInfoRecord* e = writer.current;
        // While a character would only go into the text block and count (no
        // hook watches the output, no space is to drop, no block, format run
        // or paragraph is to start), the ones that fit in the block go at once.
        if (conversionStream.outputHookOn || e->spacesToDrop > 0 || e->newBlockPending || e->charFmtChanged ||
            e->textHead == nullptr || e->charTail == nullptr || e->parHead == nullptr ||
            e->textTail->characters >= TEXT_BLOCK_CHARS) {
            appendTextChar(text[i++]);
            continue;
        }
        uint32_t k = n - i;
        const uint32_t room = TEXT_BLOCK_CHARS - e->textTail->characters;
        if (k > room) k = room;
        writeBytes(text + i, static_cast<int32_t>(k));
        i += k;
        e->lineEndsToSwallow = 0;
        e->spacesToDrop = 0;
        e->hasText = 1;
        e->lastChar = text[i - 1];
        e->textTail->characters = static_cast<uint16_t>(e->textTail->characters + k);
        e->charTail->length += k;
        e->parTail->length += k;
        e->sinceSpecial += static_cast<int32_t>(k);
        e->characters += k;
        if (e->kind == KIND_MAIN) writer.mainTextCharacters += k;
    }
}

void closeCharRun() {
    PageInfoRecord* e = writer.current;
    if (!e->charFmtChanged) return;
    e->charFmtChanged = 0;
    CharRefRecord* r = newCharRefRecordPro();
    appendToList(e->charHead, e->charTail, r);
    r->format = dedupCharFmt();
}

void closeParagraph() {
    PageInfoRecord* e = writer.current;
    if (!e->paragraphEndPending) return;
    e->paragraphEndPending = 0;
    const uint8_t* shared = dedupParFmt();
    if (e->parTail != nullptr) e->parTail->number = static_cast<int16_t>(getParWord(shared, par::NUMBER));
    startSectionElement();
}

void startSectionElement() {
    if (!writer.pageBreakPending) return;
    writer.pageBreakPending = 0;
    PageInfoRecord* s = newPageInfoRecordPro(KIND_MAIN);
    s->kind = KIND_SECTION;
    appendToList(writer.firstElement, writer.lastElement, s);
    writer.pageHead->nextSection = s->number;
    s->previousSection = writer.pageHead->number;
    writer.pageHead = s;
    s->mainTextPosition = writer.current->characters;
    ++writer.sectionCount;
}

uint32_t takeBlockNumber() {
    if (writer.blockCounter > writer.blockLimit) abortWriter(EXIT_NO_MEMORY, "TRLST52 block limit");
    return writer.blockCounter++;
}

void addSpecialRecord(uint8_t kind, uint32_t value) { addSpecialRecordAs(0, kind, value); }

void addSpecialRecordAs(int ch, uint8_t kind, uint32_t value) {
    appendTextChar(ch);
    PageInfoRecord* e = writer.current;
    SpecialRecord* s = newSpecialRecord();
    appendToList(e->specialHead, e->specialTail, s);
    s->kind = kind;
    if (kind == SPECIAL_FOOTNOTE || kind == SPECIAL_FRAME) s->subkind = 0;
    s->position = static_cast<uint32_t>(e->sinceSpecial);
    e->sinceSpecial = 0;
    s->value = value;
}

void freeWriterRecords() {
    for (RecordSlab* slab = writer.slabs; slab != nullptr;) {
        RecordSlab* next = slab->next;
        freeTracked(slab);
        slab = next;
    }
    writer.slabs = nullptr;
    writer.charFmtHead = writer.charFmtTail = nullptr;
    writer.firstElement = writer.lastElement = writer.current = writer.pageHead = nullptr;
    for (PageInfoRecord*& slot : writer.headerFooter) slot = nullptr;
    writer.footnotes = nullptr;
}

}  // namespace macwritepro
