#pragma once
// The latency of a server as its row shows it.
#include <QString>
#include <QWidget>

#include <optional>

class QPainter;

namespace kiv {

struct AppColors;

struct PingText
{
    QString text;
    // The danger colour (no answer) instead of the muted one.
    bool danger = false;
    bool operator==(const PingText &) const = default;
};

// "…" while measuring, "—" never measured, "н/д" without an answer, else "{0} мс".
PingText pingText(std::optional<qint64> ping, bool pinging);

// 12 pixels, weight 500, tabular figures, right-aligned in `box`.
void paintPing(QPainter &painter, const QRectF &box, const PingText &text, const AppColors &colors);
double pingWidth(const PingText &text);

class PingLabel : public QWidget
{
    Q_OBJECT
public:
    PingLabel(std::optional<qint64> ping, bool pinging, QWidget *parent = nullptr);
    void set(std::optional<qint64> ping, bool pinging);
    const PingText &shown() const { return m_text; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    PingText m_text;
};

} // namespace kiv
