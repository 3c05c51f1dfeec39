// Format information of the filter libraries: the string table, the format
// list that turns a format name into the /V value, QRNGETINFO and the
// descriptor exports. These run on the host's thread.
#include <cstring>

#include "windll/shell.h"

namespace {

// Answers a host's questions about the formats and builds the descriptor it may keep. loadLibrary
// registers the string table at load time, and the LoadString calls use the instance this gives.
// loadFormatList copies name and value pairs to the tracked heap; QRNGETINFO and
// FILTERGETDESCRIPTOR load the list, take what they need and free it again. What the host keeps is
// copied to global memory, which FILTERCLEANUP gives back. The variant set by query 8 stays in
// libraryData and steers which names and description later calls look for.
constexpr uint16_t FIRST_FORMAT_NAME = 20;
constexpr uint16_t QUERY7_STRING = 98;
constexpr uint16_t DESCRIPTION_STRING = 99;
constexpr uint16_t VARIANT_NAMES = 81;
constexpr uint16_t VARIANT_DESCRIPTION = 80;
constexpr uint16_t QUERY9_STRINGS = 60;
constexpr int FORMAT_PAIRS_MAX = 20;
constexpr int STRING_MAX = 80;
constexpr const char* BANNER = "Sun raster filter library, module 522";

// Pair k has its name at id 20 + 2k and its value at 21 + 2k. Id 22 is absent, so the list ends
// after one pair.
const StringTableEntry strings[] = {
    {20, "Sun Raster (RAS)"},
    {21, "0"},
    {98, "3"},
};
const StringTable stringTable = {strings, sizeof strings / sizeof strings[0]};

HGLOBAL instance() { return libraryData().instance; }

char* copyTracked(const char* text) {
    size_t n = std::strlen(text);
    auto* copy = static_cast<char*>(allocTracked(n + 1));
    if (copy) std::memcpy(copy, text, n + 1);
    return copy;
}

// The blocks a descriptor hands to the host: global memory, from the host's
// allocator when a conversion export was given one.

void* allocDescriptorBlock(size_t size) {
    HostAllocator allocator = libraryData().allocator;
    // A header in front of the block keeps its global handle. The host gets the address behind it,
    // and freeDescriptorBlock steps back by the same amount to find the handle.
    const auto total = static_cast<uint32_t>(size + BLOCK_HEADER);
    HGLOBAL h = allocator ? allocator(GMEM_SHARE, total) : GlobalAlloc(GMEM_SHARE, total);
    if (h == 0) return nullptr;
    // The size is checked before the lock, since a host allocator may answer with a smaller block
    // than was asked for.
    auto* base = GlobalSize(h) >= total ? static_cast<unsigned char*>(GlobalLock(h)) : nullptr;
    if (base == nullptr) {
        GlobalFree(h);
        return nullptr;
    }
    storeBlockHandle(base, h);
    return base + BLOCK_HEADER;
}

void freeDescriptorBlock(void* block) {
    if (block == nullptr) return;
    auto* base = static_cast<unsigned char*>(block) - BLOCK_HEADER;
    HGLOBAL h = storedBlockHandle(base);
    // Only a block this library handed out (the host may pass anything back).
    if (GlobalHandle(base) != h) return;
    GlobalUnlock(h);
    GlobalFree(h);
}

char* descriptorText(const char* text) {
    size_t n = std::strlen(text);
    auto* copy = static_cast<char*>(allocDescriptorBlock(n + 1));
    if (copy) std::memcpy(copy, text, n + 1);
    return copy;
}

// A null-terminated list of `count` names, each in its own block; a name that
// cannot be had ends the list there.
char** descriptorList(const char* const* names, uint16_t count) {
    auto** list = static_cast<char**>(allocDescriptorBlock(sizeof(char*) * (count + 1u)));
    if (list == nullptr) return nullptr;
    // GMEM_SHARE does not ask for zeroed memory. Clearing all count + 1 slots first keeps the list
    // terminated even when a name fails.
    for (uint16_t i = 0; i <= count; ++i) list[i] = nullptr;
    for (uint16_t i = 0; i < count; ++i)
        if ((list[i] = descriptorText(names[i])) == nullptr) break;
    return list;
}

void freeDescriptorList(char** list) {
    if (list == nullptr) return;
    for (char** p = list; *p; ++p) freeDescriptorBlock(*p);
    freeDescriptorBlock(list);
}

int copyOut(char* buffer, const char* text) {
    size_t n = std::strlen(text);
    // The buffer must have room for the text and its NUL; the answer counts the text only.
    std::memcpy(buffer, text, n + 1);
    return static_cast<int>(n);
}

// Queries on the host's thread use that thread's tracked heap for the list;
// it is released again before the export returns.
struct HostThreadHeap {
    ~HostThreadHeap() {
        // With a conversion current, the tracked heap is left to it.
        if (currentConversion() == nullptr) releaseTrackedHeap();
    }
};

__attribute__((constructor)) void loadLibrary() {
    constexpr uint16_t HEAP_SIZE = 8192;
    libraryData().instance = win16RegisterInstance(&stringTable, sizeof(ConversionRecord), HEAP_SIZE,
                                                   reinterpret_cast<const void*>(&loadLibrary));
    UnlockSegment(0xFFFF);
}

__attribute__((destructor)) void unloadLibrary() { win16ReleaseInstance(libraryData().instance); }

}  // namespace

