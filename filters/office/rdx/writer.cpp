// The writer's run: options and files, the sniffing of a picture input and
// its wrapping into a one-picture document, picture-only mode, the
// initialisation, the main loop and the file from its first record to its
// last.
#include <cstring>

#include "docstream/dispatch.h"
#include "docstream/exceptions.h"
#include "docstream/records.h"
#include "docstream/state.h"
#include "docstream/vocabulary.h"
#include "filters/office/rdx/rdx.h"
#include "filters/pagedesc/xifrecord/xifrecord.h"
#include "gfxformat/format.h"
#include "gfxlib/interp.h"
#include "kernel/files.h"
#include "kernel/kernel.h"
#include "kernel/progress.h"
#include "kernel/stream.h"
#include "kernel/vbuf.h"

namespace rdx {

RdxWriterState rdxWriter;

namespace {

RdxWriterState& W = rdxWriter;

constexpr uint32_t STREAM_BLOCK = 4096;
constexpr uint32_t STREAM_BLOCK_NO_TARGET = 2048;
constexpr size_t SNIFF_SIZE = 20;
constexpr uint8_t GRAPHICS_OPCODE = 31;
constexpr uint8_t GRAPHICS_HEADER_LENGTH = 18;
constexpr size_t GRAPHICS_TEXT_LENGTH = 17;
// The 3D intermediate opens with '<', its entity number 0000, ',' and its
// identification text; the first 20 characters of that are compared.
constexpr const char OPENING_3D_PREFIX[] = "<0000,";
constexpr size_t OPENING_3D_PREFIX_LENGTH = sizeof OPENING_3D_PREFIX - 1;

constexpr uint8_t PROLOGUE_BYTES[] = {138, 46, 9};
constexpr const char* HEADER_5 = "RDX/5.0";
constexpr const char* HEADER_6 = "RDX/6.0";
constexpr const char* END_TEXT = "ENDRDX";

// The one-picture document's page: US Letter in twips, one-inch margins.
constexpr uint16_t WRAP_DOCUMENT_ID = 902;
constexpr uint16_t WRAP_PAGE_WIDTH[] = {85, 12240};
constexpr uint16_t WRAP_PAGE_LENGTH[] = {66, 54, 66, 54, 15840, 12960};
constexpr uint16_t WRAP_MARGINS[] = {10, 70, 10, 75, 1440, 10800};
constexpr uint16_t WRAP_LANGUAGE[] = {1033};
constexpr uint16_t WRAP_TOP_MARGIN[] = {0, 6, 1440};
constexpr uint16_t WRAP_BOTTOM_MARGIN[] = {6, 1440};
constexpr uint16_t WRAP_PICTURE_FRAME[] = {0, 0, 0, 0, 0, 0};

template <size_t N>
void putDecimalRecord(TokenCode code, const uint16_t (&fields)[N]) {
    beginRecord(code);
    for (uint16_t f : fields) putDecimalField(f);
    endRecord();
}

// Reads the three token characters after GS; false when the input ends first.
bool readTokenCharacters(char* buffer) {
    for (int i = 0; i < 3; ++i) {
        const int c = getByte();
        if (c < 0) return false;
        buffer[i] = static_cast<char>(c);
    }
    buffer[3] = 0;
    return true;
}

void dispatch(TokenCode code, char* buffer) {
    const TokenDispatchTable& t = rdxDispatchTable;
    for (uint16_t i = 0; i < t.count; ++i) {
        if (t.entries[i].code == code) {
            t.entries[i].handler(code, t.entries[i].argument);
            return;
        }
    }
    reportUnknownToken(buffer);
}

// The end of the run: progress, buffers, stream and files, the intermediate
// deleted, and the exit with the result code.
[[noreturn]] void finishRun() {
    const KernelOptions& o = kernelState.options;
    finishProgress();
    if (W.lookAhead >= 0) deleteVirtualBuffer(W.lookAhead);
    W.lookAhead = -1;
    closeStream();
    W.streamOpen = false;
    if (!W.noTarget) closeFile(W.target);
    if (kernelState.optionFlags & OPT_EXCEPTION_LIST) closeExceptionList();
    closeFile(W.intermediate);
    deleteFile(o.intermediateName.c_str());
    exitFilter(W.resultCode);
}

}  // namespace

void resetRdxWriterState() {
    W = RdxWriterState{};
    resetTaggedCodec();
}

RdxVariantBits readVariantNumber(const char* text) {
    if (text == nullptr) return 0;
    const char* p = text;
    while (*p == ' ' || *p == '\t') ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    uint16_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) value = static_cast<uint16_t>(value * 10u + static_cast<unsigned>(*p - '0'));
    if (negative) value = static_cast<uint16_t>(0u - value);
    return static_cast<RdxVariantBits>(value);
}

