// dmread: reads Data Matrix symbols in image files, through the reader library or, with
// --plugin, through the plug-in's host interface exactly as a host decodes.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "datamatrix2d/datamatrix2d.h"
#include "datamatrix2d/reader.h"
#include "tools/host_decode.h"
#include "tools/imageio/imageio.h"

#ifndef DM_VERSION
// Used when the build does not define DM_VERSION itself; --version prints whichever value results.
#define DM_VERSION "unknown"
#endif

namespace {

// These serve both as the status of one file, in Report and Outcome, and as the status of the
// process. main combines them so that an error outranks not found, which outranks decoded.
constexpr int kExitDecoded = 0;
constexpr int kExitNotFound = 1;
constexpr int kExitError = 2;

// The bound for -J. The number of threads started is also capped by the number of files.
constexpr int kMaxJobs = 256;

const char kUsage[] =
    "Usage: dmread [OPTION]... FILE...\n"
    "Read the Data Matrix (ECC200) symbols in each image FILE and print their data.\n"
    "With FILE '-', read the image from standard input.\n"
    "\n"
    "Reading (through the reader library, unless --plugin is given):\n"
    "  -a, --all            print every symbol of each file, one line (or JSON object)\n"
    "                       each; without it, only the first symbol found\n"
    "      --gs1            print GS1 data in its human-readable form, (01)...(17)...,\n"
    "                       instead of the raw bytes; other data is printed as it is\n"
    "      --shapes LIST    the shapes to look for, comma-separated: square, rectangle,\n"
    "                       dmre (the extended rectangles); default all three\n"
    "      --polarity P     dark (dark modules on a light ground), light (light modules\n"
    "                       on a dark ground) or both (the default)\n"
    "      --no-mirror      do not look for symbols seen mirrored (through the back)\n"
    "      --timeout MS     the time budget of each file in milliseconds (0, the\n"
    "                       default, for none); a file whose budget ran out before a\n"
    "                       symbol was read counts as not found\n"
    "  -J, --jobs N         read N files at once, on N threads (1 to 256, default 1); the\n"
    "                       output keeps the order of the files, each file's result\n"
    "                       printed as soon as it and every file before it are done\n"
    "      --plugin         decode exactly as a host does, through the plug-in's\n"
    "                       interface: the first symbol only, none of the options above\n"
    "\n"
    "Output:\n"
    "  -e, --escape         show control and non-ASCII bytes as <GS>, <CR>, <0xE9>, ...\n"
    "                       ('<' itself shows as <0x3C>)\n"
    "  -j, --json           print one JSON object per line: one per symbol, or one for a\n"
    "                       file without a symbol (fields below)\n"
    "  -q, --quiet          print nothing, not even errors; only the exit status tells\n"
    "  -n, --no-filename    never put the file name before a result\n"
    "  -h, --help           show this help and exit\n"
    "  -V, --version        show the version and exit\n"
    "  --                   end of options: every argument after it is a file\n"
    "\n"
    "By default each symbol is printed as its raw bytes followed by a newline; with more\n"
    "than one FILE each result is preceded by 'FILE: '. Files without a readable symbol\n"
    "and files that cannot be read are reported on standard error, one line each. On a\n"
    "terminal, a batch of more than 20 files (or one taking over a second) shows its\n"
    "progress on standard error, cleared at the end.\n"
    "\n"
    "JSON fields:\n"
    "  file          the FILE as given\n"
    "  status        \"decoded\", \"not-found\", \"timeout\" (the budget ran out before a\n"
    "                symbol was read) or \"error\"\n"
    "  index         the symbol's place among the file's symbols, from 0\n"
    "  text          the bytes, each as the character of the same number (ISO 8859-1)\n"
    "  length        bytes in text\n"
    "  rows, columns the symbol's size in modules (0 when the stage did not report it)\n"
    "  corners       four [x, y] image points, clockwise on screen from the finder's\n"
    "                corner, where its two solid edges meet\n"
    "  angle         direction of the solid row from the image's x axis, in degrees\n"
    "                (0 to 360)\n"
    "  mirrored      true for a symbol seen mirrored\n"
    "  inverted      true for light modules on a dark ground\n"
    "  stage         the stage that read it: \"first\" (edge-traced sampler), \"second\"\n"
    "                (mesh sampler), \"third\" (contour reader)\n"
    "  identifier    the AIM symbology identifier, \"]d1\" to \"]d6\"\n"
    "  gs1           the human-readable form, for GS1 data only\n"
    "  eci           the ECI designators, [{\"position\": P, \"number\": N}, ...]: ECI N\n"
    "                takes effect at byte offset P of text\n"
    "  corrected     codewords corrected by Reed-Solomon decoding (-1 when not known)\n"
    "  milliseconds  the read call for the whole file (also for not-found and timeout)\n"
    "  error         what went wrong (status \"error\")\n"
    "With --plugin: file, status (\"decoded\", \"not-found\", \"error\"), text, length,\n"
    "milliseconds (the Decode call), stage (\"first\", \"second\", or \"unknown\" for a\n"
    "pure black-and-white image, judged from what the call left in the pixel buffer),\n"
    "error.\n"
    "\n"
    "Formats: PNG (any bit depth and colour type; transparency composited on white), JPEG\n"
    "(grey, colour, CMYK), PGM and PPM (P2, P3, P5, P6, maxval up to 65535). Colour is\n"
    "converted to grey with the ITU-R BT.601 luma weights. Images are accepted up to 65535\n"
    "pixels a side and 100000000 pixels in all, JPEGs up to 100 scans, files up to 1024 MiB.\n"
    "\n"
    "Exit status:\n"
    "  0  every file held a decoded symbol\n"
    "  1  some file had no readable symbol (and no file had an error)\n"
    "  2  a usage error, or a file that could not be read or decoded as an image\n"
    "\n"
    "Examples:\n"
    "  for f in scans/*.png; do dmread -q \"$f\" || echo \"$f: no symbol\"; done\n"
    "  dmread -J 8 --json --all scans/*.png > results.jsonl\n"
    "  dmread --gs1 --timeout 200 label.jpg\n";

struct Options {
  bool escape = false;
  bool json = false;
  bool quiet = false;
  bool noFilename = false;
  bool plugin = false;
  bool all = false;
  bool gs1 = false;
  int jobs = 1;
  int timeoutMs = 0;
  unsigned shapes = DM2D_SHAPE_ALL;
  unsigned polarity = DM2D_POLARITY_BOTH;
  bool mirror = true;
  // Checked once parsing has ended, so --plugin is refused together with a reader option whichever
  // of them comes first.
  std::string readerOnly;  // the first option given that only the reader takes
};

// What one file printed: its standard output and standard error parts, kept apart so that files
// read on other threads can be printed in order.
struct Report {
  // Starts as an error, so a path that returns before the status is set, such as an image that
  // fails to load, counts as a failure.
  int exitStatus = kExitError;
  std::string out;
  std::string err;
};

// Indexed directly by the byte's value, so the order must stay that of the codes 0 to 31. DEL
// (127) lies outside the table and is handled in Escaped.
const char* const kControlNames[32] = {"NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL",
                                       "BS",  "HT",  "LF",  "VT",  "FF",  "CR",  "SO",  "SI",
                                       "DLE", "DC1", "DC2", "DC3", "DC4", "NAK", "SYN", "ETB",
                                       "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};

// Because '<' is escaped too, a name in brackets in the result stands for a real control byte: the
// four data characters <GS> come out as <0x3C>GS>, while byte 29 comes out as <GS>.
std::string Escaped(const char* text, std::size_t length) {
  std::string out;
  for (std::size_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // Room for the longest form written here, such as <0xE9>: six characters and the terminator.
    char buffer[8];
    if (c < 32) {
      out += '<';
      out += kControlNames[c];
      out += '>';
    } else if (c == 127) {
      out += "<DEL>";
    } else if (c >= 128 || c == '<') {
      std::snprintf(buffer, sizeof buffer, "<0x%02X>", c);
      out += buffer;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The length of the valid UTF-8 sequence starting at s[i], or 0 when there is none.
std::size_t Utf8Length(const std::string& s, std::size_t i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  std::size_t n;
  unsigned minimum;
  unsigned value;
  // 0xC0 and 0xC1 could only begin overlong forms, and lead bytes above 0xF4 only values beyond
  // 0x10FFFF, so neither is accepted as a start. A stray continuation byte (0x80 to 0xBF) also
  // ends in the last branch.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2, minimum = 0x80, value = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3, minimum = 0x800, value = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4, minimum = 0x10000, value = c & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the string is refused before its missing bytes would be read.
  if (i + n > s.size()) {
    return 0;
  }
  for (std::size_t k = 1; k < n; ++k) {
    const unsigned char d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xC0) != 0x80) {
      return 0;
    }
    // Each continuation byte adds six bits: for 0xC3 0xA9 the value starts as 3 and becomes 3 * 64
    // + 0x29 = 0xE9.
    value = (value << 6) | (d & 0x3F);
  }
  // The bit patterns alone still admit overlong forms (0xE0 0x80 0x80 gives 0, below the minimum
  // of 0x800), surrogates, and values too large (0xF4 0x90 0x80 0x80 gives 0x110000).
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return 0;
  }
  return n;
}

// A JSON string literal. Decoded data is a byte string: each byte becomes the code point of the
// same number (ISO 8859-1). File names keep their valid UTF-8 as it is.
std::string JsonString(const std::string& s, bool keepUtf8) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      // Control bytes and 0x7F skip the UTF-8 test and are escaped. A byte of 0x80 or more that
      // starts no valid sequence is escaped as well, so a file name with broken UTF-8 still gives
      // valid JSON.
      const std::size_t n = keepUtf8 && c >= 0x80 ? Utf8Length(s, i) : 0;
      if (n > 0) {
        out.append(s, i, n);
        // The loop's own increment steps over the last byte of the sequence, hence n - 1 here.
        i += n - 1;
      } else {
        char buffer[8];
        std::snprintf(buffer, sizeof buffer, "\\u%04X", c);
        out += buffer;
      }
    }
  }
  out += '"';
  return out;
}

