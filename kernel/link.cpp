// Link mode, both sides of the channel.
#include "kernel/conversion_local.h"
#include "kernel/link.h"

#include <cstring>
#include <string>
#include <vector>

#include "kernel/byteorder.h"
#include "kernel/files.h"
#include "kernel/stream.h"
#include "kernel/vbuf.h"
#include "platform/dos/dos.h"
#include "platform/dos/share.h"

CONVERSION_LOCAL LinkState linkState;

namespace {

CONVERSION_LOCAL LinkState& L = linkState;

constexpr char BLOCK_MAGIC[4] = {'Q', 'V', 'X', 'B'};
constexpr char ANSWER_MAGIC[4] = {'Q', 'V', 'X', 'A'};
constexpr uint32_t MESSAGE_AREA = LINK_BLOCK_MAX + LINK_BLOCK_OVERHEAD + 1;  // one more shows an oversized one

[[noreturn]] void brokenChannel() {
    fatalExit(EXIT_WRITE_ERROR);
    terminateProcess(EXIT_WRITE_ERROR);  // fatalExit ends the run; this is not reached
}

void closeParentEnd() {
    if (L.channel >= 0) dosLinkClose(static_cast<uint16_t>(L.channel));
    L.channel = -1;
    L.answerDue = false;
}

void releaseResultWord() {
    if (L.resultTaken) dosArenaFree(L.resultOffset, 2);
    L.resultTaken = false;
}

}  // namespace

// ---- the child's side ---------------------------------------------------------------

int32_t deliverLinkBlock(const uint8_t* address, uint32_t length) {
    FarAddress& callback = kernelState.options.link.blockCallback;
    if (!L.channelChecked) {
        if (dosLinkCheckChannel(callback.segment) != 0) brokenChannel();
        L.channelChecked = true;
    }
    if (length == 0 || length > LINK_BLOCK_MAX) brokenChannel();

    uint8_t head[10];
    std::memcpy(head, BLOCK_MAGIC, 4);
    storeWord(callback.offset, head + 4, 0);
    storeLong(length, head + 6, 0);
    // The block and the percentage byte behind it go out as they lie in memory.
    if (dosLinkSend(callback.segment, head, sizeof head, address, length + 1) !=
        static_cast<int32_t>(length + LINK_BLOCK_OVERHEAD))
        brokenChannel();

    uint8_t answer[LINK_ANSWER_SIZE + 1];
    int32_t got = dosLinkReceive(callback.segment, answer, sizeof answer);
    if (got != static_cast<int32_t>(LINK_ANSWER_SIZE) || std::memcmp(answer, ANSWER_MAGIC, 4) != 0 ||
        loadWord(answer + 6, 0) != callback.segment)
        brokenChannel();
    const uint16_t stop = loadWord(answer + 4, 0);
    callback.offset = loadWord(answer + 8, 0);
    if (stop == 0) return static_cast<int32_t>(length);
    if (conversionStream.smallBuffer) {
        L.handedBack = stop;
        return 0;
    }
    storeLinkResultWord(stop);
    cleanUpLinkMode();
    freeAllTracked();
    dosTerminate(0);
}

uint16_t takeHandedBackAnswer() {
    uint16_t a = L.handedBack;
    L.handedBack = 0;
    return a;
}

int cleanUpLinkMode() {
    deleteAllVirtualBuffers();
    forgetTempNames();
    return 0;
}

int storeLinkResultWord(uint16_t code) {
    const KernelOptions& o = kernelState.options;
    if (!o.linkMode || o.link.resultWord.isNull()) return -1;
    uint8_t word[2];
    storeWord(code, word, 0);
    return dosFarWrite(o.link.resultWord.segment, o.link.resultWord.offset, word, sizeof word);
}

// ---- the parent's side ----------------------------------------------------------------

char* formatFarAddressHex(char* text, FarAddress address) {
    static const char digits[] = "0123456789ABCDEF";
    for (int i = 0; i < 4; ++i) text[i] = digits[(address.segment >> (12 - 4 * i)) & 0xF];
    text[4] = ':';
    for (int i = 0; i < 4; ++i) text[5 + i] = digits[(address.offset >> (12 - 4 * i)) & 0xF];
    text[FAR_ADDRESS_TEXT] = '\0';
    return text + FAR_ADDRESS_TEXT;
}

