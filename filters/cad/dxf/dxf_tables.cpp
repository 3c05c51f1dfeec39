// The DXF reader's header variables and Global Settings, the layer table, the
// block definitions and the expansion of block references.
#include <cctype>
#include <cmath>
#include <cstring>

#include "filters/cad/dxf/dxfreader.h"
#include "gfxformat/gfxio.h"
#include "gfxlib/geometry.h"
#include "kernel/codepage.h"
#include "kernel/vbuf.h"

namespace dxf {

namespace {

DxfGroup& grp() { return dxfReader.group; }

}  // namespace

// ---- header -------------------------------------------------------------------------------

void readExtentVariable(DxfReaderContext& context, bool minimum) {
    readHeaderVariableGroups(context);
    double* point = minimum ? dxfReader.extMin : dxfReader.extMax;
    point[0] = grp().reals[10];
    point[1] = grp().reals[20];
    (minimum ? dxfReader.extMinSeen : dxfReader.extMaxSeen) = true;
}

void readSplineFrameVariable(DxfReaderContext& context) {
    readHeaderVariableGroups(context);
    context.splineFrame = grp().integers[70];
}

void readTileModeVariable(DxfReaderContext& context) {
    readHeaderVariableGroups(context);
    context.tileMode = grp().integers[70];
}

void readCodePageVariable(DxfReaderContext& context) {
    readHeaderVariableGroups(context);
    dxfReader.codePage = codePageOfDrawing(grp().strings[3]);
}

void readVersionVariable(DxfReaderContext& context) {
    readHeaderVariableGroups(context);
    const char* v = grp().strings[1];
    dxfReader.utf8Text = std::strncmp(v, "AC", 2) == 0 && std::strlen(v) == 6 && std::strcmp(v, "AC1021") >= 0;
}

void convertDrawingText(char* text) {
    char* out = text;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p;) {
        int c = *p++;
        if (c < 0x80) {
            *out++ = static_cast<char>(c);
            continue;
        }
        int page = dxfReader.codePage;
        if (dxfReader.utf8Text) {
            // One character of two, three or four bytes; Latin-1's are those of page 8591.
            const int extra = c >= 0xF0 && c < 0xF8 ? 3 : c >= 0xE0 ? 2 : c >= 0xC2 && c < 0xE0 ? 1 : -1;
            int code = extra == 1 ? c & 0x1F : extra == 2 ? c & 0x0F : c & 0x07;
            int k = 0;
            for (; k < extra && (p[k] & 0xC0) == 0x80; ++k) code = code << 6 | (p[k] & 0x3F);
            if (extra < 0 || k < extra) {
                *out++ = '_';
                continue;
            }
            p += extra;
            c = code >= 0xA0 && code <= 0xFF ? code : -1;
            page = 8591;
        }
        const int converted = c < 0 ? -1 : convertCodePageChar(page, CODE_PAGE_PC, c);
        *out++ = static_cast<char>(converted > 0 ? converted : '_');
    }
    *out = '\0';
}

uint16_t codePageOfDrawing(const char* name) {
    struct Row {
        const char* name;
        uint16_t page;
    };
    // The Windows page 1252 is ISO 8859-1 with the Windows additions: the table's 819.
    static const Row pages[] = {
        {"ANSI_1252", 819}, {"ANSI_1250", 1250}, {"DOS437", 437},     {"DOS850", 850},
        {"DOS852", 852},    {"ISO8859-1", 8591}, {"ISO8859_1", 8591}, {"ISO8859-2", 8592},
        {"ISO8859_2", 8592}, {"MAC-ROMAN", 9999}, {"MACINTOSH", 9999},
    };
    for (const Row& row : pages) {
        size_t i = 0;
        while (row.name[i] && std::toupper(static_cast<unsigned char>(name[i])) == row.name[i]) ++i;
        if (row.name[i] == '\0' && name[i] == '\0') return row.page;
    }
    return CODE_PAGE_PC;
}

void writeGlobalSettings(DxfReaderContext& context) {
    char text[cadtext::NUMBER_BUFFER_AREA];
    putEntityText("<1000,", cadtext::formatShort(context.integerBits, text));
    putEntityText(",", cadtext::formatIgesReal(context.maximumCoordinate, text, 0));
    putEntityText(",,", cadtext::formatIgesReal(context.modelScale, text, 0));
    putEntityText(",32768,10.0,", "INCH>\n");
    dxfReader.globalSettingsWritten = true;
}

// ---- layers -----------------------------------------------------------------------------------

void readLayerTable(DxfReaderContext& context) {
    DxfGroup& g = grp();
    // The entry count that follows the name is not trusted: the table grows with its entries.
    readDxfGroup();
    dxfReader.layerTableMade = true;
    while (g.code != DXF_END_OF_INPUT) {
        if (g.code != 0) {
            readDxfGroup();
        } else if (std::strcmp(g.value, "ENDTAB") == 0) {
            break;
        } else if (std::strcmp(g.value, "LAYER") == 0) {
            readEntityGroups(context);
            DxfLayerEntry entry{g.strings[2], g.integers[70], g.integers[62]};
            if (dxfReader.layerIndex.emplace(entry.name, dxfReader.layers.size()).second)
                dxfReader.layers.push_back(std::move(entry));
        } else {
            readDxfGroup();
        }
    }
}

