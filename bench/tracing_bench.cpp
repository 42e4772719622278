// The first decoding stage over whole image sets, with the locator's candidates and edge map
// prepared beforehand: the stage itself, and the working-map copies it makes (one per candidate
// tried) on their own, so that their share of the stage's time shows.
//
// Sets: "cluttered" (the scene set's category) and "corpus" (the image corpus, read from
// $DM_CORPUS or ../shared/corpus beside the source tree; skipped when neither is there or the
// image loaders are not built in).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/alloc.h"
#include "foundation/containers.h"
#include "locator/locator.h"
#include "testkit/sceneset.h"
#include "tracing/tracing.h"
#if defined(DM_BENCH_IMAGEIO)
#include "tools/imageio/imageio.h"
#endif

namespace {

// One image with its locator output, held by value so that the timed loops only read it; `pixels`
// and `edges` are row-packed with a stride equal to `width`, one byte per pixel.
struct Prepared {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
  std::vector<std::uint8_t> edges;
  std::vector<dm::SymbolCandidate> candidates;
  int copies = 0;  // working maps the stage fills: candidates up to and including the decoded one
};

// An empty `images` means there is nothing to run; `error` then holds the reason if one was
// recorded. The two totals sum over `images` and are divided by its size in Report.
struct ImageSet {
  std::vector<Prepared> images;
  std::string error;
  long long candidates = 0;
  long long copies = 0;
};

// Takes over the pixels and appends one entry. If the record array cannot be set up, the set stays
// unchanged; if the locator fails, the image is still added, with no candidates and no copies, and
// so counts in the averages.
void Add(ImageSet* set, int width, int height, std::vector<std::uint8_t> pixels) {
  Prepared p;
  p.width = width;
  p.height = height;
  p.pixels = std::move(pixels);
  p.edges.assign(p.pixels.size(), 0);
  dm::RecordArray list;
  if (!dm::RecordArrayInit(&list, static_cast<int>(sizeof(dm::SymbolCandidate)))) {
    return;
  }
  if (dm::LocateCandidates(p.pixels.data(), width, height, width, &list, p.edges.data()) ==
      dm::OK) {
    const auto* c = static_cast<const dm::SymbolCandidate*>(list.data);
    // Copied out because the records live in `list`, which is released just below.
    p.candidates.assign(c, c + list.count);
  }
  dm::RecordArrayRelease(&list);
  // The copies one run makes: every candidate on failure, those up to the decoded one else.
  p.copies = static_cast<int>(p.candidates.size());
  // The stage is run on ever longer prefixes of the candidates, and the first prefix that decodes
  // ends at the decoding candidate. With five candidates of which the third decodes, k = 1 and 2
  // fail and k = 3 sets `copies` to 3; if none decodes, it stays 5.
  for (int k = 1; k <= static_cast<int>(p.candidates.size()); ++k) {
    dm::TracedSymbol traced{};
    if (dm::DecodeByTracing(p.pixels.data(), width, height, width, p.edges.data(),
                            p.candidates.data(), k, &traced) == dm::OK) {
      dm::DmFree(traced.text);
      dm::DmFree(traced.modules);
      p.copies = k;
      break;
    }
  }
  // The totals are taken before `p` is moved into the set.
  set->candidates += static_cast<long long>(p.candidates.size());
  set->copies += p.copies;
  set->images.push_back(std::move(p));
}

std::string CorpusDir() {
  if (const char* env = std::getenv("DM_CORPUS")) {
    return env;
  }
  return std::string(DM_SOURCE_DIR) + "/../shared/corpus";
}

// Files or scenes that fail to load or render are passed over, so a set can come back shorter than
// its source, or empty.
ImageSet LoadSet(const std::string& name) {
  ImageSet set;
  if (name == "corpus") {
#if defined(DM_BENCH_IMAGEIO)
    const std::filesystem::path root = CorpusDir();
    std::error_code ec;
    if (!std::filesystem::is_directory(root, ec)) {
      set.error = "no corpus at " + root.string() + " (set DM_CORPUS)";
      return set;
    }
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root, ec)) {
      if (entry.path().extension() == ".png") {
        files.push_back(entry.path());
      }
    }
    // Directory iteration has no specified order; sorting keeps the image order the same from run
    // to run.
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
      dm::imageio::GrayImage image;
      std::string error;
      if (dm::imageio::LoadImageFile(file.string(), &image, &error)) {
        Add(&set, image.width, image.height, std::move(image.pixels));
      }
    }
