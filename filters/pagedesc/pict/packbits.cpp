// PackBits, the run-length scheme of QuickDraw bitmaps: a control byte 1 - m
// (as a signed byte) repeats the next byte m times, a control byte n - 1
// (0 to 127) is followed by n literal bytes.
#include "filters/pagedesc/pict/pict.h"

namespace {

constexpr size_t RUN_PACKET_MAX = 127;      // longest run one repeat packet writes here
constexpr size_t LITERAL_PACKET_MAX = 128;  // longest literal packet

struct Packer {
    const uint8_t* row;
    size_t stride;
    uint8_t* out;
    size_t made = 0;
    uint8_t at(size_t i) const { return row[i * stride]; }
    void put(uint8_t b) { out[made++] = b; }
    void run(uint8_t value, size_t m) {
        put(static_cast<uint8_t>(1 - static_cast<int>(m)));
        put(value);
    }
    void literal(size_t from, size_t length) {
        while (length > 0) {
            size_t piece = length < LITERAL_PACKET_MAX ? length : LITERAL_PACKET_MAX;
            put(static_cast<uint8_t>(piece - 1));
            for (size_t k = 0; k < piece; ++k) put(at(from + k));
            from += piece;
            length -= piece;
        }
    }
};

}  // namespace

size_t packBitsRow(const uint8_t* row, size_t count, size_t stride, uint8_t* output) {
    Packer p{row, stride, output};
    size_t i = 0;
    while (i < count) {
        if (i + 1 < count && p.at(i + 1) == p.at(i)) {
            size_t end = i + 2;
            while (end < count && p.at(end) == p.at(i)) ++end;
            size_t left = end - i;
            const uint8_t value = p.at(i);
            while (left >= RUN_PACKET_MAX + 1) {
                p.run(value, RUN_PACKET_MAX);
                left -= RUN_PACKET_MAX;
            }
            if (left == 1) p.literal(end - 1, 1);
            else if (left > 1) p.run(value, left);
            i = end;
        } else {
            size_t k = i + 1;
            while (k < count && !(k + 1 < count && p.at(k) == p.at(k + 1))) ++k;
            p.literal(i, k - i);
            i = k;
        }
    }
    return p.made;
}
