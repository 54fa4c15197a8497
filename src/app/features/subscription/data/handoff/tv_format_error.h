#pragma once
// The format failures of the device hand-off: a short fixed word ("old",
// "used", "expired", "code", "point", "base64") that only the sender's dialogue
// turns into a user text.
#include <QString>

#include <stdexcept>

namespace kiv {

class TvFormatError : public std::runtime_error
{
public:
    explicit TvFormatError(const QString &word) : std::runtime_error(word.toStdString()), m_word(word) {}
    const QString &word() const { return m_word; }

private:
    QString m_word;
};

} // namespace kiv