// Which stage decoded, judged from the pixel buffer: the second stage leaves only 0 and 255
// behind, and is the only one to write.
const char* StageName(const std::vector<std::uint8_t>& before,
                      const std::vector<std::uint8_t>& after) {
  // This relies on the caller having kept a copy from before the call; comparing a buffer with
  // itself would hide the second stage.
  if (before != after) {
    return "second";
  }
  for (std::uint8_t v : before) {
    if (v != 0 && v != 255) {
      // One grey value is enough: binarising would have replaced it, and the buffers are equal.
      return "first";
    }
  }
  return "unknown";  // an image of pure black and white reads the same after binarising
}

// The result of one file on the --plugin path, before it is rendered. With a failed load only the
// error text is set, and the default status already says error.
struct Outcome {
  int exitStatus = kExitError;
  std::string text;
  double milliseconds = 0;
  // Points at a string literal, so it needs no owner and stays valid when the Outcome is copied.
  const char* stage = "unknown";
  std::string error;
};

// Loads the image, decodes it as a host does and translates the plug-in's status into an exit
// status. RenderPluginOutcome turns the result into output.
Outcome DecodeFile(const PluginDescriptor* plugin, const std::string& file) {
  Outcome outcome;
  dm::imageio::GrayImage image;
  if (!dm::imageio::LoadImageFile(file, &image, &outcome.error)) {
    return outcome;
  }
  // The plug-in binarises the buffer in place when its second stage runs: hand it a copy.
  std::vector<std::uint8_t> pixels = image.pixels;
  const dm::tools::HostDecode decode =
      dm::tools::DecodeAsHost(plugin, &pixels, image.width, image.height);
  outcome.milliseconds = decode.milliseconds;
  // Tested before the general failure check, since not finding a symbol is an ordinary outcome
  // with its own exit status and no error text.
  if (decode.status == DM2D_ERR_NOT_FOUND) {
    outcome.exitStatus = kExitNotFound;
  } else if (decode.status != DM2D_OK) {
    outcome.error = "the decoder failed with status " + std::to_string(decode.status);
  } else if (!decode.usable) {
    outcome.error = "the decoder returned no usable result";
  } else {
    outcome.text.assign(decode.bytes.begin(), decode.bytes.end());
    // image.pixels was not handed to the decoder, so it still holds the values from before the
    // call.
    outcome.stage = StageName(image.pixels, pixels);
    outcome.exitStatus = kExitDecoded;
  }
  return outcome;
}

