// The debugging viewer end to end: pictures written, figures printed, every bad input refused
// with one line on stderr.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string kDmview = DM_BINARY_DIR "/tools/dmview";

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class DmviewTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kDmview)) {
      GTEST_SKIP() << "dmview is not built in this configuration";
    }
    dir_ = fs::path(DM_BINARY_DIR) / "tests-locator-scratch" /
           testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }

  Outcome Dmview(const std::string& args) {
    const fs::path out = dir_ / "stdout.txt";
    const fs::path err = dir_ / "stderr.txt";
    const std::string command =
        kDmview + " " + args + " >" + out.string() + " 2>" + err.string() + " </dev/null";
    const int raw = std::system(command.c_str());
    Outcome r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = Slurp(out);
    r.err = Slurp(err);
    return r;
  }

  // A PGM of a dark square on light paper.
  std::string Square() {
    const fs::path path = dir_ / "square.pgm";
    std::ofstream f(path, std::ios::binary);
    f << "P5\n200 160\n255\n";
    for (int y = 0; y < 160; ++y) {
      for (int x = 0; x < 200; ++x) {
        f.put(static_cast<char>(x >= 70 && x < 130 && y >= 50 && y < 110 ? 10 : 240));
      }
    }
    return path.string();
  }

  fs::path dir_;
};

bool OneLine(const std::string& text) {
  return !text.empty() && text.find('\n') == text.size() - 1;
}

TEST_F(DmviewTest, LocatorViewWritesAPictureAndTheCandidates) {
  const std::string png = (dir_ / "view.png").string();
  const Outcome r = Dmview("locator --scale 2 --candidates 4 --failing " + Square() + " " + png);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.err.empty()) << r.err;
  const std::string bytes = Slurp(png);
  ASSERT_GE(bytes.size(), 24u);
  EXPECT_EQ(bytes.substr(1, 3), "PNG");
  // Width and height of the IHDR chunk: the image doubled.
  auto be32 = [&](std::size_t at) {
    return (static_cast<unsigned char>(bytes[at]) << 24) |
           (static_cast<unsigned char>(bytes[at + 1]) << 16) |
           (static_cast<unsigned char>(bytes[at + 2]) << 8) |
           static_cast<unsigned char>(bytes[at + 3]);
  };
  EXPECT_EQ(be32(16), 400u);
  EXPECT_EQ(be32(20), 320u);
  EXPECT_NE(r.out.find("status 0"), std::string::npos) << r.out;
  // A plain square has nothing inside its corners: all four fail the arm tests.
  EXPECT_NE(r.out.find("candidates 4, 0 passing"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("#3 fail corner"), std::string::npos) << r.out;
}

TEST_F(DmviewTest, SceneNamesAndStats) {
  const std::string png = (dir_ / "scene.png").string();
  const Outcome view = Dmview("locator -q clean-00 " + png);
  EXPECT_EQ(view.status, 0) << view.err;
  EXPECT_TRUE(view.out.empty());
  EXPECT_TRUE(fs::exists(png));

  const Outcome stats = Dmview("stats " + Square() + " clean-00 no-such-input");
  EXPECT_EQ(stats.status, 1);
  EXPECT_TRUE(OneLine(stats.err)) << stats.err;
  EXPECT_NE(stats.err.find("no-such-input"), std::string::npos);
  // The header, then one line per readable input; the scene's true L is found first.
  std::vector<std::string> lines;
  std::istringstream in(stats.out);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  ASSERT_EQ(lines.size(), 3u) << stats.out;
  EXPECT_EQ(lines[0].rfind("input\t", 0), 0u);
  EXPECT_EQ(lines[2].rfind("clean-00\t", 0), 0u);
  EXPECT_NE(lines[2].find("\t0\t"), std::string::npos) << lines[2];
}

TEST_F(DmviewTest, MeshViewDrawsTheFittedMeshOfAScene) {
  const std::string png = (dir_ / "mesh.png").string();
  const Outcome r = Dmview("mesh --candidates 1 bent-00 " + png);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(png));
  // The first candidate of this bent scene is its L: the mesh fits and a size decodes.
  EXPECT_NE(r.out.find("candidate 0:"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("decoded"), std::string::npos) << r.out;

  // The second stage refuses images under 16 pixels a side; the view says so in one line.
  const fs::path tiny = dir_ / "tiny.pgm";
  std::ofstream(tiny, std::ios::binary) << "P5\n8 8\n255\n" << std::string(64, '\x80');
  const Outcome refused = Dmview("mesh " + tiny.string() + " " + png);
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(OneLine(refused.err)) << refused.err;
}

