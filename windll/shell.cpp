// The conversion entry of the filter libraries: the per-conversion record, the
// argument vector and the converter strand. Each conversion runs its
// converter on a thread of its own whose globals are the conversion's own;
// the export's thread and the converter's thread hand control to each other,
// so only one of them runs at any time, and every host callback runs on the
// export's thread.
#include "windll/shell.h"

#include <pthread.h>

#include <cstring>
#include <initializer_list>
#include <new>

#include "kernel/files.h"
#include "kernel/sibling.h"
#include "kernel/stream.h"
#include "kernel/vbuf.h"
#include "kernel/library_services.h"

namespace {

CONVERSION_LOCAL ConversionRecord* current = nullptr;

// How the converter's side leaves for the exit landing: unwinding its own
// stack, so that whatever it holds there is released.
struct ConversionEnd {
    int code;
};
// How a stopped streaming converter leaves its resume point.
struct ConversionStop {};

LibraryData library;

size_t lengthOf(const char* text) { return text ? std::strlen(text) : 0; }

// Copies at most size - 1 bytes and a NUL.
void copyCut(char* destination, size_t size, const char* source) {
    size_t n = lengthOf(source);
    if (n > size - 1) n = size - 1;
    if (n) std::memcpy(destination, source, n);
    destination[n] = '\0';
}

bool equalNoCase(char a, char b) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(a) == lower(b);
}

// Runs the clean-up steps (a failure inside one ends that step only), then
// frees the conversion's tracked memory.
void cleanUp(std::initializer_list<void (*)()> stepsToRun) {
    for (auto step : stepsToRun) {
        try {
            step();
        } catch (const ConversionEnd&) {
        } catch (const ConversionStop&) {
        }
    }
    releaseOwnResultArea();
    releaseTrackedHeap();
}

// The exit landing, on the converter's thread: files of the conversion are
// closed and its temporaries deleted, its memory freed.
uint16_t exitLanding(int code) {
    cleanUp({+[] { deleteAllVirtualBuffers(); }, +[] { cleanUpConversionFiles(); }});
    return static_cast<uint16_t>(code == RESULT_ZERO ? 0 : code);
}

// A stopped streaming conversion: a reader deletes the kernel's extra files
// first; the foreign file stays as written so far.
void stopLanding() {
    if (!libraryProfile.writer)
        cleanUp({+[] { deleteExtraFiles(); }, +[] { deleteAllVirtualBuffers(); },
                 +[] { cleanUpConversionFiles(); }});
    else
        cleanUp({+[] { deleteAllVirtualBuffers(); }, +[] { cleanUpConversionFiles(); }});
}

// Waits until the turn is the converter's (or the host's). The other side
// usually answers within microseconds: a short spin outside the lock comes
// before sleeping on the condition, so a hand-over seldom waits for the
// scheduler to wake a thread.
void waitForTurn(ConversionRecord& r, std::unique_lock<std::mutex>& l, bool converter) {
    constexpr int SPINS = 1000;
    if (r.converterTurn.load(std::memory_order_acquire) != converter) {
        l.unlock();
        for (int i = 0; i < SPINS && r.converterTurn.load(std::memory_order_acquire) != converter; ++i) {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
        l.lock();
    }
    r.turnChanged.wait(l, [&r, converter] { return r.converterTurn.load() == converter; });
}

// Waits for the converter's turn; a stop unwinds the converter from there.
void awaitTurn(ConversionRecord* r, std::unique_lock<std::mutex>& l) {
    waitForTurn(*r, l, true);
    if (r->exchange.stopping) throw ConversionStop{};
}

void* converterThread(void* argument) {
    auto* r = static_cast<ConversionRecord*>(argument);
    current = r;
    int code = 0;
    bool stopped = false;
    void* stack = nullptr;
    try {
        {
            std::unique_lock<std::mutex> l(r->lock);
            awaitTurn(r, l);
        }
        buildArgumentVector(*r);
        if (r->streamMode) {
            // The stream's buffers hold 3000 bytes at most; the converter
            // starts at the first block call.
            setStreamBufferLimit(STREAM_LINK_BLOCK_SIZE);
            handOverToHost();
        }
        // The converter's stack is this thread's; the block keeps the data
        // segment's accounting of it. A streaming converter asks again at the
        // next block call.
        while ((stack = LocalAlloc(LMEM_FIXED, CONVERTER_STACK_SIZE)) == nullptr) {
            if (!r->streamMode) throw ConversionEnd{EXIT_NO_MEMORY};
            r->exchange.stackMissing = true;
            handOverToHost();
        }
        if (!r->libraryOwnData) SwitchStackTo(r->block, 0, 0);
        r->exchange.started = true;
        int result = libraryProfile.converterMain(r->argc, r->argv);
        if (r->filterRunMode && result >= 20) {
            r->cancelResult = -1;
            result = 0;
        }
        code = result == 0 ? RESULT_ZERO : result;
    } catch (const ConversionEnd& end) {
        code = end.code;
    } catch (const ConversionStop&) {
        stopped = true;
    }
    if (stopped) stopLanding();
    else r->resultWord = exitLanding(code);
    LocalFree(stack);
    current = nullptr;
    std::lock_guard<std::mutex> l(r->lock);
    r->finished = true;
    r->converterTurn = false;
    r->turnChanged.notify_all();
    return nullptr;
}

}  // namespace

