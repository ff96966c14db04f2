#include "hydrova/core/detail/WallLinkPass.hpp"

#include <algorithm>
#include <utility>

#include "hydrova/lattice/CellType.hpp"
#include "hydrova/lattice/D2Q9.hpp"

namespace Hydrova::LB::detail {

namespace {

struct Term {
  int x, y, i;
  double weight;
};

Term weighted(Term t, double weight) {
  t.weight = weight;
  return t;
}

}  // namespace

void WallLinkPass::prepare(const InterpolatedWalls* walls, const ScalarField& geomat, int nx, int ny,
                           int gridColumn0, int gridWidth) {
  links_.clear();
  if (walls == nullptr || nx <= 0 || ny <= 0) return;
  // A band's cells that stand for columns beyond the grid's edges are outside, as in the grid.
  const int width = gridWidth > 0 ? gridWidth : nx;
  auto inside = [&](int x, int y) {
    return x >= 0 && y >= 0 && x < nx && y < ny && x + gridColumn0 >= 0 && x + gridColumn0 < width;
  };
  auto fluid = [&](int x, int y) { return inside(x, y) && geomat[x][y] == CellType::Fluid; };
  const bool quadratic = walls->scheme == WallInterpolation::Quadratic;
  for (const WallLink& link : walls->links) {
    const int i = link.direction;
    if (i < 1 || i >= Q || !fluid(link.x, link.y)) continue;
    const int ox = -ex[i], oy = -ey[i], back = opposite[i];
    const int wx = link.x + ex[i], wy = link.y + ey[i];
    if (!inside(wx, wy) || geomat[wx][wy] != CellType::Wall) continue;
    const int x1 = link.x + ox, y1 = link.y + oy, x2 = x1 + ox, y2 = y1 + oy;
    const double q = link.q;
    // Where each post-collision value lies after the streaming.
    const Term own{wx, wy, i, 0.0};            // f_i*(x)
    const Term ownBack{x1, y1, back, 0.0};     // f_opp*(x)
    const Term first{link.x, link.y, i, 0.0};  // f_i*(x1)
    const Term second{x1, y1, i, 0.0};         // f_i*(x2)
    const Term firstBack{x2, y2, back, 0.0};   // f_opp*(x1)
    Term terms[3];
    int n = 0;
    if (quadratic && q < 0.5 && fluid(x1, y1) && fluid(x2, y2)) {
      terms[0] = weighted(own, q * (1.0 + 2.0 * q));
      terms[1] = weighted(first, 1.0 - 4.0 * q * q);
      terms[2] = weighted(second, -(q * (1.0 - 2.0 * q)));
      n = 3;
    } else if (quadratic && q >= 0.5 && fluid(x1, y1) && inside(x2, y2)) {
      terms[0] = weighted(own, 1.0 / (q * (2.0 * q + 1.0)));
      terms[1] = weighted(ownBack, (2.0 * q - 1.0) / q);
      terms[2] = weighted(firstBack, -((2.0 * q - 1.0) / (2.0 * q + 1.0)));
      n = 3;
    } else if (q < 0.5 && fluid(x1, y1)) {
      terms[0] = weighted(own, 2.0 * q);
      terms[1] = weighted(first, 1.0 - 2.0 * q);
      n = 2;
    } else if (q >= 0.5 && inside(x1, y1)) {
      terms[0] = weighted(own, 1.0 / (2.0 * q));
      terms[1] = weighted(ownBack, (2.0 * q - 1.0) / (2.0 * q));
      n = 2;
    } else {
      terms[0] = weighted(own, 1.0);
      n = 1;
    }
    Resolved r{};
    auto at = [&](int x, int y, int k, Layout layout) {
      return static_cast<std::size_t>(x) * static_cast<std::size_t>(ny) * Q + Column::offset(ny, y, k, layout);
    };
    for (int l = 0; l < 2; ++l) {
      const Layout layout = l == 0 ? Layout::Canonical : Layout::CellGroups;
      r.target[l] = at(link.x, link.y, back, layout);
      for (int k = 0; k < n; ++k) r.source[l][k] = at(terms[k].x, terms[k].y, terms[k].i, layout);
    }
    for (int k = 0; k < n; ++k) r.weight[k] = terms[k].weight;
    r.terms = n;
    links_.push_back(r);
  }
  // One writer per population: of a link given twice, the last.
  std::vector<Resolved> unique;
  {
    std::vector<std::pair<std::size_t, std::size_t>> byTarget;
    for (std::size_t k = 0; k < links_.size(); ++k) byTarget.emplace_back(links_[k].target[0], k);
    std::stable_sort(byTarget.begin(), byTarget.end(), [](auto a, auto b) { return a.first < b.first; });
    std::vector<char> keep(links_.size(), 1);
    for (std::size_t k = 0; k + 1 < byTarget.size(); ++k)
      if (byTarget[k].first == byTarget[k + 1].first) keep[byTarget[k].second] = 0;
    for (std::size_t k = 0; k < links_.size(); ++k)
      if (keep[k]) unique.push_back(links_[k]);
  }
  links_ = std::move(unique);
  values_.assign(links_.size(), 0.0);
}

void WallLinkPass::read(const double* f, Layout layout, std::size_t from, std::size_t to) {
  const int l = layout == Layout::Canonical ? 0 : 1;
  for (std::size_t k = from; k < to; ++k) {
    const Resolved& r = links_[k];
    double v = r.weight[0] * f[r.source[l][0]];
    for (int t = 1; t < r.terms; ++t) v = v + r.weight[t] * f[r.source[l][t]];
    values_[k] = v;
  }
}

void WallLinkPass::write(double* f, Layout layout, std::size_t from, std::size_t to) const {
  const int l = layout == Layout::Canonical ? 0 : 1;
  for (std::size_t k = from; k < to; ++k) f[links_[k].target[l]] = values_[k];
}

}  // namespace Hydrova::LB::detail
