#include "hydrova/core/detail/HeatPass.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "hydrova/lattice/CellType.hpp"

// An AVX2 build of the sweep beside the portable one, where the compiler targets x86-64.
#if defined(__x86_64__) && !defined(HYDROVA_PORTABLE_KERNELS)
#define HYDROVA_AVX2_HEAT 1
#else
#define HYDROVA_AVX2_HEAT 0
#endif

namespace Hydrova::LB {

HeatDistributions::HeatDistributions(int nx, int ny) : nx_(nx), ny_(ny) {
  planes_.reset(new double[checkedCellCount(nx + 2, ny + 2, heatQ)]());
}

HeatRates heatRates(double diffusivity) {
  const double excessMinus = 3.0 * diffusivity;  // tau_minus - 1/2
  return {1.0 / (0.5 + 0.25 / excessMinus), 1.0 / (0.5 + excessMinus)};
}

}  // namespace Hydrova::LB

namespace Hydrova::LB::detail {

namespace {

bool isOpenCell(double type) { return type == CellType::VelocityBoundary || type == CellType::DensityBoundary; }

// One step's collision of columns [x0, x1). Even steps read each cell's own slots and write its
// collided populations back reversed (slot opposite(i) takes population i); odd steps read
// what the neighbours left reversed and write each population to the slot of the cell it goes
// to. Either way each value is read and written in one place by one cell.
template <bool Odd, bool WriteX, bool WriteY>
[[gnu::always_inline]] inline void sweepColumns(const FieldRefs& s, const std::uint8_t* fluid, int x0, int x1) {
  HeatState& h = *s.heat;
  double* D = h.g.data();
  const std::size_t P = h.g.planeSize(), S = h.g.columnStride();
  const double plus = h.rates.plus, minus = h.rates.minus;
  const double baseX = h.forceBaseX, baseY = h.forceBaseY, ref = h.setting.referenceTemperature;
  const double bx = h.setting.buoyancyX, by = h.setting.buoyancyY;
  const int ny = s.ny;
  for (int x = x0; x < x1; ++x) {
    const std::size_t c = static_cast<std::size_t>(x + 1) * S + 1;
    // p[i]: where population i is read and its collided value written.
    double* __restrict p0 = D + c;
    double* __restrict p1 = Odd ? D + 3 * P + c - S : D + P + c;
    double* __restrict p2 = Odd ? D + 4 * P + c - 1 : D + 2 * P + c;
    double* __restrict p3 = Odd ? D + P + c + S : D + 3 * P + c;
    double* __restrict p4 = Odd ? D + 2 * P + c + 1 : D + 4 * P + c;
    const double* __restrict ux = (*s.ux)[x];
    const double* __restrict uy = (*s.uy)[x];
    const std::uint8_t* __restrict m = fluid + static_cast<std::size_t>(x) * ny;
    double* __restrict fx = h.forceX[x];
    double* __restrict fy = h.forceY[x];
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC ivdep
#endif
    for (int y = 0; y < ny; ++y) {
      const double g[heatQ] = {p0[y], p1[y], p2[y], p3[y], p4[y]};
      double out[heatQ], t;
      heatCollide(g, ux[y], uy[y], plus, minus, out, t);
      // Cells that are not Fluid send zeros (what they hold is only what arrived there).
      const double f = m[y];
      p0[y] = out[0] * f;
      // Population i takes the place population opposite(i) was read from, in both steps.
      p1[y] = out[3] * f;
      p3[y] = out[1] * f;
      p2[y] = out[4] * f;
      p4[y] = out[2] * f;
      if constexpr (WriteX) fx[y] = heatForce(baseX, bx, t, ref) * f;
      if constexpr (WriteY) fy[y] = heatForce(baseY, by, t, ref) * f;
    }
  }
}

template <bool Odd>
[[gnu::always_inline]] inline void sweepOf(const FieldRefs& s, const std::uint8_t* fluid, int x0, int x1) {
  const HeatSetting& h = s.heat->setting;
  const bool wx = h.buoyancyX != 0.0, wy = h.buoyancyY != 0.0;
  if (wx && wy) return sweepColumns<Odd, true, true>(s, fluid, x0, x1);
  if (wx) return sweepColumns<Odd, true, false>(s, fluid, x0, x1);
  if (wy) return sweepColumns<Odd, false, true>(s, fluid, x0, x1);
  sweepColumns<Odd, false, false>(s, fluid, x0, x1);
}

[[gnu::always_inline]] inline void sweepAny(const FieldRefs& s, const std::uint8_t* fluid, int x0, int x1) {
  if (s.heat->g.odd()) return sweepOf<true>(s, fluid, x0, x1);
  sweepOf<false>(s, fluid, x0, x1);
}

#if HYDROVA_AVX2_HEAT
__attribute__((target("avx2"))) void sweepAvx2(const FieldRefs& s, const std::uint8_t* fluid, int x0, int x1) {
  sweepAny(s, fluid, x0, x1);
}
#endif

void sweepPortable(const FieldRefs& s, const std::uint8_t* fluid, int x0, int x1) { sweepAny(s, fluid, x0, x1); }

#if HYDROVA_AVX2_HEAT
bool haveAvx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}
#endif

}  // namespace

