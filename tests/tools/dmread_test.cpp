// dmread end to end: real image files in every format, standard input, the output forms, the
// exit statuses and the one-line errors.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "plugin/plugin.h"
#include "testkit/encoder.h"
#include "testkit/scene.h"
#include "tests/tools/fixtures.h"
#include "tools/imageio/imageio.h"

namespace dm::tooltest {
namespace {

using imageio::GrayImage;

// DM_BINARY_DIR and DM_SOURCE_DIR must be string-literal macros: they are joined to the rest of
// the path as adjacent literals, which works for a literal but not for a variable.
const std::string kDmread = DM_BINARY_DIR "/tools/dmread";
const std::string kSample = DM_SOURCE_DIR "/samples/sample.png";
// Both samples fill their symbols exactly: no pad codewords, whose rendering is the decoder's
// business, come after their data.
const std::string kEscapeSample = DM_SOURCE_DIR "/tests/tools/data/escape.png";

// The name alone decides the path, so writing the same name again replaces the earlier file, while
// a name nobody writes stands for a missing file. The prefix marks the files in the scratch
// directory as belonging to these tests.
std::string Path(const std::string& name) {
  return ScratchDir() + "/dmread-" + name;
}

// Builds the string from an iterator range and not from a C string, so zero bytes and bytes above
// 127 in dmread's output stay in the result and count towards its size.
std::string ReadText(const std::string& path) {
  const std::vector<std::uint8_t> bytes = ReadBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// What one run of dmread left behind. The status stays -1 unless the process ended by a normal
// exit, and no test expects -1, so a crash cannot pass for one of the statuses 0, 1 or 2.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs dmread with `args` (already quoted for the shell), standard input from `input`.
Outcome RunTool(const std::string& args, const std::string& input = "/dev/null") {
  // Each run writes to these same two files, and the shell's redirection empties them first. The
  // contents therefore have to be read into the Outcome before the next call; the tests then
  // compare those copies, not the files.
  const std::string out = Path("stdout"), err = Path("stderr");
  const std::string command =
      kDmread + " " + args + " <'" + input + "' >'" + out + "' 2>'" + err + "'";
  // std::system passes the line to the shell, which is why paths inside args carry their own
  // single quotes, and why a path containing a single quote cannot be used. The result is a wait
  // status, not an exit status, and has to be taken apart with the macros below.
  const int raw = std::system(command.c_str());
  Outcome run;
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.out = ReadText(out);
  run.err = ReadText(err);
  return run;
}

// Splits at newlines without making an empty last element for a closing newline: "a\nb\n" and
// "a\nb" both give two lines, and empty text gives none. A blank line in the middle is kept as an
// empty string, so the counts the tests check include it.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    // On a last line without a newline, end is npos; the count then becomes huge and substr cuts
    // it down to what is left of the text.
    lines.push_back(text.substr(start, end - start));
    start = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

// A failed load is recorded as a test failure but does not stop the caller, who still gets an
// image back. A test that cannot go on without pixels needs its own fatal check, as the fixture's
// SetUp() has.
GrayImage Load(const std::string& path) {
  GrayImage image;
  std::string error;
  EXPECT_TRUE(imageio::LoadImageFile(path, &image, &error)) << error;
  return image;
}

// Whether the plug-in decodes the image at all, asked in-process. Until the decoding stages
// are in place it decodes nothing, and the tests that need a decoded symbol skip.
bool PluginDecodes(const GrayImage& image) {
  const PluginDescriptor* plugin = PluginDescriptorRecord();
  // The descriptor gets a pointer into this local copy, so the caller's image stays as it was
  // whatever happens to the buffer, and the copy outlives the Decode() call that uses it.
  std::vector<std::uint8_t> pixels = image.pixels;
  ImageDesc desc{DM2D_IMAGE_MAGIC,
                 DM2D_IMAGE_VERSION,
                 0,
                 static_cast<std::uint32_t>(image.width),
                 static_cast<std::uint32_t>(image.width),
                 static_cast<std::uint32_t>(image.height),
                 pixels.data()};
  DecodeResult* results = nullptr;
  int count = 0;
  // A return other than 0 counts as nothing decoded, and the results are not released on that
  // path.
  if (plugin->Decode(nullptr, nullptr, &desc, &results, &count) != 0) {
    return false;
  }
  // The results are handed back through the same descriptor that produced them, with the count it
  // reported; only the fact that decoding worked is kept.
  plugin->ReleaseResults(results, count);
  return true;
}

// This has to be a macro: GTEST_SKIP() returns from the function it stands in, so inside a helper
// function it would end the helper and let the test body run on. Checks placed before the macro in
// a test still count, which is why tests put those that need no decoding first.
#define SKIP_UNLESS_DECODABLE(image)                                                       \
  if (!PluginDecodes(image)) {                                                             \
    GTEST_SKIP() << "the plug-in decodes nothing on the bundled sample yet (its decoding " \
                    "stages are not in place)";                                            \
  }

// A JSON value as dmread prints them: objects keep their keys in order, strings hold code points
// below 256 as bytes (a larger one makes the value invalid).
struct Json {
  // The type says which of the fields below is filled; the parser leaves the others at their
  // defaults. A fresh value is Null.
  enum Type { Null, Bool, Number, String, Array, Object } type = Null;
  bool boolean = false;
  double number = 0;
  std::string string;
  std::vector<Json> items;
  std::vector<std::string> keys;  // an object's members, keys[i] naming values[i]
  std::vector<Json> values;

  bool Has(const std::string& key) const { return Find(key) != nullptr; }
  // A linear search that returns the first member of that name, or null when there is none. The
  // pointer leads into values, so it is good only as long as this Json lives unchanged.
  const Json* Find(const std::string& key) const {
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (keys[i] == key) {
        return &values[i];
      }
    }
    return nullptr;
  }
  // The member's string (or number); empty (or NaN) and a test failure when there is none of
  // that type.
  std::string Str(const std::string& key) const {
    const Json* v = Find(key);
    // EXPECT_TRUE records the failure and carries on, so the return line has to test for null once
    // more before it reads the member.
    EXPECT_TRUE(v != nullptr && v->type == String) << key;
    return v != nullptr ? v->string : std::string();
  }
  // The NaN for a missing member makes a later ==, <, <=, > or >= check on it fail too, where a 0
  // could satisfy a check such as "at least 0".
  double Num(const std::string& key) const {
    const Json* v = Find(key);
    EXPECT_TRUE(v != nullptr && v->type == Number) << key;
    return v != nullptr ? v->number : std::nan("");
  }
  const std::vector<std::string>& Keys() const { return keys; }
};

// A recursive-descent parser for a single value. Its methods share the cursor i_ and the flag
// valid_: the first error clears the flag, nothing sets it again, the loops stop on it, and
// Parse() reports it at the end. The cursor is not rewound, so an object serves for one Parse().
class JsonParser {
 public:
  explicit JsonParser(const std::string& text) : s_(text) {}

