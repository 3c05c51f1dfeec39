// The MacWrite II writer's run, its dispatch table and the records it treats
// otherwise than the MacWrite Pro writer: fields and hyphens.
#include <cstring>

#include "docstream/records.h"
#include "docstream/state.h"
#include "docstream/vocabulary.h"
#include "filters/mac/macwrite2/writer.h"
#include "kernel/files.h"
#include "kernel/kernel.h"
#include "kernel/stream.h"

namespace macwrite2 {

using macwritepro::writer;

WriterIIState writer2;

namespace {

constexpr uint32_t PRESCAN_BUFFER = 8192;
constexpr uint32_t MAIN_BUFFER = 4096;
constexpr int RESERVED_BLOCKS = 3;  // the header (2) and the global chain's first block
constexpr int REPLAY_END = 0x03;

// Top and bottom margins that leave no text on the page make a file whose
// readers find no text at all: they go back to an inch each, or to none on a
// page too short for that.
void keepTextHeight() {
    const int64_t height = writer.pageHeight;
    if (int64_t(writer.topMargin) + writer.bottomMargin < height) return;
    const Fixed inch = 72 * FIXED_ONE;
    writer.topMargin = writer.bottomMargin = 2 * int64_t(inch) < height ? inch : 0;
}

void seekOrFail(int handle, int32_t position, int origin, int code) {
    if (seekFile(handle, position, origin) < 0) fatalExit(code);
}

bool isHyphenToken(TokenCode code) {
    static constexpr TokenCode HYPHENS[] = {
        TOKEN_HYPHEN, TOKEN_HYPHEN_AT_LINE_END, TOKEN_HYPHEN_AT_PAGE_END, TOKEN_SOFT_HYPHEN,
        TOKEN_SOFT_HYPHEN_AT_LINE_END, TOKEN_SOFT_HYPHEN_AT_PAGE_END, TOKEN_AUTOMATIC_HYPHENATION_ON,
    };
    return tokenInList(code, HYPHENS, sizeof HYPHENS / sizeof HYPHENS[0]);
}

// The handler this writer has of its own for a row, or null.
TokenHandler ownHandler(TokenCode code) {
    if (isHyphenToken(code)) return applyHyphen;
    if (code == TOKEN_DATE_TIME_FIELD) return applyDateTime;
    if (code == TOKEN_PAGE_NUMBER_FIELD) return applyPageNumber;
    if (code == TOKEN_INLINE_PICT_PICTURE) return putInlinePicture;
    if (code == TOKEN_PICTURE_FRAME) return announcePicture;
    if (code == TOKEN_PICTURE) return convertPicture;
    return nullptr;
}

}  // namespace

const TokenDispatchTable& buildDispatchTable() {
    const TokenDispatchTable& pro = macwritepro::dispatchTable();
    uint16_t n = 0;
    for (uint16_t i = 0; i < pro.count && n < DISPATCH_SLOTS; ++i) {
        TokenDispatchEntry row = pro.entries[i];
        if (row.code == TOKEN_TEXT_FRAME_START || row.code == TOKEN_TEXT_FRAME_END) continue;
        // Setting and clearing strike-out have one slot each here.
        if (row.code == NO_TOKEN && i > 0 &&
            (pro.entries[i - 1].code == TOKEN_STRIKE_OUT_ON || pro.entries[i - 1].code == TOKEN_STRIKE_OUT_OFF))
            continue;
        if (TokenHandler own = ownHandler(row.code)) row.handler = own;
        writer2.table[n++] = row;
    }
    writer2.dispatch = TokenDispatchTable{writer2.table, n};
    return writer2.dispatch;
}

void resetWriterIIState() {
    macwritepro::resetWriterState();
    writer2 = WriterIIState{};
    writer.dispatch = &buildDispatchTable();
    writer.replayEnd = REPLAY_END;
    writer.closeAfterRecords = true;
    writer.blockLimit = BLOCK_LIMIT;
}

void resetTextLists() {
    writer2.pictureHead = writer2.pictureTail = nullptr;
}

void buildPageSetupElements() {
    for (PageInfoRecord*& e : writer2.pageSetup) {
        e = macwritepro::newPageInfoRecordPro(macwritepro::KIND_MAIN);
        writer.current = e;
        e->emptyCharFmt = macwritepro::dedupCharFmt();
        e->emptyParFmt = static_cast<int16_t>(macwritepro::getParWord(macwritepro::dedupParFmt(), macwritepro::par::NUMBER));
    }
    writer.current = nullptr;
}

void writeMacWriteIIFile() {
    WriterRoutines routines;
    routines.putDocumentChar = macwritepro::putDocumentChar;
    installWriterRoutines(routines);
    docStream.twipsTabMode = 1;

    int r = openStream(writer.intermediate, -1, PRESCAN_BUFFER);
    if (r != 0) macwritepro::abortWriter(r, "Open Buffers Prescan");
    writer.prescan = 1;
    macwritepro::prescanPageGeometryPro();
    keepTextHeight();
    closeStream();
    writer.prescan = 0;
    seekOrFail(writer.intermediate, 0, 0, EXIT_READ_ERROR);

    r = openStream(writer.intermediate, writer.foreign, MAIN_BUFFER);
    if (r != 0) macwritepro::abortWriter(r, "Open Main Buffers");
    for (int i = 0; i < RESERVED_BLOCKS; ++i) macwritepro::putFillerBlock(macwritepro::BLOCK_SIZE);
    writer.blockCounter += RESERVED_BLOCKS;

    buildPageSetupElements();
    resetTextLists();
    macwritepro::runMainPass();
    if (writer.hffHead != nullptr) macwritepro::buildHeaderFooterElements();
    macwritepro::outputGlobalChain();
    closeStream();

    seekOrFail(writer.foreign, 0, 0, EXIT_WRITE_ERROR);
    macwritepro::writeDocHeader();
    macwritepro::writeForeignBytes(writer.firstGlobalBlock, macwritepro::BLOCK_SIZE);
    seekOrFail(writer.foreign, 0, 2, EXIT_WRITE_ERROR);
}

void startMacWriteIIWriter(int argc, char** argv) {
    resetWriterIIState();
    macwritepro::runMacWriter(argc, argv, macwritepro::WriterForm{FORMAT_NAME, "MW2D", "MWII", writeMacWriteIIFile});
}

// ---- handlers ---------------------------------------------------------------------------------

int applyHyphen(TokenCode code, uint16_t argument) {
    skipRestOfRecord();
    if (code == TOKEN_AUTOMATIC_HYPHENATION_ON)
        writer2.headerByte125 = 1;
    else if (code == TOKEN_HYPHEN || code == TOKEN_HYPHEN_AT_LINE_END || code == TOKEN_HYPHEN_AT_PAGE_END)
        macwritepro::appendTextChar('-');
    else
        macwritepro::appendTextChar(SOFT_HYPHEN_CHAR);
    if (argument != 0) macwritepro::applyBreakWithoutRecord(argument);
    return 0;
}

void DateTimeAsk::ask(int v) {
    if (v < '0' || v > '9') return;
    if (v == '0' || v >= '7') {
        if (time < 0) kinds[time = count++] = SPECIAL_TIME;
        return;
    }
    const uint8_t want = v == '6' ? SPECIAL_DATE_ABBREVIATED : v == '3' || v == '4' ? SPECIAL_DATE_LONG : SPECIAL_DATE_SHORT;
    if (date < 0)
        kinds[date = count++] = want;
    else if (want == SPECIAL_DATE_ABBREVIATED || (want == SPECIAL_DATE_LONG && kinds[date] == SPECIAL_DATE_SHORT))
        kinds[date] = want;
}

int applyDateTime(TokenCode, uint16_t) {
    DateTimeAsk asked;
    for (int v = readHexField(); v >= 0; v = readHexField()) asked.ask(v);
    skipRestOfRecord();
    for (int i = 0; i < asked.count; ++i) macwritepro::addSpecialRecordAs(asked.kinds[i], asked.kinds[i], 0);
    return 0;
}

int applyPageNumber(TokenCode, uint16_t) {
    skipRestOfRecord();
    macwritepro::addSpecialRecordAs(SPECIAL_PAGE_NUMBER, SPECIAL_PAGE_NUMBER, 0);
    return 0;
}

}  // namespace macwrite2
