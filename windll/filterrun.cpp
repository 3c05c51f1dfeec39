// FILTERRUN: a conversion whose every file is the host's. The converter's file
// calls become numbered requests that the export answers on the host's thread
// with the record's callbacks; the files are known by a table of host handles.
#include <cstring>
#include <new>

#include "kernel/files.h"
#include "kernel/library_services.h"
#include "windll/shell.h"

namespace {

// Runs one whole conversion against the callbacks of a FilterRunHost record. filterRun checks the
// record, fills entries 0 (document) and 1 (intermediate) of the file table, starts the converter
// strand and joins it. On that strand the file functions turn a kernel handle or a name into a
// table entry, and the request functions pass the work to the host through runOnHost. Each entry
// holds its own file position, handed over with every read and write. A failing host status goes
// into cancelResult and ends the converter through dllExit.
constexpr uint16_t REQUIRED_FLAGS = 0x1F;
constexpr uint32_t TEMPORARY_SIZE_HINT = 5000;
constexpr const char* INTERMEDIATE_NAME = "KVB99INT.TMP";
// Kernel handles of table entries: the base + the entry's index.
constexpr int FILTER_RUN_HANDLE_BASE = 0x2000;
constexpr uint32_t FAILED_POSITION = 0xFFFFFFFFu;
constexpr int RESULT_REFUSED = -1;
constexpr int EXIT_OPEN_FAILED = 1;  // the kernel's code for a file that does not open

ConversionRecord& conversion() { return *currentConversion(); }
const FilterRunHost& hostRecord() { return *conversion().filterRunHost; }
FilterRunFileTable& table() { return *conversion().fileTable; }

char* copyName(const char* name) {
    const size_t n = std::strlen(name);
    auto* copy = new (std::nothrow) char[n + 1];
    if (copy) std::memcpy(copy, name, n + 1);
    return copy;
}

void freeEntry(FilterRunEntry& e) {
    delete[] e.name;
    e = FilterRunEntry{};
}

// ---- request issuers: each runs its callback on the host's thread ----------
// (the record is taken on the converter's side: the host's thread has no
// current conversion).
uint16_t requestOpen(const char* name) {
    // The lambda fills this local by reference and it is returned right after, so runOnHost may
    // come back only once the callback has run.
    uint16_t handle = 0;
    const FilterRunHost& h = hostRecord();
    runOnHost([&] { handle = h.open(name); });
    return handle;
}

uint16_t requestCreateTemporary() {
    uint16_t handle = 0;
    const FilterRunHost& h = hostRecord();
    runOnHost([&] { handle = h.createTemporary(TEMPORARY_SIZE_HINT); });
    return handle;
}

uint32_t requestRead(uint16_t handle, void* buffer, uint32_t position, uint32_t count, uint32_t* received) {
    uint32_t status = 0;
    const FilterRunHost& h = hostRecord();
    runOnHost([&] {
        status = h.read(handle, buffer, position, count, received, h.user);
    });
    return status;
}

uint32_t requestWrite(uint16_t handle, const void* buffer, uint32_t position, uint32_t count) {
    uint32_t status = 0;
    const FilterRunHost& h = hostRecord();
    runOnHost([&] {
        status = h.write(handle, buffer, position, count, h.user);
    });
    return status;
}

uint32_t requestSize(uint16_t handle) {
    uint32_t size = 0;
    const FilterRunHost& h = hostRecord();
    runOnHost([&] { size = h.size(handle); });
    return size;
}

void requestRelease(uint16_t handle) {
    const FilterRunHost& h = hostRecord();
    runOnHost([&] { h.release(handle); });
}

uint32_t requestExists(const char* name) {
    uint32_t answer = 1;
    const FilterRunHost& h = hostRecord();
    runOnHost([&] { answer = h.exists(name); });
    return answer;
}

// ---- the file table --------------------------------------------------------------
FilterRunEntry* entryOf(int handle) {
    // Null for a handle outside the table's range or without a file table, so callers test the
    // result first. Handle 0x2003 gives entry 3.
    if (!isFilterRunHandle(handle) || conversion().fileTable == nullptr) return nullptr;
    return &table().entries[handle - FILTER_RUN_HANDLE_BASE];
}

int entryNamed(const char* name) {
    for (int i = 0; i < FILTER_RUN_ENTRIES; ++i) {
        const FilterRunEntry& e = table().entries[i];
        // State 0 marks a free slot, or entry 0 or 1 after a delete; a closed file (state 2) still
        // matches.
        if (e.state != 0 && e.name && std::strcmp(e.name, name) == 0) return i;
    }
    return -1;
}

uint32_t sizeOf(FilterRunEntry& e) {
    // The host is asked at the first need; the answer then stays in the entry for later appends,
    // end seeks and size queries.
    if (!e.sizeKnown) {
        e.size = requestSize(e.handle);
        e.sizeKnown = true;
    }
    return e.size;
}

// A host status ends the conversion: FILTERRUN answers it.
[[noreturn]] void endWithStatus(uint32_t status) {
    // filterRun returns a non-zero cancelResult in place of the exit code, so the 0 given to
    // dllExit is not what the host sees.
    conversion().cancelResult = static_cast<int32_t>(status);
    dllExit(0);
}

// The temporaries the host made for this call and still holds go back to it.
void releaseHeldTemporaries(ConversionRecord& r) {
    // Runs after the strand has been joined, on the host's thread, so release is called directly
    // and not through runOnHost. Entries 0 and 1 are skipped: filterRun assigned their handles,
    // createTemporary did not.
    for (int i = 2; i < FILTER_RUN_ENTRIES; ++i) {
        FilterRunEntry& e = r.fileTable->entries[i];
        if (e.state != 0 && e.temporary) r.filterRunHost->release(e.handle);
    }
}

}  // namespace

