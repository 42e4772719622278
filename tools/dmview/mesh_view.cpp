/*
 * Runs the stage's steps one at a time and copies what each leaves behind into plain findings,
 * which the drawing and text functions then read without touching the stage again. Data goes from
 * grey pixels to located candidates, then to a binarised buffer, then through Follow once per
 * candidate. A single MeshStage is shared by the candidates, while each gets its own MeshContext,
 * set up before Follow and released after it. Failures end up as statuses or flags in the
 * findings, and later steps are skipped.
 */
#include "tools/dmview/mesh_view.h"

#include <cstdio>

#include "foundation/alloc.h"
#include "foundation/containers.h"
#include "locator/locator.h"
#include "mesh/context.h"
#include "mesh/mesh.h"
#include "mesh/mesh_driver.h"
#include "mesh/modulegrid.h"
#include "mesh/nodes.h"
#include "mesh/outline.h"

namespace dm::view {

namespace {

constexpr Rgb kArm{255, 220, 0};
constexpr Rgb kArmUnfitted{255, 128, 0};
constexpr Rgb kRowLine{230, 30, 30};
constexpr Rgb kColumnLine{40, 90, 255};
constexpr Rgb kCovered{150, 150, 150};
constexpr Rgb kNode{0, 210, 60};

void Line(Canvas* canvas, Segment s, Rgb colour) {
  canvas->Line(s.x1, s.y1, s.x2, s.y2, colour);
}

// Expects a context already set up for one candidate. Each early return leaves the remaining
// fields at their defaults, so readers must check outline before the mesh and nodes before the
// vote and sizes.
MeshCandidateFindings Follow(MeshContext* context, MeshStage* stage) {
  MeshCandidateFindings f;
  f.block = context->block;
  f.outline = FitOutline(context) && context->mesh != nullptr;
  if (!f.outline) {
    return f;
  }
  const int r = context->regionsPerSide;
  // Regions are fitted row by row, and the outcome of a single fit is not checked here; what the
  // fits achieved is read from the edge states in the mesh.
  for (int row = 0; row < r; ++row) {
    for (int column = 0; column < r; ++column) {
      FitRegion(context, row, column);
    }
  }
  f.regionsPerSide = r;
  f.modulesPerRegion = context->modulesPerRegion;
  // Copied by value after the fits, because the caller releases the context's mesh as soon as this
  // function returns.
  f.mesh = *context->mesh;
  f.nodes = ComputeNodes(context) == OK;
  // Copied even when ComputeNodes fails, so that a partial grid can be drawn. The source rows are
  // NODE_GRID_SIDE apart, the copy is packed: with r = 2 it holds 9 points, and node (1, 2) moves
  // from index NODE_GRID_SIDE + 2 to index 5.
  for (int i = 0; i <= r; ++i) {
    for (int j = 0; j <= r; ++j) {
      f.nodeGrid.push_back(context->nodes[i * NODE_GRID_SIDE + j]);
    }
  }
  if (!f.nodes) {
    return f;
  }
  f.vote = VoteRegionSize(context->mesh);
  BuildSizeList(context, f.vote);
  // There is no break on success: each listed size is tried, so the findings can show several
  // sizes that decode.
  for (int k = 0; k < context->sizeCount; ++k) {
    MeshSizeTry t;
    t.size = context->sizeList[k];
    uint8* modules = nullptr;
    int side = 0;
    t.extraction = ExtractModuleGrid(context, k, &modules, &side);
    if (t.extraction == OK) {
      t.decoding = DecodeModuleGrid(stage, modules, side);
      // The extracted grid belongs to this loop, and is freed whether or not it decodes.
      DmFree(modules);
      if (t.decoding == OK) {
        // The length is passed explicitly, so zero bytes in the decoded data survive. The stage's
        // buffer is then freed and its fields cleared, so the next size or candidate does not meet
        // a dangling pointer.
        t.text.assign(stage->text, stage->textLength);
        DmFree(stage->text);
        stage->text = nullptr;
        stage->textLength = 0;
      }
    }
    f.sizes.push_back(t);
  }
  return f;
}

}  // namespace

MeshFindings FindWithMesh(const std::uint8_t* pixels, int width, int height) {
  MeshFindings f;
  const std::size_t n = static_cast<std::size_t>(width) * height;
  // Starts as a grey copy and is binarised in place further down. The stage and every context
  // point into this buffer, so it must not be resized while they are in use.
  f.binarised.assign(pixels, pixels + n);
  std::vector<std::uint8_t> grey(pixels, pixels + n);
  std::vector<std::uint8_t> edgeMap(n);
  RecordArray list{};
  RecordArrayInit(&list, static_cast<int>(sizeof(SymbolCandidate)));
  f.locatorStatus = LocateCandidates(grey.data(), width, height, width, &list, edgeMap.data());
  MeshStage stage{f.binarised.data(), width, height, width, nullptr, 0, nullptr, 0};
  // A failed locator counts as zero candidates, whatever the list holds.
  const int count = f.locatorStatus == OK ? list.count : 0;
  // Comes before the binarisation, while the stage's buffer still holds grey levels, and before
  // the located list is released.
  BuildMeshCandidates(&stage, static_cast<const SymbolCandidate*>(list.data), count);
  RecordArrayRelease(&list);
  f.binarizeStatus = BinarizeStageImage(GrayView{f.binarised.data(), width, height, width});
  if (f.binarizeStatus == OK && stage.candidates != nullptr) {
    for (int k = 0; k < stage.candidateCount; ++k) {
      MeshContext context;
      InitMeshContext(&context, f.binarised.data(), width, height, width, &stage.candidates[k]);
      f.candidates.push_back(Follow(&context, &stage));
      ReleaseMesh(&context);
    }
  }
  ReleaseMeshStage(&stage);
  return f;
}

// A negative count means all candidates; a count above the list's size is cut by the loop
// condition.
void DrawMeshView(const MeshFindings& findings, const MeshViewOptions& options, Canvas* canvas) {
  const int drawn =
      options.candidates < 0 ? static_cast<int>(findings.candidates.size()) : options.candidates;
  for (int k = 0; k < drawn && k < static_cast<int>(findings.candidates.size()); ++k) {
    const MeshCandidateFindings& c = findings.candidates[static_cast<std::size_t>(k)];
    if (c.outline) {
      const int r = c.regionsPerSide;
      for (int line = 1; line <= r; ++line) {
        for (int piece = 0; piece < r; ++piece) {
          // The two tables are laid out differently: row lines are indexed line first with a
          // stride of MESH_MAX_REGIONS, column lines piece first with a stride of NODE_GRID_SIDE.
          const MeshEdge& h = c.mesh.hEdges[line * MESH_MAX_REGIONS + piece];
          const MeshEdge& v = c.mesh.vEdges[piece * NODE_GRID_SIDE + line];
          if (h.state != EDGE_UNSET) {
            Line(canvas, h.line, h.state == EDGE_FITTED ? kRowLine : kCovered);
          }
          if (v.state != EDGE_UNSET) {
            Line(canvas, v.line, v.state == EDGE_FITTED ? kColumnLine : kCovered);
          }
        }
      }
      // Known nodes are drawn even when the grid could not be completed: they show where the
      // completion gave up.
      for (const Point& p : c.nodeGrid) {
        if (p.x != -1 && p.y != -1) {
          canvas->Cross(p.x, p.y, 2 + canvas->scale(), kNode);
        }
      }
    }
    // Drawn last, so the arms stay visible over mesh pieces and nodes.
    Line(canvas, c.block.armA, c.outline ? kArm : kArmUnfitted);
    Line(canvas, c.block.armB, c.outline ? kArm : kArmUnfitted);
  }
}

std::string DescribeMeshFindings(const MeshFindings& findings, int candidates) {
  std::string out;
  char line[256];
  std::snprintf(line, sizeof line, "locator %d, binarisation %d, %zu candidates\n",
                findings.locatorStatus, findings.binarizeStatus, findings.candidates.size());
  out += line;
  const int drawn = candidates < 0 ? static_cast<int>(findings.candidates.size()) : candidates;
  for (int k = 0; k < drawn && k < static_cast<int>(findings.candidates.size()); ++k) {
    const MeshCandidateFindings& c = findings.candidates[static_cast<std::size_t>(k)];
    const CandidateBlock& b = c.block;
    std::snprintf(line, sizeof line,
                  "candidate %d: arm A (%d, %d)-(%d, %d), arm B (%d, %d)-(%d, %d)", k, b.armA.x1,
                  b.armA.y1, b.armA.x2, b.armA.y2, b.armB.x1, b.armB.y1, b.armB.x2, b.armB.y2);
    out += line;
    if (!c.outline) {
      out += ": no outline\n";
      continue;
    }
    std::snprintf(line, sizeof line, ": %d x %d regions of %d modules\n", c.regionsPerSide,
                  c.regionsPerSide, c.modulesPerRegion);
    out += line;
    // Module counts of the far borders, '-' unset and 'c' covered.
    const int r = c.regionsPerSide;
    // Pass 0 prints the row lines and pass 1 the column lines, with the same indexing as
    // DrawMeshView. For r = 2 a line could read " | 10 10 | c -": two fitted pieces, then a
    // covered and an unset one.
    for (int kind = 0; kind < 2; ++kind) {
      out += kind == 0 ? "  row lines:   " : "  column lines:";
      for (int l = 1; l <= r; ++l) {
        out += " |";
        for (int p = 0; p < r; ++p) {
          const MeshEdge& e = kind == 0 ? c.mesh.hEdges[l * MESH_MAX_REGIONS + p]
                                        : c.mesh.vEdges[p * NODE_GRID_SIDE + l];
          if (e.state == EDGE_FITTED) {
            std::snprintf(line, sizeof line, " %d", e.moduleCount);
          } else {
            std::snprintf(line, sizeof line, " %s", e.state == EDGE_COVERED ? "c" : "-");
          }
          out += line;
        }
      }
      out += "\n";
    }
    if (!c.nodes) {
      out += "  node grid incomplete\n";
      continue;
    }
    std::snprintf(line, sizeof line, "  vote %d, sizes:", c.vote);
    out += line;
    if (c.sizes.empty()) {
      out += " none";
    }
    for (const MeshSizeTry& t : c.sizes) {
      // Extraction is tested first because decoding keeps its default value when no grid was
      // extracted.
      if (t.extraction != OK) {
        std::snprintf(line, sizeof line, " %d (extraction %d)", t.size, t.extraction);
      } else if (t.decoding != OK) {
        std::snprintf(line, sizeof line, " %d (decoder %d)", t.size, t.decoding);
      } else {
        std::snprintf(line, sizeof line, " %d (decoded %zu bytes)", t.size, t.text.size());
      }
      out += line;
    }
    out += "\n";
  }
  return out;
}

bool DrawMeshView(const dm::imageio::GrayImage& image, std::vector<std::uint8_t>* rgb,
                  std::string* error) {
  // FindWithMesh reads width x height bytes without a check of its own, so the pixel count is
  // compared here first. On refusal *rgb is left untouched.
  if (image.width < 16 || image.height < 16 ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * image.height) {
    *error = "image too small for the mesh stage (it needs at least 16 x 16 pixels)";
    return false;
  }
  const MeshFindings findings = FindWithMesh(image.pixels.data(), image.width, image.height);
  // The canvas is made from the binarised buffer, which is still a grey copy if binarisation
  // failed.
  Canvas canvas(findings.binarised.data(), image.width, image.height, image.width, 1);
  DrawMeshView(findings, MeshViewOptions{-1}, &canvas);
  *rgb = canvas.rgb();
  return true;
}

}  // namespace dm::view
