// dmrun: runs the reader (or the plug-in) over directories of images with expected data, and
// over the scene set, and prints what it read correctly, wrongly or not at all, which stage
// read it and how long it took.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "datamatrix2d/datamatrix2d.h"
#include "datamatrix2d/reader.h"
#include "testkit/sceneset.h"
#include "tools/dmrun/tally.h"
#include "tools/host_decode.h"
#include "tools/imageio/imageio.h"

#ifndef DM_VERSION
// Used when the build does not define DM_VERSION itself; --version then prints "dmrun unknown".
#define DM_VERSION "unknown"
#endif

namespace {

constexpr int kExitOk = 0;
// Besides usage errors this is returned when a scene cannot be selected, rendered or written and
// when the reader cannot be made, so a script sees one code for any run that did not complete.
constexpr int kExitUsage = 2;

// ParseArguments prints this text for --help. It is kept in step by hand: the thread range of 1 to
// 256, the category list as a next argument and the exit codes are all decided in code further
// down, so a change there needs one here.
const char kUsage[] =
    "Usage: dmrun [OPTION]... [DIR]... [--scenes[=CATEGORIES]] [--scene NAME]...\n"
    "Read every image of each DIR and of the scene set through the reader library (or the\n"
    "plug-in, with --plugin), compare the bytes with the expected ones and print one table\n"
    "row per directory or scene category.\n"
    "\n"
    "Inputs:\n"
    "  DIR                  a directory of images X.png (or .pgm, .ppm, .jpg) with X.txt or\n"
    "                       X.bin holding the expected bytes; sub-directories are sets of\n"
    "                       their own; a manifest.tsv (image, expected, shape, note) names the\n"
    "                       expected files where present\n"
    "  --scenes[=LIST]      the scene set, or only the comma-separated categories in LIST\n"
    "                       (also as the next argument when every item is a category)\n"
    "  --scene NAME         one scene, by its name <category>-<index>[-<seed>]; a bare NAME\n"
    "                       that is not a directory is taken as a scene name too\n"
    "\n"
    "Options:\n"
    "  --list               print the names of the selected scenes (default all) and exit\n"
    "  --write-scenes DIR   write the selected scenes (default all) to DIR as NAME.png with\n"
    "                       NAME.txt or NAME.bin and a scenes.tsv of sizes, schemes and\n"
    "                       corners, then exit (dmrun DIR reads them back)\n"
    "  --plugin             decode through the plug-in's host interface instead of the\n"
    "                       reader. The plug-in renders a Pad codeword as one 0x00 byte\n"
    "                       after the data: a scene expects it where its symbol has Pad\n"
    "                       codewords; an image of a DIR is correct with its expected\n"
    "                       bytes or with them and one final 0x00\n"
    "  -J, --jobs N         read N images at once on N threads (1 to 256, default 1); the\n"
    "                       tables are the same as with one, each time still taken around\n"
    "                       the read call alone (threads share the processor, so times\n"
    "                       grow). The plug-in's Decode calls take turns, as its host\n"
    "                       interface keeps process-wide state\n"
    "  --tsv                print the tables as tab-separated values\n"
    "  --json               print the tables as one JSON object\n"
    "  -v, --verbose        also print one line per image: outcome, milliseconds, name\n"
    "  -h, --help           show this help and exit\n"
    "  -V, --version        show the version and exit\n"
    "\n"
    "Columns: images; correct; wrong (decoded to other bytes, worse than nothing, listed by\n"
    "name below the table); not found; no expectation (no expected file; decoded and timed\n"
    "but not judged); unreadable (image or expected file could not be read); first, second,\n"
    "third: the symbols each stage read, as the reader reports it (0 with --plugin, whose\n"
    "interface does not say); the median and 95th percentile (nearest rank) of the time\n"
    "spent in the read call (dm2d_read, or the plug-in's Decode), in milliseconds, measured\n"
    "in this process around that call only. The reader keeps the first symbol it finds in\n"
    "an image (max_symbols 1) and is otherwise run with its default options.\n"
    "\n"
    "Exit status: 0 when everything ran (whatever was decoded), 2 for a usage error or a\n"
    "directory that cannot be read.\n";

// Also decides where the verbose lines go: to standard output with Table, to standard error with
// the other two.
enum class Format { Table, Tsv, Json };

// What ParseArguments fills and the rest of the run reads. An empty writeDir stands for "not
// writing scenes", and scenes with empty categories stands for the whole scene set. Entries of
// dirs were directories when parsed; sceneNames are not looked up until SelectScenes.
struct Options {
  std::vector<std::string> dirs;
  std::vector<std::string> categories;
  std::vector<std::string> sceneNames;
  bool scenes = false;
  bool list = false;
  std::string writeDir;
  Format format = Format::Table;
  bool verbose = false;
  bool plugin = false;
  int jobs = 1;
};

// Returns false so that a function returning bool can report and give up in one statement, as in
// "return Fail(error)". Callers returning an int ignore the value and return their own code.
bool Fail(const std::string& message) {
  std::fprintf(stderr, "dmrun: %s\n", message.c_str());
  return false;
}

// Relies on the test kit giving a size above 0 for a category it knows; anything else is taken as
// not a category.
bool IsCategory(const std::string& name) {
  return dm::testkit::SceneCategorySize(name) > 0;
}

// Appends each item as soon as it is recognised, so after a false return the vector may already
// hold the items before the bad one. With "a,b" the first pass finds the comma at 1, takes "a" and
// moves start to 2; the second finds no comma, takes the rest, "b", and ends with true.
bool SplitCategories(const std::string& list, std::vector<std::string>* out) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = list.find(',', start);
    const std::string item =
        list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!IsCategory(item)) {
      return false;
    }
    out->push_back(item);
    if (comma == std::string::npos) {
      return true;
    }
    start = comma + 1;
  }
}