// The quiet test sits here, so callers may report errors unconditionally. The exit status is not
// touched: each caller sets it separately.
void AddError(const Options& options, const std::string& file, const std::string& message,
              Report* report) {
  if (!options.quiet) {
    report->err += "dmread: " + file + ": " + message + "\n";
  }
}

// Takes a pointer and a length because decoded data may contain zero bytes. The file name in the
// prefix is not escaped, even with --escape.
void AddData(const Options& options, const std::string& file, bool prefix, const char* data,
             std::size_t length, Report* report) {
  if (prefix) {
    report->out += file + ": ";
  }
  if (options.escape) {
    report->out += Escaped(data, length);
  } else {
    report->out.append(data, length);
  }
  report->out += '\n';
}

// Fixed to three decimals, so 12.3456 becomes 12.346. JsonNumber uses it for coordinates and
// angles too.
std::string Milliseconds(double ms) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.3f", ms);
  return buffer;
}

// The plug-in's result as dmread has always printed it.
Report RenderPluginOutcome(const Options& options, const std::string& file, bool prefix,
                           const Outcome& outcome) {
  Report report;
  // Set before the quiet test, so that -q still yields the right exit status.
  report.exitStatus = outcome.exitStatus;
  if (options.quiet) {
    return report;
  }
  if (options.json) {
    std::string line = "{\"file\": " + JsonString(file, true);
    const std::string ms = Milliseconds(outcome.milliseconds);
    switch (outcome.exitStatus) {
      case kExitDecoded:
        line += ", \"status\": \"decoded\", \"text\": " + JsonString(outcome.text, false) +
                ", \"length\": " + std::to_string(outcome.text.size()) +
                ", \"milliseconds\": " + ms + ", \"stage\": \"" + outcome.stage + "\"";
        break;
      case kExitNotFound:
        line += ", \"status\": \"not-found\", \"milliseconds\": " + ms;
        break;
      // Covers kExitError, the one status left; its text is the load error or the decoder failure
      // recorded by DecodeFile.
      default:
        line += ", \"status\": \"error\", \"error\": " + JsonString(outcome.error, true);
        break;
    }
    line += "}\n";
    report.out += line;
  } else if (outcome.exitStatus == kExitDecoded) {
    AddData(options, file, prefix, outcome.text.data(), outcome.text.size(), &report);
  }
  // Runs for JSON output as well: the failure then appears both as an object on standard output
  // and as a line on standard error.
  if (outcome.exitStatus == kExitNotFound) {
    AddError(options, file, "no readable Data Matrix symbol", &report);
  } else if (outcome.exitStatus == kExitError) {
    AddError(options, file, outcome.error, &report);
  }
  return report;
}