HeatPass::Rule heatRule(double type, double condition) {
  if (type == CellType::Inactive) return HeatPass::Rule::Bounce;
  if (isOpenCell(type))
    return condition == ThermalCondition::FixedTemperature ? HeatPass::Rule::InletTemperature
                                                           : HeatPass::Rule::ZeroGradient;
  if (condition == ThermalCondition::FixedTemperature) return HeatPass::Rule::HoldTemperature;
  if (condition == ThermalCondition::FixedFlux) return HeatPass::Rule::GiveFlux;
  return HeatPass::Rule::Bounce;
}

void HeatPass::prepare(const FieldRefs& s, int threads) {
  const int nx = s.nx, ny = s.ny;
  const HeatState& h = *s.heat;
  const HeatDistributions& g = h.g;
  const ScalarField& types = *s.geomat;
  fluid_.assign(static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny), 0);
  for (int x = 0; x < nx; ++x)
    for (int y = 0; y < ny; ++y) fluid_[static_cast<std::size_t>(x) * ny + y] = types[x][y] == CellType::Fluid;
  auto cell = [&](int x, int y) { return static_cast<std::size_t>(x) * ny + y; };
  auto conditionOf = [&](std::size_t k) { return h.setting.condition.empty() ? 0.0 : h.setting.condition[k]; };
  auto valueOf = [&](std::size_t k) { return h.setting.value.empty() ? 0.0 : h.setting.value[k]; };
  links_.clear();
  for (auto& w : wraps_) w.clear();
  for (int x = 0; x < nx; ++x)
    for (int y = 0; y < ny; ++y) {
      if (!fluid_[cell(x, y)]) continue;
      for (int i = 1; i < heatQ; ++i) {
        const int r = heatOpposite[i];
        const int bx = x + ex[i], by = y + ey[i];  // the neighbour, in the frame where outside
        int nxb = bx, nyb = by;
        const bool outside = nxb < 0 || nyb < 0 || nxb >= nx || nyb >= ny;
        // What the cell sent over the link, what it sent the other way and where what comes
        // back lies after the step, for a step from each placement.
        Link link;
        link.at[0] = {g.index(bx, by, i), g.index(x, y, r), g.index(x, y, i)};
        link.at[1] = {g.index(x, y, r), g.index(bx, by, i), g.index(x - ex[i], y - ey[i], r)};
        link.returned = r;
        if (outside) {
          const bool wraps = ex[i] != 0 ? s.periodic.x : s.periodic.y;
          if (!wraps) {
            link.rule = Rule::ZeroGradient;
            link.owner = cell(x, y);
            links_.push_back(link);
            continue;
          }
          nxb = (nxb + nx) % nx;
          nyb = (nyb + ny) % ny;
          if (fluid_[cell(nxb, nyb)]) {
            // The wrapped cell w takes population i from this one: after an even step it lies
            // reversed here, to be found beyond w's other edge; after an odd one it lies in
            // the frame beyond this edge, to go into w's own slot.
            wraps_[0].emplace_back(g.index(x, y, r), g.index(nxb - ex[i], nyb - ey[i], r));
            wraps_[1].emplace_back(g.index(bx, by, i), g.index(nxb, nyb, i));
            continue;
          }
        } else if (fluid_[cell(nxb, nyb)]) {
          continue;
        }
        const std::size_t k = cell(nxb, nyb);
        link.owner = link.velocity = k;
        link.rule = heatRule(types[nxb][nyb], conditionOf(k));
        link.value = valueOf(k);
        links_.push_back(link);
      }
    }
  std::stable_sort(links_.begin(), links_.end(), [](const Link& a, const Link& b) { return a.owner < b.owner; });
  linkSplit_.assign(static_cast<std::size_t>(threads) + 1, links_.size());
  linkSplit_[0] = 0;
  for (int t = 1; t < threads; ++t) {
    std::size_t k = std::max(links_.size() * t / threads, linkSplit_[t - 1]);
    while (k > 0 && k < links_.size() && links_[k].owner == links_[k - 1].owner) ++k;
    linkSplit_[t] = k;
  }
  std::fill_n(s.heat->intoFluid.data(), s.heat->intoFluid.size(), 0.0);
  heat_ = s.heat;
  nx_ = nx;
  ny_ = ny;
  threads_ = threads;
  periodic_ = s.periodic;
}

