// Fuzz target: the page-geometry pre-scan, with and without section skipping,
// then a writer's loop over the intermediate that measures the coming line with
// every entry (contexts 0, 1 and 2) at the start and after every line end, and
// has every measured record measured with its code given.
#include "docstream/measure.h"
#include "docstream/records.h"
#include "docstream/state.h"
#include "docstream/vocabulary.h"
#include "kernel/files.h"
#include "kernel/stream.h"
#include "reader_harness.h"

namespace {

constexpr uint32_t BLOCK_SIZE = 4096;

bool isMeasured(TokenCode code) {
    for (TokenCode m : measuredTokens)
        if (m == code) return true;
    return false;
}

bool isLineEnd(TokenCode code) {
    return code == TOKEN_HARD_NEW_LINE || code == TOKEN_SECOND_PARAGRAPH_END || code == TOKEN_LINE_BREAK ||
           code == TOKEN_SOFT_NEW_LINE;
}

void measureAll(int32_t left, TokenCode given) {
    int16_t e, d, s;
    measureLineAhead(left, &e, &d, &s, given);
    measureLineAheadTwips(left, &e, &d, &s, given);
    measureLineAheadTwipsNoIndent(left, &e, &d, &s, given);
    for (int context = 0; context < 3; ++context) measureLineAheadInContext(left, &e, &d, &s, given, context);
}

void run(const std::string& in) {
    const int h = openFile(in.c_str(), OPEN_READ);
    if (h < 0) return;
    if (openStream(h, -1, BLOCK_SIZE) != 0) return;
    PageGeometry g;
    for (uint16_t setting : {0, 1}) {
        docStream.sectionSkipSetting = setting;
        prescanPageGeometry(g);
    }
    // The left position moves with what the writer has seen, so that clipping is met.
    int32_t left = 0;
    measureAll(left, 0);
    for (int b; (b = getByte()) >= 0;) {
        if (b != DOC_ESC) {
            left = (left + b) & 0x3FFF;
            continue;
        }
        if ((b = getByte()) != DOC_GS) {
            if (b >= 0) ungetByte(b);
            continue;
        }
        char letters[3];
        int n = 0;
        for (int c; n < 3 && (c = getByte()) >= 0; ++n) letters[n] = static_cast<char>(c);
        if (n < 3) break;
        const TokenCode code = packTokenCode(letters);
        if (isMeasured(code)) measureAll(left, code);
        skipRestOfRecord();
        if (isLineEnd(code)) measureAll(left, 0);
    }
    closeStream();
    closeFile(h);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzreader::runOnFile(data, size, resetDocStreamState, [](const std::string& in, const std::string&) { run(in); });
    return 0;
}
