// Fuzz target: the document record readers and dispatch on arbitrary bytes, run
// as a document writer's main loop, once over a large-model table and once over
// the small-model skeleton. Every known record has its fields read by the form
// the vocabulary gives them.
#include <cstring>

#include "docstream/dispatch.h"
#include "docstream/exceptions.h"
#include "docstream/records.h"
#include "docstream/state.h"
#include "docstream/vocabulary.h"
#include "kernel/files.h"
#include "kernel/progress.h"
#include "kernel/stream.h"
#include "reader_harness.h"

namespace {

constexpr uint32_t BLOCK_SIZE = 4096;
constexpr int RUN_MAX = 16;  // fields of a counted or open run that are read

void readField(const char* form, size_t length) {
    char text[81];
    auto is = [&](const char* name) { return std::strlen(name) == length && std::strncmp(form, name, length) == 0; };
    if (is("dec")) readDecimalField();
    else if (is("ldec")) readLongDecimalField();
    else if (is("hex")) readHexField();
    else if (is("char")) readCharField();
    else if (is("text")) readTextField(text, sizeof text - 1);
    else if (is("hexdata")) {
        for (int i = 0; i < 4 * RUN_MAX && readHexByte() >= 0; ++i) {
        }
    }
}

// The fields of the record just dispatched, by the vocabulary's summary.
void readFields(TokenCode code) {
    const RecordKind* kind = findRecordKind(code);
    if (!kind) return;
    for (const char* p = kind->fields; *p;) {
        while (*p == ' ') ++p;
        const char* end = p;
        while (*end && *end != ' ') ++end;
        const char* form = p;
        int times = 1;
        if (const char* star = static_cast<const char*>(std::memchr(p, '*', static_cast<size_t>(end - p)))) {
            form = star + 1;
            times = RUN_MAX;
        }
        if (*form == '[') ++form;
        size_t length = static_cast<size_t>(end - form);
        if (length && form[length - 1] == ']') --length;
        for (int i = 0; i < times; ++i) readField(form, length);
        p = end;
    }
    // The look-ahead a writer does before deciding on a paragraph.
    if (code == TOKEN_HARD_NEW_LINE) {
        peekNextToken(TOKEN_TAB);
        peekTokenAhead(TOKEN_SOFT_PAGE_BREAK);
        acceptToken(TOKEN_TAB);
    }
}

int largeHandler(TokenCode code, uint16_t) {
    readFields(code);
    return skipRestOfRecord();
}

int smallHandler(TokenCode code) {
    readFields(code);
    return 0;
}

TokenDispatchEntry largeEntries[recordVocabularySize];
SortedTokenEntry smallEntries[recordVocabularySize];
SortedTokenTable smallTable = {smallEntries, recordVocabularySize};

void fillTables() {
    for (size_t i = 0; i < recordVocabularySize; ++i) {
        largeEntries[i] = {recordVocabulary[i].code, largeHandler, recordVocabulary[i].code};
        smallEntries[i] = {recordVocabulary[i].code, smallHandler};
    }
}

int putText(int b) { return b >= 0x20 ? putByte(b) : 0; }

void write(int argc, char** argv, bool large) {
    parseArguments(argc, argv);
    const KernelOptions& o = kernelState.options;
    if (openExceptionList(o.foreignFile.c_str(), o.exceptionListName.c_str()) != 0) exitFilter(EXIT_LIST_NOT_OPENED);
    startProgress(getFileSize(o.intermediateName.c_str()), PROGRESS_WRITER);
    const int in = openFile(o.intermediateName.c_str(), OPEN_READ);
    if (in < 0) exitFilter(1);
    const int out = openFile(o.foreignFile.c_str(), OPEN_CREATE);
    if (out < 0) exitFilter(3);
    if (const int opened = openStream(in, out, BLOCK_SIZE)) fatalExit(opened);
    installWriterRoutines(WriterRoutines{putText, nullptr, nullptr});
    fillTables();
    useSortedTokenTable(&smallTable);
    const TokenDispatchTable largeTable = {largeEntries, recordVocabularySize};
    readDocumentId();
    int result = 0;
    for (int b; result == 0 && (b = getByte()) >= 0;) {
        if (b != DOC_ESC) putText(b);
        else if (large) result = dispatchTableToken(largeTable);
        else if (const int r = dispatchNextToken(); r > 0 && r != DOC_GS) putText(r);
    }
    closeStream();
    closeFile(in);
    closeFile(out);
    closeExceptionList();
    finishProgress();
    exitFilter(result != 0 ? result : kernelState.firstErrorCode);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (bool large : {true, false}) {
        std::string in = fuzzreader::scratchDirectory() + "/in.bin", out = fuzzreader::scratchDirectory() + "/out.doc";
        std::string t = "/T=" + in;
        char* argv[] = {const_cast<char*>("writer"), out.data(), t.data(), nullptr};
        fuzzreader::runOnFile(data, size, resetDocStreamState,
                              [&](const std::string&, const std::string&) { write(3, argv, large); });
    }
    return 0;
}
