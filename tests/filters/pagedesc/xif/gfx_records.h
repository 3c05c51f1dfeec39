// The records of a graphics intermediate the XIF reader wrote, decoded for the
// tests: opcode, body, and the body as little-endian words.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace xiftest {

struct Rec {
    uint16_t op;
    std::vector<int16_t> words;  // the body as little-endian words
    std::vector<uint8_t> body;
};

inline std::vector<Rec> decodeRecords(const std::vector<uint8_t>& out) {
    std::vector<Rec> r;
    size_t at = 0;
    while (at + 3 <= out.size()) {
        Rec x;
        x.op = static_cast<uint16_t>(out[at] | out[at + 1] << 8);
        at += 2;
        uint32_t n = out[at++];
        if (n == 255) {
            n = out[at] | out[at + 1] << 8;
            at += 2;
            if (n & 0x8000) {
                n = (n & 0x7FFF) << 16 | (out[at] | out[at + 1] << 8);
                at += 2;
            }
        }
        x.body.assign(out.begin() + static_cast<long>(std::min(out.size(), at)),
                      out.begin() + static_cast<long>(std::min(out.size(), at + n)));
        for (size_t i = 0; i + 1 < x.body.size(); i += 2) x.words.push_back(int16_t(x.body[i] | x.body[i + 1] << 8));
        at += n;
        r.push_back(x);
    }
    return r;
}

}  // namespace xiftest
