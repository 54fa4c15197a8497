/*
 * Orders two version strings by their first three dot-separated parts, each read as a non-negative
 * decimal, and returns the first nonzero difference clamped to int.
 */
#include "features/remote/compare_versions.h"

#include <QStringList>

namespace kiv {

namespace {

// Yields 0 for a missing, empty or non-digit part, and for one too large for qint64, so "1.2a"
// compares equal to "1.0".
qint64 part(const QStringList &parts, int i)
{
    if (i >= parts.size())
        return 0;
    const QString &p = parts[i];
    if (p.isEmpty())
        return 0;
    qint64 v = 0;
    for (QChar c : p) {
        if (c < u'0' || c > u'9')
            return 0;
        const int d = c.unicode() - u'0';
        if (v > (std::numeric_limits<qint64>::max() - d) / 10)
            return 0;
        v = v * 10 + d;
    }
    return v;
}

} // namespace

int compareVersions(const QString &a, const QString &b)
{
    const QStringList pa = a.split(QLatin1Char('.'));
    const QStringList pb = b.split(QLatin1Char('.'));
    for (int i = 0; i < 3; ++i) {
        const qint64 x = part(pa, i);
        const qint64 y = part(pb, i);
        if (x != y) {
            // The difference, kept within int so a huge part cannot flip its sign.
            const qint64 d = x - y; // both non-negative: no overflow
            if (d > std::numeric_limits<int>::max())
                return std::numeric_limits<int>::max();
            if (d < std::numeric_limits<int>::min())
                return std::numeric_limits<int>::min();
            return static_cast<int>(d);
        }
    }
    return 0;
}

} // namespace kiv