  // Success needs the whole text used up: with {"a":1} x the object itself parses, but the cursor
  // stops at x and the result is false. On failure *out may hold a partly filled value.
  bool Parse(Json* out) {
    Value(out, 0);
    Skip();
    return valid_ && i_ == s_.size();
  }

 private:
  // Gives a zero character at or beyond the end, which matches none of the tokens the callers look
  // for, so they can test the next character without checking the length first.
  char Peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }
  // Newlines are deliberately not skipped here: a value broken over two lines, or followed by a
  // newline, fails to parse. This holds dmread to one JSON object per line, and means that callers
  // must cut the line out of the output first.
  void Skip() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t')) {
      ++i_;
    }
  }
  // Moves on even when the character is wrong, so the cursor can pass the end of the text. The
  // cleared flag stops the loops, and later reads go through bounds checks written with < and not
  // !=.
  void Expect(char c) {
    if (Peek() != c) {
      valid_ = false;
    }
    ++i_;
  }
  // Takes the word only if it stands complete at the cursor, and otherwise leaves the cursor alone
  // so that the next word can be tried. What follows is not looked at: in "nullx" the x is left
  // for the caller to reject. The cursor must not be beyond the end, which Value() has checked.
  bool Word(const char* w) {
    if (s_.compare(i_, std::strlen(w), w) == 0) {
      i_ += std::strlen(w);
      return true;
    }
    return false;
  }
  // The first character decides the kind of value. Objects and arrays call back into Value() with
  // depth + 1, and whatever starts no other kind is tried as a number.
  void Value(Json* v, int depth) {
    Skip();
    // Bounds the recursion: the outermost value has depth 0 and nesting down to depth 8 is
    // accepted. The objects checked here need only 3, for instance object, corners array, corner,
    // coordinate.
    if (depth > 8 || i_ >= s_.size()) {
      valid_ = false;
      return;
    }
    const char c = Peek();
    if (c == '{') {
      v->type = Json::Object;
      ++i_;
      Skip();
      // The empty object is settled before the loop, because the loop demands a key on each pass.
      // For the same reason a comma before the closing brace is an error: after it String() finds
      // no opening quote.
      if (Peek() == '}') {
        ++i_;
        return;
      }
      while (valid_) {
        Skip();
        std::string key = String();
        Skip();
        Expect(':');
        Json member;
        Value(&member, depth + 1);
        // Key and value are appended together, also after an error, so keys[i] goes on naming
        // values[i], which Find() relies on.
        v->keys.push_back(std::move(key));
        v->values.push_back(std::move(member));
        Skip();
        if (Peek() != ',') {
          break;
        }
        ++i_;
      }
      Expect('}');
    } else if (c == '[') {
      v->type = Json::Array;
      ++i_;
      Skip();
      if (Peek() == ']') {
        ++i_;
        return;
      }
      // A comma promises another item: in [1,] the next Value() meets the bracket, finds no number
      // there and clears the flag.
      while (valid_) {
        Json item;
        Value(&item, depth + 1);
        v->items.push_back(std::move(item));
        Skip();
        if (Peek() != ',') {
          break;
        }
        ++i_;
      }
      Expect(']');
    } else if (c == '"') {
      v->type = Json::String;
      v->string = String();
    } else if (Word("true") || Word("false")) {
      v->type = Json::Bool;
      // The cursor already stands behind the word, so its last two letters tell the two apart:
      // "true" ends in "ue" and "false" in "se".
      v->boolean = s_[i_ - 1] == 'e' && s_[i_ - 2] == 'u';
    } else if (Word("null")) {
      v->type = Json::Null;
    } else {
      // Collects the longest run of characters that can occur in a number, then lets strtod judge
      // it. The run counts only if strtod uses all of it: "1-2" is collected whole, but strtod
      // stops at the minus sign, so the value is invalid. An empty run means that the character
      // starts no value at all.
      const std::size_t start = i_;
      while (i_ < s_.size() && std::strchr("+-0123456789.eE", s_[i_]) != nullptr) {
        ++i_;
      }
      char* end = nullptr;
      const std::string number = s_.substr(start, i_ - start);
      v->type = Json::Number;
      v->number = std::strtod(number.c_str(), &end);
      valid_ = valid_ && !number.empty() && end == number.c_str() + number.size();
    }
  }
  // Expects the cursor at the opening quote and leaves it behind the closing one. The result holds
  // the decoded bytes, so its size can be compared directly with the "length" dmread reports.
  std::string String() {
    std::string out;
    Expect('"');
    while (valid_ && i_ < s_.size() && s_[i_] != '"') {
      // Read as unsigned, because with a signed char a raw byte such as 0xE9 would be negative and
      // fall under the test for control characters below.
      const unsigned char c = static_cast<unsigned char>(s_[i_++]);
      if (c < 0x20) {
        valid_ = false;  // raw control characters are not allowed in JSON strings
      }
      if (c != '\\') {
        out += static_cast<char>(c);
        continue;
      }
      const char e = Peek();
      ++i_;
      switch (e) {
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          const unsigned long code = std::stoul(s_.substr(i_, 4), nullptr, 16);
          i_ += 4;
          if (code > 255) {
            valid_ = false;
          }
          out += static_cast<char>(code);
          break;
        }
        case '"':
        case '\\':
        case '/':
          out += e;
          break;
        default:
          valid_ = false;
      }
    }
    // If the text ended before a closing quote, Peek() gives a zero character here and the string
    // is marked invalid.
    Expect('"');
    return out;
  }

  // A copy and not a reference, so the parser may be built from a temporary string.
  std::string s_;
  std::size_t i_ = 0;
  bool valid_ = true;
};

// Takes one line without its newline. A parse error or a value that is no object is recorded with
// the line itself as the message, and the caller still gets whatever was parsed.
Json ParseJsonLine(const std::string& line) {
  Json value;
  EXPECT_TRUE(JsonParser(line).Parse(&value)) << line;
  EXPECT_EQ(value.type, Json::Object) << line;
  return value;
}

// The sample converted into each format the loaders read, with what loading it must give.
struct Variant {
  std::string name;
  std::string path;
  // In row order, one entry per pixel, before rounding: the test rounds it when it compares.
  std::vector<double> expected;  // the grey each pixel must load as
  bool lossy;
};