void HeatPass::sweep(const FieldRefs& s, int t, int threads) const {
  const int x0 = static_cast<int>(static_cast<long>(s.nx) * t / threads);
  const int x1 = static_cast<int>(static_cast<long>(s.nx) * (t + 1) / threads);
  if (x0 >= x1) return;
#if HYDROVA_AVX2_HEAT
  if (haveAvx2()) return sweepAvx2(s, fluid_.data(), x0, x1);
#endif
  sweepPortable(s, fluid_.data(), x0, x1);
}

void HeatPass::boundaries(const FieldRefs& s, int t, int threads) const {
  HeatState& h = *s.heat;
  double* D = h.g.data();
  const int parity = h.g.odd() ? 1 : 0;  // of the placement the step started from
  const auto& wraps = wraps_[parity];
  const std::size_t n = wraps.size();
  for (std::size_t k = n * t / threads; k < n * (t + 1) / threads; ++k) D[wraps[k].second] = D[wraps[k].first];
  double* into = h.intoFluid.data();
  const double* ux = s.ux->data();
  const double* uy = s.uy->data();
  const std::size_t end = linkSplit_[t + 1];
  for (std::size_t k = linkSplit_[t]; k < end;) {
    const std::size_t owner = links_[k].owner;
    double sum = 0.0;
    for (; k < end && links_[k].owner == owner; ++k) {
      const Link& l = links_[k];
      const Link::Slots& at = l.at[parity];
      double geq[heatQ] = {};
      if (l.rule == Rule::InletTemperature) heatEquilibrium(l.value, ux[l.velocity], uy[l.velocity], geq);
      const double sent = D[at.sent];
      const double in = heatReturned(l.rule, l.value, sent, D[at.own], geq[l.returned]);
      D[at.arrive] = in;
      sum += in - sent;
    }
    into[owner] = sum;
  }
}

