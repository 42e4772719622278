#include "tools/dmview/mesh_view.h"

#include <cstdlib>

#include "foundation/alloc.h"
#include "foundation/containers.h"
#include "locator/locator.h"
#include "mesh/context.h"
#include "mesh/mesh.h"
#include "mesh/nodes.h"
#include "mesh/outline.h"
#include "plugin/driver.h"

namespace dm::dmview {

namespace {

struct Colour {
  std::uint8_t r, g, b;
};

constexpr Colour kArm{255, 220, 0};
constexpr Colour kArmUnfitted{255, 128, 0};
constexpr Colour kRowLine{230, 30, 30};
constexpr Colour kColumnLine{40, 90, 255};
constexpr Colour kCovered{150, 150, 150};
constexpr Colour kNode{0, 210, 60};

class Canvas {
 public:
  Canvas(int width, int height, std::vector<std::uint8_t>* rgb)
      : width_(width), height_(height), rgb_(rgb) {}

  void Plot(int x, int y, Colour c) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) {
      return;
    }
    const std::size_t at = (static_cast<std::size_t>(y) * width_ + x) * 3;
    (*rgb_)[at] = c.r;
    (*rgb_)[at + 1] = c.g;
    (*rgb_)[at + 2] = c.b;
  }

  // Bresenham over the part of the segment that can matter; lines that fitted borders give may
  // reach far beyond the image, so the walk is clipped to a box around it.
  void Line(Segment s, Colour c) {
    long long x0 = s.x1, y0 = s.y1, x1 = s.x2, y1 = s.y2;
    if (!Clip(&x0, &y0, &x1, &y1)) {
      return;
    }
    const long long dx = std::llabs(x1 - x0), dy = -std::llabs(y1 - y0);
    const long long sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    long long err = dx + dy;
    for (;;) {
      Plot(static_cast<int>(x0), static_cast<int>(y0), c);
      if (x0 == x1 && y0 == y1) {
        break;
      }
      const long long e2 = 2 * err;
      if (e2 >= dy) {
        err += dy;
        x0 += sx;
      }
      if (e2 <= dx) {
        err += dx;
        y0 += sy;
      }
    }
  }

  void Cross(Point p, Colour c) {
    for (int d = -3; d <= 3; ++d) {
      Plot(p.x + d, p.y, c);
      Plot(p.x, p.y + d, c);
    }
  }

 private:
  // Liang-Barsky against the image rectangle, in doubles, rounded back to pixels.
  bool Clip(long long* x0, long long* y0, long long* x1, long long* y1) const {
    const double ax = static_cast<double>(*x0), ay = static_cast<double>(*y0);
    const double dx = static_cast<double>(*x1) - ax, dy = static_cast<double>(*y1) - ay;
    double t0 = 0.0, t1 = 1.0;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {ax, (width_ - 1) - ax, ay, (height_ - 1) - ay};
    for (int k = 0; k < 4; ++k) {
      if (p[k] == 0.0) {
        if (q[k] < 0.0) {
          return false;
        }
        continue;
      }
      const double t = q[k] / p[k];
      if (p[k] < 0.0) {
        if (t > t1) {
          return false;
        }
        if (t > t0) {
          t0 = t;
        }
      } else {
        if (t < t0) {
          return false;
        }
        if (t < t1) {
          t1 = t;
        }
      }
    }
    *x0 = static_cast<long long>(ax + t0 * dx + 0.5);
    *y0 = static_cast<long long>(ay + t0 * dy + 0.5);
    *x1 = static_cast<long long>(ax + t1 * dx + 0.5);
    *y1 = static_cast<long long>(ay + t1 * dy + 0.5);
    return true;
  }

  int width_;
  int height_;
  std::vector<std::uint8_t>* rgb_;
};

void DrawCandidate(MeshContext* context, Canvas* canvas) {
  const bool fitted = FitOutline(context) && context->mesh != nullptr;
  if (fitted) {
    const int r = context->regionsPerSide;
    for (int row = 0; row < r; ++row) {
      for (int column = 0; column < r; ++column) {
        FitRegion(context, row, column);
      }
    }
    // Nodes are drawn even when the grid could not be completed: the known ones show where the
    // completion gave up.
    ComputeNodes(context);
    const Mesh* mesh = context->mesh;
    for (int line = 1; line <= r; ++line) {
      for (int piece = 0; piece < r; ++piece) {
        const MeshEdge& h = mesh->hEdges[line * MESH_MAX_REGIONS + piece];
        const MeshEdge& v = mesh->vEdges[piece * NODE_GRID_SIDE + line];
        if (h.state != EDGE_UNSET) {
          canvas->Line(h.line, h.state == EDGE_FITTED ? kRowLine : kCovered);
        }
        if (v.state != EDGE_UNSET) {
          canvas->Line(v.line, v.state == EDGE_FITTED ? kColumnLine : kCovered);
        }
      }
    }
    for (int i = 0; i <= r; ++i) {
      for (int j = 0; j <= r; ++j) {
        const Point p = context->nodes[i * NODE_GRID_SIDE + j];
        if (p.x != -1 && p.y != -1) {
          canvas->Cross(p, kNode);
        }
      }
    }
  }
  canvas->Line(context->block.armA, fitted ? kArm : kArmUnfitted);
  canvas->Line(context->block.armB, fitted ? kArm : kArmUnfitted);
  ReleaseMesh(context);
}

}  // namespace

bool DrawMeshView(const dm::imageio::GrayImage& image, std::vector<std::uint8_t>* rgb,
                  std::string* error) {
  if (image.width < 16 || image.height < 16 ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * image.height) {
    *error = "image too small for the mesh stage (needs at least 16 x 16 pixels)";
    return false;
  }
  std::vector<std::uint8_t> pixels = image.pixels;
  std::vector<std::uint8_t> edgeMap(pixels.size());
  RecordArray list;
  if (!RecordArrayInit(&list, static_cast<int>(sizeof(SymbolCandidate)))) {
    *error = "out of memory";
    return false;
  }
  const int located = LocateCandidates(pixels.data(), image.width, image.height, image.width, &list,
                                       edgeMap.data());
  MeshStage stage{pixels.data(), image.width, image.height, image.width, nullptr, 0, nullptr, 0};
  const int count = located == OK ? list.count : 0;
  const int built =
      BuildMeshCandidates(&stage, static_cast<const SymbolCandidate*>(list.data), count);
  RecordArrayRelease(&list);
  if (built != OK) {
    ReleaseMeshStage(&stage);
    *error = "out of memory";
    return false;
  }
  if (BinarizeStageImage(GrayView{pixels.data(), image.width, image.height, image.width}) != OK) {
    ReleaseMeshStage(&stage);
    *error = "the image could not be binarised";
    return false;
  }
  rgb->assign(pixels.size() * 3, 0);
  for (std::size_t k = 0; k < pixels.size(); ++k) {
    const std::uint8_t grey = pixels[k] == 0 ? 40 : 200;
    (*rgb)[3 * k] = grey;
    (*rgb)[3 * k + 1] = grey;
    (*rgb)[3 * k + 2] = grey;
  }
  Canvas canvas(image.width, image.height, rgb);
  for (int k = 0; k < stage.candidateCount; ++k) {
    MeshContext context;
    InitMeshContext(&context, pixels.data(), image.width, image.height, image.width,
                    &stage.candidates[k]);
    DrawCandidate(&context, &canvas);
  }
  ReleaseMeshStage(&stage);
  return true;
}

}  // namespace dm::dmview