// A JSON number with three decimals; null for a value that is not finite, which JSON cannot
// carry.
std::string JsonNumber(double v) {
  return std::isfinite(v) ? Milliseconds(v) : std::string("null");
}

std::string SymbolJson(const std::string& file, std::size_t index, const dm2d_symbol& s,
                       double ms) {
  // Copied by length, so zero bytes in the data survive; a null pointer is treated as empty data
  // whatever the length says.
  const std::string bytes(reinterpret_cast<const char*>(s.bytes), s.bytes ? s.length : 0);
  std::string line = "{\"file\": " + JsonString(file, true) +
                     ", \"status\": \"decoded\", \"index\": " + std::to_string(index) +
                     ", \"text\": " + JsonString(bytes, false) +
                     ", \"length\": " + std::to_string(bytes.size()) +
                     ", \"rows\": " + std::to_string(s.rows) +
                     ", \"columns\": " + std::to_string(s.columns) + ", \"corners\": [";
  // The separator goes before every corner but the first, which keeps the array free of a trailing
  // comma; the ECI list below is built the same way.
  for (int k = 0; k < 4; ++k) {
    line += std::string(k ? ", " : "") + "[" + JsonNumber(s.corners[k][0]) + ", " +
            JsonNumber(s.corners[k][1]) + "]";
  }
  line += "], \"angle\": " + JsonNumber(s.angle_degrees) +
          ", \"mirrored\": " + (s.mirrored ? "true" : "false") +
          ", \"inverted\": " + (s.inverted ? "true" : "false") + ", \"stage\": \"" +
          dm2d_stage_name(s.stage) + "\"";
  // The identifier's array may be filled to the end without a terminator.
  line +=
      ", \"identifier\": " + JsonString(std::string(s.identifier, strnlen(s.identifier, 4)), true);
  // The field is left out altogether for data that is not GS1, rather than written as null.
  if (s.gs1 && s.gs1_text != nullptr) {
    line += ", \"gs1\": " + JsonString(s.gs1_text, true);
  }
  line += ", \"eci\": [";
  // A null list leaves an empty array, so the eci field is present for every symbol.
  for (std::size_t i = 0; s.ecis != nullptr && i < s.eci_count; ++i) {
    line += std::string(i ? ", " : "") + "{\"position\": " + std::to_string(s.ecis[i].position) +
            ", \"number\": " + std::to_string(s.ecis[i].number) + "}";
  }
  line += "], \"corrected\": " + std::to_string(s.corrected) +
          ", \"milliseconds\": " + Milliseconds(ms) + "}\n";
  return line;
}

