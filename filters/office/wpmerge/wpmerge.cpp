// The WordPerfect 5.1 merge data writer.
#include "filters/office/wpmerge/wpmerge.h"

#include <cstring>
#include <iterator>

#include "docstream/records.h"
#include "docstream/vocabulary.h"
#include "filters/office/dbinput/dbinput.h"
#include "kernel/kernel.h"
#include "kernel/stream.h"
#include "kernel/vbuf.h"

namespace wpmerge {

using namespace dbinput;

// The file identifier (0xFF "WPC", the document area at 184, a merge file of
// version 0.1, unencrypted), then a prefix index block of five packets, the
// initial font "Courier 10cpi" among them.
const uint8_t FILE_PREFIX[PREFIX_SIZE] = {
    0xFF, 0x57, 0x50, 0x43, 0xB8, 0x00, 0x00, 0x00, 0x01, 0x0A, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00,
    0xFB, 0xFF, 0x05, 0x00, 0x32, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07, 0x00, 0x0E, 0x00, 0x00, 0x00,
    0x42, 0x00, 0x00, 0x00, 0x06, 0x00, 0x10, 0x00, 0x00, 0x00, 0x50, 0x00, 0x00, 0x00, 0x0F, 0x00,
    0x56, 0x00, 0x00, 0x00, 0x60, 0x00, 0x00, 0x00, 0x08, 0x00, 0x02, 0x00, 0x00, 0x00, 0xB6, 0x00,
    0x00, 0x00, 0x43, 0x6F, 0x75, 0x72, 0x69, 0x65, 0x72, 0x20, 0x31, 0x30, 0x63, 0x70, 0x69, 0x00,
    0x08, 0x00, 0x7C, 0x00, 0x78, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0xFF, 0xFF, 0x89, 0x00, 0x3F, 0x00, 0x78, 0x00, 0x78, 0x00, 0x78, 0x00, 0x2C, 0x01,
    0x01, 0x00, 0x00, 0x00, 0x00, 0xDB, 0x6B, 0xF4, 0x01, 0x78, 0x00, 0xFE, 0x15, 0x36, 0x10, 0x58,
    0x07, 0x00, 0x00, 0x00, 0x04, 0x11, 0x40, 0xC9, 0x00, 0x93, 0x38, 0xC7, 0x11, 0x3B, 0x00, 0x58,
    0x02, 0x40, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF,
    0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0x00, 0x00,
};
const uint8_t FIELD_NAMES_CODE[8] = {0xDE, 0x62, 0x04, 0x00, 0x04, 0x00, 0x62, 0xDE};
const uint8_t END_OF_FIELD_CODE[8] = {0xDE, 0x31, 0x04, 0x00, 0x04, 0x00, 0x31, 0xDE};
const uint8_t END_OF_RECORD_CODE[10] = {0xDE, 0x34, 0x06, 0x00, 0x00, 0x00, 0x06, 0x00, 0x34, 0xDE};

Selection selection;

namespace {

constexpr uint8_t NAME_END = '~';
constexpr uint8_t LINE_FEED = 0x0A;
constexpr uint8_t PAGE_BREAK = 0x0C;
constexpr size_t COMPARE_BUFFER_SIZE = 512;

// ---- character sets -----------------------------------------------------------------
// Code page 437 characters and their codes in one WordPerfect set; the sets
// are searched in the order of CHARACTER_SETS.
struct CharacterPair {
    uint8_t character;
    uint8_t code;
};
struct CharacterSet {
    uint8_t set;
    const CharacterPair* pairs;
    size_t count;
};

constexpr CharacterPair SET3[] = {
    {0xB0, 0},  {0xB1, 1},  {0xB2, 2},  {0xDB, 3},  {0xDD, 4},  {0xDF, 5},  {0xDE, 6},  {0xDC, 7},
    {0xC4, 8},  {0xB3, 9},  {0xDA, 10}, {0xBF, 11}, {0xD9, 12}, {0xC0, 13}, {0xC3, 14}, {0xC2, 15},
    {0xB4, 16}, {0xC1, 17}, {0xC5, 18}, {0xCD, 19}, {0xBA, 20}, {0xC9, 21}, {0xBB, 22}, {0xBC, 23},
    {0xC8, 24}, {0xCC, 25}, {0xCB, 26}, {0xB9, 27}, {0xCA, 28}, {0xCE, 29}, {0xD5, 30}, {0xB8, 31},
    {0xBE, 32}, {0xD4, 33}, {0xD6, 34}, {0xB7, 35}, {0xBD, 36}, {0xD3, 37}, {0xC6, 38}, {0xD2, 39},
    {0xB5, 40}, {0xD0, 41}, {0xC7, 42}, {0xD1, 43}, {0xB6, 44}, {0xCF, 45}, {0xD7, 46}, {0xD8, 47},
};
constexpr CharacterPair SET1[] = {
    {0xE1, 23}, {0xA0, 27}, {0x83, 29}, {0x8E, 30}, {0x84, 31}, {0x85, 33}, {0x8F, 34}, {0x86, 35},
    {0x92, 36}, {0x91, 37}, {0x80, 38}, {0x87, 39}, {0x90, 40}, {0x82, 41}, {0x88, 43}, {0x89, 45},
    {0x8A, 47}, {0xA1, 49}, {0x8C, 51}, {0x8B, 53}, {0x8D, 55}, {0xA5, 56}, {0xA4, 57}, {0xA2, 59},
    {0x93, 61}, {0x99, 62}, {0x94, 63}, {0x95, 65}, {0xA3, 67}, {0x96, 69}, {0x9A, 70}, {0x81, 71},
    {0x97, 73}, {0x4F, 80}, {0x6F, 81}, {0x98, 139},
};
constexpr CharacterPair SET4[] = {
    {0x07, 0},  {0x09, 1},  {0xFE, 2},  {0x14, 5},  {0x15, 6},  {0xAD, 7},  {0xA8, 8},
    {0xAE, 9},  {0xAF, 10}, {0x9C, 11}, {0x9D, 12}, {0x9E, 13}, {0x9F, 14}, {0xA6, 15},
    {0xA7, 16}, {0xAB, 17}, {0xAC, 18}, {0x9B, 19}, {0xFD, 20}, {0xFC, 21},
};
constexpr CharacterPair SET5[] = {
    {0x03, 0}, {0x04, 1}, {0x05, 2},  {0x06, 3},  {0x0B, 4},  {0x0C, 5},  {0x0F, 6},  {0x01, 7},  {0x02, 8},
    {0x0D, 9}, {0x0E, 10}, {0x16, 11}, {0x13, 13}, {0x17, 15}, {0xA9, 16}, {0x1C, 17}, {0x08, 18}, {0x0A, 19},
};
constexpr CharacterPair SET6[] = {
    {0xF1, 1},  {0xF3, 2},  {0xF2, 3},  {0xF6, 8},  {0xB3, 9},  {0xF7, 13}, {0xF0, 14}, {0xEF, 16},
    {0xEC, 19}, {0xAA, 20}, {0x1A, 21}, {0x1B, 22}, {0x18, 23}, {0x19, 24}, {0x1D, 25}, {0x12, 26},
    {0x10, 27}, {0x11, 28}, {0x1E, 29}, {0x1F, 30}, {0xF9, 31}, {0xFA, 32}, {0xF8, 36},
};
constexpr CharacterPair SET7[] = {{0xF4, 0}, {0xF5, 1}, {0xFB, 4}};
constexpr CharacterPair SET8[] = {
    {0xE0, 1},  {0xE1, 3},  {0xE2, 6},  {0xEB, 9},  {0xEE, 11}, {0xE9, 16}, {0xE6, 25},
    {0xE3, 33}, {0xE4, 36}, {0xE5, 37}, {0xE7, 41}, {0xE8, 44}, {0xED, 45}, {0xEA, 50},
};
constexpr CharacterSet CHARACTER_SETS[] = {
    {3, SET3, std::size(SET3)}, {1, SET1, std::size(SET1)}, {4, SET4, std::size(SET4)},
    {5, SET5, std::size(SET5)}, {6, SET6, std::size(SET6)}, {7, SET7, std::size(SET7)},
    {8, SET8, std::size(SET8)},
};

// The first hit of every character, made once: set 0 means none.
struct CharacterMap {
    uint8_t set[256] = {};
    uint8_t code[256] = {};
    constexpr CharacterMap() {
        for (const CharacterSet& s : CHARACTER_SETS)
            for (size_t i = 0; i < s.count; ++i) {
                const uint8_t c = s.pairs[i].character;
                if (set[c] == 0) {
                    set[c] = s.set;
                    code[c] = s.pairs[i].code;
                }
            }
    }
};
constexpr CharacterMap CHARACTER_MAP;

void putBytes(const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) putByte(bytes[i]);
}

void putPcCharacter(uint16_t value, void*) {
    uint8_t set, code;
    if (!mapPcCharacter(value, set, code)) {
        putByte(UNMAPPED_CHARACTER);
        return;
    }
    putByte(EXTENDED_CHARACTER);
    putByte(code);
    putByte(set);
    putByte(EXTENDED_CHARACTER);
}

// ---- selection tokens ---------------------------------------------------------------

enum class TokenKind : uint8_t { Quoted, Operator, Word };

bool isOperatorChar(char c) { return c != '\0' && std::strchr("&()<=>|", c) != nullptr; }
bool isLineEnd(char c) { return c == '\r' || c == '\n'; }

// The next token of the text into token (cut at TOKEN_MAX characters); the
// position after it, or null at the end.
const char* nextToken(const char* p, char* token, TokenKind& kind) {
    while (*p == ' ' || *p == '\t' || isLineEnd(*p)) ++p;
    if (*p == '\0') return nullptr;
    size_t n = 0;
    auto keep = [&](char c) {
        if (n < TOKEN_MAX) token[n++] = c;
    };
    if (*p == '"') {
        kind = TokenKind::Quoted;
        for (++p; *p != '\0'; ++p) {
            if (*p == '"') {
                if (p[1] != '"') {
                    ++p;
                    break;
                }
                ++p;  // "" stands for one quote
            }
            keep(*p);
        }
    } else if (isOperatorChar(*p)) {
        kind = TokenKind::Operator;
        for (; isOperatorChar(*p); ++p) keep(*p);
    } else {
        kind = TokenKind::Word;
        size_t kept = 0;  // up to the last character that is not a blank
        for (; *p != '\0' && !isOperatorChar(*p) && !isLineEnd(*p); ++p) {
            keep(*p);
            if (*p != ' ' && *p != '\t') kept = n;
        }
        n = kept;
    }
    token[n] = '\0';
    return p;
}

uint16_t operatorOf(const char* token) {
    static const char* const names[] = {"=", "<>", "<", "<=", ">", ">="};
    for (uint16_t i = 0; i < 6; ++i)
        if (std::strcmp(token, names[i]) == 0) return static_cast<uint16_t>(OP_EQUAL + i);
    return OP_NONE;
}

constexpr int16_t NO_FIELD = -1;
constexpr int16_t BAD_FIELD = -2;  // named by a number outside 1..n

// The field a word names: F or f and digits by number, else by name; NO_FIELD
// when the word names none.
int16_t fieldOfWord(const char* word) {
    if ((word[0] == 'F' || word[0] == 'f') && word[1] >= '0' && word[1] <= '9') {
        uint32_t number = 0;
        for (const char* p = word + 1; *p; ++p)
            if (*p >= '0' && *p <= '9' && number < 100000) number = number * 10 + static_cast<uint32_t>(*p - '0');
        return number >= 1 && number <= dbState.count ? static_cast<int16_t>(number - 1) : BAD_FIELD;
    }
    for (uint16_t i = 0; i < dbState.count && i < 0x7FFF; ++i)
        if (std::strcmp(word, dbState.fields[i].name) == 0) return static_cast<int16_t>(i);
    return NO_FIELD;
}

bool complete(const SelectionCondition& c) { return c.field != NO_FIELD && c.hasValue; }

void keepCondition(const SelectionCondition& c) {
    if (c.field == BAD_FIELD || selection.count >= MAX_CONDITIONS) return;
    SelectionCondition& k = selection.conditions[selection.count++];
    k = c;
    k.numeric = dbState.fields[c.field].type == TYPE_NUMERIC ? 1 : 0;
}

int hexDigit(int b) {
    if (b >= '0' && b <= '9') return b - '0';
    if (b >= 'A' && b <= 'F') return b - 'A' + 10;
    if (b >= 'a' && b <= 'f') return b - 'a' + 10;
    return -1;
}

// ---- comparison ---------------------------------------------------------------------------

// The characters of a field's bytes: plain bytes as they are, a hex-characters
// record as its first character, other records passed over.
struct FieldCharacters {
    enum State : uint8_t { Plain, Escape, Letters, FirstHex, Skip } state = Plain;
    uint8_t letters[3] = {};
    int lettersRead = 0;
    uint32_t depth = 0;
    uint16_t hex = 0;
    bool digits = false;

