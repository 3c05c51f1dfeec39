// The converter mains the two libraries run.
#pragma once

#if __has_include("filters/raster/sunraster/sunraster.h")
#include "filters/raster/sunraster/sunraster.h"
#else
int startSunWriter(int argc, char** argv);
int startSunReader(int argc, char** argv);
#endif