// Loads one image, reads it and renders the result into a Report without printing anything, which
// lets it run on a worker thread. The result object is created and released within the call, and
// the reader is shared with the other threads.
Report ReadWithReader(const dm2d_reader* reader, const Options& options, const std::string& file,
                      bool prefix) {
  Report report;
  dm::imageio::GrayImage image;
  std::string error;
  if (!dm::imageio::LoadImageFile(file, &image, &error)) {
    // AddError applies the quiet rule by itself, but the JSON object is added directly and has to
    // test it here.
    if (options.json && !options.quiet) {
      report.out += "{\"file\": " + JsonString(file, true) +
                    ", \"status\": \"error\", \"error\": " + JsonString(error, true) + "}\n";
    }
    AddError(options, file, error, &report);
    return report;
  }
  dm2d_result* result = nullptr;
  // The clock covers the read call alone; loading the image and rendering the result are not
  // counted.
  const auto start = std::chrono::steady_clock::now();
  const dm2d_status status =
      dm2d_read(reader, image.pixels.data(), image.width, image.height, image.width, &result);
  const auto stop = std::chrono::steady_clock::now();
  const double ms = std::chrono::duration<double, std::milli>(stop - start).count();
  const std::size_t count = dm2d_result_count(result);
  // A negative status is an error even if symbols came back. Any other status is judged by the
  // count, so a budget that ran out after a symbol was read still counts as decoded.
  if (status < 0) {
    report.exitStatus = kExitError;
    error = std::string("the reader failed: ") + dm2d_status_text(status);
  } else if (count > 0) {
    report.exitStatus = kExitDecoded;
  } else {
    report.exitStatus = kExitNotFound;
  }
  // This early return needs its own release of the result; the exit status is already settled.
  if (options.quiet) {
    dm2d_result_free(result);
    return report;
  }
  for (std::size_t i = 0; i < count; ++i) {
    const dm2d_symbol* s = dm2d_result_symbol(result, i);
    if (s == nullptr) {
      break;
    }
    if (options.json) {
      // JSON output does not depend on --gs1: the text field holds the raw data and SymbolJson
      // adds the readable form in a field of its own.
      report.out += SymbolJson(file, i, *s, ms);
    } else if (options.gs1 && s->gs1 && s->gs1_text != nullptr) {
      AddData(options, file, prefix, s->gs1_text, std::strlen(s->gs1_text), &report);
    } else {
      // Also reached with --gs1 when the symbol carries no GS1 text, so such data is printed raw
      // instead of being dropped.
      AddData(options, file, prefix, reinterpret_cast<const char*>(s->bytes),
              s->bytes ? s->length : 0, &report);
    }
  }
  // The symbols were reached through the result, so it may go only now that their data has been
  // copied into the report. What follows uses just the status, the time and the error text.
  dm2d_result_free(result);
  const std::string budget = "time budget of " + std::to_string(options.timeoutMs) + " ms ran out";
  if (report.exitStatus == kExitError) {
    if (options.json) {
      report.out += "{\"file\": " + JsonString(file, true) +
                    ", \"status\": \"error\", \"error\": " + JsonString(error, true) + "}\n";
    }
    AddError(options, file, error, &report);
  } else if (report.exitStatus == kExitNotFound) {
    // A timeout shares the exit status of not found; the difference shows only in the JSON status
    // and in the message.
    const bool timeout = status == DM2D_STATUS_TIMEOUT;
    if (options.json) {
      report.out += "{\"file\": " + JsonString(file, true) + ", \"status\": \"" +
                    (timeout ? "timeout" : "not-found") +
                    "\", \"milliseconds\": " + Milliseconds(ms) + "}\n";
    }
    AddError(options, file, timeout ? budget : "no readable Data Matrix symbol", &report);
  }
  return report;
}

// Returns the exit status so that main can print the message and leave in one statement.
int UsageError(const std::string& message) {
  std::fprintf(stderr, "dmread: %s; try 'dmread --help'\n", message.c_str());
  return kExitError;
}

