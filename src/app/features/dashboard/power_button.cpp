/*
 * Paints and drives the round power button: a thin ring, a gradient disc with a power icon, a
 * quarter arc spinning while connecting or stopping, and a glow while connected. The state string
 * picks a target Look. applyState either snaps to it or fades to it from the blended look on
 * screen, and currentLook interpolates every colour by m_lookProgress. A press animation scales
 * the disc and icon through m_press. With the glow outside, the parent paints it through
 * paintGlow, and updateGlow repaints a margin of the parent around the button.
 */
#include "features/dashboard/power_button.h"

#include "core/i18n/l.h"
#include "core/theme/app_colors.h"
#include "core/theme/card_look.h"
#include "core/theme/motion.h"
#include "core/theme/theme.h"
#include "core/vpn/vpn_status.h"
#include "core/widgets/icons.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace kiv {

namespace {

// Blends each channel linearly, alpha included, and leaves t unclamped: t = 0 gives a, t = 1 gives
// b, and t = 0.5 between red 0 and 1 gives 0.5.
QColor mix(const QColor &a, const QColor &b, double t)
{
    return QColor::fromRgbF(
        float(a.redF() + (b.redF() - a.redF()) * t), float(a.greenF() + (b.greenF() - a.greenF()) * t),
        float(a.blueF() + (b.blueF() - a.blueF()) * t), float(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
}

const QColor kWhite(255, 255, 255);
const QColor kBlack(0, 0, 0);

} // namespace

PowerButton::PowerButton(QString state, std::function<void()> onTap, int size, bool unused, bool compact,
                         bool autofocus, QWidget *parent)
    : QAbstractButton(parent), m_state(std::move(state)), m_onTap(std::move(onTap)), m_size(size), m_compact(compact),
      m_autofocus(autofocus)
{
    Q_UNUSED(unused);
    setObjectName(QStringLiteral("powerButton"));
    setFixedSize(size, size);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);

    m_spin.setStartValue(0.0);
    m_spin.setEndValue(1.0);
    m_spin.setDuration(kSpinMs);
    // A loop count of -1 repeats without end, so m_t sweeps 0 to 1 every kSpinMs for as long as
    // the spin runs.
    m_spin.setLoopCount(-1);
    connect(&m_spin, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_t = v.toDouble();
        update();
    });
    m_lookAnim.setEasingCurve(QEasingCurve::OutCubic);
    connect(&m_lookAnim, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_lookProgress = v.toDouble();
        updateGlow();
    });
    m_pressAnim.setEasingCurve(QEasingCurve::OutCubic);
    connect(&m_pressAnim, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_press = v.toDouble();
        updateGlow();
    });
    connect(this, &QAbstractButton::pressed, this, [this] { onDown(true); });
    connect(this, &QAbstractButton::released, this, [this] { onDown(false); });
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_onTap)
            m_onTap();
    });
    // Snaps without animating, so the first paint already shows the state's own colours.
    applyState(false);
}

bool PowerButton::connected() const
{
    return m_state == QLatin1String(vpn_state::connected);
}

bool PowerButton::busy() const
{
    return m_state == QLatin1String(vpn_state::connecting) || m_state == QLatin1String(vpn_state::stopping);
}

double PowerButton::discDiameter() const
{
    // The compact button keeps less room around its disc. The dock's 88-pixel button gets a disc
    // of about 73.9 pixels, the wide column's 220-pixel one gets 162.8.
    return m_size * (m_compact ? 0.84 : 0.74);
}

double PowerButton::iconSide() const
{
    // Compact icons are relatively larger: about 33.4 pixels at size 88, against 48.4 at size 220.
    return m_size * (m_compact ? 0.38 : 0.22);
}

void PowerButton::setState(const QString &state)
{
    // A repeated state returns early, so a running fade is not restarted from the middle.
    if (state == m_state)
        return;
    m_state = state;
    applyState(true);
}

void PowerButton::setOnTap(std::function<void()> onTap)
{
    m_onTap = std::move(onTap);
}

