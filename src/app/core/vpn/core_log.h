#pragma once
// The cores' output, newest last, bounded so a chatty core cannot grow it.
#include <QString>
#include <QStringList>

#include <optional>

namespace kiv {

class CoreLog
{
public:
    static constexpr int kMaxLines = 500;

    void add(const QString &line);
    void clear() { m_lines.clear(); }
    const QStringList &lines() const { return m_lines; }
    QString joined() const { return m_lines.join(QLatin1Char('\n')); }

    // Among the newest 20 lines, the newest that mentions "fail" or "error"
    // in any letter case.
    std::optional<QString> lastError() const;

private:
    QStringList m_lines;
};

} // namespace kiv