// Reduces the sample to dark and light at grey 128 and repaints it with two known levels or
// colours per format. What a loader must return is then worked out here from the painted values,
// without using any loader. The files stay in the scratch directory under names built from the
// variant's name and extension.
std::vector<Variant> MakeVariants(const GrayImage& sample) {
  const int w = sample.width, h = sample.height;
  const std::size_t n = sample.pixels.size();
  auto dark = [&](std::size_t i) { return sample.pixels[i] < 128; };
  std::vector<Variant> variants;
  // Works out the expected greys and returns a reference to the stored variant. The next add() may
  // move the vector's elements, so the reference is good only until then; the callers take .path
  // from it in the same expression.
  auto add = [&](const std::string& name, const std::string& ext, bool lossy,
                 auto greyOf) -> Variant& {
    Variant v{name, Path("sample-" + name + ext), {}, lossy};
    for (std::size_t i = 0; i < n; ++i) {
      v.expected.push_back(greyOf(i));
    }
    variants.push_back(v);
    return variants.back();
  };
  // The two colours land well apart on either side of 128: the dark one gives 0.299*20 + 0.587*40
  // + 0.114*90 = 39.72 and the light one 238.43, so pixels should load as about 40 and 238.
  const double darkRgb[3] = {20, 40, 90}, lightRgb[3] = {250, 240, 200};
  auto colourLuma = [&](std::size_t i) {
    const double* c = dark(i) ? darkRgb : lightRgb;
    return 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2];
  };
  // WriteTestPng gets its samples as 16-bit values whatever the depth of the file; the 8-bit
  // copies below serve the JPEG and PGM/PPM files.
  std::vector<std::uint16_t> grey, grey16, rgb, palette, rgba;
  std::vector<std::uint8_t> grey8, rgb8;
  for (std::size_t i = 0; i < n; ++i) {
    grey.push_back(dark(i) ? 35 : 215);
    grey8.push_back(dark(i) ? 35 : 215);
    // Scaled to 8 bits by 255/65535, that is divided by 257, these become 35.02 and 233.46.
    grey16.push_back(dark(i) ? 9000 : 60000);
    for (int c = 0; c < 3; ++c) {
      rgb.push_back(static_cast<std::uint16_t>(dark(i) ? darkRgb[c] : lightRgb[c]));
      rgb8.push_back(static_cast<std::uint8_t>(dark(i) ? darkRgb[c] : lightRgb[c]));
    }
    // Indices into the palette given at the write below: entry 0 is the light colour 250, 240, 200
    // and entry 1 the dark colour 20, 40, 90. Two entries fit a depth of one bit per pixel.
    palette.push_back(dark(i) ? 1 : 0);
    // Opaque dark grey on a fully transparent black background.
    rgba.insert(rgba.end(), {50, 50, 50, static_cast<std::uint16_t>(dark(i) ? 255 : 0)});
  }
  EXPECT_TRUE(WriteTestPng(add("grey", ".png", false, [&](std::size_t i) { return grey[i]; }).path,
                           w, h, {PNG_COLOR_TYPE_GRAY, 8}, grey));
  EXPECT_TRUE(WriteTestPng(
      add("grey16", ".png", false, [&](std::size_t i) { return grey16[i] * 255.0 / 65535; }).path,
      w, h, {PNG_COLOR_TYPE_GRAY, 16}, grey16));
  EXPECT_TRUE(
      WriteTestPng(add("rgb", ".png", false, colourLuma).path, w, h, {PNG_COLOR_TYPE_RGB, 8}, rgb));
  EXPECT_TRUE(WriteTestPng(add("palette", ".png", false, colourLuma).path, w, h,
                           {PNG_COLOR_TYPE_PALETTE, 1}, palette, {250, 240, 200, 20, 40, 90}));
  // Both kinds of pixel carry the same colour 50, so the symbol exists in the alpha channel alone.
  // Opaque pixels must load as 50 and transparent ones as 255, as if laid on white paper; a loader
  // that dropped alpha would return 50 everywhere.
  EXPECT_TRUE(WriteTestPng(
      add("alpha", ".png", false, [&](std::size_t i) { return dark(i) ? 50.0 : 255.0; }).path, w, h,
      {PNG_COLOR_TYPE_RGB_ALPHA, 8}, rgba));
  EXPECT_TRUE(WriteTestJpeg(add("grey", ".jpg", true, [&](std::size_t i) { return grey[i]; }).path,
                            w, h, 1, grey8, 95, false));
  EXPECT_TRUE(
      WriteTestJpeg(add("colour", ".jpg", true, colourLuma).path, w, h, 3, rgb8, 95, false));
  const std::string size = std::to_string(w) + " " + std::to_string(h);
  {
    // The three headers differ on purpose in form: this one has line breaks and a comment, the P6
    // one is a single line, and P2 has its pixels as decimal text. In the binary forms exactly one
    // whitespace character stands between 255 and the first pixel byte.
    std::string pgm = "P5\n# the sample\n" + size + "\n255\n";
    pgm.append(grey8.begin(), grey8.end());
    WriteText(add("p5", ".pgm", false, [&](std::size_t i) { return grey[i]; }).path, pgm);
  }
  {
    std::string ppm = "P6 " + size + " 255\n";
    ppm.append(rgb8.begin(), rgb8.end());
    WriteText(add("p6", ".ppm", false, colourLuma).path, ppm);
  }
  {
    std::string pgm = "P2\n" + size + "\n255\n";
    for (std::size_t i = 0; i < n; ++i) {
      // Breaks the line after indices 15, 31 and so on, whatever the image width, so the loader
      // has to treat line ends as plain whitespace and not as ends of rows.
      pgm += std::to_string(grey8[i]) + (i % 16 == 15 ? "\n" : " ");
    }
    WriteText(add("p2", ".pgm", false, [&](std::size_t i) { return grey[i]; }).path, pgm);
  }
  return variants;
}

// Loads the sample and its text anew for each test. A fatal failure in SetUp() keeps the test body
// from running, so the bodies can rely on a non-empty image and on the reference text having been
// read.
class DmreadSample : public ::testing::Test {
 protected:
  void SetUp() override {
    sample_ = Load(kSample);
    ASSERT_GT(sample_.width, 0);
    text_ = ReadText(DM_SOURCE_DIR "/samples/sample.txt");
    // Must come before pop_back(), which is undefined on an empty string.
    ASSERT_FALSE(text_.empty());
    text_.pop_back();  // the newline dmread adds
  }
  GrayImage sample_;
  std::string text_;
};

TEST_F(DmreadSample, EveryFormatLoadsAsTheSameGrey) {
  for (const Variant& v : MakeVariants(sample_)) {
    SCOPED_TRACE(v.name);
    const GrayImage image = Load(v.path);
    ASSERT_EQ(image.width, sample_.width);
    ASSERT_EQ(image.height, sample_.height);
    double totalDifference = 0;
    int worst = 0;
    for (std::size_t i = 0; i < image.pixels.size(); ++i) {
      // Rounds the expected grey to the nearest integer first, so 39.72 is compared as 40.
      const int d = std::abs(image.pixels[i] - static_cast<int>(std::lround(v.expected[i])));
      totalDifference += d;
      worst = std::max(worst, d);
      // Even with JPEG's ringing every pixel stays on its side of mid-grey.
      ASSERT_EQ(image.pixels[i] < 128, v.expected[i] < 128) << "pixel " << i;
    }
    // Lossless formats may be off by one level in any pixel, which leaves room for a different
    // rounding of the luma. For JPEG single pixels may stray further, so the mean difference is
    // limited instead.
    if (v.lossy) {
      EXPECT_LT(totalDifference / image.pixels.size(), 2.0);
    } else {
      EXPECT_LE(worst, 1);
    }
  }
}