void PowerButton::applyState(bool animate)
{
    setAccessibleName(connected() ? L::tr(QStringLiteral("Отключить")) : L::tr(QStringLiteral("Подключить")));
    updateSpin();
    const Look target = targetLook();
    if (!animate) {
        m_from = target;
        m_to = target;
        m_lookProgress = 1.0;
        updateGlow();
        return;
    }
    // The fade starts from the blend now on screen, so a change during a fade carries on from the
    // current colours without a jump.
    m_from = currentLook();
    m_to = target;
    m_lookProgress = 0.0;
    animateTo(m_lookAnim, 0.0, 1.0, kLookMs);
    updateGlow();
}

void PowerButton::updateSpin()
{
    if (busy()) {
        if (m_spin.state() != QAbstractAnimation::Running && !animationsInstant()) {
            // Goes on from where the arc stands.
            m_spin.start();
            // Must follow start(), which resets the time. For example, m_t = 0.25 resumes a
            // quarter of the way round.
            m_spin.setCurrentTime(int(m_t * kSpinMs));
        }
    } else {
        m_spin.stop();
        // Resetting m_t makes the next spin start its arc at the top again.
        m_t = 0.0;
    }
    update();
}

PowerButton::Look PowerButton::targetLook() const
{
    const AppColors c = AppColors::of(this);
    const bool dark = isDark(this);
    Look look;
    if (connected()) {
        // The three stops run from light to dark: 28% toward white, the accent itself, then 18%
        // toward black.
        look.stops = {mix(c.accent, kWhite, 0.28), c.accent, mix(c.accent, kBlack, 0.18)};
        look.border = withOpacity(kWhite, 0.18);
        look.glow = withOpacity(c.accent, dark ? 0.45 : 0.35);
    } else {
        const QColor first = dark ? mix(c.surface, kWhite, 0.09) : kWhite;
        const QColor last = dark ? c.surface : mix(c.surface, kBlack, 0.05);
        look.stops = {first, mix(first, last, 0.6), last};
        look.border = withOpacity(dark ? kWhite : kBlack, 0.08);
        // Zero alpha makes both glow painters skip the shadow. A fade out of connected therefore
        // thins the glow to nothing.
        look.glow = withOpacity(c.accent, 0.0);
    }
    return look;
}

PowerButton::Look PowerButton::currentLook() const
{
    const double t = m_lookProgress;
    Look look;
    for (size_t i = 0; i < look.stops.size(); ++i)
        look.stops[i] = mix(m_from.stops[i], m_to.stops[i], t);
    look.border = mix(m_from.border, m_to.border, t);
    look.glow = mix(m_from.glow, m_to.glow, t);
    return look;
}

void PowerButton::setGlowOutside(bool outside)
{
    m_glowOutside = outside;
    updateGlow();
}

void PowerButton::updateGlow()
{
    update();
    // The 30 pixels cover the part of the glow that spreads past the button's square, where the
    // parent paints it.
    if (m_glowOutside && parentWidget())
        parentWidget()->update(geometry().adjusted(-30, -30, 30, 30));
}

void PowerButton::paintGlow(QPainter &painter) const
{
    const Look look = currentLook();
    if (look.glow.alpha() == 0)
        return;
    // The glow shrinks with the press just as the disc does. It is centred on geometry() because
    // the painter belongs to the parent.
    const double d = discDiameter() * m_press;
    const QPointF centre = QRectF(geometry()).center();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    paintShadow(painter, QRectF(centre.x() - d / 2, centre.y() - d / 2, d, d), d / 2,
                BoxShadow{look.glow, QPointF(0, 0), 22});
    painter.restore();
}

void PowerButton::onDown(bool down)
{
    // A repeated pressed or released signal is ignored, so the animation is not restarted.
    if (m_pressed == down)
        return;
    m_pressed = down;
    // Animates from the current scale, so a release in the middle of a press turns back smoothly.
    // While held, the disc and icon settle at 95%.
    animateTo(m_pressAnim, m_press, down ? 0.95 : 1.0, kPressMs);
}

void PowerButton::showEvent(QShowEvent *event)
{
    QAbstractButton::showEvent(event);
    // Takes the focus on the first show only; later shows leave the focus where the user put it.
    if (m_autofocus && !m_focusedOnce) {
        m_focusedOnce = true;
        setFocus(Qt::OtherFocusReason);
    }
}

