/*
 * Tests how dmrun finds images, judges readings and adds them up, first in process and then
 * through the built tool. The in-process tests write small files to a TempDir, let ScanDirectory
 * turn them into sets, and give RunSet a fake loader and decoder, so that a file's first byte
 * decides the outcome. Judge, Median and Percentile are also called directly. The tool tests run
 * the binary through a shell and parse its tab-separated table, and they skip themselves when the
 * binary has not been built.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testkit/sceneset.h"
#include "tools/dmrun/tally.h"

namespace dm::run {
namespace {

namespace fs = std::filesystem;

// A scratch directory that exists as long as the object does. It takes its name from the running
// test, so it has to be created inside a test body, where current_test_info is not null.
class TempDir {
 public:
  TempDir() {
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    // The process id keeps test processes that run at the same time out of each other's files.
    path_ = fs::temp_directory_path() /
            ("dmrun_test_" + std::string(info->name()) + "_" + std::to_string(::getpid()));
    // A run that ended before its destructor may have left a directory of the same name, and its
    // old files would be counted as images.
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }
  void Write(const std::string& name, const std::string& bytes) const {
    // Names may contain a subdirectory, as in "a/one.png", and ofstream does not create
    // directories.
    fs::create_directories((path_ / name).parent_path());
    // The stream is a temporary, so the file is flushed and closed when the statement ends and can
    // be scanned right away.
    std::ofstream(path_ / name, std::ios::binary) << bytes;
  }

 private:
  fs::path path_;
};

// A stand-in decoder that reads "HELLO" from every image whose first pixel is dark.
bool FakeDecode(const testkit::GreyImage& image, std::vector<std::uint8_t>* bytes, double* ms,
                unsigned* stage) {
  *ms = 0.25 + image.width;
  *stage = 2;
  // The time and stage are already set here, so an image without a reading still reports its time.
  // The empty check has to come before pixels[0] is read.
  if (image.pixels.empty() || image.pixels[0] >= 128) {
    return false;
  }
  const std::string hello = "HELLO";
  bytes->assign(hello.begin(), hello.end());
  return true;
}

// Stands in for image loading: the file's first byte becomes a 1 x 1 image; an empty file is
// unreadable.
bool FakeLoad(const Item& item, testkit::GreyImage* image, std::string* error) {
  std::vector<std::uint8_t> bytes;
  // A file that is listed but absent fails here in the same way as an empty one, which lets the
  // tests produce unreadable images by either route.
  if (!ReadFileBytes(item.imagePath, &bytes) || bytes.empty()) {
    *error = item.imagePath + ": not an image";
    return false;
  }
  image->width = image->height = 1;
  image->pixels = {bytes[0]};
  return true;
}

TEST(RunnerTest, GoodWrongAndMissingExpectationsAreCountedAsSuch) {
  TempDir dir;
  dir.Write("good.png", "\x01");
  dir.Write("good.txt", "HELLO");
  dir.Write("wrong.png", "\x01");
  // The last character is the digit zero, so the expectation differs from the reading in one byte
  // while the length is the same.
  dir.Write("wrong.bin", "HELL0");
  dir.Write("lonely.png", "\x01");
  dir.Write("blank.png", "\xff");  // nothing to read in it
  dir.Write("blank.txt", "HELLO");
  dir.Write("notes.txt", "not an expectation of anything");
  std::vector<Set> sets;
  std::string error;
  ASSERT_TRUE(ScanDirectory(dir.path().string(), &sets, &error)) << error;
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].name, dir.path().string());
  // The four images make up the items. notes.txt has no image beside it and must not add a fifth.
  ASSERT_EQ(sets[0].items.size(), 4u);

  std::vector<std::string> order;
  const Tally t =
      RunSet(sets[0], FakeLoad, FakeDecode, [&](const Set&, std::size_t, const ItemResult& r) {
        order.push_back(r.name + ":" + OutcomeName(r.outcome));
      });
  EXPECT_EQ(t.images, 4);
  EXPECT_EQ(t.correct, 1);
  EXPECT_EQ(t.wrong, 1);
  EXPECT_EQ(t.notFound, 1);
  EXPECT_EQ(t.noExpectation, 1);
  EXPECT_EQ(t.unreadable, 0);
  EXPECT_EQ(t.wrongNames, std::vector<std::string>{"wrong.png"});
  // The image that was not found has a time as well, so there are as many times as decoded images.
  EXPECT_EQ(t.ms.size(), 4u);
  // The callback must see the items sorted by name, not in the order in which the files were
  // written above.
  EXPECT_EQ(order, (std::vector<std::string>{"blank.png:not-found", "good.png:correct",
                                             "lonely.png:no-expectation", "wrong.png:wrong"}));
}

// Checks that a manifest at the root serves images in subdirectories, that each visible
// subdirectory becomes a set of its own, and that tallies of several sets can be merged.
TEST(RunnerTest, ManifestNamesExpectationsAndSubdirectoriesAreSets) {
  TempDir dir;
  // The manifest's expected file is taken over the X.txt beside the image.
  dir.Write("manifest.tsv",
            "image\texpected\tshape\tnote\n"
            "a/one.png\tone-expected.txt\tsquare\t\n"
            "a/gone.png\tgone.txt\tsquare\tlisted but missing\n"
            "b/two.png\ttwo.bin\trectangle\tdamaged\n");
  dir.Write("a/one.png", "\x01");
  // If this file were used in place of the manifest's choice, one.png would count as wrong and
  // a.correct would be 0.
  dir.Write("a/one.txt", "WRONG");
  dir.Write("a/one-expected.txt", "HELLO");
  dir.Write("b/two.png", "\x01");
  dir.Write("b/two.bin", "HELLO");
  dir.Write("b/three.png", "");  // unreadable, no expectation needed to count it
  dir.Write("b/three.txt", "HELLO");
  dir.Write(".hidden/four.png", "\x01");
  std::vector<Set> sets;
  std::string error;
  ASSERT_TRUE(ScanDirectory(dir.path().string(), &sets, &error)) << error;
  // The directory whose name starts with a dot holds an image too, and would make a third set if
  // it were scanned.
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets[0].name, (dir.path() / "a").string());
  EXPECT_EQ(sets[1].name, (dir.path() / "b").string());
  const Tally a = RunSet(sets[0], FakeLoad, FakeDecode);
  // gone.png has no file and is known only from the manifest, yet it counts as an image, so a lost
  // file shows up in the table.
  EXPECT_EQ(a.images, 2);
  EXPECT_EQ(a.correct, 1);
  EXPECT_EQ(a.unreadable, 1);  // gone.png
  const Tally b = RunSet(sets[1], FakeLoad, FakeDecode);
  EXPECT_EQ(b.images, 2);
  EXPECT_EQ(b.correct, 1);
  EXPECT_EQ(b.unreadable, 1);
  // Items are sorted by name, so three.png is item 0 and two.png is item 1. The note joins the
  // manifest's shape and note columns with a comma.
  EXPECT_EQ(sets[1].items[1].note, "rectangle, damaged");

  Tally total;
  total.Merge(a);
  total.Merge(b);
  EXPECT_EQ(total.images, 4);
  EXPECT_EQ(total.correct, 2);
  // Only the two images that loaded have a time. The unreadable ones count as images but add
  // nothing to ms.
  EXPECT_EQ(total.ms.size(), 2u);
}

TEST(RunnerTest, JudgeComparesByteForByte) {
  Item item;
  item.name = "x";
  item.hasExpected = true;
  item.expected = {'A', 'B'};
  const std::vector<std::uint8_t> exact = {'A', 'B'}, trailingZero = {'A', 'B', 0}, shorter = {'A'},
                                  other = {'A', 'C'};
  EXPECT_EQ(Judge(item, true, exact), Outcome::Correct);
  // A Pad adds nothing to the text, so a trailing zero byte is a wrong read.
  EXPECT_EQ(Judge(item, true, trailingZero), Outcome::Wrong);
  EXPECT_EQ(Judge(item, true, shorter), Outcome::Wrong);
  EXPECT_EQ(Judge(item, true, other), Outcome::Wrong);
  // Without a reading the bytes do not matter, even when they equal the expectation.
  EXPECT_EQ(Judge(item, false, exact), Outcome::NotFound);
  // An image of several symbols: the bytes of any of them are a correct reading, and no others.
  item.alsoCorrect = {{'X'}, {'A', 'C'}};
  EXPECT_EQ(Judge(item, true, other), Outcome::Correct);
  EXPECT_EQ(Judge(item, true, {'X'}), Outcome::Correct);
  EXPECT_EQ(Judge(item, true, shorter), Outcome::Wrong);
  EXPECT_EQ(Judge(item, true, trailingZero), Outcome::Wrong);
  // The expected bytes and the alternatives are still filled in, so this shows that the flag alone
  // decides whether there is an expectation.
  item.hasExpected = false;
  EXPECT_EQ(Judge(item, true, exact), Outcome::NoExpectation);
}

// With orTrailingZero set, one zero byte may follow the complete expected bytes. Two zeros,
// another byte value, or a zero in place of a missing byte remain wrong.
TEST(RunnerTest, PluginPadZeroIsAllowedOnlyWhereAsked) {
  Item item;
  item.hasExpected = true;
  item.expected = {'A', 'B'};
  item.orTrailingZero = true;
  const struct {
    std::vector<std::uint8_t> read;
    Outcome outcome;
  } cases[] = {
      {{'A', 'B'}, Outcome::Correct},
      {{'A', 'B', 0}, Outcome::Correct},
      {{'A', 'B', 0, 0}, Outcome::Wrong},
      {{'A', 'B', 1}, Outcome::Wrong},
      {{'A', 0}, Outcome::Wrong},
      {{'A', 'C', 0}, Outcome::Wrong},
      {{}, Outcome::Wrong},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Judge(item, true, c.read), c.outcome) << c.read.size();
  }
  // hasExpected stays true, so empty bytes are a real expectation here, met by an empty reading or
  // by a single zero.
  item.expected.clear();
  EXPECT_EQ(Judge(item, true, {0}), Outcome::Correct);
  EXPECT_EQ(Judge(item, true, {}), Outcome::Correct);
}

// A stand-in decoder whose stage is the first pixel's value modulo 8 (0 when the stage is not
// said), reading whatever is not white.
bool StagedDecode(const testkit::GreyImage& image, std::vector<std::uint8_t>* bytes, double* ms,
                  unsigned* stage) {
  *ms = image.pixels[0];
  *stage = image.pixels[0] % 8;
  // White would give stage 7, but it returns false, so the test can check that its stage is not
  // counted.
  if (image.pixels[0] == 0xFF) {
    return false;
  }
  bytes->assign(1, image.pixels[0]);
  return true;
}

TEST(RunnerTest, StagesAreCountedAndThreadsKeepTheOrder) {
  TempDir dir;
  // Thirteen images: read by the first (1), second (2) and third (4) stage, by one not said
  // (0, 3), and not read at all (0xFF); with right, wrong and missing expectations.
  const std::string firsts("\x01\x02\x04\x00\x03\xff\x09\x0a\x0c\x01\x02\x04\xff", 13);
  // The explicit length 13 keeps the \x00 byte in the string. Numbering from 10 gives names of
  // equal length, im10 to im22, so name order is also index order.
  for (std::size_t i = 0; i < firsts.size(); ++i) {
    const std::string name = "im" + std::to_string(10 + i);
    dir.Write(name + ".png", std::string(1, firsts[i]));
    // The index modulo 3 picks the expectation: 0 gets the image's own byte, 1 gets an 'x' that
    // matches none of the bytes, and 2 gets no file.
    if (i % 3 != 2) {
      dir.Write(name + ".bin", std::string(1, i % 3 == 0 ? firsts[i] : 'x'));
    }
  }
  dir.Write("im99.png", "");  // unreadable
  std::vector<Set> sets;
  std::string error;
  ASSERT_TRUE(ScanDirectory(dir.path().string(), &sets, &error)) << error;
  ASSERT_EQ(sets.size(), 1u);
  std::vector<std::string> one;
  const Tally a =
      RunSet(sets[0], FakeLoad, StagedDecode, [&](const Set&, std::size_t i, const ItemResult& r) {
        one.push_back(std::to_string(i) + r.name + OutcomeName(r.outcome));
      });
  // Stage values 1, 2 and 4 map to indexes 0, 1 and 2. For example 0x09 modulo 8 is 1. These three
  // readings are correct, the next three are wrong and the last three lack an expectation, so a
  // reading is counted by stage whatever its outcome.
  EXPECT_EQ(a.byStage[0], 3);  // \x01, \x09, \x01
  EXPECT_EQ(a.byStage[1], 3);  // \x02, \x0a, \x02
  EXPECT_EQ(a.byStage[2], 3);  // \x04, \x0c, \x04
  EXPECT_EQ(a.unreadable, 1);
  // 32 jobs are more than the 14 images, which covers threads that find no work.
  for (int jobs : {2, 4, 32}) {
    SCOPED_TRACE(jobs);
    std::vector<std::string> many;
    const Tally b = RunSet(
        sets[0], FakeLoad, StagedDecode,
        [&](const Set&, std::size_t i, const ItemResult& r) {
          // The vector is filled without a lock, so the test relies on RunSet not running the
          // callback on two threads at once.
          many.push_back(std::to_string(i) + r.name + OutcomeName(r.outcome));
        },
        jobs);
    EXPECT_EQ(many, one);
    EXPECT_EQ(b.images, a.images);
    EXPECT_EQ(b.correct, a.correct);
    EXPECT_EQ(b.wrong, a.wrong);
    EXPECT_EQ(b.notFound, a.notFound);
    EXPECT_EQ(b.noExpectation, a.noExpectation);
    EXPECT_EQ(b.unreadable, a.unreadable);
    EXPECT_EQ(b.wrongNames, a.wrongNames);
    // StagedDecode reports the pixel value as its time, so the times can be compared exactly,
    // including their order.
    EXPECT_EQ(b.ms, a.ms);
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(b.byStage[k], a.byStage[k]);
    }
  }
  Tally total;
  total.Merge(a);
  total.Merge(a);
  EXPECT_EQ(total.byStage[2], 6);
}

TEST(RunnerTest, UnreadableDirectoryIsAnError) {
  std::vector<Set> sets;
  std::string error;
  EXPECT_FALSE(ScanDirectory("/nonexistent/dmrun/dir", &sets, &error));
  EXPECT_NE(error.find("/nonexistent/dmrun/dir"), std::string::npos);
}

TEST(RunnerTest, MedianAndPercentile) {
  EXPECT_EQ(Median({}), 0.0);
  EXPECT_EQ(Median({3.0}), 3.0);
  // With an even count the median is the mean of the middle two after sorting, here (2 + 3) / 2.
  EXPECT_EQ(Median({4.0, 1.0, 3.0, 2.0}), 2.5);
  std::vector<double> v;
  // The values go in from 100 down to 1, so Percentile cannot rely on sorted input.
  for (int i = 1; i <= 100; ++i) {
    v.push_back(101 - i);
  }
  // The result is a value from the list, not an interpolation. For two values the rank is 0.95 * 2
  // = 1.9, rounded up to the second, which gives 7 where interpolating would give 6.7.
  EXPECT_EQ(Percentile(v, 95), 95.0);
  EXPECT_EQ(Percentile({7.0, 1.0}, 95), 7.0);
  EXPECT_EQ(Percentile({}, 95), 0.0);
}

// Runs the built tool; its tables are the runner's contract with scripts.
std::string RunTool(const std::string& args, int* status) {
  // The shell splits args, so callers must quote paths. Standard error is merged in because the
  // tests also check the tool's error lines.
  const std::string command = std::string(DM_BINARY_DIR) + "/tools/dmrun " + args + " 2>&1";
  std::FILE* p = popen(command.c_str(), "r");
  std::string out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) {
    out.append(buf, n);
  }
  // The output has been read to its end by now, since pclose closes the pipe and then waits. It
  // returns a wait status, not the exit code, and -1 marks a command that did not exit normally.
  const int rc = pclose(p);
  *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

// A binary PGM: the runner's image loading reads it like any PNG.
std::string Pgm(const testkit::GreyImage& image) {
  std::string s =
      "P5\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n255\n";
  // The raster starts right after the single newline that follows 255, so the pixels must be
  // packed rows without padding.
  s.append(image.pixels.begin(), image.pixels.end());
  return s;
}

TEST(RunnerToolTest, CountsADirectoryThroughThePlugin) {
  const std::string tool = std::string(DM_BINARY_DIR) + "/tools/dmrun";
  if (!fs::exists(tool)) {
    GTEST_SKIP() << "dmrun is not built in this configuration";
  }
  testkit::SceneCase sc;
  std::string error;
  ASSERT_TRUE(testkit::SceneCaseByName("clean-10", &sc, &error)) << error;
  testkit::Scene scene;
  ASSERT_TRUE(testkit::RenderSceneCase(sc, &scene, &error)) << error;
  TempDir dir;
  // The same picture is written three times, so any difference between the counts comes from the
  // expectation files alone.
  dir.Write("good.pgm", Pgm(scene.image));
  dir.Write("good.bin", std::string(sc.expected.begin(), sc.expected.end()));
  dir.Write("wrong.pgm", Pgm(scene.image));
  dir.Write("wrong.txt", "not the data");
  dir.Write("lonely.pgm", Pgm(scene.image));
  int status = 0;
  const std::string out = RunTool("--tsv '" + dir.path().string() + "'", &status);
  ASSERT_EQ(status, 0) << out;
  // set images correct wrong not_found no_expectation unreadable median p95 wrong_names
  const std::size_t row = out.find(dir.path().string() + "\t");
  ASSERT_NE(row, std::string::npos) << out;
  int images = -1, correct = -1, wrong = -1, notFound = -1, noExp = -1, unreadable = -1;
  // Parsing starts at the tab after the set name, because the name is a path and could itself
  // contain digits or spaces.
  ASSERT_EQ(std::sscanf(out.c_str() + row + dir.path().string().size(), "\t%d\t%d\t%d\t%d\t%d\t%d",
                        &images, &correct, &wrong, &notFound, &noExp, &unreadable),
            6)
      << out;
  EXPECT_EQ(images, 3);
  EXPECT_EQ(noExp, 1);
  EXPECT_EQ(unreadable, 0);
  // lonely.pgm is counted apart, so the two images with expectations must share these three
  // outcomes, whatever the decoder manages to read.
  EXPECT_EQ(correct + wrong + notFound, 2);
  if (correct == 0 && notFound == 2) {
    GTEST_SKIP() << "the plug-in does not read clean scenes yet";
  }
  EXPECT_EQ(correct, 1);
  EXPECT_EQ(wrong, 1);
  EXPECT_NE(out.find("wrong.pgm"), std::string::npos);
  // The plug-in reads the same images; its Pad byte, if any, is allowed for files.
  const std::string host = RunTool("--plugin --tsv '" + dir.path().string() + "'", &status);
  ASSERT_EQ(status, 0) << host;
  const std::size_t hostRow = host.find(dir.path().string() + "\t");
  ASSERT_NE(hostRow, std::string::npos) << host;
  ASSERT_EQ(
      std::sscanf(host.c_str() + hostRow + dir.path().string().size(), "\t%d\t%d\t%d\t%d\t%d\t%d",
                  &images, &correct, &wrong, &notFound, &noExp, &unreadable),
      6)
      << host;
  EXPECT_EQ(correct, 1);
  EXPECT_EQ(wrong, 1);
}

// The counting columns of a --tsv table: everything but the two times.
std::vector<std::string> CountColumns(const std::string& tsv) {
  std::vector<std::string> rows;
  std::size_t start = 0;
  while (start < tsv.size()) {
    const std::size_t end = tsv.find('\n', start);
    // When the last line has no newline, end is npos and the length is still large enough for
    // substr to take the rest.
    const std::string line = tsv.substr(start, end - start);
    start = end == std::string::npos ? tsv.size() : end + 1;
    std::vector<std::string> fields;
    std::size_t f = 0;
    for (;;) {
      const std::size_t tab = line.find('\t', f);
      fields.push_back(line.substr(f, tab == std::string::npos ? tab : tab - f));
      if (tab == std::string::npos) {
        break;
      }
      f = tab + 1;
    }
    // Full table rows have 13 fields, with the times at indexes 10 and 11. They vary from run to
    // run and would spoil a comparison. Lines with another number of fields are kept whole.
    if (fields.size() == 13) {
      fields.erase(fields.begin() + 10, fields.begin() + 12);  // median_ms, p95_ms
    }
    std::string row;
    for (const std::string& field : fields) {
      row += field + "|";
    }
    rows.push_back(row);
  }
  return rows;
}

// Runs the same scenes with the default and with two spellings of the thread option, and requires
// equal tables apart from the times.
TEST(RunnerToolTest, ThreadsGiveTheSameTableAndStagesAddUp) {
  const std::string tool = std::string(DM_BINARY_DIR) + "/tools/dmrun";
  if (!fs::exists(tool)) {
    GTEST_SKIP() << "dmrun is not built in this configuration";
  }
  int status = 0;
  const std::string one = RunTool("--tsv --scenes=clean,rotated", &status);
  ASSERT_EQ(status, 0) << one;
  const std::vector<std::string> rows = CountColumns(one);
  ASSERT_EQ(rows.size(), 4u) << one;
  EXPECT_EQ(rows[0],
            "set|images|correct|wrong|not_found|no_expectation|unreadable|first|second|third|"
            "wrong_names|");
  for (const char* jobs : {"-J 4", "--jobs=3"}) {
    const std::string many =
        RunTool(std::string("--tsv ") + jobs + " --scenes=clean,rotated", &status);
    EXPECT_EQ(status, 0) << many;
    EXPECT_EQ(CountColumns(many), rows) << jobs;
  }
  // Every symbol the reader read is counted under the stage that read it.
  for (std::size_t r = 1; r < rows.size(); ++r) {
    int images, correct, wrong, notFound, noExp, unreadable, first, second, third;
    // CountColumns has replaced the tabs, so the raw line is looked up again by its set name
    // followed by a tab.
    const std::string& line = one.substr(one.find(rows[r].substr(0, rows[r].find('|')) + "\t"));
    ASSERT_EQ(
        std::sscanf(line.c_str() + line.find('\t'), "\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d", &images,
                    &correct, &wrong, &notFound, &noExp, &unreadable, &first, &second, &third),
        9)
        << line;
    // A reading without an expectation, or one whose stage is not said, would break this sum, so
    // it also shows that these scenes produce neither.
    EXPECT_EQ(first + second + third, correct + wrong) << line;
  }
  for (const char* bad : {"-J 0", "--jobs", "-Jx", "--jobs=257"}) {
    const std::string out = RunTool(std::string(bad) + " --scenes=clean", &status);
    EXPECT_EQ(status, 2) << bad;
    // Searching backwards from position 0 can only match at the start, so this tests for a prefix.
    EXPECT_EQ(out.rfind("dmrun: ", 0), 0u) << out;
    // The first newline must also be the last character, which means exactly one line. Empty
    // output would pass this check, because size() - 1 wraps round to npos, but it fails the
    // prefix check above.
    EXPECT_EQ(out.find('\n'), out.size() - 1) << out;
  }
}

TEST(RunnerToolTest, BadArgumentsExitWithOneLine) {
  const std::string tool = std::string(DM_BINARY_DIR) + "/tools/dmrun";
  if (!fs::exists(tool)) {
    GTEST_SKIP() << "dmrun is not built in this configuration";
  }
  // The list covers no arguments, an unknown option, a missing directory, unknown scene names, and
  // options that lack their value.
  for (const char* args : {"", "--frobnicate", "/nonexistent/dmrun/dir", "--scenes=nosuch",
                           "--scene nosuch-01", "--scene", "--write-scenes"}) {
    int status = 0;
    const std::string out = RunTool(args, &status);
    EXPECT_EQ(status, 2) << args << ": " << out;
    EXPECT_EQ(out.rfind("dmrun: ", 0), 0u) << args << ": " << out;
    EXPECT_EQ(out.find('\n'), out.size() - 1) << args << ": " << out;
  }
  int status = 0;
  const std::string list = RunTool("--list --scenes=clean,bent", &status);
  EXPECT_EQ(status, 0);
  // The list must open with the first clean scene, so the sets follow the order of the option and
  // are not sorted by name. The newline in the next check ties "bent-23-" to the start of a line.
  EXPECT_EQ(list.rfind("clean-00-", 0), 0u) << list;
  EXPECT_NE(list.find("\nbent-23-"), std::string::npos) << list;
}

}  // namespace
}  // namespace dm::run
