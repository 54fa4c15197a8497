#pragma once
// The page dots under the subscription carousel: a wide accent dot for the
// active subscription, narrow border-coloured ones for the rest.
#include <QList>
#include <QVariantAnimation>
#include <QWidget>

namespace kiv {

class CarouselDots : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kHeight = 6;
    static constexpr int kAnimMs = 250;

    explicit CarouselDots(QWidget *parent = nullptr);

    // A changed index animates; a changed count jumps.
    void setDots(int count, int index);
    int count() const { return m_count; }
    int index() const { return m_index; }
    // The box of dot `i` as drawn now.
    QRectF dotRect(int i) const;
    // The dot whose box, with the space around it, holds `x`; -1 when none.
    int dotAt(double x) const;
    QVariantAnimation *animation() { return &m_anim; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // 0 for a narrow dot, 1 for the active one, per dot.
    double mix(int i) const;

    int m_count = 0;
    int m_index = -1;
    QList<double> m_from;
    double m_t = 1;
    QVariantAnimation m_anim;
};

} // namespace kiv
