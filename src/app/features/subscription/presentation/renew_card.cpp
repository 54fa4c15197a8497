/*
 * Shows one subscription's renewal warning in a list, looking the subscription up by id in the
 * controller each time it is queried. The reason Renewal gives decides the title, the second line,
 * the colour and whether the card is critical; critical cards ignore the one-day hide and show no
 * hide button. refresh replaces the renew button when its need, criticality or URL changes, and
 * hides the card itself when nothing is drawn. refresh runs on controller changes, on hideForDay
 * and from a one-second ticker that keeps the countdown moving. geometryFor derives the whole
 * layout from a width and is shared by heightForWidth, resizeEvent and paintEvent.
 */
#include "features/subscription/presentation/renew_card.h"

#include "app_controller.h"
#include "core/i18n/l.h"
#include "core/open_external.h"
#include "core/storage/preference_keys.h"
#include "core/storage/preference_store.h"
#include "core/theme/app_colors.h"
#include "core/theme/card_look.h"
#include "core/theme/theme.h"
#include "core/widgets/icon_action.h"
#include "core/widgets/icons.h"
#include "core/widgets/text_paint.h"
#include "features/subscription/domain/subscription.h"
#include "features/subscription/presentation/renew_button.h"
#include "features/subscription/presentation/sub_card_look.h"

#include <QLinearGradient>
#include <QLoggingCategory>
#include <QPainter>
#include <QPointer>

#include <cmath>

namespace kiv {

Q_LOGGING_CATEGORY(lcRenew, "kiv.renew")

namespace {

constexpr TextStyle kTitle{16, 600, -0.1, 1.35, false};
constexpr TextStyle kSecond{14, 400, 0.0, 1.4, false};
constexpr double kPad = 16;
// Tone of non-critical cards; critical ones use the palette's danger colour.
const QColor kWarningGold{0xD4, 0xAF, 0x37};

} // namespace

RenewCard::RenewCard(AppController *app, QString subscriptionId, QWidget *parent)
    : QWidget(parent), m_app(app), m_id(std::move(subscriptionId)),
      m_hide(new IconAction(
          icons::eyeOff(), L::tr("Скрыть на сутки"), [this] { hideForDay(); }, this))
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    m_hide->setObjectName(QStringLiteral("renewHide"));
    // Subscription data is read live, so any controller change may alter the reason, the text or
    // the button.
    connect(app, &AppController::changed, this, &RenewCard::refresh);
    // The stored value is an absolute clock time in ms. While it is still ahead of now, the card
    // starts hidden after a restart. A read error is only logged, and the card then shows.
    try {
        const auto until = PreferenceStore::shared()->integer(key());
        if (until && now() < *until)
            m_hidden = true;
    } catch (const std::exception &e) {
        qCWarning(lcRenew, "renewal: hide time not read: %s", e.what());
    }
    armTicker();
    refresh();
}

RenewCard::~RenewCard() = default;

QString RenewCard::countdown(qint64 seconds)
{
    // Example: 90061 s gives days 1, hours 1, minutes 1, secs 1, so the plural day word followed
    // by "01:01:01". 3599 s gives "00:59:59" with no day part.
    const qint64 days = seconds / 86400;
    const qint64 hours = (seconds % 86400) / 3600;
    const qint64 minutes = (seconds % 3600) / 60;
    const qint64 secs = seconds % 60;
    const auto two = [](qint64 n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); };
    const QString clock = two(hours) + QLatin1Char(':') + two(minutes) + QLatin1Char(':') + two(secs);
    if (days < 1)
        return clock;
    return L::plural(days, PluralWord::day) + QLatin1Char(' ') + clock;
}

QString RenewCard::key() const
{
    return prefkeys::renewHidden(m_id);
}

// Millisecond clock used both for the stored hide time and for Renewal's checks.
qint64 RenewCard::now() const
{
    return m_app->clock()->nowMs();
}

const Subscription *RenewCard::subscription() const
{
    // Linear search by id. It returns null when the subscription is gone, and every caller here
    // then treats it as having no reason.
    for (const Subscription &s : m_app->subscriptions)
        if (s.id == m_id)
            return &s;
    return nullptr;
}

bool RenewCard::isCritical(RenewReason reason)
{
    // Only these two reasons override hiding, drop the hide button and take the danger colour.
    return reason == RenewReason::expired || reason == RenewReason::trafficOut;
}

std::optional<RenewReason> RenewCard::reason() const
{
    const Subscription *sub = subscription();
    if (!sub)
        return std::nullopt;
    return Renewal::reason(*sub, now());
}