int isGraphicsIntermediate() {
    uint8_t bytes[SNIFF_SIZE];
    size_t n = 0;
    for (; n < SNIFF_SIZE; ++n) {
        const int c = getByte();
        if (c < 0) break;
        bytes[n] = static_cast<uint8_t>(c);
    }
    int picture = 0;
    if (n == SNIFF_SIZE) {
        if (bytes[0] == GRAPHICS_OPCODE) {
            picture = bytes[1] == 0 && bytes[2] == GRAPHICS_HEADER_LENGTH &&
                      std::memcmp(bytes + 3, GRAPHICS_HEADER_TEXT, GRAPHICS_TEXT_LENGTH) == 0;
        } else {
            picture = std::memcmp(bytes, OPENING_3D_PREFIX, OPENING_3D_PREFIX_LENGTH) == 0 &&
                      std::memcmp(bytes + OPENING_3D_PREFIX_LENGTH, IDENTIFICATION_TEXT_3D,
                                  SNIFF_SIZE - OPENING_3D_PREFIX_LENGTH) == 0;
        }
    }
    while (n > 0) ungetByte(bytes[--n]);
    return picture;
}

void wrapGraphicsAsDocument() {
    const int buffer = createVirtualBuffer(RDX_WRAP_BUFFER_SIZE);
    if (buffer < 0) exitFilter(EXIT_NO_MEMORY);
    pushOutputHook(buffer);
    beginRecord(TOKEN_DOCUMENT_IDENTIFICATION);
    putDecimalField(WRAP_DOCUMENT_ID);
    endRecord();
    putDecimalRecord(TOKEN_PAGE_WIDTH, WRAP_PAGE_WIDTH);
    putDecimalRecord(TOKEN_PAGE_LENGTH, WRAP_PAGE_LENGTH);
    putDecimalRecord(TOKEN_MARGINS, WRAP_MARGINS);
    putDecimalRecord(TOKEN_LANGUAGE, WRAP_LANGUAGE);
    putDecimalRecord(TOKEN_TOP_MARGIN, WRAP_TOP_MARGIN);
    putDecimalRecord(TOKEN_BOTTOM_MARGIN, WRAP_BOTTOM_MARGIN);
    putDecimalRecord(TOKEN_PICTURE_FRAME, WRAP_PICTURE_FRAME);
    beginRecord(TOKEN_PICTURE);
    for (int c = getByte(); c >= 0; c = getByte()) putHexByte(static_cast<uint16_t>(c));
    putByte(DOC_US);
    endRecord();
    // Newest first onto the input, so that it reads the records in order.
    for (int b = unputByte(); b >= 0; b = unputByte()) ungetByte(b);
    popOutputHook();
    deleteVirtualBuffer(buffer);
}

int convertPictureOnly() {
    resetFrameGeometry();
    int pictures = 0;
    for (;;) {
        int c = getByte();
        while (c >= 0 && c != DOC_ESC) c = getByte();
        if (c < 0) break;
        if (getByte() != DOC_GS) return -1;
        char letters[4];
        if (!readTokenCharacters(letters)) break;
        if (packTokenCode(letters) != TOKEN_PICTURE || W.pictureOnlyRoutine == nullptr) {
            skipRestOfRecord();
            continue;
        }
        // Only a picture written counts; any failure fails the mode.
        if (W.pictureOnlyRoutine() != 0) {
            pictures = 0;
            break;
        }
        ++pictures;
    }
    return pictures == 1 ? 0 : -1;
}

void initRdxWriter() {
    resetTaggedCodec();
    WriterRoutines routines;
    routines.putDocumentChar = putDocumentChar;
    installWriterRoutines(routines);
    if (W.lookAhead < 0) W.lookAhead = createVirtualBuffer(RDX_LOOK_AHEAD_SIZE);
    if (W.lookAhead < 0) exitFilter(EXIT_NO_MEMORY);
    W.textBuffer = static_cast<uint8_t*>(allocTracked(RDX_TEXT_BUFFER_SIZE));
    if (W.textBuffer == nullptr) exitFilter(EXIT_NO_MEMORY);
    W.groupStack = createVirtualBuffer(RDX_GROUP_STACK_SIZE);
    if (W.groupStack < 0) exitFilter(EXIT_NO_MEMORY);
    W.groupDepth = 0;
    W.currentGroup = RDX_GROUP_NONE;
    initTextState();
    initFrameState();
}