// Joins the names with ", " for the error message about a bad --scenes list.
std::string CategoryList() {
  std::string s;
  for (const std::string& c : dm::testkit::SceneCategories()) {
    s += (s.empty() ? "" : ", ") + c;
  }
  return s;
}

// 1 parsed, 0 exit at once with success (help, version), -1 usage error (already reported).
int ParseArguments(int argc, char** argv, Options* o) {
  bool endOfOptions = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the next argument as the option's value and moves i past it, so the loop does not look
    // at it again. The value is taken as it stands, even when it begins with a dash.
    const auto value = [&](std::string* v) {
      if (i + 1 >= argc) {
        return Fail(a + ": needs a value");
      }
      *v = argv[++i];
      return true;
    };
    // An empty argument and a lone "-" count as operands, not options, and so does everything
    // after "--".
    if (endOfOptions || a.empty() || a[0] != '-' || a == "-") {
      std::error_code ec;
      if (std::filesystem::is_directory(a, ec)) {
        // Order matters here: a real directory wins over a scene name. Something that exists but
        // is no directory, or a name with a slash or without a dash, is refused. So "abc-3"
        // becomes a scene name if nothing is called that on disk, while an existing file "abc-3"
        // is an error.
        o->dirs.push_back(a);
      } else if (!std::filesystem::exists(a, ec) && a.find('/') == std::string::npos &&
                 a.find('-') != std::string::npos) {
        o->sceneNames.push_back(a);
      } else {
        Fail(a + ": not a directory");
        return -1;
      }
    } else if (a == "--") {
      endOfOptions = true;
    } else if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      // Help and version end parsing at once: arguments after them are not checked, while a bad
      // one before them has already ended the run with an error.
      return 0;
    } else if (a == "-V" || a == "--version") {
      std::printf("dmrun %s\n", DM_VERSION);
      return 0;
    } else if (a == "--scenes") {
      o->scenes = true;
      if (i + 1 < argc) {
        // A scratch list, because SplitCategories can fail after adding some items. The next
        // argument is consumed only if nothing on disk has that name and every item is a category;
        // otherwise i stays put and the argument is handled by the next round as a directory,
        // scene name or option.
        std::vector<std::string> cats;
        std::error_code ec;
        if (!std::filesystem::exists(argv[i + 1], ec) && SplitCategories(argv[i + 1], &cats)) {
          o->categories.insert(o->categories.end(), cats.begin(), cats.end());
          ++i;
        }
      }
    } else if (a.rfind("--scenes=", 0) == 0) {
      o->scenes = true;
      // 9 is the length of "--scenes=". Unlike the form with a separate argument, a list that does
      // not split is an error here, as it cannot mean anything else.
      const std::string list = a.substr(9);
      if (!SplitCategories(list, &o->categories)) {
        Fail("--scenes: \"" + list + "\" is not a list of categories (" + CategoryList() + ")");
        return -1;
      }
    } else if (a == "--scene") {
      std::string name;
      if (!value(&name)) {
        return -1;
      }
      o->sceneNames.push_back(name);
    } else if (a == "--list") {
      o->list = true;
    } else if (a == "--write-scenes") {
      if (!value(&o->writeDir)) {
        return -1;
      }
    } else if (a.rfind("--write-scenes=", 0) == 0) {
      o->writeDir = a.substr(15);
    } else if (a == "--plugin") {
      o->plugin = true;
    } else if (a == "-J" || a == "--jobs" || a.rfind("--jobs=", 0) == 0 ||
               (a.size() > 2 && a.rfind("-J", 0) == 0)) {
      std::string n;
      // Three spellings lead to n: "--jobs=8" drops 7 characters, "-J8" drops 2, and a bare "-J"
      // or "--jobs" takes the next argument.
      if (a.rfind("--jobs=", 0) == 0) {
        n = a.substr(7);
      } else if (a.size() > 2 && a[1] == 'J') {
        n = a.substr(2);
      } else if (!value(&n)) {
        return -1;
      }
      // The tests before std::stoi keep it from throwing: it sees one to three digits, thus at
      // most 999. "256" passes, "257", "0" and "+4" are refused, and "008" is read as 8.
      if (n.empty() || n.size() > 3 || n.find_first_not_of("0123456789") != std::string::npos ||
          std::stoi(n) < 1 || std::stoi(n) > 256) {
        Fail(a + ": \"" + n + "\" is not a number of threads from 1 to 256");
        return -1;
      }
      o->jobs = std::stoi(n);
    } else if (a == "--tsv") {
      o->format = Format::Tsv;
    } else if (a == "--json") {
      o->format = Format::Json;
    } else if (a == "-v" || a == "--verbose") {
      o->verbose = true;
    } else {
      Fail(a + ": unknown option (dmrun --help lists them)");
      return -1;
    }
  }
  // --list and --write-scenes need no selection, since SelectScenes then falls back to every
  // scene; a decoding run has no such default.
  if (o->writeDir.empty() && !o->list && o->dirs.empty() && !o->scenes && o->sceneNames.empty()) {
    Fail("nothing to run: give a directory, --scenes or --scene NAME (dmrun --help)");
    return -1;
  }
  if (o->writeDir.empty() && !o->list) {
    return 1;
  }
  // Reached with --list or --write-scenes, which work on scenes alone. When both are given the
  // message names --list, matching main, which handles --list first.
  if (!o->dirs.empty()) {
    Fail(std::string(o->list ? "--list" : "--write-scenes") + " takes scenes, not directories");
    return -1;
  }
  return 1;
}

