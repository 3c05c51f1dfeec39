// The IGES reader's file side: fixed-length records behind four cursors, the
// sections found by the letter in column 73, the Global parameters, Directory
// entries and the Parameter data of any entry by its sequence number.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "filters/cad/iges/igesreader.h"
#include "gfxformat/gfxio.h"
#include "gfxlib/interp3d.h"
#include "kernel/files.h"
#include "kernel/kernel.h"

namespace iges {

// Shared by both halves of the reader: the record length is set on opening, the path and budget
// while writing.
IgesReaderState igesReader;

namespace {

int recordLength() { return igesReader.recordLength; }

bool isDigit(int c) { return c >= '0' && c <= '9'; }

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// ---- the block cache -----------------------------------------------------------------------------

SectionBlock& loadBlock(SectionReader& r, uint32_t aligned) {
    // The least recently used slot is replaced. Fresh slots have a use count of 0 and go first;
    // their offset UINT32_MAX is one that copyFileBytes never asks for.
    SectionBlock* victim = &r.blocks[0];
    for (int i = 0; i < SECTION_BLOCK_SLOTS; ++i) {
        SectionBlock& b = r.blocks[i];
        if (b.offset == aligned) {
            b.used = ++r.clock;
            return b;
        }
        if (b.used < victim->used) victim = &b;
    }
    // Marked empty before reading, so the slot never claims to hold its old block while its bytes
    // are being replaced.
    victim->offset = UINT32_MAX;
    victim->count = 0;
    // Seeking takes a signed 32-bit offset. A block beyond that keeps a count of 0 and reads as
    // the end of the file.
    if (aligned <= static_cast<uint32_t>(INT32_MAX)) {
        if (seekFile(r.handle, static_cast<int32_t>(aligned), 0) < 0) graphicsFatalExit(EXIT_READ_ERROR);
        int32_t n = readFile(r.handle, victim->data, SECTION_BLOCK_SIZE);
        if (n < 0) graphicsFatalExit(EXIT_READ_ERROR);
        victim->count = static_cast<uint32_t>(n);
    }
    victim->offset = aligned;
    victim->used = ++r.clock;
    return *victim;
}

// Copies up to n bytes from the file offset; the bytes copied (fewer at the end).
uint32_t copyFileBytes(SectionReader& r, uint64_t offset, char* to, uint32_t n) {
    uint32_t done = 0;
    while (done < n) {
        uint64_t at = offset + done;
        if (at >= UINT32_MAX) break;
        uint32_t aligned = static_cast<uint32_t>(at) / SECTION_BLOCK_SIZE * SECTION_BLOCK_SIZE;
        SectionBlock& b = loadBlock(r, aligned);
        uint32_t inside = static_cast<uint32_t>(at) - aligned;
        // A block shorter than the offset needs is the last one, so the copy ends here with fewer
        // bytes.
        if (inside >= b.count) break;
        uint32_t take = std::min(b.count - inside, n - done);
        std::memcpy(to + done, b.data + inside, take);
        done += take;
    }
    return done;
}

int32_t sequenceOf(const char* record, int length) {
    int32_t value = 0;
    bool any = false;
    // Columns 74 to 80. Leading blanks are skipped and the first other character ends the number:
    // "     12" gives 12. Seven digits cannot overflow.
    for (int i = 73; i < 80 && i < length; ++i) {
        char c = record[i];
        if (isDigit(c)) {
            value = value * 10 + (c - '0');
            any = true;
        } else if (c != ' ' || any) {
            break;
        }
    }
    return any ? value : -1;
}

// The record at the file offset into the reader's buffer; its length in bytes.
int loadRecord(SectionReader& r, uint64_t offset) {
    r.length = static_cast<int>(copyFileBytes(r, offset, r.record, static_cast<uint32_t>(recordLength())));
    // A record too short to reach column 73 has letter 0 and belongs to no section.
    r.letter = r.length >= 73 ? upper(r.record[72]) : 0;
    r.sequence = r.letter ? sequenceOf(r.record, r.length) : -1;
    r.column = 0;
    // Clamped instead of wrapped: a load at UINT32_MAX copies nothing, so the reader finds the end
    // and not the start of the file.
    r.next = offset + static_cast<uint32_t>(recordLength()) < UINT32_MAX
                 ? static_cast<uint32_t>(offset + static_cast<uint32_t>(recordLength()))
                 : UINT32_MAX;
    return r.length;
}

bool isSectionRecord(const SectionReader& r, char letter) { return r.length >= 73 && r.letter == letter; }

// From the start of the file to the first record of the section; its offset, or -1.
int64_t findSection(SectionReader& r, uint64_t from, char letter) {
    // Steps by whole records, so `from` must be the start of one. The record found stays loaded,
    // with `next` behind it.
    for (uint64_t at = from;; at += static_cast<uint64_t>(recordLength())) {
        if (loadRecord(r, at) == 0) return -1;
        if (isSectionRecord(r, letter)) return static_cast<int64_t>(at);
    }
}

void buildIndex(SectionReader& r, SectionIndex& index, uint32_t start, char letter) {
    // Set even if no record is found, so the section is read through at most once per index.
    index.built = true;
    for (uint64_t at = start;; at += static_cast<uint64_t>(recordLength())) {
        if (loadRecord(r, at) == 0 || !isSectionRecord(r, letter)) break;
        if (r.sequence >= 0) index.records.emplace_back(r.sequence, static_cast<uint32_t>(at));
    }
    // Stable, so that records with the same number keep their order in the file and the search
    // below finds the first of them.
    std::stable_sort(index.records.begin(), index.records.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
}

// Positions the reader at the section's record with that sequence number: where
// the number puts it, else (the section read through once) where it stands.
bool seekRecord(SectionReader& r, SectionIndex& index, uint32_t start, char letter, int32_t wanted) {
    // With the section at 800 and records of 80 bytes, number 3 is expected at 800 + 2 * 80 = 960.
    // The record there is checked before it is believed, since the numbering may have gaps.
    // `wanted` must be at least 1.
    uint64_t offset = start + static_cast<uint64_t>(wanted - 1) * static_cast<uint64_t>(recordLength());
    if (loadRecord(r, offset) > 0 && isSectionRecord(r, letter) && r.sequence == wanted) return true;
    if (!index.built) buildIndex(r, index, start, letter);
    auto it = std::lower_bound(index.records.begin(), index.records.end(), wanted,
                               [](const auto& a, int32_t v) { return a.first < v; });
    if (it == index.records.end() || it->first != wanted) return false;
    // Loaded again, because building the index has moved the reader elsewhere.
    return loadRecord(r, it->second) > 0 && isSectionRecord(r, letter);
}

// The target needs n + 1 bytes, the last for the terminator.
void copyField(char* to, const char* from, int n) {
    std::memcpy(to, from, static_cast<size_t>(n));
    to[n] = '\0';
}

int16_t pairValue(const char* status, int at) {
    // Two digits of the status field: "00010203" holds blank status 0, subordinate switch 1, use
    // flag 2 and hierarchy 3.
    char pair[3] = {status[at], status[at + 1], 0};
    int32_t v = igesInteger(pair);
    return static_cast<int16_t>(v);
}

// The two records of an entry from the reader's next record on.
bool readEntryRecords(SectionReader& r, DirectoryEntry& entry) {
    entry = DirectoryEntry{};
    // A record of another section ends the Directory, and with it the scan in scanDirectory.
    if (loadRecord(r, r.next) == 0 || !isSectionRecord(r, 'D')) return false;
    entry.sequence = r.sequence;
    // Nine fields of 8 columns fill columns 1 to 72, which any record with a section letter has.
    for (int i = 0; i < 9; ++i) copyField(entry.fields[i], r.record + 8 * i, 8);
    const char* status = entry.fields[DE_STATUS];
    entry.blankStatus = pairValue(status, 0);
    entry.subordinateSwitch = pairValue(status, 2);
    entry.useFlag = pairValue(status, 4);
    entry.hierarchy = pairValue(status, 6);
    // When the second record is missing the entry still counts; its weight, colour, record count
    // and form stay empty.
    if (loadRecord(r, r.next) > 0 && isSectionRecord(r, 'D')) {
        copyField(entry.lineWeight, r.record + 8, 8);
        copyField(entry.colourNumber, r.record + 16, 8);
        copyField(entry.recordCount, r.record + 24, 8);
        copyField(entry.formNumber, r.record + 32, 8);
    }
    return true;
}

// ---- the Parameter text ---------------------------------------------------------------------------

struct TextBuilder {
    // A growing buffer from allocTracked. The size leaves out the terminator, for which
    // reserveText keeps a byte.
    char* data = nullptr;
    size_t size = 0, capacity = 0;
};

void reserveText(TextBuilder& t, size_t more) {
    if (t.size + more + 1 <= t.capacity) return;
    // Doubling keeps appending one character at a time cheap; the first allocation is at least 256
    // bytes.
    size_t capacity = std::max<size_t>(t.capacity * 2, t.size + more + 1);
    capacity = std::max<size_t>(capacity, 256);
    char* grown = static_cast<char*>(allocTracked(capacity));
    if (grown == nullptr) {
        if (t.data) freeTracked(t.data);
        graphicsFatalExit(EXIT_NO_MEMORY);
    }
    if (t.size) std::memcpy(grown, t.data, t.size);
    if (t.data) freeTracked(t.data);
    t.data = grown;
    t.capacity = capacity;
}

void appendText(TextBuilder& t, char c) {
    reserveText(t, 1);
    t.data[t.size++] = c;
}

// The Parameter records' columns 1-64 read as fields: the file's delimiters
// become ',' (the record delimiter ends the data), blanks and control bytes
// between fields are dropped, as are '<' and '>', which the 3D text reserves;
// a Hollerith string is taken by its count, across records too, and written
// with the count of the characters it has.
struct ParameterParser {
    // One parser serves all records of an entity, so a field or string that is cut by the end of a
    // record goes on in the next.
    TextBuilder text;
    bool ended = false;
    // Where the current field starts in the text. The count digits of a string are cut back to
    // this point.
    size_t fieldBegin = 0;
    bool digitsOnly = true;
    uint64_t count = 0;
    uint64_t stringLeft = 0;  // characters of a Hollerith string still to come
    bool inString = false;
    size_t stringBegin = 0;
    // Set between the end of a string and the next delimiter; whatever stands there is dropped.
    bool afterString = false;
};

void closeString(ParameterParser& p) {
    TextBuilder& t = p.text;
    size_t n = t.size - p.stringBegin;
    p.inString = false;
    p.afterString = true;
    // A string that the data ends before its first character leaves an empty field.
    if (n == 0) return;
    char prefix[24];
    // The count is that of the characters received: "12H" followed by only five gives a "5H"
    // prefix. Written afterwards, because the number is known only now.
    int k = std::snprintf(prefix, sizeof prefix, "%zuH", n);
    reserveText(t, static_cast<size_t>(k));
    // The ranges overlap, so the string is moved, not copied, to make room for the prefix.
    std::memmove(t.data + p.stringBegin + k, t.data + p.stringBegin, n);
    std::memcpy(t.data + p.stringBegin, prefix, static_cast<size_t>(k));
    t.size += static_cast<size_t>(k);
}

void parseColumns(ParameterParser& p, const char* columns, int n, const IgesReaderContext& context) {
    for (int i = 0; i < n && !p.ended; ++i) {
        char c = columns[i];
        // Tested first: inside a string delimiters, blanks, '<' and '>' are ordinary characters.
        if (p.inString) {
            appendText(p.text, c);
            if (--p.stringLeft == 0) closeString(p);
            continue;
        }
        if (c == context.recordDelimiter) {
            p.ended = true;
            break;
        }
        if (c == context.parameterDelimiter) {
            appendText(p.text, ',');
            p.fieldBegin = p.text.size;
            p.digitsOnly = true;
            p.count = 0;
            p.afterString = false;
            continue;
        }
        const unsigned char u = static_cast<unsigned char>(c);
        // The file's own delimiter was handled above, so a ',' here is stray data; kept, it would
        // split the field in the 3D text.
        if (p.afterString || u <= ' ' || c == '<' || c == '>' || c == ',') continue;
        // For "5HHELLO" the digit 5 is taken back out of the text, five characters are copied, and
        // closeString puts "5H" in front. An H after anything but digits is a plain character.
        if (c == 'H' && p.digitsOnly && p.text.size > p.fieldBegin && p.count > 0) {
            p.text.size = p.fieldBegin;
            p.inString = true;
            p.stringLeft = p.count;
            p.stringBegin = p.text.size;
            continue;
        }
        if (p.digitsOnly && isDigit(c)) {
            // The cap keeps a long row of digits from overflowing the count.
            if (p.count < 1000000000000ull) p.count = p.count * 10 + static_cast<uint64_t>(c - '0');
        } else {
            p.digitsOnly = false;
        }
        appendText(p.text, c);
    }
}

}  // namespace

// Overwrites the context held in the state as well, so open files and blocks must be released
// through closeIgesReaderContext beforehand.
void resetIgesReaderState() { igesReader = IgesReaderState{}; }

int32_t igesInteger(const char* text) { return convertInteger(text); }

// ---- opening ---------------------------------------------------------------------------------------

int initIgesReaderContext(IgesReaderContext& context, const char* inputName) {
    // The defaults of the format, which hold until readGlobalDelimiters finds others.
    context.parameterDelimiter = ',';
    context.recordDelimiter = ';';
    context.parameterDelimiterText[0] = ',';
    context.recordDelimiterText[0] = ';';
    int result = 0;
    // Each cursor has its own handle and cache, so the scan, the pointer lookups and the Parameter
    // reads do not disturb one another.
    for (SectionReader* r : {&context.global, &context.directory, &context.directoryAccess, &context.parameter}) {
        r->sequence = -1;
        r->blocks = static_cast<SectionBlock*>(allocTracked(sizeof(SectionBlock) * SECTION_BLOCK_SLOTS));
        if (r->blocks == nullptr) graphicsFatalExit(EXIT_NO_MEMORY);
        for (int i = 0; i < SECTION_BLOCK_SLOTS; ++i) {
            r->blocks[i].offset = UINT32_MAX;
            r->blocks[i].count = 0;
            r->blocks[i].used = 0;
        }
        r->handle = openFile(inputName, OPEN_READ);
        // The loop goes on after a failure, so all four readers are in a state that
        // closeIgesReaderContext can handle.
        if (r->handle < 0) result = -1;
    }
    return result;
}

void closeIgesReaderContext(IgesReaderContext& context) {
    for (SectionReader* r : {&context.global, &context.directory, &context.directoryAccess, &context.parameter}) {
        if (r->handle >= 0) closeFile(r->handle);
        // Handle and pointer are reset, so a second call finds nothing left to release.
        r->handle = -1;
        if (r->blocks) freeTracked(r->blocks);
        r->blocks = nullptr;
    }
}

int detectRecordLength(IgesReaderContext& context) {
    char head[IGES_RECORD_MAX];
    uint32_t n = copyFileBytes(context.global, 0, head, IGES_RECORD_MAX);
    // A line end at byte 80 makes records of 81 bytes, and a second one at byte 81 makes 82.
    // Without any, the file is a plain run of 80-byte records.
    auto lineEnd = [&](uint32_t i) { return n > i && (head[i] == '\r' || head[i] == '\n'); };
    int length = 80;
    if (lineEnd(80)) {
        ++length;
        if (lineEnd(81)) ++length;
    }
    igesReader.recordLength = length;
    return length;
}

// ---- Global ----------------------------------------------------------------------------------------

int seekGlobalSection(IgesReaderContext& context) {
    SectionReader& r = context.global;
    // Leaves the first Global record loaded, from which readGlobalChar starts at column 1.
    if (findSection(r, 0, 'G') < 0) return -1;
    r.ended = false;
    r.column = 0;
    return 0;
}

int readGlobalChar(IgesReaderContext& context) {
    SectionReader& r = context.global;
    // After the end the same code is returned on every further call, so callers may keep reading.
    // They recognise an end by its negative value.
    if (r.ended) return r.endCode;
    if (r.column >= IGES_DATA_COLUMNS) {
        if (loadRecord(r, r.next) == 0) {
            r.ended = true;
            r.endCode = GLOBAL_FILE_END;
            return r.endCode;
        }
        if (!isSectionRecord(r, 'G')) {
            r.ended = true;
            r.endCode = GLOBAL_SECTION_END;
            return r.endCode;
        }
    }
    // Made unsigned, so that bytes from 128 on stay positive and are not taken for an end code.
    return static_cast<unsigned char>(r.record[r.column++]);
}

void readGlobalDelimiters(IgesReaderContext& context) {
    auto next = [&]() { return readGlobalChar(context); };
    // The rest of a parameter, up to its parameter delimiter.
    auto passOver = [&]() {
        for (int c = next(); c >= 0 && c != context.parameterDelimiter; c = next()) {
        }
    };
    int c = next();
    // An empty first parameter: ',' stays the delimiter, and the next character begins parameter
    // 2. For ",," that is its delimiter already, so reading goes on at parameter 3.
    if (c == ',') {
        context.parameterDelimiter = ',';
        int d = next();
        if (d == '1' && next() == 'H') {
            int rd = next();
            if (rd >= 0) context.recordDelimiter = static_cast<char>(rd);
            passOver();
        }
    } else if (c == '1') {
        if (next() != 'H') return;
        int pd = next();
        if (pd < 0) return;
        context.parameterDelimiter = static_cast<char>(pd);
        next();  // the delimiter after parameter 1
        if (next() == '1' && next() == 'H') {
            int rd = next();
            if (rd >= 0) context.recordDelimiter = static_cast<char>(rd);
            passOver();
        }
    }
    context.parameterDelimiterText[0] = context.parameterDelimiter;
    context.recordDelimiterText[0] = context.recordDelimiter;
}

int readGlobalParameter(char* buffer, size_t size, IgesReaderContext& context) {
    size_t n = 0;
    uint64_t count = 0;
    bool leading = true;
    auto keep = [&](int c) {
        // Characters beyond the buffer are dropped but still read, so the next parameter starts in
        // the right place.
        if (c >= 32 && n + 1 < size) buffer[n++] = static_cast<char>(c);
    };
    int result = 0;
    for (;;) {
        int c = readGlobalChar(context);
        if (c < 0) break;
        if (c == context.parameterDelimiter || c == context.recordDelimiter) {
            // 1 means that another parameter follows; 0 that the record delimiter or the section's
            // end was reached.
            result = c == context.parameterDelimiter ? 1 : 0;
            break;
        }
        if (leading && isDigit(c)) {
            if (count < 1000000000000ull) count = count * 10 + static_cast<uint64_t>(c - '0');
            keep(c);
            continue;
        }
        if (leading && c == 'H' && n > 0 && count > 0) {
            // The digits kept so far were a count and are discarded: "4HINCH," gives "INCH".
            // Delimiters within the counted characters do not end the parameter.
            n = 0;
            uint64_t k = 0;
            for (; k < count; ++k) {
                int s = readGlobalChar(context);
                if (s < 0) break;
                keep(s);
            }
            // The section ended inside the string: what was read is kept, and 0 tells the caller
            // to stop.
            if (k < count) break;
            // What stands between the string and its delimiter is passed over.
            for (;;) {
                int d = readGlobalChar(context);
                if (d < 0) break;
                if (d == context.parameterDelimiter || d == context.recordDelimiter) {
                    result = d == context.parameterDelimiter ? 1 : 0;
                    break;
                }
            }
            break;
        }
        leading = false;
        keep(c);
    }
    if (size > 0) buffer[n < size ? n : size - 1] = '\0';
    return result;
}

int readGlobalSection(IgesReaderContext& context) {
    readGlobalDelimiters(context);
    char value[IGES_TEXT_AREA];
    // Copies the whole area, so each target must be at least IGES_TEXT_AREA bytes long.
    auto keepText = [&](char* to) { std::memcpy(to, value, IGES_TEXT_AREA); };
    int result = 0;
    // Parameters 1 and 2 are the delimiters, already consumed above.
    for (int number = 3; number <= 24; ++number) {
        int more = readGlobalParameter(value, sizeof value, context);
        switch (number) {
        // Later tells readIgesSubfigureInstance that definitions carry one more field.
        case 5: igesReader.nativeSystem = std::strncmp(value, "IBM CADAM", 9) == 0; break;
        case 7: keepText(context.integerBits); break;
        case 13: keepText(context.modelScale); break;
        case 15: keepText(context.unitsName); break;
        case 16: keepText(context.weightGradations); break;
        case 17: keepText(context.maximumWidth); break;
        case 19: keepText(context.minimumResolution); break;
        case 20: keepText(context.maximumCoordinate); break;
        case 23:
            if (igesInteger(value) > IGES_VERSION_MAX) result = -1;
            break;
        default: break;
        }
        // A section that ends early leaves the remaining settings as they were; the two that have
        // defaults get them below.
        if (!more || result < 0) break;
    }
    if (context.minimumResolution[0] == '\0') std::strcpy(context.minimumResolution, "3.81E-6");
    if (context.maximumCoordinate[0] == '\0') std::strcpy(context.maximumCoordinate, "15.0");
    return result;
}

// ---- Directory and Parameter sections ----------------------------------------------------------------------

int seekDirectorySection(IgesReaderContext& context) {
    int64_t at = findSection(context.directory, 0, 'D');
    if (at < 0) return -1;
    context.directoryOffset = static_cast<uint32_t>(at);
    context.directoryFound = true;
    context.directory.next = context.directoryOffset;
    // Both Directory cursors start at the first entry, though only the scan reads on from there.
    context.directoryAccess.next = context.directoryOffset;
    return 0;
}

int seekParameterSection(IgesReaderContext& context) {
    if (!context.directoryFound) return -1;
    // Searched from the Directory on, which is why its offset has to be known.
    int64_t at = findSection(context.parameter, context.directoryOffset, 'P');
    if (at < 0) return -1;
    context.parameterOffset = static_cast<uint32_t>(at);
    context.parameterFound = true;
    // Eight Directory records give lastEntry 7. With nine the odd one is dropped and it is still
    // 7; a single record gives -1, and no pointer is accepted.
    uint32_t records = (context.parameterOffset - context.directoryOffset) / static_cast<uint32_t>(recordLength());
    context.lastEntry = static_cast<int32_t>(records / 2 * 2) - 1;
    return 0;
}

bool readDirectoryEntry(IgesReaderContext& context, DirectoryEntry& entry) {
    return readEntryRecords(context.directory, entry);
}

bool seekDirectoryEntry(IgesReaderContext& context, int32_t pointer) {
    if (pointer < 1 || pointer > context.lastEntry || pointer % 2 == 0) return false;
    SectionReader& r = context.directoryAccess;
    if (!seekRecord(r, context.directoryIndex, context.directoryOffset, 'D', pointer)) return false;
    // Finding the record has moved `next` behind it; stepping back lets readEntryRecords start
    // with the entry's first record.
    r.next = r.next - static_cast<uint32_t>(recordLength());
    return true;
}

bool readDirectoryEntryAt(IgesReaderContext& context, int32_t pointer, DirectoryEntry& entry) {
    return seekDirectoryEntry(context, pointer) && readEntryRecords(context.directoryAccess, entry);
}

bool seekParameterData(IgesReaderContext& context, int32_t pointer) {
    if (pointer < 1 || !context.parameterFound) return false;
    return seekRecord(context.parameter, context.parameterIndex, context.parameterOffset, 'P', pointer);
}

char* readParameterData(IgesReaderContext& context, const DirectoryEntry& entry) {
    // The result is one allocated text that the caller releases with freeTracked, or null when the
    // entry has no usable data.
    if (!seekParameterData(context, igesInteger(entry.fields[DE_PARAMETER]))) return nullptr;
    SectionReader& r = context.parameter;
    int32_t count = igesInteger(entry.recordCount);
    if (count < 1) count = 1;
    ParameterParser p;
    for (int32_t k = 0; k < count && !p.ended; ++k) {
        // The first record is already loaded by the seek; only the later ones are fetched here.
        if (k > 0 && loadRecord(r, r.next) == 0) break;
        if (!isSectionRecord(r, 'P')) break;
        char back[8];
        copyField(back, r.record + 65, 7);
        // Columns 66 to 72 name the Directory entry a record belongs to. A different number means
        // that the record count reaches into another entity's data.
        if (igesInteger(back) != entry.sequence) break;
        parseColumns(p, r.record, IGES_PARAMETER_COLUMNS, context);
    }
    // The data ended inside a string, which is closed with the characters it has.
    if (p.inString) closeString(p);
    if (p.text.size == 0) {
        if (p.text.data) freeTracked(p.text.data);
        return nullptr;
    }
    reserveText(p.text, 0);
    p.text.data[p.text.size] = '\0';
    return p.text.data;
}

const char* copyParameterField(char* buffer, size_t size, const char* position, const IgesReaderContext&) {
    size_t n = 0;
    auto keep = [&](char c) {
        // A field too long for the buffer is cut, yet the position still moves past all of it.
        if (n + 1 < size) buffer[n++] = c;
    };
    const char* p = position;
    // A Hollerith string: its count, 'H' and that many characters, whatever they are.
    const char* d = p;
    uint64_t count = 0;
    while (isDigit(*d)) {
        if (count < 1000000000000ull) count = count * 10 + static_cast<uint64_t>(*d - '0');
        ++d;
    }
    // For "3Ha,b,7" the buffer gets "3Ha,b" and the position moves to "7": the comma inside the
    // string does not end the field.
    if (d > p && *d == 'H' && count > 0) {
        for (; p <= d; ++p) keep(*p);
        for (uint64_t k = 0; k < count && *p; ++k) keep(*p++);
    }
    for (; *p && *p != ','; ++p) keep(*p);
    // Steps over one ',' but not over the terminator, so reading on at the end gives empty fields
    // and stays in place.
    if (*p == ',') ++p;
    if (size > 0) buffer[n] = '\0';
    return p;
}

}  // namespace iges
