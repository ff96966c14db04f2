#include "hydrova/analysis/Heat.hpp"

#include <algorithm>
#include <cmath>

#include "hydrova/lattice/CellType.hpp"
#include "hydrova/lattice/ThermalCondition.hpp"

namespace Hydrova::LB::Analysis {

std::vector<HeatedBody> heatedBodies(const ScalarField& types, const std::vector<double>& condition,
                                     const std::vector<double>& value) {
  const int nx = types.nx(), ny = types.ny();
  const std::size_t cells = types.size();
  std::vector<HeatedBody> bodies;
  if (condition.size() != cells) return bodies;
  auto index = [&](int x, int y) { return static_cast<std::size_t>(x) * ny + y; };
  auto valueAt = [&](std::size_t k) { return value.size() == cells ? value[k] : 0.0; };
  auto heated = [&](int x, int y) {
    const std::size_t k = index(x, y);
    return types[x][y] != CellType::Fluid && (condition[k] == ThermalCondition::FixedTemperature || condition[k] == ThermalCondition::FixedFlux);
  };
  std::vector<int> label(cells, -1);
  std::vector<std::pair<int, int>> stack, members;
  for (int x0 = 0; x0 < nx; ++x0)
    for (int y0 = 0; y0 < ny; ++y0) {
      if (!heated(x0, y0) || label[index(x0, y0)] >= 0) continue;
      const int id = static_cast<int>(bodies.size());
      const double c = condition[index(x0, y0)], v = valueAt(index(x0, y0));
      members.clear();
      stack.assign(1, {x0, y0});
      label[index(x0, y0)] = id;
      while (!stack.empty()) {
        const auto [x, y] = stack.back();
        stack.pop_back();
        members.emplace_back(x, y);
        for (int dx = -1; dx <= 1; ++dx)
          for (int dy = -1; dy <= 1; ++dy) {
            const int sx = x + dx, sy = y + dy;
            if (sx < 0 || sy < 0 || sx >= nx || sy >= ny || !heated(sx, sy)) continue;
            const std::size_t k = index(sx, sy);
            if (label[k] >= 0 || condition[k] != c || valueAt(k) != v) continue;
            label[k] = id;
            stack.emplace_back(sx, sy);
          }
      }
      HeatedBody body{c, v, {}};
      std::sort(members.begin(), members.end());
      for (const auto& [x, y] : members) {
        const bool touches = (x > 0 && types[x - 1][y] == CellType::Fluid) ||
                             (x + 1 < nx && types[x + 1][y] == CellType::Fluid) ||
                             (y > 0 && types[x][y - 1] == CellType::Fluid) ||
                             (y + 1 < ny && types[x][y + 1] == CellType::Fluid);
        if (touches) body.surface.emplace_back(x, y);
      }
      bodies.push_back(std::move(body));
    }
  return bodies;
}

Nusselt nusseltOf(const HeatedBody& body, const ScalarField& intoFluid, double length, double diffusivity,
                  double temperatureDifference) {
  Nusselt n;
  const double scale = length / (diffusivity * temperatureDifference);
  for (const auto& [x, y] : body.surface) {
    const double q = intoFluid.contains(x, y) ? intoFluid[x][y] : 0.0;
    n.heat += q;
    n.local.push_back(q * scale);
  }
  if (!body.surface.empty()) n.mean = n.heat * scale / static_cast<double>(body.surface.size());
  return n;
}

double HeatBalance::imbalance() const {
  const double larger = std::max(in, -out);
  return larger > 0.0 ? (in + out) / larger : 0.0;
}

HeatBalance heatBalance(const ScalarField& intoFluid) {
  HeatBalance b;
  for (std::size_t k = 0; k < intoFluid.size(); ++k) {
    const double q = intoFluid.data()[k];
    (q > 0.0 ? b.in : b.out) += q;
  }
  return b;
}

}  // namespace Hydrova::LB::Analysis
