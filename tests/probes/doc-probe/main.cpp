// doc-probe FOREIGN /T=INT [options]: a minimal document writer over the record
// layer, for tests. It copies text bytes from 0x20 up, drops other control
// bytes, writes a tab record as 0x09 and a paragraph end as CR LF, and leaves
// every other record to reportUnknownToken. It keeps its intermediate.
//   /Vl  (default) a large-model table scanned in order
//   /Vs  the small-model skeleton over a sorted table; a byte after ESC that
//        is not GS is then taken as text
//   /Vw  writes a set of sample records into the /T= file instead
//   /Vp<kind>,<variant>  the /T= file starts with a picture's hex-pair field:
//        convertEmbeddedObject with putByte, "picture=<r> kind=<kind after>",
//        then the rest of the input copied unchanged
//   /Vm  copies the intermediate byte for byte, less its marker records QQM;
//        at each marker (fields: entry 0-3, left position, context, 1 = the
//        next record's header is read here and its code given) it measures
//        the coming line and prints "E=<E> D=<D> S=<S> reset=<0|1> rc=<r>"
//   /Vg  /Vg1 (sections skipped): the page pre-scan, printed as
//        "geometry=<l>,<r>,<t>,<b>,<length>,<width> result=<r>", then the
//        input copied unchanged
// A non-zero dispatch result ends the run with that code; a list that cannot
// be opened ends it with 6.
#include <cctype>
#include <cstdlib>
#include <string>

#include "docstream/dispatch.h"
#include "docstream/exceptions.h"
#include "docstream/measure.h"
#include "docstream/picture.h"
#include "docstream/records.h"
#include "docstream/state.h"
#include "docstream/vocabulary.h"
#include "kernel/files.h"
#include "kernel/kernel.h"
#include "kernel/progress.h"
#include "kernel/stream.h"

