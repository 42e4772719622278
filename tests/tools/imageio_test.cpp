// The image loaders against files written by libpng and libjpeg in every layout they read.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/tools/fixtures.h"
#include "tools/imageio/imageio.h"

namespace dm::tooltest {
namespace {

using imageio::GrayImage;

// Builds images pixel by pixel along with the grey value expected for each pixel, stores them
// through the fixture writers or as raw bytes, then loads them and compares within a small
// tolerance. Inputs that must load go through LoadOk by path, and most that must be refused go
// through LoadError as bytes, which returns the message for the test to check. Many bad inputs
// start as a good file that is written, read back and then cut or patched, so the writing has to
// succeed first. The tests share one scratch folder but write the image files they load
// themselves, so they do not depend on running in order.
constexpr int kW = 23;
// Neither side is a multiple of 8, so rows of 1, 2 or 4 bit samples end inside a byte (23 one-bit
// pixels take 2 bytes and 7 bits) and JPEG images end in partly filled blocks.
constexpr int kH = 17;

// A smooth colour pattern with every channel spanning most of its range.
void PatternRgb(int x, int y, double* r, double* g, double* b) {
  *r = (x * 255.0) / (kW - 1);
  *g = (y * 255.0) / (kH - 1);
  *b = ((x + y) * 255.0) / (kW + kH - 2);
}

// The weights add up to 1, so equal channels keep their value. The result stays unrounded, which
// leaves MaxDifference as the place where the expected value is rounded, once.
double LumaOf(double r, double g, double b) {
  return 0.299 * r + 0.587 * g + 0.114 * b;
}

// Goes by the length of `expected`, so the image must hold at least that many pixels; callers
// check its size or dimensions first where a wrong size is plausible. Returns the largest absolute
// error, not an average, so one bad pixel is enough to fail a test.
int MaxDifference(const GrayImage& image, const std::vector<double>& expected) {
  int worst = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    worst = std::max(worst, std::abs(image.pixels[i] - static_cast<int>(std::lround(expected[i]))));
  }
  return worst;
}

// Tests call this once to write and again to load, which relies on ScratchDir returning the same
// folder throughout the run.
std::string Path(const std::string& name) {
  return ScratchDir() + "/" + name;
}

// Uses EXPECT because a fatal ASSERT cannot be used in a function that returns a value. After a
// failed load the caller still gets an image, so tests assert its dimensions before comparing
// pixels.
GrayImage LoadOk(const std::string& path) {
  GrayImage image;
  std::string error;
  EXPECT_TRUE(imageio::LoadImageFile(path, &image, &error)) << path << ": " << error;
  return image;
}

// Checks the rules shared by all refusals: loading returns false, no partly decoded pixels are
// left in the image, and the message fits on one line. The wording is left to the caller.
std::string LoadError(const std::vector<std::uint8_t>& bytes) {
  GrayImage image;
  std::string error;
  EXPECT_FALSE(imageio::LoadImage(bytes, &image, &error));
  EXPECT_TRUE(image.pixels.empty());
  EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  return error;
}

// The last three fields are handed to WriteTestPng as a PngSpec; the name serves both as the trace
// label and as the file name, so it must be unique in the table.
struct PngCase {
  const char* name;
  int colorType;
  int bitDepth;
  bool interlaced;
};

// Every colour type at every depth it allows, plus interlaced ones.
const PngCase kPngCases[] = {
    {"grey1", PNG_COLOR_TYPE_GRAY, 1, false},
    {"grey2", PNG_COLOR_TYPE_GRAY, 2, false},
    {"grey4", PNG_COLOR_TYPE_GRAY, 4, false},
    {"grey8", PNG_COLOR_TYPE_GRAY, 8, false},
    {"grey16", PNG_COLOR_TYPE_GRAY, 16, false},
    {"greyalpha8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false},
    {"greyalpha16", PNG_COLOR_TYPE_GRAY_ALPHA, 16, false},
    {"rgb8", PNG_COLOR_TYPE_RGB, 8, false},
    {"rgb16", PNG_COLOR_TYPE_RGB, 16, false},
    {"rgba8", PNG_COLOR_TYPE_RGB_ALPHA, 8, false},
    {"rgba16", PNG_COLOR_TYPE_RGB_ALPHA, 16, false},
    {"palette1", PNG_COLOR_TYPE_PALETTE, 1, false},
    {"palette2", PNG_COLOR_TYPE_PALETTE, 2, false},
    {"palette4", PNG_COLOR_TYPE_PALETTE, 4, false},
    {"palette8", PNG_COLOR_TYPE_PALETTE, 8, false},
    {"grey8i", PNG_COLOR_TYPE_GRAY, 8, true},
    {"rgba16i", PNG_COLOR_TYPE_RGB_ALPHA, 16, true},
    {"palette4i", PNG_COLOR_TYPE_PALETTE, 4, true},
};

// Expected values are computed from the samples after rounding to the file's depth, not from the
// smooth pattern. Otherwise the coarse steps of a 1 or 2 bit image would count as loader errors
// far above the tolerance of 1.
TEST(LoadPng, EveryColourTypeAndDepthGivesLuminanceOnWhite) {
  for (const PngCase& c : kPngCases) {
    SCOPED_TRACE(c.name);
    const int maxSample = (1 << c.bitDepth) - 1;
    const bool grey =
        c.colorType == PNG_COLOR_TYPE_GRAY || c.colorType == PNG_COLOR_TYPE_GRAY_ALPHA;
    // PNG colour types are bit sets, so this picks grey with alpha and RGB with alpha, and leaves
    // out palette images, which have no alpha samples of their own.
    const bool alpha = (c.colorType & PNG_COLOR_MASK_ALPHA) != 0;
    std::vector<std::uint16_t> samples;
    std::vector<std::uint8_t> palette;
    std::vector<double> expected;
    if (c.colorType == PNG_COLOR_TYPE_PALETTE) {
      // A palette of distinct colours; pixel (x, y) uses entry (x + 3y) mod entries.
      const int entries = maxSample + 1;
      // The factor 97 is odd, so the red values alone differ for all 256 possible entries. Entry
      // 3, for example, is red 291 mod 256 = 35, green 199 and blue 255 - 93 = 162. A loader that
      // mixes up entries or channels then shows up as a wrong grey.
      for (int i = 0; i < entries; ++i) {
        palette.push_back(static_cast<std::uint8_t>((i * 97) % 256));
        palette.push_back(static_cast<std::uint8_t>((i * 53 + 40) % 256));
        palette.push_back(static_cast<std::uint8_t>(255 - (i * 31) % 256));
      }
      for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
          const int index = (x + 3 * y) % entries;
          samples.push_back(static_cast<std::uint16_t>(index));
          expected.push_back(
              LumaOf(palette[3 * index], palette[3 * index + 1], palette[3 * index + 2]));
        }
      }
    } else {
      for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
          double r, g, b;
          PatternRgb(x, y, &r, &g, &b);
          double value;
          if (grey) {
            // With 2 bits, x = 5 gives r = 57.95, which is 0.68 of a step and rounds to level 1;
            // the loader must then return 1 * 255 / 3 = 85, not 58.
            const int level = static_cast<int>(std::lround(r / 255.0 * maxSample));
            samples.push_back(static_cast<std::uint16_t>(level));
            value = level * 255.0 / maxSample;
          } else {
            const int levels[3] = {static_cast<int>(std::lround(r / 255.0 * maxSample)),
                                   static_cast<int>(std::lround(g / 255.0 * maxSample)),
                                   static_cast<int>(std::lround(b / 255.0 * maxSample))};
            // Channels go in as red, green, blue, and alpha is appended after them below, giving
            // the interleaved order the writer takes.
            for (int level : levels) {
              samples.push_back(static_cast<std::uint16_t>(level));
            }
            value = LumaOf(levels[0] * 255.0 / maxSample, levels[1] * 255.0 / maxSample,
                           levels[2] * 255.0 / maxSample);
          }
          if (alpha) {
            // Alpha falls from opaque at the top to clear at the bottom.
            const double a = 1.0 - static_cast<double>(y) / (kH - 1);
            samples.push_back(static_cast<std::uint16_t>(std::lround(a * maxSample)));
            // The blend uses alpha as stored, after rounding. At 8 bits the middle row y = 8 has a
            // = 0.5, stored as 128, so a8 is 0.502 and a value of 100 on white becomes about 177.
            const double a8 = std::lround(a * maxSample) / static_cast<double>(maxSample);
            value = value * a8 + 255.0 * (1.0 - a8);
          }
          expected.push_back(value);
        }
      }
    }
    const std::string path = Path(std::string(c.name) + ".png");
    // A fatal check, since loading after a failed write would only add a misleading second error.
    // For the types without a palette the palette vector is still empty here.
    ASSERT_TRUE(
        WriteTestPng(path, kW, kH, {c.colorType, c.bitDepth, c.interlaced}, samples, palette));
    const GrayImage image = LoadOk(path);
    ASSERT_EQ(image.width, kW);
    ASSERT_EQ(image.height, kH);
    // Must come before MaxDifference, which indexes the pixels by the expected count without a
    // bounds check.
    ASSERT_EQ(image.pixels.size(), static_cast<std::size_t>(kW * kH));
    // One grey level for the rounding of 16-bit samples and of the alpha blend.
    EXPECT_LE(MaxDifference(image, expected), 1);
  }
}