    // The character the byte completes, or -1.
    int take(int b) {
        switch (state) {
        case Plain:
            if (b == DOC_ESC) {
                state = Escape;
                return -1;
            }
            return b;
        case Escape:
            if (b == DOC_GS) {
                state = Letters;
                lettersRead = 0;
                return -1;
            }
            state = Plain;
            return b;  // an ESC without GS: the ESC is lost, the byte is text
        case Letters:
            letters[lettersRead++] = static_cast<uint8_t>(b);
            if (lettersRead == 3) {
                const char c[3] = {char(letters[0]), char(letters[1]), char(letters[2])};
                state = packTokenCode(c) == TOKEN_PC_CHARACTERS ? FirstHex : Skip;
                depth = 1;
                hex = 0;
                digits = false;
            }
            return -1;
        case FirstHex:
            if (b == DOC_US) {
                state = Skip;
                return hex & 0xFF;
            }
            if (b == DOC_RS) {  // a record without fields has no character
                state = Plain;
                return digits ? hex & 0xFF : -1;
            }
            if (const int d = hexDigit(b); d >= 0) {
                hex = static_cast<uint16_t>(hex * 16 + d);
                digits = true;
            }
            return -1;
        case Skip:
            if (b == DOC_ESC) ++depth;
            else if (b == DOC_RS && --depth == 0) state = Plain;
            return -1;
        }
        return -1;
    }
};

bool conditionHolds(const SelectionCondition& c) {
    int r = compareFieldText(dbState.fields[c.field].buffer, c.value);
    if (r == -2) return false;
    if (c.reversed) r = -r;
    switch (c.op) {
    case OP_EQUAL: return r == 0;
    case OP_NOT_EQUAL: return r != 0;
    case OP_LESS: return r < 0;
    case OP_LESS_EQUAL: return r <= 0;
    case OP_GREATER: return r > 0;
    case OP_GREATER_EQUAL: return r >= 0;
    default: return false;
    }
}

}  // namespace

