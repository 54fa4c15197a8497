#pragma once
// The pages of the subscription carousel: a card per subscription and the
// add card. The carousel places them, tells them how far they are from the
// centre (drawn faded and shrunk about their middle) and hands them its taps.
#include "features/subscription/domain/subscription.h"
#include "features/subscription/presentation/sub_card_look.h"

#include <QWidget>

#include <functional>
#include <optional>

class QGraphicsOpacityEffect;

namespace kiv {

class PulseDot;

class CarouselPage : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kInset = 6;
    static constexpr double kRadius = 24;
    // Room above and below the card for its soft shadow (8 down, blur 30).
    static constexpr int kShadowTop = 8;
    static constexpr int kShadowBottom = 24;

    explicit CarouselPage(QWidget *parent = nullptr);

    // Distance from the centre in pages, 0 to 1.
    void setDistance(double d);
    double distance() const { return m_d; }
    double opacity() const { return 1.0 - 0.45 * m_d; }
    double scale() const { return 1.0 - 0.06 * m_d; }
    // The card as drawn (inset and scaled), in this widget's coordinates.
    QRectF shape() const;
    void setPressed(bool pressed);

    std::function<void()> onTap;

protected:
    // The card's box before scaling.
    QRectF box() const;
    // Sets up the fade and the scale about the box's centre.
    void applyTransform(QPainter &painter) const;
    QPointF mapScaled(QPointF point) const;
    void paintHighlight(QPainter &painter) const;
    virtual void distanceChanged() {}
    void keyPressEvent(QKeyEvent *event) override;

    bool m_pressed = false;

private:
    double m_d = 0;
};

class SubCard : public CarouselPage
{
    Q_OBJECT
public:
    explicit SubCard(QWidget *parent = nullptr);

    struct State
    {
        bool active = false;
        bool selected = false;
        bool connected = false;
        qint64 nowMs = 0;
    };
    void setSubscription(const Subscription &sub);
    void setState(const State &state);
    const Subscription &subscription() const { return m_sub; }
    bool isActive() const { return m_state.active; }
    // "Подключено", "Выбрана" or nothing.
    QString statusText() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void distanceChanged() override;

private:
    struct Layout
    {
        QRectF ring, title, dot, status, traffic, term;
    };
    Layout layout() const;
    void placePulse();
    // What the card draws; a change that leaves it alone repaints nothing.
    struct Drawn
    {
        QString title;
        QString traffic;
        QString term;
        bool expired = false;
        TermRingLook ring;
        bool active = false;
        bool selected = false;
        bool connected = false;
        bool operator==(const Drawn &) const = default;
    };
    Drawn drawn() const;
    void updateIfChanged();

    Subscription m_sub;
    State m_state;
    std::optional<Drawn> m_drawn;
    PulseDot *m_pulse;
    QGraphicsOpacityEffect *m_pulseFade;
};

class AddCard : public CarouselPage
{
    Q_OBJECT
public:
    explicit AddCard(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace kiv
