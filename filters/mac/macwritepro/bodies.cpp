// Saved bodies: footnotes, endnotes, headers and footers are taken out of the
// stream where they are anchored, kept in virtual buffers and played back
// later through the record loop; notes at the end of the main text, headers
// and footers into elements of their own. Also the redirection stacks and the
// record copier, which no conversion uses.
#include <string>
#include <vector>

#include "docstream/records.h"
#include "docstream/vocabulary.h"
#include "filters/mac/macwritepro/writer.h"
#include "kernel/kernel.h"
#include "kernel/stream.h"
#include "kernel/vbuf.h"

namespace macwritepro {

namespace {

constexpr const char* CTX_BODY_BUFFER = "saveForLater, Buffer";
constexpr const char* CTX_NOTES_BUFFER = "saveForLater, FNBuffer";
constexpr const char* CTX_HFF = "TRLST56 newHffRecord";
constexpr const char* NOTES_HEADING = "                    ~ FOOTNOTES - ENDNOTES ~";
constexpr Fixed FRAME_HEIGHT = 16 * FIXED_ONE;
constexpr uint16_t NOTES_SIZE = 48;  // 12 points
constexpr int DIGITS_CAP = 100000;   // a field's value stops growing here

void putToBuffer(int buffer, int byte) { pushVirtualByte(byte, buffer); }

void putText(int buffer, const std::string& text) {
    for (char c : text) putToBuffer(buffer, static_cast<uint8_t>(c));
}

void putRecordStart(int buffer, TokenCode code) {
    putToBuffer(buffer, DOC_ESC);
    putToBuffer(buffer, DOC_GS);
    putText(buffer, unpackTokenCode(code));
}

void putSnippet(int buffer, TokenCode code) {
    putRecordStart(buffer, code);
    putToBuffer(buffer, DOC_RS);
}

void putDecimal(int buffer, int32_t value) {
    putText(buffer, std::to_string(value < 0 ? 0 : value));
    putToBuffer(buffer, DOC_US);
}

// The margins of the paragraph the body starts in, in tenths of an inch.
void putMarginsSnippet(int buffer) {
    const uint8_t* p = writer.current->parFmt->bytes;
    const int32_t left = getParFixed(p, par::LEFT) >> 16;
    const int32_t right = getParFixed(p, par::RIGHT) >> 16;
    putRecordStart(buffer, TOKEN_MARGINS);
    putDecimal(buffer, 0);
    putDecimal(buffer, 0);
    putDecimal(buffer, left * 10 / 72);
    putDecimal(buffer, ((writer.pageWidth >> 16) - right) * 10 / 72);
    putToBuffer(buffer, DOC_RS);
}

int readReplayByte() { return writer.replayBuffer < 0 ? -1 : readVirtualByte(writer.replayBuffer); }

// Plays a buffer back through the record loop into the current element and
// deletes it.
void replayBody(int buffer) {
    const uint16_t replay = writer.replay;
    writer.replay = 1;
    writer.replayBuffer = static_cast<int16_t>(buffer);
    setInputHook(readReplayByte);
    processIntermediate();
    clearInputHook();
    writer.replayBuffer = -1;
    writer.replay = replay;
    deleteVirtualBuffer(buffer);
}

TokenCode endCodeOf(TokenCode code) {
    switch (code) {
    case TOKEN_HEADER_START:
    case TOKEN_FOOTER_START: return TOKEN_HEADER_FOOTER_END;
    case TOKEN_NOTE_START: return TOKEN_NOTE_END;
    case TOKEN_SECOND_NOTE_START: return TOKEN_SECOND_NOTE_END;
    default: return NO_TOKEN;
    }
}

// The rest of a header/footer start record is kept while the next five bytes
// are looked at. True when they start the end record: that record is then
// skipped and nothing is collected.
bool endRecordFollows() {
    std::vector<uint8_t> rest;
    for (int b = getByte(); b >= 0; b = getByte()) {
        rest.push_back(static_cast<uint8_t>(b));
        if (b == DOC_RS) break;
    }
    const char* letters = unpackTokenCode(TOKEN_HEADER_FOOTER_END);
    const int want[5] = {DOC_ESC, DOC_GS, letters[0], letters[1], letters[2]};
    int ahead[5];
    int got = 0;
    bool same = true;
    while (got < 5) {
        const int b = getByte();
        if (b < 0) break;
        ahead[got] = b;
        same = same && b == want[got];
        ++got;
    }
    if (same && got == 5) {
        skipRestOfRecord();
        return true;
    }
    while (got > 0) ungetByte(ahead[--got]);
    for (size_t i = rest.size(); i > 0; --i) ungetByte(rest[i - 1]);
    return false;
}

// The two leading decimal fields of the indent record, copied byte by byte.
// False when the input ended; closed when its RS came.
bool copyIndentFields(int buffer, int& depth, int32_t values[2]) {
    for (int f = 0; f < 2; ++f) {
        for (;;) {
            const int c = getByte();
            if (c < 0) return false;
            putToBuffer(buffer, c);
            if (c == DOC_US) break;
            if (c == DOC_RS) {
                if (depth > 0) --depth;
                return true;
            }
            if (c >= '0' && c <= '9' && values[f] < DIGITS_CAP) values[f] = values[f] * 10 + (c - '0');
        }
    }
    return true;
}

}  // namespace

void finishElement(PageInfoRecord* e) {
    writer.current = e;
    if (e->characters > 0) {
        e->paragraphEndPending = 1;
        closeParagraph();
        if (!e->newBlockPending) putFillerBlock(TEXT_BLOCK_CHARS - e->textTail->characters);
        e->chainBlock = writer.blockCounter++;
        outputPageElementChains();
    } else {
        e->kind |= KIND_EMPTY_FLAG;
        e->emptyCharFmt = dedupCharFmt();
        e->emptyParFmt = static_cast<int16_t>(getParWord(dedupParFmt(), par::NUMBER));
    }
}

uint16_t headerFooterKind(int code) {
    switch (code) {
    case 4: case 5: case 8: case 9: return 1;
    case 16: case 17: return 2;
    case 6: case 7: case 10: case 11: return 4;
    case 18: case 19: return 8;
    default: return 0;
    }
}

int startSavedBody(TokenCode code, uint16_t) {
    const int start = code == TOKEN_HEADER_START ? 0 : code == TOKEN_FOOTER_START ? 1 : -1;
    if (start >= 0) {
        if (writer.seen[start]) return skipPastToken(TOKEN_HEADER_FOOTER_END);
        if (endRecordFollows()) return 0;
        writer.seen[start] = 1;
    }
    const TokenCode endCode = endCodeOf(code);
    skipRestOfRecord();
    if (writer.replay || endCode == NO_TOKEN) return 0;
    const bool note = endCode != TOKEN_HEADER_FOOTER_END;
    HffRecord* hff = nullptr;
    if (!note) {
        hff = static_cast<HffRecord*>(allocWriterRecord(sizeof(HffRecord), CTX_HFF));
        hff->buffer = -1;
        if (writer.hffTail != nullptr)
            writer.hffTail->next = hff;
        else
            writer.hffHead = hff;
        writer.hffTail = hff;
    } else {
        writer.currentKind = KIND_NOTES;
        applyCharAttribute(TOKEN_NOTE_NUMBER_MARK_ON, 0);
        ++writer.noteNumber;
        for (char c : std::to_string(writer.noteNumber)) appendTextChar(static_cast<uint8_t>(c));
        applyCharAttribute(TOKEN_NOTE_NUMBER_MARK_OFF, 0);
    }
    saveForLater(endCode);
    if (hff != nullptr) {
        hff->buffer = writer.saveBuffer;
        hff->kind = writer.currentKind;
    }
    writer.kindsPresent |= writer.currentKind;
    return 0;
}

void writeNoteMark() {
    const int b = writer.notesBuffer;
    putSnippet(b, TOKEN_ALL_ATTRIBUTES_OFF);
    putSnippet(b, TOKEN_SUPERSCRIPT_ON);
    putText(b, std::to_string(writer.noteNumber));
    putSnippet(b, TOKEN_SUPERSCRIPT_OFF);
    putToBuffer(b, ' ');
}

void saveForLater(TokenCode endCode) {
    const bool note = endCode != TOKEN_HEADER_FOOTER_END;
    if (!note) {
        const int b = createVirtualBuffer(BODY_BUFFER_SIZE);
        if (b < 0) abortWriter(EXIT_NO_MEMORY, CTX_BODY_BUFFER);
        writer.saveBuffer = static_cast<int16_t>(b);
        putMarginsSnippet(b);
    } else {
        if (writer.notesBuffer < 0) {
            const int b = createVirtualBuffer(NOTES_BUFFER_SIZE);
            if (b < 0) abortWriter(EXIT_NO_MEMORY, CTX_NOTES_BUFFER);
            writer.notesBuffer = static_cast<int16_t>(b);
            putSnippet(b, TOKEN_ALL_ATTRIBUTES_OFF);
            putText(b, NOTES_HEADING);
            putSnippet(b, TOKEN_HARD_NEW_LINE);
        }
        writer.saveBuffer = writer.notesBuffer;
    }
    const int buffer = writer.saveBuffer;
    PageInfoRecord* e = writer.current;
    int depth = 0;
    bool marked = false;
    bool ended = false;
    auto mark = [&] {
        e->spacesToDrop = 0;
        writeNoteMark();
        marked = true;
    };
    for (;;) {
        const int b = getByte();
        if (b < 0) {
            ended = true;
            break;
        }
        if (b == DOC_ESC) {
            const int g = getByte();
            if (g < 0) {
                ended = true;
                break;
            }
            if (g != DOC_GS) {
                // Not a record: the ESC goes with the byte after it.
                fatalExit(EXIT_INPUT_ENDED);
                continue;
            }
            char letters[3];
            for (char& c : letters) {
                const int l = getByte();
                if (l < 0) ended = true;
                c = static_cast<char>(l);
            }
            if (ended) break;
            const TokenCode code = packTokenCode(letters);
            if (code == endCode) break;
            ++depth;
            if (code == TOKEN_PARAGRAPH_INDENTS) {
                putRecordStart(buffer, code);
                int32_t values[2] = {0, 0};
                if (!copyIndentFields(buffer, depth, values)) {
                    ended = true;
                    break;
                }
                const int32_t drop = values[1] - values[0];
                e->spacesToDrop = static_cast<int16_t>(drop < INT16_MIN ? INT16_MIN : drop > INT16_MAX ? INT16_MAX : drop);
                continue;
            }
            if (note && !marked && commitsGeometry(code)) mark();
            putRecordStart(buffer, code);
            continue;
        }
        if (b == DOC_RS) {
            putToBuffer(buffer, b);
            if (depth > 0)
                --depth;
            else
                fatalExit(EXIT_INPUT_ENDED);  // one record end too many: kept, the depth stays 0
            continue;
        }
        if (note && depth == 0 && !marked) {
            if (b == ' ' && e->spacesToDrop > 0)
                --e->spacesToDrop;
            else
                mark();
        }
        putToBuffer(buffer, b);
    }
    // A body cut by the end of the input ends there, as if its end record had come.
    if (ended) fatalExit(EXIT_INPUT_ENDED);
    if (note) {
        if (!marked) mark();
        putSnippet(buffer, TOKEN_HARD_NEW_LINE);
    } else if (ended) {
        writer.currentKind = 0;
    } else {
        readDecimalField();
        writer.currentKind = headerFooterKind(readHexField());
    }
    if (!ended) skipRestOfRecord();
}

void replayNotes() {
    if (writer.notesBuffer < 0) return;
    applyBreakWithoutRecord(TOKEN_HARD_PAGE_BREAK);
    applyMarginsWithoutRecord();
    writer.current->charFmt->size = NOTES_SIZE;
    writer.current->charFmtChanged = 1;
    const int buffer = writer.notesBuffer;
    writer.notesBuffer = -1;
    replayBody(buffer);
    closeOpenFrames();
}

void buildHeaderFooterElements() {
    static constexpr uint16_t KINDS[4] = {1, 2, 4, 8};
    bool first = true;
    for (int slot = 0; slot < 4; ++slot) {
        const uint16_t kind = KINDS[slot];
        if (!(writer.kindsPresent & kind)) continue;
        const bool header = kind <= 2;
        PageInfoRecord* e = newPageInfoRecordPro(header ? KIND_HEADER : KIND_FOOTER);
        writer.headerFooter[slot] = e;
        writer.current = writer.pageHead = e;
        if (kind == 2 || kind == 8)
            e->placement = 2;
        else
            e->placement = (writer.kindsPresent & (kind << 1)) ? 4 : 1;
        e->kind = KIND_HEADER_FOOTER;
        if (!first) e->firstFlag = 0;
        first = false;
        for (HffRecord* h = writer.hffHead; h != nullptr; h = h->next) {
            if (h->kind != kind || h->buffer < 0) continue;
            replayBody(h->buffer);
            h->buffer = -1;
        }
        closeOpenFrames();
        if (header)
            e->rect[2] = clampFixed(int64_t(e->rect[0]) + FRAME_HEIGHT);
        else
            e->rect[0] = clampFixed(int64_t(e->rect[2]) - FRAME_HEIGHT);
        finishElement(e);
    }
}

void buildFootnoteElements() {
    for (HffRecord* h = writer.hffHead; h != nullptr; h = h->next) {
        if (h->kind != KIND_NOTES || h->buffer < 0) continue;
        PageInfoRecord* e = newPageInfoRecordPro(KIND_FOOTNOTE);
        writer.lastElement->next = e;
        writer.lastElement = e;
        if (writer.footnotes == nullptr) writer.footnotes = e;
        writer.current = writer.pageHead = e;
        addSpecialRecord(SPECIAL_FOOTNOTE, e->number);
        replayBody(h->buffer);
        h->buffer = -1;
        closeOpenFrames();
        finishElement(e);
    }
}

bool copyRecordInto(int buffer) {
    int depth = 1;
    for (;;) {
        const int b = getByte();
        if (b < 0) return false;
        if (b == DOC_ESC) {
            ++depth;
        } else if (b == DOC_RS) {
            if (--depth == 0) return true;
        } else if (b == DOC_US && depth == 1) {
            continue;
        }
        pushVirtualByte(b, buffer);
    }
}

// ---- redirection ---------------------------------------------------------------------------

namespace {

struct Redirection {
    int16_t in[REDIRECT_DEPTH];
    int inTop = -1;
    int16_t inputBuffer = -1;
    int16_t out[REDIRECT_DEPTH];
    int outTop = -1;
    int16_t target = -1;
};
Redirection redirection;

int readRedirected() { return redirection.inputBuffer < 0 ? -1 : readVirtualByte(redirection.inputBuffer); }

int putRedirected(int byte) {
    const int16_t t = redirection.target;
    if (t < 0) return 0;
    pushVirtualByte(byte, t & 0xFF);
    if (t >= 256) pushVirtualByte(byte, (t >> 8) & 0x7F);
    return 0;
}

int unputRedirected() {
    const int16_t t = redirection.target;
    if (t < 0) return -1;
    const int c = popVirtualByte(t & 0xFF);
    if (t >= 256) popVirtualByte((t >> 8) & 0x7F);
    return c;
}

}  // namespace

void resetRedirection() { redirection = Redirection{}; }

void InputFrom(int buffer, bool on) {
    Redirection& r = redirection;
    if (on) {
        if (buffer < 0) abortWriter(EXIT_INPUT_ENDED, "Illegal Buffer Reference to InputFrom");
        if (r.inTop + 1 >= REDIRECT_DEPTH) abortWriter(EXIT_INPUT_ENDED, "InputFrom Stack Overflow");
        r.in[++r.inTop] = static_cast<int16_t>(buffer);
        r.inputBuffer = static_cast<int16_t>(buffer);
        if (r.inTop == 0) setInputHook(readRedirected);
        return;
    }
    const int top = r.inTop >= 0 ? r.in[r.inTop] : -1;
    if (buffer != top) abortWriter(EXIT_INPUT_ENDED, "Unmatched Buffer Reference REDIRECT_OFF InputFrom");
    if (r.inTop < 0) abortWriter(EXIT_INPUT_ENDED, "InputFrom Stack Underflow");
    --r.inTop;
    if (r.inTop < 0) {
        r.inputBuffer = -1;
        clearInputHook();
    } else {
        r.inputBuffer = r.in[r.inTop];
    }
}

void OutputTo(int buffer, bool on) {
    Redirection& r = redirection;
    if (on) {
        if (r.outTop + 1 >= REDIRECT_DEPTH) abortWriter(EXIT_INPUT_ENDED, "Output To Stack Overflow");
        int16_t value;
        if (buffer < 256)
            value = static_cast<int16_t>(buffer);
        else if (r.outTop >= 0)
            value = static_cast<int16_t>(buffer | r.out[r.outTop]);
        else
            value = static_cast<int16_t>(buffer & 0xFF00);
        r.out[++r.outTop] = value;
        r.target = value < 0 ? -1 : value;
        if (r.outTop == 0) setOutputHook(putRedirected, unputRedirected);
        return;
    }
    const int top = r.outTop >= 0 ? r.out[r.outTop] : -1;
    if (buffer < 256) {
        if (top != buffer) abortWriter(EXIT_INPUT_ENDED, "Unmatched Buffer Reference OutputTo REDIRECT_OFF 1");
    } else if (r.target != -1 && top != buffer && top != (buffer & 0xFF00)) {
        abortWriter(EXIT_INPUT_ENDED, "Unmatched Buffer Reference OutputTo REDIRECT_OFF 2");
    }
    if (r.outTop < 0) abortWriter(EXIT_INPUT_ENDED, "OutputTo Stack Underflow");
    --r.outTop;
    if (r.outTop < 0) {
        r.target = -1;
        clearOutputHook();
    } else {
        r.target = r.out[r.outTop];
    }
}

}  // namespace macwritepro
