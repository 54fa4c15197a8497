/*
 * Decides the order of a section's servers, which rows a reduced section shows, and the header's
 * subtitle and announcement text. Ordering returns indices into the server list and never moves
 * servers. sectionRows then filters those indices, so it needs the orderedServers result for the
 * same list.
 */
#include "features/servers/section_order.h"

#include "app_controller.h"
#include "core/i18n/l.h"
#include "features/subscription/domain/strip_emoji.h"

#include <algorithm>

namespace kiv {

ServerSort serverSort(const AppController &app)
{
    QString sortType;
    if (const Subscription *primary = app.primarySubscription())
        sortType = primary->params.text(QStringLiteral("subscriptions-sort-type")).value_or(QString()).toLower();
    if (sortType == QLatin1String("alphabet"))
        return ServerSort::alphabet;
    if (sortType == QLatin1String("without"))
        return ServerSort::none;
    // An explicit "alphabet" or "without" outranks the user's sort-by-ping setting.
    if (sortType == QLatin1String("ping") || app.settings.sortByPing)
        return ServerSort::latency;
    return ServerSort::none;
}

QList<int> orderedServers(const AppController &app, const QList<Server> &servers)
{
    QList<int> order(servers.size());
    for (int i = 0; i < servers.size(); ++i)
        order[i] = i;
    // Keys are derived once per server, not per comparison.
    switch (serverSort(app)) {
    case ServerSort::alphabet: {
        QList<QString> keys(servers.size());
        for (int i = 0; i < servers.size(); ++i)
            keys[i] = servers[i].name().toLower();
        // The sort is stable, so entries with equal keys, such as names that differ only in letter
        // case, keep the provider's order.
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return keys[a] < keys[b]; });
        break;
    }
    case ServerSort::latency: {
        QList<qint64> keys(servers.size());
        for (int i = 0; i < servers.size(); ++i) {
            const auto it = app.pings.constFind(servers[i].id());
            // Missing or negative pings all share kUnmeasuredRank, so they keep their order
            // relative to one another.
            keys[i] = it != app.pings.cend() && *it >= 0 ? *it : kUnmeasuredRank;
        }
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return keys[a] < keys[b]; });
        break;
    }
    case ServerSort::none:
        break;
    }
    return order;
}

std::optional<QString> sectionSelectedId(AppController &app, const Subscription &sub)
{
    // One look-up of the selection serves both questions.
    const auto server = app.selected();
    if (!server)
        return std::nullopt;
    const Subscription *owner = app.subscriptionOf(*server);
    if (!owner || owner->id != sub.id)
        return std::nullopt;
    return server->id();
}

QList<int> sectionRows(const QList<Server> &servers, const QList<int> &ordered, bool reduced,
                       const std::optional<QString> &selectedId)
{
    if (!reduced)
        return ordered;
    QList<int> out;
    if (selectedId) {
        // A reduced section shows the selected server, or else the first ordered one; an empty
        // list stays empty. Every matching id is kept.
        for (int i : ordered) {
            if (servers[i].id() == *selectedId)
                out << i;
        }
    }
    if (out.isEmpty() && !ordered.isEmpty())
        out << ordered.first();
    return out;
}

QString sectionSubtitle(const AppController &app, const Subscription &sub, bool collapsible)
{
    if (sub.manual) {
        return collapsible ? L::plural(sub.servers.size(), PluralWord::server) : L::tr("Добавлены вручную");
    }
    QStringList parts;
    if (sub.updatedAt)
        parts << sub.updatedAt->toLocalTime().toString(QStringLiteral("dd.MM HH:mm"));
    // The user's interval wins when it is at least 1 hour, then the subscription's interval, then
    // 12.
    qint64 hours = 12;
    if (app.settings.updateHours >= 1)
        hours = app.settings.updateHours;
    else if (sub.updateHours)
        hours = *sub.updateHours;
    // Chooses the singular form for 1, 21 and 31 but not for 11 or 111. For 21: 21 % 10 = 1 and 21
    // % 100 = 21.
    const bool first = hours % 10 == 1 && hours % 100 != 11;
    parts << L::trf(first ? "каждый {0}" : "каждые {0}", {L::plural(hours, PluralWord::hour)});
    return parts.join(QStringLiteral(" · "));
}

QString sectionAnnounce(const Subscription &sub)
{
    // An announcement of only whitespace counts as absent. With only an announce-url, a generic
    // line is shown instead.
    if (sub.announce && !sub.announce->trimmed().isEmpty())
        return stripEmoji(*sub.announce);
    if (sub.params.text(QStringLiteral("announce-url")))
        return L::tr("Новости и объявления сервиса");
    return {};
}

} // namespace kiv
