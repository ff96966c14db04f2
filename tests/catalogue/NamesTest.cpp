#include <hydrova/catalogue/Names.hpp>

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace Hydrova;
using namespace Hydrova::Catalogue;
using LB::CollisionOperator;
using LB::Core::SimTypeFlags;
using LB::MC::ColourMap;

namespace {

// Every value of a table's enumeration has its own row (entryOf finds that row, not the
// first), and no name is given twice.
template <class Table, class Value>
void expectEveryValueOnce(const Table& table, std::initializer_list<Value> values) {
  std::set<std::string> names;
  for (const Value v : values) {
    EXPECT_EQ(entryOf(table, v).value, v);
    EXPECT_TRUE(names.insert(entryOf(table, v).name).second) << entryOf(table, v).name;
  }
  EXPECT_EQ(table.size(), values.size());
}

}  // namespace

TEST(CatalogueNames, OperatorsByNameAndLabel) {
  const struct {
    CollisionOperator op;
    const char* name;
    const char* label;
  } rows[] = {{CollisionOperator::BGK, "bgk", "BGK"},
              {CollisionOperator::MRT, "mrt", "MRT"},
              {CollisionOperator::StableMRT, "mrt-stable", "high-Re MRT"}};
  for (const auto& r : rows) {
    EXPECT_STREQ(collisionName(r.op), r.name);
    EXPECT_STREQ(collisionLabel(r.op), r.label);
    EXPECT_EQ(valueNamed(collisionTable, r.name), r.op);
  }
  expectEveryValueOnce(collisionTable, {CollisionOperator::BGK, CollisionOperator::MRT, CollisionOperator::StableMRT});
  EXPECT_EQ(namesOf(collisionTable), "bgk, mrt, mrt-stable");
  EXPECT_EQ(namesOf(collisionTable, "'"), "'bgk', 'mrt', 'mrt-stable'");
}

TEST(CatalogueNames, QuantitiesWithTheirSelectorsSignsAndUnits) {
  const struct {
    Quantity q;
    const char* name;
    SimTypeFlags flag;
    bool isSigned;
    ColourMap map;
    const char* unit;
  } rows[] = {{Quantity::Pressure, "pressure", SimTypeFlags::Pressure, false, ColourMap::Viridis, "Pa"},
              {Quantity::Speed, "speed", SimTypeFlags::Speed, false, ColourMap::Viridis, "m/s"},
              {Quantity::Ux, "ux", SimTypeFlags::VelocityX, true, ColourMap::Diverging, "m/s"},
              {Quantity::Uy, "uy", SimTypeFlags::VelocityY, true, ColourMap::Diverging, "m/s"},
              {Quantity::Vorticity, "vorticity", SimTypeFlags::Vorticity, true, ColourMap::Diverging, "1/s"},
              {Quantity::Temperature, "temperature", SimTypeFlags::Temperature, false, ColourMap::Viridis, "as set"}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_STREQ(quantityName(r.q), r.name);
    EXPECT_EQ(flagOf(r.q), r.flag);
    EXPECT_EQ(isSigned(r.q), r.isSigned);
    EXPECT_EQ(defaultColourMap(r.q), r.map);
    EXPECT_STREQ(physicalUnit(r.q), r.unit);
    EXPECT_NE(std::string(quantityLabel(r.q)).find(r.name), std::string::npos) << quantityLabel(r.q);
    EXPECT_EQ(valueNamed(quantityTable, r.name), r.q);
  }
  expectEveryValueOnce(quantityTable,
                       {Quantity::Pressure, Quantity::Speed, Quantity::Ux, Quantity::Uy, Quantity::Vorticity,
                        Quantity::Temperature});
  EXPECT_EQ(namesOf(quantityTable), "pressure, speed, ux, uy, vorticity, temperature");
}

TEST(CatalogueNames, ColourMapsAndEdgesInTheOrderTheProgramsListThem) {
  expectEveryValueOnce(colourMapTable, {ColourMap::Rainbow, ColourMap::Viridis, ColourMap::Diverging});
  EXPECT_EQ(namesOf(colourMapTable), "viridis, diverging, rainbow");
  EXPECT_STREQ(colourMapName(ColourMap::Rainbow), "rainbow");
  expectEveryValueOnce(edgeTable, {Edge::Left, Edge::Right, Edge::Top, Edge::Bottom});
  EXPECT_EQ(namesOf(edgeTable), "left, right, top, bottom");
  EXPECT_EQ(valueNamed(edgeTable, "bottom"), Edge::Bottom);
}

TEST(CatalogueNames, ANameIsTakenAsTypedOnly) {
  for (const char* other : {"", "BGK", "Viridis", "mrt ", "density", "mrt-"}) {
    EXPECT_FALSE(valueNamed(collisionTable, other)) << other;
    EXPECT_FALSE(valueNamed(quantityTable, other)) << other;
    EXPECT_FALSE(valueNamed(colourMapTable, other)) << other;
  }
}
