#include "testkit/sceneset.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

namespace dm::testkit {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Data codewords of the 24 square sizes, in the order of SquareSizes().
constexpr int kSquareCapacity[24] = {3,   5,   8,   12,  18,  22,  30,  36,  44,  62,   86,   114,
                                     144, 174, 204, 280, 368, 456, 576, 696, 816, 1050, 1304, 1558};
constexpr int kFirstLarge = 15;  // 64 x 64, the first size with 16 data regions

constexpr Scheme kSchemes[6] = {Scheme::Ascii, Scheme::C40,     Scheme::Text,
                                Scheme::X12,   Scheme::Edifact, Scheme::Base256};

void SetError(std::string* error, const std::string& text) {
  if (error != nullptr) {
    *error = text;
  }
}

// The look shared by the camera-like categories: a little optical blur, a little sensor noise,
// the symbol placed off the pixel grid.
void CameraLook(Rng& rng, int size, SceneParams* p) {
  p->moduleSize = std::min(rng.Uniform(3.0, 6.0), 480.0 / size);
  p->moduleSize = std::max(p->moduleSize, 2.0);
  p->quietZone = rng.Uniform(2.0, 4.0);
  p->dark = rng.Uniform(10.0, 50.0);
  p->light = rng.Uniform(195.0, 245.0);
  p->offset = PointF{rng.Uniform(-2.0, 2.0), rng.Uniform(-2.0, 2.0)};
  p->blurSigma = rng.Uniform(0.3, 0.6);
  p->noiseSigma = rng.Uniform(1.0, 2.5);
}

void Clean(Rng& rng, int size, int index, SceneParams* p) {
  // Even indices use whole pixels per module, odd ones fractional sizes.
  double m = index % 2 == 0 ? 3 + rng.Below(6) : rng.Uniform(2.5, 7.0);
  p->moduleSize = std::max(2.0, std::min(m, 480.0 / size));
  if (index % 2 == 0) {
    p->moduleSize = std::floor(p->moduleSize);
  }
  p->quietZone = 2 + rng.Below(3);
  p->dark = rng.Uniform(0.0, 40.0);
  p->light = rng.Uniform(210.0, 255.0);
}

void Rotated(Rng& rng, int size, int, SceneParams* p) {
  CameraLook(rng, size, p);
  p->angleDegrees = rng.Uniform(0.0, 360.0);
}

void Perspective(Rng& rng, int size, int, SceneParams* p) {
  CameraLook(rng, size, p);
  const double side = size * p->moduleSize;
  const double a = rng.Uniform(0.0, 2.0 * kPi);
  const double ca = std::cos(a), sa = std::sin(a);
  const double square[4][2] = {{-0.5, -0.5}, {0.5, -0.5}, {0.5, 0.5}, {-0.5, 0.5}};
  std::array<PointF, 4> c;
  for (int attempt = 0;; ++attempt) {
    for (int k = 0; k < 4; ++k) {
      const double x = square[k][0] * side + rng.Uniform(-0.12, 0.12) * side;
      const double y = square[k][1] * side + rng.Uniform(-0.12, 0.12) * side;
      c[k] = PointF{x * ca - y * sa, x * sa + y * ca};
    }
    // Keep the quadrilateral convex and no side shorter than half the square's.
    bool ok = true;
    for (int k = 0; k < 4; ++k) {
      const PointF o = c[k], u = c[(k + 1) % 4], w = c[(k + 2) % 4];
      const double cross = (u.x - o.x) * (w.y - o.y) - (u.y - o.y) * (w.x - o.x);
      ok = ok && cross > 0.0 && std::hypot(u.x - o.x, u.y - o.y) > 0.5 * side;
    }
    if (ok || attempt > 50) {
      break;
    }
  }
  double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
  for (const PointF& q : c) {
    minX = std::min(minX, q.x), maxX = std::max(maxX, q.x);
    minY = std::min(minY, q.y), maxY = std::max(maxY, q.y);
  }
  const double pad = (p->quietZone + 2.0) * p->moduleSize * 1.3;
  p->width = static_cast<int>(std::ceil(maxX - minX + 2 * pad));
  p->height = static_cast<int>(std::ceil(maxY - minY + 2 * pad));
  for (int k = 0; k < 4; ++k) {
    p->corners[k] = PointF{c[k].x - minX + pad, c[k].y - minY + pad};
  }
  p->useCorners = true;
}

void Bent(Rng& rng, int size, int, SceneParams* p) {
  CameraLook(rng, size, p);
  p->bendDegrees = rng.Uniform(20.0, 60.0);
  p->angleDegrees = 90.0 * rng.Below(4) + rng.Uniform(-15.0, 15.0);
}

void Blurred(Rng& rng, int size, int, SceneParams* p) {
  CameraLook(rng, size, p);
  p->moduleSize = std::max(2.0, std::min(rng.Uniform(4.0, 7.0), 480.0 / size));
  p->blurSigma = rng.Uniform(0.2, 0.45) * p->moduleSize;
  p->angleDegrees = rng.Uniform(-10.0, 10.0);
}

void Noisy(Rng& rng, int size, int, SceneParams* p) {
  CameraLook(rng, size, p);
  p->noiseSigma = rng.Uniform(8.0, 24.0);
  p->angleDegrees = rng.Uniform(-10.0, 10.0);
}

void LowContrast(Rng& rng, int size, int, SceneParams* p) {
  CameraLook(rng, size, p);
  const double mid = rng.Uniform(90.0, 160.0), contrast = rng.Uniform(25.0, 60.0);
  p->dark = mid - contrast / 2;
  p->light = mid + contrast / 2;
  p->noiseSigma = rng.Uniform(0.5, 1.5);
  p->angleDegrees = rng.Uniform(-10.0, 10.0);
}

void UnevenLight(Rng& rng, int size, int, SceneParams* p) {
  CameraLook(rng, size, p);
  p->light = rng.Uniform(225.0, 252.0);
  p->illumination = rng.Uniform(0.3, 0.7);
  p->illuminationAngle = rng.Uniform(0.0, 360.0);
  p->vignette = rng.Uniform(0.1, 0.4);
  p->angleDegrees = rng.Uniform(-10.0, 10.0);
}

void SmallModules(Rng& rng, int size, int, SceneParams* p) {
  CameraLook(rng, size, p);
  p->moduleSize = rng.Uniform(1.5, 2.5);
  p->blurSigma = rng.Uniform(0.25, 0.45);
  p->angleDegrees = rng.Uniform(-10.0, 10.0);
}

void LargeSymbols(Rng& rng, int size, int, SceneParams* p) {
  CameraLook(rng, size, p);
  p->moduleSize = std::max(2.0, std::min(rng.Uniform(2.5, 4.0), 600.0 / size));
  p->angleDegrees = rng.Uniform(-10.0, 10.0);
}

void Cluttered(Rng& rng, int size, int, SceneParams* p) {
  CameraLook(rng, size, p);
  p->quietZone = rng.Uniform(2.0, 3.0);
  p->margin = rng.Uniform(6.0, 12.0);
  p->clutter = 8 + rng.Below(17);
  p->angleDegrees = rng.Uniform(0.0, 360.0);
}

struct Category {
  const char* name;
  int count;
  bool largeOnly;
  void (*make)(Rng& rng, int size, int index, SceneParams* p);
};

const Category kCategories[] = {
    {"clean", 48, false, Clean},
    {"rotated", 36, false, Rotated},
    {"perspective", 36, false, Perspective},
    {"bent", 24, false, Bent},
    {"blurred", 24, false, Blurred},
    {"noisy", 24, false, Noisy},
    {"lowcontrast", 24, false, LowContrast},
    {"unevenlight", 24, false, UnevenLight},
    {"smallmodules", 24, false, SmallModules},
    {"largesymbols", 27, true, LargeSymbols},
    {"cluttered", 24, false, Cluttered},
};

const Category* FindCategory(std::string_view name) {
  for (const Category& c : kCategories) {
    if (name == c.name) {
      return &c;
    }
  }
  return nullptr;
}

// Characters each scheme encodes in its own values (no shifts), so that the text stays in the
// scheme it is meant to exercise.
std::string RandomText(Rng& rng, Scheme scheme, int length) {
  static const char kUpper[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ";
  static const char kLower[] = "abcdefghijklmnopqrstuvwxyz0123456789 ";
  static const char kX12[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 *>\r";
  std::string text;
  while (static_cast<int>(text.size()) < length) {
    switch (scheme) {
      case Scheme::Ascii:
        if (rng.Chance(0.25)) {
          for (int n = 2 + rng.Below(7); n > 0; --n) {
            text.push_back(static_cast<char>('0' + rng.Below(10)));
          }
        } else if (rng.Chance(0.03)) {
          text.push_back(static_cast<char>(128 + rng.Below(128)));
        } else {
          text.push_back(static_cast<char>(32 + rng.Below(95)));
        }
        break;
      case Scheme::C40:
        text.push_back(kUpper[rng.Below(sizeof kUpper - 1)]);
        break;
      case Scheme::Text:
        text.push_back(kLower[rng.Below(sizeof kLower - 1)]);
        break;
      case Scheme::X12:
        text.push_back(kX12[rng.Below(sizeof kX12 - 1)]);
        break;
      case Scheme::Edifact:
        text.push_back(static_cast<char>(32 + rng.Below(63)));
        break;
      case Scheme::Base256:
        text.push_back(static_cast<char>(rng.Below(256)));
        break;
    }
  }
  text.resize(length);
  return text;
}

double CharactersPerCodeword(Scheme scheme) {
  switch (scheme) {
    case Scheme::Ascii:
      return 1.3;
    case Scheme::C40:
    case Scheme::Text:
    case Scheme::X12:
      return 1.5;
    case Scheme::Edifact:
      return 1.33;
    case Scheme::Base256:
      return 1.0;
  }
  return 1.0;
}

std::uint64_t NameHash(std::string_view s) {
  std::uint64_t h = 0xCBF29CE484222325ull;
  for (char c : s) {
    h = (h ^ static_cast<unsigned char>(c)) * 0x100000001B3ull;
  }
  return h;
}

// The number of data codewords the encoder uses for `text` in a symbol of `capacity` data
// codewords. EDIFACT near the symbol's end leaves the last characters to ASCII without its
// Unlatch, which changes the count.
int StreamLength(const std::string& text, Scheme scheme, int capacity) {
  std::vector<std::uint8_t> cw;
  if (!EncodeInScheme(text, scheme, &cw)) {
    return std::numeric_limits<int>::max();
  }
  if (scheme == Scheme::Edifact) {
    const std::size_t whole = text.size() / 4 * 4;
    const int groups = 1 + static_cast<int>(whole / 4 * 3);
    if (capacity - groups <= 2) {
      std::vector<std::uint8_t> tail;
      EncodeInScheme(std::string_view(text).substr(whole), Scheme::Ascii, &tail);
      return groups + static_cast<int>(tail.size());
    }
  }
  return static_cast<int>(cw.size());
}

}  // namespace

const std::vector<int>& SquareSizes() {
  static const std::vector<int> sizes = {10, 12, 14, 16, 18, 20, 22, 24, 26,  32,  36,  40,
                                         44, 48, 52, 64, 72, 80, 88, 96, 104, 120, 132, 144};
  return sizes;
}

const std::vector<std::string>& SceneCategories() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> v;
    for (const Category& c : kCategories) {
      v.push_back(c.name);
    }
    return v;
  }();
  return names;
}