void lookUpLayer() {
    DxfGroup& g = grp();
    DxfReaderState& r = dxfReader;
    // Entities of one layer mostly follow each other: the last answer is kept.
    if (r.lastLayerTableSize != r.layers.size() || !sameText(r.lastLayerName, g.strings[8])) {
        auto found = r.layerIndex.find(g.strings[8]);
        r.lastLayerEntry = found == r.layerIndex.end() ? SIZE_MAX : found->second;
        r.lastLayerTableSize = r.layers.size();
        std::strcpy(r.lastLayerName, g.strings[8]);
    }
    if (r.lastLayerEntry == SIZE_MAX) return;
    const DxfLayerEntry& layer = r.layers[r.lastLayerEntry];
    g.integers[62] = layer.colour;
    g.layerBlankFlag = layer.flags & 1;
}

// ---- blocks ------------------------------------------------------------------------------------

void recordBlockDefinition(DxfReaderContext&) {
    DxfGroup& g = grp();
    do readDxfGroup();
    while (g.code != 2 && g.code != 0 && g.code != DXF_END_OF_INPUT);
    if (g.code != 2) return;
    DxfPosition at = tellDxfPosition();
    if (dxfReader.blockIndex.emplace(g.value, dxfReader.blocks.size()).second)
        dxfReader.blocks.push_back(DxfBlockEntry{g.value, at.offset, at.pendingCr, false});
}

void copyReaderContext(DxfReaderContext& destination, const DxfReaderContext& source) { destination = source; }

void multiplyMatrix4(double result[4][4], const double first[4][4], const double second[4][4]) {
    double r[4][4];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            r[i][j] = 0.0;
            for (int k = 0; k < 4; ++k) r[i][j] += first[i][k] * second[k][j];
        }
    std::memcpy(result, r, sizeof r);
}

void convertBlockEntities(DxfReaderContext& context) {
    DxfGroup& g = grp();
    while (g.code != DXF_END_OF_INPUT) {
        if (g.code == 0) {
            if (sameText(g.value, "ENDBLK")) break;
            dispatchEntity(context);
        } else {
            readDxfGroup();
        }
    }
}

void convertInsert(DxfReaderContext& context) {
    DxfGroup& g = grp();
    DxfPosition insertAt = tellDxfPosition();
    readEntityGroups(context);
    if (dxfReader.passMode != PASS_GEOMETRY || dxfReader.budgetSpent) return;
    auto found = dxfReader.blockIndex.find(g.strings[2]);
    if (found == dxfReader.blockIndex.end()) return;
    size_t blockNumber = found->second;
    // A block being expanded, or one nested too deep, is not expanded again.
    if (dxfReader.blocks[blockNumber].expanding || context.depth >= DXF_NESTING_MAX) return;

    double R[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    double n[3] = {g.extrusion[0], g.extrusion[1], g.extrusion[2]};
    normalizeVector(n);
    if (g.extrusionFlag && (n[0] != 0.0 || n[1] != 0.0 || n[2] < 0.0)) {
        double x[3], y[3], z[3];
        ocsAxes(n, g.extrusionFlag, x, y, z);
        for (int i = 0; i < 3; ++i) {
            R[i][0] = x[i];
            R[i][1] = y[i];
            R[i][2] = z[i];
        }
    }
    double sx = g.reals[41] != 0.0 ? g.reals[41] : 1.0;
    double sy = g.reals[42] != 0.0 ? g.reals[42] : 1.0;
    double sz = g.reals[43] != 0.0 ? g.reals[43] : 1.0;
    double a = g.reals[50] * DEGREES_TO_RADIANS;
    double c = computeCosine(a), s = computeSine(a);
    const double* t = context.translation;
    double M[4][4] = {{sx * c, -sy * s, 0, t[0] + g.reals[10]},
                      {sx * s, sy * c, 0, t[1] + g.reals[20]},
                      {0, 0, sz, t[2] + g.reals[30]},
                      {0, 0, 0, 1}};
    double P[4][4];
    multiplyMatrix4(P, R, M);

    EntityHeader header;
    initEntityHeader(header, context);
    header.entityNumber = 124;
    header.colourNumber = 0;
    context.parameterSpool = createVirtualBuffer(DXF_SPOOL_SIZE);
    pushParameterReals(context, &P[0][0], 12);
    finishEntity(context, header);

    initEntityHeader(header, context);
    header.entityNumber = 408;
    header.hierarchy = 1;
    context.parameterSpool = createVirtualBuffer(DXF_SPOOL_SIZE);
    pushParameterText(context, ",0.0,0.0,0.0,1.0,");
    finishEntity(context, header);

    const DxfBlockEntry& block = dxfReader.blocks[blockNumber];
    seekDxfPosition(DxfPosition{block.position, block.pendingCr});
    g.code = 0;
    readEntityGroups(context);
    DxfReaderContext inner;
    copyReaderContext(inner, context);
    inner.translation[0] = -g.reals[10];
    inner.translation[1] = -g.reals[20];
    inner.translation[2] = -g.reals[30];
    inner.subordinateSwitch = 1;
    inner.parameterSpool = -1;
    inner.depth = context.depth + 1;
    dxfReader.blocks[blockNumber].expanding = true;
    convertBlockEntities(inner);
    dxfReader.blocks[blockNumber].expanding = false;

    seekDxfPosition(insertAt);
    g.code = 0;
    skipDxfEntity(context);
    putEntityText(">", "\n");
}

}  // namespace dxf
