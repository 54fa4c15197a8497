#include "core/encoding/shown_text.h"

namespace kiv::encoding {

namespace {

constexpr char16_t kEsc = 0x1B;

bool isBreak(char16_t c)
{
    return c == u'\n' || c == u'\r' || c == 0x0085 || c == 0x2028 || c == 0x2029;
}

bool isControl(char16_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

bool isBidiControl(char16_t c)
{
    // Embeddings and overrides, then isolates. The plain marks stay: they
    // only settle neutral characters and cannot reverse a run.
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool needsWork(const QString &text)
{
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        if (isControl(c) || isBidiControl(c) || isBreak(c))
            return true;
    }
    return false;
}

// Past a control sequence (CSI) from its first parameter byte.
qsizetype skipCsi(const QString &text, qsizetype i)
{
    const qsizetype n = text.size();
    while (i < n && text[i].unicode() >= 0x20 && text[i].unicode() <= 0x3F)
        ++i;
    if (i < n && text[i].unicode() >= 0x40 && text[i].unicode() <= 0x7E)
        ++i;
    return i;
}

// Past a control string (OSC, DCS, PM, APC) to its terminator.
qsizetype skipString(const QString &text, qsizetype i)
{
    const qsizetype n = text.size();
    for (; i < n; ++i) {
        const char16_t c = text[i].unicode();
        if (c == 0x07 || c == 0x9C)
            return i + 1;
        if (c == kEsc && i + 1 < n && text[i + 1] == u'\\')
            return i + 2;
    }
    return i;
}

// Past the escape sequence that begins at `i` (an ESC or a C1 introducer).
qsizetype skipEscape(const QString &text, qsizetype i)
{
    const qsizetype n = text.size();
    const char16_t c = text[i].unicode();
    if (c == 0x9B)
        return skipCsi(text, i + 1);
    if (c == 0x90 || c == 0x9D || c == 0x9E || c == 0x9F)
        return skipString(text, i + 1);
    // ESC: "[" opens a control sequence, "]", "P", "^" and "_" a string;
    // otherwise intermediates and one final character.
    ++i;
    if (i >= n)
        return i;
    const char16_t next = text[i].unicode();
    if (next == u'[')
        return skipCsi(text, i + 1);
    if (next == u']' || next == u'P' || next == u'^' || next == u'_')
        return skipString(text, i + 1);
    while (i < n && text[i].unicode() >= 0x20 && text[i].unicode() <= 0x2F)
        ++i;
    if (i < n && text[i].unicode() >= 0x30 && text[i].unicode() <= 0x7E)
        ++i;
    return i;
}

QString shown(const QString &text, bool lines)
{
    if (!needsWork(text))
        return text;
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n;) {
        const char16_t c = text[i].unicode();
        if (c == kEsc || c == 0x9B || c == 0x90 || c == 0x9D || c == 0x9E || c == 0x9F) {
            i = skipEscape(text, i);
            continue;
        }
        if (isBreak(c)) {
            out.append(lines ? u'\n' : u' ');
            // "\r\n" is one break.
            i += (c == u'\r' && i + 1 < n && text[i + 1] == u'\n') ? 2 : 1;
            continue;
        }
        if (c == u'\t')
            out.append(u' ');
        else if (!isControl(c) && !isBidiControl(c))
            out.append(text[i]);
        ++i;
    }
    return out;
}

} // namespace

QString shownLine(const QString &text)
{
    return shown(text, false);
}

QString shownLines(const QString &text)
{
    return shown(text, true);
}

QString shownDeviceName(const QString &text)
{
    QString name = shownLine(text).trimmed();
    if (name.size() <= kMaxShownDeviceName)
        return name;
    qsizetype cut = kMaxShownDeviceName - 1;
    // Never half of a surrogate pair.
    if (name[cut - 1].isHighSurrogate())
        --cut;
    return name.left(cut).trimmed() + QChar(0x2026);
}

} // namespace kiv::encoding
