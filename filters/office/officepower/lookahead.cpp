// Look-ahead over the intermediate: every byte read goes onto a scratch virtual
// buffer and back into the stream afterwards, so the input is unchanged. Each
// routine stops at the first byte that decides its answer.
#include "docstream/token.h"
#include "docstream/vocabulary.h"
#include "filters/office/officepower/officepower.h"
#include "kernel/stream.h"
#include "kernel/vbuf.h"

namespace officepower {

namespace {

constexpr size_t SCRATCH_SIZE = 512;

// Bytes read ahead, given back to the stream when it goes.
class ReadAhead {
public:
    ReadAhead() : buffer_(createVirtualBuffer(SCRATCH_SIZE)) {}
    ~ReadAhead() {
        if (buffer_ < 0) return;
        for (int b = popVirtualByte(buffer_); b >= 0; b = popVirtualByte(buffer_)) ungetByte(b);
        deleteVirtualBuffer(buffer_);
    }
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;
    bool ok() const { return buffer_ >= 0; }
    int get() {
        const int b = getByte();
        if (b >= 0) pushVirtualByte(b, buffer_);
        return b;
    }
    // After ESC: GS and three letters give the code; NO_TOKEN when they do not
    // come, -1 at the end of the input.
    int token(TokenCode& code) {
        const int gs = get();
        if (gs < 0) return -1;
        if (gs != DOC_GS) {
            code = NO_TOKEN;
            return 0;
        }
        char letters[3];
        for (char& c : letters) {
            const int b = get();
            if (b < 0) return -1;
            c = static_cast<char>(b);
        }
        code = packTokenCode(letters);
        return 0;
    }
    // To the RS that closes the record whose letters were read, nesting counted.
    int skipRecord() {
        for (uint32_t depth = 1;;) {
            const int b = get();
            if (b < 0) return -1;
            if (b == DOC_ESC) {
                ++depth;
            } else if (b == DOC_RS && --depth == 0) {
                return 0;
            }
        }
    }

private:
    int buffer_;
};

}  // namespace

namespace {

int scanTextBefore(TokenCode code) {
    ReadAhead a;
    if (!a.ok()) return -1;
    for (;;) {
        const int b = a.get();
        if (b >= 0x20 && b <= 0x7E) return 1;
        TokenCode c = NO_TOKEN;
        if (b < 0 || (b == DOC_ESC && a.token(c) < 0) || (c != NO_TOKEN && c != code && a.skipRecord() < 0)) {
            op.aheadEnded.textBefore = true;
            return 1;
        }
        if (c == code) return 0;
    }
}

int scanPair(TokenCode first, TokenCode second);

// An answer stays right while its decider is ahead: every record and byte in
// front of it was read over without deciding.
template <typename Scan>
int keptAnswer(OfficePowerState::AheadAnswer& kept, Scan scan) {
    if (kept.valid) return kept.answer;
    const int answer = scan();
    if (answer >= 0) kept = {true, answer};
    return answer;
}

}  // namespace

void forgetLookAhead() { op.textAhead.valid = op.pairAhead.valid = false; }

bool readsBeyondRecord(TokenCode code) {
    return code == TOKEN_EXTENDED_TAB_MAP || code == TOKEN_LOOK_AHEAD_FLAG_OFF || code == TOKEN_NUMBERING_LEVEL_MARK ||
           code == TOKEN_HEADER_START || code == TOKEN_FOOTER_START || code == TOKEN_EXTENDED_CHARACTER;
}

// A scan that met the end of the input holds for every later one: what is left
// of the input is a part of what it read.
int textBeforeRecord(TokenCode code) {
    if (op.aheadEnded.textBefore) return 1;
    return keptAnswer(op.textAhead, [code] { return scanTextBefore(code); });
}

int recordPairAhead(TokenCode first, TokenCode second) {
    if (op.aheadEnded.pair) return 0;
    return keptAnswer(op.pairAhead, [first, second] { return scanPair(first, second); });
}

namespace {

int scanPair(TokenCode first, TokenCode second) {
    ReadAhead a;
    if (!a.ok()) return -1;
    for (;;) {
        const int b = a.get();
        TokenCode c = NO_TOKEN;
        if (b < 0 || (b == DOC_ESC && a.token(c) < 0) || (c != NO_TOKEN && a.skipRecord() < 0)) {
            op.aheadEnded.pair = true;
            return 0;
        }
        if (c != first) continue;
        if (a.get() != DOC_ESC) return 0;
        TokenCode follower;
        if (a.token(follower) < 0) return 0;
        return follower == second ? 1 : 0;
    }
}

}  // namespace

void readRunningTextSelection(int& selection, int& second) {
    selection = 4;
    second = -1;
    if (op.aheadEnded.selection) return;
    ReadAhead a;
    if (!a.ok()) return;
    for (;;) {
        int b = a.get();
        TokenCode c = NO_TOKEN;
        if (b < 0 || (b == DOC_ESC && a.token(c) < 0) ||
            (c != NO_TOKEN && c != TOKEN_HEADER_FOOTER_END && a.skipRecord() < 0)) {
            op.aheadEnded.selection = true;
            return;
        }
        if (c != TOKEN_HEADER_FOOTER_END) continue;
        // Field 1 decimal, field 2 hex; what follows them is not needed.
        int field = 1;
        uint32_t decimal = 0, hex = 0;
        bool decimalDigits = false, hexSeen = false;
        for (;;) {
            b = a.get();
            if (b < 0 || b == DOC_RS || b == DOC_ESC) break;
            if (b == DOC_US) {
                if (field == 2) {
                    hexSeen = true;
                    break;
                }
                ++field;
                continue;
            }
            if (field == 1 && b >= '0' && b <= '9') {
                decimal = (decimal * 10 + static_cast<uint32_t>(b - '0')) & 0xFFFF;
                decimalDigits = true;
            } else if (field == 2) {
                int d = -1;
                if (b >= '0' && b <= '9') d = b - '0';
                else if (b >= 'A' && b <= 'F') d = b - 'A' + 10;
                else if (b >= 'a' && b <= 'f') d = b - 'a' + 10;
                if (d >= 0) {
                    hex = (hex * 16 + static_cast<uint32_t>(d)) & 0xFFFF;
                    hexSeen = true;
                }
            }
        }
        second = decimalDigits || field > 1 ? static_cast<int>(decimal) : -1;
        if (field == 2 && hexSeen) selection = static_cast<int>(hex);
        return;
    }
}

}  // namespace officepower
