#include "protmin/core/geometry.h"

#include <cmath>

namespace protmin {

// A vanished normal (collinear points) would divide by zero, so the product of
// lengths has a floor; rounding that pushes the cosine to +-1 or past it gives the
// end points instead of an acos domain error.
double angleBetweenNormals(const point_3d& u, const point_3d& v) {
    double lengths = length(u) * length(v);
    if (lengths < TORSION_NORMAL_FLOOR) lengths = TORSION_NORMAL_FLOOR;
    const double k = dot(u, v) / lengths;
    if (std::fabs(k) < 1.0) return std::acos(k);
    return k >= 0.0 ? 0.0 : PI;
}

double torsion_angle(const point_3d& p1, const point_3d& p2, const point_3d& p3,
                     const point_3d& p4, bool& reflected) {
    const point_3d u = cross(p3 - p2, p1 - p2);  // normal of plane p1, p2, p3
    const point_3d v = cross(p4 - p3, p2 - p3);  // normal of plane p2, p3, p4
    reflected = false;
    double theta = angleBetweenNormals(u, v);
    if (dot(p4 - p3, u) < 0.0) {
        reflected = true;
        theta = TWO_PI - theta;
    }
    return theta;
}

double itorsion_angle(const point_3d& p1, const point_3d& p2, const point_3d& p3,
                      const point_3d& p4, bool& reflected) {
    const point_3d axis = p4 - p3;
    reflected = false;
    return angleBetweenNormals(cross(p1 - p3, axis), cross(p2 - p3, axis));
}

}  // namespace protmin
