/*
 * Keeps the newest 500 core lines and finds a recent error among them.
 */
#include "core/vpn/core_log.h"

#include <QRegularExpression>

namespace kiv {

void CoreLog::add(const QString &line)
{
    m_lines.append(line);
    // After one line too many, at 501 lines, the oldest single line is removed.
    if (m_lines.size() > kMaxLines)
        m_lines.remove(0, m_lines.size() - kMaxLines);
}

std::optional<QString> CoreLog::lastError() const
{
    static const QRegularExpression re(QStringLiteral("fail|error"), QRegularExpression::CaseInsensitiveOption);
    // With 8 lines this is 0, so all 8 are scanned; an empty log returns none.
    const qsizetype oldest = std::max<qsizetype>(0, m_lines.size() - 20);
    for (qsizetype i = m_lines.size() - 1; i >= oldest; --i) {
        if (re.match(m_lines.at(i)).hasMatch())
            return m_lines.at(i);
    }
    return std::nullopt;
}

} // namespace kiv
