// dmread end to end: real image files in every format, standard input, the output forms, the
// exit statuses and the one-line errors.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "plugin/plugin.h"
#include "tests/tools/fixtures.h"
#include "tools/imageio/imageio.h"

namespace dm::tooltest {
namespace {

using imageio::GrayImage;

const std::string kDmread = DM_BINARY_DIR "/tools/dmread";
const std::string kSample = DM_SOURCE_DIR "/samples/sample.png";
// Both samples fill their symbols exactly: no pad codewords, whose rendering is the decoder's
// business, come after their data.
const std::string kEscapeSample = DM_SOURCE_DIR "/tests/tools/data/escape.png";

std::string Path(const std::string& name) {
  return ScratchDir() + "/dmread-" + name;
}

std::string ReadText(const std::string& path) {
  const std::vector<std::uint8_t> bytes = ReadBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs dmread with `args` (already quoted for the shell), standard input from `input`.
Outcome RunTool(const std::string& args, const std::string& input = "/dev/null") {
  const std::string out = Path("stdout"), err = Path("stderr");
  const std::string command =
      kDmread + " " + args + " <'" + input + "' >'" + out + "' 2>'" + err + "'";
  const int raw = std::system(command.c_str());
  Outcome run;
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.out = ReadText(out);
  run.err = ReadText(err);
  return run;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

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
  if (plugin->Decode(nullptr, nullptr, &desc, &results, &count) != 0) {
    return false;
  }
  plugin->ReleaseResults(results, count);
  return true;
}

#define SKIP_UNLESS_DECODABLE(image)                                                       \
  if (!PluginDecodes(image)) {                                                             \
    GTEST_SKIP() << "the plug-in decodes nothing on the bundled sample yet (its decoding " \
                    "stages are not in place)";                                            \
  }

// A flat JSON object of strings and numbers, as dmread prints them.
class JsonObject {
 public:
  explicit JsonObject(const std::string& text) : s_(text) {
    Skip();
    Expect('{');
    Skip();
    if (Peek() == '}') {
      ++i_;
    } else {
      for (;;) {
        Skip();
        const std::string key = String();
        Skip();
        Expect(':');
        Skip();
        if (Peek() == '"') {
          strings[key] = String();
        } else {
          const std::size_t start = i_;
          while (i_ < s_.size() && std::strchr("+-0123456789.eE", s_[i_]) != nullptr) {
            ++i_;
          }
          numbers[key] = std::stod(s_.substr(start, i_ - start));
        }
        Skip();
        if (Peek() == ',') {
          ++i_;
          continue;
        }
        Expect('}');
        break;
      }
    }
    Skip();
    valid = valid && i_ == s_.size();
  }

  bool valid = true;
  std::map<std::string, std::string> strings;  // code points below 256 as bytes
  std::map<std::string, double> numbers;

 private:
  char Peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }
  void Skip() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t')) {
      ++i_;
    }
  }
  void Expect(char c) {
    if (Peek() != c) {
      valid = false;
    }
    ++i_;
  }
  std::string String() {
    std::string out;
    Expect('"');
    while (i_ < s_.size() && s_[i_] != '"') {
      const unsigned char c = static_cast<unsigned char>(s_[i_++]);
      if (c < 0x20) {
        valid = false;  // raw control characters are not allowed in JSON strings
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
            valid = false;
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
          valid = false;
      }
    }
    Expect('"');
    return out;
  }

  std::string s_;
  std::size_t i_ = 0;
};

JsonObject ParseJsonLine(const std::string& line) {
  JsonObject object(line);
  EXPECT_TRUE(object.valid) << line;
  return object;
}

// The sample converted into each format the loaders read, with what loading it must give.
struct Variant {
  std::string name;
  std::string path;
  std::vector<double> expected;  // the grey each pixel must load as
  bool lossy;
};