// Both palette entries are black, so the colours cannot tell them apart and only the alpha values
// 255 and 0 can produce the 0, 255, 255, 0 result.
TEST(LoadPng, TransparencyChunkCompositesOnWhite) {
  // Palette entry 1 is transparent black, entry 0 opaque black.
  std::vector<std::uint16_t> indices = {0, 1, 1, 0};
  ASSERT_TRUE(WriteTestPng(Path("trns-palette.png"), 2, 2, {PNG_COLOR_TYPE_PALETTE, 8}, indices,
                           {0, 0, 0, 0, 0, 0}, {255, 0}));
  EXPECT_EQ(LoadOk(Path("trns-palette.png")).pixels, (std::vector<std::uint8_t>{0, 255, 255, 0}));
  // Grey 7 of 8 bits is the transparent value.
  ASSERT_TRUE(
      WriteTestPng(Path("trns-grey.png"), 3, 1, {PNG_COLOR_TYPE_GRAY, 8}, {7, 8, 0}, {}, {7}));
  // Just the exact value 7 turns white. Its neighbour 8 and the darker 0 keep their values, so a
  // threshold or a tolerance in the comparison would fail here.
  EXPECT_EQ(LoadOk(Path("trns-grey.png")).pixels, (std::vector<std::uint8_t>{255, 8, 0}));
}

