// The reader API through its shared library, as a program that links it sees it.
#include <gtest/gtest.h>

#include <cstdint>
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

std::string Bytes(const dm2d_symbol& s) {
  return std::string(reinterpret_cast<const char*>(s.bytes), s.length);
}

TEST(ReaderTest, ReadsASymbolWithoutWritingThePixels) {
  const Scene scene = Render("reader 0123456789", 18, 5.0);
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
  EXPECT_EQ(s->struct_size, sizeof(dm2d_symbol));
  EXPECT_EQ(Bytes(*s), "reader 0123456789");
  EXPECT_STREQ(s->text, "reader 0123456789");
  EXPECT_EQ(s->bytes[s->length], 0);
  EXPECT_EQ(dm2d_result_symbol(result, 1), nullptr);
  dm2d_result_free(result);
  dm2d_reader_free(reader);
  EXPECT_EQ(scene.image.pixels, before);
}

TEST(ReaderTest, CornersLieOnTheRenderedSymbol) {
  // Turned so that every corner moves: the finder's corner is reported first, then clockwise.
  const double moduleSize = 5.0;
  const Scene scene = Render("where is it", 18, moduleSize, 30.0);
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
    const int drawn[4] = {dm::testkit::CORNER_BOTTOM_LEFT, dm::testkit::CORNER_TOP_LEFT,
                          dm::testkit::CORNER_TOP_RIGHT, dm::testkit::CORNER_BOTTOM_RIGHT};
    double cx = 0.0, cy = 0.0;
    for (int k = 0; k < 4; ++k) {
      const dm::testkit::PointF truth = scene.corners[drawn[k]];
      EXPECT_NEAR(s.corners[k][0], truth.x, moduleSize) << "corner " << k;
      EXPECT_NEAR(s.corners[k][1], truth.y, moduleSize) << "corner " << k;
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

TEST(ReaderTest, RefusesBadArgumentsAndOptions) {
  dm2d_reader* reader = nullptr;
  ASSERT_EQ(dm2d_reader_new(nullptr, &reader), DM2D_STATUS_OK);
  const std::vector<std::uint8_t> pixels(64 * 64, 255);
  dm2d_result* result = reinterpret_cast<dm2d_result*>(&reader);  // must be overwritten
  struct Case {
    const char* name;
    const std::uint8_t* pixels;
    int width;
    int height;
    int stride;
  };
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
  ASSERT_EQ(dm2d_read(reader, pixels.data(), 64, 64, 64, &result), DM2D_STATUS_NOT_FOUND);
  EXPECT_EQ(dm2d_result_count(result), 0u);
  EXPECT_EQ(dm2d_result_status(result), DM2D_STATUS_NOT_FOUND);
  dm2d_result_free(result);
  dm2d_reader_free(reader);

  dm2d_options options;
  dm2d_options_init(&options);
  options.version = DM2D_OPTIONS_VERSION + 1;
  EXPECT_EQ(dm2d_reader_new(&options, &reader), DM2D_STATUS_BAD_VERSION);
  EXPECT_EQ(reader, nullptr);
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
    scenes.push_back(
        Render("thread " + std::to_string(i), 16 + 2 * (i % 4), 5.0 + i % 3, 11.0 * i));
  }
  scenes.push_back(Scene{});
  scenes.back().image.width = 300;
  scenes.back().image.height = 200;
  scenes.back().image.pixels.assign(300 * 200, 128);
  const datamatrix2d::Reader reader;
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
    decoded += a.rfind("0:thread ", 0) == 0 ? 1 : 0;
  }
  EXPECT_GE(decoded, 4);
  std::vector<std::string> together(scenes.size() * 8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (std::size_t k = 0; k < scenes.size(); ++k) {
        const std::size_t i = (k + t) % scenes.size();
        together[t * scenes.size() + i] = readAll(i);
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  for (std::size_t j = 0; j < together.size(); ++j) {
    EXPECT_EQ(together[j], alone[j % scenes.size()]) << "thread " << j / scenes.size();
  }
}

}  // namespace