// The worst distance the surface view prints for a grid, or -1 when the line is missing.
double PrintedWorst(const std::string& out, const std::string& grid) {
  const std::size_t at = out.find(grid);
  const std::size_t worst = out.find("followed mean", at);
  if (at == std::string::npos || worst == std::string::npos) {
    return -1.0;
  }
  double mean = 0.0, value = -1.0;
  return std::sscanf(out.c_str() + worst, "followed mean %lf worst %lf", &mean, &value) == 2 ? value
                                                                                             : -1.0;
}

// The grid the surface view draws is followed again from the corners the stage returned, which
// come clockwise from the L and run the other way round for a mirrored symbol: taken in the
// wrong order they would put the grid modules off the scene's own centres.
TEST_F(DmviewTest, SurfaceViewFollowsTheGridOfEverySymbolRead) {
  struct Case {
    std::string scene;
    std::string grid;  // the line the view prints for it
    double worstAtMost;
  };
  for (const Case& c :
       {Case{"bent-26", "symbol 0: 14 x 14", 0.25}, Case{"mirrored-05", "symbol 0: 20 x 20", 0.1},
        Case{"rectangles-02", "symbol 0: 12 x 26", 0.1}}) {
    const std::string png = (dir_ / (c.scene + ".png")).string();
    const Outcome r = Dmview("surface --plain --truth " + c.scene + " " + png);
    EXPECT_EQ(r.status, 0) << c.scene << ": " << r.err;
    EXPECT_TRUE(fs::exists(png)) << c.scene;
    const double worst = PrintedWorst(r.out, c.grid);
    EXPECT_GE(worst, 0.0) << c.scene << ": " << r.out;
    EXPECT_LE(worst, c.worstAtMost) << c.scene << ": " << r.out;
    EXPECT_GE(PrintedWorst(r.out, "true corners"), 0.0) << c.scene << ": " << r.out;
  }
  // Nothing reads in a plain square: the view still writes its picture of the candidates.
  const std::string png = (dir_ / "square.png").string();
  const Outcome none = Dmview("surface " + Square() + " " + png);
  EXPECT_EQ(none.status, 0) << none.err;
  EXPECT_NE(none.out.find("0 symbols read"), std::string::npos) << none.out;
  EXPECT_TRUE(fs::exists(png));
}

TEST_F(DmviewTest, BadInputsAreRefusedWithOneLine) {
  const fs::path garbage = dir_ / "garbage.png";
  std::ofstream(garbage, std::ios::binary) << "\x89PNG\r\n\x1a\n not really";
  const fs::path truncated = dir_ / "truncated.pgm";
  std::ofstream(truncated, std::ios::binary) << "P5\n4000 4000\n255\nabc";
  const std::string out = (dir_ / "out.png").string();
  struct Case {
    std::string args;
    int status;
    std::string named;  // what the message must name
  };
  const std::vector<Case> cases = {
      {"", 2, "view"},
      {"sideways x.png y.png", 2, "sideways"},
      {"locator --bogus " + Square() + " " + out, 2, "--bogus"},
      {"locator --scale 9 " + Square() + " " + out, 2, "--scale"},
      {"locator --candidates", 2, "--candidates"},
      {"surface --bogus " + Square() + " " + out, 2, "--bogus"},
      {"surface " + Square(), 2, "OUTPUT"},
      {"locator " + Square(), 2, "OUTPUT"},
      {"locator " + garbage.string() + " " + out, 1, garbage.string()},
      {"locator " + truncated.string() + " " + out, 1, truncated.string()},
      {"locator no-such-file.png " + out, 1, "no-such-file.png"},
      {"locator clean-999 " + out, 1, "clean-999"},
      {"locator " + Square() + " " + (dir_ / "missing" / "out.png").string(), 1, "missing"},
      {"stats", 2, "INPUT"},
      {"stats --scenes=nosuchcategory", 2, "nosuchcategory"},
  };
  for (const Case& c : cases) {
    const Outcome r = Dmview(c.args);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
    EXPECT_TRUE(OneLine(r.err)) << c.args << ": " << r.err;
    EXPECT_NE(r.err.find(c.named), std::string::npos) << c.args << ": " << r.err;
  }
}

}  // namespace