bool RenewCard::isDrawn() const
{
    const auto r = reason();
    // A card hidden while expiring still shows once the subscription expires or its traffic runs
    // out.
    return r && (!m_hidden || isCritical(*r));
}

std::optional<QString> RenewCard::renewUrl() const
{
    const Subscription *sub = subscription();
    return sub ? Renewal::url(*sub) : std::nullopt;
}

QString RenewCard::title() const
{
    // Without a reason, the expiring title is returned as a default.
    switch (reason().value_or(RenewReason::expiring)) {
    case RenewReason::expiring:
        return L::tr("Подписка заканчивается");
    case RenewReason::expired:
        return L::tr("Подписка закончилась");
    case RenewReason::trafficLow:
        return L::tr("Трафик почти закончился");
    case RenewReason::trafficOut:
        return L::tr("Трафик закончился");
    }
    return {};
}

QString RenewCard::secondLine() const
{
    const Subscription *sub = subscription();
    const auto r = reason();
    if (!sub || !r)
        return {};
    switch (*r) {
    case RenewReason::expiring:
        // A missing remaining time falls back to 0, giving "00:00:00".
        return countdown(Renewal::left(*sub, now()).value_or(0));
    case RenewReason::trafficLow:
        // The used fraction is shown as a rounded percent, e.g. 0.874 gives 87.
        return L::trf("Использовано {0}%", {qint64(std::round(sub->userInfo.usedFraction() * 100))});
    case RenewReason::expired:
    case RenewReason::trafficOut:
        // The wording follows whether a renewal URL exists, which is also what decides whether the
        // button appears.
        return Renewal::url(*sub) ? L::tr("Продлите, и VPN заработает снова")
                                  : L::tr("Продлите подписку у своего сервиса");
    }
    return {};
}

QColor RenewCard::tone() const
{
    const auto r = reason();
    if (r && isCritical(*r))
        return AppColors::of(this).danger;
    return kWarningGold;
}

void RenewCard::hideForDay()
{
    try {
        // Hide time is now plus 24 h in ms, stored as an absolute value so it survives restarts.
        PreferenceStore::shared()->setInteger(key(), now() + kHideMs);
    } catch (const std::exception &e) {
        // Hidden for this card's life all the same.
        qCWarning(lcRenew, "renewal: hide time not stored: %s", e.what());
    }
    m_hidden = true;
    refresh();
}

void RenewCard::armTicker()
{
    QPointer<RenewCard> self(this);
    // The timer runs on the app clock. The QPointer guard makes a firing after the card is
    // destroyed do nothing.
    m_ticker = m_app->clock()->startTimer(1000, [self] {
        if (self)
            self->tick();
    });
}

void RenewCard::tick()
{
    // The firing timer moves to m_spent instead of being destroyed inside its own callback; the
    // previous spent timer is released here.
    m_spent = std::move(m_ticker);
    armTicker();
    const Subscription *sub = subscription();
    // A redraw and a tick count happen only while Renewal::left has a value, i.e. while a
    // countdown is running.
    if (!sub || !Renewal::left(*sub, now()))
        return;
    ++m_ticks;
    refresh();
}

void RenewCard::refresh()
{
    const auto r = reason();
    const bool drawn = isDrawn();
    const std::optional<QString> url = drawn ? renewUrl() : std::nullopt;
    const bool critical = r && isCritical(*r);
    const bool buttonWanted = drawn && url.has_value();
    // Criticality and the URL are fixed when the button is built, so a change in either rebuilds
    // the button instead of updating it.
    if (m_button && (!buttonWanted || m_button->isCritical() != critical || url != m_shownUrl)) {
        // The pointer is cleared at once so the next step builds a fresh button; deletion itself
        // waits for the event loop.
        m_button->deleteLater();
        m_button = nullptr;
    }
    if (buttonWanted && !m_button) {
        const QString address = *url;
        m_button = new RenewButton(
            critical, [address] { openExternal(address); }, this);
        m_button->setObjectName(QStringLiteral("renewButton"));
        m_button->show();
    }
    m_shownReason = r;
    m_shownUrl = url;
    // The hide button only appears on drawn, non-critical cards.
    m_hide->setVisible(drawn && r && !isCritical(*r));
    // Nothing drawn takes no room in the list; shown again only if hidden here.
    if (!drawn && !m_selfHidden) {
        m_selfHidden = true;
        setVisible(false);
    } else if (drawn && m_selfHidden) {
        m_selfHidden = false;
        setVisible(true);
    }
    updateGeometry();
    // Called directly to place the hide button and any new renew button at once; this works
    // because resizeEvent never reads its argument.
    resizeEvent(nullptr);
    update();
}

