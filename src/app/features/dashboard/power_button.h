#pragma once
// The round connect button: ring, spinning arc while busy, a disc that turns
// to the accent gradient with a glow when connected, and a power symbol.
#include <QAbstractButton>
#include <QColor>
#include <QVariantAnimation>

#include <array>
#include <functional>

namespace kiv {

class PowerButton : public QAbstractButton
{
    Q_OBJECT
public:
    static constexpr int kSpinMs = 1400;
    static constexpr int kLookMs = 220;
    static constexpr int kPressMs = 120;

    // `unused` is carried for callers that pass it; nothing reads it.
    PowerButton(QString state, std::function<void()> onTap, int size, bool unused, bool compact, bool autofocus,
                QWidget *parent = nullptr);

    void setState(const QString &state);
    void setOnTap(std::function<void()> onTap);
    const QString &state() const { return m_state; }
    int side() const { return m_size; }
    bool isCompact() const { return m_compact; }

    bool connected() const;
    bool busy() const;
    bool spinning() const { return m_spin.state() == QAbstractAnimation::Running; }
    double spinValue() const { return m_t; }
    QVariantAnimation *spinAnimation() { return &m_spin; }

    // The disc's diameter and the icon's side at rest.
    double discDiameter() const;
    double iconSide() const;
    // The disc's scale from pressing (1 at rest, 0.95 held down).
    double pressScale() const { return m_press; }

    // The glow reaches past the button's square; where that square is tight
    // the parent paints it (see paintGlow) and the button leaves it out.
    void setGlowOutside(bool outside);
    // Paints the glow at the button's place, in the parent's coordinates.
    void paintGlow(QPainter &painter) const;

    QSize sizeHint() const override { return QSize(m_size, m_size); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    struct Look
    {
        std::array<QColor, 3> stops; // at 0, 0.6 and 1
        QColor border;
        QColor glow; // transparent when none
    };
    Look targetLook() const;
    Look currentLook() const;
    void applyState(bool animate);
    void updateSpin();
    void onDown(bool down);
    void updateGlow();

    QString m_state;
    std::function<void()> m_onTap;
    int m_size;
    bool m_compact;
    bool m_autofocus;
    bool m_focusedOnce = false;
    bool m_pressed = false;
    bool m_glowOutside = false;
    bool m_keyboardFocus = false;

    QVariantAnimation m_spin;
    double m_t = 0.0;
    QVariantAnimation m_lookAnim;
    double m_lookProgress = 1.0;
    Look m_from;
    Look m_to;
    QVariantAnimation m_pressAnim;
    double m_press = 1.0;
};

} // namespace kiv
