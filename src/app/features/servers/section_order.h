#pragma once
// What a subscription section shows, computed from the controller: the
// display order of its servers, the rows left in a reduced list, its subtitle
// and its announcement line.
#include "features/subscription/domain/subscription.h"

#include <QList>
#include <QString>

#include <optional>

namespace kiv {

class AppController;

// The latency rank of a server without a usable measurement.
inline constexpr qint64 kUnmeasuredRank = 1073741824;

// How the servers are ordered: as listed, by name, or by latency.
enum class ServerSort { none, alphabet, latency };

// The sort type of the primary subscription (not the one drawn), then the
// sort-by-latency setting.
ServerSort serverSort(const AppController &app);

// Indexes into `servers` in display order, by the sort type of the primary
// subscription (not the one drawn) and the sort-by-latency setting. The list
// itself is never reordered.
QList<int> orderedServers(const AppController &app, const QList<Server> &servers);

// The selected server's id when the selection belongs to `sub`, else none.
std::optional<QString> sectionSelectedId(AppController &app, const Subscription &sub);

// The rows drawn: the display order, or in a reduced list only the selected
// server (the first in display order when it is not there).
QList<int> sectionRows(const QList<Server> &servers, const QList<int> &ordered, bool reduced,
                       const std::optional<QString> &selectedId);

// The header's second line.
QString sectionSubtitle(const AppController &app, const Subscription &sub, bool collapsible);

// The announcement without emoji, or the fixed news text when only its
// address is set, or empty.
QString sectionAnnounce(const Subscription &sub);

} // namespace kiv