void heatStepPlain(const FieldRefs& s) {
  const int nx = s.nx, ny = s.ny;
  HeatState& h = *s.heat;
  const ScalarField& types = *s.geomat;
  auto fluid = [&](int x, int y) { return types[x][y] == CellType::Fluid; };
  // Every Fluid cell's collision first, then what arrives at each from each side.
  std::vector<double> collided(static_cast<std::size_t>(nx) * ny * heatQ, 0.0);
  std::vector<double> temperature(static_cast<std::size_t>(nx) * ny, 0.0);
  auto at = [&](int x, int y) { return (static_cast<std::size_t>(x) * ny + y); };
  for (int x = 0; x < nx; ++x)
    for (int y = 0; y < ny; ++y) {
      if (!fluid(x, y)) continue;
      double g[heatQ];
      for (int i = 0; i < heatQ; ++i) g[i] = h.g.at(x, y, i);
      heatCollide(g, (*s.ux)[x][y], (*s.uy)[x][y], h.rates.plus, h.rates.minus, &collided[at(x, y) * heatQ],
                  temperature[at(x, y)]);
    }
  struct Flow {
    std::size_t owner;
    double heat;
  };
  std::vector<Flow> flows;
  std::vector<double> arrived(static_cast<std::size_t>(nx) * ny * heatQ, 0.0);
  auto next = [&](int x, int y, int i) -> double& { return arrived[at(x, y) * heatQ + i]; };
  for (int x = 0; x < nx; ++x)
    for (int y = 0; y < ny; ++y) {
      if (!fluid(x, y)) continue;
      const double* mine = &collided[at(x, y) * heatQ];
      next(x, y, 0) = mine[0];
      for (int i = 1; i < heatQ; ++i) {
        const int r = heatOpposite[i];  // what arrives from the side link i leads to
        int sx = x + ex[i], sy = y + ey[i];
        const bool outside = sx < 0 || sy < 0 || sx >= nx || sy >= ny;
        if (outside && !(ex[i] != 0 ? s.periodic.x : s.periodic.y)) {
          next(x, y, r) = mine[r];  // the same gradient as inside
          flows.push_back({at(x, y), mine[r] - mine[i]});
          continue;
        }
        sx = (sx + nx) % nx;
        sy = (sy + ny) % ny;
        if (fluid(sx, sy)) {
          next(x, y, r) = collided[at(sx, sy) * heatQ + r];
          continue;
        }
        const std::size_t k = at(sx, sy);
        const double condition = h.setting.condition.empty() ? 0.0 : h.setting.condition[k];
        const double value = h.setting.value.empty() ? 0.0 : h.setting.value[k];
        double geq[heatQ];
        heatEquilibrium(value, (*s.ux)[sx][sy], (*s.uy)[sx][sy], geq);
        const double in = heatReturned(heatRule(types[sx][sy], condition), value, mine[i], mine[r], geq[r]);
        next(x, y, r) = in;
        flows.push_back({k, in - mine[i]});
      }
    }
  std::stable_sort(flows.begin(), flows.end(), [](const Flow& a, const Flow& b) { return a.owner < b.owner; });
  std::fill_n(h.intoFluid.data(), h.intoFluid.size(), 0.0);
  for (std::size_t k = 0; k < flows.size();) {
    double sum = 0.0;
    const std::size_t owner = flows[k].owner;
    for (; k < flows.size() && flows[k].owner == owner; ++k) sum += flows[k].heat;
    h.intoFluid.data()[owner] = sum;
  }
  for (int x = 0; x < nx; ++x)
    for (int y = 0; y < ny; ++y) {
      const double t = temperature[at(x, y)];
      const bool f = fluid(x, y);
      const double ref = h.setting.referenceTemperature;
      if (h.setting.buoyancyX != 0.0) h.forceX[x][y] = f ? heatForce(h.forceBaseX, h.setting.buoyancyX, t, ref) : 0.0;
      if (h.setting.buoyancyY != 0.0) h.forceY[x][y] = f ? heatForce(h.forceBaseY, h.setting.buoyancyY, t, ref) : 0.0;
    }
  h.g.flip();
  for (int x = 0; x < nx; ++x)
    for (int y = 0; y < ny; ++y)
      if (fluid(x, y))
        for (int i = 0; i < heatQ; ++i) h.g.at(x, y, i) = next(x, y, i);
}

}  // namespace Hydrova::LB::detail
