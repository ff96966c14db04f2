// The web page's session, natively: what the page does through it (presets, strokes with
// undo, Re and U, re-grids, heat, masks, pictures, a divergence and the ways back), its
// refusals as text, and the same bits for every thread count. The browser test checks that
// the WebAssembly build gives these bits too.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "apps/lbweb/WebSandbox.hpp"
#include <hydrova/catalogue/MaskColours.hpp>
#include <hydrova/catalogue/Presets.hpp>

namespace {

using Hydrova::Web::WebSandbox;

// A mask of a small channel: walls along the top and bottom, a red inlet on the left, a blue
// outlet on the right; RGBA, the top row first.
std::vector<std::uint8_t> channelMask(int w, int h) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4, 255);
  auto set = [&](int x, int row, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    std::uint8_t* p = px.data() + (static_cast<std::size_t>(row) * w + x) * 4;
    p[0] = r;
    p[1] = g;
    p[2] = b;
  };
  for (int x = 0; x < w; ++x) {
    set(x, 0, 0, 0, 0);
    set(x, h - 1, 0, 0, 0);
  }
  for (int row = 1; row < h - 1; ++row) {
    set(0, row, 255, 0, 0);
    set(w - 1, row, 0, 0, 255);
  }
  return px;
}

TEST(WebSandbox, EveryPresetLoadsAndStepsToTheSameBitsOnOneAndThreeThreads) {
  for (const Hydrova::Catalogue::Preset& p : Hydrova::Catalogue::presets()) {
    SCOPED_TRACE(p.name);
    std::string sums[2];
    for (int k = 0; k < 2; ++k) {
      WebSandbox s;
      s.setThreads(k == 0 ? 1 : 3);
      ASSERT_EQ(s.load(p.name), "");
      EXPECT_EQ(s.step(60), 60);
      sums[k] = s.checksum();
      EXPECT_EQ(sums[k].size(), 16u);
    }
    EXPECT_EQ(sums[0], sums[1]);
  }
}

TEST(WebSandbox, RefusalsAreTheSessionsTextAndChangeNothing) {
  WebSandbox s;
  ASSERT_EQ(s.load("cylinder"), "");
  const int w = s.width();
  const struct {
    std::string refusal, contains;
  } cases[] = {
      {s.load("nope"), "unknown preset 'nope'"},
      {s.setOperator("fast"), "unknown operator 'fast'"},
      {s.setQuantity("colour"), "unknown quantity 'colour'"},
      {s.setQuantity("temperature"), "no temperature"},
      {s.setColourMap("grey"), "unknown colour map 'grey'"},
      {s.beginStroke("pencil"), "unknown brush 'pencil'"},
      {s.setFlow(-1, 0.05), "Re -1 is out of range"},
      {s.setFlow(100, 0.5), "U 0.5 is out of range"},
      {s.setFlow(100, std::nan("")), "out of range"},
      {s.regrid(0.01), "leave the cylinder preset no room for its shape; the grid stays"},
      {s.regrid(1e9), "would pass the 1 million cells"},
      {s.setHeat(1e30), "Ra"},
      {s.setHeat(std::nan("")), "Ra"},
      {s.setHeat(-1), "Ra"},
      {s.regrid(std::nan("")), "is no re-grid"},
      {s.recover("magic"), "unknown way back 'magic'"},
      {s.recover("undo"), "no stroke to undo"},
      {s.loadMask(nullptr, 2, 2), "at least 3x3"},
  };
  for (const auto& c : cases) EXPECT_NE(c.refusal.find(c.contains), std::string::npos) << "[" << c.refusal << "]";
  EXPECT_EQ(s.preset(), "cylinder");
  EXPECT_EQ(s.width(), w);
  EXPECT_FALSE(s.heated());
  EXPECT_EQ(s.operatorName(), "mrt-stable");  // the high-Re operator by default
}

