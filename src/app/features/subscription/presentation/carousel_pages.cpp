/*
 * Paints the carousel's cards. The CarouselPage base scales and fades the card box through scale()
 * and opacity(), maps points through that scale, and draws the pressed or focus highlight. SubCard
 * draws a subscription with its term ring, title, status dot, traffic and term lines, and AddCard
 * draws the add tile. The pages ignore the mouse and leave it to the carousel, while keys call
 * onTap. SubCard keeps a snapshot of what it drew and repaints only when that snapshot changes. It
 * also keeps a pulsing child dot placed over the scaled status dot.
 */
#include "features/subscription/presentation/carousel_pages.h"

#include "core/i18n/l.h"
#include "core/theme/app_colors.h"
#include "core/theme/theme.h"
#include "core/widgets/icons.h"
#include "core/widgets/pulse_dot.h"
#include "core/widgets/text_paint.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace kiv {

namespace {

constexpr TextStyle kTitle{16, 600, -0.2, 1.35, false};
constexpr TextStyle kStatus{12, 500, 0.0, 1.3, false};
constexpr TextStyle kTraffic{15, 500, -0.1, 1.35, false};
constexpr TextStyle kTerm{13, 400, 0.0, 1.35, false};
constexpr TextStyle kAddLabel{14, 400, 0.0, 1.4, false};
// kPad is the card's inner side padding, and kRing is the side of the square term ring at a
// SubCard's left.
constexpr double kPad = 20;
constexpr double kRing = 72;

// A card is announced as a button; a subscription card as selected while active.
class PageAccessible : public QAccessibleWidget
{
public:
    explicit PageAccessible(QWidget *w) : QAccessibleWidget(w, QAccessible::Button) {}
    // Only a SubCard gains selectable and selected; an AddCard keeps the base state.
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        if (auto *card = qobject_cast<SubCard *>(widget())) {
            s.selectable = true;
            s.selected = card->isActive();
        }
        return s;
    }
};

QAccessibleInterface *pageFactory(const QString &className, QObject *object)
{
    // Matched by the namespaced class name, so renaming either class silently drops its accessible
    // interface.
    if ((className == QLatin1String("kiv::SubCard") || className == QLatin1String("kiv::AddCard")) &&
        object->isWidgetType())
        return new PageAccessible(static_cast<QWidget *>(object));
    return nullptr;
}