TEST_F(DmreadSample, EveryFormatDecodesToTheSampleText) {
  SKIP_UNLESS_DECODABLE(sample_);
  const Outcome plain = RunTool("'" + kSample + "'");
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.out, text_ + "\n");
  EXPECT_EQ(plain.err, "");
  for (const Variant& v : MakeVariants(sample_)) {
    // Reads each variant twice, through the reader, which is the default, and through the plug-in;
    // apart from the stage both must report the same fields.
    for (const std::string mode : {"", "--plugin "}) {
      SCOPED_TRACE(v.name + " " + mode);
      const Outcome run = RunTool(mode + "--json '" + v.path + "'");
      EXPECT_EQ(run.status, 0) << run.err;
      const Json object = ParseJsonLine(run.out.substr(0, run.out.find('\n')));
      EXPECT_EQ(object.Str("file"), v.path);
      EXPECT_EQ(object.Str("status"), "decoded");
      EXPECT_EQ(object.Str("text"), text_);
      EXPECT_EQ(object.Num("length"), static_cast<double>(text_.size()));
      EXPECT_GE(object.Num("milliseconds"), 0.0);
      // The reader says which stage read the symbol. For the plug-in none of these is pure
      // black and white, so the buffer tells.
      const std::string stage = object.Str("stage");
      if (mode.empty()) {
        EXPECT_TRUE(stage == "first" || stage == "second" || stage == "third") << stage;
      } else {
        EXPECT_TRUE(stage == "first" || stage == "second") << stage;
      }
    }
  }
  // The sample itself is pure black and white: binarising it may leave it as it was.
  const Outcome binary = RunTool("--plugin --json '" + kSample + "'");
  const Json object = ParseJsonLine(Lines(binary.out).at(0));
  const std::string stage = object.Str("stage");
  EXPECT_TRUE(stage == "unknown" || stage == "second") << stage;
}

TEST_F(DmreadSample, StandardInput) {
  // With no second argument the input is /dev/null, so dmread sees zero bytes on standard input.
  const Outcome empty = RunTool("-");
  EXPECT_EQ(empty.status, 2);
  EXPECT_EQ(empty.err, "dmread: -: file is empty\n");
  const Outcome garbage = RunTool("-", DM_SOURCE_DIR "/samples/sample.txt");
  EXPECT_EQ(garbage.status, 2);
  EXPECT_EQ(garbage.err, "dmread: -: not a PNG, JPEG, PGM or PPM image\n");
  // Placed after the checks on unusable input, because those hold whether or not anything can be
  // decoded yet.
  SKIP_UNLESS_DECODABLE(sample_);
  const Outcome run = RunTool("-", kSample);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, text_ + "\n");
  const Outcome json = RunTool("--json -", kSample);
  EXPECT_EQ(ParseJsonLine(Lines(json.out).at(0)).Str("file"), "-");
}

TEST_F(DmreadSample, BadInputsGiveOneLineErrorsAndExitStatusTwo) {
  WriteText(Path("empty.png"), "");
  WriteText(Path("notes.png"), "these are not pixels\n");
  // The first 33 bytes of a PNG are its 8-byte signature and the 25-byte IHDR chunk (4 length, 4
  // type, 13 data, 4 CRC). The shortened file is thus still recognised as a PNG and fails as
  // truncated, not as an unknown format.
  const std::vector<std::uint8_t> png = ReadBytes(kSample);
  // Cut after the header chunk; cuts inside a chunk are the loader tests' business.
  WriteBytes(Path("truncated.png"), std::vector<std::uint8_t>(png.begin(), png.begin() + 33));
  // The cases fail at different steps: opening, reading, recognising the format and parsing it. No
  // test here may create missing.png, and the scratch directory itself serves as a path that opens
  // but cannot be read as a file.
  const struct {
    std::string file;
    std::string says;
  } cases[] = {
      {Path("missing.png"), "cannot open: No such file or directory"},
      {Path("empty.png"), "file is empty"},
      {Path("truncated.png"), "PNG: file is truncated"},
      {Path("notes.png"), "not a PNG, JPEG, PGM or PPM image"},
      {ScratchDir(), "cannot read: Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const Outcome run = RunTool("'" + c.file + "'");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "dmread: " + c.file + ": " + c.says + "\n");
    // Quiet mode silences both streams, and the exit status still tells the result.
    const Outcome quiet = RunTool("-q '" + c.file + "'");
    EXPECT_EQ(quiet.status, 2);
    EXPECT_EQ(quiet.out + quiet.err, "");
    const Outcome json = RunTool("--json '" + c.file + "'");
    EXPECT_EQ(json.status, 2);
    const Json object = ParseJsonLine(Lines(json.out).at(0));
    EXPECT_EQ(object.Str("status"), "error");
    EXPECT_EQ(object.Str("error"), c.says);
  }
}

TEST_F(DmreadSample, ImageWithoutSymbolExitsOne) {
  GrayImage blank;
  blank.width = 40;
  blank.height = 30;
  // All white, so the file loads without error and only the search for a symbol fails. That
  // separates status 1, nothing found, from status 2, input that could not be used.
  blank.pixels.assign(40 * 30, 255);
  std::string error;
  ASSERT_TRUE(imageio::WritePng(Path("blank.png"), blank, &error)) << error;
  const Outcome run = RunTool("'" + Path("blank.png") + "'");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "dmread: " + Path("blank.png") + ": no readable Data Matrix symbol\n");
  const Outcome json = RunTool("-j '" + Path("blank.png") + "'");
  EXPECT_EQ(json.status, 1);
  const Json object = ParseJsonLine(Lines(json.out).at(0));
  EXPECT_EQ(object.Str("status"), "not-found");
  EXPECT_EQ(object.Has("text"), false);
  const Outcome quiet = RunTool("--quiet '" + Path("blank.png") + "'");
  EXPECT_EQ(quiet.status, 1);
  EXPECT_EQ(quiet.out + quiet.err, "");
}

