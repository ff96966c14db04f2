#include "hydrova/catalogue/PortableTrig.hpp"

#include <cmath>

namespace Hydrova::Catalogue {

namespace {

// The classic minimax polynomials on [-pi/4, pi/4] (as in the freely distributed fdlibm).
double kernelSin(double x) {
  constexpr double s1 = -1.66666666666666324348e-01, s2 = 8.33333333332248946124e-03,
                   s3 = -1.98412698298579493134e-04, s4 = 2.75573137070700676789e-06,
                   s5 = -2.50507602534068634195e-08, s6 = 1.58969099521155010221e-10;
  const double z = x * x;
  const double r = s2 + z * (s3 + z * (s4 + z * (s5 + z * s6)));
  return x + z * x * (s1 + z * r);
}

double kernelCos(double x) {
  constexpr double c1 = 4.16666666666666019037e-02, c2 = -1.38888888888741095749e-03,
                   c3 = 2.48015872894767294178e-05, c4 = -2.75573143513906633035e-07,
                   c5 = 2.08757232129817482790e-09, c6 = -1.13596475577881948265e-11;
  const double z = x * x;
  const double r = z * (c1 + z * (c2 + z * (c3 + z * (c4 + z * (c5 + z * c6)))));
  const double hz = 0.5 * z, w = 1.0 - hz;
  return w + (((1.0 - w) - hz) + z * r);
}

struct Reduced {
  double y;     // x - n pi/2, in [-pi/4, pi/4]
  long long n;  // the quadrant
};

// Cody and Waite's reduction with pi/2 in two parts: exact enough for |x| up to 1e6.
Reduced reduced(double x) {
  constexpr double invPio2 = 6.36619772367581382433e-01, pio2Hi = 1.57079632673412561417e+00,
                   pio2Lo = 6.07710050650619224932e-11;
  const double n = std::nearbyint(x * invPio2);
  return {(x - n * pio2Hi) - n * pio2Lo, static_cast<long long>(n)};
}

constexpr double largest = 1e6;

}  // namespace

double portableSin(double x) {
  if (!(std::fabs(x) <= largest)) return std::sin(x);
  const Reduced r = reduced(x);
  switch (r.n & 3) {
    case 0: return kernelSin(r.y);
    case 1: return kernelCos(r.y);
    case 2: return -kernelSin(r.y);
    default: return -kernelCos(r.y);
  }
}

double portableCos(double x) {
  if (!(std::fabs(x) <= largest)) return std::cos(x);
  const Reduced r = reduced(x);
  switch (r.n & 3) {
    case 0: return kernelCos(r.y);
    case 1: return -kernelSin(r.y);
    case 2: return -kernelCos(r.y);
    default: return kernelSin(r.y);
  }
}

}  // namespace Hydrova::Catalogue
