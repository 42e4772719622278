// plugin_ratio: the decode time of two builds of the plug-in over the same images, measured in
// one run. Each round decodes every image once with each build, in turn, so that the load of a
// shared machine falls on both alike; an image's time is its fastest decode over the rounds.
// The totals and the ratio cover the images that both builds read to their expected bytes.
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "datamatrix2d/datamatrix2d.h"
#include "tools/host_decode.h"
#include "tools/imageio/imageio.h"

namespace {

const char kUsage[] =
    "Usage: plugin_ratio [-r ROUNDS] [-v] OLD.so NEW.so DIR\n"
    "Decodes every image DIR/X.png (with X.txt or X.bin holding its expected bytes) through\n"
    "the host interface of both plug-in builds, ROUNDS times each (default 5), alternating,\n"
    "and prints, over the images both read correctly, the sum of each build's fastest decode\n"
    "times, their ratio (new / old) and the median of the per-image ratios; -v also prints\n"
    "one line per image: its name, each build's fastest milliseconds and whether it read.\n";

// One picture's fixed input and its running results. In best and read, index 0 is the old build
// and index 1 the new one. The best times start at 1e300 so that the first decode replaces them,
// and read starts true because main clears it on any wrong decode and nothing sets it again.
struct Image {
  std::string name;
  dm::imageio::GrayImage grey;
  std::string expected;
  double best[2] = {1e300, 1e300};
  bool read[2] = {true, true};
};

// Returns the build's descriptor, or null after printing the reason. The handle is not closed,
// which keeps the library's code and data mapped for every later decode. A path without a slash is
// searched for in the loader's library directories, not in the current one.
const PluginDescriptor* Load(const char* path) {
  // Both builds export the same entry name. RTLD_LOCAL keeps the symbols of one from serving the
  // other's references, and the lookup below goes through this build's own handle. RTLD_NOW makes
  // an unresolved function fail here instead of during a timed decode.
  void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    std::fprintf(stderr, "plugin_ratio: %s: %s\n", path, dlerror());
    return nullptr;
  }
  using Entry = const PluginDescriptor* (*)();
  auto entry = reinterpret_cast<Entry>(dlsym(handle, "DataMatrix2D_Decoder"));
  if (entry == nullptr) {
    std::fprintf(stderr, "plugin_ratio: %s: no DataMatrix2D_Decoder\n", path);
    return nullptr;
  }
  return entry();
}

// Seconds of one decode, and whether it gave the expected bytes (a Pad's final zero allowed).
double Decode(const PluginDescriptor* plugin, const Image& image, bool* correct) {
  // The copy is made before the call, so it adds nothing to the milliseconds that the call
  // reports.
  std::vector<std::uint8_t> pixels = image.grey.pixels;  // decodes may binarise in place
  const dm::tools::HostDecode d =
      dm::tools::DecodeAsHost(plugin, &pixels, image.grey.width, image.grey.height);
  // Built from a range, so zero bytes inside the result are kept and compared.
  const std::string text(d.bytes.begin(), d.bytes.end());
  *correct = d.usable && (text == image.expected || text == image.expected + std::string(1, '\0'));
  return d.milliseconds / 1000.0;
}

}  // namespace

