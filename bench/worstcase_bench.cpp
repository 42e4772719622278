// Worst-case cost of one decode: images made to give the locator and both stages as much work
// as possible (noise, checkerboards at several pitches, dense text-like marks, many small solid
// squares, short periodic row patterns the decode fuzzer found slow, nested L shapes and tiled
// symbols damaged beyond correction), at 0.3, 1, 4 and 16 megapixels. None holds a readable
// symbol, so a call normally runs the locator, the first stage on every candidate it is given
// and then the second stage; a false reading would end a call early and only make its figure
// smaller.
//
// Each benchmark reports, beside the time of one decode through the entry:
//   candidates     the locator's candidates (LocateCandidates called on its own)
//   locate_s       seconds of that call
//   peak_MiB       the peak resident memory the decode added, from the high-water mark of a
//                  child process that decodes the image once
//   first_stage_s  seconds of the locator and the first stage alone, over the candidates the
//                  decode hands it (at most MaxCandidates)
//   two_stage_s_per_MP  seconds per megapixel of the locator and the first two stages alone,
//                  as a decode for one symbol runs them (the third stage off)
//   s_per_MP       seconds per megapixel of one decode
// With $DM_WORST_TWO_STAGES set, only the locator and the first two stages run (the figures of
// those alone, and a profile of them without the third stage's share), and s_per_MP is theirs.
// Each decode gets $DM_WORST_BUDGET_S seconds (10 by default): one still busy then is stopped and
// labelled "over the budget", with the budget as its lower bound. A size whose decode would take
// longer than the budget, at the time per candidate measured on the next smaller size, is not
// run: it is labelled "projected" and reports its candidates and the projected seconds per
// megapixel (a lower bound where the time per candidate grows with the image).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "foundation/alloc.h"
#include "foundation/containers.h"
#include "locator/locator.h"
#include "pipeline/pipeline.h"
#include "plugin/plugin.h"
#include "testkit/encoder.h"
#include "testkit/scene.h"
#include "tracing/tracing.h"

namespace {

using dm::testkit::Rng;

enum class Pattern { Noise, Checker, Text, Squares, FuzzRows, FuzzStride, NestedL, Damaged };

struct Size {
  const char* name;
  int width;
  int height;
};

const Size kSizes[] = {
    {"0.3MP", 640, 480}, {"1MP", 1024, 1024}, {"4MP", 2048, 2048}, {"16MP", 4096, 4096}};

std::vector<std::uint8_t> Paper(int width, int height) {
  return std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height, 230);
}

void FillRect(std::vector<std::uint8_t>* px, int width, int height, int x0, int y0, int w, int h,
              std::uint8_t value) {
  for (int y = std::max(0, y0); y < std::min(height, y0 + h); ++y) {
    for (int x = std::max(0, x0); x < std::min(width, x0 + w); ++x) {
      (*px)[static_cast<std::size_t>(y) * width + x] = value;
    }
  }
}

// One 24 x 24 symbol, modules `moduleSize` pixels, with half its codewords inverted (beyond what
// its error correction can repair), on paper with a quiet zone: the tile of Pattern::Damaged.
dm::testkit::GreyImage DamagedTile(int moduleSize) {
  dm::testkit::Modules symbol;
  dm::testkit::GreyImage tile;
  if (!dm::testkit::EncodeText("WORSTCASE-DAMAGED-0123456789", dm::testkit::Scheme::Ascii, &symbol,
                               24, 24)) {
    return tile;
  }
  std::vector<int> positions;
  for (int i = 0; i < dm::testkit::SymbolTotalCodewords(24, 24); i += 2) {
    positions.push_back(i);
  }
  dm::testkit::CorruptCodewords(&symbol, positions);
  dm::testkit::SceneParams params;
  params.moduleSize = moduleSize;
  params.quietZone = 3.0;
  dm::testkit::Scene scene;
  if (dm::testkit::RenderScene(symbol, params, &scene)) {
    tile = scene.image;
  }
  return tile;
}

