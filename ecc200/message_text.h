// Text from a decoded message: Unicode (UTF-8) by the character sets its ECI designators name,
// and the human-readable form of GS1 element strings. Pure functions on caller buffers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ecc200/encodation.h"
#include "foundation/common.h"

namespace dm {

// The character set an ECI designator names, for MessageToUtf8.
enum EciCharset {
  CHARSET_UNSUPPORTED = 0,  // a set this decoder does not convert (multi-byte East Asian sets,
                            // binary, unassigned numbers): read as ISO 8859-1 and flagged
  CHARSET_ISO8859_1,
  CHARSET_SINGLE_BYTE,  // a tabulated single-byte set
  CHARSET_ASCII,
  CHARSET_UTF8,
  CHARSET_UTF16BE,
  CHARSET_UTF16LE,
  CHARSET_UTF32BE,
  CHARSET_UTF32LE,
};
EciCharset CharsetOfEci(std::uint32_t designator);

enum Utf8Flags {
  UTF8_UNSUPPORTED_ECI = 1,  // a segment's set is not converted; its bytes read as ISO 8859-1
  UTF8_REPLACED = 2,         // a byte or sequence invalid in its set became U+FFFD
};

// The UTF-8 text of `length` message bytes holding the ECI markers `ecis` (in stream order, as
// a decode recorded them). Bytes before the first marker, and the whole message without
// markers, are ISO 8859-1, the symbol's default set; each marker switches the set of the bytes
// after it and is itself left out. The markers are known by position, not by parsing, so a
// backslash in the data is a byte like any other; with `doubledBackslashes` (a message whose
// data backslashes were doubled, as the ECI protocol transmits them) each pair reads as one.
// 3 bytes of output per input byte and a terminator always suffice (Utf8Capacity).
// Returns false, writing nothing beyond a terminator, when the markers do not lie in order
// inside the message or `capacity` is too small.
bool MessageToUtf8(const uint8* bytes, std::uint32_t length, const EciMark* ecis, int eciCount,
                   char* out, std::size_t capacity, std::size_t* written, int* flags,
                   bool doubledBackslashes = false);
std::size_t Utf8Capacity(std::uint32_t length);

// The human-readable interpretation of GS1 data (the message of a symbol opened by FNC1, whose
// fields a GS separates): each element string as its Application Identifier in parentheses
// and its data, e.g. "(01)09501101530003(17)140704(10)AB-123". Returns false when the data is
// not a valid GS1 structure: an unknown AI, a field of the wrong length or characters, an empty
// field or a stray separator. 2 * length + 1 bytes always suffice.
bool Gs1HumanReadable(const uint8* data, std::uint32_t length, char* out, std::size_t capacity,
                      std::size_t* written);

}  // namespace dm
