/*
 * Paints into a flat RGB byte buffer in which one image pixel takes a scale x scale block. The
 * constructor sizes the buffer and fills it with a dimmed copy of the grey image; later calls
 * paint over it, so the last mark wins. Line, Dot and Cross map image coordinates to canvas pixels
 * and, like Cell, paint through Put, which does the clipping.
 */
#include "tools/dmview/canvas.h"

#include <algorithm>
#include <cmath>

#include "tools/imageio/imageio.h"

namespace dm::view {

Canvas::Canvas(const std::uint8_t* grey, int width, int height, int stride, int scale)
    : width_(width), height_(height), scale_(scale) {
  rgb_.assign(static_cast<std::size_t>(this->width()) * this->height() * 3, 0);
  for (int y = 0; y < height_; ++y) {
    for (int x = 0; x < width_; ++x) {
      const int g = grey[static_cast<std::size_t>(y) * stride + x];
      // Grey 0 becomes 30 and grey 255 becomes 30 + 140 = 170, so the sum fits a byte.
      const auto dim = static_cast<std::uint8_t>(30 + g * 55 / 100);
      Cell(x, y, Rgb{dim, dim, dim});
    }
  }
}

void Canvas::Put(int cx, int cy, Rgb colour) {
  if (cx < 0 || cy < 0 || cx >= width() || cy >= height()) {
    return;
  }
  const std::size_t at = (static_cast<std::size_t>(cy) * width() + cx) * 3;
  rgb_[at] = colour.r;
  rgb_[at + 1] = colour.g;
  rgb_[at + 2] = colour.b;
}

void Canvas::Cell(int x, int y, Rgb colour) {
  for (int dy = 0; dy < scale_; ++dy) {
    for (int dx = 0; dx < scale_; ++dx) {
      Put(x * scale_ + dx, y * scale_ + dy, colour);
    }
  }
}

void Canvas::Line(double x1, double y1, double x2, double y2, Rgb colour, int thickness) {
  const double ax = CanvasX(x1);
  const double ay = CanvasY(y1);
  const double bx = CanvasX(x2);
  const double by = CanvasY(y2);
  // Clip absurd lengths (an end far outside the image) to what can be seen.
  const double limit = 4.0 * (width() + height());
  const double length = std::hypot(bx - ax, by - ay);
  // The added 1 keeps steps above 0 for the division below; a line beyond the limit gets samples
  // further apart.
  const int steps = static_cast<int>(std::min(length, limit)) + 1;
  // The offsets lo to hi span `thickness` pixels: 1 gives 0 to 0, 2 gives 0 to 1, 3 gives -1 to 1.
  const int lo = -(thickness - 1) / 2;
  const int hi = thickness / 2;
  for (int i = 0; i <= steps; ++i) {
    const double t = length > 0 ? std::min(1.0, static_cast<double>(i) / steps) : 0.0;
    const double x = ax + (bx - ax) * t;
    const double y = ay + (by - ay) * t;
    // Casting a double that int cannot hold is undefined, so such samples are skipped singly and
    // the rest of the line is drawn.
    if (!std::isfinite(x) || !std::isfinite(y) || std::fabs(x) > 1e6 || std::fabs(y) > 1e6) {
      continue;
    }
    for (int dy = lo; dy <= hi; ++dy) {
      for (int dx = lo; dx <= hi; ++dx) {
        Put(static_cast<int>(std::floor(x)) + dx, static_cast<int>(std::floor(y)) + dy, colour);
      }
    }
  }
}

void Canvas::Dot(double x, double y, int radius, Rgb colour) {
  const double cx = CanvasX(x);
  const double cy = CanvasY(y);
  if (std::fabs(cx) > 1e6 || std::fabs(cy) > 1e6) {
    return;
  }
  for (int dy = -radius; dy <= radius; ++dy) {
    for (int dx = -radius; dx <= radius; ++dx) {
      Put(static_cast<int>(std::floor(cx)) + dx, static_cast<int>(std::floor(cy)) + dy, colour);
    }
  }
}

void Canvas::Cross(double x, double y, int radius, Rgb colour) {
  const double cx = CanvasX(x);
  const double cy = CanvasY(y);
  if (std::fabs(cx) > 1e6 || std::fabs(cy) > 1e6) {
    return;
  }
  for (int d = -radius; d <= radius; ++d) {
    Put(static_cast<int>(std::floor(cx)) + d, static_cast<int>(std::floor(cy)) + d, colour);
    Put(static_cast<int>(std::floor(cx)) + d, static_cast<int>(std::floor(cy)) - d, colour);
  }
}

bool Canvas::WritePng(const std::string& path, std::string* error) const {
  return imageio::WritePngRgb(path, width(), height(), rgb_, error);
}

int AutoScale(int width, int height) {
  const int side = std::max(width, height);
  if (side <= 0) {
    return 1;
  }
  // A side of 200 gives 3; 100 gives 6, held at 4; 1000 gives 0, raised to 1.
  return std::clamp(640 / side, 1, 4);
}

}  // namespace dm::view
