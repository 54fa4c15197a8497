/*
 * Builds the DNS page. The secure DNS row opens a picker, the direct DNS entry requires non-empty
 * text, and IPv6 is a toggle; all are applied. Choosing secure DNS is a coroutine: a preset
 * picker, then for a custom entry a text prompt checked against settings_rules::resolverAddress.
 */
#include "features/settings/presentation/dns_page.h"

#include "app_controller.h"
#include "core/i18n/l.h"
#include "features/settings/presentation/settings_labels.h"

namespace kiv {

namespace {
// The key of the extra option that leads to typing an address by hand.
const QString kCustom = QStringLiteral("custom");
}

_DnsPage::_DnsPage(AppController *app, QWidget *parent) : _Page(app, QStringLiteral("DNS"), parent)
{
    setObjectName(QStringLiteral("dnsPage"));
}

QList<QWidget *> _DnsPage::build()
{
    const AppSettings &s = app()->settings;
    AskTextOptions direct;
    direct.initial = s.directDns;
    direct.hint = QString::fromLatin1(kDefaultDirectDns);
    return {
        group({
            action(L::tr("Защищённый DNS"), std::nullopt, dnsLabel(s.remoteDns), [this] { start(_chooseSecureDns()); }),
            entry(L::tr("DNS для прямых сайтов"), std::nullopt, s.directDns, L::tr("DNS для прямых сайтов"), direct,
                  SavePath::apply, answers::nonEmpty([](AppSettings &a, QString text) { a.directDns = text; })),
            toggle(QStringLiteral("IPv6"), std::nullopt, s.ipv6, SavePath::apply,
                   [](AppSettings &a, bool on) { a.ipv6 = on; }),
        }),
    };
}

QCoro::Task<> _DnsPage::_chooseSecureDns()
{
    // The page and controller are held by QPointer so that, after each co_await, the code can tell
    // whether either was destroyed while waiting.
    QPointer<_Page> self(this);
    QPointer<AppController> c = app();
    OptionTable<QString> options = _dnsPresets();
    const QString remote = c->settings.remoteDns;
    // A stored address that matches no preset preselects the custom option.
    const QString current = labelOf(options, remote) ? remote : kCustom;
    options.emplace_back(kCustom, L::tr("Свой адрес"));
    auto asked = pickOption<QString>(this, L::tr("Защищённый DNS"), options, current);
    const std::optional<QString> picked = co_await std::move(asked);
    // A cancelled picker, a page no longer shown or a destroyed controller ends the flow without
    // any change.
    if (!picked || !shown(self) || !c)
        co_return;
    if (*picked != kCustom) {
        // Stored even when already in force.
        const QString address = *picked;
        SettingsChange change = [address](AppSettings &a) { a.remoteDns = address; };
        auto step = _Apply::apply(c, std::move(change));
        co_await std::move(step);
        co_return;
    }
    AskTextOptions ask;
    ask.initial = c->settings.remoteDns;
    // The first preset's address serves as the hint in the text prompt.
    ask.hint = _dnsPresets().front().first;
    auto typing = askText(this, L::tr("Адрес DNS"), ask);
    const std::optional<QString> typed = co_await std::move(typing);
    if (!shown(self) || !c)
        co_return;
    const AnswerReader read =
        answers::matching(settings_rules::resolverAddress, [](AppSettings &a, QString text) { a.remoteDns = text; });
    std::optional<SettingsChange> change = read(typed);
    // When read gives no change for the typed answer, nothing is applied.
    if (!change)
        co_return;
    auto step = _Apply::apply(c, std::move(*change));
    co_await std::move(step);
}

} // namespace kiv
