/*
 * Checks how lbflow's command line becomes a ParseResult: kind Run with typed options, Error with
 * a one-line text, or Help with the help text. The tests pass their arguments through one local
 * helper to parseOptions and look at the returned value, so no flow is computed and no output
 * folder is needed. Options that may be left out arrive as optionals, which hold a value only when
 * the option was given. The longer cases therefore assert the kind before they dereference them.
 * The tests share no state and can run in any order.
 */
#include "apps/lbflow/CommandLine.hpp"

#include <gtest/gtest.h>

#include "QtTestApp.hpp"

using namespace Hydrova;
using namespace Hydrova::Flow;

namespace {
// The list is taken by value because the program name goes in front of it: the table of bad inputs
// below is const and prints its arguments again after the call.
ParseResult parse(QStringList args) {
  args.prepend("lbflow");
  return parseOptions(args);
}
}  // namespace

TEST(LbflowCommandLine, TypedValuesOfAFullCommandLine) {
  const ParseResult r = parse({"cavity",      "--re",   "400",      "--u",    "0.08",      "--size",   "64x48",
                               "--collision", "MRT",    "--steps",  "5000",   "--every",   "50",       "--until-steady",
                               "1e-7",        "--plot", "speed,ux", "--plot", "vorticity", "--arrows", "8",
                               "--isolines",  "12",     "--scale",  "2.5",    "--frames",  "3",        "--vtk",
                               "--csv",       "-q",     "-o",       "out/dir"});
  // An assertion, not an expectation: after a failed parse the optionals below may be empty, and
  // dereferencing an empty one is undefined. The parser's message is printed on failure.
  ASSERT_EQ(r.kind, ParseResult::Kind::Run) << r.text;
  const Options& o = r.options;
  EXPECT_EQ(o.preset, "cavity");
  // Compared exactly, without a tolerance: the parser must give the same double as the compiler
  // does for the literal.
  EXPECT_EQ(*o.re, 400.0);
  EXPECT_EQ(*o.u, 0.08);
  // The width comes before the x: 64x48 is 64 cells wide and 48 high.
  EXPECT_EQ(*o.width, 64);
  EXPECT_EQ(*o.height, 48);
  EXPECT_EQ(o.collision, LB::CollisionOperator::MRT);
  EXPECT_EQ(*o.steps, 5000);
  EXPECT_EQ(o.every, 50);
  EXPECT_EQ(*o.untilSteady, 1e-7);
  using Catalogue::Quantity;
  // A repeated --plot adds to the list instead of replacing it, and commas split one value:
  // "speed,ux" and then "vorticity" give three quantities in the order typed.
  EXPECT_EQ(o.plots, (std::vector<Quantity>{Quantity::Speed, Quantity::Ux, Quantity::Vorticity}));
  EXPECT_EQ(o.arrows, 8);
  EXPECT_EQ(o.isolines, 12);
  EXPECT_EQ(*o.scale, 2.5);
  EXPECT_EQ(o.frameEvery, 3);
  EXPECT_TRUE(o.vtk && o.csv && o.quiet);
  EXPECT_EQ(o.outputDir, "out/dir");
  // The long command line has no --lid, so this is the default; the two parses below set it
  // explicitly each way.
  EXPECT_FALSE(o.movingLid);
  EXPECT_TRUE(parse({"cavity", "--lid", "moving"}).options.movingLid);
  EXPECT_FALSE(parse({"cavity", "--lid", "cells"}).options.movingLid);
}

