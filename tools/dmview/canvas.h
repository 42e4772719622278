// An RGB picture of a grey image, enlarged by a whole factor, to draw a stage's findings on.
// Drawing takes image coordinates (pixel (x, y) is the cell of its centre) and clips silently.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dm::view {

struct Rgb {
  std::uint8_t r, g, b;
};

class Canvas {
 public:
  // The grey image, dimmed so that marks stand out, each pixel a scale x scale cell.
  Canvas(const std::uint8_t* grey, int width, int height, int stride, int scale);

  int width() const { return width_ * scale_; }
  int height() const { return height_ * scale_; }
  int scale() const { return scale_; }
  const std::vector<std::uint8_t>& rgb() const { return rgb_; }

  // Fills the cell of image pixel (x, y).
  void Cell(int x, int y, Rgb colour);
  // A line between the centres of two image pixels, `thickness` canvas pixels wide.
  void Line(double x1, double y1, double x2, double y2, Rgb colour, int thickness = 1);
  // A filled square of side 2 * radius + 1 canvas pixels around an image pixel's centre.
  void Dot(double x, double y, int radius, Rgb colour);
  // A diagonal cross of arm `radius` canvas pixels.
  void Cross(double x, double y, int radius, Rgb colour);

  bool WritePng(const std::string& path, std::string* error) const;

 private:
  void Put(int cx, int cy, Rgb colour);
  double CanvasX(double x) const { return (x + 0.5) * scale_; }
  double CanvasY(double y) const { return (y + 0.5) * scale_; }

  int width_;
  int height_;
  int scale_;
  std::vector<std::uint8_t> rgb_;
};

// A scale that makes a picture of at least about 640 pixels across, at most 4.
int AutoScale(int width, int height);

}  // namespace dm::view