#else
    set.error = "image loaders not built in";
#endif
    return set;
  }
  std::vector<dm::testkit::SceneCase> cases;
  if (!dm::testkit::SceneSetCategory(name, &cases, &set.error)) {
    return set;
  }
  for (const auto& c : cases) {
    dm::testkit::Scene scene;
    if (dm::testkit::RenderSceneCase(c, &scene, &set.error)) {
      Add(&set, scene.image.width, scene.image.height, std::move(scene.image.pixels));
    }
  }
  return set;
}

// The first call loads both sets, whichever is asked for; callers make it before their timing
// loop, so loading is not measured. Any name but "corpus" gives the cluttered set.
const ImageSet& Set(const std::string& name) {
  static ImageSet cluttered = LoadSet("cluttered");
  static ImageSet corpus = LoadSet("corpus");
  return name == "corpus" ? corpus : cluttered;
}

// Divides by the number of images, so callers must have turned away an empty set first.
void Report(benchmark::State& state, const ImageSet& set) {
  const double images = static_cast<double>(set.images.size());
  state.counters["images"] = images;
  state.counters["candidates_per_image"] = static_cast<double>(set.candidates) / images;
  state.counters["copies_per_image"] = static_cast<double>(set.copies) / images;
  // Inverted rate, giving seconds per image: 20 images over 10 iterations in 4 s is 4 / 200 = 0.02
  // s.
  state.counters["per_image"] = benchmark::Counter(
      images, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// One iteration decodes the whole set, and freeing the results is part of the measured time.
void BM_FirstStage(benchmark::State& state, const std::string& name) {
  const ImageSet& set = Set(name);
  if (set.images.empty()) {
    state.SkipWithError(set.error.empty() ? "no images" : set.error.c_str());
    return;
  }
  for (auto _ : state) {
    for (const Prepared& p : set.images) {
      dm::TracedSymbol traced{};
      const int status =
          dm::DecodeByTracing(p.pixels.data(), p.width, p.height, p.width, p.edges.data(),
                              p.candidates.data(), static_cast<int>(p.candidates.size()), &traced);
      if (status == dm::OK) {
        dm::DmFree(traced.text);
        dm::DmFree(traced.modules);
      }
      benchmark::DoNotOptimize(status);
    }
  }
  Report(state, set);
}

// Only the working-map copies of the same runs.
void BM_WorkingMapCopies(benchmark::State& state, const std::string& name) {
  const ImageSet& set = Set(name);
  if (set.images.empty()) {
    state.SkipWithError(set.error.empty() ? "no images" : set.error.c_str());
    return;
  }
  std::size_t largest = 0;
  for (const Prepared& p : set.images) {
    largest = std::max(largest, p.edges.size());
  }
  // Sized once for the largest edge map, so the timed loop copies without allocating.
  std::vector<std::uint8_t> work(largest);
  for (auto _ : state) {
    for (const Prepared& p : set.images) {
      for (int k = 0; k < p.copies; ++k) {
        std::memcpy(work.data(), p.edges.data(), p.edges.size());
        // A compiler barrier, so that a copy overwritten by the next one is not treated as dead.
        benchmark::ClobberMemory();
      }
    }
  }
  // Same divisor as in BM_FirstStage, so the ratio of the two `per_image` figures is the copies'
  // share of the stage.
  Report(state, set);
}

BENCHMARK_CAPTURE(BM_FirstStage, cluttered, std::string("cluttered"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WorkingMapCopies, cluttered, std::string("cluttered"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FirstStage, corpus, std::string("corpus"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WorkingMapCopies, corpus, std::string("corpus"))
    ->Unit(benchmark::kMillisecond);

}  // namespace
