#include "filters/cad/cadmath.h"

#include <cmath>

namespace cad {

double angleOfVector(double y, double x) {
    constexpr double PI = 3.14159265359, HALF_PI = 1.570796326795;
    if (x == 0.0) {
        if (y == 0.0) return 0.0;
        return y > 0.0 ? HALF_PI : -HALF_PI;
    }
    double a = std::atan(y / x);
    if (x < 0.0) a = a < 0.0 ? a + PI : a - PI;
    return a;
}

}  // namespace cad