TEST(WebSandbox, AStrokeAcrossTheChannelIsUndoneAndRedone) {
  WebSandbox s;
  ASSERT_EQ(s.load("channel"), "");
  s.step(40);
  const int walls = s.wallCells();
  const std::vector<std::uint8_t> before = s.maskPicture();
  ASSERT_EQ(s.beginStroke("wall"), "");
  const double x = s.width() / 2.0;
  EXPECT_EQ(s.strokeSegment(x, 0, x, s.height() / 2.0, 1.5), "");
  EXPECT_EQ(s.strokeSegment(x, s.height() / 2.0, x, s.height() * 0.7, 1.5), "");
  // Points off the grid or not numbers change nothing and do not fail.
  EXPECT_EQ(s.strokeSegment(std::nan(""), 0, 1e300, -1e300, 1e300), "");
  s.endStroke();
  EXPECT_GT(s.wallCells(), walls);
  EXPECT_TRUE(s.canUndo());
  s.step(40);
  s.undo();  // both segments: one stroke is one edit
  EXPECT_EQ(s.wallCells(), walls);
  EXPECT_EQ(s.maskPicture(), before);
  EXPECT_TRUE(s.canRedo());
  s.redo();
  EXPECT_GT(s.wallCells(), walls);
  s.clearWalls();
  EXPECT_EQ(s.wallCells(), walls);
  EXPECT_EQ(s.step(40), 40);
}

TEST(WebSandbox, ReGridsCarryTheWallsAndKeepReAndU) {
  WebSandbox s;
  ASSERT_EQ(s.load("cylinder"), "");
  ASSERT_EQ(s.setFlow(150, 0.04), "");
  s.beginStroke("wall");
  s.strokeSegment(40, 5, 40, 20, 1.0);
  s.endStroke();
  const int w = s.width(), h = s.height(), walls = s.wallCells();
  ASSERT_EQ(s.regrid(2.0), "");
  EXPECT_EQ(s.width(), 2 * w);
  EXPECT_EQ(s.height(), 2 * h);
  EXPECT_GT(s.wallCells(), 2 * walls);  // the stroke and the channel's walls, finer
  EXPECT_EQ(s.reynolds(), 150);
  EXPECT_EQ(s.speed(), 0.04);
  EXPECT_FALSE(s.canUndo());  // strokes before a re-grid can no longer be undone
  EXPECT_EQ(s.step(20), 20);
  ASSERT_EQ(s.regrid(0.5), "");
  EXPECT_EQ(s.width(), w);
  EXPECT_NE(s.status().find("\"lastChange\":\"Coarser (the re-grid to"), std::string::npos);
}

TEST(WebSandbox, ADivergedFlowWaitsForAWayBack) {
  const int w = 64, h = 20;
  const std::vector<std::uint8_t> mask = channelMask(w, h);
  WebSandbox s;
  ASSERT_EQ(s.setOperator("bgk"), "");
  ASSERT_EQ(s.loadMask(mask.data(), w, h), "");
  EXPECT_EQ(s.regrid(2.0).rfind("Finer: a flow from a mask keeps the mask's grid", 0), 0u);
  // Far beyond what 64 x 20 cells carry: BGK blows up within some hundred steps.
  ASSERT_EQ(s.setFlow(1e6, 0.05), "");
  const std::int64_t taken = s.step(20000);
  ASSERT_LT(taken, 20000);
  EXPECT_EQ(s.step(100), 0);  // it waits
  const std::string status = s.status();
  EXPECT_NE(status.find("\"diverged\":true"), std::string::npos);
  EXPECT_NE(status.find("The flow diverged after the change of Re from 100 to 1e+06"), std::string::npos) << status;
  for (const char* offer : {"\"id\":\"revert\",\"label\":\"Back to Re 100\"", "\"id\":\"stable-mrt\"", "\"id\":\"reset\""})
    EXPECT_NE(status.find(offer), std::string::npos) << offer << " in " << status;
  ASSERT_EQ(s.recover("revert"), "");
  EXPECT_EQ(s.reynolds(), 100);
  EXPECT_NE(s.status().find("\"diverged\":false"), std::string::npos);
  EXPECT_EQ(s.step(200), 200);
  // Diverged again, the high-Re MRT takes over from rest and stays finite.
  ASSERT_EQ(s.setFlow(1e6, 0.05), "");
  ASSERT_LT(s.step(20000), 20000);
  ASSERT_EQ(s.recover("stable-mrt"), "");
  EXPECT_EQ(s.operatorName(), "mrt-stable");
  EXPECT_EQ(s.step(500), 500);
}