bool isFilterRunHandle(int handle) {
    return handle >= FILTER_RUN_HANDLE_BASE && handle < FILTER_RUN_HANDLE_BASE + FILTER_RUN_ENTRIES;
}

uint32_t requestHostProgress(uint16_t percent) {
    uint32_t answer = 0;
    const FilterRunHost& h = hostRecord();
    runOnHost([&] { answer = h.progress(percent); });
    return answer;
}

// Answers 0x2000 plus the entry's index, or -1. Entries 0 and 1 are compared by name directly,
// because entryNamed passes over them once a delete has set their state to 0. A file closed
// earlier is still in the table, so reopening it keeps its host handle without another open
// request.
int filterRunOpen(const char* name, int mode) {
    FilterRunFileTable& t = table();
    int index = -1;
    if (std::strcmp(name, t.entries[0].name) == 0) {
        index = 0;
        ++t.openCount;
    } else if (std::strcmp(name, INTERMEDIATE_NAME) == 0) {
        index = 1;
        ++t.openCount;
    } else {
        index = entryNamed(name);
    }
    if (index == -1) {
        for (int i = 2; i < FILTER_RUN_ENTRIES && index == -1; ++i)
            if (t.entries[i].state == 0) index = i;
        if (index == -1) return -1;
        FilterRunEntry& e = t.entries[index];
        // Scratch and spill files are the host's temporaries.
        const bool temporary = containsNoCase(name, "TMP");
        // The name is copied before the host is asked, so running out of memory here leaves no
        // host handle without an entry to hold it.
        char* copy = copyName(name);
        if (copy == nullptr) return -1;
        const uint16_t handle = temporary ? requestCreateTemporary() : requestOpen(name);
        if (handle == 0) {
            delete[] copy;
            return -1;
        }
        e = FilterRunEntry{};
        e.name = copy;
        e.handle = handle;
        e.temporary = temporary;
        e.state = 1;
        ++t.openCount;
    }
    FilterRunEntry& e = t.entries[index];
    // Of the modes only append matters here: it starts at the file's size, the others at 0.
    e.position = mode == OPEN_APPEND ? sizeOf(e) : 0;
    e.state = 1;
    return FILTER_RUN_HANDLE_BASE + index;
}

int32_t filterRunRead(int handle, void* buffer, uint32_t count) {
    FilterRunEntry* e = entryOf(handle);
    // Counts above 0x7FFFFFFF are refused because the byte count is returned as an int32_t, where
    // negative means failure.
    if (e == nullptr || e->state != 1 || count > 0x7FFFFFFFu) return -1;
    uint32_t received = 0;
    const uint32_t status = requestRead(e->handle, buffer, e->position, count, &received);
    if (status != 0) endWithStatus(status);
    // More than was asked for is more than the buffer holds: a failed read.
    if (received > count) return -1;
    e->position += received;
    return static_cast<int32_t>(received);
}

int32_t filterRunWrite(int handle, const void* buffer, uint32_t count) {
    FilterRunEntry* e = entryOf(handle);
    if (e == nullptr || e->state != 1 || e->position == FAILED_POSITION || count > 0x7FFFFFFFu) return -1;
    const uint32_t status = requestWrite(e->handle, buffer, e->position, count);
    if (status != 0) {
        // Marked before endWithStatus, which does not return. Further writes are then refused
        // until an open or a seek sets another position.
        e->position = FAILED_POSITION;
        endWithStatus(status);
    }
    e->position += count;
    return static_cast<int32_t>(count);
}

