// The writer's run: options, files, the printer description, the pass and
// its end.
#include <cstring>

#include "docstream/dispatch.h"
#include "docstream/exceptions.h"
#include "docstream/records.h"
#include "filters/office/uniplex/writer.h"
#include "kernel/files.h"
#include "kernel/fontwidth.h"
#include "kernel/kernel.h"
#include "kernel/progress.h"
#include "kernel/stream.h"

namespace uniplex {

UniplexWriter writer;

namespace {

constexpr uint32_t STREAM_BUFFER = 2048;
constexpr size_t KEY_MAX = 25;
constexpr size_t VALUE_MAX = 50;
constexpr size_t FONT_NAME_AREA = 30;

struct PrinterFontKey {
    const char* key;
    UniplexPrinterFont font;  // the default
};
constexpr PrinterFontKey PRINTER_FONT_KEYS[PRINTER_FONTS] = {
    {"BoldFontA", {"Times", ATTR_BOLD, 12, 'A'}},     {"BoldFontB", {"Times", ATTR_BOLD, 12, 'B'}},
    {"ItalicFont", {"Times", ATTR_ITALIC, 12, 'I'}},  {"LargeFont", {"Times", 0, 16, 'H'}},
    {"SmallFont", {"Times", 0, 8, 'G'}},              {"PropSmallFont", {"Times", 0, 12, 'O'}},
    {"PropNormalFont", {"Times", 0, 12, 'P'}},        {"FixedSmallFont", {"Courier", 0, 8, 'Q'}},
    {"FixedNormalFont", {"Courier", 0, 12, 'R'}},     {"NormalFont", {"Times", 0, 12, 'S'}},
    {"StandOutFont", {"Times", 0, 12, 'Z'}},
};

bool sameKey(const char* a, const char* b) {
    for (;; ++a, ++b) {
        if (toUpperAscii(static_cast<uint8_t>(*a)) != toUpperAscii(static_cast<uint8_t>(*b))) return false;
        if (*a == 0) return true;
    }
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Copies bytes up to a stop byte (or below the lowest byte allowed); keeps the
// first `max` of them. Answers the position after the copied run.
const char* takeRun(const char* p, char* out, size_t max, const char* stops, uint8_t lowest) {
    size_t n = 0;
    while (*p && static_cast<uint8_t>(*p) >= lowest && !std::strchr(stops, *p)) {
        if (n < max) out[n++] = *p;
        ++p;
    }
    out[n] = 0;
    return p;
}

int16_t decimalOf(const char* text) {
    int32_t v = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') continue;
        v = v * 10 + (*p - '0');
        if (v > 32767) v = 32767;
    }
    return static_cast<int16_t>(v);
}

void copyName(char* out, const char* text) {
    std::strncpy(out, text, FONT_NAME_AREA);
    out[FONT_NAME_AREA] = 0;
}

uint16_t parsePrinterLineEntry(const char* line) {
    parsePrinterLine(writer.printer, line);
    return 0;
}

void readPrinterDescription(const char* name) {
    readOptionFile(name, parsePrinterLineEntry);
    PrinterDescription& p = writer.printer;
    p.textWidth = p.pageWidth - p.leftMargin - p.rightMargin;
}

void fatalCleanUp() { pictureFatalCleanUp(); }

}  // namespace

uint16_t attributeBitsOfText(const char* text) {
    char upper[VALUE_MAX + 1];
    size_t n = 0;
    for (; text[n] && n < VALUE_MAX; ++n) upper[n] = static_cast<char>(toUpperAscii(static_cast<uint8_t>(text[n])));
    upper[n] = 0;
    uint16_t bits = 0;
    for (const UniplexAttributeRow& row : UniplexAttributeTable) {
        if (std::strcmp(row.name, "NOP") == 0) continue;  // placeholders, not names
        if (std::strstr(upper, row.name)) bits |= row.bit;
    }
    if ((bits & ATTR_UNDERLINE) && (bits & (ATTR_WORD_UNDERLINE | ATTR_DOUBLE_UNDERLINE)))
        bits &= static_cast<uint16_t>(~ATTR_UNDERLINE);
    return bits;
}

void setDefaultPrinterFonts(PrinterDescription& printer) {
    printer = PrinterDescription{};
    for (int i = 0; i < PRINTER_FONTS; ++i) printer.fonts[i] = PRINTER_FONT_KEYS[i].font;
}

void parsePrinterLine(PrinterDescription& printer, const char* line) {
    const char* p = line;
    while (isBlank(*p)) ++p;
    char key[KEY_MAX + 1], value[VALUE_MAX + 1], next[VALUE_MAX + 1], size[VALUE_MAX + 1] = {};
    p = takeRun(p, key, KEY_MAX, "=;", '!');
    while (*p == '=' || isBlank(*p)) ++p;
    p = takeRun(p, value, VALUE_MAX, ",=;\r\n", ' ');
    while (*p == ',' || isBlank(*p)) ++p;
    p = takeRun(p, next, VALUE_MAX, ",;\r\n", ' ');
    const char* attributes = "";
    if (static_cast<uint8_t>(next[0]) >= 'A') {
        if (!sameKey(next, "Normal")) attributes = next;
        while (*p == ',' || isBlank(*p)) ++p;
        takeRun(p, size, VALUE_MAX, ",;\r\n", ' ');
    } else {
        std::strcpy(size, next);
    }
    if (key[0] == 0) return;
    for (int i = 0; i < PRINTER_FONTS; ++i) {
        if (!sameKey(key, PRINTER_FONT_KEYS[i].key)) continue;
        UniplexPrinterFont& f = printer.fonts[i];
        copyName(f.name, value);
        f.bits = attributeBitsOfText(attributes);
        f.points = decimalOf(size);
        return;
    }
    const int32_t number = decimalOf(value);
    struct {
        const char* key;
        int32_t* target;
        bool lines;
    } const geometry[] = {
        {"PageWidth", &printer.pageWidth, false},    {"PageHeight", &printer.pageHeight, true},
        {"LeftMargin", &printer.leftMargin, false},  {"RightMargin", &printer.rightMargin, false},
        {"TopMargin1", &printer.topFirst, true},     {"BottomMargin1", &printer.bottomFirst, true},
        {"TopMarginRest", &printer.topRest, true},   {"BottomMarginRest", &printer.bottomRest, true},
    };
    for (const auto& g : geometry) {
        if (!sameKey(key, g.key)) continue;
        *g.target = g.lines ? number * 10 / 6 : number;
        return;
    }
    if (value[0] == 0 || printer.aliasCount >= PRINTER_ALIASES) return;
    PrinterAlias& a = printer.aliases[printer.aliasCount++];
    copyName(a.name, key);
    copyName(a.substitute, value);
    a.points = decimalOf(size);
    if (a.points <= 0) a.points = 10;
}

int putDocumentChar(int ch) {
    putChar(ch);
    return 0;
}

void runPass() {
    for (;;) {
        const int b = getByte();
        if (b < 0) return;
        if (b >= 0x20) putChar(b);
        else if (b == DOC_ESC) dispatchUniplexToken();
    }
}

void finishDocument() {
    endOpenSections();
    writeRulerLine(false);
    flushDotCommands();
    writeTextLine();
    writeAttributeLine();
    if (writer.noteCount > 0) queueAndFlush(".FTD");
}

void resetUniplexWriter() {
    freeColumnTable();
    for (UniplexLineState& s : writer.states) freeDotQueue(s.queue);
    writer = UniplexWriter{};
    for (UniplexLineState& s : writer.states) initLineState(s);
    setDefaultPrinterFonts(writer.printer);
}

void startUniplexWriter(int argc, char** argv) {
    parseArguments(argc, argv);
    KernelOptions& o = kernelState.options;
    if (answerModuleQuery(argc > 1 ? argv[1] : nullptr, FORMAT_NAME)) exitFilter(0);
    resetUniplexWriter();
    const char variant = o.variantText.size() > 1 ? o.variantText[1] : 0;
    writer.variant = variant == 'P' || variant == 'p' || variant == 'M' || variant == 'm' ? 1 : 0;
    writer.pages8592 = variant == '2';

    startProgress(getFileSize(o.intermediateName.c_str()), kernelState.optionFlags & 1, PROGRESS_WRITER);
    if (kernelState.optionFlags & OPT_EXCEPTION_LIST)
        openExceptionList(o.foreignFile.c_str(), o.exceptionListName.c_str());
    const int foreign = openFile(o.foreignFile.c_str(), OPEN_CREATE);
    if (foreign < 0) exitFilter(1);
    const int intermediate = openFile(o.intermediateName.c_str(), OPEN_READ);
    if (intermediate < 0) {
        closeFile(foreign);
        exitFilter(EXIT_TEMP_FILE_ERROR);
    }
    if (openStream(intermediate, foreign, STREAM_BUFFER) != 0) exitFilter(EXIT_NO_MEMORY);
    addFatalExitStep(fatalCleanUp);
    WriterRoutines routines;
    routines.putDocumentChar = putDocumentChar;
    installWriterRoutines(routines);

    if (o.fTextGiven && !o.fText.empty()) readPrinterDescription(o.fText.c_str());

    runPass();
    finishDocument();
    if (kernelState.optionFlags & OPT_EXCEPTION_LIST) closeExceptionList();
    closeStream();
    closeFile(intermediate);
    closeFile(foreign);
    deleteFile(o.intermediateName.c_str());
    finishProgress();
    exitFilter(0);
}

}  // namespace uniplex
