// Tab-stop records, character records and filling to a tab stop.
#include "docstream/tabs.h"

#include <cstring>

#include "docstream/records.h"
#include "docstream/state.h"
#include "docstream/vocabulary.h"
#include "kernel/codepage.h"
#include "kernel/stream.h"
#include "kernel/vbuf.h"

namespace {

constexpr int TAB_MAP_IGNORED_FIELDS = 20;
constexpr int TAB_MAP_BIT_FIELDS = 20;
constexpr int EXTENDED_MAP_BIT_FIELDS = 32;
constexpr int ALIGNMENT_FIELDS = 20;
constexpr int DECIMAL_TAB_MARK = 16;
constexpr int MEASURE_BUFFER_SIZE = 512;
constexpr int MEASURE_CHARACTER_LIMIT = 500;
constexpr int BLANK = ' ';

bool inList(TokenCode code, const TokenCode* list, size_t count) { return tokenInList(code, list, count); }

// Reads up to `count` hex fields and drops them; stops at a negative value.
void dropHexFields(int count) {
    for (int i = 0; i < count; ++i)
        if (readHexField() < 0) return;
}

char alignmentKind(int nibble) {
    switch (nibble) {
    case 1: return 'C';
    case 2: return 'R';
    case 3: return 'D';
    case 8: return 'V';
    default: return 'N';
    }
}

// The five bytes ESC GS c1 c2 c3 of a record that peekNextToken has seen.
void consumeRecordStart() {
    for (int i = 0; i < 5; ++i) getByte();
}

// The extended tab-map record's tail: alignment codes, fills and, in twips mode,
// the list of positions.
void readExtendedMapTail(TabStopTable& t) {
    int fieldsRead = 0;
    const int aligned = t.count < TAB_FILL_FIELDS ? t.count : TAB_FILL_FIELDS;
    int field = 0;
    for (int i = 0; i < aligned; ++i) {
        if (i % 2 == 0) {
            field = readHexField();
            ++fieldsRead;
            if (field < 0) break;
        }
        t.kinds[i] = static_cast<uint8_t>(alignmentKind(i % 2 == 0 ? (field >> 4) & 0xF : field & 0xF));
    }
    if (field >= 0) dropHexFields(ALIGNMENT_FIELDS - fieldsRead);
    for (int i = 0; i < TAB_FILL_FIELDS; ++i) {
        const int fill = readHexField();
        if (fill < 0) break;
        t.fills[i] = static_cast<uint8_t>(fill);
    }
    if (!docStream.twipsTabMode) return;
    const int listed = readDecimalField();
    if (listed < 0) {
        for (int i = 0; i < t.count; ++i) t.positions[i] = static_cast<uint16_t>(t.positions[i] * TWIPS_PER_COLUMN);
        return;
    }
    const int wanted = listed < TAB_STOP_CAPACITY ? listed : TAB_STOP_CAPACITY;
    int read = 0;
    for (; read < wanted; ++read) {
        const int position = readDecimalField();
        if (position < 0) break;
        t.positions[read] = static_cast<uint16_t>(position);
    }
    t.count = static_cast<uint16_t>(read);
}

// Looks ahead from the current position and counts the characters of the
// coming field; every byte read is given back in order.
int measureComingField(int alignment) {
    const int buffer = createVirtualBuffer(MEASURE_BUFFER_SIZE);
    if (buffer < 0) return 0;
    int count = 0;
    auto next = [buffer]() {
        const int b = getByte();
        if (b >= 0) pushVirtualByte(b, buffer);
        return b;
    };
    for (;;) {
        const int b = next();
        if (b < 0) break;
        if (b == DOC_ESC) {
            if (next() != DOC_GS) continue;
            char letters[3];
            bool cut = false;
            for (char& c : letters) {
                const int l = next();
                if (l < 0) cut = true;
                c = static_cast<char>(l);
            }
            if (cut) break;
            const TokenCode code = packTokenCode(letters);
            if (inList(code, fieldEndTokens, sizeof fieldEndTokens / sizeof fieldEndTokens[0])) break;
            if (inList(code, fieldCharTokens, sizeof fieldCharTokens / sizeof fieldCharTokens[0])) ++count;
            // The rest of the record, nested records included.
            uint32_t depth = 1;
            for (int r = next(); r >= 0; r = next()) {
                if (r == DOC_ESC) ++depth;
                else if (r == DOC_RS && --depth == 0) break;
            }
        } else if (alignment == 'D' && b == '.') {
            break;
        } else if (b >= 0x20) {
            if (++count > MEASURE_CHARACTER_LIMIT) break;
        }
    }
    for (int b = popVirtualByte(buffer); b >= 0; b = popVirtualByte(buffer)) ungetByte(b);
    deleteVirtualBuffer(buffer);
    return count;
}

}  // namespace