// The scenes the options select, grouped by category; every scene when none is selected and
// `allByDefault`.
bool SelectScenes(const Options& o, bool allByDefault,
                  std::vector<std::pair<std::string, std::vector<dm::testkit::SceneCase>>>* out) {
  // Named categories take precedence over a plain --scenes, so giving both selects just the named
  // ones. The default of every scene applies only if no single scene was asked for either: --list
  // with --scene X lists X alone.
  std::vector<std::string> cats = o.categories;
  if (cats.empty() && (o.scenes || (allByDefault && o.sceneNames.empty()))) {
    cats = dm::testkit::SceneCategories();
  }
  std::string error;
  for (const std::string& c : cats) {
    std::vector<dm::testkit::SceneCase> cases;
    if (!dm::testkit::SceneSetCategory(c, &cases, &error)) {
      // Groups added before the failure stay in out, so a caller has to discard it when false
      // comes back.
      return Fail(error);
    }
    out->emplace_back(c, std::move(cases));
  }
  // Single scenes share one group called "scenes", placed after the categories and in the order
  // given. A repeated name is kept twice, and so is a scene that one of the categories already
  // brought in.
  if (!o.sceneNames.empty()) {
    std::vector<dm::testkit::SceneCase> cases;
    for (const std::string& n : o.sceneNames) {
      dm::testkit::SceneCase sc;
      if (!dm::testkit::SceneCaseByName(n, &sc, &error)) {
        return Fail(error);
      }
      cases.push_back(std::move(sc));
    }
    out->emplace_back("scenes", std::move(cases));
  }
  return true;
}

// Decides between .txt and .bin for the expected bytes. Tab, CR and LF pass; other control bytes,
// 127 and everything above make the data binary, so UTF-8 text beyond ASCII goes to .bin. Empty
// data counts as printable.
bool Printable(const std::vector<std::uint8_t>& bytes) {
  for (std::uint8_t b : bytes) {
    if ((b < 32 && b != '\r' && b != '\n' && b != '\t') || b >= 127) {
      return false;
    }
  }
  return true;
}