int processNextInput() {
    int c = getByte();
    if (c < 0) return RDX_INPUT_END;
    if (c == DOC_ESC) {
        c = getByte();
        if (c < 0) return RDX_INPUT_END;
        if (c != DOC_GS) return RDX_NOT_A_RECORD;
    }
    if (c == DOC_GS) {
        char* buffer = docStream.tokenBuffer;
        if (!readTokenCharacters(buffer)) return RDX_INPUT_END;
        const TokenCode code = packTokenCode(buffer);
        docStream.currentToken = code;
        dispatch(code, buffer);
        return RDX_CONTINUE;
    }
    if (c >= 0x20 && c <= 0x80) return putTextChar(pc437(c), false) < 0 ? RDX_NOT_A_RECORD : RDX_CONTINUE;
    if (W.openTextRecords > 0 && c == DOC_RS) --W.openTextRecords;
    return RDX_CONTINUE;
}

void writeRdxPrologue() {
    static constexpr RdxGroupId none[] = {RDX_GROUP_NONE};
    static constexpr RdxGroupId document[] = {RDX_GROUP_DOCUMENT};
    static constexpr RdxGroupId outer[] = {RDX_GROUP_PROLOGUE_OUTER};
    static constexpr RdxGroupId middle[] = {RDX_GROUP_PROLOGUE_MIDDLE};
    const bool six = (static_cast<uint16_t>(W.variantBits) & 0xFF & RDX_VARIANT_VERSION_6) != 0;
    putStringRecord(RDX_HEADER_ID, six ? HEADER_6 : HEADER_5, RDX_STRING_SHORT, 0);
    checkCurrentGroup(none, 1);
    openGroup(RDX_GROUP_DOCUMENT);
    openGroup(RDX_GROUP_PROLOGUE_OUTER);
    checkCurrentGroup(outer, 1);
    openGroup(RDX_GROUP_PROLOGUE_MIDDLE);
    checkCurrentGroup(middle, 1);
    openGroup(RDX_GROUP_PROLOGUE_INNER);
    putStringRecord(0, PROLOGUE_BYTES, RDX_STRING_SHORT, sizeof PROLOGUE_BYTES);
    closeGroup();
    closeGroup();
    closeGroup();
    checkCurrentGroup(document, 1);
    openGroup(RDX_GROUP_BODY);
}

void writeRdxEnd() {
    while (W.currentGroup != RDX_GROUP_NONE)
        if (closeGroup() < 0) break;
    putStringRecord(RDX_HEADER_ID, END_TEXT, RDX_STRING_SHORT, 0);
}

int startRdxWriter(int argc, char** argv) {
    parseArguments(argc, argv);
    KernelOptions& o = kernelState.options;
    W.variantBits = readVariantNumber(o.variantText.c_str());
    W.pictureVariant = static_cast<int16_t>(W.variantBits >> 1);
    if (answerModuleQuery(argc > 1 && argv[1] ? argv[1] : "", RDX_MODULE_NAME)) return -1;

    startProgress(getFileSize(o.intermediateName.c_str()), kernelState.optionFlags & 1, PROGRESS_WRITER);
    if (kernelState.optionFlags & OPT_EXCEPTION_LIST)
        openExceptionList(o.foreignFile.c_str(), o.exceptionListName.c_str());

    if (o.foreignFile.empty()) {
        W.target = 0;
        W.noTarget = true;
    } else {
        W.target = openFile(o.foreignFile.c_str(), OPEN_CREATE);
        if (W.target < 0) exitFilter(1);
    }
    W.intermediate = openFile(o.intermediateName.c_str(), OPEN_READ);
    if (W.intermediate < 0) exitFilter(EXIT_TEMP_FILE_ERROR);
    if (openStream(W.intermediate, W.target, W.noTarget ? STREAM_BLOCK_NO_TARGET : STREAM_BLOCK) != 0) {
        closeFile(W.intermediate);
        if (!W.noTarget) closeFile(W.target);
        exitFilter(EXIT_NO_MEMORY);
    }
    W.streamOpen = true;
    W.resultCode = 0;

    if (isGraphicsIntermediate()) wrapGraphicsAsDocument();
    initRdxWriter();

    if (static_cast<uint16_t>(W.variantBits) & RDX_VARIANT_PICTURE_ONLY) {
        if (convertPictureOnly() < 0) {
            // What the pictures wrote reaches the target; both files stay.
            closeStream();
            if (!W.noTarget) closeFile(W.target);
            exitFilter(-1);
        }
        finishRun();
    }

    writeRdxPrologue();
    readDocumentId();
    lookAheadLineSpacing();
    for (;;) {
        const int r = processNextInput();
        if (r == RDX_INPUT_END) break;
        if (r != RDX_CONTINUE) {
            // A byte that is no record start ends the reading with its
            // warning; the document is still closed, so the file stays whole.
            W.resultCode = r;
            break;
        }
    }
    endOpenInterruptions();
    flushTextBuffer();
    writeRdxEnd();
    finishRun();
}

}  // namespace rdx
