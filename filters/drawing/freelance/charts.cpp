// The Freelance reader's charts: the header, data and end records, titles,
// legends, bar, 3D bar, horizontal bar and line charts, single and multiple pies.
//
// A chart's y grows upward like the page's: the box's top is its larger y,
// bars of positive values rise from the zero line and titles step down from
// the top. Geometry is worked in 32 bits and saturated into the 16-bit fields;
// reals are clamped before they become integers.
#include <cmath>
#include <cstring>

#include "filters/drawing/freelance/freelance.h"
#include "gfxformat/gfxio.h"
#include "kernel/kernel.h"

namespace {

// Gathers a chart's records into the shared ChartState C and draws the chart when its end record
// arrives. The header record frees the former chart and sets kind and box. Data records then come
// in pairs, a tag header that names and allocates what follows and a values record that fills it.
// drawChart places the titles, picks a drawing routine by kind and releases everything. The
// routines hand the remaining space on through C's box: titles lower its top and legends move its
// right or bottom edge, so each must run before the plot is measured.
FreelanceReaderState& S = freelanceReader;
ChartState& C = freelanceReader.chart;

constexpr uint8_t KIND_BARS = 7;
constexpr uint8_t KIND_DEPTH_BARS = 135;
constexpr uint8_t KIND_HORIZONTAL_BARS = 2;
constexpr uint8_t KIND_PIE = 13;
constexpr uint8_t KIND_PIES = 6;
constexpr uint8_t KIND_KEPT_BY_BARS = 5;  // tag 88's kind 7 keeps kinds 5 and 2

constexpr uint8_t DATA_HEADER = 20;
constexpr uint8_t DATA_VALUES = 30;
constexpr uint16_t CHART_HEADER_BODY = 12;
constexpr int16_t CHART_FONT_SIZE = 247;
constexpr const char* CHART_FONT = "Arial MT";
constexpr double FULL_CIRCLE = 6.283185;
constexpr uint16_t MOST_PIES = 4;

// The defaults of a series without an array entry: the black pen's.
constexpr uint16_t DEFAULT_COLOUR = 0;
constexpr uint16_t DEFAULT_WIDTH = 1;
constexpr uint16_t DEFAULT_STYLE = 7;

// Tags.
constexpr uint16_t TAG_LAST_SERIES = 26;
constexpr uint16_t TAG_COLOURS = 80;
constexpr uint16_t TAG_SCALE = 258;
constexpr uint16_t TAG_NAMES = 1026;
constexpr uint16_t TAG_CATEGORIES = 1537;
constexpr uint16_t TAG_VALUE_LABELS = 355;
constexpr uint16_t TAG_LEGEND = 1113;
constexpr uint16_t TAG_KIND = 88;
constexpr uint16_t TAG_BARS = 89;
constexpr uint16_t TAG_PLOT_PATTERN = 2366;
constexpr uint16_t TAG_PLOT_WIDTH = 2371;
constexpr uint16_t TAG_PLOT_STYLE = 2372;
constexpr uint16_t TAG_PLOT_COLOURS = 2384;
constexpr uint16_t TAG_LABEL_COLOURS = 1616;
constexpr uint16_t TAG_WIDTHS = 67;
constexpr uint16_t TAG_STYLES = 68;
constexpr uint16_t TAG_TITLES = 512;
constexpr uint16_t TAG_OTHER_TEXTS = 768;
constexpr uint16_t TAG_CATEGORY_TEXT = 1281;
constexpr uint16_t TAG_VALUE_TEXT = 1282;

// Saturating keeps a far point at the edge of the range; a plain cast would wrap 40000 round to
// -25536 and throw the shape across the page.
inline int16_t field(int64_t v) {
    return v > 32767 ? int16_t{32767} : v < -32768 ? int16_t{-32768} : static_cast<int16_t>(v);
}
inline int32_t wide(int64_t v) {
    return v > 2147483647 ? 2147483647 : v < -2147483647 - 1 ? -2147483647 - 1 : static_cast<int32_t>(v);
}
// Truncation toward zero into 32 bits, saturated; NaN gives 0 (reals clamped
// before they become integers).
int32_t saturateToInt32(double value) {
    if (std::isnan(value)) return 0;
    if (value >= 2147483647.0) return 2147483647;
    if (value <= -2147483648.0) return -2147483647 - 1;
    return static_cast<int32_t>(value);
}

double degreesToRadians(double angle) { return angle * 0.017453292222222222; }

// The low byte comes first: the bytes 0x02 0x04 give 0x0402, which is 1026, the tag of the series
// names.
inline uint16_t word(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Zeroed memory is relied on by the callers: links start null, texts empty and present flags 0.
// Callers do not test the result, since running out of memory ends the run here.
void* chartAlloc(size_t n) {
    void* p = allocTracked(n);
    if (p == nullptr) graphicsFatalExit(EXIT_NO_MEMORY);
    std::memset(p, 0, n);
    return p;
}

// ---- reading ------------------------------------------------------------------------------

// The rest of the record (its continuation chunks too) into C.record, at most
// CHART_RECORD_LIMIT bytes kept; the number kept.
uint32_t readRecordBody() {
    uint32_t n = 0;
    for (;;) {
        const int c = readRecordByte();
        if (c < 0) break;
        if (n >= CHART_RECORD_LIMIT) {
            // Past the limit the rest of the chunk is dropped in one step, and the loop goes on
            // until the record reports its end. Leaving early would make the next record start in
            // the middle of this one.
            if (S.chunkRemaining > 0) skipPreBytes(static_cast<uint16_t>(S.chunkRemaining));
            continue;
        }
        C.record = static_cast<uint8_t*>(growTrackedArray(C.record, n, C.recordCapacity, 1, 256));
        C.record[n++] = static_cast<uint8_t>(c);
    }
    return n;
}

// A text of the record from `at`: up to its NUL or the record's end, cut to
// the area. The position after it.
uint32_t takeText(const uint8_t* p, uint32_t at, uint32_t n, char* out, size_t area) {
    size_t k = 0;
    while (at < n && p[at] != 0) {
        // One place is kept for the NUL, while the position moves on over characters that no
        // longer fit. With an area of 4, "ABCDE" is kept as "ABC" and the next text is still read
        // from after the NUL.
        if (k + 1 < area) out[k++] = static_cast<char>(p[at]);
        ++at;
    }
    out[k] = 0;
    return at < n ? at + 1 : at;
}

// Adds to the end of the list, so the labels keep the record's order. An empty text still gets a
// node, because the axes and legends match labels to ticks and series by position. A record that
// ends early gives fewer labels than the count.
void appendLabels(ChartLabelList& list, const uint8_t* p, uint32_t n, uint16_t count) {
    uint32_t at = 1;  // the byte before the texts
    for (uint32_t i = 0; i < count && at < n; ++i) {
        auto* label = static_cast<ChartLabel*>(chartAlloc(sizeof(ChartLabel)));
        at = takeText(p, at, n, label->text, CHART_LABEL_AREA);
        if (list.last) list.last->next = label;
        else list.first = label;
        list.last = label;
    }
}

void freeLabels(ChartLabelList& list) {
    for (ChartLabel* l = list.first; l;) {
        ChartLabel* next = l->next;
        freeTracked(l);
        l = next;
    }
    list = ChartLabelList{};
}

void freeArray(ChartArray& a) {
    if (a.entries) freeTracked(a.entries);
    a = ChartArray{};
}

// The former entries are freed first, so a repeated tag replaces its array. Entries read as 0
// until the values record comes; a count of 0 leaves no array, and entryOf then answers with the
// fallback.
void newArray(ChartArray& a, uint16_t count) {
    freeArray(a);
    if (count == 0) return;
    a.entries = static_cast<uint16_t*>(chartAlloc(size_t{count} * sizeof(uint16_t)));
    a.count = count;
}

// Guards both an absent array and an index beyond its end, so callers may pass indexes such as 60
// plus a series number without checking.
uint16_t entryOf(const ChartArray& a, uint32_t index, uint16_t fallback) {
    return a.entries && index < a.count ? a.entries[index] : fallback;
}

// Appends to a doubly linked list, as walkSeries may go either way. C.seriesNumber becomes the
// largest number seen, not the count of nodes: series 1 and 4 alone give 4, and the bar layout
// leaves room for four. The node waits in pendingSeries for its values record.
void newSeries(uint16_t number, uint16_t count) {
    auto* s = static_cast<ChartSeries*>(chartAlloc(sizeof(ChartSeries)));
    s->number = number;
    s->count = count;
    s->previous = C.last;
    if (C.last) C.last->next = s;
    else C.first = s;
    C.last = s;
    if (number > C.seriesNumber) C.seriesNumber = number;
    C.pendingSeries = s;
}

void freeSeries() {
    for (ChartSeries* s = C.first; s;) {
        ChartSeries* next = s->next;
        if (s->values) freeTracked(s->values);
        if (s->present) freeTracked(s->present);
        freeTracked(s);
        s = next;
    }
    C.first = C.last = C.pendingSeries = nullptr;
}

// Records which tag the next values record belongs to; that record carries no tag of its own.
void pend(uint16_t tag, uint16_t count = 0) {
    C.pending = true;
    C.pendingTag = tag;
    C.pendingCount = count;
}

// A tag header: the bytes after the first.
void readTagHeader(const uint8_t* p, uint32_t n) {
    // Cancelled before anything is checked, so that after a short or unknown header the following
    // values record is passed over instead of being read under the former tag.
    C.pending = false;
    if (n < 5) return;
    const uint16_t tag = word(p);
    const uint8_t* a = p + 4;
    const uint32_t m = n - 4;  // bytes after tag and word
    // Lengths are counted from a, after the tag and the word behind it: has(7) is what makes a[6]
    // readable.
    auto has = [m](uint32_t k) { return m >= k; };
    if (tag <= TAG_LAST_SERIES) {
        if (!has(2)) return;
        const uint16_t count = word(a);
        if (count == 0) return;
        // The stated count includes the leading value that readTagData passes over, so a count of
        // 5 makes a series of 4 values.
        newSeries(tag, static_cast<uint16_t>(count - 1));
        pend(tag, static_cast<uint16_t>(count - 1));
        return;
    }
    switch (tag) {
    case TAG_COLOURS:
        if (has(7) && a[6] == 0) {
            newArray(C.colours, word(a));
            pend(tag, word(a));
        }
        break;
    case TAG_NAMES:
    case TAG_CATEGORIES:
    case TAG_VALUE_LABELS:
        if (!has(2)) return;
        if (tag == TAG_VALUE_LABELS) {
            std::strcpy(C.fontName, CHART_FONT);
            C.base = CHART_FONT_SIZE;
        }
        // The stated count is one more than the number of labels, so a count of 1 announces none
        // but still lets a values record through.
        if (word(a) >= 1) pend(tag, static_cast<uint16_t>(word(a) - 1));
        break;
    case TAG_LEGEND:
        if (has(7)) {
            // The mode kept here decides how the values record is read: as another mode byte, as
            // colours and line settings, or not at all.
            C.legendMode = a[6];
            pend(tag);
        }
        break;
    case TAG_PLOT_COLOURS:
    case TAG_LABEL_COLOURS:
        if (has(7) && a[6] == 0) pend(tag);
        break;
    case TAG_WIDTHS:
    case TAG_STYLES:
        if (has(2)) {
            newArray(tag == TAG_WIDTHS ? C.widths : C.styles, word(a));
            pend(tag, word(a));
        }
        break;
    case TAG_SCALE:
    case TAG_KIND:
    case TAG_BARS:
    case TAG_PLOT_PATTERN:
    case TAG_PLOT_WIDTH:
    case TAG_PLOT_STYLE:
    case TAG_TITLES:
    case TAG_OTHER_TEXTS:
    case TAG_CATEGORY_TEXT:
    case TAG_VALUE_TEXT: pend(tag); break;
    default: break;
    }
}

// When the record runs out, takeText stores an empty string for each text left, so a short record
// clears the later texts.
void readTexts(const uint8_t* p, uint32_t n, char (*texts)[CHART_TEXT_AREA], int count) {
    uint32_t at = 1;
    for (int i = 0; i < count; ++i) at = takeText(p, at, n, texts[i], CHART_TEXT_AREA);
}

// Tag data: the bytes after the first (p[0] is the first byte after it).
void readTagData(const uint8_t* p, uint32_t n) {
    const uint16_t tag = C.pendingTag;
    // One header admits one values record; a second in a row is ignored by readChartData.
    C.pending = false;
    if (tag <= TAG_LAST_SERIES) {
        ChartSeries* s = C.pendingSeries;
        if (s == nullptr) return;
        // The first value is passed over; values the record lacks stay missing
        // (and take no memory).
        const uint32_t supplied = n >= 16 ? n / 8 - 1 : 0;
        // A body of 40 bytes holds five values, of which four count. For a series of six, four are
        // stored and the last two stay absent; for a series of three, the fourth is dropped.
        const uint16_t stored = static_cast<uint16_t>(supplied < s->count ? supplied : s->count);
        if (stored > 0 && s->values == nullptr) {
            s->values = static_cast<double*>(chartAlloc(size_t{stored} * sizeof(double)));
            s->present = static_cast<uint16_t*>(chartAlloc(size_t{stored} * sizeof(uint16_t)));
            s->stored = stored;
            for (uint32_t i = 0; i < stored; ++i)
                s->present[i] = readChartValue(p + 8 * (i + 1), s->values[i]) ? 1 : 0;
        }
        // Uses the stated count rather than the stored one, so the categories of absent values
        // still get their space on the axis.
        if (s->count > C.valueCount) C.valueCount = s->count;
        return;
    }
    switch (tag) {
    case TAG_COLOURS:
        // The test on n stops before a half entry; colours the record does not reach keep the 0
        // from the allocation.
        for (uint32_t k = 0; k < C.colours.count && 2 * k + 2 <= n; ++k) C.colours.entries[k] = word(p + 2 * k);
        break;
    case TAG_WIDTHS:
    case TAG_STYLES: {
        ChartArray& a = tag == TAG_WIDTHS ? C.widths : C.styles;
        for (uint32_t k = 0; k < a.count && k < n; ++k) a.entries[k] = p[k];
        break;
    }
    case TAG_SCALE: {
        if (n < 32) return;
        // An absent minimum or maximum becomes NAN, which rangeUsable refuses. An absent step
        // takes the maximum: with a minimum of 0 the first tick would fall on the maximum, so the
        // tick loops draw none.
        double v[4];
        bool present[4];
        for (int i = 0; i < 4; ++i) present[i] = readChartValue(p + 8 * i, v[i]);
        C.minimum = present[0] ? v[0] : NAN;
        C.maximum = present[1] ? v[1] : NAN;
        C.major = present[2] ? v[2] : C.maximum;
        C.minor = present[3] ? v[3] : C.maximum;
        break;
    }
    case TAG_NAMES: appendLabels(C.names, p, n, C.pendingCount); break;
    case TAG_CATEGORIES: appendLabels(C.categories, p, n, C.pendingCount); break;
    case TAG_VALUE_LABELS: appendLabels(C.valueLabels, p, n, C.pendingCount); break;
    case TAG_LEGEND:
        if (n < 13) return;
        // Mode 6 takes the real mode from byte 12, with a further 6 read as 1. Mode 0 takes
        // colours, pattern, width and style and then becomes 1, the layout to the right of the
        // plot. In other modes the values are ignored.
        if (C.legendMode == 6) {
            C.legendMode = p[12] == 6 ? 1 : p[12];
        } else if (C.legendMode == 0) {
            C.legendTextColour = word(p);
            C.legendFillColour = word(p + 2);
            C.legendLineColour = word(p + 4);
            C.legendPattern = static_cast<uint8_t>(word(p + 6));
            C.legendWidth = static_cast<uint8_t>(word(p + 8));
            C.legendStyle = static_cast<uint8_t>(word(p + 10));
            C.legendMode = 1;
        }
        break;
    case TAG_KIND: {
        if (n < 4) return;
        const uint8_t k = p[3];
        // Pie kinds from the header stand whatever this tag says, because a pie's data is laid out
        // by category and not along axes. Other kinds are replaced, apart from the exception for
        // bars.
        if (C.kind == KIND_PIE || C.kind == KIND_PIES) break;
        if (k == KIND_BARS && (C.kind == KIND_KEPT_BY_BARS || C.kind == KIND_HORIZONTAL_BARS)) break;
        C.kind = k;
        break;
    }
    case TAG_BARS:
        if (n < 18) return;
        // The percentage of the axis that the bars fill; barsOver turns the remainder into gaps.
        C.barPercent = word(p);
        C.depthPercent = word(p + 14);
        C.depthAngle = word(p + 16);
        break;
    case TAG_PLOT_PATTERN:
        if (n >= 9) C.plotPattern = p[8];
        break;
    case TAG_PLOT_WIDTH:
        if (n >= 6) C.plotWidth = p[5];
        break;
    case TAG_PLOT_STYLE:
        if (n >= 6) C.plotStyle = p[5];
        break;
    case TAG_PLOT_COLOURS:
        if (n < 22) return;
        C.plotFillColour = word(p + 18);
        C.plotLineColour = word(p + 20);
        break;
    case TAG_LABEL_COLOURS:
        if (n < 6) return;
        C.categoryColour = word(p + 2);
        C.valueColour = word(p + 4);
        break;
    case TAG_TITLES: readTexts(p, n, C.titles, 3); break;
    case TAG_OTHER_TEXTS: readTexts(p, n, C.others, 3); break;
    case TAG_CATEGORY_TEXT: takeText(p, 1, n, C.categoryText, CHART_TEXT_AREA); break;
    case TAG_VALUE_TEXT: takeText(p, 1, n, C.valueText, CHART_TEXT_AREA); break;
    default: break;
    }
}

// ---- pens, brushes, text -----------------------------------------------------------------

void pen(uint32_t colour, uint16_t width, uint16_t style) {
    // The state is changed and emitted together, so what S holds is what was last emitted. Width
    // and style are cut to one byte.
    S.penColour = colour;
    S.lineWidthCode = static_cast<uint8_t>(width);
    S.lineStyleCode = static_cast<uint8_t>(style);
    emitCurrentPen();
}
void blackPen() { pen(0, DEFAULT_WIDTH, DEFAULT_STYLE); }
void penColour(uint32_t colour) {
    S.penColour = colour;
    emitCurrentPen();
}
void brush(uint32_t colour, uint8_t pattern) {
    S.fillColour = colour;
    S.fillPatternCode = pattern;
    emitCurrentBrush();
}
void seriesBrush(uint32_t entry) { brush(lookUpColour(entryOf(C.colours, entry, DEFAULT_COLOUR)), 1); }
void seriesPen(uint32_t entry) {
    pen(lookUpColour(entryOf(C.colours, entry, DEFAULT_COLOUR)), entryOf(C.widths, entry, DEFAULT_WIDTH),
        entryOf(C.styles, entry, DEFAULT_STYLE));
}

// Measures with C.fontName and the size given, not with the font last emitted, so callers must
// pass the size they will draw with for centring to come out.
int32_t width(const char* text, int16_t size) { return measureRunWidth(text, C.fontName, size); }
void text(int64_t x, int64_t y, const char* t) { emitText(field(x), field(y), t); }
void rectangle(int64_t x1, int64_t y1, int64_t x2, int64_t y2) {
    emitRectangle(field(x1), field(y1), field(x2), field(y2));
}
void line(int64_t x1, int64_t y1, int64_t x2, int64_t y2) {
    emitMoveTo(field(x1), field(y1));
    emitLineTo(field(x2), field(y2));
}

// ---- the plot --------------------------------------------------------------------------

bool rangeUsable() {
    // Tested before every division by the range. It refuses absent limits, which are NAN, an empty
    // or reversed scale, and two finite limits so far apart that their difference overflows to
    // infinity.
    const double range = C.maximum - C.minimum;
    return std::isfinite(C.minimum) && std::isfinite(C.maximum) && std::isfinite(range) && range > 0.0;
}

// (v - min) / range x 100, truncated, times the axis length, over 100.
int32_t offsetOf(double v, int32_t length) {
    // Truncating to whole percents puts positions on hundredths of the axis: on a scale of 0 to 3
    // with length 3000, the value 1 gives 33 and so 990, not 1000.
    const int32_t percent = saturateToInt32((v - C.minimum) / (C.maximum - C.minimum) * 100.0);
    return wide(int64_t{percent} * length / 100);
}

// A present value limited to the scale, shifted when the scale starts above 0.
double limited(double v) {
    // The result is measured from the base line of the bars. On a scale of 10 to 50, 30 gives 20
    // and 5 gives 0; on -10 to 50, -20 gives -10, counted down from the zero line.
    if (v < C.minimum) v = C.minimum;
    if (v > C.maximum) v = C.maximum;
    return C.minimum > 0.0 ? v - C.minimum : v;
}

// Value i of a series when it is present.
bool valueAt(const ChartSeries& s, uint32_t i, double& v) {
    // Callers loop to s.count, which may exceed the stored values, so the index is checked before
    // either array is read.
    if (i >= s.stored || !s.present[i]) return false;
    v = s.values[i];
    return true;
}

bool stepUsable(double step) { return std::isfinite(step) && step > 0.0; }

struct Plot {
    int32_t L, T, R, B, W, H;
};
Plot plot() {
    // A copy of C's box at this moment, so later changes to C do not reach it. Call it after the
    // titles and the legend have taken their space. The height is top less bottom because y grows
    // upward.
    Plot p{C.left, C.top, C.right, C.bottom, 0, 0};
    p.W = p.R - p.L;
    p.H = p.T - p.B;
    return p;
}

void plotFrame(const Plot& p) {
    pen(lookUpColour(C.plotLineColour), C.plotWidth, C.plotStyle);
    brush(lookUpColour(C.plotFillColour), C.plotPattern);
    rectangle(p.L, p.T, p.R, p.B);
    // Leaves a plain pen behind, so that the zero line and the ticks do not take the frame's width
    // and style.
    blackPen();
}

// Value labels and ticks up the y axis (vertical bars and lines).
void valueAxis(const Plot& p) {
    const ChartLabel* label = C.valueLabels.first;
    const int16_t base = C.base;
    const uint32_t labelColour = lookUpColour(C.valueColour);
    // Each call uses up one label, even an empty one. The calls must therefore run in the record's
    // order: bottom, major ticks upward, top. Once the labels run out the calls do nothing.
    auto put = [&](int64_t y) {
        if (label == nullptr) return;
        const int32_t w = width(label->text, base);
        if (label->text[0] != 0) {
            penColour(labelColour);
            text(int64_t{p.L} - w - 150, y - base / 2, label->text);
        }
        label = label->next;
    };
    if (label) emitFont(base, C.fontName);
    put(p.B);
    if (rangeUsable() && stepUsable(C.major)) {
        // The ends are labelled separately, so ticks start one step above the minimum and stop
        // short of the maximum: 0 to 100 by 25 gives ticks at 25, 50 and 75 and uses five labels.
        double v = C.minimum + C.major;
        // The limit on k ends the loop when the step is tiny against the range, or so small that
        // adding it no longer changes v.
        for (uint32_t k = 0; v < C.maximum && k < CHART_TICK_LIMIT; ++k, v += C.major) {
            const int32_t o = offsetOf(v, p.H);
            put(int64_t{p.B} + o);
            penColour(0);
            line(p.L, int64_t{p.B} + o, int64_t{p.L} + 150, int64_t{p.B} + o);
        }
    }
    put(p.T);
    if (rangeUsable() && stepUsable(C.minor)) {
        double v = C.minimum + C.minor;
        // Minor ticks use no labels and are half as long as the major ones.
        for (uint32_t k = 0; v < C.maximum && k < CHART_TICK_LIMIT; ++k, v += C.minor) {
            const int32_t o = offsetOf(v, p.H);
            line(p.L, int64_t{p.B} + o, int64_t{p.L} + 75, int64_t{p.B} + o);
        }
    }
}

// The zero line across the plot at y0 (vertical charts); y0.
int32_t zeroLine(const Plot& p) {
    // Without negative values the bars stand on the bottom edge and no line is drawn. Otherwise
    // the line lies at the minimum's share of the height: -25 to 75 over a height of 4000 puts it
    // 1000 above the bottom.
    if (!rangeUsable() || C.minimum >= 0.0) return p.B;
    const int32_t y0 = wide(int64_t{p.B} + saturateToInt32(std::fabs(C.minimum / (C.maximum - C.minimum)) * p.H));
    line(p.L, y0, p.R, y0);
    return y0;
}

// Bar width, gap and pitch over an axis of `length`.
struct Bars {
    int32_t w = 0, g = 0, pitch = 0;
};
Bars barsOver(int32_t length) {
    Bars b;
    const int64_t N = C.seriesNumber, M = C.valueCount;
    if (M == 0) return b;
    const int64_t P = C.barPercent;
    // With length 12000, two series, four categories and 80 percent, w is 1200, the gap is 2400 /
    // 4 = 600 and the pitch is 600 + 2 × 1200 = 3000, so four pitches fill the axis. Without
    // series or values w stays 0, which the bar charts test before drawing.
    if (N > 0) b.w = wide(int64_t{length} * P / (N * M) / 100);
    b.g = wide((int64_t{length} - int64_t{length} * P / 100) / M);
    b.pitch = wide(int64_t{b.g} + N * b.w);
    return b;
}

// The series in drawing order: forwards when the last read has the largest
// number, else backwards from the last.
template <typename Visit>
void walkSeries(Visit visit) {
    if (C.last == nullptr) return;
    // The direction decides which shapes end up on top where they overlap. A visitor stops the
    // walk by returning false.
    if (C.last->number == C.seriesNumber) {
        for (ChartSeries* s = C.first; s; s = s->next)
            if (!visit(*s)) return;
    } else {
        for (ChartSeries* s = C.last; s; s = s->previous)
            if (!visit(*s)) return;
    }
}

// Category ticks and labels along the bottom from x, a step apart.
void categoryAxis(const Plot& p, int64_t x, int64_t step) {
    const ChartLabel* label = C.categories.first;
    const uint32_t colour = lookUpColour(C.categoryColour);
    // Ticks follow the number of values, not of labels, so they go on after the labels have run
    // out. An empty label gets no text but keeps its place.
    for (uint32_t i = 0; i < C.valueCount; ++i, x += step) {
        penColour(0);
        line(x, p.B, x, int64_t{p.B} + 150);
        if (label == nullptr) continue;
        if (label->text[0] != 0) {
            penColour(colour);
            text(x - width(label->text, C.base) / 2, int64_t{p.B} - C.base - 150, label->text);
        }
        label = label->next;
    }
}

// ---- legends ---------------------------------------------------------------------------

struct LegendMeasure {
    int32_t count = 0;       // non-empty names
    int32_t widest = 0;      // of all
    int32_t first = 0, second = 0;  // widest of the two columns
    int64_t total = 0;       // sum of the widths
};

LegendMeasure measureNames(ChartLabelList& list) {
    LegendMeasure m;
    for (ChartLabel* l = list.first; l; l = l->next) {
        const int32_t w = width(l->text, C.base);
        // The width is also stored in the label, where the legend layouts read it again; they must
        // call this before placing any entry.
        l->width = field(w);
        m.total += l->width;
        if (l->width > m.widest) m.widest = l->width;
        if (l->text[0] == 0) continue;
        // Non-empty names alternate between the two columns, the same way the two-column layouts
        // fill them, so each column gets the width its own names need.
        int32_t& column = m.count % 2 == 0 ? m.first : m.second;
        if (l->width > column) column = l->width;
        ++m.count;
    }
    return m;
}

// Called again before each legend frame that follows other output, because swatches and texts
// change the pen.
void legendPenAndBrush() {
    brush(lookUpColour(C.legendFillColour), C.legendPattern);
    pen(lookUpColour(C.legendLineColour), C.legendWidth, C.legendStyle);
}

void legendFont() {
    penColour(lookUpColour(C.legendTextColour));
    emitFont(C.base, C.fontName);
}

void categoryAxisText(int64_t x, int64_t y, int16_t size) {
    if (C.categoryText[0] == 0) return;
    const int32_t w = width(C.categoryText, C.base);
    emitFont(size, C.fontName);
    text(x - w / 2, y, C.categoryText);
}

}  // namespace

// ---- the records ---------------------------------------------------------------------------

bool readChartValue(const uint8_t* bytes, double& value) {
    uint64_t bits = 0;
    // Building the bits byte by byte, low byte first, makes the result independent of the
    // machine's byte order.
    for (int i = 0; i < 8; ++i) bits |= uint64_t{bytes[i]} << (8 * i);
    std::memcpy(&value, &bits, sizeof value);
    // This pattern marks an absent value and is itself a NaN. The output has already been written
    // by now, so callers must go by the return value; a false result leaves no usable number
    // there.
    if (bytes[6] == 0xE1 && bytes[7] == 0xFF) return false;
    return std::isfinite(value);
}

void releaseChart() {
    // Lists and arrays are set back to empty as they are freed, so a second call does nothing
    // harmful. Kind, box and scale are left for readChartHeader to set for the next chart.
    freeSeries();
    freeLabels(C.names);
    freeLabels(C.categories);
    freeLabels(C.valueLabels);
    freeArray(C.colours);
    freeArray(C.widths);
    freeArray(C.styles);
    std::memset(C.titles, 0, sizeof C.titles);
    std::memset(C.others, 0, sizeof C.others);
    C.categoryText[0] = C.valueText[0] = 0;
    C.categoryTextSize = 0;
    C.seriesNumber = C.valueCount = 0;
    C.pending = false;
    C.open = false;
}

int readChartHeader(uint16_t length) {
    if (!onWantedPage()) return skipPreRecord(length);
    // A short first chunk is accepted when the record continues, since the rest of the body then
    // comes from the next chunk.
    if (length < CHART_HEADER_BODY && !S.continuation) return skipPreRecord(length);
    releaseChart();
    skipPreBytes(2);
    C.kind = static_cast<uint8_t>(readPreByte());
    C.left = mapCoordinate(static_cast<int16_t>(readPreWord()), 0);
    C.top = mapCoordinate(static_cast<int16_t>(readPreWord()), 1);
    C.right = mapCoordinate(static_cast<int16_t>(readPreWord()), 0);
    C.bottom = mapCoordinate(static_cast<int16_t>(readPreWord()), 1);
    // When the input ends inside the header the chart stays closed, so its data and end records
    // draw nothing.
    if (S.ended) return 0;
    // With no scale record these stay NAN and rangeUsable holds back ticks and bars.
    C.minimum = C.maximum = C.major = C.minor = NAN;
    C.open = true;
    // The reads above took 2 + 1 + 4 × 2 = 11 bytes, one fewer than the body constant.
    skipPreBytes(restOfRecord(length, CHART_HEADER_BODY - 1));
    return 0;
}

int readChartData(uint16_t length) {
    if (!onWantedPage() || !C.open) return skipPreRecord(length);
    const uint32_t n = readRecordBody();
    if (n == 0) return 0;
    const uint8_t* p = C.record;
    // The first byte tells a tag header from its values; values with nothing pending are dropped.
    if (p[0] == DATA_HEADER) readTagHeader(p + 1, n - 1);
    else if (p[0] == DATA_VALUES && C.pending) readTagData(p + 1, n - 1);
    return 0;
}

int drawChart(uint16_t length) {
    // The end record's own bytes are not used, and are passed over even when there is nothing to
    // draw.
    skipPreRecord(length);
    if (!onWantedPage() || !C.open) return 0;
    finishOpenBitmap();
    drawChartTitles();
    switch (C.kind) {
    case KIND_BARS: drawBarChart(); break;
    case KIND_HORIZONTAL_BARS: drawHorizontalBarChart(); break;
    case KIND_DEPTH_BARS: drawDepthBarChart(); break;
    case KIND_PIE: drawPieChart(); break;
    case KIND_PIES: drawMultiPieChart(); break;
    // Every kind without a case of its own, including the kind 5 that tag 88 may keep, is drawn as
    // lines.
    default: drawLineChart(); break;
    }
    releaseChart();
    return 0;
}

// ---- titles and legends ----------------------------------------------------------------------

void drawChartTitles() {
    const int16_t base = C.base;
    // The first title is larger than the other two. With the usual base of 247 the sizes are 347,
    // 297 and 297, and with a value text the block takes 941 + 222 = 1163 off the top of the box.
    const int16_t sizes[3] = {field(base + 100), field(base + 50), field(base + 50)};
    int64_t height = 0;
    for (int i = 0; i < 3; ++i)
        if (C.titles[i][0] != 0) height += sizes[i];
    if (C.valueText[0] != 0) height += base - 25;
    int64_t y = C.top;
    const int64_t middle = C.left + (int32_t{C.right} - C.left) / 2;
    // The box shrinks here while y still holds the old top, so the titles go into the strip just
    // freed.
    C.top = field(C.top - height);
    for (int i = 0; i < 3; ++i) {
        if (C.titles[i][0] == 0) continue;
        const int32_t w = width(C.titles[i], sizes[i]);
        emitFont(sizes[i], C.fontName);
        text(middle - w / 2, y, C.titles[i]);
        y -= sizes[i];
    }
    if (C.valueText[0] != 0) {
        emitFont(field(base + 50), C.fontName);
        text(C.left, y, C.valueText);
    }
    // Kept so that the legend can reserve a line for the category text; 0 means no line is needed.
    C.categoryTextSize = C.categoryText[0] != 0 ? field(base + 50) : int16_t{0};
}

void drawChartLegend() {
    // Without names the box stays as it is and the plot uses all of it.
    if (C.names.first == nullptr) return;
    legendPenAndBrush();
    const LegendMeasure m = measureNames(C.names);
    const bool boxes = C.kind == KIND_BARS || C.kind == KIND_DEPTH_BARS;
    const int64_t base = C.base, z = C.categoryTextSize;
    int64_t L = C.left, T = C.top, R = C.right, B = C.bottom;
    // One entry: swatch (box or line) at x, y (its top), name at nameX, nameY.
    uint32_t k = 0;
    auto entry = [&](const ChartLabel& l, int64_t sx1, int64_t sy1, int64_t sx2, int64_t sy2, int64_t nx, int64_t ny) {
        if (boxes) {
            seriesBrush(k + 1);
            blackPen();
            rectangle(sx1, sy1, sx2, sy2);
        } else {
            seriesPen(k + 1);
            line(sx1, sy1, sx2, sy2);
        }
        legendFont();
        text(nx, ny, l.text);
    };
    if (C.legendMode == 1) {
        if (boxes) {
            // The right edge gives up room for a swatch, the widest name and the margins; with a
            // base of 247 and a widest name of 1000 that is 1947. The frame then runs from the new
            // edge to the old one.
            R -= m.widest + base + 700;
            rectangle(R + 75, T, R + m.widest + base + 700, T + 225 - (base + 75) * (m.count + 2));
            int64_t t = T - base, b = T - 2 * base;
            for (const ChartLabel* l = C.names.first; l; l = l->next, ++k) {
                // The loop still advances k, so an empty name uses up its series' colour and the
                // names after it keep their own.
                if (l->text[0] == 0) continue;
                entry(*l, R + 225, t, R + base + 300, b, R + base + 375, b);
                t -= base + 75;
                b -= base + 75;
            }
        } else {
            R -= m.widest + 700;
            // The frame's height: the product in 16 bits.
            const auto height = static_cast<int16_t>(static_cast<uint16_t>((2 * base + 75) * (m.count + 1)));
            rectangle(R + 75, T, R + m.widest + 700, T + 225 - height);
            int64_t b = T - 2 * base;
            for (const ChartLabel* l = C.names.first; l; l = l->next, ++k) {
                if (l->text[0] == 0) continue;
                // Line charts show a sample line with the name beneath it, so each row takes two
                // text heights instead of one.
                entry(*l, R + 375, b - base / 2, R + 775, b - base / 2, R + 375, b);
                b -= 2 * base + 75;
            }
        }
        categoryAxisText(L + (R - L) / 2, B - base - z - 150, field(z));
    } else if (C.seriesNumber > 3) {
        // Two names share a row, with an odd one left alone: five names need three rows.
        const int64_t rows = base * ((m.count + 1) / 2);
        const int64_t newB = boxes ? B + z + rows + 376 : B + z + 2 * (rows + 188);
        // The frame fits the widest name of each column plus swatches and margins, and is centred
        // on the plot.
        const int64_t V = boxes ? m.second + 2 * base + m.first + 825 : m.second + m.first + 675;
        const int64_t X = L + (R - L) / 2, G = newB - base - z;
        categoryAxisText(X, G - 150, field(z));
        legendPenAndBrush();
        rectangle(X - V / 2, G - 150, X + V / 2, B - base - z - 150);
        const int64_t x0 = X - V / 2 + 150;
        int64_t x = x0, y = G - 225;
        int column = 0;
        for (const ChartLabel* l = C.names.first; l; l = l->next, ++k) {
            if (l->text[0] == 0) continue;
            int64_t end, nameY = y - base;
            if (boxes) {
                end = x + base;
                entry(*l, x, y, end, y - base, x + base + 75, nameY);
            } else {
                end = x + 475;
                entry(*l, x + 75, y - base - base / 2, end, y - base - base / 2, x + 75, nameY);
            }
            if (column == 0) {
                // The second column starts after the widest name of the first, so its entries line
                // up whatever name stands beside them.
                x = end + m.first + 300;
                column = 1;
            } else {
                x = x0;
                y = nameY - 75 - (boxes ? 0 : base);
                column = 0;
            }
        }
        // Assigned last, because the frame above is placed against both the old and the new
        // bottom.
        B = newB;
    } else {
        // Up to three series go in a single row. The bottom edge rises by two text heights and a
        // margin; with a base of 247 that is 869.
        const int64_t Bp = B + 2 * base + 375;
        int64_t U = 0;
        // The widths of all entries are summed first, so that the row can be centred.
        for (const ChartLabel* l = C.names.first; l; l = l->next) U += boxes ? l->width + base + 150 : l->width + 300;
        const int64_t X = L + (R - L) / 2, Y = Bp - base - z - 75;
        categoryAxisText(X, Y, field(z));
        legendPenAndBrush();
        rectangle(X - U / 2, Y, X + U / 2, B - base - z - 150);
        int64_t x = X - U / 2 + 75;
        bool firstEntry = true;
        for (const ChartLabel* l = C.names.first; l; l = l->next, ++k) {
            if (l->text[0] == 0) continue;
            int64_t e;
            if (boxes) {
                e = firstEntry ? x + base : x + base + 75;
                entry(*l, x, Y - 75, e, Y - 75 - base, e + 75, Y - 75 - base);
            } else {
                e = x;
                entry(*l, e + 75, Y - 75 - base - base / 2, e + 475, Y - 75 - base - base / 2, e + 75, Y - 75 - base);
            }
            firstEntry = false;
            x = e + l->width + 150;
        }
        B = Bp + z;
    }
    // The smaller box goes back into C, where plot() picks it up.
    C.right = field(R);
    C.bottom = field(B);
}

void drawPieLegend() {
    // A pie's slices are the values of one series, so its legend lists the categories instead of
    // the series names.
    if (C.categories.first == nullptr) return;
    legendPenAndBrush();
    const LegendMeasure m = measureNames(C.categories);
    const int64_t base = C.base;
    const int64_t L = C.left, R = C.right, B = C.bottom;
    const int64_t X = L + (R - L) / 2;
    const ChartLabel* seriesName = C.names.first;
    auto title = [&](int64_t y) {
        // The first series name serves as a heading for a single pie; several pies show their
        // names beneath each circle instead.
        if (C.kind != KIND_PIE || seriesName == nullptr || seriesName->text[0] == 0) return;
        emitFont(C.base, C.fontName);
        text(X - width(seriesName->text, C.base) / 2, y, seriesName->text);
    };
    uint32_t i = 0;
    auto entry = [&](const ChartLabel& l, int64_t x, int64_t y, int64_t e, int64_t nx) {
        seriesBrush(i + 1);
        blackPen();
        rectangle(x, y, e, y - base);
        legendFont();
        text(nx, y - base, l.text);
    };
    int64_t Bp;
    if (m.count > 3) {
        // Five categories with a base of 247 need three rows, so the bottom rises by 247 + 741 +
        // 376 = 1364.
        Bp = B + base + base * ((m.count + 1) / 2) + 376;
        const int64_t V = m.second + 2 * base + m.first + 825;
        const int64_t Y = Bp - 2 * base - 150;
        title(Y);
        legendPenAndBrush();
        rectangle(X - V / 2, Y, X + V / 2, B - base - 150);
        legendFont();
        const int64_t x0 = X - V / 2 + 150;
        int64_t x = x0, y = Bp - 2 * base - 225;
        int column = 0;
        for (const ChartLabel* l = C.categories.first; l; l = l->next, ++i) {
            if (l->text[0] == 0) continue;
            entry(*l, x, y, x + base, x + base + 75);
            if (column == 0) {
                x = x + base + m.first + 300;
                column = 1;
            } else {
                x = x0;
                y = y - base - 75;
                column = 0;
            }
        }
    } else {
        Bp = B + base + 175;
        int64_t U = 0;
        for (const ChartLabel* l = C.categories.first; l; l = l->next) U += base + l->width + 200;
        const int64_t mid = Bp - base - 75;
        title(mid);
        legendPenAndBrush();
        rectangle(X - U / 2, mid - base, X + U / 2, B - 2 * base - 150);
        legendFont();
        int64_t x = X - U / 2 + 75, e = x + base;
        for (const ChartLabel* l = C.categories.first; l; l = l->next, ++i) {
            // The loop advances i past empty names too, which keeps each swatch on the colour
            // drawPie gives the same value.
            if (l->text[0] == 0) continue;
            seriesBrush(i + 1);
            blackPen();
            rectangle(x, mid - base - 75, e, mid - 2 * base - 75);
            legendFont();
            text(e + 75, mid - 2 * base - 75, l->text);
            x = e + l->width + 150;
            e = x + base + 75;
        }
    }
    // Pie legends lie below the plot in both layouts, so the right edge does not move.
    C.bottom = field(Bp);
}

// ---- bars and lines ----------------------------------------------------------------------

namespace {

struct VerticalChart {
    Plot p;
    Bars b;
    int32_t y0;
};

// What the charts with a value axis up the y axis share: legend, frame, value
// labels and ticks, bar geometry over the width, zero line.
VerticalChart startVerticalChart() {
    // The legend comes first because it changes the box that plot() copies. The frame precedes the
    // labels and ticks, since its filled rectangle would cover ticks drawn earlier.
    drawChartLegend();
    VerticalChart c{plot(), {}, 0};
    plotFrame(c.p);
    valueAxis(c.p);
    c.b = barsOver(c.p.W);
    c.y0 = zeroLine(c.p);
    return c;
}

}  // namespace

void drawBarChart() {
    const VerticalChart c = startVerticalChart();
    const Plot& p = c.p;
    const Bars& b = c.b;
    const int32_t y0 = c.y0;
    // An unusable scale or bars of no width leave just the frame and the axes.
    if (rangeUsable() && b.w > 0) {
        const double range = C.maximum - C.minimum;
        walkSeries([&](const ChartSeries& s) {
            seriesBrush(s.number);
            // Half a gap comes before the first group, and each series stands one bar width
            // further on. With a width of 1200, a gap of 600 and a pitch of 3000, series 2 starts
            // at 1500 and then at 4500 from the left.
            int64_t x = int64_t{p.L} + b.g / 2 + (int64_t{s.number} - 1) * b.w;
            for (uint32_t i = 0; i < s.count; ++i, x += b.pitch) {
                double v;
                // An absent value leaves its place empty, as the loop still moves x on by a pitch.
                if (!valueAt(s, i, v)) continue;
                v = limited(v);
                // A negative value gives a negative height, so y0 + h falls below the zero line.
                // On a scale of -25 to 75 with height 4000, -10 gives -400.
                const int32_t h = saturateToInt32(p.H * v / range);
                if (v >= 0.0) rectangle(x, int64_t{y0} + h, x + b.w, y0);
                else rectangle(x, y0, x + b.w, int64_t{y0} + h);
            }
            return true;
        });
    }
    categoryAxis(p, int64_t{p.L} + b.pitch / 2, b.pitch);
}

void drawDepthBarChart() {
    const VerticalChart c = startVerticalChart();
    const Plot& p = c.p;
    const Bars& b = c.b;
    const int32_t y0 = c.y0;
    // The depth is taken out of the bar's own width, so the whole shape still fits its place: a
    // width of 1200 at 25 percent leaves a front of 900 and a depth of 300.
    int32_t depth = wide(int64_t{b.w} * C.depthPercent / 100), rise = 0;
    // The tangent has no usable value at these two angles, so the bar is drawn without depth.
    if (C.depthAngle == 90 || C.depthAngle == 270) depth = 0;
    else rise = saturateToInt32(depth * std::tan(degreesToRadians(C.depthAngle)));
    const int32_t front = wide(int64_t{b.w} - depth);
    // The slanted faces can reach past the plot where the front does not, so some of their corners
    // are held between its bottom and top.
    auto clampY = [&](int64_t y) { return y < p.B ? int64_t{p.B} : y > p.T ? int64_t{p.T} : y; };
    if (rangeUsable() && b.w > 0) {
        const double range = C.maximum - C.minimum;
        walkSeries([&](const ChartSeries& s) {
            int64_t x = int64_t{p.L} + b.g / 2 + (int64_t{s.number} - 1) * b.w;
            for (uint32_t i = 0; i < s.count; ++i, x += b.pitch) {
                double v;
                if (!valueAt(s, i, v)) continue;
                v = limited(v);
                const int64_t end = int64_t{y0} + saturateToInt32(p.H * v / range);
                // Whichever sign the value has, ya is the upper edge and yb the lower one, and the
                // faces below can be built the same way.
                const int64_t ya = v >= 0.0 ? end : y0, yb = v >= 0.0 ? int64_t{y0} : end;
                seriesBrush(s.number);
                rectangle(x, ya, x + front, yb);
                const int64_t Y = clampY(ya + rise);
                const IntPoint top[5] = {{field(x), field(ya)},
                                         {field(x + depth), field(Y)},
                                         {field(x + depth + front), field(Y)},
                                         {field(x + front), field(ya)},
                                         {field(x), field(ya)}};
                // Top faces take their colours from entry 60 on and side faces from entry 30 on.
                // Series numbers go up to 26, so the three groups do not overlap.
                seriesBrush(60u + s.number);
                emitPolygon(5, top);
                const IntPoint side[5] = {{field(x + front), field(ya)},
                                          {field(x + front), field(clampY(yb))},
                                          {field(x + front + depth), field(yb + rise)},
                                          {field(x + depth + front), field(Y)},
                                          {field(x + front), field(ya)}};
                seriesBrush(30u + s.number);
                emitPolygon(5, side);
            }
            return true;
        });
    }
    // Moved left by half the depth, which puts the tick under the middle of the front faces rather
    // than of the whole shape.
    categoryAxis(p, int64_t{p.L} + b.pitch / 2 - depth / 2, b.pitch);
}

void drawHorizontalBarChart() {
    drawChartLegend();
    int32_t widestCategory = 0;
    for (const ChartLabel* l = C.categories.first; l; l = l->next) {
        const int32_t w = width(l->text, C.base);
        if (w > widestCategory) widestCategory = w;
    }
    // The category labels stand left of the plot, so their widest text must be taken off before
    // plot() copies the box.
    C.left = field(int32_t{C.left} + widestCategory + 200);
    const Plot p = plot();
    plotFrame(p);
    const int16_t base = C.base;
    // The value axis along x.
    const ChartLabel* label = C.valueLabels.first;
    const uint32_t valueColour = lookUpColour(C.valueColour);
    auto put = [&](int64_t x) {
        if (label == nullptr) return;
        int32_t w = width(label->text, base);
        if (w > widestCategory) w = widestCategory;
        if (label->text[0] != 0) {
            penColour(valueColour);
            text(x - w / 2, int64_t{p.B} - base - 150, label->text);
        }
        label = label->next;
    };
    if (label) emitFont(base, C.fontName);
    put(p.L);
    if (rangeUsable() && stepUsable(C.major)) {
        double v = C.minimum + C.major;
        uint32_t k = 0;
        for (; v < C.maximum && k < CHART_TICK_LIMIT; ++k, v += C.major) {
            const int64_t x = int64_t{p.L} + offsetOf(v, p.W);
            put(x);
            penColour(0);
            line(x, p.B, x, int64_t{p.B} + 150);
        }
        // Labels the step that reached the maximum: 0 to 100 by 25 ends the loop at v = 100, the
        // right edge. When the tick limit ended the loop instead, v is still inside the scale and
        // gets no label.
        if (k < CHART_TICK_LIMIT) put(int64_t{p.L} + offsetOf(v, p.W));
        if (stepUsable(C.minor)) {
            v = C.minimum + C.minor;
            for (k = 0; v < C.maximum && k < CHART_TICK_LIMIT; ++k, v += C.minor) {
                const int64_t x = int64_t{p.L} + offsetOf(v, p.W);
                line(x, p.B, x, int64_t{p.B} + 75);
            }
        }
    }
    // Bars along y.
    const Bars b = barsOver(p.H);
    int64_t x0 = p.L;
    if (rangeUsable() && C.minimum < 0.0) {
        // The same share as in zeroLine, measured from the left edge over the width.
        x0 = int64_t{p.L} + saturateToInt32(std::fabs(C.minimum / (C.maximum - C.minimum)) * p.W);
        line(x0, p.T, x0, p.B);
    }
    if (rangeUsable() && b.w > 0) {
        const double range = C.maximum - C.minimum;
        walkSeries([&](const ChartSeries& s) {
            seriesBrush(s.number);
            // Groups run downward from the top edge, so the first category and the first series
            // stand highest.
            int64_t top = int64_t{p.T} - b.g / 2 - (int64_t{s.number} - 1) * b.w;
            for (uint32_t i = 0; i < s.count; ++i, top -= b.pitch) {
                double v;
                if (!valueAt(s, i, v)) continue;
                v = limited(v);
                const int64_t end = x0 + saturateToInt32(p.W * v / range);
                if (v >= 0.0) rectangle(x0, top, end, top - b.w);
                else rectangle(end, top, x0, top - b.w);
            }
            return true;
        });
    }
    // Categories down the y axis.
    const ChartLabel* category = C.categories.first;
    const uint32_t categoryColour = lookUpColour(C.categoryColour);
    // Starts half a pitch down, the middle of the first group, and steps as the bars do.
    int64_t y = int64_t{p.T} - b.pitch / 2;
    for (uint32_t i = 0; i < C.valueCount; ++i, y -= b.pitch) {
        penColour(0);
        line(p.L, y, int64_t{p.L} + 150, y);
        if (category == nullptr) continue;
        if (category->text[0] != 0) {
            int32_t w = width(category->text, base);
            if (w > widestCategory) w = widestCategory;
            penColour(categoryColour);
            text(int64_t{p.L} - w - 150, y - base / 2, category->text);
        }
        category = category->next;
    }
}

void drawLineChart() {
    const VerticalChart c = startVerticalChart();
    const Plot& p = c.p;
    const int32_t y0 = c.y0;
    // Points keep 300 clear of both sides. A width of 6600 with five values gives 6000 / 4 = 1500;
    // one value gives step 0, which also avoids dividing by zero.
    const int32_t step = C.valueCount > 1 ? (p.W - 600) / (int32_t{C.valueCount} - 1) : 0;
    if (rangeUsable()) {
        const double range = C.maximum - C.minimum;
        walkSeries([&](const ChartSeries& s) {
            seriesPen(s.number);
            int64_t x = int64_t{p.L} + 300;
            bool started = false;
            for (uint32_t i = 0; i < s.count; ++i, x += step) {
                double v;
                if (!valueAt(s, i, v)) continue;
                v = limited(v);
                const int64_t y = int64_t{y0} + saturateToInt32(p.H * v / range);
                // The first present value moves the pen and later ones draw to it. An absent value
                // in between is bridged by a straight line from its neighbours.
                if (started) emitLineTo(field(x), field(y));
                else emitMoveTo(field(x), field(y));
                started = true;
            }
            return true;
        });
    }
    // categoryAxis sets just the colour, so without this the ticks would keep the last series'
    // width and style.
    blackPen();
    categoryAxis(p, int64_t{p.L} + 300, step);
}

// ---- pies ------------------------------------------------------------------------------

namespace {

void pieSetup() {
    pen(lookUpColour(C.plotLineColour), C.plotWidth, C.plotStyle);
    // This brush fills the full circle that drawPie puts down before any slice.
    brush(lookUpColour(C.plotFillColour), C.plotPattern);
    blackPen();
}

// The circle and the slices of one series (positive present values only).
void drawPie(const ChartSeries* s, int64_t cx, int64_t cy, int64_t r) {
    // The circle is drawn even without a usable series, so an empty pie still shows its outline.
    emitEllipse(field(cx), field(cy), field(r), field(r));
    if (s == nullptr) return;
    double total = 0.0;
    double v;
    for (uint32_t i = 0; i < s->count; ++i)
        if (valueAt(*s, i, v) && v > 0.0) total += v;
    // No positive value means nothing to divide, and a sum that overflowed would make every share
    // zero.
    if (!(total > 0.0) || !std::isfinite(total)) return;
    double angle = 0.0;
    // Slices start at the right of the circle and grow counterclockwise, as y points up. Values 1
    // and 3 give a first slice from the right to the top.
    int64_t sx = cx + r, sy = cy;
    for (uint32_t i = 0; i < s->count; ++i) {
        if (!valueAt(*s, i, v) || !(v > 0.0)) continue;
        // Coloured by the value's place in the series, counting skipped values too, so the slices
        // agree with the legend.
        seriesBrush(i + 1);
        angle += v / total * FULL_CIRCLE;
        const int64_t ex = cx + saturateToInt32(std::cos(angle) * static_cast<double>(r));
        const int64_t ey = cy + saturateToInt32(std::sin(angle) * static_cast<double>(r));
        emitPie(field(cx), field(cy), field(r), field(r), field(ex), field(ey), field(sx), field(sy));
        // Each slice starts at the very point where the last one ended, so rounding leaves no gap
        // between them.
        sx = ex;
        sy = ey;
    }
}

}  // namespace

void drawPieChart() {
    drawPieLegend();
    pieSetup();
    // The unsigned cast holds spans a signed field cannot: 20000 down to -20000 is 40000, and half
    // of that is 20000. The smaller half becomes the radius, so the circle fits both ways.
    const uint16_t ry = static_cast<uint16_t>(C.top - C.bottom) / 2;
    const uint16_t rx = static_cast<uint16_t>(C.right - C.left) / 2;
    const int64_t r = rx < ry ? rx : ry;
    drawPie(C.first, int64_t{C.left} + rx, int64_t{C.bottom} + ry, r);
}

void drawMultiPieChart() {
    drawPieLegend();
    pieSetup();
    if (C.seriesNumber > MOST_PIES) C.seriesNumber = MOST_PIES;
    const uint16_t K = C.seriesNumber;
    uint16_t w = static_cast<uint16_t>(C.right - C.left), h = static_cast<uint16_t>(C.top - C.bottom);
    // Two pies stand side by side and halve just the width; three or four share a grid of two by
    // two.
    if (K == 2) w /= 2;
    if (K > 2) {
        w /= 2;
        h /= 2;
    }
    // One text height is taken off the radius to leave room for the name. Cells of 6000 by 4000
    // with a base of 247 give 2000 - 247 = 1753.
    const int64_t r = int64_t{w < h ? w : h} / 2 - C.base;
    const int64_t L = C.left, T = C.top, R = C.right, B = C.bottom;
    const ChartLabel* name = C.names.first;
    uint16_t k = 0;
    walkSeries([&](const ChartSeries& s) {
        if (++k > K) return false;
        int64_t cx = L + w / 2, cy = T - h / 2;
        if (k == 2) cx = R - w / 2;
        if (k == 3) {
            cy = B + h / 2;
            // With three pies the last is centred under the other two: w is already half the
            // width, so L + w is the middle.
            cx = K == 3 ? L + w : L + w / 2;
        }
        if (k == 4) cx = R - w / 2, cy = B + h / 2;
        // Names are matched by the order of the walk, and an empty one still uses up its turn.
        if (name) {
            if (name->text[0] != 0) {
                emitFont(C.base, C.fontName);
                text(cx - width(name->text, C.base) / 2, cy - h / 2, name->text);
            }
            name = name->next;
        }
        // In a cell too small for the text the radius is zero or negative; the name is still
        // written but no circle is drawn.
        if (r >= 1) drawPie(&s, cx, cy, r);
        return true;
    });
}
