// dmread: decodes Data Matrix symbols in image files through the plug-in's host interface.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "datamatrix2d/datamatrix2d.h"
#include "tools/host_decode.h"
#include "tools/imageio/imageio.h"

#ifndef DM_VERSION
#define DM_VERSION "unknown"
#endif

namespace {

constexpr int kExitDecoded = 0;
constexpr int kExitNotFound = 1;
constexpr int kExitError = 2;

const char kUsage[] =
    "Usage: dmread [OPTION]... FILE...\n"
    "Decode the Data Matrix (ECC200) symbol in each image FILE and print its data.\n"
    "With FILE '-', read the image from standard input.\n"
    "\n"
    "Options:\n"
    "  -e, --escape       show control and non-ASCII bytes as <GS>, <CR>, <0xE9>, ...\n"
    "                     ('<' itself shows as <0x3C>)\n"
    "  -j, --json         print one JSON object per file and line: file, status\n"
    "                     (\"decoded\", \"not-found\" or \"error\"), text (the bytes as\n"
    "                     ISO 8859-1), length (bytes), milliseconds (the decode call),\n"
    "                     stage (\"first\", \"second\" or \"unknown\"), error\n"
    "  -q, --quiet        print nothing, not even errors; only the exit status tells\n"
    "  -n, --no-filename  never put the file name before a result\n"
    "  -h, --help         show this help and exit\n"
    "  -V, --version      show the version and exit\n"
    "  --                 end of options: every argument after it is a file\n"
    "\n"
    "By default each decoded symbol is printed as its raw bytes followed by a newline; with\n"
    "more than one FILE each result is preceded by 'FILE: '. Files without a readable symbol\n"
    "and files that cannot be read are reported on standard error, one line each.\n"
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
    "Example:\n"
    "  for f in scans/*.png; do dmread -q \"$f\" || echo \"$f: no symbol\"; done\n";

struct Options {
  bool escape = false;
  bool json = false;
  bool quiet = false;
  bool noFilename = false;
};

const char* const kControlNames[32] = {"NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL",
                                       "BS",  "HT",  "LF",  "VT",  "FF",  "CR",  "SO",  "SI",
                                       "DLE", "DC1", "DC2", "DC3", "DC4", "NAK", "SYN", "ETB",
                                       "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};

std::string Escaped(const char* text, std::size_t length) {
  std::string out;
  for (std::size_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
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
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2, minimum = 0x80, value = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3, minimum = 0x800, value = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4, minimum = 0x10000, value = c & 0x07;
  } else {
    return 0;
  }
  if (i + n > s.size()) {
    return 0;
  }
  for (std::size_t k = 1; k < n; ++k) {
    const unsigned char d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xC0) != 0x80) {
      return 0;
    }
    value = (value << 6) | (d & 0x3F);
  }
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
      const std::size_t n = keepUtf8 && c >= 0x80 ? Utf8Length(s, i) : 0;
      if (n > 0) {
        out.append(s, i, n);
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

void PrintError(const Options& options, const std::string& file, const std::string& message) {
  if (!options.quiet) {
    std::fprintf(stderr, "dmread: %s: %s\n", file.c_str(), message.c_str());
  }
}

// Which stage decoded, judged from the pixel buffer: the second stage leaves only 0 and 255
// behind, and is the only one to write.
const char* StageName(const std::vector<std::uint8_t>& before,
                      const std::vector<std::uint8_t>& after) {
  if (before != after) {
    return "second";
  }
  for (std::uint8_t v : before) {
    if (v != 0 && v != 255) {
      return "first";
    }
  }
  return "unknown";  // an image of pure black and white reads the same after binarising
}

struct Outcome {
  int exitStatus = kExitError;
  std::string text;
  double milliseconds = 0;
  const char* stage = "unknown";
  std::string error;
};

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
  if (decode.status == DM2D_ERR_NOT_FOUND) {
    outcome.exitStatus = kExitNotFound;
  } else if (decode.status != DM2D_OK) {
    outcome.error = "the decoder failed with status " + std::to_string(decode.status);
  } else if (!decode.usable) {
    outcome.error = "the decoder returned no usable result";
  } else {
    outcome.text.assign(decode.bytes.begin(), decode.bytes.end());
    outcome.stage = StageName(image.pixels, pixels);
    outcome.exitStatus = kExitDecoded;
  }
  return outcome;
}

void PrintOutcome(const Options& options, const std::string& file, bool prefix,
                  const Outcome& outcome) {
  if (options.quiet) {
    return;
  }
  if (options.json) {
    std::string line = "{\"file\": " + JsonString(file, true);
    char ms[32];
    std::snprintf(ms, sizeof ms, "%.3f", outcome.milliseconds);
    switch (outcome.exitStatus) {
      case kExitDecoded:
        line += ", \"status\": \"decoded\", \"text\": " + JsonString(outcome.text, false) +
                ", \"length\": " + std::to_string(outcome.text.size()) +
                ", \"milliseconds\": " + ms + ", \"stage\": \"" + outcome.stage + "\"";
        break;
      case kExitNotFound:
        line += std::string(", \"status\": \"not-found\", \"milliseconds\": ") + ms;
        break;
      default:
        line += ", \"status\": \"error\", \"error\": " + JsonString(outcome.error, true);
        break;
    }
    line += "}\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
  } else if (outcome.exitStatus == kExitDecoded) {
    if (prefix) {
      std::fprintf(stdout, "%s: ", file.c_str());
    }
    if (options.escape) {
      const std::string shown = Escaped(outcome.text.data(), outcome.text.size());
      std::fwrite(shown.data(), 1, shown.size(), stdout);
    } else {
      std::fwrite(outcome.text.data(), 1, outcome.text.size(), stdout);
    }
    std::fputc('\n', stdout);
  }
  if (outcome.exitStatus == kExitNotFound) {
    PrintError(options, file, "no readable Data Matrix symbol");
  } else if (outcome.exitStatus == kExitError) {
    PrintError(options, file, outcome.error);
  }
}

int UsageError(const std::string& message) {
  std::fprintf(stderr, "dmread: %s; try 'dmread --help'\n", message.c_str());
  return kExitError;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::vector<std::string> files;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-') {
      files.push_back(arg);
    } else if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "-e" || arg == "--escape") {
      options.escape = true;
    } else if (arg == "-j" || arg == "--json") {
      options.json = true;
    } else if (arg == "-q" || arg == "--quiet") {
      options.quiet = true;
    } else if (arg == "-n" || arg == "--no-filename") {
      options.noFilename = true;
    } else if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return kExitDecoded;
    } else if (arg == "-V" || arg == "--version") {
      std::printf("dmread %s\n", DM_VERSION);
      return kExitDecoded;
    } else {
      return UsageError("unknown option '" + arg + "'");
    }
  }
  if (files.empty()) {
    return UsageError("no input file");
  }
  const PluginDescriptor* plugin = DataMatrix2D_Decoder();
  if (plugin == nullptr || plugin->magic != DM2D_DESCRIPTOR_MAGIC ||
      plugin->interfaceVersion != DM2D_INTERFACE_VERSION || plugin->Decode == nullptr ||
      plugin->ReleaseResults == nullptr) {
    std::fprintf(stderr, "dmread: the decoder plug-in's descriptor is not recognised\n");
    return kExitError;
  }
  const bool prefix = files.size() > 1 && !options.noFilename;
  bool anyError = false;
  bool anyNotFound = false;
  for (const std::string& file : files) {
    const Outcome outcome = DecodeFile(plugin, file);
    PrintOutcome(options, file, prefix, outcome);
    anyError = anyError || outcome.exitStatus == kExitError;
    anyNotFound = anyNotFound || outcome.exitStatus == kExitNotFound;
    std::fflush(stdout);
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    if (!options.quiet) {
      std::fprintf(stderr, "dmread: cannot write the output\n");
    }
    return kExitError;
  }
  return anyError ? kExitError : anyNotFound ? kExitNotFound : kExitDecoded;
}