bool mapPcCharacter(uint16_t character, uint8_t& set, uint8_t& code) {
    if (character > 0xFF || CHARACTER_MAP.set[character] == 0) return false;
    set = CHARACTER_MAP.set[character];
    code = CHARACTER_MAP.code[character];
    return true;
}

// ---- selection ----------------------------------------------------------------------------

void parseSelection(const char* text) {
    selection = Selection{};
    SelectionCondition current;
    char token[TOKEN_MAX + 1];
    TokenKind kind;
    for (const char* p = nextToken(text, token, kind); p; p = nextToken(p, token, kind)) {
        if (kind == TokenKind::Operator) {
            if (std::strcmp(token, "&") == 0 || std::strcmp(token, "|") == 0) {
                current.conjunction = token[0] == '&' ? CONJ_AND : CONJ_OR;
                if (complete(current)) {
                    keepCondition(current);
                    current = SelectionCondition{};
                }
                continue;
            }
            if (const uint16_t op = operatorOf(token)) {
                current.op = op;
                continue;
            }
            // Anything else (parentheses among it) is a word.
        }
        if (kind != TokenKind::Quoted) {
            const int16_t field = fieldOfWord(token);
            if (field != NO_FIELD) {
                current.field = field;
                continue;
            }
        }
        if (current.field == NO_FIELD) current.reversed = 1;
        std::memcpy(current.value, token, std::strlen(token) + 1);
        current.hasValue = true;
    }
    // A condition the text ends inside (no field, value or operator yet) is dropped.
    if (complete(current) && current.op != OP_NONE) keepCondition(current);
    selection.on = selection.count > 0;
}

