#pragma once
// One half of the traffic line: icon and rate, the total under it. Fully
// visible while connected, transparent otherwise, fading between the two.
#include "core/widgets/icons.h"
#include "core/widgets/value_text.h"

#include <QVariantAnimation>
#include <QWidget>

namespace kiv {

class SpeedHalf : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kFadeMs = 200;

    SpeedHalf(Icon icon, QWidget *parent = nullptr);

    void set(qint64 rate, qint64 total, bool visible);
    ValueText::Parts rateParts() const { return m_rate; }
    QString totalText() const { return m_total; }
    double opacity() const { return m_opacity; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Icon m_icon;
    ValueText::Parts m_rate;
    QString m_total;
    bool m_visible = false;
    bool m_set = false;
    double m_opacity = 0.0;
    QVariantAnimation m_anim;
};

} // namespace kiv
