// sun-probe: runs the Sun raster converters as DOS-style programs.
//   sun-probe T ARGS...   the writer (graphics intermediate into a Sun raster file)
//   sun-probe F ARGS...   the reader (Sun raster file into a graphics intermediate)
// ARGS are the program's own arguments: the foreign file, then options.
#include <cstdio>
#include <cstring>
#include <vector>

#include "filters/raster/sunraster/sunraster.h"
#include "kernel/kernel.h"

int main(int argc, char** argv) {
    if (argc < 2 || (std::strcmp(argv[1], "T") != 0 && std::strcmp(argv[1], "F") != 0)) {
        std::fprintf(stderr, "usage: sun-probe T|F ARGS...\n");
        return 64;
    }
    const bool writer = argv[1][0] == 'T';
    std::vector<char*> args{argv[0]};
    for (int i = 2; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    const int n = static_cast<int>(args.size()) - 1;
    exitFilter(writer ? startSunWriter(n, args.data()) : startSunReader(n, args.data()));
}