int SceneCategorySize(std::string_view category) {
  const Category* c = FindCategory(category);
  return c == nullptr ? 0 : c->count;
}

const char* SchemeName(Scheme scheme) {
  switch (scheme) {
    case Scheme::Ascii:
      return "ASCII";
    case Scheme::C40:
      return "C40";
    case Scheme::Text:
      return "Text";
    case Scheme::X12:
      return "X12";
    case Scheme::Edifact:
      return "EDIFACT";
    case Scheme::Base256:
      return "Base256";
  }
  return "?";
}

std::uint64_t DefaultSceneSeed(std::string_view category, int index) {
  const std::uint64_t s =
      MixSeed(NameHash(category), static_cast<std::uint64_t>(index)) & 0xFFFFFFFFull;
  return s == 0 ? 1 : s;
}

bool MakeSceneCase(std::string_view category, int index, std::uint64_t seed, SceneCase* out,
                   std::string* error) {
  const Category* cat = FindCategory(category);
  if (cat == nullptr) {
    SetError(error, "unknown scene category \"" + std::string(category) + "\"");
    return false;
  }
  if (index < 0 || index >= cat->count) {
    SetError(error, std::string(cat->name) + " has scenes 0 to " + std::to_string(cat->count - 1));
    return false;
  }
  if (seed == 0) {
    seed = DefaultSceneSeed(category, index);
  }
  SceneCase sc;
  sc.category = cat->name;
  sc.index = index;
  sc.seed = seed;
  char name[96];
  std::snprintf(name, sizeof name, "%s-%02d-%08llx", cat->name, index,
                static_cast<unsigned long long>(seed));
  sc.name = name;

  // Sizes and schemes follow the index, so every category walks the sizes in order and pairs
  // each with a different scheme on every lap, and each category starts the schemes one
  // further on, so that across the set every size meets every scheme; the seed picks text and
  // look.
  const int first = cat->largeOnly ? kFirstLarge : 0;
  const int span = 24 - first;
  int sizeIndex = first + index % span;
  const int ordinal = static_cast<int>(cat - kCategories);
  sc.scheme = kSchemes[(index + index / span + ordinal) % 6];

  Rng textRng(MixSeed(seed, 0x7E47u));
  const double fill = textRng.Uniform(0.4, 1.0);
  for (;; ++sizeIndex) {
    if (sizeIndex >= 24) {
      SetError(error, sc.name + ": no size holds the text");
      return false;
    }
    const int capacity = kSquareCapacity[sizeIndex];
    int length = std::max(1, static_cast<int>(capacity * fill * CharactersPerCodeword(sc.scheme)));
    const std::string full = RandomText(textRng, sc.scheme, length);
    const int size = SquareSizes()[sizeIndex];
    Modules m;
    // The codeword count rules out most lengths cheaply; only a length that should fit pays
    // for a whole symbol.
    const auto fits = [&](int n) {
      const std::string prefix = full.substr(0, n);
      return StreamLength(prefix, sc.scheme, capacity) <= capacity &&
             EncodeText(prefix, sc.scheme, &m, size, size);
    };
    while (length > 0 && !fits(length)) {
      length -= std::max(1, length / 16);
    }
    if (length > 0) {
      sc.text = full.substr(0, length);
      sc.rows = sc.columns = size;
      break;
    }
  }
  sc.expected.assign(sc.text.begin(), sc.text.end());

  Rng look(MixSeed(seed, 0x5CEu));
  cat->make(look, sc.rows, index, &sc.params);
  sc.params.seed = MixSeed(seed, 0x1u);
  *out = std::move(sc);
  return true;
}

