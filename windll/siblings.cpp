// The library forms of the kernel's chaining services: another filter of the
// set started as a library, and the recogniser library asked for a file's
// format. Both are found beside this library's own file.
#include <cstdio>
#include <cstring>
#include <string>

#include "kernel/library_services.h"
#include "kernel/sibling.h"
#include "windll/shell.h"

namespace {

using SiblingInfoExport = int16_t (*)(uint16_t, uint16_t, char*);
using SiblingConversionExport = int16_t (*)(const char*, const char*, const char*, const char* const*,
                                            ProgressCallback, const HostFileServices*);
using RecogniserExport = uint16_t (*)(const char*, uint16_t, uint16_t*, const HostFileServices*);

// The directory of this library's file, ending after its last '\', '/' or ':'
// (empty when the path has none).
std::string moduleDirectory() {
    std::string path(4096, '\0');
    const int n = GetModuleFileName(libraryData().instance, path.data(), static_cast<int>(path.size()));
    path.resize(n > 0 ? static_cast<size_t>(n) : 0);
    const size_t cut = path.find_last_of("\\/:");
    return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

const HostFileServices* servicesHandedOn() {
    ConversionRecord& r = *currentConversion();
    return r.hostServicesMode == 1 ? &r.services : nullptr;
}

// Four bytes in memory order, two lower-case digits each.
std::string hexBytes(const uint8_t bytes[4]) {
    char text[9];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x", bytes[0], bytes[1], bytes[2], bytes[3]);
    return text;
}

}  // namespace

int findSiblingFilter(char* buffer, size_t size, uint16_t module, uint16_t direction) {
    if (buffer == nullptr || size == 0) return -1;
    const std::string directory = moduleDirectory();
    char number[8];
    std::snprintf(number, sizeof number, "%s%u", module <= 9 ? "0" : "", unsigned(module));
    const std::string ending = std::string(number) + (direction ? "T.DLL" : "F.DLL");
    for (const char* prefix : {"KVB", "ZMP", "PLD", "_KVB", "_ZMP"}) {
        const std::string path = directory + prefix + ending;
        if (dllFileExists(path.c_str()) != 0) continue;
        // The path goes whole or not at all.
        if (path.size() + 1 > size) return -1;
        std::memcpy(buffer, path.c_str(), path.size() + 1);
        return 0;
    }
    return -1;
}

int checkSiblingLibrary(uint16_t module, uint16_t direction) {
    char path[512];
    if (findSiblingFilter(path, sizeof path, module, direction) != 0) return -1;
    return dllFileExists(path) == 0 ? 0 : -1;
}

int callSiblingFilter(uint16_t module, uint16_t direction, const char* first, const char* second,
                      const char* format) {
    ConversionRecord& r = *currentConversion();
    const HostFileServices* services = servicesHandedOn();
    char path[4200];
    if (findSiblingFilter(path, sizeof path, module, direction) != 0) return 1;

    // The sibling leaves its two values in this conversion's result area.
    FarAddress area;
    takeOwnResultArea(area);
    const uint8_t areaBytes[4] = {static_cast<uint8_t>(area.offset & 0xFF), static_cast<uint8_t>(area.offset >> 8),
                                  static_cast<uint8_t>(area.segment & 0xFF), static_cast<uint8_t>(area.segment >> 8)};
    const KernelOptions& o = kernelState.options;
    std::string strings[4];
    int count = 0;
    strings[count++] = "/GEX" + hexBytes(areaBytes);
    strings[count++] = "/GS" + std::to_string(o.gsFirst) + ":" + std::to_string(o.gsSecond);
    // The sub-display value is host text, never an address to call: a sibling
    // gets no callback unless the flag hands on this conversion's own.
    ProgressCallback progress = nullptr;
    if (r.subDisplayFlag) {
        progress = r.progress;
        if (r.subDisplay != 0) {
            uint8_t bytes[4];
            std::memcpy(bytes, &r.subDisplay, sizeof bytes);
            strings[count++] = "/subdisp" + hexBytes(bytes);
        }
    }
    if (o.dtSetting == 0) strings[count++] = "/DT";
    const char* arguments[5] = {};
    for (int i = 0; i < count; ++i) arguments[i] = strings[i].c_str();

    int16_t result = 1;
    // The sibling is a conversion of its own: it runs on the host's thread.
    runOnHost([&] {
        HMODULE library = LoadLibrary(path);
        if (library == nullptr) return;
        void* entry = nullptr;
        if (GetProcAddress(library, "QRNGetInfo") != nullptr)
            entry = GetProcAddress(library, direction ? "QRNtoIFS" : "QRNfromIFS");
        if (entry != nullptr)
            result = reinterpret_cast<SiblingConversionExport>(entry)(first, second, format, arguments, progress,
                                                                      services);
        FreeLibrary(library);
    });
    return result == 0 ? 0 : 1;
}

uint16_t callRecogniser(const char* file, uint16_t* result) {
    const HostFileServices* services = servicesHandedOn();
    const std::string directory = moduleDirectory();
    std::string path = directory + "KINDSCAN.DLL";
    if (dllFileExists(path.c_str()) != 0) {
        path = directory + "DEZIVOD.DLL";
        if (dllFileExists(path.c_str()) != 0) return 0;
    }
    uint16_t answer = 0;
    runOnHost([&] {
        HMODULE library = LoadLibrary(path.c_str());
        if (library == nullptr) return;
        if (void* entry = GetProcAddress(library, "KindScanFile")) {
            uint16_t word = 0;
            answer = reinterpret_cast<RecogniserExport>(entry)(file, 0, &word, services);
            if (result) *result = word;
        }
        FreeLibrary(library);
    });
    return answer;
}
