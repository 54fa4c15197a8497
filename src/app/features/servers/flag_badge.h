#pragma once
// A country's flag drawn as a circle.
#include <QRectF>
#include <QString>
#include <QWidget>

class QPainter;

namespace kiv {

// Paints the flag of an upper-case two-letter code into the circle of `box`.
void paintFlag(QPainter &painter, const QRectF &box, const QString &countryCode);

class FlagBadge : public QWidget
{
    Q_OBJECT
public:
    FlagBadge(QString countryCode, int size, QWidget *parent = nullptr);
    void setCountryCode(const QString &countryCode);
    QString countryCode() const { return m_code; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_code;
};

} // namespace kiv