int startLinkedChild(const char* path, const char* const* args, int count) {
    if (path == nullptr || count < 0 || (count > 0 && args == nullptr)) return -1;
    if (L.channel >= 0 || L.childPid > 0) waitLinkedChild();
    releaseResultWord();
    if (L.message == nullptr) L.message = static_cast<uint8_t*>(allocRaw(MESSAGE_AREA));
    if (L.message == nullptr) return -1;

    uint16_t parentEnd, childEnd;
    if (dosLinkChannelPair(&parentEnd, &childEnd) != 0) return -1;

    // The child numbers what it inherits from DOS_CHILD_FIRST_SHARED on: the
    // arena first (when there is one), then its end of the channel.
    uint16_t shared[2];
    int sharedCount = 0;
    FarAddress result;
    int arena = dosArenaSegment();
    if (arena >= 0 && dosArenaAllocate(2, &L.resultOffset) == 0) {
        L.resultTaken = true;
        shared[sharedCount++] = static_cast<uint16_t>(arena);
        result = FarAddress{DOS_CHILD_FIRST_SHARED, L.resultOffset};
    }
    L.childSegment = static_cast<uint16_t>(DOS_CHILD_FIRST_SHARED + sharedCount);
    shared[sharedCount++] = childEnd;

    char text[3 * (FAR_ADDRESS_TEXT + 1)];
    char* p = formatFarAddressHex(text, FarAddress{L.childSegment, LINK_FIRST_CALLBACK_ID});
    *p++ = ':';
    p = formatFarAddressHex(p, FarAddress{});
    *p++ = ':';
    formatFarAddressHex(p, result);
    std::string link = std::string("/L=") + text;

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path));
    for (int i = 0; i < count; ++i) argv.push_back(const_cast<char*>(args[i] ? args[i] : ""));
    argv.push_back(link.data());
    argv.push_back(nullptr);

    L.childPid = dosExecStart(path, argv.data(), shared, sharedCount);
    dosLinkClose(childEnd);
    if (L.childPid < 0) {
        dosLinkClose(parentEnd);
        releaseResultWord();
        return -1;
    }
    L.channel = parentEnd;
    L.expectedId = LINK_FIRST_CALLBACK_ID;
    L.answerDue = false;
    return 0;
}

int nextLinkBlock(LinkBlock* block) {
    if (L.channel < 0 || L.answerDue || block == nullptr) return -1;
    int32_t got = dosLinkReceive(static_cast<uint16_t>(L.channel), L.message, MESSAGE_AREA);
    if (got == 0) return 0;
    const uint8_t* m = L.message;
    if (got < static_cast<int32_t>(LINK_BLOCK_OVERHEAD) || std::memcmp(m, BLOCK_MAGIC, 4) != 0 ||
        loadWord(m + 4, 0) != L.expectedId) {
        closeParentEnd();
        return -1;
    }
    uint32_t n = loadLong(m + 6, 0);
    if (n == 0 || n > LINK_BLOCK_MAX || static_cast<uint32_t>(got) != n + LINK_BLOCK_OVERHEAD) {
        closeParentEnd();
        return -1;
    }
    block->data = m + 10;
    block->length = n;
    block->percent = m[10 + n];
    L.answerDue = true;
    return 1;
}

int answerLinkBlock(uint16_t answer) {
    if (L.channel < 0 || !L.answerDue) return -1;
    const uint16_t next = static_cast<uint16_t>(L.expectedId + 1);
    uint8_t m[LINK_ANSWER_SIZE];
    std::memcpy(m, ANSWER_MAGIC, 4);
    storeWord(answer, m + 4, 0);
    storeWord(L.childSegment, m + 6, 0);
    storeWord(next, m + 8, 0);
    if (dosLinkSend(static_cast<uint16_t>(L.channel), m, sizeof m, nullptr, 0) !=
        static_cast<int32_t>(LINK_ANSWER_SIZE)) {
        closeParentEnd();
        return -1;
    }
    L.expectedId = next;
    L.answerDue = false;
    return 0;
}

int closeLinkChannel() {
    closeParentEnd();
    return 0;
}

int waitLinkedChild() {
    closeParentEnd();
    int code = dosExecWait(L.childPid);
    L.childPid = -1;
    freeRaw(L.message);
    L.message = nullptr;
    return code;
}

int32_t linkResultWord() {
    int arena = dosArenaSegment();
    uint8_t word[2];
    if (!L.resultTaken || arena < 0 ||
        dosFarRead(static_cast<uint16_t>(arena), L.resultOffset, word, sizeof word) != 0)
        return -1;
    return loadWord(word, 0);
}

void resetLinkState() {
    if (L.channel >= 0 || L.childPid > 0) waitLinkedChild();
    releaseResultWord();
    freeRaw(L.message);
    L = LinkState{};
}