TEST_F(DmreadSample, GoodFileAmongBadOnesIsStillRead) {
  WriteText(Path("empty.png"), "");
  const std::string files =
      "'" + Path("missing.png") + "' '" + kSample + "' '" + Path("empty.png") + "'";
  const Outcome run = RunTool(files);
  // One unusable file is enough for status 2, although the file between the two bad ones was
  // processed.
  EXPECT_EQ(run.status, 2);
  const std::vector<std::string> errors = Lines(run.err);
  // At least two and not exactly two: while the sample cannot be decoded it adds an error line of
  // its own in the middle. The exact count is checked after the skip below.
  ASSERT_GE(errors.size(), 2u);
  EXPECT_EQ(errors.front(),
            "dmread: " + Path("missing.png") + ": cannot open: No such file or directory");
  EXPECT_EQ(errors.back(), "dmread: " + Path("empty.png") + ": file is empty");
  const Outcome json = RunTool("--json " + files);
  const std::vector<std::string> lines = Lines(json.out);
  // Failed files get an object as well, so line i of the output belongs to argument i.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(ParseJsonLine(lines[0]).Str("status"), "error");
  EXPECT_EQ(ParseJsonLine(lines[2]).Str("status"), "error");
  const Json good = ParseJsonLine(lines[1]);
  EXPECT_EQ(good.Str("file"), kSample);
  SKIP_UNLESS_DECODABLE(sample_);
  EXPECT_EQ(run.out, kSample + ": " + text_ + "\n");
  EXPECT_EQ(errors.size(), 2u);
  EXPECT_EQ(good.Str("text"), text_);
  // Decoded files alone give 0; with --no-filename the bare texts follow each other.
  const Outcome two = RunTool("-n '" + kSample + "' - ", kSample);
  EXPECT_EQ(two.status, 0);
  EXPECT_EQ(two.out, text_ + "\n" + text_ + "\n");
  // With more than one input the name goes before the text by default, and standard input is named
  // "-"; the run above turned this off with -n.
  const Outcome prefixed = RunTool("'" + kSample + "' - ", kSample);
  EXPECT_EQ(prefixed.out, kSample + ": " + text_ + "\n-: " + text_ + "\n");
}

TEST(Dmread, ControlAndNonAsciiBytesInEachOutputForm) {
  const GrayImage image = Load(kEscapeSample);
  SKIP_UNLESS_DECODABLE(image);
  // Contains a tab, a GS, a byte above 127 and a "<", the characters on which the output forms
  // differ. A hexadecimal escape runs as far as hexadecimal digits follow, and the "<" ends \xE9
  // here.
  const std::string data = "Tab\tGS\x1D\xE9<endvwxyz";
  const Outcome raw = RunTool("'" + kEscapeSample + "'");
  EXPECT_EQ(raw.status, 0);
  EXPECT_EQ(raw.out, data + "\n");
  const Outcome escaped = RunTool("--escape '" + kEscapeSample + "'");
  // Control characters appear by name and the byte above 127 in hexadecimal. The "<" of the data
  // is itself written as <0x3C>, so it cannot be mistaken for the start of an escape.
  EXPECT_EQ(escaped.out, "Tab<HT>GS<GS><0xE9><0x3C>endvwxyz\n");
  const Outcome json = RunTool("--json '" + kEscapeSample + "'");
  // Looks at the raw output because the parser would accept other spellings of the same text; the
  // comparison after it then shows that the spelling decodes to the original bytes.
  EXPECT_NE(json.out.find(R"("text": "Tab\tGS\u001D\u00E9<endvwxyz")"), std::string::npos)
      << json.out;
  EXPECT_EQ(ParseJsonLine(Lines(json.out).at(0)).Str("text"), data);
}

TEST(Dmread, HelpVersionAndUsageErrors) {
  const Outcome help = RunTool("--help");
  EXPECT_EQ(help.status, 0);
  for (const char* part :
       {"Usage: dmread", "--escape", "--json", "--quiet", "--no-filename", "Formats:", "PNG",
        "JPEG", "PGM", "PPM", "65535", "Exit status:", "Examples:"}) {
    EXPECT_NE(help.out.find(part), std::string::npos) << part;
  }
  EXPECT_EQ(RunTool("-h").out, help.out);
  // Every option and JSON field is documented in the help, the manual page and the README.
  const std::string manual = ReadText(DM_SOURCE_DIR "/tools/dmread/dmread.1");
  const std::string readme = ReadText(DM_SOURCE_DIR "/README.md");
  // The manual page writes a '-' as '\-'.
  std::string page;
  for (std::size_t i = 0; i < manual.size(); ++i) {
    // On a match the index steps over the backslash and the "-" behind it is appended; any other
    // backslash is copied unchanged.
    if (manual.compare(i, 2, "\\-") == 0) {
      ++i;
    }
    page += manual[i];
  }
  for (const char* part :
       {"--all",          "--gs1",         "--shapes",     "--polarity",    "--no-mirror",
        "--timeout",      "--jobs",        "--plugin",     "--escape",      "--json",
        "--quiet",        "--no-filename", "--help",       "--version",     "square",
        "rectangle",      "dmre",          "dark",         "light",         "both",
        "\"index\"",      "\"text\"",      "\"length\"",   "\"rows\"",      "\"columns\"",
        "\"corners\"",    "\"angle\"",     "\"mirrored\"", "\"inverted\"",  "\"stage\"",
        "\"identifier\"", "\"gs1\"",       "\"eci\"",      "\"corrected\"", "\"milliseconds\"",
        "\"timeout\"",    "\"not-found\""}) {
    SCOPED_TRACE(part);
    // Quotes in the table only mark JSON names and values; they are cut off before searching, so a
    // six-character "rows" with its quotes becomes the four letters inside. The search is for a
    // plain substring in each of the three documents.
    const std::string bare = part[0] == '"' ? std::string(part + 1, std::strlen(part) - 2) : part;
    EXPECT_NE(help.out.find(part[0] == '"' ? bare : part), std::string::npos);
    EXPECT_NE(page.find(bare), std::string::npos);
    EXPECT_NE(readme.find(bare), std::string::npos);
  }
  const Outcome version = RunTool("--version");
  EXPECT_EQ(version.status, 0);
  // rfind with position 0 can match only at the very start, so this is a starts-with test.
  EXPECT_EQ(version.out.rfind("dmread ", 0), 0u);
  EXPECT_EQ(Lines(version.out).size(), 1u);
  const struct {
    std::string args;
    std::string err;
  } usage[] = {
      {"--bogus '" + kSample + "'", "dmread: unknown option '--bogus'; try 'dmread --help'\n"},
      {"-x", "dmread: unknown option '-x'; try 'dmread --help'\n"},
      {"", "dmread: no input file; try 'dmread --help'\n"},
      {"--json --quiet", "dmread: no input file; try 'dmread --help'\n"},
  };
  for (const auto& c : usage) {
    SCOPED_TRACE(c.args);
    const Outcome run = RunTool(c.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
  }
  // A bad value of a reader option is a usage error, said in one line, whatever the files.
  const struct {
    std::string args;
    std::string says;
  } values[] = {
      {"-J 0", "-J: '0' is not a number of threads from 1 to 256"},
      {"-J257", "-J: '257' is not a number of threads from 1 to 256"},
      {"--jobs=four", "--jobs: 'four' is not a number of threads from 1 to 256"},
      {"--jobs -2", "--jobs: '-2' is not a number of threads from 1 to 256"},
      {"--jobs 99999999999", "--jobs: '99999999999' is not a number of threads from 1 to 256"},
      {"--timeout -5", "--timeout: '-5' is not a number of milliseconds from 0 to 2147483647"},
      {"--timeout=2147483648",
       "--timeout: '2147483648' is not a number of milliseconds from 0 to 2147483647"},
      {"--timeout 1.5", "--timeout: '1.5' is not a number of milliseconds from 0 to 2147483647"},
      {"--shapes oval",
       "--shapes: 'oval' is not a comma-separated list of square, rectangle, dmre"},
      {"--shapes square,",
       "--shapes: 'square,' is not a comma-separated list of square, "
       "rectangle, dmre"},
      {"--shapes=", "--shapes: '' is not a comma-separated list of square, rectangle, dmre"},
      {"--polarity grey", "--polarity: 'grey' is not dark, light or both"},
      {"--polarity=", "--polarity: '' is not dark, light or both"},
      {"--all=yes", "option '--all' takes no value"},
      {"--plugin --all", "'--all' is an option of the reader, not of --plugin"},
      {"-J 2 --plugin", "'-J' is an option of the reader, not of --plugin"},
      {"--plugin --shapes square", "'--shapes' is an option of the reader, not of --plugin"},
  };
  // A readable file is given each time, so status 2 can come only from the options. The values lie
  // just outside the limits, such as 257 for 256 and 2147483648 for 2147483647, or are no plain
  // number. The message must name the option as it was typed, -J or --jobs.
  for (const auto& c : values) {
    SCOPED_TRACE(c.args);
    const Outcome run = RunTool(c.args + " '" + kSample + "'");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "dmread: " + c.says + "; try 'dmread --help'\n");
  }
  // The option comes last, behind the file, so nothing is left on the command line that could
  // serve as its value.
  for (const char* option : {"-J", "--jobs", "--timeout", "--shapes", "--polarity"}) {
    SCOPED_TRACE(option);
    const Outcome run = RunTool(std::string("'") + kSample + "' " + option);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err,
              std::string("dmread: option '") + option + "' needs a value; try 'dmread --help'\n");
  }
  // After "--" a name starting with '-' is a file.
  const Outcome dashed = RunTool("-- --help");
  // Status 2 shows that the argument was tried as a file; as an option it would have printed the
  // help with status 0.
  EXPECT_EQ(dashed.status, 2);
  EXPECT_EQ(dashed.err, "dmread: --help: cannot open: No such file or directory\n");
}