void PowerButton::keyPressEvent(QKeyEvent *event)
{
    // Enter and the remote's Select key act like Space.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Select) {
        // animateClick emits pressed, released and clicked, so the press animation and the tap
        // callback both run.
        animateClick();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void PowerButton::focusInEvent(QFocusEvent *event)
{
    QAbstractButton::focusInEvent(event);
    // The ring shows only where the keyboard moved the focus.
    m_keyboardFocus = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    update();
}

void PowerButton::focusOutEvent(QFocusEvent *event)
{
    QAbstractButton::focusOutEvent(event);
    m_keyboardFocus = false;
    update();
}

void PowerButton::changeEvent(QEvent *event)
{
    QAbstractButton::changeEvent(event);
    // A theme switch changes the colours at rest.
    if (event->type() == QEvent::PaletteChange && m_lookProgress >= 1.0) {
        // Only at rest; during a fade both ends are kept so the fade finishes.
        m_from = m_to = targetLook();
        update();
    }
}

void PowerButton::paintEvent(QPaintEvent *)
{
    const AppColors c = AppColors::of(this);
    // Colours at rest follow the theme in effect now.
    if (m_lookProgress >= 1.0)
        m_from = m_to = targetLook();
    const Look look = currentLook();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF centre(width() / 2.0, height() / 2.0);

    // Ring, and the arc over it while busy.
    const double ringR = m_size / 2.0 - 1.0;
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(connected() ? c.accent : c.border, 1.0));
    // The radius is size/2 − 1 so the 1-pixel pen stays inside the widget.
    p.drawEllipse(centre, ringR, ringR);
    if (busy()) {
        QPen arc(c.accent, 2.0);
        arc.setCapStyle(Qt::RoundCap);
        p.setPen(arc);
        const QRectF box(centre.x() - ringR, centre.y() - ringR, 2 * ringR, 2 * ringR);
        // Qt counts angles anticlockwise from 3 o'clock: the top is 90 and
        // turning clockwise means going down.
        const int start = int(std::lround((90.0 - m_t * 360.0) * 16));
        // A span of −90×16 draws a quarter turn clockwise from start. At m_t = 0.25 the start is
        // 0, so the arc runs from 3 o'clock to 6 o'clock.
        p.drawArc(box, start, -90 * 16);
    }

    // Disc, scaled by the press.
    const double d = discDiameter() * m_press;
    const QRectF disc(centre.x() - d / 2, centre.y() - d / 2, d, d);
    // The shadow is drawn here only while the parent is not painting the glow.
    if (!m_glowOutside && look.glow.alpha() > 0)
        paintShadow(p, disc, d / 2, BoxShadow{look.glow, QPointF(0, 0), 22});
    // The gradient's centre sits up and to the left of the disc's centre (0.3 and 0.4 of the
    // radius), and its radius is 0.95 of the diameter.
    QRadialGradient fill(QPointF(centre.x() - 0.3 * d / 2, centre.y() - 0.4 * d / 2), 0.95 * d);
    fill.setColorAt(0.0, look.stops[0]);
    fill.setColorAt(0.6, look.stops[1]);
    fill.setColorAt(1.0, look.stops[2]);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawEllipse(disc);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(look.border, 1.0));
    // The half-pixel inset keeps the 1-pixel border inside the disc's edge.
    p.drawEllipse(disc.adjusted(0.5, 0.5, -0.5, -0.5));

    // The icon is on-accent when connected, accent while busy, and the primary text colour
    // otherwise.
    const QColor iconColour = connected() ? c.onAccent : busy() ? c.accent : c.textPrimary;
    const double s = iconSide() * m_press;
    icons::power()(p, QRectF(centre.x() - s / 2, centre.y() - s / 2, s, s), iconColour);

    if (hasFocus() && m_keyboardFocus) {
        p.setPen(QPen(withOpacity(c.accent, 0.28), 2.0));
        p.setBrush(Qt::NoBrush);
        // The focus ring sits 2 pixels inside the outer ring.
        p.drawEllipse(centre, ringR - 2, ringR - 2);
    }
}

} // namespace kiv
