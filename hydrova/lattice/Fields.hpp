#pragma once
// Field storage: one contiguous block per field, x-major, then y, then (for the
// distributions) the nine populations. Element access keeps the [x][y] and [x][y][i]
// form; the blocks never move while a field exists, so a borrower may keep a reference.

#include <algorithm>
#include <cstddef>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

#include "hydrova/lattice/D2Q9.hpp"
#include "hydrova/lattice/RelaxedAtomic.hpp"

namespace Hydrova::LB {

/// The number of elements of nx x ny cells of `perCell` elements of `elementBytes` bytes
/// each: std::invalid_argument for a negative size, std::length_error when the elements or
/// their bytes do not fit a size_t. Every allocation by cell count goes through here.
inline std::size_t checkedCellCount(int nx, int ny, std::size_t perCell, std::size_t elementBytes = sizeof(double)) {
  if (nx < 0 || ny < 0)
    throw std::invalid_argument("field size must not be negative: " + std::to_string(nx) +
                                " x " + std::to_string(ny));
  constexpr std::size_t limit = std::numeric_limits<std::size_t>::max();
  const std::size_t cells = static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny);  // < 2^62
  if (perCell != 0 && (cells > limit / perCell || cells * perCell > limit / std::max<std::size_t>(elementBytes, 1)))
    throw std::length_error(std::to_string(nx) + " x " + std::to_string(ny) + " cells of " + std::to_string(perCell) +
                            " values do not fit the address space");
  return cells * perCell;
}

namespace detail {
[[noreturn]] inline void throwOutside(int x, int y, int nx, int ny) {
  throw std::out_of_range("cell (" + std::to_string(x) + ", " + std::to_string(y) +
                          ") outside the field of " + std::to_string(nx) + " x " +
                          std::to_string(ny) + " cells");
}
}  // namespace detail

/// One double per cell; element [x][y]. Move-only: it is shared by reference, never copied.
class ScalarField {
public:
  ScalarField() = default;
  /// nx * ny doubles, all `value`.
  ScalarField(int nx, int ny, double value = 0.0) {
    const std::size_t n = checkedCellCount(nx, ny, 1);
    data_.reset(new double[n]);
    std::fill_n(data_.get(), n, value);
    nx_ = nx;
    ny_ = ny;
  }
  ScalarField(ScalarField&&) noexcept = default;
  ScalarField& operator=(ScalarField&&) noexcept = default;

  int nx() const { return nx_; }
  int ny() const { return ny_; }
  bool empty() const { return size() == 0; }
  std::size_t size() const { return static_cast<std::size_t>(nx_) * static_cast<std::size_t>(ny_); }

  /// Row x: ny doubles. Unchecked.
  double* operator[](int x) { return data_.get() + static_cast<std::size_t>(x) * ny_; }
  const double* operator[](int x) const { return data_.get() + static_cast<std::size_t>(x) * ny_; }

  /// Checked read; throws std::out_of_range outside the field.
  double at(int x, int y) const {
    if (!contains(x, y)) detail::throwOutside(x, y, nx_, ny_);
    return (*this)[x][y];
  }
  bool contains(int x, int y) const { return x >= 0 && y >= 0 && x < nx_ && y < ny_; }

  /// Race-free access for a field that one thread writes while others read it (relaxed
  /// atomics: a reader sees a whole value of some moment, never a torn one).
  double load(int x, int y) const {
    return relaxedLoad((*this)[x][y]);
  }
  void store(int x, int y, double v) {
    relaxedStore((*this)[x][y], v);
  }

  double* data() { return data_.get(); }
  const double* data() const { return data_.get(); }

private:
  int nx_ = 0;
  int ny_ = 0;
  std::unique_ptr<double[]> data_;
};

/// Nine doubles per cell; population i of cell (x, y) is element [x][y][i].
class DistributionField {
public:
  class Row {
  public:
    explicit Row(double* p) : p_(p) {}
    double* operator[](int y) const { return p_ + static_cast<std::size_t>(y) * Q; }
  private:
    double* p_;
  };
  class ConstRow {
  public:
    explicit ConstRow(const double* p) : p_(p) {}
    const double* operator[](int y) const { return p_ + static_cast<std::size_t>(y) * Q; }
  private:
    const double* p_;
  };

  DistributionField() = default;
  /// nx * ny cells of nine zeros.
  DistributionField(int nx, int ny)
      : nx_(nx), ny_(ny), data_(new double[checkedCellCount(nx, ny, Q)]()) {}
  DistributionField(DistributionField&&) noexcept = default;
  DistributionField& operator=(DistributionField&&) noexcept = default;

  int nx() const { return nx_; }
  int ny() const { return ny_; }
  bool empty() const { return cells() == 0; }
  std::size_t cells() const { return static_cast<std::size_t>(nx_) * static_cast<std::size_t>(ny_); }

  /// Row x. Unchecked.
  Row operator[](int x) { return Row(data_.get() + static_cast<std::size_t>(x) * ny_ * Q); }
  ConstRow operator[](int x) const {
    return ConstRow(data_.get() + static_cast<std::size_t>(x) * ny_ * Q);
  }
  /// Checked access to the nine populations of a cell; throws std::out_of_range outside.
  const double* at(int x, int y) const {
    if (!contains(x, y)) detail::throwOutside(x, y, nx_, ny_);
    return (*this)[x][y];
  }
  bool contains(int x, int y) const { return x >= 0 && y >= 0 && x < nx_ && y < ny_; }

  double* data() { return data_.get(); }
  const double* data() const { return data_.get(); }

private:
  int nx_ = 0;
  int ny_ = 0;
  std::unique_ptr<double[]> data_;
};

}  // namespace Hydrova::LB