void releaseRecord(ConversionRecord* r, int selector) {
    if (r == nullptr) return;
    HGLOBAL block = r->block;
    bool own = r->libraryOwnData;
    r->~ConversionRecord();
    library.instances.remove(static_cast<uint16_t>(selector));
    if (own) {
        GlobalUnlock(block);
        library.ownDataBusy = false;
        return;
    }
    GlobalUnlock(block);
    GlobalFree(block);
}

bool startConverterStrand(ConversionRecord& r) {
    pthread_attr_t attributes;
    bool started = pthread_attr_init(&attributes) == 0;
    // Room for a converter built with the sanitizers, whose frames are larger.
    if (started) pthread_attr_setstacksize(&attributes, 16u * 1024 * 1024);
    started = started && pthread_create(&r.thread, &attributes, converterThread, &r) == 0;
    pthread_attr_destroy(&attributes);
    r.threadLive = started;
    return started;
}

void resumeConverter(ConversionRecord& r) {
    std::unique_lock<std::mutex> l(r.lock);
    r.converterTurn = true;
    r.turnChanged.notify_all();
    for (;;) {
        waitForTurn(r, l, false);
        if (r.finished) return;
        if (r.waitingForBlock) {
            r.waitingForBlock = false;
            return;
        }
        const std::function<void()>* work = r.request;
        l.unlock();
        (*work)();
        l.lock();
        r.converterTurn = true;
        r.turnChanged.notify_all();
    }
}

void joinConverterStrand(ConversionRecord& r) {
    if (!r.threadLive) return;
    pthread_join(r.thread, nullptr);
    r.threadLive = false;
}

void handOverToHost() {
    ConversionRecord* r = current;
    std::unique_lock<std::mutex> l(r->lock);
    r->waitingForBlock = true;
    r->converterTurn = false;
    r->turnChanged.notify_all();
    awaitTurn(r, l);
}

LibraryData& libraryData() { return library; }

bool containsNoCase(const char* text, const char* word) {
    size_t n = std::strlen(word);
    for (; *text; ++text) {
        size_t i = 0;
        while (i < n && text[i] && equalNoCase(text[i], word[i])) ++i;
        if (i == n) return true;
    }
    return false;
}

ConversionRecord* currentConversion() { return current; }

void runOnHost(const std::function<void()>& work) {
    ConversionRecord* r = current;
    if (r == nullptr) {
        work();
        return;
    }
    std::unique_lock<std::mutex> l(r->lock);
    r->request = &work;
    r->converterTurn = false;
    r->turnChanged.notify_all();
    waitForTurn(*r, l, true);
    r->request = nullptr;
}

void InstanceTable::add(uint16_t selector) {
    if (count < INSTANCE_TABLE_SLOTS) selectors[count++] = selector;
}

