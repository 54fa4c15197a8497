#pragma once
// A country's flag drawn as a circle: the round badge of server rows and the
// details sheet.
#include <QRectF>
#include <QString>
#include <QWidget>

#include <optional>

class QPainter;

namespace kiv {

struct AppColors;

// Paints the flag of an upper-case two-letter code into the circle of `box`.
// "EU" is painted; a code without a shipped flag shows its letters.
void paintFlag(QPainter &painter, const QRectF &box, const QString &countryCode);

// The European flag on the square `box`: a blue disc with twelve stars.
void paintEuFlag(QPainter &painter, const QRectF &box);

// Whether a flag picture ships for the code (any letter case).
bool hasFlag(const QString &countryCode);
// The codes with a shipped picture, upper case.
QStringList shippedFlags();

// The whole badge: background disc, flag (or the globe without a code) and outline.
void paintFlagBadge(QPainter &painter, const QRectF &box, const std::optional<QString> &countryCode,
                    const AppColors &colors, bool dark);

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
