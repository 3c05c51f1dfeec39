// The paged store of shared paragraph formats. One page of 167 records is in
// memory; the others live in a scratch file, record n at byte n * 194. A page is
// written back only over the bytes changed since it was last written.
#include <cstring>
#include <string>

#include "filters/mac/macwritepro/writer.h"
#include "kernel/files.h"
#include "kernel/kernel.h"

namespace macwritepro {

namespace {

constexpr const char* CTX_OPEN = "Open Virtual-Memory";
constexpr const char* CTX_FLUSH = "TRLST56 pfbflush";
constexpr const char* CTX_FIRST = "TRLST56 pfrfirst";
constexpr const char* CTX_NEXT = "TRLST56 pfrnext";
constexpr int EXIT_SEEK_ELSEWHERE = 17;
// Names tried before the scratch file counts as not creatable.
constexpr int CREATE_TRIES = 16;

bool dirty() { return writer.store.dirtyLow < writer.store.dirtyHigh; }

uint8_t* slot(int index) { return writer.store.page + static_cast<size_t>(index) * PAR_FMT_SIZE; }

void seekOrAbort(int32_t position, const char* context) {
    if (seekFile(writer.store.handle, position, 0) != position) abortWriter(EXIT_SEEK_ELSEWHERE, context);
}

void readOrAbort(uint32_t bytes, const char* context) {
    if (readFile(writer.store.handle, writer.store.page, bytes) != static_cast<int32_t>(bytes))
        abortWriter(EXIT_READ_ERROR, context);
}

// The scratch file is created new: a file or link that took its name since the
// name was made is never opened; a fresh name is made instead.
void createVirtualMemoryFile() {
    ParFmtStore& s = writer.store;
    for (int attempt = 0; attempt < CREATE_TRIES; ++attempt) {
        if (s.name[0] != '\0') {
            const int h = openFile(s.name, OPEN_CREATE_NEW);
            if (h >= 0) {
                s.handle = h;
                s.opened = 1;
                return;
            }
        }
        std::string fresh;
        makeTempName(kernelState.options.intermediateName.c_str(), fresh);
        if (fresh.empty()) break;
        setVirtualMemoryName(fresh);
    }
    abortWriter(EXIT_TEMP_FILE_ERROR, CTX_OPEN);
}

// Brings in the page that starts with record `base`, holding `records` records.
// The walk from record to record follows the numbers the records carry: a page
// whose numbers are not its own came back wrong, and counts as a failed read.
void loadPage(int16_t base, int records, const char* context) {
    if (dirty()) pfbflush();
    writer.store.pageBase = base;
    seekOrAbort(static_cast<int32_t>(base) * static_cast<int32_t>(PAR_FMT_SIZE), context);
    readOrAbort(static_cast<uint32_t>(records) * PAR_FMT_SIZE, context);
    for (int i = 0; i < records; ++i)
        if (static_cast<int16_t>(getParWord(slot(i), par::NUMBER)) != base + i) abortWriter(EXIT_READ_ERROR, context);
}

}  // namespace

void setVirtualMemoryName(const std::string& name) {
    const size_t n = name.size() < NAME_BUFFER_SIZE - 1 ? name.size() : NAME_BUFFER_SIZE - 1;
    std::memcpy(writer.store.name, name.data(), n);
    writer.store.name[n] = '\0';
}

void pfbflush() {
    ParFmtStore& s = writer.store;
    if (!s.opened) createVirtualMemoryFile();
    const int32_t at = static_cast<int32_t>(s.pageBase) * static_cast<int32_t>(PAR_FMT_SIZE) + s.dirtyLow;
    seekOrAbort(at, CTX_FLUSH);
    if (s.dirtyHigh > s.dirtyLow) {
        const uint32_t n = static_cast<uint32_t>(s.dirtyHigh - s.dirtyLow);
        if (writeFile(s.handle, s.page + s.dirtyLow, n) != static_cast<int32_t>(n))
            abortWriter(EXIT_WRITE_ERROR, CTX_FLUSH);
    }
    s.dirtyLow = PAGE_BYTES;
    s.dirtyHigh = 0;
}

uint8_t* pfrfirst() {
    ParFmtStore& s = writer.store;
    if (s.count < 0) return nullptr;
    if (s.pageBase != 0) loadPage(0, PAGE_RECORDS, CTX_FIRST);
    return s.page;
}

uint8_t* pfrnext(const uint8_t* record) {
    const int a = static_cast<int16_t>(getParWord(record, par::NUMBER)) + 1;
    if (a > writer.store.count) return nullptr;
    return parFmtRecord(a);
}

uint8_t* parFmtRecord(int a) {
    ParFmtStore& s = writer.store;
    if (a >= s.pageBase && a < s.pageBase + PAGE_RECORDS) return slot(a - s.pageBase);
    const int base = a / PAGE_RECORDS * PAGE_RECORDS;
    const int left = s.count - base + 1;
    loadPage(static_cast<int16_t>(base), left < PAGE_RECORDS ? left : PAGE_RECORDS, CTX_NEXT);
    return slot(a - base);
}

uint8_t* newParFmtSlot() {
    ParFmtStore& s = writer.store;
    const int a = s.count + 1;
    if (a % PAGE_RECORDS == 0) {
        if (dirty()) pfbflush();
        s.pageBase = static_cast<int16_t>(a);
        return slot(0);
    }
    if (s.count < s.pageBase + PAGE_RECORDS) return slot(a - s.pageBase);
    // Another page is in memory: bring in the last record's page.
    return parFmtRecord(s.count) + PAR_FMT_SIZE;
}

void widenDirtyRange(const uint8_t* from, size_t length) {
    ParFmtStore& s = writer.store;
    const auto low = static_cast<uint16_t>(from - s.page);
    const auto high = static_cast<uint16_t>(low + length);
    if (low < s.dirtyLow) s.dirtyLow = low;
    if (high > s.dirtyHigh) s.dirtyHigh = high;
}

void removeVirtualMemoryFile() {
    ParFmtStore& s = writer.store;
    if (!s.opened) return;
    closeFile(s.handle);
    deleteFile(s.name);
    s.handle = -1;
    s.opened = 0;
}

}  // namespace macwritepro
