// The reader API through its shared library, as a program that links it sees it.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "datamatrix2d/reader.h"
#include "datamatrix2d/reader.hpp"
#include "testkit/encoder.h"
#include "testkit/scene.h"

namespace {

using dm::testkit::Modules;
using dm::testkit::Scene;
using dm::testkit::SceneParams;

// Makes a square symbol of size by size modules and draws it, turned by angle, for tests that only
// care about the text. The function returns a value, so it can only use EXPECT: when encoding or
// drawing fails, the failure is recorded but the test goes on with whatever the scene holds by
// then.
Scene Render(const std::string& text, int size, double moduleSize, double angle = 0.0) {
  Modules symbol;
  EXPECT_TRUE(dm::testkit::EncodeText(text, dm::testkit::Scheme::Ascii, &symbol, size, size));
  SceneParams params;
  params.moduleSize = moduleSize;
  params.angleDegrees = angle;
  params.quietZone = 3.0;
  Scene scene;
  std::string error;
  EXPECT_TRUE(dm::testkit::RenderScene(symbol, params, &scene, &error)) << error;
  return scene;
}

// ASCII data codewords: digit pairs as one codeword each, other characters one by one.
std::vector<std::uint8_t> Ascii(const std::string& text) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The bound is tested first, so a lone digit at the end takes the single-character road. The
    // casts are needed because isdigit is undefined for a negative char.
    const bool pair = i + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) &&
                      std::isdigit(static_cast<unsigned char>(text[i + 1]));
    if (pair) {
      // A pair from 00 to 99 becomes 130 to 229: "12" gives 130 + 10 + 2 = 142.
      out.push_back(static_cast<std::uint8_t>(130 + (text[i] - '0') * 10 + (text[i + 1] - '0')));
      // Steps over the second digit of the pair; the loop's own step passes the first.
      ++i;
    } else {
      // 'P' (80) becomes 81. This holds for characters up to 127 only; higher bytes need an upper
      // shift codeword before them, which the cases that use them write out by hand.
      out.push_back(static_cast<std::uint8_t>(static_cast<unsigned char>(text[i]) + 1));
    }
  }
  return out;
}

