// The writer's run: options, files, the pass, the closing arrays and the
// file header written over the zeros reserved for it.
#include <cstring>

#include "docstream/dispatch.h"
#include "docstream/exceptions.h"
#include "docstream/records.h"
#include "docstream/state.h"
#include "filters/mac/macwrite/writer.h"
#include "kernel/byteorder.h"
#include "kernel/files.h"
#include "kernel/kernel.h"
#include "kernel/progress.h"
#include "kernel/stream.h"
#include "kernel/vbuf.h"

namespace macwrite {

WriterState writer;

namespace {

constexpr uint32_t STREAM_BUFFER = 8192;

constexpr uint8_t DEFAULT_PRINT_RECORD[PRINT_RECORD_SIZE] = {
    0x00, 0x03, 0x00, 0x00, 0x00, 0x48, 0x00, 0x50, 0x00, 0x00, 0x00, 0x00, 0x02, 0xF0, 0x02, 0x80, 0xFF, 0xDC,
    0xFF, 0xEC, 0x02, 0xF4, 0x02, 0x94, 0x01, 0x02, 0x05, 0x28, 0x03, 0xFC, 0x00, 0x01, 0x00, 0x00, 0x00, 0x48,
    0x00, 0x50, 0x00, 0x00, 0x00, 0x00, 0x02, 0xF0, 0x02, 0x80, 0x00, 0x50, 0x00, 0x20, 0x02, 0x80, 0x0C, 0x80,
    0x00, 0x18, 0x00, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x01, 0x27, 0x0F, 0x00, 0x01, 0x01, 0x01, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,
    // 32 bytes 0
};

constexpr size_t STREAM_RECORD_AT[TEXT_STREAMS] = {160, 206, 252};
constexpr size_t PRINT_RECORD_AT = 40;

void storeStreamRecord(const StreamContext& s, uint8_t* r) {
    std::memset(r, 0, STREAM_RECORD_SIZE);
    storeLong(0x00010000, r, 1);
    storeLong(0x00010000, r + 4, 1);
    storeLong(s.infoPosition, r + 12, 1);
    storeWord(s.infoLength, r + 16, 1);
    storeLong(s.linesPosition, r + 18, 1);
    storeWord(s.linesLength, r + 22, 1);
    for (int i = 0; i < 3; ++i) storeLong(s.points[i], r + 24 + 4 * i, 1);
    r[40] = 1;
}

// A stream's information and line-record arrays, behind the paragraph data.
void writeStreamArrays(StreamContext& s) {
    s.infoPosition = writer.filePosition;
    s.infoLength = static_cast<uint16_t>(writeBufferToFile(s.info));
    s.linesPosition = writer.filePosition;
    s.linesLength = static_cast<uint16_t>(writeBufferToFile(s.lines));
}

bool stopConditions() {
    if (writer.mainParagraphs > PARAGRAPH_LIMIT) {
        writer.stopped = true;
        writer.exitCode = EXIT_PARAGRAPH_LIMIT;
    }
    return writer.stopped;
}

}  // namespace

void resetMacWriteState() { writer = WriterState{}; }

void runMacWritePass() {
    for (;;) {
        if (stopConditions()) return;
        // A run of text in the loaded block goes in at once.
        const uint8_t* run;
        if (const uint32_t k = takeTextRun(&run); k > 0) {
            putMacWriteText(run, k);
            continue;
        }
        const int b = getByte();
        if (b < 0) return;
        if (b >= 0x20) {
            putMacWriteChar(0, b);
        } else if (b == DOC_ESC) {
            if (const int r = dispatchMacWriteToken(); r != 0) fatalExit(r);
        } else {
            fatalExit(EXIT_INPUT_ENDED);  // a control byte is dropped with a warning
        }
    }
}

void finishMacWriteFile() {
    StreamContext& main = writer.streams[STREAM_MAIN];
    if (writer.exitCode == EXIT_PARAGRAPH_LIMIT) {
        // The text after the last paragraph that fits stays out.
        if (writer.current != STREAM_MAIN) emptyParagraph(writer.streams[writer.current]);
        emptyParagraph(main);
        switchStream(STREAM_MAIN);
    } else {
        if (writer.current != STREAM_MAIN) {
            endOpenParagraph();
            switchStream(STREAM_MAIN);
        }
        if (paragraphOpen(main) || main.paragraphs == 0) endMacWriteParagraph(0, 0);
    }
    writer.closing = true;
    writer.stopped = false;
    for (int n : {STREAM_HEADER, STREAM_FOOTER}) {
        StreamContext& s = writer.streams[n];
        switchStream(n);
        if (s.entries == 0) {
            emptyParagraph(s);
            s.lineValue = LINE_TEXT;
            endMacWriteParagraph(0, 0);
        }
        writeStreamArrays(s);
    }
    switchStream(STREAM_MAIN);
    writeStreamArrays(main);

    const uint32_t freePosition = writer.filePosition;
    uint8_t entry[FREE_ENTRY_SIZE] = {};
    storeLong(freePosition, entry, 1);
    pushVirtualBytes(writer.freeBuffer, entry, FREE_ENTRY_SIZE);
    writeBufferToFile(writer.freeBuffer);
    writer.freeListPosition = freePosition;
}

void buildFileHeader(uint8_t* h) {
    std::memset(h, 0, FILE_HEADER_SIZE);
    storeWord(FILE_VERSION, h, 1);
    storeWord(writer.streams[STREAM_MAIN].entries, h + 2, 1);
    storeWord(writer.streams[STREAM_HEADER].entries, h + 4, 1);
    storeWord(writer.streams[STREAM_FOOTER].entries, h + 6, 1);
    h[8] = writer.byte8;
    h[10] = writer.byte10;
    h[11] = 0xFF;
    h[12] = 0xFF;
    h[13] = writer.byte13;
    storeWord(0xFFFF, h + 14, 1);
    storeWord(writer.word16, h + 16, 1);
    storeLong(writer.freeListPosition, h + 18, 1);
    storeWord(FREE_ENTRY_SIZE, h + 22, 1);
    storeWord(FREE_ENTRY_SIZE, h + 24, 1);
    std::memcpy(h + PRINT_RECORD_AT, writer.printRecord, PRINT_RECORD_SIZE);
    for (int n = 0; n < TEXT_STREAMS; ++n) storeStreamRecord(writer.streams[n], h + STREAM_RECORD_AT[n]);
}

int startMacWriteWriter(int argc, char** argv) {
    parseArguments(argc, argv);
    KernelOptions& o = kernelState.options;
    // The query prints the format's name and ends: nothing is made or removed.
    if (answerModuleQuery(argc > 1 ? argv[1] : nullptr, FORMAT_NAME)) return -1;
    writer.variantBit = o.variantText.empty() ? 0 : static_cast<uint8_t>(o.variantText[0]);
    std::memcpy(writer.printRecord, DEFAULT_PRINT_RECORD, PRINT_RECORD_SIZE);

    startProgress(getFileSize(o.intermediateName.c_str()), kernelState.optionFlags & 1, PROGRESS_WRITER);
    if (kernelState.optionFlags & OPT_EXCEPTION_LIST)
        openExceptionList(o.foreignFile.c_str(), o.exceptionListName.c_str());

    writer.foreign = openFile(o.foreignFile.c_str(), OPEN_CREATE);
    if (writer.foreign < 0) fatalExit(1);
    writer.intermediate = openFile(o.intermediateName.c_str(), OPEN_READ);
    if (writer.intermediate < 0) {
        closeFile(writer.foreign);
        fatalExit(EXIT_TEMP_FILE_ERROR);
    }
    if (const int r = openStream(writer.intermediate, writer.foreign, STREAM_BUFFER); r != 0) fatalExit(r);

    WriterRoutines routines;
    routines.putDocumentChar = putDocumentChar;
    installWriterRoutines(routines);
    docStream.twipsTabMode = 1;
    if (!createStreamBuffers()) exitFilter(EXIT_NO_MEMORY);
    const uint8_t zeros[FILE_HEADER_SIZE] = {};
    writeBytes(zeros, FILE_HEADER_SIZE);
    writer.filePosition = FILE_HEADER_SIZE;
    initialiseStreams();

    runMacWritePass();
    finishMacWriteFile();

    closeStream();
    if (seekFile(writer.foreign, 0, 0) != 0) fatalExit(EXIT_WRITE_ERROR);
    auto* header = static_cast<uint8_t*>(allocTracked(FILE_HEADER_SIZE));
    if (header == nullptr) fatalExit(EXIT_NO_MEMORY);
    buildFileHeader(header);
    const int32_t written = writeFile(writer.foreign, header, FILE_HEADER_SIZE);
    if (written < 0) fatalExit(EXIT_WRITE_ERROR);
    if (static_cast<uint32_t>(written) < FILE_HEADER_SIZE) fatalExit(EXIT_DISK_FULL);
    freeTracked(header);

    finishProgress();
    closeFile(writer.intermediate);
    closeFile(writer.foreign);
    if (kernelState.optionFlags & OPT_EXCEPTION_LIST) closeExceptionList();
    deleteFile(o.intermediateName.c_str());
    return writer.exitCode != 0 ? writer.exitCode : firstErrorCode;
}

}  // namespace macwrite