// Replaces the width and height in a PNG's IHDR and mends its CRC.
std::vector<std::uint8_t> WithPngSize(std::vector<std::uint8_t> png, std::uint32_t width,
                                      std::uint32_t height) {
  // The width starts at offset 16, after the 8-byte signature, the 4-byte chunk length and the
  // 4-byte type, with the height right behind it. Both are big-endian, hence the shifts of 24, 16,
  // 8 and 0.
  for (int i = 0; i < 4; ++i) {
    png[16 + i] = static_cast<std::uint8_t>(width >> (24 - 8 * i));
    png[20 + i] = static_cast<std::uint8_t>(height >> (24 - 8 * i));
  }
  // A chunk's CRC covers its type and data but not its length: 4 + 13 = 17 bytes from offset 12,
  // with the CRC itself at 12 + 17 = 29. Left stale, it would make the header corrupt and the test
  // would no longer be about the size.
  const uLong crc = crc32(0, png.data() + 12, 17);
  for (int i = 0; i < 4; ++i) {
    png[29 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
  }
  return png;
}

// The sizes break the two limits separately as well as together: 70000 x 1 is too wide but has few
// pixels, while 20000 x 20000 keeps within the side limit but has 400000000 pixels.
TEST(LoadPng, SizeBeyondTheLimitIsNamedBeforeAnyAllocation) {
  ASSERT_TRUE(WriteTestPng(Path("tiny.png"), 2, 2, {PNG_COLOR_TYPE_GRAY, 8}, {1, 2, 3, 4}));
  const std::vector<std::uint8_t> png = ReadBytes(Path("tiny.png"));
  // 2^31 - 1 a side is the most a PNG can declare; 20000 x 20000 stays under the side limit.
  for (auto [w, h] : {std::pair<std::uint32_t, std::uint32_t>{0x7FFFFFFF, 0x7FFFFFFF},
                      {70000, 1},
                      {20000, 20000}}) {
    const std::string error = LoadError(WithPngSize(png, w, h));
    EXPECT_NE(error.find("beyond the limit of 65535 pixels a side and 100000000 pixels"),
              std::string::npos)
        << error;
  }
  // At the limit the size is accepted, and the missing pixel data is reported instead.
  EXPECT_NE(LoadError(WithPngSize(png, 10000, 10000)).find("PNG: "), std::string::npos);
}

TEST(LoadPng, TruncatedOrCorruptFilesGiveOneLineErrors) {
  ASSERT_TRUE(WriteTestPng(Path("cut.png"), kW, kH, {PNG_COLOR_TYPE_GRAY, 8},
                           std::vector<std::uint16_t>(kW * kH, 100)));
  const std::vector<std::uint8_t> png = ReadBytes(Path("cut.png"));
  // The cuts fall inside the signature, right after it, inside the header chunk, right after that
  // chunk, in the middle, and one byte before the 12-byte end chunk. Even with 4 bytes the file
  // must still be recognised as a PNG.
  for (std::size_t keep : {std::size_t{4}, std::size_t{8}, std::size_t{20}, std::size_t{33},
                           png.size() / 2, png.size() - 13}) {
    SCOPED_TRACE(keep);
    const std::string error = LoadError(std::vector<std::uint8_t>(png.begin(), png.begin() + keep));
    // rfind with position 0 can match only at the start, so this is a prefix test; the JPEG tests
    // use it in the same way.
    EXPECT_EQ(error.rfind("PNG: ", 0), 0u) << error;
  }
  std::vector<std::uint8_t> corrupt = png;
  corrupt[40] ^= 0xFF;  // inside the compressed data: its CRC no longer matches
  EXPECT_EQ(LoadError(corrupt).rfind("PNG: ", 0), 0u);
}

// Lays out a chunk as big-endian data length, type, data and CRC, so it is 12 bytes longer than
// its data. `type` must point to at least four characters, of which exactly four are copied.
std::vector<std::uint8_t> PngChunk(const char* type, const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> chunk;
  for (int i = 0; i < 4; ++i) {
    chunk.push_back(static_cast<std::uint8_t>(data.size() >> (24 - 8 * i)));
  }
  chunk.insert(chunk.end(), type, type + 4);
  chunk.insert(chunk.end(), data.begin(), data.end());
  // Skips the 4 length bytes, which are not part of the CRC. It has to run before the CRC is
  // appended, as it covers everything else in the vector.
  const uLong crc = crc32(0, chunk.data() + 4, static_cast<uInt>(chunk.size() - 4));
  for (int i = 0; i < 4; ++i) {
    chunk.push_back(static_cast<std::uint8_t>(crc >> (24 - 8 * i)));
  }
  return chunk;
}

TEST(LoadPng, ChunksLongerThanTheFileAreRefusedBeforeLibpngReadsThem) {
  ASSERT_TRUE(WriteTestPng(Path("chunks.png"), 2, 2, {PNG_COLOR_TYPE_GRAY, 8}, {1, 2, 3, 4}));
  const std::vector<std::uint8_t> png = ReadBytes(Path("chunks.png"));
  // Signature and header chunk, then a chunk declaring nearly 2 GB: libpng would allocate a
  // text chunk's whole declared length before finding the file too short.
  const std::vector<std::uint8_t> head(png.begin(), png.begin() + 33);
  // Text, profile, private and pixel chunks are all tried, since the length check must hold
  // whatever the type is.
  for (const char* type : {"tEXt", "zTXt", "iTXt", "iCCP", "prVt", "IDAT"}) {
    SCOPED_TRACE(type);
    std::vector<std::uint8_t> bytes = head;
    // Big-endian 0x7FFFFFF0, which is the 2147483632 in the expected message.
    bytes.insert(bytes.end(), {0x7F, 0xFF, 0xFF, 0xF0});
    bytes.insert(bytes.end(), type, type + 4);
    // Five bytes follow the type, yet the message counts 1 left: four of them are set aside for
    // the chunk's CRC.
    bytes.insert(bytes.end(), {'a', 'b', 'c', 0, 'x'});
    EXPECT_EQ(LoadError(bytes), std::string("PNG: file is truncated: chunk ") + type +
                                    " declares 2147483632 bytes, 1 are left");
  }
  // Text before and after the pixels, which fit, are read past as before.
  std::vector<std::uint8_t> withText = head;
  const std::vector<std::uint8_t> text =
      PngChunk("tEXt", {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'h', 'i'});
  withText.insert(withText.end(), text.begin(), text.end());
  // The last 12 bytes are the empty end chunk. Stopping short of it lets the second text chunk go
  // in after the pixels but before the end.
  withText.insert(withText.end(), png.begin() + 33, png.end() - 12);
  withText.insert(withText.end(), text.begin(), text.end());
  withText.insert(withText.end(), png.end() - 12, png.end());
  WriteBytes(Path("chunks-text.png"), withText);
  EXPECT_EQ(LoadOk(Path("chunks-text.png")).pixels, (std::vector<std::uint8_t>{1, 2, 3, 4}));
}

// The grey file holds the red channel alone, so it is compared with its own samples, while the
// colour file is compared with the luma of its three channels. Baseline and progressive files go
// through the same checks.
TEST(LoadJpeg, GreyAndColourGiveTheirLuma) {
  std::vector<std::uint8_t> rgb, grey;
  std::vector<double> expected;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      double r, g, b;
      PatternRgb(x, y, &r, &g, &b);
      rgb.push_back(static_cast<std::uint8_t>(std::lround(r)));
      rgb.push_back(static_cast<std::uint8_t>(std::lround(g)));
      rgb.push_back(static_cast<std::uint8_t>(std::lround(b)));
      grey.push_back(static_cast<std::uint8_t>(std::lround(r)));
      // Reads back the three bytes just stored, so rounding the pattern to 8 bits is not counted
      // as a loader error.
      expected.push_back(LumaOf(rgb[rgb.size() - 3], rgb[rgb.size() - 2], rgb.back()));
    }
  }
  std::vector<double> expectedGrey(grey.begin(), grey.end());
  for (bool progressive : {false, true}) {
    SCOPED_TRACE(progressive);
    ASSERT_TRUE(WriteTestJpeg(Path("grey.jpg"), kW, kH, 1, grey, 100, progressive));
    ASSERT_TRUE(WriteTestJpeg(Path("colour.jpg"), kW, kH, 3, rgb, 100, progressive));
    const GrayImage g = LoadOk(Path("grey.jpg"));
    const GrayImage c = LoadOk(Path("colour.jpg"));
    ASSERT_EQ(g.width, kW);
    ASSERT_EQ(c.height, kH);
    // Quality 100 leaves only the quantisation of the transform: a few grey levels.
    EXPECT_LE(MaxDifference(g, expectedGrey), 3);
    EXPECT_LE(MaxDifference(c, expected), 3);
  }
}