// A whole decimal number from `low` to `high`, nothing else around it.
bool ParseNumber(const std::string& text, long long low, long long high, int* out) {
  // At most ten characters are accepted, which leaves room for 2147483647 and keeps the sum far
  // inside long long. Leading zeros count towards the ten.
  if (text.empty() || text.size() > 10) {
    return false;
  }
  long long value = 0;
  for (char c : text) {
    // Signs and spaces fail here too, so "-5" and " 5" are refused.
    if (c < '0' || c > '9') {
      return false;
    }
    value = value * 10 + (c - '0');
  }
  // The range is checked before the value is narrowed to int, so `high` must itself fit an int. On
  // failure *out keeps its old value.
  if (value < low || value > high) {
    return false;
  }
  *out = static_cast<int>(value);
  return true;
}

// Starts from no shapes, so the list replaces the default instead of adding to it: "square,dmre"
// leaves rectangles out. After a failure *shapes may hold the items read so far; main then exits.
bool ParseShapes(const std::string& list, unsigned* shapes) {
  *shapes = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = list.find(',', start);
    // Without a further comma the length is npos, which takes the rest of the list. An empty item,
    // as in "square," or an empty list, matches no name and is refused.
    const std::string item = list.substr(start, comma == std::string::npos ? comma : comma - start);
    if (item == "square") {
      *shapes |= DM2D_SHAPE_SQUARE;
    } else if (item == "rectangle") {
      *shapes |= DM2D_SHAPE_RECTANGLE;
    } else if (item == "dmre") {
      *shapes |= DM2D_SHAPE_DMRE;
    } else {
      return false;
    }
    if (comma == std::string::npos) {
      return true;
    }
    start = comma + 1;
  }
}

// The progress of a long batch on a terminal: drawn only once the batch proves long, and taken
// off the screen before anything else is printed.
class Progress {
 public:
  // The one-second delay counts from construction, so main creates this just before the files are
  // read.
  Progress(bool enabled, std::size_t total)
      : enabled_(enabled), total_(total), start_(std::chrono::steady_clock::now()) {}

  // Draw and Clear are called from the main thread alone, so the class needs no lock.
  void Draw(std::size_t done) {
    if (!enabled_) {
      return;
    }
    // Applies until the first drawing. With 21 files or more the bar appears on the first call;
    // with fewer, on the first call made a second or more after the start.
    if (!shown_ && total_ <= 20 &&
        std::chrono::steady_clock::now() - start_ < std::chrono::seconds(1)) {
      return;
    }
    constexpr std::size_t kWidth = 30;
    // Integer division rounds down: 5 of 20 files give 5 * 30 / 20 = 7 marks and 23 dots. An empty
    // batch is drawn full rather than divided by zero.
    const std::size_t filled = total_ > 0 ? done * kWidth / total_ : kWidth;
    std::string bar(filled, '#');
    bar.append(kWidth - filled, '.');
    // Carriage return and erase-to-end-of-line redraw the bar in place; no newline is written, so
    // Clear can remove it the same way.
    std::fprintf(stderr, "\r\033[Kdmread: [%s] %zu/%zu files", bar.c_str(), done, total_);
    std::fflush(stderr);
    shown_ = true;
  }
  void Clear() {
    // shown_ stays set after clearing, so the next Draw brings the bar back at once.
    if (shown_) {
      std::fputs("\r\033[K", stderr);
      std::fflush(stderr);
    }
  }

