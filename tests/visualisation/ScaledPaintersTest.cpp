// The painters on a colour scale of the caller's: on the field's own full range and the
// rainbow they draw exactly what PaintField and PaintIsolines draw.

#include <hydrova/core/ColourScale.hpp>

#include <gtest/gtest.h>

#include <hydrova/host/RecordingSurface.hpp>
#include <hydrova/visualisation/LBVisComputationMCNative.hpp>
#include <hydrova/visualisation/PanelTransform.hpp>

using namespace Hydrova;
using namespace Hydrova::LB::MC;
using Geometries::CellValues;
using Geometries::GeoMatrix;
using LB::Core::SimTypeFlags;

TEST(ScaledPainters, OnTheFieldsOwnRangeTheyMatchPaintFieldAndPaintIsolines) {
  // A channel with a live flow; the rainbow on the field's own full range must give the
  // calls of PaintField and PaintIsolines exactly.
  GeoMatrix geo(24, 12);
  geo.fillRect(0, 0, 24, 1, CellValues::wall());
  geo.fillRect(0, 11, 24, 12, CellValues::wall());
  geo.fillRect(0, 1, 1, 11, CellValues::velocity(0.05, 0.0));
  geo.fillRect(23, 1, 24, 11, CellValues::density(1.0));
  geo.fillRect(8, 4, 10, 7, CellValues::wall());
  LBComputationMCNative sim(geo, 0.05, 200);
  int notifications = 0;
  sim.add_TimeStepsCalculated([&](Host::Object&, const Host::EventArgs&) {
    if (++notifications == 3) sim.Pause();
  });
  sim.RunLBGK();
  ASSERT_TRUE(sim.WaitUntilAtRest());
  LBVisComputationMCNative vis(sim);
  const auto panel = placeOnPanel(geo, 10.0, 0, 0).worldToPanel;
  for (const SimTypeFlags q : {SimTypeFlags::Pressure, SimTypeFlags::Speed, SimTypeFlags::VelocityX,
                               SimTypeFlags::VelocityY, SimTypeFlags::Vorticity}) {
    SCOPED_TRACE(static_cast<int>(q));
    const auto range = vis.FieldRange(q, geo, RangePolicy::full());
    ASSERT_TRUE(range);
    const ColourScale rainbow{*range, ColourMap::Rainbow};
    Host::RecordingSurface plain, scaled;
    vis.PaintField(0, 24, 0, 12, q, geo, plain, panel);
    vis.PaintFieldScaled(0, 24, 0, 12, q, geo, scaled, panel, rainbow);
    ASSERT_FALSE(plain.calls.empty());
    EXPECT_EQ(scaled.calls, plain.calls);
    Host::RecordingSurface plainLines, scaledLines;
    vis.PaintIsolines(0, 24, 0, 12, 9, q, geo, plainLines, panel);
    vis.PaintIsolinesScaled(0, 24, 0, 12, 9, q, geo, scaledLines, panel, rainbow);
    EXPECT_EQ(scaledLines.calls, plainLines.calls);
  }
  // A narrower range saturates instead of dropping cells: the same cells are painted, and
  // isolines through cells beyond the range are still drawn at the levels inside it.
  const auto full = vis.FieldRange(SimTypeFlags::VelocityX, geo, RangePolicy::full());
  const ColourScale narrow{{full->min + 0.3 * (full->max - full->min), full->max - 0.3 * (full->max - full->min)},
                           ColourMap::Diverging};
  Host::RecordingSurface all, part, lines;
  vis.PaintField(0, 24, 0, 12, SimTypeFlags::VelocityX, geo, all, panel);
  vis.PaintFieldScaled(0, 24, 0, 12, SimTypeFlags::VelocityX, geo, part, panel, narrow);
  EXPECT_EQ(part.calls.size(), all.calls.size());
  vis.PaintIsolinesScaled(0, 24, 0, 12, 5, SimTypeFlags::VelocityX, geo, lines, panel, narrow);
  EXPECT_FALSE(lines.calls.empty());
}

TEST(ScaledPainters, TheTemperatureOfAFlowWithHeatAndNothingWithout) {
  // A box heated from the left: the temperature's range is that of the fluid, the painters
  // draw it on a running flow, and a flow without heat has no temperature to show.
  GeoMatrix geo(16, 10);
  geo.frameWithWalls();
  LBComputationMCNative sim(geo, 0.05, 20);
  LBVisComputationMCNative vis(sim);
  const auto panel = placeOnPanel(geo, 10.0, 0, 0).worldToPanel;
  EXPECT_FALSE(vis.FieldRange(SimTypeFlags::Temperature, geo, RangePolicy::full()));
  LB::HeatSetting heat;
  heat.diffusivity = 0.05;
  heat.buoyancyY = 1e-4;
  heat.condition.assign(16 * 10, LB::ThermalCondition::Adiabatic);
  heat.value.assign(16 * 10, 0.0);
  for (int y = 0; y < 10; ++y) {
    heat.condition[static_cast<std::size_t>(y)] = LB::ThermalCondition::FixedTemperature;
    heat.value[static_cast<std::size_t>(y)] = 1.0;
  }
  sim.SetHeat(heat);
  sim.PauseAtStep(200);
  sim.RunLBGK();  // painted while it runs: the temperature is taken with the worker at rest
  Host::RecordingSurface field, lines;
  vis.PaintField(0, 16, 0, 10, SimTypeFlags::Temperature, geo, field, panel);
  vis.PaintIsolines(0, 16, 0, 10, 5, SimTypeFlags::Temperature, geo, lines, panel);
  ASSERT_TRUE(sim.WaitUntilAtRest());
  const auto range = vis.FieldRange(SimTypeFlags::Temperature, geo, RangePolicy::full());
  ASSERT_TRUE(range);
  EXPECT_GE(range->min, 0.0);
  EXPECT_LE(range->max, 1.0);
  EXPECT_GT(range->max, range->min);
  // A flow quantity's bit decides over the temperature's.
  const auto both = vis.FieldRange(SimTypeFlags::Temperature | SimTypeFlags::VelocityX, geo, RangePolicy::full());
  const auto ux = vis.FieldRange(SimTypeFlags::VelocityX, geo, RangePolicy::full());
  ASSERT_TRUE(both && ux);
  EXPECT_EQ(both->max, ux->max);
  sim.Stop();
}