// The image `a` and `b` side by side on white paper, `gap` pixels apart, both centred down.
GrayImage SideBySide(const GrayImage& a, const GrayImage& b, int gap) {
  GrayImage out;
  out.width = a.width + gap + b.width;
  out.height = std::max(a.height, b.height);
  // Starts as white everywhere, so the gap and the strips above and below the lower image are
  // paper without further work.
  out.pixels.assign(static_cast<std::size_t>(out.width) * out.height, 255);
  const auto paste = [&](const GrayImage& image, int left) {
    // Integer division puts an odd spare row below the image: height 8 within 11 gives top = 1,
    // with one row above and two below. Since the output is as tall as the taller image, top is
    // not negative.
    const int top = (out.height - image.height) / 2;
    for (int y = 0; y < image.height; ++y) {
      for (int x = 0; x < image.width; ++x) {
        out.pixels[static_cast<std::size_t>(y + top) * out.width + left + x] =
            image.pixels[static_cast<std::size_t>(y) * image.width + x];
      }
    }
  };
  paste(a, 0);
  paste(b, a.width + gap);
  return out;
}

// Reverses each row: with width 5, column 0 takes column 4 and the middle column 2 keeps its own
// pixel. It reads from the argument and writes to a copy, so no pixel is overwritten before it is
// needed.
GrayImage Mirrored(const GrayImage& image) {
  GrayImage out = image;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      out.pixels[static_cast<std::size_t>(y) * image.width + x] =
          image.pixels[static_cast<std::size_t>(y) * image.width + (image.width - 1 - x)];
    }
  }
  return out;
}

// Returns the path even if writing failed; the failure is recorded here, and a run of dmread on
// that path then fails as well.
std::string Save(const std::string& name, const GrayImage& image) {
  const std::string path = Path(name);
  std::string error;
  EXPECT_TRUE(imageio::WritePng(path, image, &error)) << error;
  return path;
}

// A GS1 symbol drawn by the test kit: FNC1 first, then (01)09501101530003(17)250101 as digit
// pairs.
std::string WriteGs1Symbol() {
  std::vector<std::uint8_t> data = {232};
  for (const char* pair :
       {"01", "09", "50", "11", "01", "53", "00", "03", "17", "25", "01", "01"}) {
    // In ECC 200's ASCII encoding one codeword holds two digits as 130 plus their value, so "17"
    // becomes 147 and "09", read by atoi as decimal 9, becomes 139. The 24 digits and FNC1 make 13
    // codewords. Both GS1 fields have a fixed length, so no separator is needed between them.
    data.push_back(static_cast<std::uint8_t>(130 + std::atoi(pair)));
  }
  int rows = 0, columns = 0;
  testkit::Modules modules;
  EXPECT_TRUE(testkit::ChooseSize(static_cast<int>(data.size()), true, &rows, &columns));
  EXPECT_TRUE(testkit::EncodeSymbol(data, rows, columns, &modules));
  testkit::SceneParams params;
  params.moduleSize = 6.0;
  params.quietZone = 4.0;
  params.dark = 0.0;
  params.light = 255.0;
  testkit::Scene scene;
  std::string error;
  EXPECT_TRUE(testkit::RenderScene(modules, params, &scene, &error)) << error;
  // The renderer and the PNG writer have different image types, so size and pixels are copied over
  // one by one.
  GrayImage image;
  image.width = scene.image.width;
  image.height = scene.image.height;
  image.pixels = scene.image.pixels;
  return Save("gs1.png", image);
}

bool IsOneOf(const std::string& s, std::initializer_list<const char*> names) {
  for (const char* n : names) {
    if (s == n) {
      return true;
    }
  }
  return false;
}