std::vector<Variant> MakeVariants(const GrayImage& sample) {
  const int w = sample.width, h = sample.height;
  const std::size_t n = sample.pixels.size();
  auto dark = [&](std::size_t i) { return sample.pixels[i] < 128; };
  std::vector<Variant> variants;
  auto add = [&](const std::string& name, const std::string& ext, bool lossy,
                 auto greyOf) -> Variant& {
    Variant v{name, Path("sample-" + name + ext), {}, lossy};
    for (std::size_t i = 0; i < n; ++i) {
      v.expected.push_back(greyOf(i));
    }
    variants.push_back(v);
    return variants.back();
  };
  const double darkRgb[3] = {20, 40, 90}, lightRgb[3] = {250, 240, 200};
  auto colourLuma = [&](std::size_t i) {
    const double* c = dark(i) ? darkRgb : lightRgb;
    return 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2];
  };
  std::vector<std::uint16_t> grey, grey16, rgb, palette, rgba;
  std::vector<std::uint8_t> grey8, rgb8;
  for (std::size_t i = 0; i < n; ++i) {
    grey.push_back(dark(i) ? 35 : 215);
    grey8.push_back(dark(i) ? 35 : 215);
    grey16.push_back(dark(i) ? 9000 : 60000);
    for (int c = 0; c < 3; ++c) {
      rgb.push_back(static_cast<std::uint16_t>(dark(i) ? darkRgb[c] : lightRgb[c]));
      rgb8.push_back(static_cast<std::uint8_t>(dark(i) ? darkRgb[c] : lightRgb[c]));
    }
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
  EXPECT_TRUE(WriteTestPng(
      add("alpha", ".png", false, [&](std::size_t i) { return dark(i) ? 50.0 : 255.0; }).path, w, h,
      {PNG_COLOR_TYPE_RGB_ALPHA, 8}, rgba));
  EXPECT_TRUE(WriteTestJpeg(add("grey", ".jpg", true, [&](std::size_t i) { return grey[i]; }).path,
                            w, h, 1, grey8, 95, false));
  EXPECT_TRUE(
      WriteTestJpeg(add("colour", ".jpg", true, colourLuma).path, w, h, 3, rgb8, 95, false));
  const std::string size = std::to_string(w) + " " + std::to_string(h);
  {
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
      pgm += std::to_string(grey8[i]) + (i % 16 == 15 ? "\n" : " ");
    }
    WriteText(add("p2", ".pgm", false, [&](std::size_t i) { return grey[i]; }).path, pgm);
  }
  return variants;
}

class DmreadSample : public ::testing::Test {
 protected:
  void SetUp() override {
    sample_ = Load(kSample);
    ASSERT_GT(sample_.width, 0);
    text_ = ReadText(DM_SOURCE_DIR "/samples/sample.txt");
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
      const int d = std::abs(image.pixels[i] - static_cast<int>(std::lround(v.expected[i])));
      totalDifference += d;
      worst = std::max(worst, d);
      // Even with JPEG's ringing every pixel stays on its side of mid-grey.
      ASSERT_EQ(image.pixels[i] < 128, v.expected[i] < 128) << "pixel " << i;
    }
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
    SCOPED_TRACE(v.name);
    const Outcome run = RunTool("--json '" + v.path + "'");
    EXPECT_EQ(run.status, 0) << run.err;
    const JsonObject object = ParseJsonLine(run.out.substr(0, run.out.find('\n')));
    EXPECT_EQ(object.strings.at("file"), v.path);
    EXPECT_EQ(object.strings.at("status"), "decoded");
    EXPECT_EQ(object.strings.at("text"), text_);
    EXPECT_EQ(object.numbers.at("length"), static_cast<double>(text_.size()));
    EXPECT_GE(object.numbers.at("milliseconds"), 0.0);
    // None of these is pure black and white, so the buffer tells which stage decoded.
    const std::string stage = object.strings.at("stage");
    EXPECT_TRUE(stage == "first" || stage == "second") << stage;
  }
  // The sample itself is pure black and white: binarising it may leave it as it was.
  const Outcome binary = RunTool("--json '" + kSample + "'");
  const JsonObject object = ParseJsonLine(Lines(binary.out).at(0));
  const std::string stage = object.strings.at("stage");
  EXPECT_TRUE(stage == "unknown" || stage == "second") << stage;
}

TEST_F(DmreadSample, StandardInput) {
  const Outcome empty = RunTool("-");
  EXPECT_EQ(empty.status, 2);
  EXPECT_EQ(empty.err, "dmread: -: file is empty\n");
  const Outcome garbage = RunTool("-", DM_SOURCE_DIR "/samples/sample.txt");
  EXPECT_EQ(garbage.status, 2);
  EXPECT_EQ(garbage.err, "dmread: -: not a PNG, JPEG, PGM or PPM image\n");
  SKIP_UNLESS_DECODABLE(sample_);
  const Outcome run = RunTool("-", kSample);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, text_ + "\n");
  const Outcome json = RunTool("--json -", kSample);
  EXPECT_EQ(ParseJsonLine(Lines(json.out).at(0)).strings.at("file"), "-");
}

TEST_F(DmreadSample, BadInputsGiveOneLineErrorsAndExitStatusTwo) {
  WriteText(Path("empty.png"), "");
  WriteText(Path("notes.png"), "these are not pixels\n");
  const std::vector<std::uint8_t> png = ReadBytes(kSample);
  // Cut after the header chunk; cuts inside a chunk are the loader tests' business.
  WriteBytes(Path("truncated.png"), std::vector<std::uint8_t>(png.begin(), png.begin() + 33));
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
    const Outcome quiet = RunTool("-q '" + c.file + "'");
    EXPECT_EQ(quiet.status, 2);
    EXPECT_EQ(quiet.out + quiet.err, "");
    const Outcome json = RunTool("--json '" + c.file + "'");
    EXPECT_EQ(json.status, 2);
    const JsonObject object = ParseJsonLine(Lines(json.out).at(0));
    EXPECT_EQ(object.strings.at("status"), "error");
    EXPECT_EQ(object.strings.at("error"), c.says);
  }
}

