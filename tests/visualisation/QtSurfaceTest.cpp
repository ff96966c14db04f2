/*
 * Draws on small white images through the surface and compares the result pixel by pixel, as text.
 * One test lets the surface draw straight on an image; the other hands it a painter that is
 * already set up and checks that painter's state once the surface is gone.
 */
#include <hydrova/visualisation/qt/QtSurface.hpp>

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <cmath>
#include <limits>
#include <string>

using Hydrova::Host::Color;
using Hydrova::Host::Pen;
using Hydrova::Host::QtSurface;
using Hydrova::Host::SolidBrush;

namespace {

// One character per pixel: '.' white, 'R' red, 'B' blue, '?' anything else (a blended edge).
std::string picture(const QImage& img) {
  std::string s;
  for (int y = 0; y < img.height(); ++y) {
    for (int x = 0; x < img.width(); ++x) {
      const QRgb c = img.pixel(x, y);
      s += c == qRgb(255, 255, 255) ? '.' : c == qRgb(255, 0, 0) ? 'R' : c == qRgb(0, 0, 255) ? 'B' : '?';
    }
    s += '\n';
  }
  return s;
}

QImage blank(int w, int h) {
  QImage img(w, h, QImage::Format_RGB32);
  img.fill(Qt::white);
  return img;
}

}  // namespace

TEST(QtSurface, DrawsCrispPixelsInTheExactColours) {
  QImage img = blank(12, 8);
  {
    QtSurface surface(img);
    const Pen red(Color{255, 0, 0});
    surface.DrawLine(red, 1, 1, 5, 1);  // both end pixels
    surface.DrawLine(red, 1, 3, 1, 3);  // zero length: one pixel
    // x runs from 7.25 to 10.75, which holds the centres 7.5 to 10.5: columns 7 to 10. Rows 2 to 5
    // follow the same way.
    surface.FillRectangle(SolidBrush(Color{0, 0, 255}), 7.25f, 2.25f, 3.5f, 3.5f);  // pixel centres inside
    // The next line must still come out red, so the surface cannot count on the painter keeping
    // the pen it last set.
    surface.painter().setPen(QPen(QColor(0, 0, 255)));  // a host drawing of its own in between
    surface.DrawLine(red, 0.0f, 6.5f, 4.0f, 6.5f);
  }
  EXPECT_EQ(picture(img),
            "............\n"
            ".RRRRR......\n"
            ".......BBBB.\n"
            ".R.....BBBB.\n"
            ".......BBBB.\n"
            ".......BBBB.\n"
            "RRRRR.......\n"
            "............\n");
}

TEST(QtSurface, SkipsCoordinatesThatAreNotFiniteAndLeavesTheHostPainterAsFound) {
  QImage img = blank(6, 6);
  QPainter painter(&img);
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setPen(QPen(Qt::green, 3.0));
  {
    // The inner scope ends the surface before the painter's hint and pen are checked.
    QtSurface surface(painter);
    surface.setSmoothLines(true);
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    surface.DrawLine(Pen(Color{255, 0, 0}), nan, 1.0f, 4.0f, 1.0f);
    surface.DrawLine(Pen(Color{255, 0, 0}), 1.0f, 1.0f, 4.0f, inf);
    // A finite corner is not enough: the infinite width must drop the whole rectangle.
    surface.FillRectangle(SolidBrush(Color{0, 0, 255}), 0.0f, 0.0f, inf, 2.0f);
  }
  EXPECT_TRUE(painter.testRenderHint(QPainter::Antialiasing));
  EXPECT_EQ(painter.pen().color(), QColor(Qt::green));
  EXPECT_EQ(painter.pen().widthF(), 3.0);
  painter.end();
  EXPECT_EQ(picture(img), picture(blank(6, 6)));
}