void clearTabStopTable(TabStopTable& table) {
    table.count = 0;
    std::memset(table.positions, 0, sizeof table.positions);
    std::memset(table.kinds, 'N', sizeof table.kinds);
    std::memset(table.fills, 0, sizeof table.fills);
}

int readTabStopRecords(TokenCode code) {
    if (code == TOKEN_TAB_KINDS)
        readTabKindRecord();
    else
        readTabColumnMap(code);
    for (;;) {
        if (peekNextToken(TOKEN_TAB_KINDS) == 0) {
            consumeRecordStart();
            readTabKindRecord();
        } else if (peekNextToken(TOKEN_TAB_MAP) == 0) {
            consumeRecordStart();
            readTabColumnMap(TOKEN_TAB_MAP);
        } else if (peekNextToken(TOKEN_EXTENDED_TAB_MAP) == 0) {
            consumeRecordStart();
            readTabColumnMap(TOKEN_EXTENDED_TAB_MAP);
        } else {
            return 0;
        }
    }
}

int readTabColumnMap(TokenCode code) {
    TabStopTable& t = docStream.tabStops;
    const bool extended = code == TOKEN_EXTENDED_TAB_MAP;
    if (!extended) dropHexFields(TAB_MAP_IGNORED_FIELDS);
    clearTabStopTable(t);
    const int bitFields = extended ? EXTENDED_MAP_BIT_FIELDS : TAB_MAP_BIT_FIELDS;
    for (int i = 0; i < bitFields; ++i) {
        const int bits = readHexField();
        if (bits < 0) break;
        for (int bit = 0; bit < 8; ++bit) {
            if (!(bits & (0x80 >> bit)) || t.count >= TAB_MAP_STOP_LIMIT) continue;
            t.positions[t.count++] = static_cast<uint16_t>(8 * i + bit);
        }
    }
    // After an early RS every further field reads as -1, and the twips list as
    // absent: the columns are still turned into twips.
    if (extended) readExtendedMapTail(t);
    skipToRecordEnd();
    return 0;
}

int readTabKindRecord() {
    TabStopTable& t = docStream.tabStops;
    int count = readDecimalField();
    if (count > TAB_MAP_STOP_LIMIT) count = TAB_MAP_STOP_LIMIT;
    for (int i = 0; i < count; ++i) {
        const int value = readHexField();
        if (value < 0) break;
        if (value == DECIMAL_TAB_MARK) t.kinds[i] = 'D';
    }
    skipToRecordEnd();
    return 0;
}

