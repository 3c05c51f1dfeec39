// bytes-probe: a test program over the byte-order, font-width, code-page and
// dithering routines. The first argument names what it does.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gfxlib/dither.h"
#include "kernel/byteorder.h"
#include "kernel/codepage.h"
#include "kernel/fontwidth.h"

namespace {

constexpr int USAGE = 2;
constexpr uint32_t MAX_PIXELS = 1u << 27;

int usage() {
    std::fputs("usage: bytes-probe cptable | convert FROM TO C... | stream FROM TO | syscp |\n"
               "  width FONT POINTS STYLE TEXT | load word|long HEX FLAG | store word|long VALUE FLAG |\n"
               "  dither DEPTH COUNT Y [--grey=G|--grey-ramp|--grey-table=G0,G1,...]\n",
               stderr);
    return USAGE;
}

// A whole decimal (or 0x hexadecimal) number, or false.
bool number(const char* text, long long* value) {
    if (text == nullptr || *text == '\0') return false;
    char* end = nullptr;
    *value = std::strtoll(text, &end, 0);
    return *end == '\0';
}

int cptable() {
    for (const CodePageRow& row : CodePageTable) {
        for (uint8_t c : row.chars) std::printf("%u,", c);
        std::printf("%u\n", row.mask);
    }
    return 0;
}

int convert(int argc, char** argv) {
    long long from, to;
    if (argc < 4 || !number(argv[2], &from) || !number(argv[3], &to)) return usage();
    std::string line;
    for (int i = 4; i < argc; ++i) {
        long long c;
        if (!number(argv[i], &c)) return usage();
        if (!line.empty()) line += ' ';
        line += std::to_string(convertCodePageChar(static_cast<int>(from), static_cast<int>(to),
                                                   static_cast<int>(c)));
    }
    std::puts(line.c_str());
    return 0;
}

int stream(int argc, char** argv) {
    long long from, to;
    if (argc != 4 || !number(argv[2], &from) || !number(argv[3], &to)) return usage();
    // The pair's 256 answers, taken once from convertCodePageChar.
    uint8_t map[256];
    uint8_t keep[256];
    for (int c = 0; c < 256; ++c) {
        int r = convertCodePageChar(static_cast<int>(from), static_cast<int>(to), c);
        map[c] = static_cast<uint8_t>(r > 0 ? r : 0);
        keep[c] = r > 0 ? 1 : 0;
    }
    std::vector<uint8_t> in(1 << 16), out(1 << 16);
    size_t n;
    while ((n = std::fread(in.data(), 1, in.size(), stdin)) > 0) {
        size_t k = 0;
        for (size_t i = 0; i < n; ++i) {
            out[k] = map[in[i]];
            k += keep[in[i]];
        }
        if (std::fwrite(out.data(), 1, k, stdout) != k) return 1;
    }
    return std::ferror(stdin) ? 1 : 0;
}

int width(int argc, char** argv) {
    long long points, style;
    if (argc != 6 || !number(argv[3], &points) || !number(argv[4], &style)) return usage();
    if (std::strcmp(argv[2], "-") != 0 &&
        selectFontWidths(argv[2], static_cast<int16_t>(points), static_cast<uint16_t>(style)) != 0) {
        std::puts("no memory");
        return 1;
    }
    std::string line = "w=";
    for (const char* p = argv[5]; *p; ++p) {
        if (p != argv[5]) line += ',';
        line += std::to_string(getCharWidth(static_cast<unsigned char>(*p)));
    }
    line += " sum=" + std::to_string(getStringWidth(argv[5]));
    std::puts(line.c_str());
    return 0;
}

bool hexBytes(const char* text, uint8_t* bytes, size_t n) {
    if (std::strlen(text) != 2 * n) return false;
    for (size_t i = 0; i < n; ++i) {
        char pair[3] = {text[2 * i], text[2 * i + 1], 0};
        char* end = nullptr;
        if (!std::isxdigit(static_cast<unsigned char>(pair[0])) ||
            !std::isxdigit(static_cast<unsigned char>(pair[1])))
            return false;
        bytes[i] = static_cast<uint8_t>(std::strtoul(pair, &end, 16));
    }
    return true;
}

int loadStore(int argc, char** argv) {
    if (argc != 5) return usage();
    bool load = std::strcmp(argv[1], "load") == 0;
    bool word = std::strcmp(argv[2], "word") == 0;
    if (!word && std::strcmp(argv[2], "long") != 0) return usage();
    long long flag;
    if (!number(argv[4], &flag)) return usage();
    int f = static_cast<int>(flag);
    size_t n = word ? 2 : 4;
    uint8_t bytes[4] = {};
    if (load) {
        if (!hexBytes(argv[3], bytes, n)) return usage();
        if (word)
            std::printf("0x%04x\n", loadWord(bytes, f));
        else
            std::printf("0x%08x\n", loadLong(bytes, f));
        return 0;
    }
    long long value;
    if (!number(argv[3], &value)) return usage();
    if (word)
        storeWord(static_cast<uint16_t>(value), bytes, f);
    else
        storeLong(static_cast<uint32_t>(value), bytes, f);
    for (size_t i = 0; i < n; ++i) std::printf("%02x", bytes[i]);
    std::printf("\n");
    return 0;
}

bool greyTable(const char* option, uint16_t* grey) {
    long long g;
    if (std::strncmp(option, "--grey=", 7) == 0) {
        if (!number(option + 7, &g)) return false;
        for (int i = 0; i < 256; ++i) grey[i] = static_cast<uint16_t>(g);
        return true;
    }
    if (std::strcmp(option, "--grey-ramp") == 0) {
        for (int i = 0; i < 256; ++i) grey[i] = static_cast<uint16_t>(i);
        return true;
    }
    if (std::strncmp(option, "--grey-table=", 13) == 0) {
        std::string list = option + 13;
        size_t p = 0;
        for (int i = 0; i < 256 && p <= list.size(); ++i) {
            size_t comma = list.find(',', p);
            std::string item = list.substr(p, comma == std::string::npos ? std::string::npos : comma - p);
            if (!number(item.c_str(), &g)) return false;
            grey[i] = static_cast<uint16_t>(g);
            if (comma == std::string::npos) break;
            p = comma + 1;
        }
        return true;
    }
    return false;
}

int dither(int argc, char** argv) {
    long long depth, count, y;
    if (argc < 5 || argc > 6 || !number(argv[2], &depth) || !number(argv[3], &count) ||
        !number(argv[4], &y) || depth < 0 || depth > 0xFFFF || count < 0 || count > MAX_PIXELS)
        return usage();
    uint16_t grey[256] = {};
    if (argc == 6 && !greyTable(argv[5], grey)) return usage();

    std::vector<uint8_t> row;
    uint8_t block[1 << 16];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, stdin)) > 0) row.insert(row.end(), block, block + n);
    uint64_t pixelBits = depth <= 24 ? uint64_t(count) * uint64_t(depth) : 0;
    size_t need = static_cast<size_t>(std::max<uint64_t>((pixelBits + 7) / 8, (uint64_t(count) + 7) / 8));
    if (row.size() < need) row.resize(need, 0);
    if (row.empty()) row.push_back(0);

    uint32_t bytes = ditherRow(row.data(), static_cast<uint16_t>(depth), static_cast<uint32_t>(count),
                               grey, static_cast<uint32_t>(y));
    std::string hex;
    char b[3];
    for (uint32_t i = 0; i < bytes; ++i) {
        std::snprintf(b, sizeof b, "%02x", row[i]);
        hex += b;
    }
    std::puts(hex.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    std::string what = argv[1];
    if (what == "cptable" && argc == 2) return cptable();
    if (what == "convert") return convert(argc, argv);
    if (what == "stream") return stream(argc, argv);
    if (what == "syscp" && argc == 2) {
        std::printf("%d\n", getSystemCodePage());
        return 0;
    }
    if (what == "width") return width(argc, argv);
    if (what == "load" || what == "store") return loadStore(argc, argv);
    if (what == "dither") return dither(argc, argv);
    return usage();
}
