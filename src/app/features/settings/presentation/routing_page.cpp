/*
 * Builds the routing page. It has one tappable row per routing mode, with a check mark on the mode
 * in force, then three rows that edit the direct, proxied and blocked rule lists, then switches
 * and a domain-strategy choice. Every row stores on the apply path: the change is saved and the
 * core reconnects while connected. The base page's rebuild after the change moves the check mark
 * to the new mode. CheckMark only paints, and taps pass through it to its row.
 */
#include "features/settings/presentation/routing_page.h"

#include "app_controller.h"
#include "core/i18n/l.h"
#include "core/theme/app_colors.h"
#include "core/widgets/section_title.h"
#include "core/widgets/setting_row.h"
#include "features/settings/presentation/settings_labels.h"

#include <QPainter>

namespace kiv {

namespace {

// The mark of the routing mode in force.
class CheckMark : public QWidget
{
public:
    CheckMark()
    {
        setObjectName(QStringLiteral("checkMark"));
        setFixedSize(18, 18);
        // Mouse events reach the row underneath, so a tap on the mark still selects the mode.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    QSize sizeHint() const override { return QSize(18, 18); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        // The shared check icon fills the whole 18 x 18 box in the theme's accent colour.
        icons::check()(p, QRectF(rect()), AppColors::of(this).accent);
    }
};

} // namespace

_RoutingPage::_RoutingPage(AppController *app, QWidget *parent) : _Page(app, L::tr("Маршрутизация"), parent)
{
    setObjectName(QStringLiteral("routingPage"));
}

QWidget *_RoutingPage::rulesRow(const _RulesRow &row)
{
    AskTextOptions ask;
    ask.multiline = true;
    // The editor shows one rule per line. answers::lines splits the answer back on newlines, trims
    // each line and drops empty ones, so a blank answer clears the list.
    ask.initial = row.rules.join(QLatin1Char('\n'));
    ask.hint = QStringLiteral("example.com\n192.168.1.0/24");
    // The value column shows how many rules there are, for example "3" for three rules, or the
    // translated "none" label when the list is empty.
    return entry(row.title, std::nullopt, row.rules.isEmpty() ? L::tr("Нет") : QString::number(row.rules.size()),
                 row.title, ask, SavePath::apply, answers::lines(row.change));
}

QList<QWidget *> _RoutingPage::build()
{
    const AppSettings &s = app()->settings;
    QList<QWidget *> modes;
    // Mode rows follow the order of _routing(): subscription, global, ruDirect.
    for (const auto &[mode, label] : _routing()) {
        SettingRowSpec spec;
        spec.title = label;
        // Only the row whose mode equals the stored mode gets a trailing mark; the other rows have
        // none.
        spec.trailing = mode == s.routingMode ? new CheckMark : nullptr;
        // The mode in force too is stored again, and reconnects.
        spec.onTap = [this, mode = mode] {
            start(storeSettings(app(), SavePath::apply, [mode](AppSettings &a) { a.routingMode = mode; }));
        };
        auto *row = new SettingRow(std::move(spec));
        // Each mode row is named after its label, so the label finds it.
        row->setObjectName(label);
        modes << row;
    }
    return {
        group(modes),
        new SectionTitle(L::tr("Свои правила")),
        group({
            rulesRow({L::tr("Напрямую"), s.directRules, [](AppSettings &a, QStringList r) { a.directRules = r; }}),
            rulesRow({L::tr("Через VPN"), s.proxyRules, [](AppSettings &a, QStringList r) { a.proxyRules = r; }}),
            rulesRow({L::tr("Заблокировать"), s.blockRules, [](AppSettings &a, QStringList r) { a.blockRules = r; }}),
        }),
        new SectionTitle(L::tr("Дополнительно")),
        group({
            toggle(L::tr("Торренты напрямую"), std::nullopt, s.torrentDirect, SavePath::apply,
                   [](AppSettings &a, bool on) { a.torrentDirect = on; }),
            toggle(L::tr("Блокировать QUIC"), L::tr("Браузеры перейдут на TCP. Помогает при обрывах"), s.blockQuic,
                   SavePath::apply, [](AppSettings &a, bool on) { a.blockQuic = on; }),
            toggle(L::tr("Определение доменов"), L::tr("Нужно для правил по сайтам"), s.sniffing, SavePath::apply,
                   [](AppSettings &a, bool on) { a.sniffing = on; }),
            choice<QString>(L::tr("Стратегия доменов"), std::nullopt, s.domainStrategy, L::tr("Стратегия доменов"),
                            domainStrategies(), s.domainStrategy, SavePath::apply,
                            [](AppSettings &a, QString strategy) { a.domainStrategy = strategy; }),
        }),
    };
}

} // namespace kiv
