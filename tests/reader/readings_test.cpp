// Every reading of the scene set, pinned: a change meant to leave the results alone (a faster
// form of a step) must give the same symbols at the same corners from the same stage on every
// scene, both when all symbols are wanted and when one is (the plug-in's way, with its smaller
// candidate share). A change meant to read differently regenerates the file and shows its effect
// scene by scene in the diff:
//   DM_WRITE_READINGS=1 build/normal/test_reader --gtest_filter='SceneReadings.*'
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "datamatrix2d/reader.hpp"
#include "testkit/sceneset.h"

namespace {

const char* const kReadingsFile = DM_SOURCE_DIR "/tests/reader/data/scene_readings.txt";

// The builds whose floating point matches the one the file was written with: x87 arithmetic
// (32-bit) rounds corners differently, and the sanitizer builds take too long over the set.
bool ComparableBuild() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  return false;
#else
  return sizeof(void*) == 8;
#endif
#else
  return sizeof(void*) == 8;
#endif
}

std::uint64_t Fnv1a(const std::vector<std::uint8_t>& bytes) {
  std::uint64_t h = 1469598103934665603ULL;
  for (const std::uint8_t b : bytes) {
    h = (h ^ b) * 1099511628211ULL;
  }
  return h;
}

// One line per scene and mode: the status, then each symbol's stage, size, orientation,
// corners to a hundredth of a pixel, length and a hash of its bytes.
std::string Describe(const std::string& name, const char* mode, const datamatrix2d::Result& r) {
  std::ostringstream out;
  out << name << ' ' << mode << ' ' << static_cast<int>(r.status);
  for (const datamatrix2d::Symbol& s : r.symbols) {
    char corners[160];
    std::snprintf(corners, sizeof corners, "%.2f,%.2f %.2f,%.2f %.2f,%.2f %.2f,%.2f",
                  s.corners[0][0], s.corners[0][1], s.corners[1][0], s.corners[1][1],
                  s.corners[2][0], s.corners[2][1], s.corners[3][0], s.corners[3][1]);
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(Fnv1a(s.bytes)));
    out << " | s" << s.stage << ' ' << s.rows << 'x' << s.columns << (s.mirrored ? " m" : "")
        << (s.inverted ? " i" : "") << ' ' << corners << ' ' << s.bytes.size() << ' ' << hash;
  }
  return out.str();
}

std::vector<std::string> ReadTheSceneSet() {
  std::vector<dm::testkit::SceneCase> scenes;
  for (const std::string& category : dm::testkit::SceneCategories()) {
    std::vector<dm::testkit::SceneCase> some;
    std::string error;
    EXPECT_TRUE(dm::testkit::SceneSetCategory(category, &some, &error)) << error;
    scenes.insert(scenes.end(), some.begin(), some.end());
  }
  datamatrix2d::Options one;
  one.maxSymbols = 1;
  const datamatrix2d::Reader all;
  const datamatrix2d::Reader first(one);
  std::vector<std::string> lines(2 * scenes.size());
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t i = next++; i < scenes.size(); i = next++) {
      dm::testkit::Scene scene;
      std::string error;
      if (!dm::testkit::RenderSceneCase(scenes[i], &scene, &error)) {
        lines[2 * i] = scenes[i].name + " render failed: " + error;
        continue;
      }
      const auto& image = scene.image;
      lines[2 * i] =
          Describe(scenes[i].name, "all", all.read(image.pixels, image.width, image.height));
      lines[2 * i + 1] =
          Describe(scenes[i].name, "one", first.read(image.pixels, image.width, image.height));
    }
  };
  const unsigned threads = std::max(1U, std::min(8U, std::thread::hardware_concurrency()));
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back(work);
  }
  for (std::thread& t : pool) {
    t.join();
  }
  return lines;
}

TEST(SceneReadings, EveryReadingAsPinned) {
  if (!ComparableBuild()) {
    GTEST_SKIP() << "corners are pinned for 64-bit builds without sanitizers";
  }
  const std::vector<std::string> got = ReadTheSceneSet();
  if (std::getenv("DM_WRITE_READINGS") != nullptr) {
    std::ofstream out(kReadingsFile);
    for (const std::string& line : got) {
      out << line << '\n';
    }
    ASSERT_TRUE(out.good()) << kReadingsFile;
    GTEST_SKIP() << "wrote " << kReadingsFile;
  }
  std::ifstream in(kReadingsFile);
  ASSERT_TRUE(in.good()) << kReadingsFile;
  std::vector<std::string> pinned;
  for (std::string line; std::getline(in, line);) {
    pinned.push_back(line);
  }
  ASSERT_EQ(got.size(), pinned.size()) << "scenes in the set against lines in " << kReadingsFile;
  int differences = 0;
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (got[i] != pinned[i] && ++differences <= 20) {
      ADD_FAILURE() << "pinned: " << pinned[i] << "\nnow:    " << got[i];
    }
  }
  EXPECT_EQ(differences, 0) << "readings that differ from " << kReadingsFile;
}

}  // namespace