uint16_t loadFormatList(FormatList& list) {
    list = FormatList{};
    auto* work = static_cast<char*>(allocTracked(STRING_MAX + 1));
    if (work == nullptr) return 0;
    const uint16_t variant = libraryData().variant;
    for (int k = 0; k < FORMAT_PAIRS_MAX; ++k) {
        const auto nameId = static_cast<uint16_t>(FIRST_FORMAT_NAME + 2 * k);
        if (LoadString(instance(), nameId, work, STRING_MAX + 1) <= 0) break;
        if (variant != 0) {
            char alias[STRING_MAX + 1];
            // A variant can rename a format but not change its value. Variant 1 looks for the
            // first name at 81 + 20 = 101; without such a string the base name stays.
            if (LoadString(instance(), static_cast<uint16_t>(VARIANT_NAMES + 20 * variant + k), alias, sizeof alias) > 0)
                std::memcpy(work, alias, sizeof alias);
        }
        char* name = copyTracked(work);
        if (name == nullptr) break;
        if (LoadString(instance(), static_cast<uint16_t>(nameId + 1), work, STRING_MAX + 1) <= 0) {
            freeTracked(name);  // a name without a value ends the list
            break;
        }
        char* value = copyTracked(work);
        if (value == nullptr) {
            freeTracked(name);
            break;
        }
        // Stored only once both copies exist, so names and values below count are never null.
        list.names[list.count] = name;
        list.values[list.count] = value;
        ++list.count;
    }
    freeTracked(work);
    return list.count;
}

void freeFormatList(FormatList& list) {
    for (int k = 0; k < FORMAT_PAIRS_MAX; ++k) {
        freeTracked(list.names[k]);
        freeTracked(list.values[k]);
    }
    list = FormatList{};
}

