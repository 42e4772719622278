// The second decoding stage over the scene set's bent category, with the locator's candidates
// found and the image binarised beforehand: the whole stage per image, and for one bent 64 x 64
// symbol its steps on their own (the mesh fit, one module grid extraction).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "foundation/alloc.h"
#include "foundation/containers.h"
#include "locator/locator.h"
#include "mesh/context.h"
#include "mesh/mesh_driver.h"
#include "mesh/modulegrid.h"
#include "testkit/encoder.h"
#include "testkit/sceneset.h"

namespace {

// Turns rendered scenes into the binarised image and candidate list that the mesh code takes, and
// caches them in function-level statics so that rendering, locating and binarising stay out of the
// timed loops. The timed functions borrow the cached pixels. The whole-stage benchmark gives each
// image a fresh copy of its candidates; the two single-step ones work on the first candidate of
// one symbol. For those the order is fixed: initialise the context, fit the mesh, extract,
// release.
struct Prepared {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> binarised;
  std::vector<dm::MeshCandidate> candidates;
};

// The locator gets the grey pixels; binarisation works on a separate copy taken from the scene
// afterwards, so it cannot affect the candidates.
Prepared Prepare(const dm::testkit::Scene& scene) {
  Prepared p;
  p.width = scene.image.width;
  p.height = scene.image.height;
  std::vector<std::uint8_t> grey = scene.image.pixels;
  std::vector<std::uint8_t> edgeMap(grey.size());
  dm::RecordArray list{};
  dm::RecordArrayInit(&list, static_cast<int>(sizeof(dm::SymbolCandidate)));
  const int located =
      dm::LocateCandidates(grey.data(), p.width, p.height, p.width, &list, edgeMap.data());
  dm::MeshStage stage{nullptr, 0, 0, 0, nullptr, 0, nullptr, 0};
  // If locating failed, a count of 0 is passed, so whatever the list holds is not used.
  dm::BuildMeshCandidates(&stage, static_cast<const dm::SymbolCandidate*>(list.data),
                          located == dm::OK ? list.count : 0);
  if (stage.candidates != nullptr) {
    // Copied out before the stage that holds the array is released below.
    p.candidates.assign(stage.candidates, stage.candidates + stage.candidateCount);
  }
  dm::ReleaseMeshStage(&stage);
  dm::RecordArrayRelease(&list);
  p.binarised = scene.image.pixels;
  dm::BinarizeStageImage(dm::GrayView{p.binarised.data(), p.width, p.height, p.width});
  return p;
}

const std::vector<Prepared>& BentSet() {
  static const std::vector<Prepared> set = [] {
    std::vector<Prepared> out;
    std::vector<dm::testkit::SceneCase> cases;
    std::string error;
    dm::testkit::SceneSetCategory("bent", &cases, &error);
    for (const auto& c : cases) {
      dm::testkit::Scene scene;
      // A scene that fails to render is left out, so the "images" counter gives the number
      // actually prepared.
      if (dm::testkit::RenderSceneCase(c, &scene, &error)) {
        out.push_back(Prepare(scene));
      }
    }
    return out;
  }();
  return set;
}

// The scene has to yield at least one candidate, because both single-step benchmarks take
// candidates[0].
const Prepared& Bent64() {
  static const Prepared prepared = [] {
    dm::testkit::Modules symbol;
    dm::testkit::EncodeText("WRAPPED ROUND A CAN 64", dm::testkit::Scheme::Ascii, &symbol, 64, 64);
    dm::testkit::SceneParams params;
    params.moduleSize = 5.0;
    params.bendDegrees = 50.0;
    params.quietZone = 3.0;
    params.blurSigma = 0.4;
    params.noiseSigma = 1.5;
    dm::testkit::Scene scene;
    dm::testkit::RenderScene(symbol, params, &scene);
    return Prepare(scene);
  }();
  return prepared;
}

// The stage over every bent scene; the image is binarised once beforehand, as the stage only
// reads it after that.
void BM_MeshStageBentCategory(benchmark::State& state) {
  const auto& set = BentSet();
  int decoded = 0;
  for (auto _ : state) {
    // Reset for each pass, so the counter is the number of images decoded in one pass and does not
    // grow with the iterations.
    decoded = 0;
    for (const Prepared& p : set) {
      // The stage takes a mutable array, so it works on a copy and each pass starts from the same
      // candidates. The copying is part of the measured time.
      std::vector<dm::MeshCandidate> candidates = p.candidates;
      dm::MeshStage stage{const_cast<std::uint8_t*>(p.binarised.data()),
                          p.width,
                          p.height,
                          p.width,
                          nullptr,
                          0,
                          candidates.data(),
                          static_cast<int>(candidates.size())};
      if (dm::DecodeByMesh(&stage) == dm::OK) {
        ++decoded;
      }
      // Only the text is freed here: the pixels and the candidates belong to vectors.
      dm::DmFree(stage.text);
    }
  }
  state.counters["images"] = static_cast<double>(set.size());
  state.counters["decoded"] = decoded;
}
BENCHMARK(BM_MeshStageBentCategory)->Unit(benchmark::kMillisecond);

void BM_FitCandidateMeshBent64(benchmark::State& state) {
  const Prepared& p = Bent64();
  for (auto _ : state) {
    // A new context for each iteration makes each fit start from scratch; its set-up and release
    // are timed along with the fit.
    dm::MeshContext context;
    dm::InitMeshContext(&context, p.binarised.data(), p.width, p.height, p.width, &p.candidates[0]);
    benchmark::DoNotOptimize(dm::FitCandidateMesh(&context));
    dm::ReleaseMesh(&context);
  }
}
BENCHMARK(BM_FitCandidateMeshBent64)->Unit(benchmark::kMicrosecond);

void BM_ExtractModuleGridBent64(benchmark::State& state) {
  const Prepared& p = Bent64();
  dm::MeshContext context;
  dm::InitMeshContext(&context, p.binarised.data(), p.width, p.height, p.width, &p.candidates[0]);
  // Fitted once outside the loop, so that the loop times repeated extractions from the same mesh.
  if (dm::FitCandidateMesh(&context) != dm::OK) {
    state.SkipWithError("the mesh does not fit");
    dm::ReleaseMesh(&context);
    return;
  }
  for (auto _ : state) {
    std::uint8_t* modules = nullptr;
    int side = 0;
    benchmark::DoNotOptimize(dm::ExtractModuleGrid(&context, 0, &modules, &side));
    // Each extraction hands over a new module array, which would pile up over the iterations if it
    // were not freed here.
    dm::DmFree(modules);
  }
  dm::ReleaseMesh(&context);
}
BENCHMARK(BM_ExtractModuleGridBent64)->Unit(benchmark::kMicrosecond);

}  // namespace