int compareFieldText(int buffer, const char* value) {
    const int scratch = createVirtualBuffer(COMPARE_BUFFER_SIZE);
    if (scratch < 0) return -2;
    for (int b = readVirtualByte(buffer); b >= 0; b = readVirtualByte(buffer)) pushVirtualByte(b, scratch);
    const auto* v = reinterpret_cast<const uint8_t*>(value);
    size_t at = 0;
    bool matched = false;
    int result = 2;  // undecided
    FieldCharacters characters;
    for (int b = readVirtualByte(scratch); b >= 0; b = readVirtualByte(scratch)) {
        pushVirtualByte(b, buffer);
        if (result != 2) continue;
        const int c = characters.take(b);
        if (c < 0) continue;
        if (v[at] == 0) {
            result = 1;  // the value ended first and the field goes on
        } else if (c != v[at]) {
            result = c < v[at] ? -1 : 1;
        } else {
            matched = true;
            ++at;
        }
    }
    deleteVirtualBuffer(scratch);
    if (result == 2) result = matched ? 0 : -1;
    return result;
}

int recordMatchesSelection() {
    if (!selection.on) return 0;
    bool result = conditionHolds(selection.conditions[0]);
    for (int i = 1; i < selection.count; ++i) {
        const bool next = conditionHolds(selection.conditions[i]);
        result = selection.conditions[i - 1].conjunction == CONJ_AND ? result && next : result || next;
    }
    if (result) return 0;
    clearFieldBuffers();
    return -1;
}

