/*
 * Filters text one code point at a time. A surrogate pair is joined so an astral character is
 * tested whole. A character in the listed ranges is skipped. A run of white space becomes one
 * pending blank, written only before the next kept character.
 */
#include "features/subscription/domain/strip_emoji.h"

namespace kiv {

namespace {

bool isEmojiCodePoint(char32_t c)
{
    return (c >= 0x1F000 && c <= 0x1FAFF) || (c >= 0x2190 && c <= 0x21FF) || (c >= 0x2300 && c <= 0x23FF) ||
           (c >= 0x2460 && c <= 0x24FF) || (c >= 0x25A0 && c <= 0x27BF) || (c >= 0x2900 && c <= 0x297F) ||
           (c >= 0x2B00 && c <= 0x2BFF) || (c >= 0xFE00 && c <= 0xFE0F) || c == 0x200D || c == 0x20E3 ||
           (c >= 0xE0020 && c <= 0xE007F);
}

} // namespace

QString stripEmoji(const QString &text)
{
    QString out;
    out.reserve(text.size());
    bool pendingBlank = false;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar ch = text[i];
        char32_t cp = ch.unicode();
        qsizetype width = 1;
        // Only a high surrogate followed by a low one forms a pair; an unpaired surrogate is
        // tested alone with width 1.
        if (ch.isHighSurrogate() && i + 1 < n && text[i + 1].isLowSurrogate()) {
            cp = QChar::surrogateToUcs4(ch, text[i + 1]);
            width = 2;
        }
        // Skipping leaves `pendingBlank` as it is, so "A 😀 B" comes out as "A B" with one blank.
        if (isEmojiCodePoint(cp)) {
            i += width - 1;
            continue;
        }
        if (width == 1 && ch.isSpace()) {
            pendingBlank = true;
            continue;
        }
        if (pendingBlank) {
            // No blank is written before the first kept character, so leading space disappears.
            if (!out.isEmpty())
                out.append(u' ');
            pendingBlank = false;
        }
        out.append(QStringView(text).sliced(i, width));
        i += width - 1;
    }
    // Trailing blanks are dropped by not flushing `pendingBlank`.
    out.replace(QStringLiteral("« "), QStringLiteral("«"));
    return out.trimmed();
}

} // namespace kiv