RenewCard::Geometry RenewCard::geometryFor(int width) const
{
    Geometry g;
    // The box is kept at least 1 wide so very narrow widths still give a valid layout.
    const double boxW = std::max(1.0, width - 2.0 * kInset);
    const auto r = reason();
    const bool hideShown = r && !isCritical(*r);
    // Text starts after the inset, padding, 40 px circle and a 16 px gap: 16+16+40+16 = 88.
    const double textLeft = kInset + kPad + 40 + 16;
    // The hide button reaches 8 into the padding; without it the row ends in a gap of 8.
    const double textRight = kInset + boxW - kPad - (hideShown ? 40 - 8 + 8 : 8);
    const double textW = std::max(1.0, textRight - textLeft);
    const double titleH = text::lineHeight(kTitle);
    // The second line wraps to at most two lines at the text width.
    const double secondH = text::wrappedHeight(secondLine(), kSecond, textW, 2);
    // The row is never shorter than the 40 px circle.
    const double rowH = std::max(40.0, titleH + 2 + secondH);
    double h = kPad + rowH;
    // A button row adds a 16 px gap plus the button height.
    if (renewUrl() && isDrawn())
        h += 16 + RenewButton::kHeight;
    h += kPad;
    g.box = QRectF(kInset, 0, boxW, h);
    const double rowTop = kPad;
    g.circle = QRectF(kInset + kPad, rowTop + (rowH - 40) / 2, 40, 40);
    // The title and second line are centred together within the row.
    const double textTop = rowTop + (rowH - titleH - 2 - secondH) / 2;
    g.title = QRectF(textLeft, textTop, textW, titleH);
    g.second = QRectF(textLeft, textTop + titleH + 2, textW, secondH);
    // The hide button is placed 8 px into the right padding and centred on the row.
    g.hide = QRect(int(kInset + boxW - kPad - 40 + 8), int(rowTop + (rowH - 40) / 2), 40, 40);
    g.button = QRect(int(kInset + kPad), int(kPad + rowH + 16), int(boxW - 2 * kPad), RenewButton::kHeight);
    return g;
}

int RenewCard::heightForWidth(int width) const
{
    if (!isDrawn())
        return 0;
    // Zero height when nothing is drawn, so the card takes no room. Otherwise kInset is added
    // below the box as spacing.
    return int(std::ceil(geometryFor(width).box.height())) + kInset;
}

QSize RenewCard::sizeHint() const
{
    return QSize(400, heightForWidth(400));
}

void RenewCard::resizeEvent(QResizeEvent *)
{
    const Geometry g = geometryFor(width());
    m_hide->setGeometry(g.hide);
    if (m_button)
        m_button->setGeometry(g.button);
}

void RenewCard::paintEvent(QPaintEvent *)
{
    if (!isDrawn())
        return;
    const Geometry g = geometryFor(width());
    const QColor colour = tone();
    // The ink is white in a dark theme and near-black in a light one.
    const QColor ink = isDark(this) ? QColor(Qt::white) : QColor(0x11, 0x11, 0x13);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A diagonal tint fades from 14% to 5% of the tone. The 0.5 inset keeps the 1 px border on
    // whole pixels.
    QLinearGradient tint(g.box.topLeft(), g.box.bottomRight());
    tint.setColorAt(0, withOpacity(colour, 0.14));
    tint.setColorAt(1, withOpacity(colour, 0.05));
    p.setPen(QPen(withOpacity(colour, 0.35), 1));
    p.setBrush(tint);
    p.drawRoundedRect(g.box.adjusted(0.5, 0.5, -0.5, -0.5), 20, 20);

    p.setPen(Qt::NoPen);
    p.setBrush(withOpacity(colour, 0.16));
    p.drawEllipse(g.circle);
    const auto r = reason();
    const Icon icon = r && isCritical(*r) ? icons::error() : icons::warning();
    // The 20 px icon is centred in the 40 px circle.
    icon(p, QRectF(g.circle.center() - QPointF(10, 10), QSizeF(20, 20)), colour);

    text::paintLine(p, g.title, title(), kTitle, ink);
    text::paintWrapped(p, g.second, secondLine(), kSecond, withOpacity(ink, 0.6), Qt::AlignLeft, 2);

    if (m_button) {
        // The button's soft shadow in its second colour, under it on the card.
        const QRectF pill = m_button->pill().translated(m_button->pos());
        paintShadow(p, pill, pill.height() / 2,
                    BoxShadow{withOpacity(m_button->colours().second, 0.35), QPointF(0, 6), 18});
    }
}

} // namespace kiv