// `param`: the checkerboard's pitch, the squares' side, the nested Ls' bar width, the damaged
// symbols' module size.
std::vector<std::uint8_t> MakeImage(Pattern pattern, int param, int width, int height) {
  Rng rng(0x5eed0000u + static_cast<unsigned>(pattern) * 131u + static_cast<unsigned>(param));
  std::vector<std::uint8_t> px = Paper(width, height);
  switch (pattern) {
    case Pattern::Noise:
      for (std::uint8_t& v : px) {
        v = static_cast<std::uint8_t>(rng.Below(256));
      }
      break;
    case Pattern::Checker:
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
          px[static_cast<std::size_t>(y) * width + x] = ((x / param + y / param) % 2) ? 20 : 230;
        }
      }
      break;
    case Pattern::Text:
      // Lines of glyphs `param` pixels high and 2/3 as wide, of random strokes a tenth as thick,
      // with small gaps: a dense label in a large type, whose strokes are long enough for the
      // locator's segments.
      {
        const int h = param;
        const int w = param * 2 / 3;
        const int t = std::max(1, param / 10);
        for (int line = 2; line + h + 2 < height; line += h + h / 3) {
          for (int x = 2; x + w < width; x += w + t + 1) {
            if (rng.Chance(0.15)) {
              continue;  // a space
            }
            for (int stroke = 0; stroke < 3; ++stroke) {
              if (rng.Chance(0.5)) {
                FillRect(&px, width, height, x + rng.Below(w - t + 1), line, t, h, 25);
              } else {
                FillRect(&px, width, height, x, line + rng.Below(h - t + 1), w, t, 25);
              }
            }
          }
        }
      }
      break;
    case Pattern::Squares:
      // Solid dark squares on a grid twice their side: every square offers four L corners.
      for (int y = param; y + param < height; y += 2 * param) {
        for (int x = param; x + param < width; x += 2 * param) {
          FillRect(&px, width, height, x, y, param, param, 20);
        }
      }
      break;
    case Pattern::FuzzRows: {
      // The pixels of a 17-byte fuzz input: 12 bytes repeated over rows of 758 bytes, 503 of
      // them image; a decode of its 503 x 56 pixels took over a second.
      static const std::uint8_t kBytes[12] = {254, 255, 0, 17, 255, 255, 255, 43, 34, 0, 191, 0};
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
          const std::size_t i = static_cast<std::size_t>(y % 56) * 758 + (x % 503);
          px[static_cast<std::size_t>(y) * width + x] = kBytes[i % 12];
        }
      }
      break;
    }
    case Pattern::FuzzStride: {
      // The same 12 bytes laid over the whole buffer with a row stride of 2 (mod 12), as the
      // fuzzer's buffer is, without the seams of the 503 x 56 tiles.
      static const std::uint8_t kBytes[12] = {254, 255, 0, 17, 255, 255, 255, 43, 34, 0, 191, 0};
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
          px[static_cast<std::size_t>(y) * width + x] = kBytes[(2 * y + x) % 12];
        }
      }
      break;
    }
    case Pattern::NestedL:
      // Ls nested about the image's lower left corner, bars `param` wide with gaps as wide: every
      // vertical edge pairs with every horizontal one below its top.
      for (int k = 0; (2 * k + 1) * param < std::min(width, height); ++k) {
        const int inset = 2 * k * param;
        FillRect(&px, width, height, inset, 0, param, height - inset, 20);
        FillRect(&px, width, height, inset, height - inset - param, width - inset, param, 20);
      }
      break;
    case Pattern::Damaged: {
      // The damaged symbol tiled over the image: many perfect finder patterns, none readable.
      const dm::testkit::GreyImage tile = DamagedTile(param);
      if (tile.width <= 0 || tile.height <= 0) {
        break;
      }
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
          px[static_cast<std::size_t>(y) * width + x] = tile.at(x % tile.width, y % tile.height);
        }
      }
      break;
    }
  }
  return px;
}

// The locator's candidates, and the seconds it took to find them.
int CountCandidates(const std::vector<std::uint8_t>& px, int width, int height, double* seconds) {
  dm::RecordArray list;
  if (!dm::RecordArrayInit(&list, static_cast<int>(sizeof(dm::SymbolCandidate)))) {
    return -1;
  }
  std::vector<std::uint8_t> edges(px.size());
  const auto start = std::chrono::steady_clock::now();
  const int status = dm::LocateCandidates(px.data(), width, height, width, &list, edges.data());
  *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const int count = status == dm::OK ? list.count : 0;
  dm::RecordArrayRelease(&list);
  return count;
}

int DecodeOnce(std::vector<std::uint8_t> px, int width, int height) {
  ImageDesc image{};
  image.magic = DM2D_IMAGE_MAGIC;
  image.version = DM2D_IMAGE_VERSION;
  image.width = static_cast<std::uint32_t>(width);
  image.height = static_cast<std::uint32_t>(height);
  image.stride = image.width;
  image.pixels = px.data();
  DecodeResult* results = nullptr;
  int count = 0;
  const PluginDescriptor* d = dm::PluginDescriptorRecord();
  const int status = d->Decode(nullptr, nullptr, &image, &results, &count);
  if (status == DM2D_OK) {
    d->ReleaseResults(results, count);
  }
  return status;
}