int filterRunClose(int handle) {
    FilterRunEntry* e = entryOf(handle);
    // Name, host handle and size stay for the next open, and the host is not told.
    if (e != nullptr && e->state == 1) e->state = 2;
    return 0;
}

int32_t filterRunSeek(int handle, int32_t offset, int origin) {
    FilterRunEntry* e = entryOf(handle);
    if (e == nullptr || e->state == 0) return -1;
    // 64 bits keep the sum from overflowing before the range checks: position 100 with offset -150
    // gives -50, which becomes 0. A result above 0x7FFFFFFF answers -1 and leaves the position as
    // it was.
    int64_t at;
    switch (origin) {
    case 0: at = offset; break;
    case 1: at = int64_t(e->position) + offset; break;
    case 2: at = int64_t(sizeOf(*e)) + offset; break;
    default: return -1;
    }
    if (at < 0) at = 0;
    if (at > 0x7FFFFFFF) return -1;
    e->position = static_cast<uint32_t>(at);
    return static_cast<int32_t>(at);
}

int filterRunDelete(const char* name) {
    const int index = entryNamed(name);
    if (index == -1) return 0;
    FilterRunEntry& e = table().entries[index];
    // The handle must go back before freeEntry clears it. The handles of entries 0 and 1 are not
    // released here.
    if (index >= 2) requestRelease(e.handle);
    if (index < 2) {
        // The document's and the intermediate's entries keep their names.
        e.state = 0;
    } else {
        freeEntry(e);
    }
    --table().openCount;
    return 0;
}

uint32_t filterRunSize(const char* name) {
    int index = entryNamed(name);
    if (index == -1) {
        // The host sizes handles, not names, so an unknown file is opened first and its entry
        // stays in the table. A failed open counts as size 0.
        const int handle = filterRunOpen(name, OPEN_READ);
        if (handle < 0) return 0;
        index = handle - FILTER_RUN_HANDLE_BASE;
    }
    return sizeOf(table().entries[index]);
}

int filterRunExists(const char* name) {
    // Answered without a request for names with TMP in either case, the intermediate's among them.
    if (containsNoCase(name, "TMP")) return -1;
    return requestExists(name) == 0 ? 0 : -1;
}

int32_t filterRun(const FilterRunHost* host, const char* document, const char* format) {
    // Every callback is called somewhere: the record must have them all.
    if (host == nullptr || (host->flags & REQUIRED_FLAGS) != REQUIRED_FLAGS || !host->read || !host->write ||
        !host->progress || !host->open || !host->size || !host->createTemporary || !host->release ||
        !host->exists)
        return RESULT_REFUSED;
    if (document == nullptr) document = "";
    if (std::strlen(document) > FILE_NAME_MAX) return EXIT_OPEN_FAILED;
    ConversionRecord* r = nullptr;
    const int selector = useOwnData(&r);
    if (selector == -1) return RESULT_REFUSED;
    // Once useOwnData has succeeded, failures below set result instead of returning, so that the
    // table and the record are given up at the end in every case.
    libraryData().allocator = nullptr;
    r->filterRunMode = 1;
    r->filterRunHost = host;
    r->fileTable = new (std::nothrow) FilterRunFileTable();
    const bool writer = libraryProfile.writer;
    bool tableMade = r->fileTable != nullptr;
    if (tableMade) {
        FilterRunEntry* e = r->fileTable->entries;
        e[0].name = copyName(document);
        e[1].name = copyName(INTERMEDIATE_NAME);
        tableMade = e[0].name && e[1].name;
        // Host handle 1 is the converter's input, 2 its output.
        e[0].handle = writer ? 2 : 1;
        e[1].handle = writer ? 1 : 2;
        // Marked open before the converter starts, so entryNamed finds both files without an open
        // request.
        e[0].state = e[1].state = 1;
    }
    int32_t result = EXIT_NO_MEMORY;
    static const char* const readerExtra[] = {"/W", nullptr};
    if (tableMade) {
        r->input = writer ? INTERMEDIATE_NAME : document;
        r->output = writer ? document : INTERMEDIATE_NAME;
        r->format = format;
        r->extra = writer ? nullptr : readerExtra;
        if (!startConverterStrand(*r)) {
            result = RESULT_REFUSED;
        } else {
            resumeConverter(*r);
            joinConverterStrand(*r);
            // A host status or a cancel wins over the exit code. The cast keeps the sign of a
            // 16-bit result: 0xFFFF becomes -1.
            result = r->cancelResult != 0 ? r->cancelResult : static_cast<int16_t>(r->resultWord);
            releaseHeldTemporaries(*r);
        }
    }
    if (r->fileTable) {
        for (FilterRunEntry& e : r->fileTable->entries) delete[] e.name;
        delete r->fileTable;
    }
    releaseRecord(r, selector);
    return result;
}
