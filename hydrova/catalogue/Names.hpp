#pragma once
// The choices the programs offer by name: the collision operators, the quantities they
// draw and write, the colour maps and the edges of a grid. One table each, in the order the
// programs list them; the names are what a user types and what the files are called by.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <hydrova/contracts/SimTypeFlags.hpp>
#include <hydrova/core/CollisionOperator.hpp>
#include <hydrova/core/ColourScale.hpp>

namespace Hydrova::Catalogue {

struct CollisionEntry {
  LB::CollisionOperator value;
  const char* name;   ///< on the command line and in records: "mrt-stable"
  const char* label;  ///< for people: "high-Re MRT"
};
inline constexpr std::array collisionTable{
    CollisionEntry{LB::CollisionOperator::BGK, "bgk", "BGK"}, CollisionEntry{LB::CollisionOperator::MRT, "mrt", "MRT"},
    CollisionEntry{LB::CollisionOperator::StableMRT, "mrt-stable", "high-Re MRT"}};

enum class Quantity { Pressure, Speed, Ux, Uy, Vorticity, Temperature };

struct QuantityEntry {
  Quantity value;
  const char* name;   ///< on the command line and in file names: "vorticity"
  const char* label;  ///< under a colour bar
  LB::Core::SimTypeFlags flag;  ///< the paint operations' selector
  bool isSigned;                ///< its colour range is symmetric about zero
  const char* physicalUnit;     ///< of its SI value: m/s, 1/s, or Pa above the pressure of density 1
};
inline constexpr std::array quantityTable{
    QuantityEntry{Quantity::Pressure, "pressure", "pressure \u03c1/3", LB::Core::SimTypeFlags::Pressure, false, "Pa"},
    QuantityEntry{Quantity::Speed, "speed", "speed |u|", LB::Core::SimTypeFlags::Speed, false, "m/s"},
    QuantityEntry{Quantity::Ux, "ux", "x velocity ux", LB::Core::SimTypeFlags::VelocityX, true, "m/s"},
    QuantityEntry{Quantity::Uy, "uy", "y velocity uy", LB::Core::SimTypeFlags::VelocityY, true, "m/s"},
    QuantityEntry{Quantity::Vorticity, "vorticity", "vorticity \u2202uy/\u2202x \u2212 \u2202ux/\u2202y",
                  LB::Core::SimTypeFlags::Vorticity, true, "1/s"},
    QuantityEntry{Quantity::Temperature, "temperature", "temperature T", LB::Core::SimTypeFlags::Temperature, false,
                  "as set"}};

struct ColourMapEntry {
  LB::MC::ColourMap value;
  const char* name;
};
inline constexpr std::array colourMapTable{ColourMapEntry{LB::MC::ColourMap::Viridis, "viridis"},
                                           ColourMapEntry{LB::MC::ColourMap::Diverging, "diverging"},
                                           ColourMapEntry{LB::MC::ColourMap::Rainbow, "rainbow"}};

/// An edge of the grid, where a black-and-white drawing gets its inlet and outlet.
enum class Edge { Left, Right, Top, Bottom };
struct EdgeEntry {
  Edge value;
  const char* name;
};
inline constexpr std::array edgeTable{EdgeEntry{Edge::Left, "left"}, EdgeEntry{Edge::Right, "right"},
                                      EdgeEntry{Edge::Top, "top"}, EdgeEntry{Edge::Bottom, "bottom"}};

/// How the walls of curved obstacles are carried: as the staircase of their Wall cells, or
/// interpolated to where the shape's boundary crosses each link (InterpolatedWalls).
enum class WallModel { Staircase, Interpolated };
struct WallModelEntry {
  WallModel value;
  const char* name;
};
inline constexpr std::array wallModelTable{WallModelEntry{WallModel::Staircase, "staircase"},
                                           WallModelEntry{WallModel::Interpolated, "interpolated"}};

/// What `name` stands for in `table`, as typed (case counts); none for another name.
template <class Table>
constexpr std::optional<decltype(Table::value_type::value)> valueNamed(const Table& table, std::string_view name) {
  for (const auto& entry : table)
    if (name == entry.name) return entry.value;
  return std::nullopt;
}

/// The row of `table` for `value`; every value has one (the tables list every enumerator).
template <class Table>
constexpr const typename Table::value_type& entryOf(const Table& table, decltype(Table::value_type::value) value) {
  for (const auto& entry : table)
    if (entry.value == value) return entry;
  return table.front();
}

/// The names of a table for a message, in its order: "bgk, mrt, mrt-stable"; each between
/// `quote`s when one is given: "'bgk', 'mrt', 'mrt-stable'".
template <class Table>
std::string namesOf(const Table& table, std::string_view quote = {}) {
  std::string list;
  for (const auto& entry : table) {
    if (!list.empty()) list += ", ";
    ((list += quote) += entry.name) += quote;
  }
  return list;
}

inline const char* collisionName(LB::CollisionOperator op) { return entryOf(collisionTable, op).name; }
inline const char* collisionLabel(LB::CollisionOperator op) { return entryOf(collisionTable, op).label; }

inline const char* quantityName(Quantity q) { return entryOf(quantityTable, q).name; }
inline const char* quantityLabel(Quantity q) { return entryOf(quantityTable, q).label; }
inline LB::Core::SimTypeFlags flagOf(Quantity q) { return entryOf(quantityTable, q).flag; }
inline bool isSigned(Quantity q) { return entryOf(quantityTable, q).isSigned; }
inline const char* physicalUnit(Quantity q) { return entryOf(quantityTable, q).physicalUnit; }
/// The map a quantity gets unless one is chosen: viridis for magnitudes (speed, pressure),
/// the diverging map for signed quantities (velocity components, vorticity).
inline LB::MC::ColourMap defaultColourMap(Quantity q) {
  return isSigned(q) ? LB::MC::ColourMap::Diverging : LB::MC::ColourMap::Viridis;
}

inline const char* colourMapName(LB::MC::ColourMap m) { return entryOf(colourMapTable, m).name; }

}  // namespace Hydrova::Catalogue
