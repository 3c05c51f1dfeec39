// The XPM reader: the values line, the colour lines and the rows, each the
// next line that begins with a double quote (comments and other lines between
// them are skipped), into one raster record of 1, 4 or 8 bits per pixel with a
// colour table. Lines are read with a bound: nothing of a line is stored past
// its buffer.
#include <cstring>

#include "filters/raster/xpm/xpm.h"
#include "gfxformat/emit.h"
#include "gfxformat/filter.h"
#include "gfxformat/format.h"
#include "gfxformat/gfxio.h"
#include "kernel/kernel.h"

XpmReaderState xpmReader;

namespace {

constexpr uint32_t KEY_INDEX_ENTRIES = 65536;
constexpr uint32_t HASH_SLOTS = 2 * XPM_COLOURS_MAX;
constexpr uint64_t NUMBER_MAX = 0xFFFFFFFFull + 1;  // every larger value reads as this

XpmReaderState& rd() { return xpmReader; }

// The next byte; -1 at the end of the file, which is then kept.
int next() {
    int c = getGraphicsByte();
    if (c < 0) rd().ended = true;
    return c;
}

// Drops the rest of the line.
void skipLine() {
    for (int c; (c = next()) >= 0 && c != '\n';) {
    }
}

// The next line without its line feed, at most XPM_LINE_MAX bytes of it kept;
// false at the end of the file.
bool readLine(char* line, size_t* length) {
    size_t n = 0;
    int c = next();
    if (c < 0) return false;
    for (; c >= 0 && c != '\n'; c = next())
        if (n < XPM_LINE_MAX) line[n++] = static_cast<char>(c);
    *length = n;
    return true;
}

// The next line that begins with a double quote; false at the end of the file.
bool readQuotedLine(char* line, size_t* length) {
    while (readLine(line, length))
        if (*length > 0 && line[0] == '"') return true;
    return false;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isBlank(char c) { return c == ' ' || c == '\t'; }

// A decimal number at p; false when none begins there.
bool readNumber(const char*& p, const char* end, uint64_t* value) {
    if (p == end || !isDigit(*p)) return false;
    uint64_t v = 0;
    for (; p < end && isDigit(*p); ++p) {
        v = v * 10 + static_cast<uint64_t>(*p - '0');
        if (v > NUMBER_MAX) v = NUMBER_MAX;
    }
    *value = v;
    return true;
}

uint32_t keyCode(const char* key, uint32_t keyLength) {
    uint32_t code = static_cast<unsigned char>(key[0]);
    if (keyLength == 2) code |= uint32_t{static_cast<unsigned char>(key[1])} << 8;
    return code;
}

uint32_t keyHash(const char* key, uint32_t keyLength) {
    uint32_t h = 2166136261u;
    for (uint32_t i = 0; i < keyLength; ++i) h = (h ^ static_cast<unsigned char>(key[i])) * 16777619u;
    return h % HASH_SLOTS;
}

// The index a key that matches no colour line takes: the number of colours,
// within the pixel's bits.
uint16_t unknownIndex() {
    const XpmReaderState& s = rd();
    return static_cast<uint16_t>(s.colourCount & ((1u << s.bits) - 1));
}

// The table from key to the first colour line with that key.
bool buildKeyIndex() {
    XpmReaderState& s = rd();
    const uint16_t unknown = unknownIndex();
    if (s.keyLength <= 2) {
        s.keyIndex = static_cast<uint16_t*>(allocTracked(KEY_INDEX_ENTRIES * sizeof(uint16_t)));
        if (s.keyIndex == nullptr) return false;
        for (uint32_t i = 0; i < KEY_INDEX_ENTRIES; ++i) s.keyIndex[i] = unknown;
        for (uint32_t i = s.colourCount; i-- > 0;) s.keyIndex[keyCode(s.keys[i], s.keyLength)] = static_cast<uint16_t>(i);
        return true;
    }
    for (int16_t& slot : s.hashSlots) slot = -1;
    for (uint32_t i = 0; i < s.colourCount; ++i) {
        uint32_t h = keyHash(s.keys[i], s.keyLength);
        while (s.hashSlots[h] >= 0 && std::memcmp(s.keys[s.hashSlots[h]], s.keys[i], s.keyLength) != 0)
            h = (h + 1) % HASH_SLOTS;
        if (s.hashSlots[h] < 0) s.hashSlots[h] = static_cast<int16_t>(i);
    }
    return true;
}

uint16_t lookUpKey(const char* key) {
    const XpmReaderState& s = rd();
    if (s.keyLength <= 2) return s.keyIndex[keyCode(key, s.keyLength)];
    for (uint32_t h = keyHash(key, s.keyLength); s.hashSlots[h] >= 0; h = (h + 1) % HASH_SLOTS)
        if (std::memcmp(s.keys[s.hashSlots[h]], key, s.keyLength) == 0) return static_cast<uint16_t>(s.hashSlots[h]);
    return unknownIndex();
}

// Goes to the next line that begins with a double quote, past the quote; false
// at the end of the file.
bool findRowLine() {
    for (;;) {
        int c = next();
        if (c < 0) return false;
        if (c == '"') return true;
        if (c != '\n') skipLine();
    }
}

// One row's pixels, an index a byte. A row that ends early (its closing
// quote, its line end or the file's end) leaves its other pixels 0.
void readRowKeys(uint8_t* pixels) {
    XpmReaderState& s = rd();
    const uint32_t k = s.keyLength;
    // Keys of no characters: every pixel is colour 0.
    if (k == 0) {
        skipLine();
        return;
    }
    auto rowEnds = [](int c) { return c < 0 || c == '"' || c == '\n'; };
    int c = 0;
    if (k <= 2) {
        const uint16_t* table = s.keyIndex;
        for (uint32_t x = 0; x < s.width; ++x) {
            c = next();
            if (rowEnds(c)) break;
            uint32_t code = static_cast<uint32_t>(c);
            if (k == 2) {
                c = next();
                if (rowEnds(c)) break;
                code |= static_cast<uint32_t>(c) << 8;
            }
            pixels[x] = static_cast<uint8_t>(table[code]);
        }
    } else {
        char key[XPM_KEY_MAX];
        for (uint32_t x = 0; x < s.width; ++x) {
            uint32_t i = 0;
            for (; i < k && !rowEnds(c = next()); ++i) key[i] = static_cast<char>(c);
            if (i < k) break;
            pixels[x] = static_cast<uint8_t>(lookUpKey(key));
        }
    }
    if (c >= 0 && c != '\n') skipLine();
}

// Pixels of 1 or 4 bits packed from the top bits of each byte down.
void packRow(const uint8_t* pixels, uint8_t* row, uint32_t width, uint16_t bits) {
    const uint32_t perByte = 8 / bits;
    for (uint32_t x = 0, at = 0; x < width; x += perByte, ++at) {
        uint32_t byte = 0;
        for (uint32_t i = 0; i < perByte; ++i) byte = (byte << bits) | (x + i < width ? pixels[x + i] : 0);
        row[at] = static_cast<uint8_t>(byte);
    }
}

void releaseReader() {
    XpmReaderState& s = rd();
    if (s.keyIndex) freeTracked(s.keyIndex);
    if (s.pixels) freeTracked(s.pixels);
    if (s.row) freeTracked(s.row);
    s.keyIndex = nullptr;
    s.pixels = s.row = nullptr;
}

int xpmReaderConverter(const GraphicsConverterCall&) { return runXpmReader(); }

}  // namespace

void resetXpmReaderState() { xpmReader = XpmReaderState{}; }

int readXpmValues() {
    XpmReaderState& s = rd();
    char line[XPM_LINE_MAX];
    size_t length = 0;
    if (!readQuotedLine(line, &length)) return EXIT_NOT_GRAPHICS;
    const char* p = line;
    const char* end = line + length;
    while (p < end && !isDigit(*p)) ++p;
    uint64_t values[4];
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (p == end || !isBlank(*p)) return EXIT_NOT_GRAPHICS;
            while (p < end && isBlank(*p)) ++p;
        }
        if (!readNumber(p, end, &values[i])) return EXIT_NOT_GRAPHICS;
    }
    if (values[0] > XPM_SIDE_MAX || values[1] > XPM_SIDE_MAX || values[2] > XPM_COLOURS_MAX)
        return EXIT_NOTHING_TO_CONVERT;
    if (values[0] == 0 || values[1] == 0 || values[3] > XPM_KEY_MAX || (values[3] == 0 && values[2] > 1))
        return EXIT_NOT_GRAPHICS;
    s.width = static_cast<uint32_t>(values[0]);
    s.height = static_cast<uint32_t>(values[1]);
    s.colourCount = static_cast<uint32_t>(values[2]);
    s.keyLength = static_cast<uint32_t>(values[3]);
    s.bits = s.colourCount <= 2 ? 1 : s.colourCount <= 16 ? 4 : 8;
    return 0;
}

