// The mesh stage's view of an image: for each located candidate, the mesh of data-region
// borders that the second decoding stage fits over it, the node grid and the sizes it tried,
// drawn over the image as that stage sees it (binarised).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mesh/mesh_record.h"
#include "tools/dmview/canvas.h"
#include "tools/imageio/imageio.h"

namespace dm::view {

struct MeshSizeTry {
  int size = 0;        // modules per region side
  int extraction = 0;  // status of the module grid extraction
  int decoding = 0;    // the symbol decoder's status (when extracted)
  std::string text;    // the decoded bytes, when decoded
};

struct MeshCandidateFindings {
  CandidateBlock block{};  // the candidate's L as the stage receives it
  bool outline = false;    // the outline was fitted
  int regionsPerSide = 0;
  int modulesPerRegion = 0;
  Mesh mesh{};                  // after the region fits (valid when outline)
  bool nodes = false;           // the node grid was completed
  std::vector<Point> nodeGrid;  // (R + 1) x (R + 1), row-major, (-1, -1) missing
  int vote = 0;
  std::vector<MeshSizeTry> sizes;  // in the order tried
};

struct MeshFindings {
  int locatorStatus = 0;
  int binarizeStatus = 0;
  std::vector<std::uint8_t> binarised;            // height x width, the stage's two-level image
  std::vector<MeshCandidateFindings> candidates;  // in the locator's order
};

// Locates the candidates in a width x height grey image (row length `width`), binarises a copy
// as the second stage does and follows the stage through every candidate, whether or not an
// earlier one decoded.
MeshFindings FindWithMesh(const std::uint8_t* pixels, int width, int height);

struct MeshViewOptions {
  int candidates = 3;  // candidates drawn, in list order; -1 for all
};

// Draws on a canvas made from findings.binarised: each candidate's arms (yellow; orange when no
// outline was fitted), fitted row-line pieces (red), fitted column-line pieces (blue), pieces
// covered by a region spanning more than one (grey) and the nodes (green crosses).
void DrawMeshView(const MeshFindings& findings, const MeshViewOptions& options, Canvas* canvas);

// A text account: one block per candidate drawn, with the module counts of every far border.
std::string DescribeMeshFindings(const MeshFindings& findings, int candidates);

// The whole view in one call, at one canvas pixel per image pixel: *rgb receives width x height
// x 3 bytes. False with a one-line *error for an image the stage refuses (under 16 pixels a
// side).
bool DrawMeshView(const dm::imageio::GrayImage& image, std::vector<std::uint8_t>* rgb,
                  std::string* error);

}  // namespace dm::view
