// The test kit's ECC200 encoder: turns text or any data-codeword stream into a module matrix of
// any of the 30 sizes or the 18 extended rectangles (DMRE), and damages symbols on purpose. Used by
// tests, benchmarks and tools only.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "testkit/testkit.h"

namespace dm::testkit {

enum class Scheme { Ascii, C40, Text, X12, Edifact, Base256 };

// Data codewords for `text` in one scheme (latch, values, the scheme's end rules; ASCII uses
// digit pairs and Upper Shift). False when the text has a character the scheme cannot hold.
bool EncodeInScheme(std::string_view text, Scheme scheme, std::vector<std::uint8_t>* codewords);

// The smallest of the 30 sizes (or of the 24 squares) holding `dataCodewords` data codewords.
bool ChooseSize(int dataCodewords, bool squareOnly, int* rows, int* columns);

// A whole symbol of the given size from data codewords: pad, Reed-Solomon, interleaving,
// placement, finder, clock and alignment patterns. False when the size is none of the 48 or the
// data does not fit.
bool EncodeSymbol(const std::vector<std::uint8_t>& dataCodewords, int rows, int columns,
                  Modules* out);

// EncodeInScheme + the smallest square (rows = columns = 0) or the given size + EncodeSymbol.
bool EncodeText(std::string_view text, Scheme scheme, Modules* out, int rows = 0, int columns = 0);

// Damage: flip one module; flip every bit of the codewords at the given stream positions
// (0-based, data then error codewords, in symbol order).
void FlipModule(Modules* symbol, int row, int column);
bool CorruptCodewords(Modules* symbol, const std::vector<int>& streamPositions);

// A symbol from a complete codeword stream (data then error codewords, TotalCodewords of the
// size), placed as given: no pad and no Reed-Solomon, so a test can state any stream.
bool PlaceCodewords(const std::vector<std::uint8_t>& allCodewords, int rows, int columns,
                    Modules* out);
// The complete stream EncodeSymbol places: data, pad, interleaved error codewords.
bool SymbolCodewords(const std::vector<std::uint8_t>& dataCodewords, int rows, int columns,
                     std::vector<std::uint8_t>* allCodewords);
// The E error codewords of one block of data codewords (stream order in and out).
std::vector<std::uint8_t> ReedSolomonCodewords(const std::vector<std::uint8_t>& data, int e);

// Attributes of a size (-1 when rows x columns is none of the 48).
int SymbolDataCodewords(int rows, int columns);
int SymbolTotalCodewords(int rows, int columns);
int SymbolBlocks(int rows, int columns);
// The 30 sizes as (rows, columns): the 24 squares ascending, then the 6 rectangles.
std::vector<std::pair<int, int>> AllSymbolSizes();
// The 18 extended rectangles, 8 x 48 to 26 x 64 in the order of their table.
std::vector<std::pair<int, int>> ExtendedRectangleSizes();

}  // namespace dm::testkit