TEST(LoadJpeg, CmykIsReadWithAdobeInversion) {
  // libjpeg marks CMYK files as Adobe's, whose samples are inverted: 255 is no ink.
  const struct {
    std::uint8_t c, m, y, k;
    double grey;
  } inks[] = {
      {255, 255, 255, 255, 255.0},
      {255, 255, 255, 0, 0.0},
      {0, 255, 255, 255, 0.587 * 255 + 0.114 * 255},
      {255, 255, 0, 128, (0.299 + 0.587) * 128},
  };
  for (const auto& ink : inks) {
    SCOPED_TRACE(ink.grey);
    std::vector<std::uint8_t> samples;
    // 64 equal pixels make one flat 8 x 8 block, which has no detail for the compression to lose,
    // so a tolerance of 2 is enough.
    for (int i = 0; i < 64; ++i) {
      samples.insert(samples.end(), {ink.c, ink.m, ink.y, ink.k});
    }
    ASSERT_TRUE(WriteTestJpeg(Path("cmyk.jpg"), 8, 8, 4, samples, 100, false));
    const GrayImage image = LoadOk(Path("cmyk.jpg"));
    EXPECT_LE(MaxDifference(image, std::vector<double>(64, ink.grey)), 2);
  }
}

// The samples i * 7 wrap at 256 and vary sharply, which keeps the compressed data long enough for
// the cuts to land in different places: just past the start marker, in the headers, within the
// pixel data, and right before the 2-byte end marker.
TEST(LoadJpeg, TruncatedOversizedAndCorruptFilesAreErrors) {
  std::vector<std::uint8_t> grey(64 * 64);
  for (std::size_t i = 0; i < grey.size(); ++i) {
    grey[i] = static_cast<std::uint8_t>(i * 7);
  }
  ASSERT_TRUE(WriteTestJpeg(Path("cut.jpg"), 64, 64, 1, grey, 90, false));
  const std::vector<std::uint8_t> jpeg = ReadBytes(Path("cut.jpg"));
  // Down to the end marker alone: libjpeg would pad the missing rows with grey.
  for (std::size_t keep :
       {std::size_t{3}, std::size_t{30}, jpeg.size() / 2, jpeg.size() - 40, jpeg.size() - 2}) {
    SCOPED_TRACE(keep);
    const std::string error =
        LoadError(std::vector<std::uint8_t>(jpeg.begin(), jpeg.begin() + keep));
    EXPECT_EQ(error.rfind("JPEG: ", 0), 0u) << error;
  }
  // A frame header declaring 20000 x 20000.
  std::vector<std::uint8_t> big = jpeg;
  // After the marker come a 2-byte length and a 1-byte precision, so the height is at i + 5 and
  // the width at i + 7, high byte first. 20000 is written as 78 and 32, since 78 * 256 + 32 =
  // 20000. The loop bound keeps i + 8 inside the vector.
  for (std::size_t i = 0; i + 9 < big.size(); ++i) {
    if (big[i] == 0xFF && big[i + 1] == 0xC0) {
      big[i + 5] = big[i + 7] = 20000 >> 8;
      big[i + 6] = big[i + 8] = 20000 & 0xFF;
      break;
    }
  }
  EXPECT_NE(LoadError(big).find("beyond the limit"), std::string::npos);
}

