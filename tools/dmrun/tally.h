// The runner's bookkeeping: which images a directory holds and what each should decode to, and
// the tally of outcomes and decode times per set. Kept apart from image loading and decoding
// (both are passed in) so that the counting can be checked with a stand-in decoder.
#pragma once

#include <algorithm>
#include <cctype>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "testkit/scene.h"

namespace dm::run {

enum class Outcome { Correct, Wrong, NotFound, NoExpectation, Unreadable };

inline const char* OutcomeName(Outcome o) {
  switch (o) {
    case Outcome::Correct:
      return "correct";
    case Outcome::Wrong:
      return "wrong";
    case Outcome::NotFound:
      return "not-found";
    case Outcome::NoExpectation:
      return "no-expectation";
    case Outcome::Unreadable:
      return "unreadable";
  }
  return "?";
}

// One image of a set and what it should decode to.
struct Item {
  std::string name;       // for tables and lists: the file name, or the scene's name
  std::string imagePath;  // empty for a rendered scene
  std::string expectedPath;
  bool hasExpected = false;
  std::vector<std::uint8_t> expected;  // read when the set runs
  // Further readings that count as correct: the other symbols of an image that holds several,
  // of which a reader returns one.
  std::vector<std::vector<std::uint8_t>> alsoCorrect;
  // Also correct: any of those readings and one final 0x00, the byte the plug-in renders for a
  // Pad codeword, where which symbols end in Pad is not known (files under --plugin).
  bool orTrailingZero = false;
  std::string note;  // from the manifest
};

struct Set {
  std::string name;  // the directory as given (plus the sub-directory), or the category
  std::vector<Item> items;
};

struct ItemResult {
  std::string name;
  Outcome outcome = Outcome::NotFound;
  double ms = 0.0;
  bool timed = false;
  bool read = false;   // a symbol was read
  unsigned stage = 0;  // the DM2D_STAGE_* that read it; 0 when not reported
  std::vector<std::uint8_t> decoded;
  std::string detail;  // why an image was unreadable
};

struct Tally {
  std::string set;
  int images = 0;
  int correct = 0;
  int wrong = 0;
  int notFound = 0;
  int noExpectation = 0;
  int unreadable = 0;
  int byStage[3] = {0, 0, 0};  // symbols read by the first, second and third stage
  std::vector<std::string> wrongNames;
  std::vector<double> ms;  // one per decoded-or-attempted image