TEST(LbflowCommandLine, DefaultsAndImageOptions) {
  const ParseResult none = parse({});
  ASSERT_EQ(none.kind, ParseResult::Kind::Run);
  EXPECT_EQ(none.options.preset, "cylinder");
  // Tests whether the optionals are set, not their values: one that held 0 would count as given
  // and fail here.
  EXPECT_FALSE(none.options.re || none.options.u || none.options.width || none.options.steps);
  EXPECT_EQ(none.options.every, 0);  // the runner's default: 100, or 25 when it measures forces
  // With every at 0 the second argument decides: false gives 100, true gives 25.
  EXPECT_EQ(notificationInterval(none.options, false), 100);
  EXPECT_EQ(notificationInterval(none.options, true), 25);
  EXPECT_TRUE(none.options.plots.empty());
  EXPECT_FALSE(none.options.noPictures);
  EXPECT_EQ(none.options.walls, Catalogue::WallModel::Staircase);

  EXPECT_FALSE(none.options.openOutlet);
  const ParseResult curved = parse({"--walls", "interpolated", "--shape", "circle:40,20,5.5", "--shape",
                                    "polygon:1,2,3,4,5,7", "--open-outlet"});
  ASSERT_EQ(curved.kind, ParseResult::Kind::Run) << curved.text;
  EXPECT_EQ(curved.options.walls, Catalogue::WallModel::Interpolated);
  EXPECT_TRUE(curved.options.openOutlet);
  // Shapes stay as text, one entry for each --shape in the order given; their commas separate
  // numbers and do not split the entry as they do for --plot.
  EXPECT_EQ(curved.options.shapes, (std::vector<std::string>{"circle:40,20,5.5", "polygon:1,2,3,4,5,7"}));

  // The -0.01 after --inlet-uy must be read as its value although it starts with a dash, like an
  // option.
  const ParseResult image = parse({"--geometry", "g.png", "--inlet-ux", "0.05", "--inlet-uy", "-0.01", "--outlet-rho",
                                   "1.02", "--length", "30", "--plot", "none"});
  ASSERT_EQ(image.kind, ParseResult::Kind::Run) << image.text;
  EXPECT_EQ(image.options.geometryFile, "g.png");
  EXPECT_EQ(*image.options.inletUx, 0.05);
  EXPECT_EQ(image.options.inletUy, -0.01);
  EXPECT_EQ(image.options.outletRho, 1.02);
  EXPECT_EQ(*image.options.length, 30.0);
  // The word none in --plot is no quantity: it sets this flag.
  EXPECT_TRUE(image.options.noPictures);
  EXPECT_FALSE(none.options.periodic || none.options.force) << "the preset's own by default";

  const ParseResult additions = parse({"channel", "--periodic", "y", "--force", "2e-6,-1e-7"});
  ASSERT_EQ(additions.kind, ParseResult::Kind::Run) << additions.text;
  // The x axis comes first, so "y" alone is {false, true}.
  EXPECT_EQ(*additions.options.periodic, (LB::Periodicity{false, true}));
  EXPECT_EQ(*additions.options.force, (std::pair{2e-6, -1e-7}));
  // An explicit none is a set optional that equals a default Periodicity, unlike the empty
  // optional of a command line without --periodic.
  EXPECT_EQ(*parse({"taylor-green", "--periodic", "none"}).options.periodic, (LB::Periodicity{}));
}