// Offset of the first marker `code` in a JPEG (skipping no segment bodies: test files only).
std::size_t JpegMarker(const std::vector<std::uint8_t>& jpeg, std::uint8_t code) {
  for (std::size_t i = 0; i + 1 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == code) {
      return i;
    }
  }
  // Records a failure without stopping, then returns offset 0, which callers can still add small
  // offsets to in a real file.
  ADD_FAILURE() << "no marker " << static_cast<int>(code);
  return 0;
}

TEST(LoadJpeg, CorruptDataWarningsAreErrors) {
  std::vector<std::uint8_t> grey(64 * 64);
  for (std::size_t i = 0; i < grey.size(); ++i) {
    grey[i] = static_cast<std::uint8_t>(i * 7);
  }
  ASSERT_TRUE(WriteTestJpeg(Path("warn.jpg"), 64, 64, 1, grey, 90, false));
  const std::vector<std::uint8_t> jpeg = ReadBytes(Path("warn.jpg"));
  // libjpeg skips stray bytes between markers, and ends the data early at a marker and pads
  // the rest of the image with grey; both only warn.
  std::vector<std::uint8_t> stray = jpeg;
  // Puts three stray bytes right before the frame header; both their number and the marker 0xc0
  // appear in the expected message.
  stray.insert(stray.begin() + static_cast<std::ptrdiff_t>(JpegMarker(jpeg, 0xC0)), {1, 2, 3});
  const std::size_t scan = JpegMarker(jpeg, 0xDA);
  std::vector<std::uint8_t> early(
      jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(scan) + (jpeg.size() - scan) / 3);
  // The end marker makes the shortened file end in the regular way, so the decoder meets a marker
  // while it still needs pixel data, unlike the plain cuts in the test above.
  early.insert(early.end(), {0xFF, 0xD9});
  EXPECT_EQ(LoadError(stray), "JPEG: Corrupt JPEG data: 3 extraneous bytes before marker 0xc0");
  EXPECT_EQ(LoadError(early), "JPEG: Corrupt JPEG data: premature end of data segment");
  // The same frame declaring 10000 x 10000 ends after its first rows, long before 100 MB of
  // output would have been filled.
  for (std::vector<std::uint8_t> big : {jpeg, early}) {
    // `big` is a copy, so `jpeg` and `early` stay unchanged. 10000 x 10000 is exactly the
    // 100000000 pixels allowed, so the size check lets it pass and the data itself must cause the
    // error. Even the complete file has just 64 blocks, while one row of blocks now needs 1250.
    const std::size_t frame = JpegMarker(big, 0xC0);
    big[frame + 5] = big[frame + 7] = 10000 >> 8;
    big[frame + 6] = big[frame + 8] = 10000 & 0xFF;
    EXPECT_EQ(LoadError(big).rfind("JPEG: Corrupt JPEG data", 0), 0u);
  }
}