// Stops at the first scene that cannot be rendered or written and closes the TSV on the way out.
// Files written up to then are left in the directory.
int WriteScenes(const Options& o) {
  std::vector<std::pair<std::string, std::vector<dm::testkit::SceneCase>>> groups;
  if (!SelectScenes(o, true, &groups)) {
    return kExitUsage;
  }
  std::error_code ec;
  std::filesystem::create_directories(o.writeDir, ec);
  // The outcome is judged by whether the directory is there now, not by the result of
  // create_directories, so a directory that existed before is accepted.
  if (!std::filesystem::is_directory(o.writeDir, ec)) {
    Fail(o.writeDir + ": cannot create the directory");
    return kExitUsage;
  }
  const std::filesystem::path dir(o.writeDir);
  std::FILE* tsv = std::fopen((dir / "scenes.tsv").string().c_str(), "w");
  if (tsv == nullptr) {
    Fail((dir / "scenes.tsv").string() + ": cannot write");
    return kExitUsage;
  }
  std::fprintf(tsv,
               "scene\tsize\tscheme\tbytes\twidth\theight\tcorners (x y: top-left, "
               "top-right, bottom-right, bottom-left)\tfurther symbols (size: corners; ...)\n");
  // Progress lines return to the line start and erase it with escape sequences, so they are
  // written only when standard error is a terminal; a redirected log stays free of them.
  const bool progress = isatty(2) != 0;
  int written = 0;
  for (const auto& [group, cases] : groups) {
    for (const dm::testkit::SceneCase& sc : cases) {
      dm::testkit::Scene scene;
      std::string error;
      if (!dm::testkit::RenderSceneCase(sc, &scene, &error)) {
        std::fclose(tsv);
        Fail(error);
        return kExitUsage;
      }
      // The test kit and the PNG writer have image types of their own, so size and pixels are
      // copied across.
      dm::imageio::GrayImage img;
      img.width = scene.image.width;
      img.height = scene.image.height;
      img.pixels = scene.image.pixels;
      const std::string stem = (dir / sc.name).string();
      if (!dm::imageio::WritePng(stem + ".png", img, &error)) {
        std::fclose(tsv);
        Fail(error);
        return kExitUsage;
      }
      const std::string expected = stem + (Printable(sc.expected) ? ".txt" : ".bin");
      std::FILE* f = std::fopen(expected.c_str(), "wb");
      // The length comes from the vector, not from a terminator, so zero bytes inside the data are
      // written too. With no data fwrite returns 0, which equals the size, and an empty file
      // results.
      if (f == nullptr ||
          std::fwrite(sc.expected.data(), 1, sc.expected.size(), f) != sc.expected.size()) {
        if (f != nullptr) {
          std::fclose(f);
        }
        std::fclose(tsv);
        Fail(expected + ": cannot write");
        return kExitUsage;
      }
      std::fclose(f);
      std::fprintf(tsv, "%s\t%dx%d\t%s\t%zu\t%d\t%d\t", sc.name.c_str(), sc.rows, sc.columns,
                   dm::testkit::SchemeName(sc.scheme), sc.expected.size(), scene.image.width,
                   scene.image.height);
      for (int k = 0; k < 4; ++k) {
        std::fprintf(tsv, "%s%.3f %.3f", k ? ", " : "", scene.corners[k].x, scene.corners[k].y);
      }
      // A composite scene's further symbols; the expected file holds the first one's bytes.
      std::fprintf(tsv, "\t");
      for (std::size_t i = 0; i < scene.moreCorners.size(); ++i) {
        // moreCorners leaves out the first symbol while symbols includes it, hence the shift by
        // one: moreCorners[0] belongs to symbols[1].
        const dm::testkit::SceneSymbol& sym = sc.symbols[i + 1];
        std::fprintf(tsv, "%s%dx%d:", i ? "; " : "", sym.rows, sym.columns);
        for (int k = 0; k < 4; ++k) {
          std::fprintf(tsv, "%s%.3f %.3f", k ? ", " : " ", scene.moreCorners[i][k].x,
                       scene.moreCorners[i][k].y);
        }
      }
      std::fprintf(tsv, "\n");
      ++written;
      if (progress) {
        std::fprintf(stderr, "\r\033[Kwriting %s", sc.name.c_str());
      }
    }
  }
  if (progress) {
    std::fprintf(stderr, "\r\033[K");
  }
  std::fclose(tsv);
  std::fprintf(stderr, "dmrun: wrote %d scene%s to %s\n", written, written == 1 ? "" : "s",
               o.writeDir.c_str());
  return kExitOk;
}