// VmRSS or VmHWM of this process from /proc, in KiB; -1 when unreadable.
long ProcStatusKiB(const char* field) {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) {
    return -1;
  }
  char line[256];
  long value = -1;
  const std::size_t n = std::strlen(field);
  while (std::fgets(line, sizeof(line), f) != nullptr) {
    if (std::strncmp(line, field, n) == 0 && line[n] == ':') {
      value = std::strtol(line + n + 1, nullptr, 10);
      break;
    }
  }
  std::fclose(f);
  return value;
}

struct ChildDecode {
  bool finished = false;
  double seconds = 0;
  double peakMiB = -1;
};

// One decode in a child process, given at most `budget` seconds: its time, and the resident
// memory it added at its peak (the child holds the image and its copy before it starts, hands
// freed heap pages back and resets its high-water mark). A child still busy at the end of the
// budget is killed.
ChildDecode DecodeInChild(const std::vector<std::uint8_t>& px, int width, int height,
                          double budget) {
  ChildDecode result;
  int pipeFds[2];
  if (pipe(pipeFds) != 0) {
    return result;
  }
  const pid_t child = fork();
  if (child < 0) {
    close(pipeFds[0]);
    close(pipeFds[1]);
    return result;
  }
  if (child == 0) {
    close(pipeFds[0]);
    std::vector<std::uint8_t> copy = px;
    // Touch the copy so that it is resident before the measurement starts.
    for (std::size_t i = 0; i < copy.size(); i += 4096) {
      copy[i] = px[i];
    }
    // Heap pages freed by earlier benchmarks stay resident and would hide the decode's own;
    // hand them back, and keep large blocks mapped afresh, before the mark is reset.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    malloc_trim(0);
    double figures[2] = {0, -1};
    std::FILE* clear = std::fopen("/proc/self/clear_refs", "w");
    const bool cleared = clear != nullptr && std::fputs("5", clear) >= 0 && std::fclose(clear) == 0;
    const long before = ProcStatusKiB("VmRSS");
    const auto start = std::chrono::steady_clock::now();
    DecodeOnce(std::move(copy), width, height);
    figures[0] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (cleared) {
      figures[1] = static_cast<double>(ProcStatusKiB("VmHWM") - before) / 1024.0;
    }
    const ssize_t written = write(pipeFds[1], figures, sizeof(figures));
    _exit(written == static_cast<ssize_t>(sizeof(figures)) ? 0 : 1);
  }
  close(pipeFds[1]);
  pollfd wait{pipeFds[0], POLLIN, 0};
  double figures[2] = {0, -1};
  if (poll(&wait, 1, static_cast<int>(budget * 1000)) == 1 &&
      read(pipeFds[0], figures, sizeof(figures)) == static_cast<ssize_t>(sizeof(figures))) {
    result.finished = true;
    result.seconds = figures[0];
    result.peakMiB = figures[1];
  } else {
    kill(child, SIGKILL);
  }
  close(pipeFds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return result;
}

// Seconds of the locator and the first stage alone over the candidates a decode gives it.
double FirstStageSeconds(const std::vector<std::uint8_t>& px, int width, int height) {
  dm::RecordArray list;
  if (!dm::RecordArrayInit(&list, static_cast<int>(sizeof(dm::SymbolCandidate)))) {
    return -1;
  }
  std::vector<std::uint8_t> edges(px.size());
  const auto start = std::chrono::steady_clock::now();
  if (dm::LocateCandidates(px.data(), width, height, width, &list, edges.data()) == dm::OK) {
    dm::TracedSymbol traced{};
    if (dm::DecodeByTracing(px.data(), width, height, width, edges.data(),
                            static_cast<const dm::SymbolCandidate*>(list.data),
                            std::min(list.count, dm::MaxCandidates(width, height)),
                            &traced) == dm::OK) {
      dm::DmFree(traced.text);
      dm::DmFree(traced.modules);
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  dm::RecordArrayRelease(&list);
  return seconds;
}

// Seconds of the locator and the first two stages, as the pipeline runs them for one symbol with
// the third stage off.
double TwoStageSeconds(const std::vector<std::uint8_t>& px, int width, int height) {
  std::vector<std::uint8_t> copy = px;
  const dm::GrayView image{copy.data(), width, height, width};
  dm::PipelineOptions options;
  options.stages = dm::STAGE_FIRST | dm::STAGE_SECOND;
  options.maxSymbols = 1;
  dm::PipelineOutput out{};
  const auto start = std::chrono::steady_clock::now();
  dm::RunPipeline(image, options, &out);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  dm::ReleasePipelineOutput(&out);
  return seconds;
}

// Seconds per candidate of the last decode of each pattern, to project the larger sizes of the
// costly patterns instead of running them.
std::map<std::string, double>& SecondsPerCandidate() {
  static std::map<std::string, double> table;
  return table;
}

double BudgetSeconds() {
  const char* env = std::getenv("DM_WORST_BUDGET_S");
  return env != nullptr ? std::atof(env) : 10.0;
}

void BM_WorstCase(benchmark::State& state, const std::string& name, Pattern pattern, int param,
                  Size size) {
  const std::vector<std::uint8_t> px = MakeImage(pattern, param, size.width, size.height);
  const double megapixels = static_cast<double>(size.width) * size.height / 1e6;
  if (std::getenv("DM_WORST_TWO_STAGES") != nullptr) {
    double seconds = 0;
    long long runs = 0;
    for (auto _ : state) {
      seconds += TwoStageSeconds(px, size.width, size.height);
      ++runs;
    }
    state.counters["s_per_MP"] = runs > 0 ? seconds / runs / megapixels : 0;
    return;
  }
  double locateSeconds = 0;
  const int candidates = CountCandidates(px, size.width, size.height, &locateSeconds);
  state.counters["candidates"] = candidates;
  state.counters["locate_s"] = locateSeconds;
  const auto known = SecondsPerCandidate().find(name);
  if (known != SecondsPerCandidate().end() && known->second * candidates > BudgetSeconds()) {
    // Projected from the smaller size: the candidates, and the time each cost there.
    for (auto _ : state) {
    }
    state.counters["s_per_MP"] = known->second * candidates / megapixels;
    state.SetLabel("projected, not run");
    return;
  }
  const ChildDecode probe = DecodeInChild(px, size.width, size.height, BudgetSeconds());
  if (!probe.finished) {
    // Still busy at the end of the budget: the budget is a lower bound, and a larger size of
    // the pattern is projected from it.
    for (auto _ : state) {
    }
    state.counters["s_per_MP"] = BudgetSeconds() / megapixels;
    state.SetLabel("over the budget, stopped");
    if (candidates > 0) {
      SecondsPerCandidate()[name] = BudgetSeconds() / candidates;
    }
    return;
  }
  state.counters["peak_MiB"] = probe.peakMiB;
  state.counters["first_stage_s"] = FirstStageSeconds(px, size.width, size.height);
  state.counters["two_stage_s_per_MP"] = TwoStageSeconds(px, size.width, size.height) / megapixels;
  double seconds = 0;
  long long runs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<std::uint8_t> copy = px;
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(DecodeOnce(std::move(copy), size.width, size.height));
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ++runs;
  }
  const double perRun = runs > 0 ? seconds / runs : 0;
  state.counters["s_per_MP"] = perRun / megapixels;
  if (candidates > 0) {
    SecondsPerCandidate()[name] = perRun / candidates;
  }
}

struct PatternCase {
  const char* name;
  Pattern pattern;
  int param;
};

const PatternCase kPatterns[] = {
    {"noise", Pattern::Noise, 0},           {"checker1", Pattern::Checker, 1},
    {"checker2", Pattern::Checker, 2},      {"checker4", Pattern::Checker, 4},
    {"checker8", Pattern::Checker, 8},      {"checker16", Pattern::Checker, 16},
    {"text10", Pattern::Text, 10},          {"text30", Pattern::Text, 30},
    {"squares6", Pattern::Squares, 6},      {"squares24", Pattern::Squares, 24},
    {"squares40", Pattern::Squares, 40},    {"fuzzrows", Pattern::FuzzRows, 0},
    {"fuzzstride", Pattern::FuzzStride, 0}, {"nestedL8", Pattern::NestedL, 8},
    {"damaged6", Pattern::Damaged, 6},
};

[[maybe_unused]] const bool kRegistered = [] {
  for (const Size& size : kSizes) {
    for (const PatternCase& p : kPatterns) {
      auto* b = benchmark::RegisterBenchmark(
          (std::string("BM_WorstCase/") + p.name + "/" + size.name).c_str(),
          [p, size](benchmark::State& state) {
            BM_WorstCase(state, p.name, p.pattern, p.param, size);
          });
      b->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
      // Medians of three where a run is short, one run of the large ones; set here, so that a
      // --benchmark_repetitions meant for the other suites does not multiply runs of minutes.
      if (static_cast<long>(size.width) * size.height <= 1024 * 1024) {
        b->Repetitions(3)->ReportAggregatesOnly(true);
      } else {
        b->Repetitions(1);
      }
    }
  }
  return true;
}();

}  // namespace
