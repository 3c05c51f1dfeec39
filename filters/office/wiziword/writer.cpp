// The writer's run: options, files, the pre-scan and the main pass, output
// routing into the queues, the commands written at the start and at the end.
#include <cstring>

#include "docstream/dispatch.h"
#include "docstream/exceptions.h"
#include "docstream/measure.h"
#include "docstream/picture.h"
#include "docstream/records.h"
#include "docstream/state.h"
#include "filters/office/wiziword/wiziword.h"
#include "kernel/files.h"
#include "kernel/kernel.h"
#include "kernel/progress.h"
#include "kernel/stream.h"
#include "kernel/vbuf.h"

namespace wiziword {

WriterState writer;

namespace {

constexpr int ESC = 0x1B;
constexpr int QUOTE = 0x22;

// The writer's own allocations; the run ends with 8 when one fails.
void* allocOrAbort(size_t n) {
    void* p = allocTracked(n);
    if (p == nullptr) abortWiziWordWriter(EXIT_NO_MEMORY);
    return p;
}

void putQuoted(const char* text) {
    routeOutputChar(QUOTE);
    putText(text);
    routeOutputChar(QUOTE);
}

void putQueue(int queue) {
    uint8_t block[512];
    for (size_t n; (n = readVirtualBytes(queue, block, sizeof block)) > 0;)
        for (size_t i = 0; i < n; ++i) putByte(block[i]);
}

// The frames' queues and the main text, to the foreign file.
void writeFrames() {
    for (WiziWordFrame* f = writer.frames; f != nullptr; f = f->next) writeFrameCommand(*f);
    putQueue(writer.mainQueue);
    putCommand("xm");
}

// A header or footer that is still open at the end is closed here.
void closeHeader() {
    if (!writer.inHeader) return;
    writer.inHeader = false;
    writer.destination = writer.headerSaved.destination;
    writer.frame = writer.headerSaved.frame;
    writer.paragraph = writer.headerSaved.paragraph;
}

void coverSections(WiziWordFrame* f) {
    if (f != nullptr && f->r2 == 0)
        f->r2 = static_cast<uint16_t>(writer.sectionNumber >= f->owner ? writer.sectionNumber - f->owner + 1 : 1);
}

void freeLists() {
    for (WiziWordFrame* f = writer.frames; f != nullptr;) {
        WiziWordFrame* next = f->next;
        if (f->queue >= 0) deleteVirtualBuffer(f->queue);
        freeTracked(f);
        f = next;
    }
    writer.frames = writer.lastFrame = nullptr;
    for (WiziWordStyle* s = writer.styles; s != nullptr;) {
        WiziWordStyle* next = s->next;
        freeTracked(s->name);
        freeTracked(s);
        s = next;
    }
    writer.styles = nullptr;
    for (FontEntry* e = writer.fonts; e != nullptr;) {
        FontEntry* next = e->next;
        freeTracked(e->name);
        freeTracked(e);
        e = next;
    }
    writer.fonts = nullptr;
    for (char** t : {&writer.author, &writer.fileName, &writer.pText, &writer.cText, &writer.mText}) {
        freeTracked(*t);
        *t = nullptr;
    }
    for (int* q : {&writer.mainQueue, &writer.table.queue, &writer.replayQueue}) {
        if (*q >= 0) deleteVirtualBuffer(*q);
        *q = -1;
    }
}

void closeFiles() {
    if (writer.streamOpen) {
        clearEchoHook();
        stopOutputRouting();
        writer.streamOpen = false;
        closeStream();
    }
    if (writer.intermediate >= 0) closeFile(writer.intermediate);
    if (writer.foreign >= 0) closeFile(writer.foreign);
    writer.intermediate = writer.foreign = -1;
}

// A text run: printable bytes are text, ESC (pushed back), RS and US end it,
// every other byte is dropped.
void readTextRun() {
    for (;;) {
        const int b = getByte();
        if (b < 0) return;
        if (b == DOC_ESC) {
            ungetByte(b);
            return;
        }
        if (b == DOC_RS || b == DOC_US) return;
        if (b >= 32 && b <= 127) putWiziWordTextChar(b);
    }
}

void runMainLoop() {
    for (;;) {
        const int b = getByte();
        if (b < 0) return;
        if (b == DOC_ESC) {
            dispatchNextToken();
            continue;
        }
        ungetByte(b);
        readTextRun();
    }
}

void pickPictureModule() {
    const std::string& v = kernelState.options.variantText;
    const char c = v.size() > 1 ? v[1] : '\0';
    if (c == 'A' || c == 'a') {
        writer.pictureModule = 513;
        writer.pictureKind = 10;
    } else if (c == 'X' || c == 'x') {
        writer.pictureModule = 502;
        writer.pictureKind = 14;
    } else if (c == 'M' || c == 'm') {
        writer.pictureModule = 2;
        writer.pictureKind = 7;
    } else {
        writer.pictureModule = 617;
        writer.pictureKind = 1;
    }
}

void startSections() {
    writer.section = newFrame(1);
}

// ---- the replay queue ---------------------------------------------------------------
bool replayFailed = false;

void recordByte(int byte) {
    if (pushVirtualByte(byte, writer.replayQueue) < 0) replayFailed = true;
}
void forgetByte(int) { popVirtualByte(writer.replayQueue); }

int putPictureByte(int byte) { return routeOutputChar(byte); }

}  // namespace

// ---- small pieces ------------------------------------------------------------------

int32_t scaleToWiziWordUnits(int32_t twips) {
    return static_cast<int32_t>(static_cast<int64_t>(twips) * 125 / 100);
}

uint16_t mapNumberingStyle(uint16_t value) {
    switch (value) {
    case 2: return 4;
    case 3: return 5;
    case 4: return 2;
    case 5: return 3;
    default: return 1;
    }
}

uint16_t styleAttributeBits(uint16_t a) {
    uint16_t d = 0;
    if (a & 0x01) d |= 0x02;
    if (a & 0x02) d |= 0x40;
    if (a & 0x04) d |= 0x01;
    if (a & 0x08) d |= 0x10;
    if (a & 0x10) d |= 0x20;
    if (a & 0x20) d |= 0x08;
    return d;
}

char tabKindLetter(uint8_t kind) {
    switch (kind) {
    case 'R': return '>';
    case 'B': return 'b';
    case 'C': return 'v';
    case 'D': return 'd';
    default: return 't';
    }
}

char* copyText(const char* text) {
    const size_t n = std::strlen(text);
    char* p = static_cast<char*>(allocOrAbort(n + 1));
    std::memcpy(p, text, n + 1);
    return p;
}

int createQueue(uint32_t size) {
    const int q = createVirtualBuffer(size);
    if (q < 0) abortWiziWordWriter(EXIT_NO_MEMORY);
    return q;
}

WiziWordFrame* newFrame(uint16_t id) {
    auto* f = static_cast<WiziWordFrame*>(allocOrAbort(sizeof(WiziWordFrame)));
    *f = WiziWordFrame{};
    f->id = id;
    f->queue = -1;
    f->r1 = 1;
    f->numberingStyle = 1;
    f->owner = f->section = writer.sectionNumber;
    if (id == 1) {
        f->width = writer.pageWidth;
        f->height = writer.pageLength;
        f->margins[0] = writer.pageLeft;
        f->margins[1] = writer.pageRight;
        f->margins[2] = writer.pageTop;
        f->margins[3] = writer.pageBottom;
        f->w = 5;
        f->landscape = f->width >= f->height ? 1 : 0;
    } else {
        f->id = writer.nextFrameId++;
    }
    if (writer.lastFrame != nullptr)
        writer.lastFrame->next = f;
    else
        writer.frames = f;
    writer.lastFrame = f;
    return f;
}

const char* fontName(uint16_t number) {
    for (const FontEntry* e = writer.fonts; e != nullptr; e = e->next)
        if (e->number == number) return e->name;
    return "";
}

void addFont(uint16_t number, const char* name) {
    auto* e = static_cast<FontEntry*>(allocOrAbort(sizeof(FontEntry)));
    e->number = number;
    e->name = nullptr;
    e->next = nullptr;
    FontEntry** at = &writer.fonts;
    while (*at != nullptr) at = &(*at)->next;
    *at = e;
    e->name = copyText(name);
}

void putText(const char* text) {
    for (; *text; ++text) routeOutputChar(static_cast<uint8_t>(*text));
}

void putNumber(int32_t value) {
    char digits[16];
    int n = 0;
    uint32_t v = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    if (value < 0) routeOutputChar('-');
    while (n > 0) routeOutputChar(digits[--n]);
}

void putCommand(const char* text) {
    routeOutputChar(ESC);
    putText(text);
    routeOutputChar(ESC);
}

// ---- output routing ---------------------------------------------------------------

int routeOutputChar(int byte) {
    switch (writer.destination) {
    case DEST_FRAME:
    case DEST_HEADER:
        if (writer.frame == nullptr || writer.frame->queue < 0) return 0;
        pushVirtualByte(byte, writer.frame->queue);
        ++writer.frame->byteCount;
        return 0;
    case DEST_TABLE:
        return pushVirtualByte(byte, writer.table.queue);
    case DEST_MAIN:
        return pushVirtualByte(byte, writer.mainQueue);
    default:
        return putByteDirect(byte);
    }
}

int routeUnputChar() {
    switch (writer.destination) {
    case DEST_FRAME:
    case DEST_HEADER:
        if (writer.frame == nullptr || writer.frame->queue < 0 || writer.frame->byteCount == 0) return -1;
        --writer.frame->byteCount;
        return popVirtualByte(writer.frame->queue);
    case DEST_TABLE:
        return popVirtualByte(writer.table.queue);
    case DEST_MAIN:
        return popVirtualByte(writer.mainQueue);
    default: {
        const bool on = conversionStream.outputHookOn;
        conversionStream.outputHookOn = false;
        const int b = unputByte();
        conversionStream.outputHookOn = on;
        return b;
    }
    }
}

int putDocumentChar(int ch) {
    if (!writer.baseStyleWritten) return 0;
    return putWiziWordTextChar(ch);
}

// ---- text ----------------------------------------------------------------------------

void writeAttributeChanges() {
    static constexpr struct {
        uint16_t bit;
        char letter;
    } ORDER[] = {{0x04, 'b'}, {0x10, 'i'}, {0x02, '='}, {0x01, '_'}, {0x20, 'u'}, {0x08, 'd'}};
    if (writer.paragraph.attributes == writer.writtenAttributes) return;
    for (const auto& a : ORDER) {
        const bool want = writer.paragraph.attributes & a.bit;
        if (want == static_cast<bool>(writer.writtenAttributes & a.bit)) continue;
        const char command[3] = {a.letter, want ? '1' : '0', '\0'};
        putCommand(command);
        writer.writtenAttributes = static_cast<uint16_t>(writer.writtenAttributes ^ a.bit);
    }
}

void measureLine() {
    writer.measured = true;
    int16_t line = 0, total = 0, given = 0;
    if (measureLineAheadTwipsNoIndent(writer.pageLeft, &line, &total, &given, 0) != 0) return;
    if (line != writer.paragraph.firstIndent || total != writer.paragraph.otherIndent) {
        writer.paragraph.firstIndent = line;
        writer.paragraph.otherIndent = total;
        writer.changed = true;
    }
}

void writeFontCommand() {
    writer.paragraph.fontPending = false;
    routeOutputChar(ESC);
    routeOutputChar('f');
    putNumber(writer.paragraph.font);
    routeOutputChar(ESC);
    routeOutputChar(ESC);
    routeOutputChar('p');
    putNumber(scaleToWiziWordUnits(writer.paragraph.size));
    routeOutputChar(ESC);
}

// The settings owed before a byte of text; measure: measure the line first.
void prepareText(bool measure) {
    if (!writer.baseStyleWritten && !writer.inHeader) writeBaseStyle();
    if (measure && !writer.measured) measureLine();
    if (writer.changed) writeParagraphSettings();
    if (writer.paragraph.fontPending) writeFontCommand();
}

void emitText(int ch) {
    writeAttributeChanges();
    routeOutputChar(ch);
    writer.lastChar = ch;
    ++writer.column;
}

int putWiziWordTextChar(int ch) {
    prepareText(true);
    const CaseConversionFlags& f = docStream.caseConversionFlags;
    if (f.lowerCase && ch >= 'A' && ch <= 'Z') ch += 32;
    if (f.upperCase && ch >= 'a' && ch <= 'z') ch -= 32;
    emitText(ch);
    return 0;
}

// A control byte of the text (paragraph end, page break, cell separator): the
// settings owed, without measuring a line it does not begin.
void putControlText(int ch) {
    prepareText(false);
    emitText(ch);
}

// ---- commands of the start ------------------------------------------------------------

void writeWiziWordHeader() {
    routeOutputChar(ESC);
    putText("xv v");
    putQuoted("WiziWord 3.00");
    routeOutputChar(ESC);
    putCommand("xr r1800");
}

void writeDocumentInfo() {
    writer.infoWritten = true;
    routeOutputChar(ESC);
    putText("xd a");
    putQuoted(writer.author != nullptr && *writer.author ? writer.author : " ");
    putText(", n");
    putQuoted(writer.fileName != nullptr && *writer.fileName ? writer.fileName : "");
    putText(", ");
    if (writer.pText != nullptr && *writer.pText) {
        routeOutputChar('p');
        putText(writer.pText);
        putText(", ");
    }
    if (writer.cText != nullptr && *writer.cText) {
        routeOutputChar('c');
        putQuoted(writer.cText);
        putText(", ");
    }
    if (writer.mText != nullptr && *writer.mText) {
        routeOutputChar('m');
        putQuoted(writer.mText);
        putText(", ");
    }
    routeOutputChar(ESC);
}

void writeBaseStyle() {
    if (writer.baseStyleWritten) return;
    writer.baseStyleWritten = true;
    if (!writer.infoWritten) writeDocumentInfo();
    writer.baseStyle = defineWiziWordStyle("Base Style", writer.nextStyleNumber);
    applyStyle(*writer.baseStyle);
    // The paragraph is its style's: nothing owed until something changes.
    writer.changed = false;
    writer.destination = DEST_MAIN;
    putCommand("xm");
}

// Margins and tabs of a paragraph state: "l" left "," "r" right "," or the
// table's columns, then the tab entries.
void putMarginsAndTabs(const ParagraphState& p) {
    const int32_t left = p.firstIndent < p.otherIndent ? p.firstIndent : p.otherIndent;
    const int32_t right = p.rightEdge != 0 ? p.rightEdge : writer.textWidth;
    const TableState& t = writer.table;
    if (t.open) {
        for (int i = 0; i < t.columns; ++i) {
            routeOutputChar('l');
            putNumber(scaleToWiziWordUnits(t.left[i]));
            putText(",r");
            putNumber(scaleToWiziWordUnits(t.right[i]));
            putText(",c");
            putNumber(t.flags & 0x02 ? 2 : 1);
            routeOutputChar(',');
        }
    } else {
        routeOutputChar('l');
        putNumber(scaleToWiziWordUnits(left));
        putText(",r");
        putNumber(scaleToWiziWordUnits(right));
        routeOutputChar(',');
    }
    const bool hanging = p.firstIndent < p.otherIndent;
    bool hangingWritten = false;
    auto entry = [&](int32_t position, uint8_t kind, uint8_t fill) {
        if (position <= left || (right > 0 && position >= right)) return;
        if (writer.table.cellMode)
            for (int i = 0; i < t.columns; ++i)
                if (position == t.left[i] || position == t.right[i]) return;
        routeOutputChar('t');
        routeOutputChar(tabKindLetter(kind));
        putNumber(scaleToWiziWordUnits(position));
        putText("a.f");
        routeOutputChar(fill != 0 ? fill : ' ');
        routeOutputChar(',');
    };
    for (int i = 0; i < p.tabCount; ++i) {
        const TabEntry& e = p.tabs[i];
        if (hanging && !hangingWritten && e.position >= p.otherIndent) {
            entry(p.otherIndent, 'B', 0);
            hangingWritten = true;
            if (e.position == p.otherIndent) continue;
        }
        entry(e.position, e.kind, e.fill);
    }
    if (hanging && !hangingWritten) entry(p.otherIndent, 'B', 0);
}

bool sameParagraph(const ParagraphState& a, const ParagraphState& b) {
    if (a.alignment != b.alignment || a.firstIndent != b.firstIndent || a.otherIndent != b.otherIndent ||
        a.rightEdge != b.rightEdge || a.lineSpacing != b.lineSpacing || a.tabCount != b.tabCount)
        return false;
    for (int i = 0; i < a.tabCount; ++i)
        if (a.tabs[i].position != b.tabs[i].position || a.tabs[i].kind != b.tabs[i].kind ||
            a.tabs[i].fill != b.tabs[i].fill)
            return false;
    return true;
}

void writeParagraphSettings() {
    writer.changed = false;
    const ParagraphState& p = writer.paragraph;
    const WiziWordStyle* s = writer.currentStyle;
    routeOutputChar(ESC);
    if (s != nullptr && !writer.table.open && sameParagraph(p, s->values)) {
        putText("r1 k1,n");
        putQuoted(s->name);
        routeOutputChar(',');
    } else {
        putText("r1 k2,n");
        putQuoted(s != nullptr ? s->name : "");
        routeOutputChar(',');
        putMarginsAndTabs(p);
        routeOutputChar('a');
        routeOutputChar(p.alignment);
        putText(",s");
        putNumber(p.lineSpacing * 10 / 24);
        routeOutputChar(',');
    }
    routeOutputChar(ESC);
}

WiziWordStyle* defineWiziWordStyle(const char* name, uint16_t number) {
    if (writer.fonts == nullptr) addFont(writer.paragraph.font, "Courier");
    auto* s = static_cast<WiziWordStyle*>(allocOrAbort(sizeof(WiziWordStyle)));
    s->name = nullptr;
    s->next = writer.styles;
    writer.styles = s;
    s->name = copyText(name);
    s->number = number;
    s->values = writer.paragraph;
    s->values.fontPending = false;
    if (number >= writer.nextStyleNumber) writer.nextStyleNumber = static_cast<uint16_t>(number + 1);
    const ParagraphState& p = s->values;
    routeOutputChar(ESC);
    putText("xk i1, k1, n");
    putQuoted(s->name);
    putText(",f");
    putQuoted(fontName(p.font));
    putText(",a");
    routeOutputChar(p.alignment);
    putText(",p");
    putNumber(scaleToWiziWordUnits(p.size));
    putText(",d");
    putNumber(styleAttributeBits(p.attributes));
    putText(",s");
    putNumber(p.lineSpacing * 10 / 24);
    routeOutputChar(',');
    putMarginsAndTabs(p);
    routeOutputChar(ESC);
    return s;
}

void applyStyle(const WiziWordStyle& style) {
    writer.paragraph = style.values;
    writer.writtenAttributes = style.values.attributes;
    writer.currentStyle = const_cast<WiziWordStyle*>(&style);
    writer.changed = true;
}

// ---- frames ----------------------------------------------------------------------------

void writeFrameCommand(const WiziWordFrame& f) {
    routeOutputChar(ESC);
    putText("xf i");
    putQuoted(" ");
    putText(",d\"");
    const int32_t place[6] = {f.section, f.id, scaleToWiziWordUnits(f.x), scaleToWiziWordUnits(f.y),
                              scaleToWiziWordUnits(f.width), scaleToWiziWordUnits(f.height)};
    for (int i = 0; i < 6; ++i) {
        if (i) routeOutputChar(' ');
        putNumber(place[i]);
    }
    putText("\",t\"");
    putNumber(f.kind);
    putText(" 1 ");
    putNumber(f.t2);
    routeOutputChar(' ');
    putNumber(f.landscape);
    putText("\",m\"");
    for (int i = 0; i < 4; ++i) {
        putNumber(scaleToWiziWordUnits(f.margins[i]));
        routeOutputChar(' ');
    }
    putText("0\",w");
    putNumber(f.w);
    putText(",r\"");
    putNumber(f.r1);
    routeOutputChar(' ');
    putNumber(f.r2);
    putText("\",l2");
    if (f.id == 1) {
        putText(",h\"");
        putNumber(mapNumberingStyle(f.numberingStyle));
        routeOutputChar(' ');
        putNumber(f.owner);
        routeOutputChar(' ');
        putNumber(f.h3);
        routeOutputChar(QUOTE);
    }
    routeOutputChar(ESC);
    if (f.queue < 0) return;
    const char* kind = f.kind == 0 ? "xs" : "xt";
    routeOutputChar(ESC);
    putText(kind);
    putText(" s");
    putNumber(static_cast<int32_t>(f.byteCount));
    if (f.kind != 0) {
        putText(", f");
        putNumber(f.kind);
    }
    routeOutputChar(ESC);
    putQueue(f.queue);
    putCommand(kind);
    if (f.pictureValue == 0) return;
    char value[40];
    int n = 0;
    value[n++] = 'f';
    value[n++] = QUOTE;
    char digits[8];
    int d = 0;
    for (uint16_t v = f.pictureValue; v != 0 || d == 0; v = static_cast<uint16_t>(v / 10))
        digits[d++] = static_cast<char>('0' + v % 10);
    while (d > 0) value[n++] = digits[--d];
    for (const char* t = " 0 0 100 0 1\""; *t; ++t) value[n++] = *t;
    value[n] = '\0';
    routeOutputChar(ESC);
    putText("xt s");
    putNumber(n);
    putText(", f100");
    routeOutputChar(ESC);
    putText(value);
    putCommand("xt");
}

// ---- pictures ----------------------------------------------------------------------------

int convertWiziWordPicture() {
    EmbeddedObjectRequest request;
    request.kind = static_cast<int16_t>(writer.pictureModule);
    request.variant = 1;
    writer.replayQueue = createQueue(REPLAY_QUEUE_SIZE);
    replayFailed = false;
    setEchoHook(recordByte, forgetByte);
    int result = convertEmbeddedObject(request, putPictureByte);
    clearEchoHook();
    if (replayFailed) abortWiziWordWriter(EXIT_NO_MEMORY);
    if (result != 0) {
        // What the first attempt read goes back to the input, last byte first.
        for (int b; (b = popVirtualByte(writer.replayQueue)) >= 0;) ungetByte(b);
        if (writer.frame != nullptr) writer.frame->kind = 1;
        EmbeddedObjectRequest retry;
        retry.kind = 617;
        retry.variant = 1;
        // Whatever the first child gave before it failed is not kept.
        if (writer.frame != nullptr && writer.frame->queue >= 0 && writer.frame->byteCount != 0) {
            deleteVirtualBuffer(writer.frame->queue);
            writer.frame->queue = -1;
            writer.frame->byteCount = 0;
            writer.frame->queue = createQueue(FRAME_QUEUE_SIZE);
        }
        result = convertEmbeddedObject(retry, putPictureByte);
    }
    deleteVirtualBuffer(writer.replayQueue);
    writer.replayQueue = -1;
    return result;
}

// ---- the run --------------------------------------------------------------------------

void resetWiziWordWriter() {
    writer = WriterState{};
    resetHandlerState();
    replayFailed = false;
}

void abortWiziWordWriter(int code) {
    closeFiles();
    if (kernelState.optionFlags & OPT_EXCEPTION_LIST) closeExceptionList();
    deleteFile(kernelState.options.intermediateName.c_str());
    freeLists();
    exitFilter(code);
}

void startWiziWordWriter(int argc, char** argv) {
    parseArguments(argc, argv);
    KernelOptions& o = kernelState.options;
    if (answerModuleQuery(argc > 1 ? argv[1] : nullptr, FORMAT_NAME)) exitFilter(0);
    pickPictureModule();

    const uint32_t size = getFileSize(o.intermediateName.c_str());
    startProgress(size * 2u, kernelState.optionFlags & 1, PROGRESS_WRITER);
    if (kernelState.optionFlags & OPT_EXCEPTION_LIST)
        openExceptionList(o.foreignFile.c_str(), o.exceptionListName.c_str());

    writer.intermediate = openFile(o.intermediateName.c_str(), OPEN_READ);
    if (writer.intermediate < 0) exitFilter(1);
    writer.foreign = openFile(o.foreignFile.c_str(), OPEN_CREATE);
    if (writer.foreign < 0) {
        closeFile(writer.intermediate);
        writer.intermediate = -1;
        exitFilter(EXIT_TEMP_FILE_ERROR);
    }
    if (openStream(writer.intermediate, writer.foreign, STREAM_SIZE) != 0) abortWiziWordWriter(EXIT_NO_MEMORY);
    writer.streamOpen = true;
    writer.mainQueue = createQueue(MAIN_QUEUE_SIZE);

    WriterRoutines routines;
    routines.putDocumentChar = putDocumentChar;
    routines.routeOutputChar = routeOutputChar;
    routines.routeUnputChar = routeUnputChar;
    installWriterRoutines(routines);
    docStream.twipsTabMode = 1;
    installTokenTable();

    PageGeometry g;
    prescanPageGeometry(g);
    writer.pageLeft = g.left;
    writer.pageRight = g.right;
    writer.pageTop = g.top;
    writer.pageBottom = g.bottom;
    writer.pageLength = g.length;
    writer.pageWidth = g.width;
    writer.textWidth = g.right - g.left;
    // The section's right margin: what the text leaves of the page width; the
    // default margin where no margins record gave a right edge.
    writer.pageRight = g.right > g.left && g.right < g.width ? g.width - g.right : 1440;
    writer.paragraph.rightEdge = writer.textWidth;
    writer.paragraph.lineSpacing = 240;

    // The foreign file's own name when the document gives none.
    const std::string& foreign = o.foreignFile;
    size_t cut = foreign.find_last_of("/:\\]");
    std::string name = foreign.substr(cut == std::string::npos ? 0 : cut + 1);
    if (name.size() > TEXT_LIMIT) name.resize(TEXT_LIMIT);
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    writer.fileName = copyText(name.c_str());

    startSections();
    readDocumentId();
    startOutputRouting();
    writeWiziWordHeader();

    runMainLoop();

    stopOutputRouting();
    closeHeader();
    if (writer.textFrame != nullptr) {
        writer.destination = writer.textFrameSaved.destination;
        writer.textFrame = nullptr;
    }
    coverSections(writer.lastHeader);
    coverSections(writer.lastFooter);
    writer.destination = DEST_FOREIGN;
    if (writer.baseStyleWritten) writeFrames();

    finishProgress();
    if (kernelState.optionFlags & OPT_EXCEPTION_LIST) closeExceptionList();
    closeFiles();
    deleteFile(o.intermediateName.c_str());
    freeLists();
    exitFilter(0);
}

}  // namespace wiziword