int readXpmColourLines() {
    XpmReaderState& s = rd();
    char line[XPM_LINE_MAX];
    for (uint32_t i = 0; i < s.colourCount; ++i) {
        size_t length = 0;
        if (!readQuotedLine(line, &length)) return EXIT_NOT_GRAPHICS;
        for (uint32_t k = 0; k < s.keyLength; ++k) s.keys[i][k] = 1 + k < length ? line[1 + k] : '\0';
        parseXpmColour(line, length, s.keyLength, s.colours[i]);
    }
    return 0;
}

void readXpmRows() {
    XpmReaderState& s = rd();
    const uint32_t rowBytes = (s.width * s.bits + 7) / 8;
    for (uint32_t y = 0; y < s.height && !s.ended; ++y) {
        if (!findRowLine()) break;
        std::memset(s.pixels, 0, s.width);
        readRowKeys(s.pixels);
        if (s.bits == 8) {
            putRasterRow(s.pixels, rowBytes);
            continue;
        }
        packRow(s.pixels, s.row, s.width, s.bits);
        putRasterRow(s.row, rowBytes);
    }
}

int runXpmReader() {
    XpmReaderState& s = rd();
    int code = readXpmValues();
    if (code == 0) code = readXpmColourLines();
    if (code != 0) return code;

    if (graphicsFilter.pictureRequest > 0) {
        fillPictureRecord(XPM_RESOLUTION, static_cast<uint16_t>(s.width), static_cast<uint16_t>(s.height), s.bits,
                          1, 2, 0);
        return 0;
    }

    // The raster has to fit one record.
    const uint64_t rowBytes = (uint64_t{s.width} * s.bits + 7) / 8;
    const uint64_t packed = rowBytes + (rowBytes + RASTER_FIXED_LITERAL_MAX - 1) / RASTER_FIXED_LITERAL_MAX;
    if (packed * s.height > RECORD_LENGTH_MAX - RASTER_HEADER_SIZE) return EXIT_NOTHING_TO_CONVERT;

    s.pixels = static_cast<uint8_t*>(allocTracked(s.width));
    s.row = static_cast<uint8_t*>(allocTracked(static_cast<size_t>(rowBytes)));
    if (s.pixels == nullptr || s.row == nullptr || !buildKeyIndex()) {
        releaseReader();
        return EXIT_NO_MEMORY;
    }

    emitHeader();
    emitFrame(XPM_MODULE, XPM_RESOLUTION, 0, 0, static_cast<int16_t>(uint16_t(s.width)),
              static_cast<int16_t>(uint16_t(s.height)));
    const uint32_t entries = 1u << s.bits;
    uint16_t table[XPM_COLOURS_MAX][3] = {};
    std::memcpy(table, s.colours, sizeof table[0] * s.colourCount);
    emitColourTable(static_cast<uint16_t>(entries), &table[0][0]);
    beginRaster();
    beginFixedRaster(s.width, s.height, XPM_RESOLUTION, XPM_RESOLUTION, s.bits);
    readXpmRows();
    endRaster(s.width, s.height, XPM_RESOLUTION, XPM_RESOLUTION, s.bits);
    releaseReader();
    emitEnd();
    return 0;
}

int startXpmReader(int argc, char** argv) {
    resetXpmReaderState();
    return runGraphicsFilter(argc, argv, *findGraphicsFilterRow("xpm-reader"), xpmReaderConverter);
}