TEST(LoadJpeg, ScansAreLimitedInNumberAndInBlocks) {
  std::vector<std::uint8_t> grey(64 * 64);
  for (std::size_t i = 0; i < grey.size(); ++i) {
    grey[i] = static_cast<std::uint8_t>((i % 64) * 4);
  }
  // The limit is inclusive: kMaxJpegScans scans load and one more is refused. The 100 scans are
  // just part of the 127 in the full progression, so some coefficient precision is absent, hence
  // the wider tolerance of 8.
  ASSERT_TRUE(WriteTestJpegScans(Path("scans-100.jpg"), 64, 64, grey, imageio::kMaxJpegScans));
  ASSERT_TRUE(WriteTestJpegScans(Path("scans-101.jpg"), 64, 64, grey, imageio::kMaxJpegScans + 1));
  EXPECT_LE(
      MaxDifference(LoadOk(Path("scans-100.jpg")), std::vector<double>(grey.begin(), grey.end())),
      8);
  EXPECT_EQ(LoadError(ReadBytes(Path("scans-101.jpg"))),
            "JPEG: more than 100 scans, beyond the limit");
  // 64 blocks a scan: a budget of 640 blocks allows ten scans.
  imageio::LoadLimits limits;
  // Ten scans use the budget up exactly and must pass; the eleventh would bring the total to 704
  // blocks.
  limits.maxJpegScanBlocks = 640;
  for (int scans : {10, 11}) {
    ASSERT_TRUE(WriteTestJpegScans(Path("scans.jpg"), 64, 64, grey, scans));
    const std::vector<std::uint8_t> jpeg = ReadBytes(Path("scans.jpg"));
    GrayImage image;
    std::string error;
    EXPECT_EQ(imageio::LoadImage(jpeg.data(), jpeg.size(), &image, &error, limits), scans == 10)
        << scans;
    // The message matters just for the refused count; for ten scans the check above already
    // requires success.
    if (scans == 11) {
      EXPECT_EQ(error, "JPEG: scans of more than 640 blocks in all, beyond the limit");
    }
  }
}

