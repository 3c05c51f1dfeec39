// Geometry the CAD filters share (the DXF reader now, the DXF writer later).
#pragma once

namespace cad {

// The angle of the vector (x, y) in radians: atan(y / x), moved by
// 3.14159265359 into the left half-plane; for x = 0, +-1.570796326795 (0 for y = 0).
double angleOfVector(double y, double x);

}  // namespace cad