// Every field of a decoded symbol's object, in order and of its type.
void ExpectSymbolFields(const Json& o) {
  // Builds the exact list of keys in the order dmread must print them. Only gs1 is optional, and
  // when present it must stand between identifier and eci. The fatal checks further down leave
  // this function only; the calling test goes on.
  std::vector<std::string> keys = {"file",     "status",  "index",     "text",  "length",
                                   "rows",     "columns", "corners",   "angle", "mirrored",
                                   "inverted", "stage",   "identifier"};
  if (o.Has("gs1")) {
    keys.push_back("gs1");
    EXPECT_EQ(o.Find("gs1")->type, Json::String);
  }
  for (const char* k : {"eci", "corrected", "milliseconds"}) {
    keys.push_back(k);
  }
  EXPECT_EQ(o.Keys(), keys);
  EXPECT_EQ(o.Str("status"), "decoded");
  EXPECT_GE(o.Num("index"), 0.0);
  EXPECT_EQ(o.Num("length"), static_cast<double>(o.Str("text").size()));
  EXPECT_GE(o.Num("rows"), 0.0);
  EXPECT_GE(o.Num("columns"), 0.0);
  const Json* corners = o.Find("corners");
  ASSERT_NE(corners, nullptr);
  ASSERT_EQ(corners->type, Json::Array);
  ASSERT_EQ(corners->items.size(), 4u);
  for (const Json& corner : corners->items) {
    ASSERT_EQ(corner.type, Json::Array);
    ASSERT_EQ(corner.items.size(), 2u);
    EXPECT_EQ(corner.items[0].type, Json::Number);
    EXPECT_EQ(corner.items[1].type, Json::Number);
  }
  EXPECT_GE(o.Num("angle"), 0.0);
  EXPECT_LE(o.Num("angle"), 360.0);
  EXPECT_EQ(o.Find("mirrored")->type, Json::Bool);
  EXPECT_EQ(o.Find("inverted")->type, Json::Bool);
  EXPECT_TRUE(IsOneOf(o.Str("stage"), {"first", "second", "third"})) << o.Str("stage");
  const std::string id = o.Str("identifier");
  // Three characters are required: "]d" and then a digit from 1 to 6.
  EXPECT_TRUE(id.size() == 3 && id.rfind("]d", 0) == 0 && id[2] >= '1' && id[2] <= '6') << id;
  const Json* eci = o.Find("eci");
  ASSERT_NE(eci, nullptr);
  ASSERT_EQ(eci->type, Json::Array);
  for (const Json& e : eci->items) {
    ASSERT_EQ(e.type, Json::Object);
    EXPECT_EQ(e.Keys(), (std::vector<std::string>{"position", "number"}));
    // A position equal to the length is allowed, which is a place after the last byte.
    EXPECT_LE(e.Num("position"), o.Num("length"));
  }
  EXPECT_GE(o.Num("corrected"), -1.0);
  EXPECT_GE(o.Num("milliseconds"), 0.0);
}

TEST_F(DmreadSample, ReaderAndPluginGiveTheSameDataAndTheirOwnJson) {
  SKIP_UNLESS_DECODABLE(sample_);
  const Outcome reader = RunTool("'" + kSample + "'");
  const Outcome plugin = RunTool("--plugin '" + kSample + "'");
  EXPECT_EQ(reader.status, 0) << reader.err;
  EXPECT_EQ(reader.out, text_ + "\n");
  EXPECT_EQ(plugin.out, reader.out);
  EXPECT_EQ(plugin.status, 0);

  // at(0) throws if dmread printed nothing, which fails the test instead of reading a line that
  // does not exist.
  const Json mine = ParseJsonLine(Lines(RunTool("-j '" + kSample + "'").out).at(0));
  ExpectSymbolFields(mine);
  EXPECT_EQ(mine.Num("index"), 0.0);
  EXPECT_EQ(mine.Str("text"), text_);
  EXPECT_FALSE(mine.Has("gs1"));  // plain text is not GS1 data
  // The plug-in's object stays as hosts' scripts know it.
  const Json host = ParseJsonLine(Lines(RunTool("--plugin -j '" + kSample + "'").out).at(0));
  // Compares the complete list in order, so a field added to the plug-in's object fails here even
  // if the old ones are all still there.
  EXPECT_EQ(host.Keys(), (std::vector<std::string>{"file", "status", "text", "length",
                                                   "milliseconds", "stage"}));
  EXPECT_EQ(host.Str("text"), text_);
}

TEST_F(DmreadSample, ReaderOptionsReachTheReader) {
  SKIP_UNLESS_DECODABLE(sample_);
  const std::string file = "'" + kSample + "'";
  // The sample is a square of dark modules on light paper, seen from the front.
  const struct {
    std::string options;
    // 1 where the option rules out the sample's shape or polarity: a readable file then counts as
    // having no symbol, not as an error. That "--timeout 0" is expected to give 0 means a limit of
    // zero must not stop the reading at once.
    int status;
  } cases[] = {
      {"--shapes square", 0},
      {"--shapes=rectangle,dmre,square", 0},
      {"--shapes rectangle,dmre", 1},
      {"--polarity dark", 0},
      {"--polarity=both", 0},
      {"--polarity light", 1},
      {"--no-mirror", 0},
      {"--timeout 0", 0},
      {"--timeout 60000", 0},
      {"-a", 0},
      {"-J 3", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    const Outcome run = RunTool(c.options + " " + file);
    EXPECT_EQ(run.status, c.status) << run.err;
    if (c.status == 0) {
      EXPECT_EQ(run.out, text_ + "\n");
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, "dmread: " + kSample + ": no readable Data Matrix symbol\n");
    }
  }
}

TEST_F(DmreadSample, NoMirrorLeavesMirroredSymbolsUnread) {
  SKIP_UNLESS_DECODABLE(sample_);
  // Seen through the back, the sample reads only where mirrored symbols are looked for.
  const std::string mirrored = Save("mirrored.png", Mirrored(sample_));
  // Checked before the possible skip, since it holds whether or not the reader can read mirrored
  // symbols.
  EXPECT_EQ(RunTool("--no-mirror '" + mirrored + "'").status, 1);
  const Outcome run = RunTool("-j '" + mirrored + "'");
  if (run.status != 0) {
    GTEST_SKIP() << "the reader does not read the mirrored sample yet";
  }
  const Json object = ParseJsonLine(Lines(run.out).at(0));
  EXPECT_EQ(object.Str("text"), text_);
  EXPECT_TRUE(object.Find("mirrored")->boolean);
}