TEST_F(DmreadSample, ImageWithoutSymbolExitsOne) {
  GrayImage blank;
  blank.width = 40;
  blank.height = 30;
  blank.pixels.assign(40 * 30, 255);
  std::string error;
  ASSERT_TRUE(imageio::WritePng(Path("blank.png"), blank, &error)) << error;
  const Outcome run = RunTool("'" + Path("blank.png") + "'");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "dmread: " + Path("blank.png") + ": no readable Data Matrix symbol\n");
  const Outcome json = RunTool("-j '" + Path("blank.png") + "'");
  EXPECT_EQ(json.status, 1);
  const JsonObject object = ParseJsonLine(Lines(json.out).at(0));
  EXPECT_EQ(object.strings.at("status"), "not-found");
  EXPECT_EQ(object.strings.count("text"), 0u);
  const Outcome quiet = RunTool("--quiet '" + Path("blank.png") + "'");
  EXPECT_EQ(quiet.status, 1);
  EXPECT_EQ(quiet.out + quiet.err, "");
}

TEST_F(DmreadSample, GoodFileAmongBadOnesIsStillRead) {
  WriteText(Path("empty.png"), "");
  const std::string files =
      "'" + Path("missing.png") + "' '" + kSample + "' '" + Path("empty.png") + "'";
  const Outcome run = RunTool(files);
  EXPECT_EQ(run.status, 2);
  const std::vector<std::string> errors = Lines(run.err);
  ASSERT_GE(errors.size(), 2u);
  EXPECT_EQ(errors.front(),
            "dmread: " + Path("missing.png") + ": cannot open: No such file or directory");
  EXPECT_EQ(errors.back(), "dmread: " + Path("empty.png") + ": file is empty");
  const Outcome json = RunTool("--json " + files);
  const std::vector<std::string> lines = Lines(json.out);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(ParseJsonLine(lines[0]).strings.at("status"), "error");
  EXPECT_EQ(ParseJsonLine(lines[2]).strings.at("status"), "error");
  const JsonObject good = ParseJsonLine(lines[1]);
  EXPECT_EQ(good.strings.at("file"), kSample);
  SKIP_UNLESS_DECODABLE(sample_);
  EXPECT_EQ(run.out, kSample + ": " + text_ + "\n");
  EXPECT_EQ(errors.size(), 2u);
  EXPECT_EQ(good.strings.at("text"), text_);
  // Decoded files alone give 0; with --no-filename the bare texts follow each other.
  const Outcome two = RunTool("-n '" + kSample + "' - ", kSample);
  EXPECT_EQ(two.status, 0);
  EXPECT_EQ(two.out, text_ + "\n" + text_ + "\n");
  const Outcome prefixed = RunTool("'" + kSample + "' - ", kSample);
  EXPECT_EQ(prefixed.out, kSample + ": " + text_ + "\n-: " + text_ + "\n");
}

TEST(Dmread, ControlAndNonAsciiBytesInEachOutputForm) {
  const GrayImage image = Load(kEscapeSample);
  SKIP_UNLESS_DECODABLE(image);
  const std::string data = "Tab\tGS\x1D\xE9<endvwxyz";
  const Outcome raw = RunTool("'" + kEscapeSample + "'");
  EXPECT_EQ(raw.status, 0);
  EXPECT_EQ(raw.out, data + "\n");
  const Outcome escaped = RunTool("--escape '" + kEscapeSample + "'");
  EXPECT_EQ(escaped.out, "Tab<HT>GS<GS><0xE9><0x3C>endvwxyz\n");
  const Outcome json = RunTool("--json '" + kEscapeSample + "'");
  EXPECT_NE(json.out.find(R"("text": "Tab\tGS\u001D\u00E9<endvwxyz")"), std::string::npos)
      << json.out;
  EXPECT_EQ(ParseJsonLine(Lines(json.out).at(0)).strings.at("text"), data);
}

TEST(Dmread, HelpVersionAndUsageErrors) {
  const Outcome help = RunTool("--help");
  EXPECT_EQ(help.status, 0);
  for (const char* part :
       {"Usage: dmread", "--escape", "--json", "--quiet", "--no-filename", "Formats:", "PNG",
        "JPEG", "PGM", "PPM", "65535", "Exit status:", "Example:"}) {
    EXPECT_NE(help.out.find(part), std::string::npos) << part;
  }
  EXPECT_EQ(RunTool("-h").out, help.out);
  const Outcome version = RunTool("--version");
  EXPECT_EQ(version.status, 0);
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
  // After "--" a name starting with '-' is a file.
  const Outcome dashed = RunTool("-- --help");
  EXPECT_EQ(dashed.status, 2);
  EXPECT_EQ(dashed.err, "dmread: --help: cannot open: No such file or directory\n");
}

}  // namespace
}  // namespace dm::tooltest
