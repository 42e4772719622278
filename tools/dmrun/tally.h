// The runner's bookkeeping: which images a directory holds and what each should decode to, and
// the tally of outcomes and decode times per set. Kept apart from image loading and decoding
// (both are passed in) so that the counting can be checked with a stand-in decoder.
#pragma once

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <system_error>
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
  }
  void Merge(const Tally& t) {
    images += t.images;
    correct += t.correct;
    wrong += t.wrong;
    notFound += t.notFound;
    noExpectation += t.noExpectation;
    unreadable += t.unreadable;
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
  return std::find(item.alsoCorrect.begin(), item.alsoCorrect.end(), bytes) !=
                 item.alsoCorrect.end()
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
// Decodes an image: true with the bytes when a symbol was read; *ms is the decode call's time.
using DecodeFn = std::function<bool(const testkit::GreyImage& image,
                                    std::vector<std::uint8_t>* bytes, double* ms)>;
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
  const bool decoded = decode(image, &bytes, &r.ms);
  r.timed = true;
  if (decoded) {
    r.decoded = bytes;
  }
  r.outcome = Judge(item, decoded, bytes);
  return r;
}

inline Tally RunSet(const Set& set, const LoadFn& load, const DecodeFn& decode,
                    const ItemFn& each = nullptr) {
  Tally t;
  t.set = set.name;
  for (std::size_t i = 0; i < set.items.size(); ++i) {
    const ItemResult r = RunItem(set.items[i], load, decode);
    t.Add(r);
    if (each) {
      each(set, i, r);
    }
  }
  return t;
}

}  // namespace dm::run
