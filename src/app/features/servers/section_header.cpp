/*
 * Draws a fixed-height section header with a collapse chevron on the left, title and subtitle in
 * the middle, and right-aligned actions placed by which ones are visible. The constructor makes
 * every control once. set() copies in a subscription's state and takes visibility from the
 * controller's busy flags, then places the controls and repaints; placing runs again on each
 * resize. The profile action goes through a process-wide opener that can be replaced.
 */
#include "features/servers/section_header.h"

#include "app_controller.h"
#include "core/i18n/l.h"
#include "core/theme/app_colors.h"
#include "core/theme/theme.h"
#include "core/widgets/icon_action.h"
#include "core/widgets/text_paint.h"
#include "core/widgets/busy_circle.h"
#include "features/servers/section_order.h"
#include "features/subscription/presentation/profile_screen.h"
#include "features/subscription/presentation/sub_card_look.h"

#include <QFontMetricsF>
#include <QPainter>

namespace kiv {

namespace {

constexpr int kHeight = 64;
constexpr int kSide = 8;

SectionHeader::ProfileOpener &profileOpener()
{
    // This is a function-local static, so the default exists on first use and a replacement
    // persists for every header.
    static SectionHeader::ProfileOpener opener = [](QWidget *place, AppController *app) {
        return openProfile(place, app);
    };
    return opener;
}

} // namespace

void SectionHeader::setProfileOpener(ProfileOpener opener)
{
    // An empty opener restores the default, so a profile tap never calls an empty std::function,
    // which would throw bad_function_call.
    if (!opener)
        opener = [](QWidget *place, AppController *app) { return openProfile(place, app); };
    profileOpener() = std::move(opener);
}

SectionHeader::SectionHeader(AppController *app, QString subscriptionId, QWidget *parent)
    : QWidget(parent), m_app(app), m_id(std::move(subscriptionId))
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(kHeight);
    m_toggle = new IconAction(
        icons::chevronUp(), L::tr("Свернуть"), [this] { m_app->toggleCollapsed(m_id); }, this);
    m_toggle->setObjectName(QStringLiteral("collapse"));
    m_refresh = new IconAction(
        icons::refresh(), L::tr("Обновить подписку"),
        [this] { fireAndForget(m_app->updateWithNotice(m_id), "subscription update"); }, this);
    m_refresh->setObjectName(QStringLiteral("refresh"));
    m_refreshBusy = new BusyCircle(40, 16, 1.5, this);
    m_ping = new IconAction(
        icons::gauge(), L::tr("Проверить серверы"),
        [this] { fireAndForget(m_app->pingAllWithNotice(), "latency check"); }, this);
    m_ping->setObjectName(QStringLiteral("ping"));
    m_pingBusy = new BusyCircle(40, 16, 1.5, this);
    m_profile = new IconAction(
        icons::person(), L::tr("Подписка"),
        [this] { fireAndForget(profileOpener()(this, m_app), "subscription profile"); }, this);
    m_profile->setObjectName(QStringLiteral("profile"));
}

void SectionHeader::set(const Subscription &sub, bool expanded, bool collapsible)
{
    m_collapsible = collapsible;
    m_manual = sub.manual;
    m_title = collapsible ? shownTitle(sub) : L::tr("Выбор сервера");
    m_subtitle = sectionSubtitle(*m_app, sub, collapsible);
    m_toggle->setVisible(collapsible);
    m_toggle->setIcon(expanded ? icons::chevronUp() : icons::chevronDown());
    m_toggle->setLabel(expanded ? L::tr("Свернуть") : L::tr("Развернуть"));
    // The flags are controller-wide, so every header shows its spinners while they are on; the
    // manual bucket never shows refresh or profile.
    const bool refreshing = m_app->refreshing;
    m_refresh->setVisible(!m_manual && !refreshing);
    m_refreshBusy->setVisible(!m_manual && refreshing);
    m_ping->setVisible(!m_app->pinging);
    m_pingBusy->setVisible(m_app->pinging);
    m_profile->setVisible(!m_manual);
    place();
    update();
}

QSize SectionHeader::sizeHint() const
{
    return QSize(320, kHeight);
}

void SectionHeader::resizeEvent(QResizeEvent *)
{
    place();
}

void SectionHeader::place()
{
    // Actions are 40 pixels square and centred vertically: (64 − 40) / 2 = 12.
    const int y = (kHeight - 40) / 2;
    m_toggle->move(kSide, y);
    int x = width() - kSide;
    // Walks leftwards from the right edge, and each visible widget takes 40 pixels. Hidden ones
    // take none, so a spinner lands exactly where its hidden action would be.
    auto putRight = [&](QWidget *w) {
        if (w->isHidden())
            return;
        x -= 40;
        w->move(x, y);
    };
    putRight(m_profile);
    putRight(m_ping);
    putRight(m_pingBusy);
    putRight(m_refresh);
    putRight(m_refreshBusy);
    // Spinner and its action share a place; only one of the two is shown.
}

QRectF SectionHeader::textRect() const
{
    const double left = m_collapsible ? kSide + 40 + 4 : kSide + 12;
    // Assumes the trailing slots are refresh, ping and profile: 3 of them normally, 1 for the
    // manual bucket. For width 320, non-manual and collapsible, left = 52 and right = 320 − 8 −
    // 120 − 4 = 188, which gives a 136-pixel box.
    int trailing = (m_manual ? 0 : 2) + 1; // refresh, ping, profile as shown
    const double right = width() - kSide - trailing * 40 - 4;
    return QRectF(left, 0, std::max(0.0, right - left), kHeight);
}

void SectionHeader::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const AppColors c = AppColors::of(this);
    const QRectF box = textRect();
    const TextStyle titleStyle{18, 600, -0.2, 1.3, false};
    const double titleH = text::lineHeight(titleStyle);
    QFont sub(QString::fromLatin1(kFontFamily));
    sub.setPixelSize(11);
    // Scaled down, never cut, when it is wider than the room.
    const double natural = QFontMetricsF(sub).horizontalAdvance(m_subtitle);
    // The 11-pixel size is restated in points at 96 dpi (8.25) and scaled by room over natural
    // width, with 5 points as the floor. For example, 200 pixels of text in a 136-pixel box gives
    // 8.25 × 0.68 ≈ 5.61 points.
    if (natural > box.width() && natural > 0)
        sub.setPointSizeF(std::max(5.0, 11.0 * 72.0 / 96.0 * box.width() / natural));
    const double subH = QFontMetricsF(sub).height();
    const double top = (kHeight - titleH - subH) / 2.0;
    text::paintLine(p, QRectF(box.left(), top, box.width(), titleH), m_title, titleStyle, c.textPrimary);
    p.setFont(sub);
    p.setPen(c.textSecondary);
    p.drawText(QRectF(box.left(), top + titleH, box.width(), subH),
               Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, m_subtitle);
}

} // namespace kiv
