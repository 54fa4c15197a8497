/*
 * Decodes text that comes from outside. Strict base64 checks the trailing "=" and alphabet mixing,
 * then hands the letters to decodeLetters, a 6-bit accumulator. decodeBase64Utf8Strict passes
 * those bytes on to decodeUtf8Strict, which checks them and turns them into UTF-16. The lenient
 * form drops blanks and "=" before the same accumulator, and it replaces bad UTF-8 instead of
 * failing. Both percent decoders collect bytes and send them through decodeUtf8Strict:
 * percentDecode falls back to the input unchanged, while tryPercentDecode returns none. Nothing is
 * kept between calls.
 */
#include "core/encoding/encoding.h"

namespace kiv::encoding {

QString jsonTextForm(const Json &value)
{
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    if (value.is_null())
        return {};
    if (value.is_boolean())
        return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    // Numbers, arrays and objects: compact JSON; invalid UTF-8 inside is replaced.
    return QString::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

namespace {

// 0..63 for a letter of either alphabet, -1 otherwise.
int base64Value(char16_t c)
{
    if (c >= u'A' && c <= u'Z')
        return c - u'A';
    if (c >= u'a' && c <= u'z')
        return c - u'a' + 26;
    if (c >= u'0' && c <= u'9')
        return c - u'0' + 52;
    if (c == u'+' || c == u'-')
        return 62;
    if (c == u'/' || c == u'_')
        return 63;
    return -1;
}

// Decodes letters only (no padding, no blanks). Fails on a bad letter or a
// length that leaves one letter over.
std::optional<QByteArray> decodeLetters(QStringView letters)
{
    // Each letter carries 6 bits, so 2 letters give one byte, 3 give two and 4 give three, but a
    // lone letter's 6 bits cannot fill a byte.
    if (letters.size() % 4 == 1)
        return std::nullopt;
    QByteArray out;
    out.reserve(letters.size() * 3 / 4 + 2);
    quint32 acc = 0;
    int bits = 0;
    for (const QChar ch : letters) {
        const int v = base64Value(ch.unicode());
        if (v < 0)
            return std::nullopt;
        acc = (acc << 6) | quint32(v);
        bits += 6;
        // Example "TWE": T=19 and W=22 make 12 bits, which give the byte 1238>>4=77. E=4 then
        // makes 10 bits, which give the byte (79236>>2)&0xFF=97. The last 2 bits are dropped,
        // leaving two bytes.
        if (bits >= 8) {
            bits -= 8;
            out.append(char((acc >> bits) & 0xFF));
        }
    }
    return out;
}

} // namespace

std::optional<QByteArray> decodeBase64Strict(QStringView text)
{
    // One alphabet per text: "+"/"/" and "-"/"_" together are not base64 of any kind.
    bool standard = false;
    bool urlSafe = false;
    qsizetype end = text.size();
    while (end > 0 && text[end - 1] == u'=')
        --end;
    const qsizetype padding = text.size() - end;
    if (padding > 2)
        return std::nullopt;
    const QStringView letters = text.first(end);
    for (const QChar ch : letters) {
        const char16_t c = ch.unicode();
        if (c == u'+' || c == u'/')
            standard = true;
        else if (c == u'-' || c == u'_')
            urlSafe = true;
    }
    if (standard && urlSafe)
        return std::nullopt;
    // With at most two "=" and a total that is a multiple of 4, the count must fit the letters:
    // "TQ==" and "TWE=" pass, but "TWE==" (total 5) fails. An "=" that is not trailing stays among
    // the letters and fails in base64Value.
    if (padding > 0 && (end + padding) % 4 != 0)
        return std::nullopt;
    return decodeLetters(letters);
}

// Written out: the library's decoder costs more to set up than most texts
// here (remarks, names) cost to decode.
std::optional<QString> decodeUtf8Strict(QByteArrayView bytes)
{
    const auto *p = reinterpret_cast<const uchar *>(bytes.data());
    const qsizetype n = bytes.size();
    // Every input byte yields at most one UTF-16 unit (four bytes give two), so n units always
    // suffice; the unused tail is cut off at the end.
    QString out(n, Qt::Uninitialized);
    char16_t *o = reinterpret_cast<char16_t *>(out.data());
    qsizetype i = n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF ? 3 : 0;
    // Checks that the byte at `at` exists and lies in [low, high]. The narrower ranges passed for
    // second bytes below keep out overlong forms, surrogates and values above U+10FFFF.
    const auto cont = [&](qsizetype at, uchar low = 0x80, uchar high = 0xBF) {
        return at < n && p[at] >= low && p[at] <= high;
    };
    while (i < n) {
        const uchar b = p[i];
        if (b < 0x80) {
            *o++ = b;
            ++i;
        } else if (b >= 0xC2 && b <= 0xDF) {
            if (!cont(i + 1))
                return std::nullopt;
            *o++ = char16_t(((b & 0x1F) << 6) | (p[i + 1] & 0x3F));
            i += 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            // After E0 the second byte must be A0..BF, or the value would fit in two bytes; after
            // ED it must be 80..9F, keeping out U+D800..U+DFFF. Example: E2 82 AC gives
            // 0x2000|0x80|0x2C = U+20AC.
            const uchar low = b == 0xE0 ? 0xA0 : 0x80;
            const uchar high = b == 0xED ? 0x9F : 0xBF;
            if (!cont(i + 1, low, high) || !cont(i + 2))
                return std::nullopt;
            *o++ = char16_t(((b & 0x0F) << 12) | ((p[i + 1] & 0x3F) << 6) | (p[i + 2] & 0x3F));
            i += 3;
        } else if (b >= 0xF0 && b <= 0xF4) {
            // After F0 the second byte must be 90..BF, and after F4 it must be 80..8F; the code
            // point is then written as a surrogate pair.
            const uchar low = b == 0xF0 ? 0x90 : 0x80;
            const uchar high = b == 0xF4 ? 0x8F : 0xBF;
            if (!cont(i + 1, low, high) || !cont(i + 2) || !cont(i + 3))
                return std::nullopt;
            const char32_t cp =
                ((b & 0x07) << 18) | ((p[i + 1] & 0x3F) << 12) | ((p[i + 2] & 0x3F) << 6) | (p[i + 3] & 0x3F);
            *o++ = QChar::highSurrogate(cp);
            *o++ = QChar::lowSurrogate(cp);
            i += 4;
        } else {
            // Bytes 80..C1 (a stray continuation byte or an overlong two-byte lead) and F5..FF
            // never start a valid sequence.
            return std::nullopt;
        }
    }
    out.truncate(o - reinterpret_cast<char16_t *>(out.data()));
    return out;
}

std::optional<QString> decodeBase64Utf8Strict(QStringView text)
{
    const auto bytes = decodeBase64Strict(text);
    if (!bytes)
        return std::nullopt;
    return decodeUtf8Strict(*bytes);
}

std::optional<QString> tryDecodeBase64Loose(QStringView text)
{
    QString letters;
    letters.reserve(text.size());
    for (const QChar ch : text) {
        // White space and "=" are dropped wherever they stand, not only at the end, and both
        // alphabets may be mixed, since base64Value maps them to the same values.
        if (ch.isSpace() || ch == u'=')
            continue;
        letters.append(ch);
    }
    const auto bytes = decodeLetters(letters);
    if (!bytes)
        return std::nullopt;
    // Lenient by design: bad sequences become U+FFFD.
    return QString::fromUtf8(*bytes);
}

QString decodeBase64Loose(QStringView text)
{
    auto out = tryDecodeBase64Loose(text);
    if (!out)
        throw DecodeError("not base64");
    return std::move(*out);
}

int hexDigitValue(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

QString percentDecode(QStringView text)
{
    if (!text.contains(u'%'))
        return text.toString();
    // Raw non-ASCII characters are carried as their UTF-8 bytes, so a remark
    // that mixes emoji with %XX decodes as one UTF-8 sequence.
    QByteArray bytes;
    bytes.reserve(text.size() * 2);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c == u'%') {
            // If fewer than two characters follow a "%", the whole input comes back unchanged, as
            // it does for a non-hex digit below.
            if (i + 2 >= text.size())
                return text.toString();
            const int hi = hexDigitValue(text[i + 1].unicode());
            const int lo = hexDigitValue(text[i + 2].unicode());
            if (hi < 0 || lo < 0)
                return text.toString();
            bytes.append(char(hi * 16 + lo));
            i += 2;
        } else if (c < 0x80) {
            bytes.append(char(c));
        } else {
            // The whole run of non-ASCII units is converted at once, so a surrogate pair is never
            // split between two toUtf8 calls; i is set to the run's last unit because the loop
            // adds one.
            qsizetype j = i;
            while (j < text.size() && text[j].unicode() >= 0x80)
                ++j;
            bytes.append(text.sliced(i, j - i).toUtf8());
            i = j - 1;
        }
    }
    // The bytes must form valid UTF-8 together: "%C3%A9" gives é, but "%C3" alone fails and the
    // input is returned as it came.
    auto decoded = decodeUtf8Strict(bytes);
    if (!decoded)
        return text.toString();
    return std::move(*decoded);
}

std::optional<QString> tryPercentDecode(QStringView text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != u'%') {
            const qsizetype start = i;
            // Unlike percentDecode, this converts every run between "%" signs, ASCII included,
            // with one toUtf8 call, and a text without "%" still goes through the UTF-8 check.
            while (i + 1 < text.size() && text[i + 1] != u'%')
                ++i;
            bytes.append(text.sliced(start, i - start + 1).toUtf8());
            continue;
        }
        if (i + 2 >= text.size())
            return std::nullopt;
        const int hi = hexDigitValue(text[i + 1].unicode());
        const int lo = hexDigitValue(text[i + 2].unicode());
        if (hi < 0 || lo < 0)
            return std::nullopt;
        bytes.append(char(hi * 16 + lo));
        i += 2;
    }
    return decodeUtf8Strict(bytes);
}

} // namespace kiv::encoding
