// The exception list.
#include "docstream/exceptions.h"

#include <algorithm>
#include <array>

#include "docstream/dispatch.h"
#include "docstream/records.h"
#include "docstream/state.h"
#include "docstream/vocabulary.h"
#include "kernel/files.h"
#include "kernel/kernel.h"

namespace {

// Both texts are written with their NUL.
constexpr char HEADER_TEXT[] = "QUORVEX Exception List ";
constexpr char FOR_FILE_TEXT[] = "For file ==> ";
constexpr uint8_t CR_LF[2] = {'\r', '\n'};

bool sideFileAskedFor() {
    return (kernelState.optionFlags & (OPT_EXCEPTION_LIST | OPT_INLINE_EXCEPTIONS)) == OPT_EXCEPTION_LIST;
}

enum class Check : uint8_t {
    Full,          // a failed write is reported, one that wrote nothing is fatal (4)
    FailureOnly,   // only a failed write counts
};

// False when the write failed.
bool writeList(const void* bytes, uint32_t count, Check check) {
    const int32_t n = writeFile(docStream.exceptionList.handle, bytes, count);
    if (n < 0) return false;
    if (n == 0 && check == Check::Full) fatalExit(EXIT_WRITE_ERROR);
    return true;
}

bool writeHeader() {
    const std::string& name = docStream.exceptionList.foreignName;
    return writeList(HEADER_TEXT, sizeof HEADER_TEXT, Check::Full) &&
           writeList(CR_LF, sizeof CR_LF, Check::FailureOnly) &&
           writeList(FOR_FILE_TEXT, sizeof FOR_FILE_TEXT, Check::Full) &&
           (name.empty() || writeList(name.data(), static_cast<uint32_t>(name.size()), Check::Full)) &&
           writeList(CR_LF, sizeof CR_LF, Check::FailureOnly) && writeList(CR_LF, sizeof CR_LF, Check::Full);
}

// The side-file report. A failed write leaves the list alone for the rest of
// the run; the record is skipped whatever the list did, so that its fields
// never reach the document.
int listToken(const char* buffer) {
    ExceptionList& list = docStream.exceptionList;
    bool ok = !list.writeFailed;
    if (ok && !list.headerWritten) {
        list.headerWritten = true;
        ok = writeHeader();
    }
    if (ok) {
        list.line[0] = '<';
        for (int i = 0; i < 3; ++i) list.line[i + 1] = static_cast<uint8_t>(buffer[i]);
        ok = writeList(list.line, 4, Check::Full);
    }
    skipRestOfRecord();
    if (ok) {
        list.line[0] = '>';
        list.line[1] = '\r';
        list.line[2] = '\n';
        ok = writeList(list.line, 3, Check::Full);
    }
    if (ok) return 0;
    list.writeFailed = true;
    return EXIT_LIST_WRITE_FAILED;
}

void reportInline(const char* buffer) {
    putDocumentChar('<');
    for (int i = 0; i < 3; ++i) putDocumentChar(static_cast<uint8_t>(buffer[i]));
    skipRestOfRecord();
    putDocumentChar('>');
    putDocumentChar(' ');
}

}  // namespace

int openExceptionList(const char* foreignName, const char* listName) {
    ExceptionList& list = docStream.exceptionList;
    if (sideFileAskedFor()) {
        closeExceptionList();
        const int handle = openFile(listName, OPEN_APPEND);
        if (handle < 0) return EXIT_LIST_NOT_OPENED;
        list.handle = handle;
    }
    list.foreignName = foreignName != nullptr ? foreignName : "";
    list.headerWritten = false;
    list.writeFailed = false;
    return 0;
}

int closeExceptionList() {
    ExceptionList& list = docStream.exceptionList;
    if (list.handle >= 0) closeFile(list.handle);
    list.handle = -1;
    return 0;
}

namespace {

// The silent tokens in order, for a binary search per unknown record.
constexpr auto SORTED_SILENT_TOKENS = [] {
    std::array<TokenCode, sizeof SilentTokenList / sizeof SilentTokenList[0]> sorted{};
    std::copy(std::begin(SilentTokenList), std::end(SilentTokenList), sorted.begin());
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}();

}  // namespace

int reportUnknownToken(char* buffer) {
    const TokenCode code = packTokenCode(buffer);
    const uint16_t flags = kernelState.optionFlags;
    int result = 0;
    if (std::binary_search(SORTED_SILENT_TOKENS.begin(), SORTED_SILENT_TOKENS.end(), code))
        skipRestOfRecord();
    else if (flags & OPT_INLINE_EXCEPTIONS)
        reportInline(buffer);
    else if (flags & OPT_EXCEPTION_LIST)
        result = listToken(buffer);
    else
        skipRestOfRecord();
    buffer[0] = static_cast<char>(DOC_RS);
    return result;
}