int InstanceTable::check(uint16_t selector) const {
    if (selector == 0) return 0;
    for (uint16_t i = 0; i < count; ++i)
        if (selectors[i] == selector) return 1;
    return 0;
}

void InstanceTable::remove(uint16_t selector) {
    for (uint16_t i = 0; i < count; ++i) {
        if (selectors[i] != selector) continue;
        for (uint16_t j = i; j + 1 < count; ++j) selectors[j] = selectors[j + 1];
        selectors[--count] = 0;
        return;
    }
}

int useOwnData(ConversionRecord** record) {
    *record = nullptr;
    // One conversion at a time.
    if (library.ownDataBusy || GlobalSize(library.instance) < sizeof(ConversionRecord)) return -1;
    void* at = GlobalLock(library.instance);
    if (at == nullptr) return -1;
    library.ownDataBusy = true;
    auto* r = new (at) ConversionRecord();
    r->block = library.instance;
    r->libraryOwnData = true;
    *record = r;
    return library.instance;
}

int cloneDataSegment(ConversionRecord** record) {
    *record = nullptr;
    if (GetWinFlags() & WF_BIT31) return useOwnData(record);
    const uint32_t size = GlobalSize(library.instance);
    const uint16_t flags = GMEM_SHARE | GMEM_MOVEABLE;
    HGLOBAL block = library.allocator ? library.allocator(flags, size) : GlobalAlloc(flags, size);
    if (block == 0) return -1;
    // A block from the host must hold the whole record.
    void* at = GlobalSize(block) >= sizeof(ConversionRecord) ? GlobalLock(block) : nullptr;
    if (at == nullptr) {
        GlobalFree(block);
        return -1;
    }
    // The copy starts from the library's initial values.
    auto* r = new (at) ConversionRecord();
    r->block = block;
    library.instances.add(block);
    *record = r;
    return block;
}

int buildArgumentVector(ConversionRecord& r) {
    resetConversionFiles(r);
    const bool writer = libraryProfile.writer;
    const char* foreign = writer ? r.output : r.input;
    const char* intermediate = writer ? r.input : r.output;
    copyCut(r.foreignFile, sizeof r.foreignFile, foreign);
    if (intermediate && *intermediate) {
        copyCut(r.intermediateArgument + 3, sizeof r.intermediateArgument - 3, intermediate);
        r.intermediateGiven = true;
    }

    // The format name becomes the /V value: the value of the equal list name,
    // else the name itself; nothing leaves "0".
    FormatList list;
    const uint16_t count = loadFormatList(list);
    const char* value = nullptr;
    for (uint16_t k = 0; k < count && r.format; ++k)
        if (std::strcmp(list.names[k], r.format) == 0) {
            value = list.values[k];
            break;
        }
    // FILTERRUN knows only the list's names: nothing else leaves "0".
    if (value == nullptr && r.format && *r.format && !r.filterRunMode) value = r.format;
    if (value) copyCut(r.variantArgument + 2, libraryProfile.variantBuffer, value);
    freeFormatList(list);

    int n = 0;
    r.argv[n++] = r.programName;
    r.argv[n++] = r.foreignFile;
    r.argv[n++] = r.variantArgument;
    r.argv[n++] = r.blankOption;
    if (r.intermediateGiven) r.argv[n++] = r.intermediateArgument;
    for (int i = 0; r.extra && r.extra[i] && i < EXTRA_ARGUMENTS_MAX && n < ARGUMENT_SLOTS; ++i) {
        size_t length = std::strlen(r.extra[i]);
        auto* copy = static_cast<char*>(allocTracked(length + 2));
        if (copy == nullptr) break;
        std::memcpy(copy, r.extra[i], length + 1);
        r.argv[n++] = copy;
    }
    r.argv[n] = nullptr;
    r.argc = n;

    r.subDisplay = 0;
    for (int i = 4; i < r.argc; ++i) {
        if (!containsNoCase(r.argv[i], "subdisp")) continue;
        // The digits read as /GEX's are: two per byte, in memory order.
        if (const char* equals = std::strchr(r.argv[i], '=')) {
            const FarAddress a = parseParentResultAddress(equals + 1);
            const uint8_t bytes[4] = {static_cast<uint8_t>(a.offset & 0xFF), static_cast<uint8_t>(a.offset >> 8),
                                      static_cast<uint8_t>(a.segment & 0xFF), static_cast<uint8_t>(a.segment >> 8)};
            std::memcpy(&r.subDisplay, bytes, sizeof bytes);
        }
        r.argv[i] = r.hiddenArgument;
        break;
    }
    return 0;
}

