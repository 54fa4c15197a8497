/*
 * Builds the subscription details page: one card for each subscription that is not the manual one.
 * Each card has the title and active state, the masked address, usage lines, an optional
 * announcement and a group of action rows. Every controller change goes through a gate that runs
 * the rebuild later. The new content replaces the old one only when its description differs from
 * what is shown. The plus button lives in the page frame and reaches the screen through openAdd.
 * Removal asks for confirmation and reports a failure as a notification.
 */
#include "features/subscription/presentation/profile_screen.h"

#include "app_controller.h"
#include "core/async.h"
#include "core/i18n/l.h"
#include "core/open_external.h"
#include "core/theme/app_colors.h"
#include "core/theme/fonts.h"
#include "core/theme/theme.h"
#include "core/widgets/app_card.h"
#include "core/widgets/busy_circle.h"
#include "core/widgets/formatters.h"
#include "core/widgets/icons.h"
#include "core/widgets/prompts.h"
#include "core/widgets/round_icon_button.h"
#include "core/widgets/row_group.h"
#include "core/widgets/setting_row.h"
#include "core/widgets/shown_state.h"
#include "core/widgets/text_block.h"
#include "core/widgets/text_paint.h"
#include "core/widgets/thin_scroll_bar.h"
#include "features/subscription/domain/strip_emoji.h"
#include "features/subscription/domain/subscription.h"
#include "features/subscription/presentation/add_sheet.h"
#include "navigator.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace kiv {

