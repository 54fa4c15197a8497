#pragma once
// The one place for decoding outside text. Each caller uses exactly the form
// it is given: strict forms fail on bad input, lenient forms replace it.
#include "core/json.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <stdexcept>

namespace kiv::encoding {

// The text form of a JSON value: a text as itself, a number as its decimal
// text, a boolean as "true"/"false", null as empty, anything else as compact JSON.
QString jsonTextForm(const Json &value);

// Raised by the lenient decoders for text that cannot be decoded at all.
class DecodeError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Strict base64: the standard or the URL-safe alphabet (not mixed up with
// anything else), padding optional, no white space. None on any bad character,
// misplaced "=" or a length that leaves one character over.
std::optional<QByteArray> decodeBase64Strict(QStringView text);

// Strict UTF-8: none for a malformed, overlong, surrogate or out-of-range
// sequence; a leading byte-order mark is dropped.
std::optional<QString> decodeUtf8Strict(QByteArrayView bytes);

// Strict base64 followed by strict UTF-8.
std::optional<QString> decodeBase64Utf8Strict(QStringView text);

// Lenient base64 for bodies and links: white space and "=" removed, the URL
// alphabet mapped to the standard one, bad UTF-8 replaced with U+FFFD.
// None (or DecodeError) for a character outside the alphabet or a length that
// leaves a single character over.
std::optional<QString> tryDecodeBase64Loose(QStringView text);
QString decodeBase64Loose(QStringView text);

// Percent-decoding of link parts: %XX as UTF-8 bytes, "+" stays "+"; raw
// non-ASCII characters are kept. The text is returned unchanged when a "%" is
// not followed by two hex digits or the bytes are not valid UTF-8.
QString percentDecode(QStringView text);

// The value of one hex digit, or -1.
int hexDigitValue(char16_t c);

// Percent-decoding that reports failure: none when a "%" is not followed by
// two hex digits or the decoded bytes are not valid UTF-8; "+" stays "+".
std::optional<QString> tryPercentDecode(QStringView text);

} // namespace kiv::encoding