int readTabStopList(int& result, uint16_t capacity, uint16_t* positions, uint8_t* kinds, uint8_t* fills,
                    int (*fillReader)()) {
    if (positions == nullptr) return 0;
    result = readHexField();
    int count = readDecimalField();
    if (count < 0) count = 0;
    for (int i = 0; i < count; ++i) {
        const int position = readDecimalField();
        if (position < 0) {
            count = i;
            break;
        }
        if (i < capacity) positions[i] = static_cast<uint16_t>(position);
    }
    const int stored = count < capacity ? count : capacity;
    if (kinds != nullptr) {
        std::memset(kinds, 'L', static_cast<size_t>(stored));
        for (int i = 0; i < count; ++i) {
            const int kind = readCharField();
            if (kind < 0) break;
            if (i < stored) kinds[i] = static_cast<uint8_t>(kind == 0 || kind == 'N' ? 'L' : kind);
        }
    }
    if (fills != nullptr) {
        std::memset(fills, 0, static_cast<size_t>(stored));
        for (int i = 0; i < count; ++i) {
            const int fill = fillReader != nullptr ? fillReader() : readCharField();
            if (fill < 0) break;
            if (i < stored) fills[i] = static_cast<uint8_t>(fill);
        }
    }
    skipToRecordEnd();
    acceptToken(TOKEN_EXTENDED_TAB_MAP);
    return stored;
}

int readCharacterRecord(int targetPage) {
    const int page = readDecimalField();
    const int character = readHexField();
    if (page == targetPage) {
        skipToRecordEnd();
        skipFallbackChar();
        return character;
    }
    return translateCharRecord(character, page, targetPage);
}

int translateCharRecord(int character, int page, int targetPage) {
    int translated = -1;
    if (findCodePageColumn(page) >= 0) {
        if (page != targetPage && (character >= 0x80 || page == CODE_PAGE_PRIVATE))
            translated = convertCodePageChar(page, targetPage, character);
        else
            translated = character;
    }
    skipRestOfRecord();
    if (translated > 0) {
        skipFallbackChar();
        return translated;
    }
    if (peekNextToken(TOKEN_FALLBACK_CHARACTER) == 0) {
        consumeRecordStart();
        int fallback = readHexField();
        if (fallback >= 0 && targetPage != CODE_PAGE_PC) fallback = convertCodePageChar(CODE_PAGE_PC, targetPage, fallback);
        skipRestOfRecord();
        return fallback;
    }
    const int b = getByte();
    if (b >= 0x20) return b;
    if (b >= 0) ungetByte(b);
    return -1;
}

int skipFallbackChar() {
    if (peekNextToken(TOKEN_FALLBACK_CHARACTER) == 0) return acceptToken(TOKEN_FALLBACK_CHARACTER) == 0 ? 1 : 0;
    if (peekNextToken(TOKEN_EXTENDED_CHARACTER) == 0) return acceptToken(TOKEN_EXTENDED_CHARACTER) == 0 ? 1 : 0;
    const int b = getByte();
    if (b >= 0x20) return b;
    if (b >= 0) ungetByte(b);
    return 0;
}

int fillToTabStop(int left, int current, int measureOnly, int alignment, int* fill) {
    const TabStopTable& t = docStream.tabStops;
    int fillChar = BLANK;
    const int target = left + current;
    int stop = -1;
    for (int i = 0; i < t.count; ++i) {
        if (t.positions[i] > target) {
            stop = i;
            break;
        }
    }
    int distance;
    if (stop < 0) {
        distance = 5 - current % 5;
    } else {
        const int kind = alignment == 'C' || alignment == 'D' || alignment == 'R' ? alignment : t.kinds[stop];
        if (t.fills[stop] != 0) fillChar = t.fills[stop];
        distance = t.positions[stop] - target;
        if (distance < 1) distance = 1;
        if (kind != 'N') {
            const int count = measureComingField(kind);
            if (kind == 'R')
                distance = count > 0 ? distance - count + 1 : distance;
            else if (kind == 'C')
                distance -= count / 2;
            else
                distance -= count;
            if (distance < 0) distance = 0;
        }
    }
    if (!measureOnly) {
        for (int i = 0; i < distance; ++i) {
            putByte(fillChar);
            addOutputCount(1);
        }
    }
    if (fill != nullptr) *fill = fillChar;
    return distance;
}

int advanceToTabStop(int left, int current, int measureOnly, int alignment) {
    return fillToTabStop(left, current, measureOnly, alignment, nullptr);
}