// Loads both builds and all images first, then runs the timed rounds, then sums up. Exits with 2
// for bad arguments or input that cannot be loaded, and with 1 when no image was read by both
// builds.
int main(int argc, char** argv) {
  int rounds = 5;
  bool verbose = false;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (a == "-v") {
      verbose = true;
    } else if (a == "-r") {
      char* end = nullptr;
      const long v = i + 1 < argc ? std::strtol(argv[i + 1], &end, 10) : 0;
      // The missing value is tested first, because end is still null in that case and must not be
      // dereferenced.
      if (i + 1 >= argc || *end != '\0' || v < 1 || v > 100) {
        std::fprintf(stderr, "plugin_ratio: -r wants a whole number from 1 to 100\n");
        return 2;
      }
      rounds = static_cast<int>(v);
      ++i;
    } else {
      args.push_back(a);
    }
  }
  if (args.size() != 3) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const PluginDescriptor* plugins[2] = {Load(args[0].c_str()), Load(args[1].c_str())};
  if (plugins[0] == nullptr || plugins[1] == nullptr) {
    return 2;
  }
  std::vector<Image> images;
  std::error_code ec;
  std::vector<std::filesystem::path> paths;
  for (const auto& entry : std::filesystem::directory_iterator(args[2], ec)) {
    if (entry.path().extension() == ".png") {
      paths.push_back(entry.path());
    }
  }
  // A directory that cannot be opened yields an empty iteration, so the error shows only after the
  // loop.
  if (ec) {
    std::fprintf(stderr, "plugin_ratio: %s: %s\n", args[2].c_str(), ec.message().c_str());
    return 2;
  }
  // Directory order is unspecified; sorting gives each run the same decode order and the same
  // order of -v lines.
  std::sort(paths.begin(), paths.end());
  for (const auto& path : paths) {
    Image image;
    image.name = path.stem().string();
    std::string error;
    std::vector<std::uint8_t> bytes;
    std::filesystem::path expected = path;
    expected.replace_extension(".txt");
    if (!std::filesystem::exists(expected)) {
      expected.replace_extension(".bin");
    }
    if (!dm::imageio::LoadImageFile(path.string(), &image.grey, &error) ||
        !dm::imageio::ReadFileBytes(expected.string(), &bytes, &error)) {
      std::fprintf(stderr, "plugin_ratio: %s: %s\n", path.string().c_str(), error.c_str());
      return 2;
    }
    image.expected.assign(bytes.begin(), bytes.end());
    images.push_back(std::move(image));
  }
  for (int round = 0; round < rounds; ++round) {
    for (Image& image : images) {
      for (int k = 0; k < 2; ++k) {
        // Old first in even rounds, new first in odd ones.
        const int which = (round % 2 == 0) ? k : 1 - k;
        bool correct = false;
        const double s = Decode(plugins[which], image, &correct);
        image.best[which] = std::min(image.best[which], s);
        // One wrong decode in any round takes the image out of the totals for both builds.
        image.read[which] = image.read[which] && correct;
      }
    }
  }
  double total[2] = {0.0, 0.0};
  std::vector<double> ratios;
  int both = 0;
  for (const Image& image : images) {
    if (verbose) {
      std::printf("%s\t%.3f\t%d\t%.3f\t%d\n", image.name.c_str(), 1e3 * image.best[0],
                  image.read[0] ? 1 : 0, 1e3 * image.best[1], image.read[1] ? 1 : 0);
    }
    if (image.read[0] && image.read[1]) {
      ++both;
      total[0] += image.best[0];
      total[1] += image.best[1];
      ratios.push_back(image.best[1] / image.best[0]);
    }
  }
  // Past this point ratios has at least one entry, which the median's index needs.
  if (both == 0) {
    std::fprintf(stderr, "plugin_ratio: %s: no image that both builds read\n", args[2].c_str());
    return 1;
  }
  // The median is the entry at size / 2, the upper middle one for an even count. Old times of 10
  // and 1 ms against new times of 5 and 2 ms give a total ratio of 7 / 11 = 0.636, but image
  // ratios of 0.5 and 2.0 and so a median of 2.0: slow images dominate the first figure, while
  // each image weighs the same in the second.
  std::sort(ratios.begin(), ratios.end());
  std::printf(
      "%zu images, %d read by both; fastest of %d: old %.1f ms, new %.1f ms, ratio %.3f; "
      "median image ratio %.3f\n",
      images.size(), both, rounds, 1e3 * total[0], 1e3 * total[1], total[1] / total[0],
      ratios[ratios.size() / 2]);
  return 0;
}