int yieldToHost() {
    ConversionRecord* r = current;
    if (r == nullptr || r->progress == nullptr) return 0;
    int16_t answer = 0;
    const int16_t percent = r->percent;
    const ProgressCallback callback = r->progress;
    runOnHost([&] { answer = callback(percent); });
    if (answer == 0) answer = 1;
    return answer == -1 ? -1 : 0;
}

namespace {
void reportPercent() {
    ConversionRecord* r = current;
    if (r == nullptr) return;
    if (r->filterRunMode) {
        const uint32_t answer = requestHostProgress(static_cast<uint16_t>(r->percent));
        r->cancelResult = answer != 0 ? 1 : 0;
        if (answer != 0) dllFatalExit(EXIT_CANCELLED);
        return;
    }
    if (r->progress && yieldToHost() == -1) dllFatalExit(EXIT_CANCELLED);
}
}  // namespace

void dllProgressStart() {
    if (ConversionRecord* r = current) {
        r->percent = 0;
        reportPercent();
    }
}

void dllProgressStep() {
    ConversionRecord* r = current;
    if (r == nullptr || r->percent >= 98) return;
    r->percent = static_cast<int16_t>(r->percent + 2);
    reportPercent();
}

void dllProgressFinish() {
    ConversionRecord* r = current;
    while (r && r->percent < 100) {
        r->percent = static_cast<int16_t>(r->percent + 2);
        reportPercent();
    }
}

void dllExit(int code) { throw ConversionEnd{code == 0 ? RESULT_ZERO : code}; }

// The kernel's fatal exit is built for the library: it records the first code,
// lets 5 and 12 go on, deletes the virtual buffers, closes the files, deletes
// the intermediate (kept under /DT) and a writer's output, and ends through dllExit.
int dllFatalExit(int code) { return fatalExit(code); }

void keepHostServices(ConversionRecord& r, const HostFileServices* services) {
    if (services == nullptr) return;
    HostFileServices copy = {};
    // In index order, up to the first null entry.
    if ((copy.open = services->open) && (copy.read = services->read) && (copy.write = services->write) &&
        (copy.close = services->close) && (copy.seek = services->seek) && (copy.remove = services->remove) &&
        (copy.size = services->size))
        copy.exists = services->exists;
    r.services = copy;
    r.hostServicesMode = copy.open != nullptr ? 1 : 0;
}

int16_t runConverter(const char* input, const char* output, const char* format, const char* const* extra,
                     ProgressCallback progress, const HostFileServices* services, uint16_t hostData,
                     HostAllocator allocator) {
    library.allocator = allocator;
    // Names the kernel could not keep whole are refused before anything starts.
    if (lengthOf(input) > FILE_NAME_MAX || lengthOf(output) > FILE_NAME_MAX) return 1;

    ConversionRecord* r = nullptr;
    int selector = cloneDataSegment(&r);
    if (selector == -1) return EXIT_NO_MEMORY;
    r->input = input;
    r->output = output;
    r->format = format;
    r->extra = extra;
    r->progress = progress;
    r->hostData = hostData;
    r->allocator = allocator;
    keepHostServices(*r, services);
    if (!startConverterStrand(*r)) {
        releaseRecord(r, selector);
        return EXIT_NO_MEMORY;
    }
    resumeConverter(*r);
    joinConverterStrand(*r);
    const auto result = static_cast<int16_t>(r->resultWord);
    releaseRecord(r, selector);
    return result;
}
