// The force field's numbers, each written once: every energy, gradient and angle
// of the system reads them from here. The truncated pi is deliberate: every angle
// of the system uses it.
#pragma once

namespace protmin {

inline constexpr double PI = 3.1415926535897;
inline constexpr double TWO_PI = 2.0 * PI;
inline constexpr double DEG_TO_RAD = PI / 180.0;  // the factor k of the reported energy

inline constexpr double COULOMB = 332.0;  // kcal A / (mol e^2)

// A torsion's 1-4 pair: vdW times SCALE_VDW14, electrostatics divided by
// SCALE_ELEC14. The classic objective multiplies by ELEC14_FACTOR instead, which
// rounds differently; both forms are kept as each objective has always computed.
inline constexpr double SCALE_VDW14 = 0.5;
inline constexpr double SCALE_ELEC14 = 1.2;
inline constexpr double ELEC14_FACTOR = 1.0 / SCALE_ELEC14;

}  // namespace protmin