// Decodes through the plug-in's host interface, on a copy of the pixels because the second
// stage binarises the host's buffer in place. The interface keeps process-wide state, so calls
// from several threads take turns.
bool DecodeWithPlugin(const dm::testkit::GreyImage& image, std::vector<std::uint8_t>* bytes,
                      double* ms, unsigned* stage) {
  // One mutex shared by every call, whichever thread makes it. The pixel copy is made before
  // taking it, and the time comes from inside DecodeAsHost, so waiting for a turn is not counted.
  static std::mutex turn;
  std::vector<std::uint8_t> copy = image.pixels;
  dm::tools::HostDecode decode;
  {
    const std::lock_guard<std::mutex> lock(turn);
    decode = dm::tools::DecodeAsHost(DataMatrix2D_Decoder(), &copy, image.width, image.height);
  }
  *ms = decode.milliseconds;
  *stage = 0;
  *bytes = std::move(decode.bytes);
  return decode.usable;
}

// Reads the first symbol with the reader library, timing dm2d_read alone.
bool DecodeWithReader(const dm2d_reader* reader, const dm::testkit::GreyImage& image,
                      std::vector<std::uint8_t>* bytes, double* ms, unsigned* stage) {
  // The pointer returned by dm2d_result_symbol is used until the result is freed, so bytes and
  // stage are copied out first. The returned status is not consulted: whether symbol 0 is there
  // decides the outcome.
  dm2d_result* result = nullptr;
  const auto start = std::chrono::steady_clock::now();
  dm2d_read(reader, image.pixels.data(), image.width, image.height, image.width, &result);
  const auto stop = std::chrono::steady_clock::now();
  *ms = std::chrono::duration<double, std::milli>(stop - start).count();
  const dm2d_symbol* s = dm2d_result_symbol(result, 0);
  // A symbol of length 0 is a successful read of an empty message, even with a null bytes pointer,
  // and stays distinct from finding no symbol.
  const bool read = s != nullptr && (s->bytes != nullptr || s->length == 0);
  if (read) {
    bytes->assign(s->bytes, s->bytes + s->length);
    *stage = s->stage;
  }
  dm2d_result_free(result);
  return read;
}

// Whether a scene's symbol ends in Pad codewords: its data stream, as the test kit lays it out,
// is shorter than the size holds. Nothing when the stream cannot be rebuilt to match the
// symbol the kit encodes.
std::optional<bool> SymbolHasPad(dm::testkit::Scheme scheme, int rows, int columns,
                                 const std::string& text,
                                 const std::vector<std::uint8_t>& codewords) {
  using dm::testkit::Scheme;
  // A size the kit reports no capacity for gives "unknown" instead of a guess; main then accepts
  // the reading with or without the zero byte.
  const int capacity = dm::testkit::SymbolDataCodewords(rows, columns);
  if (capacity <= 0) {
    return std::nullopt;
  }
  if (!codewords.empty()) {
    // The kit draws these data codewords as they are.
    return static_cast<int>(codewords.size()) < capacity;
  }
  std::vector<std::uint8_t> stream;
  if (!dm::testkit::EncodeInScheme(text, scheme, &stream)) {
    return std::nullopt;
  }
  if (scheme == Scheme::Edifact) {
    // Near the end of the symbol the last characters go in ASCII without an Unlatch.
    const std::size_t whole = text.size() / 4 * 4;
    const std::size_t groups = 1 + whole / 4 * 3;
    // The cast keeps the subtraction signed; in std::size_t a capacity smaller than groups would
    // wrap to a huge number. The second test makes sure that resize below shortens the stream and
    // does not fill it up with zeros.
    if (capacity - static_cast<long long>(groups) <= 2 && groups <= stream.size()) {
      std::vector<std::uint8_t> tail;
      dm::testkit::EncodeInScheme(std::string_view(text).substr(whole), Scheme::Ascii, &tail);
      stream.resize(groups);
      stream.insert(stream.end(), tail.begin(), tail.end());
    }
  }
  // The rebuilt stream is checked by drawing it and comparing the modules with those the kit draws
  // from the text. Any difference means the layout assumed here is not the kit's, and the answer
  // is "unknown". The length test comes first, so a stream that is too long is not drawn.
  dm::testkit::Modules ours, kits;
  if (static_cast<int>(stream.size()) > capacity ||
      !dm::testkit::EncodeSymbol(stream, rows, columns, &ours) ||
      !dm::testkit::EncodeText(text, scheme, &kits, rows, columns) || ours.cells != kits.cells) {
    return std::nullopt;
  }
  // The symbol is known to match by now, so the lengths settle it: 7 codewords in a capacity of 8
  // means Pad, 8 in 8 means none.
  return static_cast<int>(stream.size()) < capacity;
}

