// Without libFuzzer: feeds a fuzz target each file named on the command line
// and, from each, a fixed series of damaged copies (cut short, bytes changed,
// bytes inserted), so that a test run under the sanitizers meets hostile input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
    const int variants = 300;
    size_t runs = 0;
    for (int i = 1; i < argc; ++i) {
        std::ifstream f(argv[i], std::ios::binary);
        if (!f) {
            std::fprintf(stderr, "cannot read %s\n", argv[i]);
            return 1;
        }
        std::vector<uint8_t> seed((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        LLVMFuzzerTestOneInput(seed.data(), seed.size());
        std::mt19937 random(static_cast<uint32_t>(i));
        for (int k = 0; k < variants; ++k, ++runs) {
            std::vector<uint8_t> v = seed;
            size_t at = v.empty() ? 0 : random() % v.size();
            switch (k % 3) {
            case 0: v.resize(at); break;
            case 1:
                for (int n = 0; n < 4 && !v.empty(); ++n) v[random() % v.size()] = static_cast<uint8_t>(random());
                break;
            default: v.insert(v.begin() + static_cast<std::ptrdiff_t>(at), 1 + random() % 8, static_cast<uint8_t>(random())); break;
            }
            LLVMFuzzerTestOneInput(v.data(), v.size());
        }
    }
    std::printf("%zu inputs\n", runs);
    return 0;
}