TEST(LbflowCommandLine, BadInputNamesTheOption) {
  // One row for each bad command line. 9007199254740993 is 2^53 + 1, which a double cannot hold: a
  // parser that went through double would print a number ending in 992 and miss the expected text.
  // The row with -o expects the long name, --output, in the message.
  const struct {
    QStringList args;
    const char* error;  // a part of the one-line message
  } cases[] = {
      {{"--bogus"}, "Unknown option 'bogus'"},
      {{"--re"}, "Missing value after '--re'"},
      {{"--re", "abc"}, "--re: 'abc' is not a finite number"},
      {{"--re", "nan"}, "--re: 'nan' is not a finite number"},
      {{"--re", "0"}, "--re: 0 is out of range"},
      {{"--u", "0.5"}, "--u: 0.5 is out of range"},
      {{"--u", "-0.1"}, "--u: -0.1 is out of range"},
      {{"--steps", "10.5"}, "--steps: '10.5' is not a whole number"},
      {{"--steps", "0"}, "--steps: 0 is out of range"},
      {{"--steps", "9007199254740993"}, "--steps: 9007199254740993 is out of range (1 to 1000000000000)"},
      {{"--checkpoint-every", "-1"}, "--checkpoint-every: -1 is out of range (0 to 1000000000)"},
      {{"--steps-per-sweep", "17"}, "--steps-per-sweep: 17 is out of range (0 to 16)"},
      {{"--every", "99999999999"}, "--every: 99999999999 is out of range"},
      {{"--size", "400"}, "--size: '400' is not of the form WxH"},
      {{"--size", "4x100"}, "--size: 4x100 is out of range"},
      {{"--size", "99999999999x10"}, "out of range"},
      {{"--collision", "lbgk"}, "--collision: 'lbgk' is none of bgk, mrt, mrt-stable"},
      {{"--plot", "density"}, "--plot: unknown quantity 'density'"},
      {{"--plot", "none,speed"}, "'none' cannot be combined"},
      {{"--isolines", "1"}, "--isolines: 1 level has no spacing"},
      {{"--scale", "0"}, "--scale: 0 is out of range"},
      {{"--until-steady", "-1"}, "--until-steady: -1 is out of range"},
      {{"tube"}, "unknown preset 'tube'"},
      {{"cavity", "step"}, "more than one preset"},
      {{"cavity", "--geometry", "g.png"}, "--geometry replaces the preset"},
      {{"--inlet-ux", "0.1"}, "--inlet-ux applies to --geometry only"},
      {{"--geometry", "g.png", "--size", "10x10"}, "--size does not apply to --geometry"},
      {{"-o", ""}, "--output: the folder name is empty"},
      {{"cavity", "--lid", "sliding"}, "--lid: 'sliding' is neither moving nor cells"},
      {{"channel", "--lid", "moving"}, "--lid: only for the cavity preset"},
      {{"--periodic", "z"}, "--periodic: 'z' is not x, y, xy or none"},
      {{"--force", "1e-5"}, "--force: '1e-5' is not two finite numbers FX,FY"},
      {{"--force", "0,0.02"}, "--force: a component above 0.01"},
      {{"--walls", "smooth"}, "--walls: 'smooth' is none of staircase, interpolated"},
      {{"--shape", "circle:1,2"}, "--shape: 'circle:1,2': a circle is circle:X,Y,R with R > 0"},
      {{"--shape", "circle:1,2,-3"}, "with R > 0"},
      {{"--shape", "ellipse:1,2,3,x"}, "--shape: 'x' in 'ellipse:1,2,3,x' is not a finite number"},
      {{"--shape", "polygon:0,0,1,1"}, "three corners or more"},
      {{"--shape", "square:1,2,3"}, "the shape is none of circle, ellipse, polygon"},
  };
  for (const auto& c : cases) {
    const ParseResult r = parse(c.args);
    // Expectations keep the loop going after a failed row, and the joined arguments tell which row
    // it was.
    EXPECT_EQ(r.kind, ParseResult::Kind::Error) << c.args.join(' ').toStdString();
    EXPECT_NE(r.text.find(c.error), std::string::npos) << c.args.join(' ').toStdString() << " -> " << r.text;
    // Holds for the whole message, of which the row gives only a part.
    EXPECT_EQ(r.text.find('\n'), std::string::npos) << r.text;
  }
}

TEST(LbflowCommandLine, HelpExplainsPresetsOptionsAndColourCode) {
  const ParseResult r = parse({"--help"});
  ASSERT_EQ(r.kind, ParseResult::Kind::Help);
  // Each part may stand anywhere in the text and inside a longer word: "-u <U>" is also found in
  // "--u <U>". Neither the order nor the layout of the help is fixed by this test.
  for (const char* part : {"cylinder", "cavity", "channel", "step", "--re <R>", "-u <U>", "--size <WxH>",
                           "--collision <op>", "--until-steady <TOL>", "--plot <list>", "--frame-every <K>", "--vtk",
                           "--csv", "--quiet", "white #ffffff fluid", "red #ff0000 velocity inlet", "exit status 2"})
    EXPECT_NE(r.text.find(part), std::string::npos) << part;
}