bool SceneCaseByName(std::string_view name, SceneCase* out, std::string* error) {
  const std::string s(name);
  const std::size_t last = s.rfind('-');
  if (last == std::string::npos || last == 0) {
    SetError(error, "scene name \"" + s + "\" is not <category>-<index>[-<seed>]");
    return false;
  }
  const auto parseNumber = [](const std::string& t, int base, unsigned long long* v) {
    if (t.empty() || t.size() > 16) {
      return false;
    }
    char* end = nullptr;
    *v = std::strtoull(t.c_str(), &end, base);
    return *end == '\0' && std::isxdigit(static_cast<unsigned char>(t[0]));
  };
  std::string category = s.substr(0, last);
  std::string indexText = s.substr(last + 1);
  unsigned long long seed = 0;
  if (FindCategory(category) == nullptr) {
    // "<category>-<index>-<seed>"
    const std::size_t mid = category.rfind('-');
    if (mid == std::string::npos) {
      SetError(error, "scene name \"" + s + "\" has no known category");
      return false;
    }
    if (!parseNumber(indexText, 16, &seed) || seed == 0) {
      SetError(error, "scene name \"" + s + "\" has a bad seed");
      return false;
    }
    indexText = category.substr(mid + 1);
    category = category.substr(0, mid);
  }
  unsigned long long index = 0;
  if (!parseNumber(indexText, 10, &index) || index > 100000) {
    SetError(error, "scene name \"" + s + "\" has a bad index");
    return false;
  }
  if (FindCategory(category) == nullptr) {
    SetError(error, "scene name \"" + s + "\" has no known category");
    return false;
  }
  return MakeSceneCase(category, static_cast<int>(index), seed, out, error);
}

bool SceneSetCategory(std::string_view category, std::vector<SceneCase>* out, std::string* error) {
  const Category* cat = FindCategory(category);
  if (cat == nullptr) {
    SetError(error, "unknown scene category \"" + std::string(category) + "\"");
    return false;
  }
  out->clear();
  for (int i = 0; i < cat->count; ++i) {
    SceneCase sc;
    if (!MakeSceneCase(category, i, 0, &sc, error)) {
      return false;
    }
    out->push_back(std::move(sc));
  }
  return true;
}

bool RenderSceneCase(const SceneCase& scene, Scene* out, std::string* error) {
  Modules m;
  if (!EncodeText(scene.text, scene.scheme, &m, scene.rows, scene.columns)) {
    SetError(error, scene.name + ": the encoder refused the text");
    return false;
  }
  std::string why;
  if (!RenderScene(m, scene.params, out, &why)) {
    SetError(error, scene.name + ": " + why);
    return false;
  }
  return true;
}

}  // namespace dm::testkit