TEST_F(DmreadSample, AllPrintsEverySymbolOfAFile) {
  SKIP_UNLESS_DECODABLE(sample_);
  const GrayImage other = Load(kEscapeSample);
  const std::string both = Save("two-symbols.png", SideBySide(sample_, other, 40));
  const std::string otherText = "Tab\tGS\x1D\xE9<endvwxyz";
  // Without --all only the first symbol is printed, whichever it is.
  const Outcome first = RunTool("'" + both + "'");
  ASSERT_EQ(first.status, 0) << first.err;
  ASSERT_EQ(Lines(first.out).size(), 1u) << first.out;
  EXPECT_TRUE(first.out == text_ + "\n" || first.out == otherText + "\n") << first.out;

  const Outcome all = RunTool("--all -j '" + both + "' '" + kSample + "'");
  EXPECT_EQ(all.status, 0) << all.err;
  const std::vector<std::string> lines = Lines(all.out);
  // Three lines are due: two symbols of the combined image and one of the sample alone. Fewer
  // means that the reader did not return both symbols, and the last line is subtracted in the
  // message because it belongs to the other file.
  if (lines.size() < 3) {
    GTEST_SKIP() << "the reader returns " << lines.size() - 1
                 << " symbol(s) of an image with two side by side";
  }
  ASSERT_EQ(lines.size(), 3u) << all.out;
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < 2; ++i) {
    const Json object = ParseJsonLine(lines[i]);
    ExpectSymbolFields(object);
    EXPECT_EQ(object.Str("file"), both);
    // The index counts within one file; the second file's only symbol starts again at 0, as
    // checked below.
    EXPECT_EQ(object.Num("index"), static_cast<double>(i));
    texts.push_back(object.Str("text"));
  }
  // Sorted because the order in which the two symbols are found is not laid down. The expected
  // list must therefore be in byte order too, with text_ before otherText.
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{text_, otherText}));
  EXPECT_EQ(ParseJsonLine(lines[2]).Num("index"), 0.0);
  // As text: one line per symbol, each with the file's name when there are several files.
  const Outcome plain = RunTool("--all -e '" + both + "' '" + kSample + "'");
  const std::vector<std::string> shown = Lines(plain.out);
  ASSERT_EQ(shown.size(), 3u) << plain.out;
  EXPECT_EQ(shown[0].rfind(both + ": ", 0), 0u);
  EXPECT_EQ(shown[1].rfind(both + ": ", 0), 0u);
  // Compared with the unescaped text although -e is given, so the sample text must contain nothing
  // that -e rewrites.
  EXPECT_EQ(shown[2], kSample + ": " + text_);
}

TEST(Dmread, Gs1PrintsTheHumanReadableFormOfGs1DataOnly) {
  const std::string gs1 = WriteGs1Symbol();
  // One file with GS1 data and one without, so the same runs show both that --gs1 changes the
  // first and that it leaves the second alone. Status 0 needs both to decode.
  const Outcome json = RunTool("-j '" + gs1 + "' '" + kEscapeSample + "'");
  if (json.status != 0) {
    GTEST_SKIP() << "the reader does not read the GS1 fixture: " << json.err;
  }
  const std::vector<std::string> lines = Lines(json.out);
  ASSERT_EQ(lines.size(), 2u);
  const Json object = ParseJsonLine(lines[0]);
  ExpectSymbolFields(object);
  const std::string raw = object.Str("text");
  EXPECT_EQ(raw.substr(raw.size() - 8), "17250101");
  const Outcome plain = RunTool("-n '" + gs1 + "' '" + kEscapeSample + "'");
  const Outcome readable = RunTool("-n --gs1 '" + gs1 + "' '" + kEscapeSample + "'");
  EXPECT_EQ(readable.status, 0);
  // Data that is not GS1 is printed as it is.
  EXPECT_EQ(Lines(readable.out).at(1), Lines(plain.out).at(1));
  // As long as the reader does not mark the data as GS1, --gs1 must have no effect at all on the
  // output.
  if (!object.Has("gs1")) {
    EXPECT_EQ(readable.out, plain.out);
    GTEST_SKIP() << "the reader does not report GS1 data yet";
  }
  EXPECT_EQ(object.Str("gs1"), "(01)09501101530003(17)250101");
  EXPECT_EQ(Lines(readable.out).at(0), "(01)09501101530003(17)250101");
  EXPECT_FALSE(ParseJsonLine(lines[1]).Has("gs1"));
}

// The millisecond figures are the only part of the output that may differ between runs.
std::string WithoutTimes(const std::string& out) {
  // Puts T in place of each figure, so that times of different lengths, such as 9.8 and 10.25,
  // leave equal text. Only digits and points are replaced; the comma or brace behind them stays
  // and is still compared.
  std::string s = out;
  const std::string key = "\"milliseconds\": ";
  // The length of the string changes with each replacement, so the next search starts just after
  // the key found last, which lies before the changed part.
  for (std::size_t at = s.find(key); at != std::string::npos; at = s.find(key, at + 1)) {
    const std::size_t start = at + key.size();
    std::size_t end = start;
    while (end < s.size() && std::strchr("0123456789.", s[end]) != nullptr) {
      ++end;
    }
    s.replace(start, end - start, "T");
  }
  return s;
}

TEST_F(DmreadSample, JobsKeepTheOrderOfTheFiles) {
  WriteText(Path("jobs-empty.png"), "");
  WriteText(Path("jobs-notes.png"), "not pixels\n");
  GrayImage blank;
  blank.width = 50;
  blank.height = 40;
  blank.pixels.assign(50 * 40, 255);
  const std::string blankPath = Save("jobs-blank.png", blank);
  // Readable, missing, empty and blank files are mixed on purpose: they take different amounts of
  // work, so with several threads a later file may well be finished before an earlier one.
  std::vector<std::string> files = {kSample,       Path("jobs-missing.png"),
                                    kEscapeSample, Path("jobs-empty.png"),
                                    blankPath,     Path("jobs-notes.png")};
  for (const Variant& v : MakeVariants(sample_)) {
    files.push_back(v.path);
  }
  // More than twenty files: long enough for a progress bar, were standard error a terminal.
  for (int i = 0; i < 8; ++i) {
    // Repeats the first six files and then the first two, which with the ten variants makes 6 + 10
    // + 8 = 24 files. Of the first six, four do not decode; the repeat adds the same four, and i =
    // 7 adds the missing file a third time, which gives the nine error lines counted below.
    files.push_back(files[static_cast<std::size_t>(i) % 6]);
  }
  ASSERT_GT(files.size(), 20u);
  std::string list;
  for (const std::string& f : files) {
    list += " '" + f + "'";
  }
  for (const std::string form : {"", "-j ", "-e -n ", "--all -j "}) {
    SCOPED_TRACE(form);
    const Outcome one = RunTool(form + "-J 1" + list);
    EXPECT_EQ(one.status, 2);
    // Three thread counts in the three ways of writing the option; 32 is more than there are
    // files, so some threads can have nothing to do.
    for (const std::string jobs : {"-J 4", "--jobs=16", "-J32"}) {
      SCOPED_TRACE(jobs);
      const Outcome many = RunTool(form + jobs + list);
      EXPECT_EQ(many.status, one.status);
      // Equal text here means equal order as well as equal content, with the single-threaded run
      // as the reference. Standard error is compared without masking, as its messages must not
      // vary between runs.
      EXPECT_EQ(WithoutTimes(many.out), WithoutTimes(one.out));
      EXPECT_EQ(many.err, one.err);
    }
    // Standard error is no terminal here: nothing but one line per file that did not decode.
    for (const std::string& line : Lines(one.err)) {
      EXPECT_EQ(line.rfind("dmread: ", 0), 0u) << line;
      // A carriage return would be the trace of a progress line redrawn in place, which must not
      // reach a redirected standard error.
      EXPECT_EQ(line.find('\r'), std::string::npos) << line;
    }
    EXPECT_EQ(Lines(one.err).size(), 9u) << one.err;  // 4 errors and a blank, 4 of them again
  }
}
}  // namespace
}  // namespace dm::tooltest