extern "C" {

__attribute__((visibility("default"))) int16_t QRNGETINFO(uint16_t query, uint16_t index, char* buffer) {
    HostThreadHeap heap;
    FormatList list;
    const uint16_t count = loadFormatList(list);
    // Stays 0 for an unknown query, an index past the list or a missing buffer.
    int result = 0;
    switch (query) {
    case 1:
        result = count;
        break;
    case 2:
        // Index 0 asks for the longest single text, another index for the bytes that query 5
        // needs.
        if (index == 0) {
            for (uint16_t k = 0; k < count; ++k) {
                result = std::max<int>(result, static_cast<int>(std::strlen(list.names[k])));
                result = std::max<int>(result, static_cast<int>(std::strlen(list.values[k])));
            }
        } else {
            // A count word, two offset words per format, then the texts with their NULs: 2 + 4 +
            // 16 + 1 + 2 = 25 for the pair in the table.
            result = 2 + 4 * count;
            for (uint16_t k = 0; k < count; ++k)
                result += static_cast<int>(std::strlen(list.names[k]) + std::strlen(list.values[k]) + 2);
        }
        break;
    case 3:
    case 4:
        if (buffer && index < count) result = copyOut(buffer, query == 3 ? list.names[index] : list.values[index]);
        break;
    case 5: {
        uint32_t packed = 2 + 4u * count;
        for (uint16_t k = 0; k < count; ++k)
            packed += static_cast<uint32_t>(std::strlen(list.names[k]) + std::strlen(list.values[k]) + 2);
        // Only a block that holds the whole packed list is filled.
        const HGLOBAL block = index;
        auto* at = GlobalSize(block) >= packed ? static_cast<unsigned char*>(GlobalLock(block)) : nullptr;
        if (at == nullptr) break;
        at[0] = static_cast<unsigned char>(count & 0xFF);
        at[1] = static_cast<unsigned char>(count >> 8);
        // The texts follow the offset words: with one pair the name starts at 6 and the value at 6
        // + 17 = 23. Offsets are stored low byte first, and 20 pairs of 80-character texts end at
        // 3322, so 16 bits are enough.
        uint32_t offset = 2 + 4u * count;
        for (uint16_t k = 0; k < count; ++k) {
            for (int part = 0; part < 2; ++part) {
                const char* text = part == 0 ? list.names[k] : list.values[k];
                at[2 + 4 * k + 2 * part] = static_cast<unsigned char>(offset & 0xFF);
                at[3 + 4 * k + 2 * part] = static_cast<unsigned char>(offset >> 8);
                size_t n = std::strlen(text) + 1;
                std::memcpy(at + offset, text, n);
                offset += static_cast<uint32_t>(n);
            }
        }
        GlobalUnlock(block);
        result = count;
        break;
    }
    case 6: {
        if (buffer == nullptr) break;
        char text[STRING_MAX + 1] = {};
        const uint16_t variant = libraryData().variant;
        int n = 0;
        // The variant's own description is tried first, id 100 for variant 1, then the common one.
        // With neither, the buffer gets an empty text and the answer is 0.
        if (variant != 0) n = LoadString(instance(), static_cast<uint16_t>(VARIANT_DESCRIPTION + 20 * variant), text, sizeof text);
        if (n <= 0) n = LoadString(instance(), DESCRIPTION_STRING, text, sizeof text);
        result = copyOut(buffer, n > 0 ? text : "");
        break;
    }
    case 7: {
        char text[9] = {};
        if (LoadString(instance(), QUERY7_STRING, text, sizeof text) > 0) result = std::atoi(text);
        break;
    }
    case 8:
        // The list above was loaded with the old variant; the new one shows from the next call on.
        libraryData().variant = index;
        break;
    case 9: {
        if (buffer == nullptr) break;
        char text[10] = {};
        // Index 0 reads id 60, just past the last id a format pair can use (59).
        int n = LoadString(instance(), static_cast<uint16_t>(index + QUERY9_STRINGS), text, sizeof text);
        result = copyOut(buffer, n > 0 ? text : "");
        break;
    }
    default:
        break;
    }
    freeFormatList(list);
    return static_cast<int16_t>(result);
}

__attribute__((visibility("default"))) int16_t FILTERGETDESCRIPTOR(FilterDescriptor* d) {
    if (d == nullptr) return 0;
    HostThreadHeap heap;
    const char* intermediate[1] = {libraryProfile.intermediateFormatName};
    FormatList list;
    const uint16_t count = loadFormatList(list);
    char** intermediateList = nullptr;
    char** formatList = nullptr;
    if (d->flags & 0x03) {
        // A writer takes the intermediate in and puts the Sun format out, a reader the reverse, so
        // which flag asks for which list depends on the library.
        if (libraryProfile.writer ? (d->flags & 0x01) : (d->flags & 0x02)) intermediateList = descriptorList(intermediate, 1);
        if (libraryProfile.writer ? (d->flags & 0x02) : (d->flags & 0x01))
            formatList = descriptorList(const_cast<const char* const*>(list.names), count);
    }
    // Fields whose flag is not set are left untouched. The return is 0 either way, so a list that
    // could not be allocated shows only as a null pointer.
    if (d->flags & 0x01) d->inputFormats = libraryProfile.writer ? intermediateList : formatList;
    if (d->flags & 0x02) d->outputFormats = libraryProfile.writer ? formatList : intermediateList;
    if (d->flags & 0x04) d->banner = descriptorText(BANNER);
    if (d->flags & 0x08) d->word16 = 5;
    if (d->flags & 0x10) d->word18 = 0;
    freeFormatList(list);
    return 0;
}

__attribute__((visibility("default"))) int16_t FILTERCLEANUP(FilterDescriptor* d) {
    if (d == nullptr) return 0;
    // The flags must be those the descriptor was filled with: one added since would have a pointer
    // freed that was never set.
    if (d->flags & 0x01) {
        freeDescriptorList(d->inputFormats);
        // With the pointer null, a second cleanup passes over the field.
        d->inputFormats = nullptr;
    }
    if (d->flags & 0x02) {
        freeDescriptorList(d->outputFormats);
        d->outputFormats = nullptr;
    }
    if (d->flags & 0x04) {
        freeDescriptorBlock(d->banner);
        d->banner = nullptr;
    }
    return 0;
}

// The instance is given up by unloadLibrary, so this has only its answer to give.
__attribute__((visibility("default"))) int16_t WEP(int16_t) { return 1; }
}