// Lets function codewords such as {kFnc1} stand between runs of text. The parts are joined as they
// are, so digits never pair across a seam: Ascii("1") and Ascii("2") give 50, 51 and not 142.
std::vector<std::uint8_t> Cat(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> out;
  for (const auto& p : parts) {
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

// Takes the data codewords themselves, so a test can place function codewords that plain text
// cannot express. The damage is done after encoding, when the error correction is already in the
// symbol, so the reader has to repair it. An empty list leaves the symbol as encoded.
Scene RenderCodewords(const std::vector<std::uint8_t>& data, int size,
                      const std::vector<int>& damage = {}) {
  Modules symbol;
  EXPECT_TRUE(dm::testkit::EncodeSymbol(data, size, size, &symbol));
  if (!damage.empty()) {
    EXPECT_TRUE(dm::testkit::CorruptCodewords(&symbol, damage));
  }
  SceneParams params;
  params.moduleSize = 6.0;
  params.quietZone = 3.0;
  Scene scene;
  std::string error;
  EXPECT_TRUE(dm::testkit::RenderScene(symbol, params, &scene, &error)) << error;
  return scene;
}

// Goes by the length and not by a terminator, so a zero byte inside the data would not cut the
// string short.
std::string Bytes(const dm2d_symbol& s) {
  return std::string(reinterpret_cast<const char*>(s.bytes), s.length);
}

TEST(ReaderTest, ReadsASymbolWithoutWritingThePixels) {
  const Scene scene = Render("reader 0123456789", 18, 5.0);
  // A copy to compare with at the end, after the result and the reader have been released, so a
  // write during the release would show as well.
  const std::vector<std::uint8_t> before = scene.image.pixels;
  dm2d_reader* reader = nullptr;
  ASSERT_EQ(dm2d_reader_new(nullptr, &reader), DM2D_STATUS_OK);
  dm2d_result* result = nullptr;
  EXPECT_EQ(dm2d_read(reader, scene.image.pixels.data(), scene.image.width, scene.image.height, 0,
                      &result),
            DM2D_STATUS_OK);
  ASSERT_NE(result, nullptr);
  ASSERT_EQ(dm2d_result_count(result), 1u);
  const dm2d_symbol* s = dm2d_result_symbol(result, 0);
  ASSERT_NE(s, nullptr);
  // The library fills in the size; agreement with this program's sizeof shows that both were built
  // with the same layout of the struct.
  EXPECT_EQ(s->struct_size, sizeof(dm2d_symbol));
  EXPECT_EQ(Bytes(*s), "reader 0123456789");
  EXPECT_STREQ(s->text, "reader 0123456789");
  // A zero follows the bytes and is not counted in the length.
  EXPECT_EQ(s->bytes[s->length], 0);
  // The index just past the last symbol gives null, so a caller may also loop until null.
  EXPECT_EQ(dm2d_result_symbol(result, 1), nullptr);
  // The symbol is reached through the result and has no release of its own, so s is not used from
  // here on.
  dm2d_result_free(result);
  dm2d_reader_free(reader);
  EXPECT_EQ(scene.image.pixels, before);
}

TEST(ReaderTest, CornersLieOnTheRenderedSymbol) {
  // Turned so that every corner moves: the finder's corner is reported first, then clockwise.
  const double moduleSize = 5.0;
  const Scene scene = Render("where is it", 18, moduleSize, 30.0);
  // With one stage enabled at a time, neither can lean on the other, and the stage reported must
  // be the one that was asked for.
  for (const unsigned stage : {DM2D_STAGE_FIRST, DM2D_STAGE_SECOND}) {
    SCOPED_TRACE(stage);
    datamatrix2d::Options options;
    options.stages = stage;
    const datamatrix2d::Result result = datamatrix2d::Reader(options).read(
        scene.image.pixels, scene.image.width, scene.image.height);
    ASSERT_EQ(result.status, DM2D_STATUS_OK);
    const datamatrix2d::Symbol& s = result.symbols[0];
    EXPECT_EQ(s.stage, stage);
    EXPECT_EQ(s.rows, 18);
    EXPECT_EQ(s.columns, 18);
    // Entry k names the scene corner that the reader's corner k must match; the scene's array is
    // indexed by these constants, not in the reader's order.
    const int drawn[4] = {dm::testkit::CORNER_BOTTOM_LEFT, dm::testkit::CORNER_TOP_LEFT,
                          dm::testkit::CORNER_TOP_RIGHT, dm::testkit::CORNER_BOTTOM_RIGHT};
    double cx = 0.0, cy = 0.0;
    for (int k = 0; k < 4; ++k) {
      const dm::testkit::PointF truth = scene.corners[drawn[k]];
      // One module of tolerance is tight enough to catch a wrong corner order, since neighbouring
      // corners lie 18 modules apart.
      EXPECT_NEAR(s.corners[k][0], truth.x, moduleSize) << "corner " << k;
      EXPECT_NEAR(s.corners[k][1], truth.y, moduleSize) << "corner " << k;
      // The true centre is the mean of the four drawn corners, a quarter from each pass.
      cx += truth.x / 4.0;
      cy += truth.y / 4.0;
    }
    EXPECT_NEAR(s.center[0], cx, moduleSize);
    EXPECT_NEAR(s.center[1], cy, moduleSize);
    // The solid row runs along the turned symbol's bottom edge.
    EXPECT_NEAR(s.angleDegrees, 30.0, 3.0);
    EXPECT_FALSE(s.mirrored);
    EXPECT_FALSE(s.inverted);
  }
}

TEST(ReaderTest, TheMeaningOfTheCodewords) {
  // An upper shift is followed by the byte less 127: 195 is written as 68. An ECI number below 127
  // is written as one codeword, the number plus one, so 27 stands for 26.
  constexpr std::uint8_t kFnc1 = 232, kEci = 241, kStructuredAppend = 233, kUpperShift = 235;
  struct Case {
    const char* name;
    std::vector<std::uint8_t> data;
    // The raw bytes, where an ECI shows as a backslash and six digits and an FNC1 after the first
    // position as 0x1D.
    std::string bytes;
    std::string text;  // UTF-8
    std::string identifier;
    std::string gs1;  // empty: not GS1
    // The position is the offset in bytes at which the escape starts: 2 in "A\x1D\000026B".
    std::vector<datamatrix2d::Eci> ecis;
    int saPosition;  // 0: no structured append
  };
  // Bytes and text part ways in the ECI cases. In "eci latin-2 after latin-1" the byte 0xE9 is
  // still Latin-1 and 0xB1 comes after the switch to Latin-2, so the text holds C3 A9 and then C4
  // 85, without the escape. A leading FNC1 leaves no byte and only changes the identifier.
  const std::vector<Case> cases = {
      {"plain", Ascii("PLAIN 12"), "PLAIN 12", "PLAIN 12", "]d1", "", {}, 0},
      {"gs1",
       Cat({{kFnc1},
            Ascii("0109501101530003171407041"
                  "0AB-123")}),
       "0109501101530003171407041"
       "0AB-123",
       "0109501101530003171407041"
       "0AB-123",
       "]d2",
       "(01)09501101530003(17)140704(10)AB-123",
       {},
       0},
      {"gs1 with a separator",
       Cat({{kFnc1}, Ascii("10ABC"), {kFnc1}, Ascii("21XYZ")}),
       "10ABC\x1D"
       "21XYZ",
       "10ABC\x1D"
       "21XYZ",
       "]d2",
       "(10)ABC(21)XYZ",
       {},
       0},
      {"fnc1 in the second position",
       Cat({Ascii("A"), {kFnc1}, Ascii("BCD")}),
       "A\x1D"
       "BCD",
       "A\x1D"
       "BCD",
       "]d3",
       "",
       {},
       0},
      {"eci to utf-8",
       Cat({{kEci, 27, kUpperShift, 195 - 127, kUpperShift, 169 - 127}}),
       "\\000026\xC3\xA9",
       "\xC3\xA9",
       "]d4",
       "",
       {{0, 26}},
       0},
      {"eci latin-2 after latin-1",
       Cat({{kUpperShift, 0xE9 - 127, kEci, 5, kUpperShift, 0xB1 - 127}}),
       "\xE9\\000004\xB1",
       "\xC3\xA9\xC4\x85",
       "]d4",
       "",
       {{1, 4}},
       0},
      {"gs1 and eci",
       Cat({{kFnc1, kEci, 27}, Ascii("10AB")}),
       "\\00002610AB",
       "10AB",
       "]d5",
       "",
       {{0, 26}},
       0},
      {"fnc1 in the second position and eci",
       Cat({Ascii("A"), {kFnc1, kEci, 27}, Ascii("B")}),
       "A\x1D\\000026B",
       "A\x1D"
       "B",
       "]d6",
       "",
       {{2, 26}},
       0},
      {"structured append 2 of 3",
       Cat({{kStructuredAppend, 0x1E, 17, 254}, Ascii("PART")}),
       "PART",
       "PART",
       "]d1",
       "",
       {},
       2},
  };
  // One reader serves all cases in turn, so an ECI or a GS1 flag carried over from one read would
  // fail the next case.
  const datamatrix2d::Reader reader;
  for (const Case& c : cases) {
    const Scene scene = RenderCodewords(c.data, 22);
    const datamatrix2d::Result result =
        reader.read(scene.image.pixels, scene.image.width, scene.image.height);
    // A failure here ends the whole test, since the lines below need a first symbol.
    ASSERT_EQ(result.status, DM2D_STATUS_OK) << c.name;
    const datamatrix2d::Symbol& s = result.symbols[0];
    EXPECT_EQ(std::string(s.bytes.begin(), s.bytes.end()), c.bytes) << c.name;
    EXPECT_EQ(s.text, c.text) << c.name;
    EXPECT_EQ(s.identifier, c.identifier) << c.name;
    // Derived from the identifier and not from c.gs1, because "gs1 and eci" expects the flag set
    // while its GS1 text is empty.
    EXPECT_EQ(s.gs1, c.identifier == "]d2" || c.identifier == "]d5") << c.name;
    EXPECT_EQ(s.gs1Text, c.gs1) << c.name;
    ASSERT_EQ(s.ecis.size(), c.ecis.size()) << c.name;
    for (std::size_t i = 0; i < c.ecis.size(); ++i) {
      EXPECT_EQ(s.ecis[i].position, c.ecis[i].position) << c.name;
      EXPECT_EQ(s.ecis[i].number, c.ecis[i].number) << c.name;
    }
    EXPECT_EQ(s.structuredAppend, c.saPosition != 0) << c.name;
    if (c.saPosition != 0) {
      EXPECT_EQ(s.saPosition, c.saPosition) << c.name;
      // Both numbers come from 0x1E: the high half, 1, is the position less one, giving 2; the low
      // half, 14, is 17 less the count, giving 3. The count is fixed here because a single case
      // uses structured append, so a second one would need its own field.
      EXPECT_EQ(s.saCount, 3) << c.name;
      // The two file codewords 17 and 254 make 16 * 254 + 254 = 4318.
      EXPECT_EQ(s.saFileId, (17 - 1) * 254 + 254) << c.name;
    }
    EXPECT_GE(s.corrected, 0) << c.name;
    EXPECT_FALSE(s.readerProgramming) << c.name;
  }
}

TEST(ReaderTest, CorrectedCodewordsAndReaderProgramming) {
  const Scene clean = RenderCodewords(Ascii("DAMAGED"), 22);
  const Scene damaged = RenderCodewords(Ascii("DAMAGED"), 22, {1, 4, 9});
  // Codeword 234 in front marks reader programming: it must raise the flag and add no byte to
  // "SET".
  const Scene programming = RenderCodewords(Cat({{234}, Ascii("SET")}), 22);
  const datamatrix2d::Reader reader;
  const datamatrix2d::Result a =
      reader.read(damaged.image.pixels, damaged.image.width, damaged.image.height);
  ASSERT_EQ(a.status, DM2D_STATUS_OK);
  EXPECT_EQ(std::string(a.symbols[0].bytes.begin(), a.symbols[0].bytes.end()), "DAMAGED");
  // The three flipped codewords come on top of whatever the sampling of the clean symbol
  // already got wrong.
  const datamatrix2d::Result c =
      reader.read(clean.image.pixels, clean.image.width, clean.image.height);
  ASSERT_EQ(c.status, DM2D_STATUS_OK);
  EXPECT_GE(a.symbols[0].corrected, 3);
  EXPECT_LE(a.symbols[0].corrected, c.symbols[0].corrected + 3);
  const datamatrix2d::Result b =
      reader.read(programming.image.pixels, programming.image.width, programming.image.height);
  ASSERT_EQ(b.status, DM2D_STATUS_OK);
  EXPECT_TRUE(b.symbols[0].readerProgramming);
  EXPECT_EQ(std::string(b.symbols[0].bytes.begin(), b.symbols[0].bytes.end()), "SET");
}

TEST(ReaderTest, MirroredAndInvertedSymbols) {
  struct Case {
    const char* name;
    bool mirror;
    bool invert;
  };
  const Case cases[] = {
      {"as printed", false, false},
      {"mirrored", true, false},
      {"inverted", false, true},
      {"mirrored and inverted", true, true},
  };
  for (const Case& c : cases) {
    Modules symbol;
    ASSERT_TRUE(
        dm::testkit::EncodeText("SEEN FROM BEHIND", dm::testkit::Scheme::Ascii, &symbol, 18, 18));
    SceneParams params;
    params.moduleSize = 5.0;
    params.quietZone = 3.0;
    params.angleDegrees = 20.0;
    params.mirror = c.mirror;
    params.invert = c.invert;
    Scene scene;
    ASSERT_TRUE(dm::testkit::RenderScene(symbol, params, &scene));
    // Default options must read all four variants and report how each was drawn.
    const datamatrix2d::Result all =
        datamatrix2d::Reader().read(scene.image.pixels, scene.image.width, scene.image.height);
    ASSERT_EQ(all.status, DM2D_STATUS_OK) << c.name;
    const datamatrix2d::Symbol& s = all.symbols[0];
    EXPECT_EQ(std::string(s.bytes.begin(), s.bytes.end()), "SEEN FROM BEHIND") << c.name;
    EXPECT_EQ(s.mirrored, c.mirror) << c.name;
    EXPECT_EQ(s.inverted, c.invert) << c.name;
    // The finder's corner first; for a mirrored symbol the solid row ends at corner 1.
    const dm::testkit::PointF finder = scene.corners[dm::testkit::CORNER_BOTTOM_LEFT];
    EXPECT_NEAR(s.corners[0][0], finder.x, 5.0) << c.name;
    EXPECT_NEAR(s.corners[0][1], finder.y, 5.0) << c.name;
    // Asked not to read mirrored symbols, or only one polarity, the reader leaves them alone.
    datamatrix2d::Options strict;
    strict.tryMirrored = false;
    strict.polarity = DM2D_POLARITY_DARK;
    const datamatrix2d::Result some = datamatrix2d::Reader(strict).read(
        scene.image.pixels, scene.image.width, scene.image.height);
    // One comparison covers the four cases: only "as printed" may succeed. The status of the
    // others is not pinned beyond not being OK.
    EXPECT_EQ(some.status == DM2D_STATUS_OK, !c.mirror && !c.invert) << c.name;
  }
}

TEST(ReaderTest, RefusesBadArgumentsAndOptions) {
  dm2d_reader* reader = nullptr;
  ASSERT_EQ(dm2d_reader_new(nullptr, &reader), DM2D_STATUS_OK);
  // A valid blank image, so in each call below only the argument under test is wrong.
  const std::vector<std::uint8_t> pixels(64 * 64, 255);
  dm2d_result* result = reinterpret_cast<dm2d_result*>(&reader);  // must be overwritten
  struct Case {
    const char* name;
    const std::uint8_t* pixels;
    int width;
    int height;
    int stride;
  };
  // In the last case 65536 rows of 65536 bytes make 2^32, beyond an int, while the buffer holds
  // 4096 bytes; the call has to be refused before a pixel is touched.
  const Case cases[] = {
      {"null pixels", nullptr, 64, 64, 64},
      {"zero width", pixels.data(), 0, 64, 64},
      {"negative height", pixels.data(), 64, -1, 64},
      {"stride below width", pixels.data(), 64, 64, 63},
      {"rows past the int range", pixels.data(), 64, 1 << 16, 1 << 16},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dm2d_read(reader, c.pixels, c.width, c.height, c.stride, &result),
              DM2D_STATUS_BAD_ARGUMENT)
        << c.name;
    EXPECT_EQ(result, nullptr) << c.name;
  }
  EXPECT_EQ(dm2d_read(nullptr, pixels.data(), 64, 64, 64, &result), DM2D_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(dm2d_read(reader, pixels.data(), 64, 64, 64, nullptr), DM2D_STATUS_BAD_ARGUMENT);
  // A blank image is no argument error: the outcome is read from the result, which is released
  // like that of a successful read.
  ASSERT_EQ(dm2d_read(reader, pixels.data(), 64, 64, 64, &result), DM2D_STATUS_NOT_FOUND);
  EXPECT_EQ(dm2d_result_count(result), 0u);
  EXPECT_EQ(dm2d_result_status(result), DM2D_STATUS_NOT_FOUND);
  dm2d_result_free(result);
  dm2d_reader_free(reader);

  dm2d_options options;
  dm2d_options_init(&options);
  options.version = DM2D_OPTIONS_VERSION + 1;
  EXPECT_EQ(dm2d_reader_new(&options, &reader), DM2D_STATUS_BAD_VERSION);
  // The pointer still held the reader released above, so null here shows that a failed creation
  // overwrites it.
  EXPECT_EQ(reader, nullptr);
  // Starting again from the defaults before each change keeps one wrong field per call.
  dm2d_options_init(&options);
  options.stages = 8;
  EXPECT_EQ(dm2d_reader_new(&options, &reader), DM2D_STATUS_BAD_ARGUMENT);
  dm2d_options_init(&options);
  options.polarity = 0;
  EXPECT_EQ(dm2d_reader_new(&options, &reader), DM2D_STATUS_BAD_ARGUMENT);
  dm2d_options_init(&options);
  options.max_symbols = -1;
  EXPECT_EQ(dm2d_reader_new(&options, &reader), DM2D_STATUS_BAD_ARGUMENT);
}

TEST(ReaderTest, StagesAndPolarityChooseWhatRuns) {
  const Scene scene = Render("stage choice", 16, 6.0);
  struct Case {
    const char* name;
    datamatrix2d::Options options;
    dm2d_status status;
  };
  // The scene is a dark, square symbol on light ground, so the first stage alone must read it,
  // while the light-only and rectangle-only options must find nothing in the first two stages.
  datamatrix2d::Options firstOnly;
  firstOnly.stages = DM2D_STAGE_FIRST;
  datamatrix2d::Options lightOnly;
  lightOnly.polarity = DM2D_POLARITY_LIGHT;
  lightOnly.stages = DM2D_STAGE_FIRST | DM2D_STAGE_SECOND;
  datamatrix2d::Options rectanglesOnly;
  rectanglesOnly.shapes = DM2D_SHAPE_RECTANGLE;
  rectanglesOnly.stages = DM2D_STAGE_FIRST | DM2D_STAGE_SECOND;
  const Case cases[] = {
      {"defaults", datamatrix2d::Options{}, DM2D_STATUS_OK},
      {"first stage only", firstOnly, DM2D_STATUS_OK},
      {"light on dark only, early stages", lightOnly, DM2D_STATUS_NOT_FOUND},
      {"rectangles only, early stages", rectanglesOnly, DM2D_STATUS_NOT_FOUND},
  };
  for (const Case& c : cases) {
    const datamatrix2d::Reader reader(c.options);
    const datamatrix2d::Result result =
        reader.read(scene.image.pixels, scene.image.width, scene.image.height);
    EXPECT_EQ(result.status, c.status) << c.name;
    if (c.status == DM2D_STATUS_OK) {
      ASSERT_EQ(result.symbols.size(), 1u) << c.name;
      EXPECT_EQ(std::string(result.symbols[0].bytes.begin(), result.symbols[0].bytes.end()),
                "stage choice")
          << c.name;
      // Holds for the defaults too: with later stages allowed, the symbol is still reported from
      // the first.
      EXPECT_EQ(result.symbols[0].stage, DM2D_STAGE_FIRST) << c.name;
    }
  }
}

TEST(ReaderTest, TheTimeBudgetEndsADecode) {
  // Squares give the locator an L candidate at each corner; locating them over four
  // megapixels alone takes longer than the budget.
  std::vector<std::uint8_t> squares(2048 * 2048, 230);
  for (int y = 0; y < 2048; ++y) {
    for (int x = 0; x < 2048; ++x) {
      // Dark squares of 32 pixels repeat every 64, covering 16 to 47 in each tile: 32 by 32 tiles
      // make 1024 squares.
      if (x % 64 >= 16 && x % 64 < 48 && y % 64 >= 16 && y % 64 < 48) {
        squares[static_cast<std::size_t>(y) * 2048 + x] = 20;
      }
    }
  }
  datamatrix2d::Options options;
  options.timeoutMs = 1;
  const datamatrix2d::Reader reader(options);
  EXPECT_EQ(reader.read(squares, 2048, 2048).status, DM2D_STATUS_TIMEOUT);
}

TEST(ReaderTest, ThreadsReadingAtOnceGetTheResultsOfOneThread) {
  std::vector<Scene> scenes;
  for (int i = 0; i < 8; ++i) {
    // Size, module size and angle vary together: i = 5 gives 18 modules of 7 pixels at 55 degrees.
    scenes.push_back(
        Render("thread " + std::to_string(i), 16 + 2 * (i % 4), 5.0 + i % 3, 11.0 * i));
  }
  // An even grey image without a symbol, so that a read that finds nothing also runs beside the
  // others.
  scenes.push_back(Scene{});
  scenes.back().image.width = 300;
  scenes.back().image.height = 200;
  scenes.back().image.pixels.assign(300 * 200, 128);
  const datamatrix2d::Reader reader;
  // Packs status and bytes into one string, such as "0:thread 3", that can be compared whole. It
  // only reads the shared scenes and reader, and leaves the checking to the main thread.
  auto readAll = [&](std::size_t i) {
    const datamatrix2d::Result r =
        reader.read(scenes[i].image.pixels, scenes[i].image.width, scenes[i].image.height);
    std::string out = std::to_string(r.status);
    for (const auto& s : r.symbols) {
      out += ":" + std::string(s.bytes.begin(), s.bytes.end());
    }
    return out;
  };
  std::vector<std::string> alone(scenes.size());
  for (std::size_t i = 0; i < scenes.size(); ++i) {
    alone[i] = readAll(i);
  }
  int decoded = 0;
  for (const std::string& a : alone) {
    // rfind from position 0 tests for a prefix; the leading 0 is the OK status as a number.
    decoded += a.rfind("0:thread ", 0) == 0 ? 1 : 0;
  }
  // Keeps the comparison from passing on failed reads alone; not all eight need to decode.
  EXPECT_GE(decoded, 4);
  // Sized in advance to 8 threads by 9 scenes, 72 slots. Each thread writes only its own row, so
  // no lock is needed and nothing moves while they run.
  std::vector<std::string> together(scenes.size() * 8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is copied because the loop goes on changing it; the rest is captured by reference and
    // outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (std::size_t k = 0; k < scenes.size(); ++k) {
        // Each thread starts at another scene, so different images are read at the same moment:
        // thread 3 begins with scene 3 and at k = 7 reaches scene 1.
        const std::size_t i = (k + t) % scenes.size();
        together[t * scenes.size() + i] = readAll(i);
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  for (std::size_t j = 0; j < together.size(); ++j) {
    // Slot 31 is thread 3 (31 / 9) and scene 4 (31 % 9).
    EXPECT_EQ(together[j], alone[j % scenes.size()]) << "thread " << j / scenes.size();
  }
}

}  // namespace