// ---- output ---------------------------------------------------------------------------------

void writeMergeHeader() {
    putBytes(FILE_PREFIX, PREFIX_SIZE);
    putBytes(FIELD_NAMES_CODE, sizeof FIELD_NAMES_CODE);
    for (uint16_t i = 0; i < dbState.count; ++i) {
        if (i > 0) putByte(LINE_FEED);
        for (const char* p = dbState.fields[i].name; *p; ++p) putByte(static_cast<uint8_t>(*p));
        putByte(NAME_END);
    }
    putByte(NAME_END);
    putBytes(END_OF_RECORD_CODE, sizeof END_OF_RECORD_CODE);
    putByte(PAGE_BREAK);
}

void writeMergeRecord() {
    for (uint16_t i = 0; i < dbState.count; ++i) {
        const int buffer = dbState.fields[i].buffer;
        TokenCode code = 0;
        for (int item = readFieldItem(buffer, code); item >= 0; item = readFieldItem(buffer, code)) {
            if (item != FIELD_RECORD) {
                putByte(item);
            } else if (code == TOKEN_PC_CHARACTERS) {
                readHexValues(buffer, putPcCharacter, nullptr);
            } else {
                if (code == TOKEN_HYPHEN) putByte('-');
                skipRestOfRecordFrom(buffer);
            }
        }
        putBytes(END_OF_FIELD_CODE, sizeof END_OF_FIELD_CODE);
        putByte(LINE_FEED);
    }
    putBytes(END_OF_RECORD_CODE, sizeof END_OF_RECORD_CODE);
    putByte(PAGE_BREAK);
}

// ---- the run ------------------------------------------------------------------------------

int runMergeWriter(int argc, char** argv) {
    const int start = startDatabaseInput(argc, argv, Variant::MergeData);
    if (start != 0) return start;
    writeMergeHeader();
    const KernelOptions& o = kernelState.options;
    const bool selecting = o.xListGiven && !o.xList.empty();
    bool parsed = false;
    while (!hasErrorCode()) {
        const int got = dbState.documentMode ? readMergeDocumentRecord() : readMergeDatabaseRecord();
        if (got < 0) break;
        if (selecting) {
            if (!parsed) parseSelection(o.xList.c_str());
            parsed = true;
            if (recordMatchesSelection() < 0) continue;
        }
        writeMergeRecord();
    }
    selection = Selection{};
    finishDatabaseInput();
    return firstErrorCode;
}

void startWordPerfectMergeWriter(int argc, char** argv) { exitFilter(runMergeWriter(argc, argv)); }

}  // namespace wpmerge