  void Add(const ItemResult& r) {
    ++images;
    switch (r.outcome) {
      case Outcome::Correct:
        ++correct;
        break;
      case Outcome::Wrong:
        ++wrong;
        wrongNames.push_back(r.name);
        break;
      case Outcome::NotFound:
        ++notFound;
        break;
      case Outcome::NoExpectation:
        ++noExpectation;
        break;
      case Outcome::Unreadable:
        ++unreadable;
        break;
    }
    if (r.timed) {
      ms.push_back(r.ms);
    }
    if (r.read) {
      for (int k = 0; k < 3; ++k) {
        byStage[k] += r.stage == (1u << k) ? 1 : 0;
      }
    }
  }
  void Merge(const Tally& t) {
    images += t.images;
    correct += t.correct;
    wrong += t.wrong;
    notFound += t.notFound;
    noExpectation += t.noExpectation;
    unreadable += t.unreadable;
    for (int k = 0; k < 3; ++k) {
      byStage[k] += t.byStage[k];
    }
    for (const std::string& n : t.wrongNames) {
      wrongNames.push_back(t.set + "/" + n);
    }
    ms.insert(ms.end(), t.ms.begin(), t.ms.end());
  }
};

// Median (the mean of the middle two for an even count) and nearest-rank percentile; 0 for none.
inline double Percentile(std::vector<double> v, double p) {
  if (v.empty()) {
    return 0.0;
  }
  std::sort(v.begin(), v.end());
  const double rank = std::ceil(p / 100.0 * static_cast<double>(v.size()));
  const std::size_t k = static_cast<std::size_t>(std::clamp(rank, 1.0, double(v.size())));
  return v[k - 1];
}
inline double Median(std::vector<double> v) {
  if (v.empty()) {
    return 0.0;
  }
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

// Judges one decode against the item's expectation, byte for byte.
inline Outcome Judge(const Item& item, bool decoded, const std::vector<std::uint8_t>& bytes) {
  if (!item.hasExpected) {
    return Outcome::NoExpectation;
  }
  if (!decoded) {
    return Outcome::NotFound;
  }
  if (bytes == item.expected) {
    return Outcome::Correct;
  }
  if (std::find(item.alsoCorrect.begin(), item.alsoCorrect.end(), bytes) !=
      item.alsoCorrect.end()) {
    return Outcome::Correct;
  }
  if (!item.orTrailingZero || bytes.empty() || bytes.back() != 0) {
    return Outcome::Wrong;
  }
  const std::vector<std::uint8_t> before(bytes.begin(), bytes.end() - 1);
  return before == item.expected || std::find(item.alsoCorrect.begin(), item.alsoCorrect.end(),
                                              before) != item.alsoCorrect.end()
             ? Outcome::Correct
             : Outcome::Wrong;
}

inline bool ReadFileBytes(const std::string& path, std::vector<std::uint8_t>* out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    return false;
  }
  out->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return !f.bad();
}

inline bool IsImageFile(const std::filesystem::path& p) {
  std::string ext = p.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext == ".png" || ext == ".pgm" || ext == ".ppm" || ext == ".jpg" || ext == ".jpeg";
}

struct ManifestEntry {
  std::string expected;  // relative to the image's directory
  std::string note;
};

// manifest.tsv: a header line, then image (relative to the manifest), expected file (relative
// to the image), shape, note; tab-separated. Unusable lines are skipped.
inline void ReadManifest(const std::filesystem::path& dir,
                         std::map<std::string, ManifestEntry>* entries,
                         std::vector<std::filesystem::path>* listed) {
  std::ifstream f(dir / "manifest.tsv");
  std::string line;
  bool header = true;
  while (std::getline(f, line)) {
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    if (header) {
      header = false;
      if (line.rfind("image\t", 0) == 0) {
        continue;
      }
    }
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
      const std::size_t tab = line.find('\t', start);
      fields.push_back(line.substr(start, tab == std::string::npos ? tab : tab - start));
      if (tab == std::string::npos) {
        break;
      }
      start = tab + 1;
    }
    if (fields.size() < 2 || fields[0].empty()) {
      continue;
    }
    const std::filesystem::path image = (dir / fields[0]).lexically_normal();
    ManifestEntry e;
    e.expected = fields[1];
    std::string note;
    if (fields.size() >= 3 && !fields[2].empty()) {
      note = fields[2];
    }
    if (fields.size() >= 4 && !fields[3].empty()) {
      note += note.empty() ? fields[3] : ", " + fields[3];
    }
    e.note = note;
    (*entries)[image.string()] = e;
    listed->push_back(image);
  }
}

// Every directory under `root` (itself included, hidden ones skipped) that holds images becomes
// one set, named by `root` as given plus the sub-path. The expected file of X.png is the one a
// manifest.tsv (in the image's directory or any directory above it, up to root) names, else
// X.txt, else X.bin, else none. Images a manifest lists but that are missing still count (as
// unreadable). False with *error when root is not a readable directory.
inline bool ScanDirectory(const std::string& root, std::vector<Set>* sets, std::string* error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::is_directory(root, ec)) {
    *error = root + ": not a directory";
    return false;
  }
  std::map<std::string, ManifestEntry> manifest;
  std::vector<fs::path> listed;
  std::map<std::string, std::vector<fs::path>> byDir;  // directory -> images
  const fs::path base = fs::path(root).lexically_normal();
  const auto visit = [&](const fs::path& dir) {
    if (fs::is_regular_file(dir / "manifest.tsv", ec)) {
      ReadManifest(dir, &manifest, &listed);
    }
  };
  visit(base);
  fs::recursive_directory_iterator it(base, fs::directory_options::skip_permission_denied, ec);
  if (ec) {
    *error = root + ": " + ec.message();
    return false;
  }
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) {
      *error = root + ": " + ec.message();
      return false;
    }
    const fs::path p = it->path().lexically_normal();
    const std::string leaf = p.filename().string();
    if (!leaf.empty() && leaf[0] == '.') {
      if (it->is_directory(ec)) {
        it.disable_recursion_pending();
      }
      continue;
    }
    if (it->is_directory(ec)) {
      visit(p);
    } else if (IsImageFile(p) && it->is_regular_file(ec)) {
      byDir[p.parent_path().string()].push_back(p);
    }
  }
  for (const fs::path& p : listed) {
    const std::string dir = p.parent_path().string();
    std::vector<fs::path>& v = byDir[dir];
    if (std::find(v.begin(), v.end(), p) == v.end()) {
      v.push_back(p);
    }
  }
  for (auto& [dir, images] : byDir) {
    std::sort(images.begin(), images.end());
    Set set;
    const fs::path rel = fs::path(dir).lexically_relative(base);
    set.name = rel.empty() || rel == "." ? root : (fs::path(root) / rel).string();
    for (const fs::path& image : images) {
      Item item;
      item.name = image.filename().string();
      item.imagePath = image.string();
      const auto m = manifest.find(image.string());
      if (m != manifest.end()) {
        item.note = m->second.note;
        if (!m->second.expected.empty()) {
          item.expectedPath = (image.parent_path() / m->second.expected).string();
          item.hasExpected = true;
        }
      } else {
        for (const char* ext : {".txt", ".bin"}) {
          fs::path candidate = image;
          candidate.replace_extension(ext);
          if (fs::is_regular_file(candidate, ec)) {
            item.expectedPath = candidate.string();
            item.hasExpected = true;
            break;
          }
        }
      }
      set.items.push_back(std::move(item));
    }
    sets->push_back(std::move(set));
  }
  return true;
}