namespace {

constexpr uint32_t BLOCK_SIZE = 16384;

void putText(int b) {
    if (b >= 0x20) putByte(b);
}

int putTab() { return putByte('\t'); }

int putNewLine() {
    putByte('\r');
    return putByte('\n');
}

int largeTab(TokenCode, uint16_t) {
    putTab();
    return skipRestOfRecord();
}

int largeNewLine(TokenCode, uint16_t) {
    putNewLine();
    return skipRestOfRecord();
}

const TokenDispatchEntry largeEntries[] = {
    {TOKEN_TAB, largeTab, TOKEN_TAB},
    {TOKEN_HARD_NEW_LINE, largeNewLine, TOKEN_HARD_NEW_LINE},
};
const TokenDispatchTable largeTable = {largeEntries, 2};

int smallTab(TokenCode) { return putTab(); }
int smallNewLine(TokenCode) { return putNewLine(); }

SortedTokenEntry smallEntries[] = {
    {TOKEN_TAB, smallTab},
    {TOKEN_HARD_NEW_LINE, smallNewLine},
};
SortedTokenTable smallTable = {smallEntries, 2};

// The record after an ESC; a non-zero result ends the run.
int dispatchAfterEsc(bool large) {
    if (large) return dispatchTableToken(largeTable);
    // Whether dispatchNextToken will answer a byte or a result.
    const int next = getByte();
    if (next >= 0) ungetByte(next);
    const int r = dispatchNextToken();
    if (next == DOC_GS) return r;
    putText(r);
    return 0;
}

// A writer's start: progress over the intermediate, both files and the stream.
// 0, or the exit code.
int openWriterFiles(int& in, int& out) {
    const KernelOptions& o = kernelState.options;
    const char* intermediate = o.intermediateName.c_str();
    startProgress(getFileSize(intermediate), PROGRESS_WRITER);
    in = openFile(intermediate, OPEN_READ);
    if (in < 0) return 1;
    out = openFile(o.foreignFile.c_str(), OPEN_CREATE);
    if (out < 0) return 3;
    const int opened = openStream(in, out, BLOCK_SIZE);
    if (opened != 0) fatalExit(opened);
    return 0;
}

void closeWriterFiles(int in, int out) {
    closeStream();
    closeFile(in);
    closeFile(out);
    finishProgress();
}

int convert(bool large) {
    const KernelOptions& o = kernelState.options;
    if (openExceptionList(o.foreignFile.c_str(), o.exceptionListName.c_str()) != 0) return EXIT_LIST_NOT_OPENED;
    int in, out;
    if (const int failed = openWriterFiles(in, out)) return failed;

    installWriterRoutines(WriterRoutines{putByte, nullptr, nullptr});
    useSortedTokenTable(&smallTable);
    readDocumentId();
    int result = 0;
    for (int b; result == 0 && (b = getByte()) >= 0;) {
        if (b == DOC_ESC)
            result = dispatchAfterEsc(large);
        else
            putText(b);
    }
    closeStream();
    closeFile(in);
    closeFile(out);
    closeExceptionList();
    finishProgress();
    return result != 0 ? result : kernelState.firstErrorCode;
}

// /Vw: the sample records, every code made by packTokenCode.
int writeSample() {
    const int out = openFile(kernelState.options.intermediateName.c_str(), OPEN_CREATE);
    if (out < 0) return 3;
    const int opened = openStream(-1, out, BLOCK_SIZE);
    if (opened != 0) fatalExit(opened);
    putEmptyRecord(packTokenCode("ZZA"));
    beginRecord(packTokenCode("ZZB"));
    putDecimalField(0);
    putDecimalField(65535);
    putDecimalField(10);
    endRecord();
    beginRecord(packTokenCode("ZZC"));
    putLongDecimalField(4294967295u);
    putLongDecimalField(0);
    endRecord();
    beginRecord(packTokenCode("ZZD"));
    putHexByteField(0x1A5, 1);
    putHexWordField(0xBEEF);
    endRecord();
    beginRecord(packTokenCode("ZZE"));
    putHexByteField(0x00, 0);
    putHexByteField(0xFF, 0);
    putByte(DOC_US);
    endRecord();
    beginRecord(packTokenCode("ZZF"));
    putEmptyRecord(packTokenCode("ZZA"));
    putByte(DOC_US);
    endRecord();
    putByte('A');
    putByte('B');
    putEmptyRecord(packTokenCode("AA0"));
    closeStream();
    closeFile(out);
    return 0;
}

int convertPicture(const std::string& args) {
    EmbeddedObjectRequest request;
    const size_t comma = args.find(',');
    request.kind = static_cast<int16_t>(std::atoi(args.c_str()));
    request.variant = comma == std::string::npos ? 0 : static_cast<uint8_t>(std::atoi(args.c_str() + comma + 1));
    int in, out;
    if (const int failed = openWriterFiles(in, out)) return failed;
    const int r = convertEmbeddedObject(request, putByte);
    printText(("picture=" + std::to_string(r) + " kind=" + std::to_string(request.kind) + "\n").c_str());
    for (int b; (b = getByte()) >= 0;) putByte(b);
    closeWriterFiles(in, out);
    return 0;
}

// A marker field: absent counts as 0.
int markerField() {
    const int v = readDecimalField();
    return v < 0 ? 0 : v;
}

// Reads bytes as long as they follow the pattern ('?' stands for any byte), the
// first that does not included; true when the whole pattern came. n: bytes read.
bool readPattern(const char* pattern, uint8_t* bytes, int& n) {
    n = 0;
    for (; pattern[n]; ++n) {
        const int b = getByte();
        if (b < 0) return false;
        bytes[n] = static_cast<uint8_t>(b);
        if (pattern[n] != '?' && b != static_cast<uint8_t>(pattern[n])) {
            ++n;
            return false;
        }
    }
    return true;
}

void pushBack(const uint8_t* bytes, int n) {
    while (n > 0) ungetByte(bytes[--n]);
}

// After a marker's header: reads its fields, measures and prints the results.
void measureAtMarker() {
    const int entry = markerField(), left = markerField(), context = markerField(), given = markerField();
    skipRestOfRecord();
    TokenCode code = 0;
    if (given == 1) {
        // The next record's header, read and copied as a writer dispatching it would.
        uint8_t header[5];
        int n;
        if (readPattern("\x1b\x1d???", header, n)) {
            for (uint8_t b : header) putByte(b);
            const char letters[3] = {static_cast<char>(header[2]), static_cast<char>(header[3]),
                                     static_cast<char>(header[4])};
            code = packTokenCode(letters);
        } else {
            pushBack(header, n);
        }
    }
    int16_t e = 0, d = 0, s = 0;
    int rc;
    switch (entry) {
    case 1: rc = measureLineAheadTwips(left, &e, &d, &s, code); break;
    case 2: rc = measureLineAheadTwipsNoIndent(left, &e, &d, &s, code); break;
    case 3: rc = measureLineAheadInContext(left, &e, &d, &s, code, context); break;
    default: rc = measureLineAhead(left, &e, &d, &s, code); break;
    }
    printText(("E=" + std::to_string(e) + " D=" + std::to_string(d) + " S=" + std::to_string(s) +
               " reset=" + (docStream.lineMeasureReset ? "1" : "0") + " rc=" + std::to_string(rc) + "\n")
                  .c_str());
}

// /Vm: the input copied through the stream, a measurement at every marker.
int measureMarkers() {
    int in, out;
    if (const int failed = openWriterFiles(in, out)) return failed;
    for (int b; (b = getByte()) >= 0;) {
        if (b != DOC_ESC) {
            putByte(b);
            continue;
        }
        uint8_t ahead[4];
        int n;
        if (readPattern("\x1dQQM", ahead, n)) {
            measureAtMarker();
        } else {
            putByte(b);
            pushBack(ahead, n);
        }
    }
    closeWriterFiles(in, out);
    return 0;
}

// /Vg: the pre-scan, then the whole input copied.
int prescanGeometry(bool skipSections) {
    int in, out;
    if (const int failed = openWriterFiles(in, out)) return failed;
    docStream.sectionSkipSetting = skipSections ? 1 : 0;
    PageGeometry g;
    const int32_t r = prescanPageGeometry(g);
    printText(("geometry=" + std::to_string(g.left) + "," + std::to_string(g.right) + "," + std::to_string(g.top) +
               "," + std::to_string(g.bottom) + "," + std::to_string(g.length) + "," + std::to_string(g.width) +
               " result=" + std::to_string(r) + "\n")
                  .c_str());
    for (int b; (b = getByte()) >= 0;) putByte(b);
    closeWriterFiles(in, out);
    return 0;
}

int probeEntry(int argc, char** argv) {
    parseArguments(argc, argv);
    const std::string& v = kernelState.options.variantText;
    const char mode = v.empty() ? 'l' : static_cast<char>(std::tolower(static_cast<unsigned char>(v[0])));
    if (mode == 'w') return writeSample();
    if (mode == 'p') return convertPicture(v.substr(1));
    if (mode == 'm') return measureMarkers();
    if (mode == 'g') return prescanGeometry(v.size() > 1 && v[1] == '1');
    return convert(mode != 's');
}

}  // namespace

int main(int argc, char** argv) { exitFilter(probeEntry(argc, argv)); }