// Passes an empty codeword list, so the answer comes from rebuilding the stream from the symbol's
// text.
std::optional<bool> SymbolHasPad(const dm::testkit::SceneSymbol& s) {
  return SymbolHasPad(s.scheme, s.rows, s.columns, s.text, {});
}

std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 32 || c >= 127) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string Visible(const std::vector<std::uint8_t>& bytes) {
  std::string s;
  for (std::uint8_t b : bytes) {
    // The backslash is escaped as well, so that a \x in the output can only come from an escape.
    // The bytes 41 00 5c print as A\x00\x5c.
    if (b >= 32 && b < 127 && b != '\\') {
      s += static_cast<char>(b);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", b);
      s += buf;
    }
  }
  return s;
}

// All three formats print the same rows. These are pointers into tallies and to the local total,
// so neither may change once rows is filled.
void PrintTables(const std::vector<dm::run::Tally>& tallies, Format format) {
  dm::run::Tally total;
  total.set = "total";
  for (const dm::run::Tally& t : tallies) {
    total.Merge(t);
  }
  std::vector<const dm::run::Tally*> rows;
  for (const dm::run::Tally& t : tallies) {
    rows.push_back(&t);
  }
  // With a single set the total would repeat its row, so it is added from two sets on. In the TSV
  // and JSON output it appears as one more set named "total", which a script summing the rows has
  // to skip.
  if (tallies.size() > 1) {
    rows.push_back(&total);
  }
  if (format == Format::Json) {
    std::printf("{\"sets\": [");
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const dm::run::Tally& t = *rows[i];
      std::printf(
          "%s\n  {\"set\": %s, \"images\": %d, \"correct\": %d, \"wrong\": %d, \"not_found\": %d, "
          "\"no_expectation\": %d, \"unreadable\": %d, \"first\": %d, \"second\": %d, "
          "\"third\": %d, \"median_ms\": %.3f, \"p95_ms\": %.3f, \"wrong_names\": [",
          i ? "," : "", JsonString(t.set).c_str(), t.images, t.correct, t.wrong, t.notFound,
          t.noExpectation, t.unreadable, t.byStage[0], t.byStage[1], t.byStage[2],
          dm::run::Median(t.ms), dm::run::Percentile(t.ms, 95));
      for (std::size_t k = 0; k < t.wrongNames.size(); ++k) {
        std::printf("%s%s", k ? ", " : "", JsonString(t.wrongNames[k]).c_str());
      }
      std::printf("]}");
    }
    std::printf("\n]}\n");
    return;
  }
  if (format == Format::Tsv) {
    std::printf(
        "set\timages\tcorrect\twrong\tnot_found\tno_expectation\tunreadable\tfirst\tsecond\t"
        "third\tmedian_ms\tp95_ms\twrong_names\n");
    for (const dm::run::Tally* t : rows) {
      // The names share one field, separated by commas; the field is empty if nothing was read
      // wrongly.
      std::string names;
      for (const std::string& n : t->wrongNames) {
        names += (names.empty() ? "" : ",") + n;
      }
      std::printf("%s\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%.3f\t%.3f\t%s\n", t->set.c_str(),
                  t->images, t->correct, t->wrong, t->notFound, t->noExpectation, t->unreadable,
                  t->byStage[0], t->byStage[1], t->byStage[2], dm::run::Median(t->ms),
                  dm::run::Percentile(t->ms, 95), names.c_str());
    }
    return;
  }
  // The first column fits the longest set name and is at least 5 wide: names of 3 and 12
  // characters give 12. The width is passed as an int because the * in the format takes one.
  std::size_t width = 5;
  for (const dm::run::Tally* t : rows) {
    width = std::max(width, t->set.size());
  }
  const int w = static_cast<int>(width);
  std::printf("%-*s  %6s  %7s  %5s  %9s  %8s  %10s  %5s  %6s  %5s  %9s  %8s\n", w, "set", "images",
              "correct", "wrong", "not found", "no expec", "unreadable", "first", "second", "third",
              "median ms", "p95 ms");
  for (const dm::run::Tally* t : rows) {
    std::printf("%-*s  %6d  %7d  %5d  %9d  %8d  %10d  %5d  %6d  %5d  %9.3f  %8.3f\n", w,
                t->set.c_str(), t->images, t->correct, t->wrong, t->notFound, t->noExpectation,
                t->unreadable, t->byStage[0], t->byStage[1], t->byStage[2], dm::run::Median(t->ms),
                dm::run::Percentile(t->ms, 95));
  }
  // Goes over tallies and not rows, so that the names are not listed a second time under the
  // total.
  for (const dm::run::Tally& t : tallies) {
    if (!t.wrongNames.empty()) {
      std::printf("wrong in %s:", t.set.c_str());
      for (const std::string& n : t.wrongNames) {
        std::printf(" %s", n.c_str());
      }
      std::printf("\n");
    }
  }
}

}  // namespace

