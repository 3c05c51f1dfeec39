// The converter mains the two libraries run.
#pragma once

#include "filters/raster/sunraster/sunraster.h"
