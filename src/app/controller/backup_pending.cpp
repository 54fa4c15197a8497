// PENDING-MERGE: replaced by the real backup operations.
#include "app_controller.h"
#include "features/subscription/data/subscription_body.h"

namespace kiv {

// Subscriptions with a hidden address are counted in `leftOut`; records with the manual flag keep
// their servers while others are emptied, and the settings go out whole.
AppController::BackupExport AppController::exportBackup() const
{
    BackupExport out;
    out.backup = Json::object();
    out.backup["v"] = 1;
    Json subsJson = Json::array();
    for (const Subscription &s : subscriptions) {
        if (addressHidden(s)) {
            ++out.leftOut;
            continue;
        }
        Json r = s.toJson();
        if (!s.manual)
            r["servers"] = Json::array();
        subsJson.push_back(r);
    }
    out.backup["subs"] = subsJson;
    out.backup["settings"] = settings.toJson();
    // Null when nothing is selected.
    out.backup["selected"] = selectedId ? Json(toStd(*selectedId)) : Json();
    return out;
}

// Each record is parsed with `serverFromSource` and prepended, so the last one ends up first; a
// record that does not parse throws.
QCoro::Task<int> AppController::importBackup(Json backup)
{
    int count = 0;
    for (const Json &r : backup.value("subs", Json::array())) {
        auto s = Subscription::fromJson(r, serverFromSource);
        if (!s)
            throw std::runtime_error("bad record");
        subscriptions.prepend(*s);
        ++count;
    }
    co_await _save();
    _notify();
    co_return count;
}

} // namespace kiv
