// The head and tail blocks of the file: settings, style, layout records with
// their header and footer blocks, summary, font keys and trailer.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "filters/office/officepower/officepower.h"
#include "kernel/stream.h"
#include "kernel/vbuf.h"

namespace officepower {

namespace {

void putText(const std::string& s) {
    for (unsigned char c : s) putByte(c);
}

std::string decimal(long v) { return std::to_string(v); }

// name FS first FS second for each row, joined by GS.
std::string keyRows(const SettingRow* rows, int count, const char* extra) {
    std::string s;
    for (int i = 0; i < count; ++i) {
        if (i > 0) s.push_back(static_cast<char>(OP_GS));
        s += rows[i].name;
        s.push_back(static_cast<char>(OP_FS));
        s += decimal(rows[i].first);
        s.push_back(static_cast<char>(OP_FS));
        s += decimal(rows[i].second);
        if (extra != nullptr) {
            s.push_back(static_cast<char>(OP_FS));
            s += extra;
        }
    }
    return s;
}

std::string styleCharacter(int style) {
    switch (style) {
    case 0: return "1";
    case 2: return "a";
    case 3: return "A";
    case 4: return "i";
    case 5: return "I";
    default: return "";
    }
}

int layoutNumber(int lines) { return op.version7 ? (lines / 6) * 72 : lines; }

// Over a structure that starts with b, copying or only reading its bytes; the
// structure's bytes follow in the buffer.
template <typename Out>
void stepStructure(int b, int buffer, Out out) {
    int extra = 0;
    if (b == OP_FS || b == OP_INITIAL_RULER) {
        const int h = readVirtualByte(buffer);
        if (h < 0) return;
        out(h);
        extra = h >= 64 && h < 128 ? 259 : 256;
    } else if (b == OP_SO) {
        extra = 2;
    } else if (b == OP_CAN) {
        const int type = readVirtualByte(buffer);
        if (type < 0) return;
        out(type);
        if (type == 2 || type == 3) extra = 6;
        else if (type == 11 || type == 14 || type == 16) extra = 2;
    }
    for (int i = 0; i < extra; ++i) {
        const int c = readVirtualByte(buffer);
        if (c < 0) return;
        out(c);
    }
}

bool startsStructure(int b) { return b == OP_FS || b == OP_INITIAL_RULER || b == OP_SO || b == OP_CAN; }

}  // namespace

void setSetting(const char* name, const char* value) {
    for (SettingRow& r : op.settings) {
        if (std::strcmp(r.name, name) == 0) {
            std::snprintf(r.value, sizeof r.value, "%s", value);
            return;
        }
    }
}

const char* settingValue(const char* name) {
    for (const SettingRow& r : op.settings)
        if (std::strcmp(r.name, name) == 0) return r.value;
    return "";
}

void setFontSettings(int pointSize) {
    setSetting("pitch", decimal(op.pitch).c_str());
    setSetting("point", decimal(pointSize).c_str());
    std::string name = op.fontName.empty() ? std::string("Courier") : op.fontName;
    if (name.size() > 20) name.resize(20);
    setSetting("style", name.c_str());
    for (const char* fixed : {"cour", "pica", "elite", "line"})
        if (strncasecmp(name.c_str(), fixed, std::strlen(fixed)) == 0) return;
    setSetting("ps", "*");
    std::string font;
    for (unsigned char c : name)
        if (c != ' ') font.push_back(static_cast<char>(std::tolower(c)));
    font += "R" + decimal(pointSize) + "-" + (std::strcmp(settingValue("orientation"), "1") == 0 ? "L" : "P");
    setSetting("font", font.c_str());
    setSetting("printer", "custom");
    setSetting("family", "POSTSCRIPT");
    setSetting("fontset", "standard");
}

int writeSettingsBlock() {
    const int rows = op.version7 ? SETTING_ROWS : SETTING_ROWS_60;
    std::string s;
    s.push_back(static_cast<char>(OP_CAN));
    s.push_back(static_cast<char>(OP_ENQ));
    s += decimal(rows);
    s.push_back(static_cast<char>(OP_GS));
    s += keyRows(op.settings, rows, nullptr);
    s.push_back(static_cast<char>(OP_LF));
    for (int i = 0; i < rows; ++i) {
        if (i > 0) s.push_back(static_cast<char>(OP_GS));
        s += std::strcmp(op.settings[i].name, "notes") == 0 ? op.notesText : std::string(op.settings[i].value);
    }
    s.push_back(static_cast<char>(OP_LF));
    op.notesText.clear();
    putText(s);
    return 0;
}

int writeStyleBlock() {
    static const char FIXED[] = "\x1f" "8859-1\x1d" "6.0\n\x1e" "b\x1c" "43057\x1cy\x1cu\x1cn\x1cn\x1c\x1c\x1cn\x1cn\x1cn\x1cn";
    std::string s(FIXED, sizeof FIXED - 1);
    s.push_back(static_cast<char>(OP_FS));
    s += decimal(op.fontCount - 1);
    s += "\x1c" "15\x1cn\x1e";
    s += keyRows(styleKeyTable, STYLE_KEY_ROWS, "1");
    s.push_back(static_cast<char>(OP_LF));
    const char GS = static_cast<char>(OP_GS);
    for (int i = 1; i < op.fontCount; ++i) {
        const FontSlot& f = op.fonts[i];
        const std::string name = f.name != nullptr ? f.name : "";
        const std::string size = decimal(f.pointSize);
        std::string key = name.substr(0, 3) + size;
        if (key.size() > 6) key.resize(6);
        s += name.substr(0, 5) + GS + key + GS + key + GS + size + GS + GS + size + GS + name + GS;
        s += std::string(f.psFlag ? "*" : "") + GS + (f.serifFlag ? "*" : "") + GS;
        s += std::string(4, GS) + decimal(f.index) + GS;
        s.push_back(static_cast<char>(OP_LF));
    }
    const size_t length = s.size();
    putByte(OP_CAN);
    putByte(OP_SI);
    putByte(static_cast<int>(length & 0xFF));
    putByte(static_cast<int>((length >> 8) & 0xFF));
    putByte(0);
    putByte(0);
    putText(s);
    return 0;
}

int writeLayoutRecord(int set) {
    std::string s;
    const char GS = static_cast<char>(OP_GS);
    s.push_back(static_cast<char>(OP_ENQ));
    s.push_back(GS);
    auto field = [&](const std::string& v) {
        s += v;
        s.push_back(GS);
    };
    field(decimal(layoutNumber(op.pageLength[set])));
    const bool fixed = set == SET_FIRST && op.firstPage.fixed;
    field(decimal(layoutNumber(fixed ? op.firstPage.headerLines : op.headerLines)));
    field(decimal(layoutNumber(fixed ? op.firstPage.footerLines : op.footerLines)));
    field(styleCharacter(op.pageNumberStyle[set]));
    for (int i = 0; i < 4; ++i) field("");
    field(set == SET_FIRST ? std::string("1") : decimal(op.laterPageStart));
    for (const NumberingLevel& l : op.pageLevels[set]) {
        field(l.prefix);
        field(styleCharacter(l.style));
        field(l.suffix);
        field(l.flag != 0 ? "*" : "");
        field(l.start == -1 ? std::string() : decimal(l.start));
    }
    field(styleCharacter(op.noteNumberStyle[set]));
    field(decimal(op.firstNoteNumber[set]));
    for (int i = 0; i < 5; ++i) field("");
    field(decimal(fixed ? op.firstPage.layoutPageNumber : op.layoutPageNumber));
    field("");
    field("");
    field(op.landscape[set] != 0 ? "*" : "");
    s.push_back(static_cast<char>(OP_LF));
    putText(s);

    const int headers = op.running[set == SET_FIRST ? 0 : 2];
    const int footers = op.running[set == SET_FIRST ? 1 : 3];
    for (int pass = 0; pass < 2; ++pass) {
        const int marker = pass == 0 ? OP_HEADER_MARK : OP_FOOTER_MARK;
        const int buffer = pass == 0 ? headers : footers;
        int& bits = pass == 0 ? op.headerBits : op.footerBits;
        copyRunningTextBlock(marker, 0, buffer);
        bits &= ~0x06;
        copyRunningTextBlock(marker, 1, buffer);
        bits &= ~0x06;
        if (set == SET_FIRST) {
            copyRunningTextBlock(marker, 2, buffer);
            bits &= ~0x01;
        }
    }
    emptyVirtualBuffer(headers);
    emptyVirtualBuffer(footers);
    return 0;
}

int emptyVirtualBuffer(int number) {
    while (readVirtualByte(number) >= 0) {
    }
    return 0;
}

int copyRunningTextBlock(int marker, int kind, int buffer) {
    if (buffer < 0) return 0;
    const int kept = createVirtualBuffer(RUNNING_BUFFER_SIZE);
    if (kept < 0) return 0;
    auto keep = [&](int c) { pushVirtualByte(c, kept); };
    bool found = false;
    // Blocks one after the other: marker, kind, bytes, closing marker.
    for (int b = readVirtualByte(buffer); b >= 0; b = readVirtualByte(buffer)) {
        keep(b);
        if (b != marker) continue;  // not a block's start: passed over
        const int k = readVirtualByte(buffer);
        if (k < 0) break;
        keep(k);
        const bool copy = !found && k == kind;
        if (copy) {
            putByte(b);
            putByte(k);
        }
        auto out = [&](int c) {
            keep(c);
            if (copy) putByte(c);
        };
        for (int c = readVirtualByte(buffer); c >= 0; c = readVirtualByte(buffer)) {
            out(c);
            if (c == marker) break;
            if (startsStructure(c)) stepStructure(c, buffer, out);
        }
        if (copy) found = true;
    }
    for (int b = readVirtualByte(kept); b >= 0; b = readVirtualByte(kept)) pushVirtualByte(b, buffer);
    deleteVirtualBuffer(kept);
    return found ? 1 : 0;
}

int writeSummaryAndTrailer() {
    SettingRow summary[SUMMARY_ROWS];
    std::memcpy(summary, initialSummary, sizeof summary);
    std::snprintf(summary[1].value, sizeof summary[1].value, "%d", op.pageCount);
    std::snprintf(summary[3].value, sizeof summary[3].value, "1-%d", op.pageCount);
    const char GS = static_cast<char>(OP_GS);
    std::string s = "\x18\x07\x18\x09" "4";
    s.push_back(GS);
    s += keyRows(summary, SUMMARY_ROWS, nullptr);
    s.push_back(static_cast<char>(OP_LF));
    for (int i = 0; i < SUMMARY_ROWS; ++i) {
        if (i > 0) s.push_back(GS);
        s += summary[i].value;
    }
    s.push_back(static_cast<char>(OP_LF));
    size_t v = s.size() + 4;
    if (op.version7) {
        std::string k = "\x18\x0a" "14";
        k.push_back(GS);
        k += keyRows(fontKeyTable, FONT_KEY_ROWS, nullptr);
        for (const SettingRow& r : fontKeyTable) {
            k.push_back(GS);
            k += r.value;
        }
        k.push_back(static_cast<char>(OP_LF));
        s += k;
        v = s.size() + 5;
    }
    putText(s);
    putByte(OP_CAN);
    putByte(OP_BS);
    putByte(static_cast<int>(v % 255));
    putByte(static_cast<int>((v / 255) & 0xFF));
    putByte(0);
    putByte(0);
    return 0;
}

}  // namespace officepower
