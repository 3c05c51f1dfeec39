// The writer's run: start-up, the pre-scan for the first font, the token pass
// into the buffers and the assembly of the file.
#include <cstring>

#include "docstream/dispatch.h"
#include "docstream/exceptions.h"
#include "docstream/records.h"
#include "docstream/state.h"
#include "docstream/vocabulary.h"
#include "filters/office/officepower/officepower.h"
#include "kernel/codepage.h"
#include "kernel/files.h"
#include "kernel/kernel.h"
#include "kernel/progress.h"
#include "kernel/stream.h"
#include "kernel/vbuf.h"

namespace officepower {

OfficePowerState op;

namespace {

int runningPut(int byte) {
    if (op.currentRunning < 0) return -1;
    return pushVirtualByte(byte, op.currentRunning);
}

int runningUnput() {
    if (op.currentRunning < 0) return -1;
    return popVirtualByte(op.currentRunning);
}

constexpr NumberingLevel DEFAULT_LEVELS[NUMBERING_LEVELS] = {
    {1, "", 5, ".", 0}, {1, "", 3, ".", 0}, {1, "", 0, ".", 0},
    {1, "", 2, ".", 0}, {1, "(", 0, ")", 0}, {1, "(", 2, ")", 0},
};

void freeFontNames() {
    for (FontSlot& f : op.fonts) {
        if (f.name != nullptr) freeTracked(f.name);
        f.name = nullptr;
    }
}

void deleteBuffers() {
    if (op.body >= 0) deleteVirtualBuffer(op.body);
    op.body = -1;
    for (int& b : op.running) {
        if (b >= 0) deleteVirtualBuffer(b);
        b = -1;
    }
}

}  // namespace

int bodyPut(int byte) {
    if (op.body < 0) return -1;
    const uint64_t at = op.bodyCount;
    pushVirtualByte(byte, op.body);
    ++op.bodyCount;
    if (op.takenPageFF >= 0 && at == static_cast<uint64_t>(op.takenPageFF)) {
        if (byte == OP_FF) op.lastPageFF = op.takenPageFF;
        op.takenPageFF = -1;
    }
    return 0;
}

int bodyUnput() {
    if (op.body < 0) return -1;
    const int b = popVirtualByte(op.body);
    if (b < 0) return -1;
    --op.bodyCount;
    if (op.lastPageFF >= 0 && op.bodyCount == static_cast<uint64_t>(op.lastPageFF)) {
        op.takenPageFF = op.lastPageFF;
        op.lastPageFF = -1;
    }
    return b;
}

void hookBody() { setOutputHook(bodyPut, bodyUnput); }

void hookRunning(int) { setOutputHook(runningPut, runningUnput); }

int putDocumentChar(int ch) {
    putByte(ch);
    return 0;
}

void resetOfficePowerState() {
    freeFontNames();
    op = OfficePowerState{};
}

void initOfficePowerState(int pitch) {
    std::memcpy(op.settings, initialSettings, sizeof op.settings);
    for (int s = 0; s < 2; ++s) std::memcpy(op.pageLevels[s], DEFAULT_LEVELS, sizeof DEFAULT_LEVELS);
    std::memcpy(op.levels, DEFAULT_LEVELS, sizeof DEFAULT_LEVELS);
    op.text.tabs.count = 0;
    op.text.leftMargin = 10;
    op.text.rightMargin = 75;
    op.text.lineSpacing = 2;
    defaultRulers();
    freeFontNames();
    op.fonts[0] = FontSlot{nullptr, 12, 0, 1, 0};
    op.fonts[0].name = static_cast<char*>(allocTracked(sizeof "courier"));
    if (op.fonts[0].name != nullptr) std::memcpy(op.fonts[0].name, "courier", sizeof "courier");
    op.fontCount = 1;
    op.pitch = pitch;
    op.fontName.clear();
    setFontSettings(12);
}

int prescanFirstFont() {
    int pitch = 10;
    for (;;) {
        const int b = getByte();
        if (b < 0) break;
        if (b != DOC_ESC) continue;
        // An ESC without GS is passed over here; the token pass warns of it.
        if (getByte() != DOC_GS) continue;
        TokenCode code;
        if (!readTokenLetters(code)) break;
        if (code == TOKEN_FONT) {
            readCharField();
            readCharField();
            const int p = readDecimalField();
            pitch = p > 0 ? p : 10;
            break;
        }
        skipRestOfRecord();
    }
    if (rewindInput() != 0) fatalExit(EXIT_READ_ERROR);
    return pitch;
}

[[noreturn]] void startOfficePowerWriter(int argc, char** argv) {
    parseArguments(argc, argv);
    KernelOptions& o = kernelState.options;
    op.systemCodePage = getSystemCodePage();
    if (answerModuleQuery(argc > 1 ? argv[1] : nullptr, FORMAT_NAME)) exitFilter(0);
    op.version7 = !o.variantText.empty() && o.variantText[0] == '1';
    op.courierOnly = o.variantText == "0";

    startProgress(getFileSize(o.intermediateName.c_str()), kernelState.optionFlags & 1, PROGRESS_WRITER);
    if (kernelState.optionFlags & OPT_EXCEPTION_LIST)
        openExceptionList(o.foreignFile.c_str(), o.exceptionListName.c_str());
    WriterRoutines routines;
    routines.putDocumentChar = putDocumentChar;
    installWriterRoutines(routines);

    op.foreign = openFile(o.foreignFile.c_str(), OPEN_CREATE);
    if (op.foreign < 0) exitFilter(1);
    op.intermediate = openFile(o.intermediateName.c_str(), OPEN_READ);
    if (op.intermediate < 0) {
        closeFile(op.foreign);
        exitFilter(EXIT_TEMP_FILE_ERROR);
    }
    if (openStream(op.intermediate, op.foreign, STREAM_BUFFER) != 0) exitFilter(EXIT_NO_MEMORY);

    const int pitch = prescanFirstFont();
    op.body = createVirtualBuffer(BODY_BUFFER_SIZE);
    if (op.body < 0) exitFilter(EXIT_NO_MEMORY);
    for (int& b : op.running) {
        b = createVirtualBuffer(RUNNING_BUFFER_SIZE);
        if (b < 0) exitFilter(EXIT_NO_MEMORY);
    }
    initOfficePowerState(pitch);
    hookBody();

    while (processIntermediateByte() >= 0) {
    }
    closeOpenTexts();
    if (op.text.tableOn) {
        endOpenTable();
        writePendingRuler();
    }
    if (finishLaterLayout() != 0) fatalExit(EXIT_NO_MEMORY);
    clearOutputHook();

    putByte(OP_ESC);
    for (const char* c = op.version7 ? "8859-1\x1d" "7.0\n" : "1\x1d" "6.0\n"; *c; ++c) putByte(static_cast<uint8_t>(*c));
    writeSettingsBlock();
    if (op.version7) writeStyleBlock();
    writeLayoutRecord(SET_FIRST);
    OfficePowerRuler initial;
    std::memset(initial.bytes, 0, sizeof initial.bytes);
    initial.bytes[0] = OP_INITIAL_RULER;
    initial.bytes[1] = 2;
    for (int c = 15; c <= 70; c += 5) initial.bytes[c + 1] = 1;
    initial.bytes[11] = 0x08;
    initial.bytes[76] = 0x10;
    initial.bytes[79] = 0x07;
    op.runningState = 0;
    op.inNote = false;
    writeRulerIfChanged(initial, RULER_LENGTH);
    for (int b = readVirtualByte(op.body); b >= 0; b = readVirtualByte(op.body)) putByte(b);
    writeSummaryAndTrailer();

    deleteBuffers();
    freeFontNames();
    finishProgress();
    closeStream();
    closeFile(op.intermediate);
    closeFile(op.foreign);
    if (kernelState.optionFlags & OPT_EXCEPTION_LIST) closeExceptionList();
    deleteFile(o.intermediateName.c_str());
    exitFilter(firstErrorCode);
}

}  // namespace officepower