TEST(LoadJpeg, HighlyCompressedLargeImageGrowsToItsFullSize) {
  // Flat bands eight rows high compress to a few bits a block, far better than the 16 pixels a
  // byte that the first allocation assumes, so the output grows twice on the way.
  constexpr int kSide = 3000;
  std::vector<std::uint8_t> grey(static_cast<std::size_t>(kSide) * kSide);
  // The bands line up with the 8-row JPEG blocks, so each block is flat and costs very few bits.
  // Row 20, for example, is in band 2 and has the value 74.
  for (int y = 0; y < kSide; ++y) {
    std::fill_n(grey.begin() + static_cast<std::ptrdiff_t>(y) * kSide, kSide,
                static_cast<std::uint8_t>((y / 8 * 37) % 256));
  }
  ASSERT_TRUE(WriteTestJpeg(Path("bands.jpg"), kSide, kSide, 1, grey, 90, false));
  // Guards the premise of the test: at 16 pixels a byte the file must account for less than half
  // of the 9000000 pixels, or the output would not have to grow as intended.
  ASSERT_LT(ReadBytes(Path("bands.jpg")).size() * 16, grey.size() / 2);
  const GrayImage image = LoadOk(Path("bands.jpg"));
  ASSERT_EQ(image.width, kSide);
  ASSERT_EQ(image.height, kSide);
  EXPECT_LE(MaxDifference(image, std::vector<double>(grey.begin(), grey.end())), 2);
}

// `channels` and `maxval` repeat what the header text says and must agree with it, because the
// samples are generated from these fields while the loader sees just the header.
struct PnmCase {
  const char* name;
  std::string header;  // up to and including the separator before the raster
  int channels;
  int maxval;
  bool ascii;
};

// Writes one of three raster forms: decimal text, two bytes a sample with the high byte first when
// maxval is above 255, or one byte. At maxval 65535 the sample 2979 becomes 11, 163.
std::vector<std::uint8_t> PnmBytes(const PnmCase& c, const std::vector<int>& samples) {
  std::vector<std::uint8_t> bytes(c.header.begin(), c.header.end());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (c.ascii) {
      // Breaks the line after every seventh sample, which does not match the image's rows, so a
      // loader that takes a text line for a row would fail.
      const std::string text = std::to_string(samples[i]) + ((i % 7 == 6) ? "\n" : " ");
      bytes.insert(bytes.end(), text.begin(), text.end());
    } else if (c.maxval > 255) {
      bytes.push_back(static_cast<std::uint8_t>(samples[i] >> 8));
      bytes.push_back(static_cast<std::uint8_t>(samples[i] & 0xFF));
    } else {
      bytes.push_back(static_cast<std::uint8_t>(samples[i]));
    }
  }
  return bytes;
}

TEST(LoadPnm, EveryKindAndMaxvalGivesRescaledLuminance) {
  const std::string size = std::to_string(kW) + " " + std::to_string(kH);
  // The headers vary the separators as well as the formats: newline, space, tab, carriage return,
  // and comments before and after the size. The last character is the single separator before the
  // raster, which in binary files must not swallow a sample.
  const PnmCase cases[] = {
      {"P5", "P5\n" + size + "\n255\n", 1, 255, false},
      {"P5 comments", "P5 # made by hand\n#another\n" + size + " # size\n255\n", 1, 255, false},
      {"P5 16-bit", "P5 " + size + " 65535\n", 1, 65535, false},
      {"P5 maxval 15", "P5\t" + size + "\r15\n", 1, 15, false},
      {"P2", "P2\n# ascii\n" + size + "\n255\n", 1, 255, true},
      {"P2 1000", "P2 " + size + " 1000\n", 1, 1000, true},
      {"P6", "P6\n" + size + "\n255\n", 3, 255, false},
      {"P6 16-bit", "P6\n" + size + "\n65535 ", 3, 65535, false},
      {"P3", "P3\n#c\n" + size + "\n255\n", 3, 255, true},
      {"P3 4095", "P3 " + size + " 4095\n", 3, 4095, true},
  };
  for (const PnmCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> samples;
    std::vector<double> expected;
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        double rgb[3];
        PatternRgb(x, y, &rgb[0], &rgb[1], &rgb[2]);
        double scaled[3];
        // Fills just as many entries of `scaled` as there are channels; the choice between grey
        // and luma below keeps the unset ones from being read.
        for (int ch = 0; ch < c.channels; ++ch) {
          const int v = static_cast<int>(std::lround(rgb[ch] / 255.0 * c.maxval));
          samples.push_back(v);
          scaled[ch] = v * 255.0 / c.maxval;
        }
        expected.push_back(c.channels == 1 ? scaled[0] : LumaOf(scaled[0], scaled[1], scaled[2]));
      }
    }
    // The case's index makes the file name, as the names contain spaces. Taking it by pointer
    // difference works because `c` is a reference into the array and not a copy.
    const std::string path = Path(std::string("pnm-") + std::to_string(&c - cases) + ".pnm");
    WriteBytes(path, PnmBytes(c, samples));
    const GrayImage image = LoadOk(path);
    ASSERT_EQ(image.width, kW);
    ASSERT_EQ(image.height, kH);
    EXPECT_LE(MaxDifference(image, expected), 1);
  }
}