// Listing and writing scenes finish early, in that order. A decoding run gathers its sets first,
// directories before scene groups, then runs them one after another and prints all tables at the
// end, so a bad directory or scene name stops it before any image is decoded.
int main(int argc, char** argv) {
  Options o;
  const int parsed = ParseArguments(argc, argv, &o);
  if (parsed <= 0) {
    return parsed == 0 ? kExitOk : kExitUsage;
  }
  if (o.list) {
    std::vector<std::pair<std::string, std::vector<dm::testkit::SceneCase>>> groups;
    if (!SelectScenes(o, true, &groups)) {
      return kExitUsage;
    }
    for (const auto& [group, cases] : groups) {
      for (const dm::testkit::SceneCase& sc : cases) {
        std::printf("%s\n", sc.name.c_str());
      }
    }
    return kExitOk;
  }
  if (!o.writeDir.empty()) {
    return WriteScenes(o);
  }

  std::vector<dm::run::Set> sets;
  for (const std::string& d : o.dirs) {
    std::string error;
    const std::size_t before = sets.size();
    if (!dm::run::ScanDirectory(d, &sets, &error)) {
      Fail(error);
      return kExitUsage;
    }
    // ScanDirectory appends its sets, so an unchanged count means that it found none. An empty set
    // under the directory's name then keeps a row for it in the tables.
    if (sets.size() == before) {
      dm::run::Set empty;
      empty.name = d;
      sets.push_back(empty);
    }
  }
  // Which of a file's symbols end in Pad is not known, so the plug-in's zero byte is allowed.
  for (dm::run::Set& set : sets) {
    for (dm::run::Item& item : set.items) {
      item.orTrailingZero = o.plugin;
    }
  }
  std::vector<std::pair<std::string, std::vector<dm::testkit::SceneCase>>> groups;
  // No default selection here: a run over directories alone must not pull in the scene set.
  if (!SelectScenes(o, false, &groups)) {
    return kExitUsage;
  }
  // Holds pointers into the vectors inside groups, which therefore must not be changed or go away
  // before the last RunSet is done.
  std::map<std::string, const dm::testkit::SceneCase*> byName;
  for (const auto& [group, cases] : groups) {
    dm::run::Set set;
    set.name = group;
    for (const dm::testkit::SceneCase& sc : cases) {
      dm::run::Item item;
      item.name = sc.name;
      item.hasExpected = true;
      item.expected = sc.expected;
      const auto readings = dm::testkit::AcceptedReadings(sc);
      // The first accepted reading is left out because item.expected already stands for it. This
      // needs AcceptedReadings to return at least one entry, and makes alsoCorrect[k] the reading
      // of symbols[k + 1], which the loop below depends on.
      item.alsoCorrect.assign(readings.begin() + 1, readings.end());
      if (o.plugin) {
        // The plug-in's zero byte for the Pad: exactly where a symbol has Pad codewords, or
        // allowed either way when the runner cannot tell.
        const std::optional<bool> pad =
            sc.symbols.empty() ? SymbolHasPad(sc.scheme, sc.rows, sc.columns, sc.text, sc.codewords)
                               : SymbolHasPad(sc.symbols[0]);
        // Tests whether there is an answer, not what it is. Unknown sets the flag and leaves the
        // expected bytes alone; a known Pad appends the zero and makes it required; a known
        // absence changes nothing, so an extra zero is not accepted.
        item.orTrailingZero = !pad;
        if (pad && *pad) {
          item.expected.push_back(0);
        }
        for (std::size_t k = 0; k < item.alsoCorrect.size(); ++k) {
          const std::optional<bool> more = SymbolHasPad(sc.symbols[k + 1]);
          // There is one flag per item, so a single symbol whose Pad is unknown loosens the check
          // for all of the item's readings.
          item.orTrailingZero = item.orTrailingZero || !more;
          if (more && *more) {
            item.alsoCorrect[k].push_back(0);
          }
        }
      }
      set.items.push_back(item);
      byName[sc.name] = &sc;
    }
    sets.push_back(std::move(set));
  }

  // An item without an image path is a scene and is rendered on demand from its case, so rendered
  // images need not all be held in memory. With several jobs this may run on more than one thread;
  // it only looks things up in byName and does not change it.
  const dm::run::LoadFn load = [&byName](const dm::run::Item& item, dm::testkit::GreyImage* image,
                                         std::string* error) {
    if (item.imagePath.empty()) {
      const auto it = byName.find(item.name);
      dm::testkit::Scene scene;
      if (it == byName.end() || !dm::testkit::RenderSceneCase(*it->second, &scene, error)) {
        return false;
      }
      *image = std::move(scene.image);
      return true;
    }
    dm::imageio::GrayImage g;
    if (!dm::imageio::LoadImageFile(item.imagePath, &g, error)) {
      // Adds the path unless the message already starts with it, so that the file is named exactly
      // once in what the user sees.
      if (error->rfind(item.imagePath, 0) != 0) {
        *error = item.imagePath + ": " + *error;
      }
      return false;
    }
    image->width = g.width;
    image->height = g.height;
    image->pixels = std::move(g.pixels);
    return true;
  };
  const bool progress = isatty(2) != 0;
  // Reports one finished image. An unreadable one is printed even without --verbose. Before each
  // full line the progress text is erased, as it would otherwise be left in front of it on the
  // terminal.
  const dm::run::ItemFn each = [&](const dm::run::Set& set, std::size_t index,
                                   const dm::run::ItemResult& r) {
    if (progress) {
      std::fprintf(stderr, "\r\033[K%s %zu/%zu %s", set.name.c_str(), index + 1, set.items.size(),
                   r.name.c_str());
    }
    if (r.outcome == dm::run::Outcome::Unreadable) {
      if (progress) {
        std::fprintf(stderr, "\r\033[K");
      }
      std::fprintf(stderr, "dmrun: %s\n", r.detail.c_str());
    }
    if (o.verbose) {
      if (progress) {
        std::fprintf(stderr, "\r\033[K");
      }
      // Machine output keeps standard output for itself.
      std::FILE* to = o.format == Format::Table ? stdout : stderr;
      std::fprintf(to, "%-14s %9.3f  %s/%s%s%s\n", dm::run::OutcomeName(r.outcome), r.ms,
                   set.name.c_str(), r.name.c_str(), r.decoded.empty() ? "" : "  ",
                   Visible(r.decoded).c_str());
      // Pushes the line out at once; buffered standard output would otherwise show up late and out
      // of step with the progress on standard error.
      std::fflush(to);
    }
  };
  dm2d_reader* reader = nullptr;
  if (!o.plugin) {
    dm2d_options options;
    dm2d_options_init(&options);
    // DecodeWithReader looks at symbol 0 alone, so searching for more would only add to the
    // measured time.
    options.max_symbols = 1;
    const dm2d_status made = dm2d_reader_new(&options, &reader);
    if (made != DM2D_STATUS_OK) {
      Fail(std::string("the reader cannot be made: ") + dm2d_status_text(made));
      return kExitUsage;
    }
  }
  // Both branches are wrapped in DecodeFn because a function and a lambda have no common type for
  // the conditional operator. The lambda holds just the pointer, so one reader serves all calls,
  // from all threads, and has to outlive every RunSet.
  const dm::run::DecodeFn decode =
      o.plugin ? dm::run::DecodeFn(DecodeWithPlugin)
               : dm::run::DecodeFn([reader](const dm::testkit::GreyImage& image,
                                            std::vector<std::uint8_t>* bytes, double* ms,
                                            unsigned* stage) {
                   return DecodeWithReader(reader, image, bytes, ms, stage);
                 });
  std::vector<dm::run::Tally> tallies;
  // Sets run one at a time and --jobs spreads the images within a set, so the tallies keep the
  // order of the sets.
  for (const dm::run::Set& set : sets) {
    tallies.push_back(dm::run::RunSet(set, load, decode, each, o.jobs));
  }
  dm2d_reader_free(reader);
  // Clears the last progress line before the tables are printed.
  if (progress) {
    std::fprintf(stderr, "\r\033[K");
  }
  PrintTables(tallies, o.format);
  // Wrong or missing readings do not change the exit status; a caller has to take them from the
  // tables.
  return kExitOk;
}