namespace {

constexpr TextStyle kTitle{24, 500, -0.3, 1.3, false};
constexpr TextStyle kState{14, 500, 0.0, 1.45, false};
constexpr TextStyle kLineText{14, 400, 0.0, 1.45, false};
constexpr TextStyle kEmpty{16, 400, 0.0, 1.45, true};
constexpr TextStyle kAnnounce{14, 400, 0.0, 1.45, true};

// Either the manual flag or the fixed manual id marks a subscription as manual, and manual ones
// are left off this page.
bool isManual(const Subscription &sub)
{
    return sub.manual || sub.id == Subscription::manualId;
}

// One label-value line: the label at the start, the value at the end.
class LineRow : public QWidget
{
public:
    LineRow(QString label, QString value, QWidget *parent = nullptr)
        : QWidget(parent), m_label(std::move(label)), m_value(std::move(value))
    {
        // The label and value are painted, not child widgets, so the accessible name joins them.
        // The height is one line of kLineText rounded up.
        setAccessibleName(m_label + QStringLiteral(": ") + m_value);
        setFixedHeight(int(std::ceil(text::lineHeight(kLineText))));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const AppColors c = AppColors::of(this);
        QPainter p(this);
        // The label takes its natural width, but never more than half the row; the value gets the
        // rest after a 12 px gap, aligned right. For example, in a 300 px row a 180 px label is
        // cut to 150 and the value gets 138.
        const double labelW = std::min<double>(width() / 2.0, std::ceil(text::naturalWidth(m_label, kLineText)));
        text::paintLine(p, QRectF(0, 0, labelW, height()), m_label, kLineText, c.textSecondary);
        text::paintLine(p, QRectF(labelW + 12, 0, width() - labelW - 12, height()), m_value, kLineText, c.textPrimary,
                        Qt::AlignRight);
    }

private:
    QString m_label;
    QString m_value;
};

// The subscription's address in a monospaced face.
class MonoText : public QWidget
{
public:
    MonoText(QString text, QWidget *parent = nullptr) : QWidget(parent), m_text(std::move(text))
    {
        m_font = monoFont(12);
        setAccessibleName(m_text);
        // The height is the font's height rounded up plus 2, which leaves 1 px above and below.
        // paintEvent puts the baseline at 1 + ascent to match.
        setFixedHeight(int(std::ceil(QFontMetricsF(m_font).height())) + 2);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setFont(m_font);
        p.setPen(AppColors::of(this).textSecondary);
        const QFontMetricsF fm(m_font);
        // Elided on the right to the widget's width, so a long address never wraps.
        p.drawText(QPointF(0, 1 + fm.ascent()), fm.elidedText(m_text, Qt::ElideRight, width()));
    }

private:
    QString m_text;
    QFont m_font;
};

// A 3-high bar with round ends, filled to a fraction.
class UsageBar : public QWidget
{
public:
    // The fraction is stored as given and clamped to 0..1 only when painting, so 1.4 draws a full
    // bar.
    UsageBar(double fraction, QWidget *parent = nullptr) : QWidget(parent), m_fraction(fraction)
    {
        // What it shows, for the comparison of two builds.
        setProperty("fraction", fraction);
        setFixedHeight(3);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const AppColors c = AppColors::of(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        // The border colour draws the whole track. The accent fill is skipped for zero or negative
        // fractions.
        p.setBrush(c.border);
        p.drawRoundedRect(QRectF(rect()), 2, 2);
        if (m_fraction > 0) {
            p.setBrush(c.accent);
            p.drawRoundedRect(QRectF(0, 0, width() * std::clamp(m_fraction, 0.0, 1.0), height()), 2, 2);
        }
    }

private:
    double m_fraction;
};

TextBlock *textBlock(const QString &text, const TextStyle &style, QWidget *parent)
{
    auto *block = new TextBlock(text, style, parent);
    return block;
}

} // namespace

ProfileScreen::ProfileScreen(AppController *app, QWidget *parent) : QWidget(parent), m_app(app)
{
    setObjectName(QStringLiteral("profileScreen"));
    // openAdd runs this action, which opens the add sheet for this screen.
    m_addAction = [this] { fireAndForget(showAddSheet(this, m_app), "add sheet"); };
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("profileScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    useThinScrollBar(scroll);
    scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll);
    auto *holder = new QWidget;
    m_column = new QVBoxLayout(holder);
    m_column->setContentsMargins(20, 12, 20, 24);
    m_column->setSpacing(0);
    // The column starts with only a stretch. rebuild inserts its content at index 0, above the
    // stretch, so the cards stay at the top.
    m_column->addStretch(1);
    scroll->setWidget(holder);
    // The page background shows through: the scroll area would fill its content.
    holder->setAutoFillBackground(false);
    // The constructor calls rebuild directly, so the page has content before its first show. Later
    // controller changes go through the gate.
    m_gate = new RebuildGate(this, [this] { rebuild(); });
    connect(app, &AppController::changed, this, &ProfileScreen::scheduleRebuild);
    rebuild();
}

void ProfileScreen::openAdd()
{
    // The action is called through a local copy, so the call does not depend on m_addAction
    // staying unchanged while it runs.
    const auto action = m_addAction;
    if (action)
        action();
}

QString ProfileScreen::ago(const QDateTime &time, qint64 nowMs)
{
    // Whole minutes since time, rounded toward zero. A time in the future gives a negative count
    // and falls into the just-now case. For example, 150 minutes shows as 2 hours, and 1440
    // minutes or more shows the local date.
    const qint64 minutes = (nowMs - time.toMSecsSinceEpoch()) / 60000;
    if (minutes < 1)
        return L::tr("только что");
    if (minutes < 60)
        return L::trf("{0} назад", {L::plural(minutes, PluralWord::minute)});
    if (minutes < 1440)
        return L::trf("{0} назад", {L::plural(minutes / 60, PluralWord::hour)});
    return formatDate(time.toLocalTime());
}

bool ProfileScreen::isActive(const Subscription &sub, qint64 nowMs)
{
    const qint64 total = sub.userInfo.total();
    // A total of zero means no traffic limit, so such a subscription is never out of traffic.
    const bool outOfTraffic = total > 0 && sub.userInfo.used() >= total;
    return !sub.userInfo.expired(nowMs) && !outOfTraffic;
}

QList<std::pair<QString, QString>> ProfileScreen::lines(const Subscription &sub, qint64 nowMs)
{
    // card places the usage bar under the first row, so the traffic row must stay first. The extra
    // used row appears only when there is no limit and something was used. The expiry row shows
    // the no-expiry text unless expire is positive.
    QList<std::pair<QString, QString>> out;
    const UserInfo &u = sub.userInfo;
    const qint64 used = u.used();
    out.append({L::tr("Трафик"),
                u.total() > 0 ? L::trf("{0} из {1}", {formatBytes(used), formatBytes(u.total())}) : L::tr("Безлимит")});
    if (u.total() == 0 && used > 0)
        out.append({L::tr("Использовано"), formatBytes(used)});
    const auto expiry = u.expire() > 0 ? u.expireDate() : std::nullopt;
    out.append({L::tr("Действует"), expiry ? L::trf("до {0}", {formatDate(*expiry)}) : L::tr("Бессрочно")});
    out.append({L::tr("Серверов"), QString::number(sub.servers.size())});
    if (sub.updatedAt)
        out.append({L::tr("Обновлена"), ago(*sub.updatedAt, nowMs)});
    return out;
}

bool ProfileScreen::open(const QString &address)
{
    // Trims the address and returns whatever openExternal reports.
    return openExternal(address.trimmed());
}

void ProfileScreen::scheduleRebuild()
{
    // After the running tap has finished: its row may be among those replaced.
    m_gate->schedule();
}

void ProfileScreen::rebuild()
{
    // A complete new content widget is built before anything is compared, including the
    // empty-state text when no card was added.
    auto *next = new QWidget;
    next->setObjectName(QStringLiteral("profileContent"));
    auto *column = new QVBoxLayout(next);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    bool any = false;
    for (const Subscription &sub : m_app->subscriptions) {
        if (isManual(sub))
            continue;
        any = true;
        column->addWidget(card(sub));
        column->addSpacing(20);
    }
    if (!any) {
        auto *empty = textBlock(L::tr("Подписок пока нет"), kEmpty, next);
        empty->setObjectName(QStringLiteral("profileEmpty"));
        column->addWidget(empty);
    }
    // The cards in place stay while they would show and do the same.
    const QString shown = describeShown(next);
    // When the description equals the last one, the new widget is discarded and the old cards
    // stay, including a row whose tap is still running.
    if (m_content && shown == m_shown) {
        delete next;
        return;
    }
    m_shown = shown;
    ++m_builds;
    if (m_content) {
        m_column->removeWidget(m_content);
        // deleteLater defers destruction to the event loop, so a row in the old content can finish
        // handling the event that caused the change. Hiding it stops it drawing in the meantime.
        // m_builds counts each replacement.
        m_content->hide();
        m_content->deleteLater();
    }
    m_content = next;
    m_column->insertWidget(0, next);
}

QWidget *ProfileScreen::card(const Subscription &sub)
{
    // The clock is read once, so the state word and every line use the same time.
    const qint64 now = m_app->clock()->nowMs();
    const bool active = isActive(sub, now);
    auto *holder = new QWidget;
    holder->setObjectName(QStringLiteral("profileCard"));
    holder->setProperty("subscriptionId", sub.id);
    auto *column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *inside = new QWidget;
    auto *body = new QVBoxLayout(inside);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    auto *head = new QHBoxLayout;
    head->setSpacing(12);
    auto *title = textBlock(sub.title, kTitle, inside);
    title->setObjectName(QStringLiteral("profileTitle"));
    head->addWidget(title, 1);
    auto *state = textBlock(active ? L::tr("Активна") : L::tr("Неактивна"), kState, inside);
    state->setObjectName(QStringLiteral("profileState"));
    state->setColourRole(active ? TextBlock::ColourRole([](const AppColors &c) { return c.accent; })
                                : TextBlock::ColourRole([](const AppColors &c) { return c.danger; }));
    state->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    head->addWidget(state, 0, Qt::AlignVCenter);
    body->addLayout(head);
    body->addSpacing(2);
    // A hidden subscription shows a fixed text instead of its masked address.
    auto *address = new MonoText(sub.hidden ? L::tr("Адрес скрыт провайдером") : sub.maskedUrl(), inside);
    address->setObjectName(QStringLiteral("profileAddress"));
    body->addWidget(address);

    const auto rows = lines(sub, now);
    for (int i = 0; i < rows.size(); ++i) {
        // 24 px before the first line and 12 px between the others. The usage bar follows the
        // traffic line only when there is a total.
        body->addSpacing(i == 0 ? 24 : 12);
        auto *line = new LineRow(rows[i].first, rows[i].second, inside);
        line->setObjectName(QStringLiteral("profileLine"));
        body->addWidget(line);
        if (i == 0 && sub.userInfo.total() > 0) {
            body->addSpacing(8);
            auto *bar = new UsageBar(sub.userInfo.usedFraction(), inside);
            bar->setObjectName(QStringLiteral("profileUsage"));
            body->addWidget(bar);
        }
    }
    column->addWidget(new AppCard(inside));

    // The announcement is shown only if something is left after emoji are stripped.
    const QString announce = stripEmoji(sub.announce.value_or(QString()));
    if (!announce.isEmpty()) {
        column->addSpacing(16);
        auto *text = textBlock(announce, kAnnounce, holder);
        text->setObjectName(QStringLiteral("profileAnnounce"));
        text->setContentsMargins(4, 0, 4, 0);
        column->addWidget(text);
    }

    column->addSpacing(16);
    auto *group = new RowGroup;
    group->setObjectName(QStringLiteral("profileActions"));
    // Taps capture the controller pointer and a copy of the id, not the Subscription reference.
    AppController *app = m_app;
    const QString id = sub.id;
    {
        SettingRowSpec spec;
        spec.title = L::tr("Обновить");
        spec.icon = icons::refresh();
        // While a refresh runs, the update row shows a spinner. Its tap reads the flag again when
        // it runs and then does nothing.
        if (app->refreshing)
            spec.trailing = new BusyCircle(16, 16, 1.5);
        spec.onTap = [app, id] {
            if (app->refreshing)
                return;
            fireAndForget(app->updateWithNotice(id), "subscription update");
        };
        auto *row = new SettingRow(spec);
        row->setObjectName(QStringLiteral("profileUpdate"));
        group->addRow(row);
    }
    // The web and support rows appear only for addresses that are not blank; each tap opens the
    // stored address through open.
    const auto linkRow = [&](const QString &title, const Icon &icon, const QString &address, const char *name) {
        SettingRowSpec spec;
        spec.title = title;
        spec.icon = icon;
        spec.chevron = true;
        spec.onTap = [address] { open(address); };
        auto *row = new SettingRow(spec);
        row->setObjectName(QString::fromLatin1(name));
        row->setProperty("address", address);
        group->addRow(row);
    };
    if (sub.webUrl && !sub.webUrl->trimmed().isEmpty())
        linkRow(L::tr("Страница подписки"), icons::globe(), *sub.webUrl, "profileWeb");
    if (sub.supportUrl && !sub.supportUrl->trimmed().isEmpty())
        linkRow(L::tr("Поддержка"), icons::support(), *sub.supportUrl, "profileSupport");
    // This row is added only when the controller does not hide the address. It copies the full
    // url, not the masked one.
    if (!app->addressHidden(sub)) {
        SettingRowSpec spec;
        spec.title = L::tr("Скопировать ссылку");
        spec.icon = icons::copy();
        const QString url = sub.url;
        spec.onTap = [app, url] {
            QGuiApplication::clipboard()->setText(url);
            app->notifications.success(L::tr("Ссылка скопирована"));
        };
        auto *row = new SettingRow(spec);
        row->setObjectName(QStringLiteral("profileCopy"));
        row->setProperty("address", url);
        group->addRow(row);
    }
    {
        SettingRowSpec spec;
        spec.title = L::tr("Удалить подписку");
        spec.icon = icons::trash();
        spec.destructive = true;
        // The guarded pointer goes into the tap, so a removal started after the screen is gone
        // stops at once.
        QPointer<ProfileScreen> self(this);
        spec.onTap = [self, app, id] { fireAndForget(removeWithConfirm(self, app, id), "subscription removal"); };
        auto *row = new SettingRow(spec);
        row->setObjectName(QStringLiteral("profileDelete"));
        group->addRow(row);
    }
    column->addWidget(group);
    return holder;
}

QCoro::Task<> ProfileScreen::removeWithConfirm(QPointer<ProfileScreen> self, AppController *app, QString id)
{
    // The screen is checked before and after the confirmation. A refusal or a closed screen
    // removes nothing.
    if (!self)
        co_return;
    const bool yes =
        co_await confirm(self, L::tr("Удалить подписку?"), L::tr("Её серверы исчезнут из списка."), L::tr("Удалить"));
    if (!yes || !self)
        co_return;
    try {
        // Only std::exception is caught, and it turns into an error notification.
        co_await app->removeSubscription(id);
    } catch (const std::exception &) {
        // The subscription stays, in the list as in the store.
        app->notifications.error(L::tr("Не удалось удалить подписку. Попробуйте ещё раз"));
    }
}

QCoro::Task<> openProfile(QWidget *place, AppController *app)
{
    // Falls back to the current navigator, and does nothing without a navigator or a controller.
    Navigator *nav = Navigator::of(place);
    if (!nav)
        nav = Navigator::current();
    if (!nav || !app)
        co_return;
    auto *page = new ProfileScreen(app);
    // open returns at once. The plus button is then added to the page's frame and reaches the
    // screen through a guarded pointer.
    const auto result = nav->open(page, L::tr("Подписка"));
    if (PageFrame *frame = nav->frameOf(page)) {
        QPointer<ProfileScreen> screen(page);
        auto *add = new RoundIconButton(icons::plus(), L::tr("Добавить подписку"), [screen] {
            if (screen)
                screen->openAdd();
        });
        add->setObjectName(QStringLiteral("profileAdd"));
        frame->addAction(add);
    }
    // Waits for the page's result to report done, unless it has already done so.
    if (!result->isDone())
        co_await qCoro(result.get(), &PageResult::done);
}

} // namespace kiv