TEST(LoadPnm, BadHeadersAndRastersAreNamed) {
  auto text = [](const std::string& s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
  // Most of the truncated rasters are exactly one byte or sample short, such as 17 bytes where 3 x
  // 2 RGB pixels need 18. The 20-digit width does not fit in 64 bits and must be reported as over
  // the limit instead of wrapping to a small number, and "P5x" shows that a separator must follow
  // the magic.
  const struct {
    std::string bytes;
    const char* says;
  } cases[] = {
      {"P5", "truncated"},
      {"P5\n3 2\n", "truncated"},
      {"P5\n3 2\n255", "truncated"},
      {"P5\n3 2\n255\nabcde", "truncated"},
      {"P6\n3 2\n255\n" + std::string(17, 'x'), "truncated"},
      {"P5\n3 2\n65535\n" + std::string(11, 'x'), "truncated"},
      {"P2\n3 2\n255\n1 2 3 4 5", "truncated"},
      {"P5\nx 2\n255\n", "bad number"},
      {"P5\n3 2\n0\n      ", "maxval 0"},
      {"P5\n3 2\n65536\n      ", "maxval 65536"},
      {"P2\n2 1\n15\n3 16\n", "sample 16 exceeds maxval 15"},
      {"P5\n70000 1\n255\n", "limit of 65535"},
      {"P5\n99999999999999999999 1\n255\n", "limit of 65535"},
      {"P5\n20000 20000\n255\n", "100000000 pixels"},
      {"P5\n0 5\n255\n", "no pixels"},
      {"P2\n2 1\n255\n3 -1\n", "bad number"},
      {"P5x", "not a PNG"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    const std::string error = LoadError(text(c.bytes));
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
}

TEST(LoadImage, EmptyUnknownAndMissingInputs) {
  EXPECT_EQ(LoadError({}), "file is empty");
  EXPECT_EQ(LoadError({'h', 'e', 'l', 'l', 'o'}), "not a PNG, JPEG, PGM or PPM image");
  EXPECT_EQ(LoadError({'B', 'M', 0, 0}), "not a PNG, JPEG, PGM or PPM image");
  GrayImage image;
  std::string error;
  EXPECT_FALSE(imageio::LoadImageFile(Path("does-not-exist.png"), &image, &error));
  EXPECT_EQ(error, "cannot open: No such file or directory");
  // A folder exists, so the failure has to come from reading and must be worded differently from
  // the missing file above.
  EXPECT_FALSE(imageio::LoadImageFile(ScratchDir(), &image, &error));
  EXPECT_NE(error.find("cannot read"), std::string::npos) << error;
}

TEST(WritePng, GreyAndColourRoundTrip) {
  GrayImage grey;
  grey.width = 5;
  grey.height = 3;
  // Steps of 17 give 0 to 238, distinct values that PNG must return exactly, so this compares for
  // equality without a tolerance.
  for (int i = 0; i < 15; ++i) {
    grey.pixels.push_back(static_cast<std::uint8_t>(i * 17));
  }
  std::string error;
  ASSERT_TRUE(imageio::WritePng(Path("written.png"), grey, &error)) << error;
  const GrayImage back = LoadOk(Path("written.png"));
  EXPECT_EQ(back.width, 5);
  EXPECT_EQ(back.pixels, grey.pixels);

  // Pure red, green and blue show each luma weight alone: 76.2, 149.7 and 29.1 round to 76, 150
  // and 29. The fourth pixel mixes all three channels.
  const std::vector<std::uint8_t> rgb = {255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30};
  ASSERT_TRUE(imageio::WritePngRgb(Path("written-rgb.png"), 2, 2, rgb, &error)) << error;
  EXPECT_EQ(LoadOk(Path("written-rgb.png")).pixels,
            (std::vector<std::uint8_t>{76, 150, 29, imageio::Luma(10, 20, 30)}));

  EXPECT_FALSE(imageio::WritePng(ScratchDir() + "/no/such/dir/x.png", grey, &error));
  EXPECT_NE(error.find("cannot create"), std::string::npos);
  // A 2 x 2 RGB image needs 12 bytes, so a vector of 3 must be refused rather than read past its
  // end.
  EXPECT_FALSE(imageio::WritePngRgb(Path("short.png"), 2, 2, {1, 2, 3}, &error));
}

}  // namespace
}  // namespace dm::tooltest
