#pragma once
// Codes of the earlier hand-off version: only recognised, so the sender can
// tell the user that the other device needs an update.
#include <QString>

namespace kiv {

class TvRelay
{
public:
    // Upper-cased, then everything but A-Z and 0-9 removed. Typed codes of
    // both versions pass through it.
    static QString normalize(const QString &text);
    // Exactly 8 characters of the code alphabet.
    static bool validCode(const QString &text);
};

} // namespace kiv