 private:
  bool enabled_;
  bool shown_ = false;
  std::size_t total_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace

// Parses the arguments, sets up either the plug-in or the reader, then reads the files, on this
// thread or on workers. Output is printed by this thread alone, in the order of the files, and the
// statuses of the files are folded into one exit status.
int main(int argc, char** argv) {
  Options options;
  std::vector<std::string> files;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // "--name=value", "--name value" and, for -J, "-JN".
    std::string name = arg;
    // An optional rather than an empty string, so that "--timeout=" counts as an empty value and
    // is refused, instead of taking the next argument.
    std::optional<std::string> attached;
    if (!optionsEnded && arg.rfind("--", 0) == 0 && arg.find('=') != std::string::npos) {
      name = arg.substr(0, arg.find('='));
      attached = arg.substr(arg.find('=') + 1);
    } else if (!optionsEnded && arg.size() > 2 && arg.rfind("-J", 0) == 0) {
      name = "-J";
      attached = arg.substr(2);
    }
    // An attached value comes first; otherwise the next argument is consumed by advancing i,
    // whatever it looks like, even when it starts with a dash.
    const auto value = [&](std::string* out) {
      if (attached) {
        *out = *attached;
        return true;
      }
      if (i + 1 >= argc) {
        return false;
      }
      *out = argv[++i];
      return true;
    };
    const bool takesValue = name == "-J" || name == "--jobs" || name == "--timeout" ||
                            name == "--shapes" || name == "--polarity";
    std::string v;
    // A lone "-" and an empty argument count as files. Files do not end the options, so options
    // may follow them.
    if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-') {
      files.push_back(arg);
      continue;
    }
    if (attached && !takesValue) {
      return UsageError("option '" + name + "' takes no value");
    }
    // Has to come before the chain below, whose branches read v.
    if (takesValue && !value(&v)) {
      return UsageError("option '" + name + "' needs a value");
    }
    // Every option that takes a value belongs to the reader, so takesValue covers them. Only the
    // first is kept, for the message after the loop.
    if (name != "--plugin" && options.readerOnly.empty() &&
        (takesValue || name == "-a" || name == "--all" || name == "--gs1" ||
         name == "--no-mirror")) {
      options.readerOnly = name;
    }
    if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "-e" || arg == "--escape") {
      options.escape = true;
    } else if (arg == "-j" || arg == "--json") {
      options.json = true;
    } else if (arg == "-q" || arg == "--quiet") {
      options.quiet = true;
    } else if (arg == "-n" || arg == "--no-filename") {
      options.noFilename = true;
    } else if (arg == "--plugin") {
      options.plugin = true;
    } else if (arg == "-a" || arg == "--all") {
      options.all = true;
    } else if (arg == "--gs1") {
      options.gs1 = true;
    } else if (arg == "--no-mirror") {
      // Options with a value are compared by name in the branches below, since arg may still carry
      // the value, as in "--jobs=4".
      options.mirror = false;
    } else if (name == "-J" || name == "--jobs") {
      if (!ParseNumber(v, 1, kMaxJobs, &options.jobs)) {
        return UsageError(name + ": '" + v + "' is not a number of threads from 1 to " +
                          std::to_string(kMaxJobs));
      }
    } else if (name == "--timeout") {
      if (!ParseNumber(v, 0, 2147483647L, &options.timeoutMs)) {
        return UsageError("--timeout: '" + v +
                          "' is not a number of milliseconds from 0 to 2147483647");
      }
    } else if (name == "--shapes") {
      if (!ParseShapes(v, &options.shapes)) {
        return UsageError("--shapes: '" + v +
                          "' is not a comma-separated list of square, rectangle, dmre");
      }
    } else if (name == "--polarity") {
      if (v == "dark") {
        options.polarity = DM2D_POLARITY_DARK;
      } else if (v == "light") {
        options.polarity = DM2D_POLARITY_LIGHT;
      } else if (v == "both") {
        options.polarity = DM2D_POLARITY_BOTH;
      } else {
        return UsageError("--polarity: '" + v + "' is not dark, light or both");
      }
    } else if (arg == "-h" || arg == "--help") {
      // Takes effect at once: mistakes in earlier arguments have been reported already, and later
      // arguments are not looked at.
      std::fputs(kUsage, stdout);
      return kExitDecoded;
    } else if (arg == "-V" || arg == "--version") {
      std::printf("dmread %s\n", DM_VERSION);
      return kExitDecoded;
    } else {
      return UsageError("unknown option '" + arg + "'");
    }
  }
  if (options.plugin && !options.readerOnly.empty()) {
    return UsageError("'" + options.readerOnly + "' is an option of the reader, not of --plugin");
  }
  if (files.empty()) {
    return UsageError("no input file");
  }

  const PluginDescriptor* plugin = nullptr;
  dm2d_reader* reader = nullptr;
  if (options.plugin) {
    plugin = DataMatrix2D_Decoder();
    // The order matters: the null test guards the other accesses, and the magic and version are
    // checked before the function pointers are read.
    if (plugin == nullptr || plugin->magic != DM2D_DESCRIPTOR_MAGIC ||
        plugin->interfaceVersion != DM2D_INTERFACE_VERSION || plugin->Decode == nullptr ||
        plugin->ReleaseResults == nullptr) {
      std::fprintf(stderr, "dmread: the decoder plug-in's descriptor is not recognised\n");
      return kExitError;
    }
  } else {
    dm2d_options o;
    // The defaults must be filled in first, since the lines below set only the fields that dmread
    // has options for.
    dm2d_options_init(&o);
    o.shapes = options.shapes;
    o.polarity = options.polarity;
    o.try_mirrored = options.mirror ? 1 : 0;
    // Zero asks for every symbol, as --all needs; otherwise the read is limited to the first one.
    o.max_symbols = options.all ? 0 : 1;
    o.timeout_ms = options.timeoutMs;
    const dm2d_status made = dm2d_reader_new(&o, &reader);
    if (made != DM2D_STATUS_OK) {
      std::fprintf(stderr, "dmread: the reader refused its options: %s\n", dm2d_status_text(made));
      return kExitError;
    }
  }

  const bool prefix = files.size() > 1 && !options.noFilename;
  // Called from the workers as well, so it only reads what it captures and returns its Report by
  // value. The plug-in is never run on several threads here: --jobs is refused with --plugin, so
  // jobs stays 1.
  const auto process = [&](std::size_t i) {
    if (options.plugin) {
      return RenderPluginOutcome(options, files[i], prefix, DecodeFile(plugin, files[i]));
    }
    return ReadWithReader(reader, options, files[i], prefix);
  };
  // Descriptor 2 is standard error, where the bar is drawn; when that is redirected no control
  // sequences are written to it.
  Progress progress(!options.quiet && isatty(2) != 0, files.size());
  bool anyError = false;
  bool anyNotFound = false;
  std::size_t printed = 0;
  // Runs on the main thread only, so the two flags and the counter need no lock. The bar is
  // cleared before the report is printed and drawn again after it.
  const auto emit = [&](const Report& report) {
    progress.Clear();
    // Written by length, since raw symbol data may contain zero bytes; the flush puts the result
    // out before the matching error line.
    std::fwrite(report.out.data(), 1, report.out.size(), stdout);
    std::fflush(stdout);
    std::fputs(report.err.c_str(), stderr);
    anyError = anyError || report.exitStatus == kExitError;
    anyNotFound = anyNotFound || report.exitStatus == kExitNotFound;
    progress.Draw(++printed);
  };

  // The reader is re-entrant, so every thread reads with the same one; each file's report waits
  // until every file before it has been printed.
  std::vector<std::optional<Report>> reports(files.size());
  // Each increment hands out a different index, so no file is read twice. Workers stop at the
  // first index past the end, and the counter ends up beyond the file count.
  std::atomic<std::size_t> next{0};
  std::mutex mutex;
  std::condition_variable ready;
  std::vector<std::thread> workers;
  const std::size_t wanted =
      std::min<std::size_t>(static_cast<std::size_t>(options.jobs), files.size());
  if (wanted > 1) {
    try {
      for (std::size_t t = 0; t < wanted; ++t) {
        // The lambda captures main's locals by reference, so all workers must be joined before
        // those go out of scope.
        workers.emplace_back([&] {
          for (std::size_t i = next++; i < files.size(); i = next++) {
            // The slow part runs without the lock; the mutex is held just to store the finished
            // report.
            Report report = process(i);
            {
              const std::lock_guard<std::mutex> lock(mutex);
              reports[i] = std::move(report);
            }
            ready.notify_all();
          }
        });
      }
    } catch (const std::system_error&) {
      // Fewer threads than asked for still read every file; with none this one reads them.
    }
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    // Covers both a single job and the case where no thread could be started.
    if (workers.empty()) {
      emit(process(i));
      continue;
    }
    std::unique_lock<std::mutex> lock(mutex);
    while (!reports[i]) {
      // The wait is broken off every 200 ms so that the bar can appear, or be refreshed, while one
      // file takes long.
      if (!ready.wait_for(lock, std::chrono::milliseconds(200),
                          [&] { return reports[i].has_value(); })) {
        // Released while drawing, so that a slow terminal does not keep the workers from storing
        // reports. The loop condition is tested again under the lock.
        lock.unlock();
        progress.Draw(printed);
        lock.lock();
      }
    }
    // Moved out and reset, so that printed reports do not pile up in memory during a long batch.
    const Report report = std::move(*reports[i]);
    reports[i].reset();
    // Unlocked before printing, for output may block.
    lock.unlock();
    emit(report);
  }
  for (std::thread& t : workers) {
    // Destroying a thread that is still joinable would end the program. By now every report has
    // arrived, so the workers have at most to find that no index is left.
    t.join();
  }
  progress.Clear();
  // Comes after the joins, because the workers read through this same object.
  dm2d_reader_free(reader);
  // ferror also catches a write that failed earlier, so lost output, as on a full disk, gives the
  // error status even when every file was decoded.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    if (!options.quiet) {
      std::fprintf(stderr, "dmread: cannot write the output\n");
    }
    return kExitError;
  }
  // With one file not found and another in error the result is 2, whatever their order.
  return anyError ? kExitError : anyNotFound ? kExitNotFound : kExitDecoded;
}