// Loads an item's image; false with *error naming what is wrong.
using LoadFn = std::function<bool(const Item& item, testkit::GreyImage* image, std::string* error)>;
// Decodes an image: true with the bytes when a symbol was read; *ms is the decode call's time,
// *stage the DM2D_STAGE_* that read the symbol (0 when the decoder does not say).
using DecodeFn = std::function<bool(const testkit::GreyImage& image,
                                    std::vector<std::uint8_t>* bytes, double* ms, unsigned* stage)>;
// Called after each item, for progress and per-image output.
using ItemFn = std::function<void(const Set& set, std::size_t index, const ItemResult& result)>;

inline ItemResult RunItem(Item item, const LoadFn& load, const DecodeFn& decode) {
  ItemResult r;
  r.name = item.name;
  if (item.hasExpected && !item.expectedPath.empty() &&
      !ReadFileBytes(item.expectedPath, &item.expected)) {
    r.outcome = Outcome::Unreadable;
    r.detail = item.expectedPath + ": cannot read the expected file";
    return r;
  }
  testkit::GreyImage image;
  std::string why;
  if (!load(item, &image, &why)) {
    r.outcome = Outcome::Unreadable;
    r.detail = why;
    return r;
  }
  std::vector<std::uint8_t> bytes;
  const bool decoded = decode(image, &bytes, &r.ms, &r.stage);
  r.timed = true;
  r.read = decoded;
  if (decoded) {
    r.decoded = bytes;
  } else {
    r.stage = 0;
  }
  r.outcome = Judge(item, decoded, bytes);
  return r;
}

// Runs every item of the set, on `jobs` threads when more than one (load and decode must then be
// safe to call at once). The tally and the calls of `each` follow the items' order whatever
// the number of threads, each call as soon as its item and every one before it are done.
inline Tally RunSet(const Set& set, const LoadFn& load, const DecodeFn& decode,
                    const ItemFn& each = nullptr, int jobs = 1) {
  Tally t;
  t.set = set.name;
  const std::size_t n = set.items.size();
  std::vector<std::optional<ItemResult>> results(n);
  std::mutex mutex;
  std::condition_variable ready;
  std::size_t next = 0;
  std::vector<std::thread> workers;
  const std::size_t wanted = std::min<std::size_t>(jobs > 1 ? jobs : 1, n);
  if (wanted > 1) {
    try {
      for (std::size_t k = 0; k < wanted; ++k) {
        workers.emplace_back([&] {
          for (;;) {
            std::size_t i;
            {
              const std::lock_guard<std::mutex> lock(mutex);
              if (next >= n) {
                return;
              }
              i = next++;
            }
            ItemResult r = RunItem(set.items[i], load, decode);
            {
              const std::lock_guard<std::mutex> lock(mutex);
              results[i] = std::move(r);
            }
            ready.notify_all();
          }
        });
      }
    } catch (const std::system_error&) {
      // Whatever threads started share the work; with none, this one does it all below.
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    ItemResult r;
    if (workers.empty()) {
      r = RunItem(set.items[i], load, decode);
    } else {
      std::unique_lock<std::mutex> lock(mutex);
      ready.wait(lock, [&] { return results[i].has_value(); });
      r = std::move(*results[i]);
      results[i].reset();
    }
    t.Add(r);
    if (each) {
      each(set, i, r);
    }
  }
  for (std::thread& w : workers) {
    w.join();
  }
  return t;
}

}  // namespace dm::run