void installAccessibility()
{
    // The static initializer installs the factory once per process, however many pages are
    // created.
    static const bool installed = [] {
        QAccessible::installFactory(pageFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

TextStyle fitted(const QString &text, TextStyle style, double width)
{
    // Scaled down, never up, until the line fits.
    const double natural = text::naturalWidth(text, style);
    if (natural > width && width > 0) {
        const int size = std::max(8, int(style.pixelSize * width / natural));
        style.pixelSize = size;
        while (style.pixelSize > 8 && text::naturalWidth(text, style) > width)
            --style.pixelSize;
    }
    return style;
}

} // namespace

CarouselPage::CarouselPage(QWidget *parent) : QWidget(parent)
{
    installAccessibility();
    // The carousel takes the mouse: drags start anywhere, taps go to the shape.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Tab focus only; since the page ignores the mouse, clicks never focus it.
    setFocusPolicy(Qt::TabFocus);
}

void CarouselPage::setDistance(double d)
{
    // Clamped to the range 0 to 1. An unchanged value skips both the distanceChanged hook and the
    // repaint.
    d = std::clamp(d, 0.0, 1.0);
    if (d == m_d)
        return;
    m_d = d;
    distanceChanged();
    update();
}

QRectF CarouselPage::box() const
{
    return QRectF(rect()).adjusted(kInset, kShadowTop, -kInset, -kShadowBottom);
}

// Scales about the box centre. For example, with a scale of 0.9 and a centre at (100, 50), the
// point (200, 50) maps to (190, 50).
QPointF CarouselPage::mapScaled(QPointF point) const
{
    const QPointF c = box().center();
    return c + (point - c) * scale();
}

QRectF CarouselPage::shape() const
{
    const QRectF b = box();
    // The box as scaled on screen; this is the rectangle a tap has to land in.
    return QRectF(mapScaled(b.topLeft()), mapScaled(b.bottomRight()));
}

// Must be applied before anything is painted, so the drawn card matches shape() and mapScaled.
void CarouselPage::applyTransform(QPainter &p) const
{
    const QPointF c = box().center();
    p.setOpacity(opacity());
    p.translate(c);
    p.scale(scale(), scale());
    p.translate(-c);
}

void CarouselPage::setPressed(bool pressed)
{
    if (pressed == m_pressed)
        return;
    m_pressed = pressed;
    update();
}

void CarouselPage::paintHighlight(QPainter &p) const
{
    if (!m_pressed && !hasFocus())
        return;
    QPainterPath clip;
    clip.addRoundedRect(box(), kRadius, kRadius);
    const QColor ink = isDark(this) ? QColor(Qt::white) : QColor(Qt::black);
    // White ink on dark themes and black on light, at 6% when pressed and 4% for focus alone,
    // clipped to the rounded box.
    p.fillPath(clip, withOpacity(ink, m_pressed ? 0.06 : 0.04));
}

void CarouselPage::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    if (onTap && (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Select)) {
        // onTap is copied before the call, so the function stays alive even if the tap replaces
        // onTap.
        const auto tap = onTap;
        tap();
        return;
    }
    QWidget::keyPressEvent(event);
}

SubCard::SubCard(QWidget *parent)
    : CarouselPage(parent), m_pulse(new PulseDot(this)), m_pulseFade(new QGraphicsOpacityEffect(this))
{
    // The pulse is a child widget rather than painted, so it fades with the card through an
    // opacity effect.
    m_pulse->setGraphicsEffect(m_pulseFade);
    m_pulse->hide();
}

void SubCard::setSubscription(const Subscription &sub)
{
    m_sub = sub;
    setAccessibleName(shownTitle(sub));
    updateIfChanged();
}

void SubCard::setState(const State &state)
{
    m_state = state;
    // The pulse shows only while connected, and placePulse returns early otherwise.
    m_pulse->setVisible(state.connected);
    placePulse();
    updateIfChanged();
}

SubCard::Drawn SubCard::drawn() const
{
    // Captures every input the paint uses, including the time-dependent term line and ring at
    // nowMs, so updateIfChanged repaints only when something visible differs.
    return Drawn{shownTitle(m_sub),
                 trafficLine(m_sub),
                 termLine(m_sub, m_state.nowMs),
                 cardExpired(m_sub, m_state.nowMs),
                 termRingLook(m_sub, m_state.nowMs),
                 m_state.active,
                 m_state.selected,
                 m_state.connected};
}

void SubCard::updateIfChanged()
{
    Drawn now = drawn();
    if (m_drawn == now)
        return;
    m_drawn = std::move(now);
    update();
}

QString SubCard::statusText() const
{
    // Connected wins over selected. With neither, the text is empty and layout leaves out the dot
    // and status.
    if (m_state.connected)
        return L::tr("Подключено");
    if (m_state.selected)
        return L::tr("Выбрана");
    return QString();
}

SubCard::Layout SubCard::layout() const
{
    // The ring sits at the left, and the text column starts 16 pixels to its right. The title,
    // traffic and term lines, with gaps of 6 and 2, are centred vertically as a group.
    Layout l;
    const QRectF b = box();
    l.ring = QRectF(b.left() + kPad, b.center().y() - kRing / 2, kRing, kRing);
    const double left = l.ring.right() + 16;
    const double width = std::max(1.0, b.right() - kPad - left);
    const double titleH = text::lineHeight(kTitle);
    const double trafficH = text::lineHeight(kTraffic);
    const double termH = text::lineHeight(kTerm);
    const double total = titleH + 6 + trafficH + 2 + termH;
    double y = b.center().y() - total / 2;
    const QString status = statusText();
    double statusW = 0;
    if (!status.isEmpty())
        statusW = 8 + 14 + 4 + std::ceil(text::naturalWidth(status, kStatus));
    const double titleW =
        std::max(1.0, std::min(std::ceil(text::naturalWidth(shownTitle(m_sub), kTitle)), width - statusW));
    l.title = QRectF(left, y, titleW, titleH);
    if (!status.isEmpty()) {
        // The 14-pixel dot box is centred on the title line right after the title, and the status
        // text fills what remains of the column.
        l.dot = QRectF(l.title.right() + 8, y + (titleH - 14) / 2, 14, 14);
        l.status = QRectF(l.dot.right() + 4, y, std::max(0.0, left + width - l.dot.right() - 4), titleH);
    }
    y += titleH + 6;
    l.traffic = QRectF(left, y, width, trafficH);
    y += trafficH + 2;
    l.term = QRectF(left, y, width, termH);
    return l;
}

// The pulse lives in unscaled widget coordinates, so the dot centre goes through mapScaled. It is
// then offset by half the 14-pixel dot box and given the card's current opacity.
void SubCard::placePulse()
{
    if (!m_state.connected)
        return;
    const QRectF dot = layout().dot;
    const QPointF c = mapScaled(dot.center());
    m_pulse->move(int(std::round(c.x() - 7)), int(std::round(c.y() - 7)));
    m_pulseFade->setOpacity(opacity());
}

void SubCard::resizeEvent(QResizeEvent *)
{
    // Both resizing and a distance change move the scaled dot, so the pulse is placed again.
    placePulse();
}

void SubCard::distanceChanged()
{
    placePulse();
}

void SubCard::paintEvent(QPaintEvent *)
{
    const CardTone tone{isDark(this)};
    const AppColors colors = AppColors::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Transform first, then the card fill, then the highlight over it, then the ring and the text.
    applyTransform(p);
    paintBox(p, box(), tone.card());
    paintHighlight(p);

    const Layout l = layout();
    const TermRingLook ring = termRingLook(m_sub, m_state.nowMs);
    paintTermRing(p, l.ring, ring, tone, colors.danger);

    text::paintLine(p, l.title, shownTitle(m_sub), kTitle, tone.ink());
    if (!l.dot.isNull()) {
        // A 6-pixel green core with an 8-pixel glow sits at the dot's centre. The status text is
        // green only when connected and dimmed ink when only selected.
        const QRectF core(l.dot.center() - QPointF(3, 3), QSizeF(6, 6));
        paintShadow(p, core, 3, BoxShadow{withOpacity(kStatusGreen, 0.5), QPointF(0, 0), 8});
        p.setPen(Qt::NoPen);
        p.setBrush(kStatusGreen);
        p.drawEllipse(core);
        text::paintLine(p, l.status, statusText(), kStatus, m_state.connected ? kStatusGreen : tone.ink2(0.7));
    }
    const QString traffic = trafficLine(m_sub);
    // Only the traffic line shrinks to fit its width; the title is cut to its layout width, and
    // the term line keeps a fixed size.
    text::paintLine(p, l.traffic, traffic, fitted(traffic, kTraffic, l.traffic.width()), tone.ink2(0.62));
    // The term line switches to the danger colour once the subscription has expired.
    text::paintLine(p, l.term, termLine(m_sub, m_state.nowMs), kTerm,
                    cardExpired(m_sub, m_state.nowMs) ? colors.danger : tone.ink2(0.42));
}

AddCard::AddCard(QWidget *parent) : CarouselPage(parent)
{
    setAccessibleName(L::tr("Добавить подписку"));
}

void AddCard::paintEvent(QPaintEvent *)
{
    const CardTone tone{isDark(this)};
    const AppColors colors = AppColors::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    applyTransform(p);
    const QRectF b = box();
    p.setPen(QPen(tone.border(), 1));
    p.setBrush(Qt::NoBrush);
    // An outline only, with no fill, drawn half a pixel in so the 1-pixel border stays sharp.
    p.drawRoundedRect(b.adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
    paintHighlight(p);

    const QString label = L::tr("Добавить подписку");
    const double labelH = text::lineHeight(kAddLabel);
    // The 40-pixel tile, an 8-pixel gap and the label are centred vertically as one block.
    const double top = b.center().y() - (40 + 8 + labelH) / 2;
    const QRectF tile(b.center().x() - 20, top, 40, 40);
    p.setPen(QPen(tone.border(), 1));
    p.drawRoundedRect(tile.adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    icons::plus()(p, QRectF(tile.center() - QPointF(10, 10), QSizeF(20, 20)), colors.accent);
    text::paintLine(p, QRectF(b.left() + 8, tile.bottom() + 8, b.width() - 16, labelH), label, kAddLabel,
                    tone.ink2(0.6), Qt::AlignHCenter);
}

} // namespace kiv