TEST(WebSandbox, AMaskGoesOutAndComesBackAsTheSameCells) {
  WebSandbox a;
  ASSERT_EQ(a.load("step"), "");
  const std::vector<std::uint8_t> mask = a.maskPicture();
  ASSERT_EQ(mask.size(), static_cast<std::size_t>(a.width()) * a.height() * 4);
  WebSandbox b;
  ASSERT_EQ(b.loadMask(mask.data(), a.width(), a.height()), "");
  EXPECT_EQ(b.maskPicture(), mask);
  EXPECT_EQ(b.preset(), "mask");
  // A pixel that is not opaque, a colour far from the code, no fluid at all.
  std::vector<std::uint8_t> bad = channelMask(8, 6);
  bad[3] = 128;
  EXPECT_NE(b.loadMask(bad.data(), 8, 6).find("is not opaque"), std::string::npos);
  bad = channelMask(8, 6);
  bad[(2 * 8 + 3) * 4 + 0] = 40, bad[(2 * 8 + 3) * 4 + 1] = 200, bad[(2 * 8 + 3) * 4 + 2] = 90;
  EXPECT_NE(b.loadMask(bad.data(), 8, 6).find("pixel (3, 2) is no cell type"), std::string::npos);
  std::vector<std::uint8_t> black(8 * 6 * 4, 0);
  for (std::size_t k = 3; k < black.size(); k += 4) black[k] = 255;
  EXPECT_NE(b.loadMask(black.data(), 8, 6).find("no fluid"), std::string::npos);
  EXPECT_EQ(b.maskPicture(), mask);  // refused, the flow stays
}

TEST(WebSandbox, PicturesShowTheQuantityOnItsRobustRangeAndHotWallsRed) {
  WebSandbox s;
  ASSERT_EQ(s.load("cylinder"), "");
  s.step(200);
  std::vector<std::string> pictures;
  for (const char* q : {"pressure", "speed", "ux", "uy", "vorticity"}) {
    ASSERT_EQ(s.setQuantity(q), "");
    s.render();
    ASSERT_EQ(s.picture().size(), static_cast<std::size_t>(s.width()) * s.height() * 4);
    pictures.emplace_back(s.picture().begin(), s.picture().end());
    const std::string bar = s.colourBar();
    EXPECT_EQ(bar.find("\"min\":null"), std::string::npos) << q << ": " << bar;
    if (std::string(q) == "vorticity") {
      EXPECT_NE(bar.find("\"map\":\"diverging\""), std::string::npos) << bar;
    }
  }
  for (std::size_t i = 1; i < pictures.size(); ++i) EXPECT_NE(pictures[i], pictures[i - 1]);
  // The top-left corner is the channel's wall: the walls' gray.
  EXPECT_EQ(s.picture()[0], 110);
  EXPECT_FALSE(s.arrows(8).empty());
  s.setTracing(true);
  s.step(40);
  EXPECT_EQ(s.tracers().size(), 2 * Hydrova::Sandbox::Tracers::count);

  // A hot stroke turns the heat on; the wall shows red and the temperature can be shown.
  ASSERT_EQ(s.beginStroke("hot"), "");
  ASSERT_EQ(s.strokeSegment(60, 10, 60, 14, 1.0), "");
  s.endStroke();
  EXPECT_TRUE(s.heated());
  EXPECT_NE(s.quantities().find("\"temperature\""), std::string::npos);
  ASSERT_EQ(s.setQuantity("temperature"), "");
  s.step(100);
  s.render();
  const std::size_t k = (static_cast<std::size_t>(s.height() - 1 - 12) * s.width() + 60) * 4;
  EXPECT_EQ(s.picture()[k], 214);  // hot wall red
  s.clearHeat();
  EXPECT_EQ(s.quantityName(), "speed");
}

TEST(WebSandbox, TheForceStripFillsAndTheBenchmarkReports) {
  WebSandbox s;
  ASSERT_EQ(s.load("cylinder"), "");
  s.step(400);
  const std::string f = s.forces();
  EXPECT_NE(f.find("\"obstacle\":true"), std::string::npos);
  EXPECT_EQ(f.find("\"drag\":[]"), std::string::npos) << f;
  const std::string b = s.benchmark(40);
  EXPECT_NE(b.find("\"steps\":40"), std::string::npos) << b;
  EXPECT_EQ(s.steps(), 440);
}

}  // namespace
