// The stored records: the settings record, the subscription list and its
// servers. Any text is read or refused without a crash; a record that reads
// is written and read again to the same record.
#include "core/json.h"
#include "core/storage/storage_error.h"
#include "features/settings/app_settings.h"
#include "features/subscription/data/subscription_body.h"
#include "features/subscription/domain/subscription.h"
#include "fuzz_check.h"
#include "storage/storage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = kiv::fuzz::textOf(data, size);
    // The text is parsed once and used for both the single-record checks and the list check.
    const kiv::Json doc = kiv::parseJson(text.toStdString());

    if (doc.is_object()) {
        try {
            // Only SettingsReadError is tolerated; any other exception counts as a finding.
            const kiv::AppSettings settings = kiv::AppSettings::fromJson(doc);
            kiv::fuzz::check(kiv::AppSettings::fromJson(settings.toJson()) == settings,
                             "settings read back differently");
        } catch (const kiv::SettingsReadError &) {
        }
        // Servers are rebuilt through serverFromSource. The round trip compares the stored JSON
        // rather than the objects.
        if (const auto sub = kiv::Subscription::fromJson(doc, kiv::serverFromSource)) {
            const kiv::Json stored = sub->toJson();
            const auto again = kiv::Subscription::fromJson(stored, kiv::serverFromSource);
            kiv::fuzz::check(again && again->toJson() == stored, "a subscription read back differently");
        }
    }

    // The non-strict list read that the reference below must match.
    const QList<kiv::Subscription> loaded = kiv::Storage::_parse(text, false);
    // Read in parts on the workers, the list reads as one parse of the whole does.
    QList<kiv::Subscription> whole;
    // The reference reads each object element of the array on its own and skips the rest. A
    // document that is not an array gives an empty reference, so loaded must be empty too.
    if (doc.is_array()) {
        for (const kiv::Json &record : doc) {
            if (!record.is_object())
                continue;
            if (auto sub = kiv::Subscription::fromJson(record, kiv::serverFromSource))
                whole << std::move(*sub);
        }
    }
    // The checks compare the record count, then each record's JSON, its server count, and each
    // server's id and raw name in order.
    kiv::fuzz::check(whole.size() == loaded.size(), "the list read in parts kept other records");
    for (qsizetype i = 0; i < whole.size(); ++i) {
        kiv::fuzz::check(whole[i].toJson() == loaded[i].toJson(), "a record read in parts differs");
        kiv::fuzz::check(whole[i].servers.size() == loaded[i].servers.size(), "a record read in parts lost servers");
        for (qsizetype k = 0; k < whole[i].servers.size(); ++k)
            kiv::fuzz::check(whole[i].servers[k].id() == loaded[i].servers[k].id() &&
                                 whole[i].servers[k].rawName() == loaded[i].servers[k].rawName(),
                             "a server read in parts differs");
    }
    try {
        // The strict read either throws StorageError or keeps exactly as many records as the
        // non-strict one.
        const QList<kiv::Subscription> strict = kiv::Storage::_parse(text, true);
        kiv::fuzz::check(strict.size() == loaded.size(), "the strict reader kept other records");
    } catch (const kiv::StorageError &) {
    }

    // The text is read as one server's source, and writing it back through sourceText must give a
    // server with the same id.
    if (const auto server = kiv::serverFromSource(text)) {
        const auto again = kiv::serverFromSource(server->sourceText());
        kiv::fuzz::check(again && again->id() == server->id(), "a server read back with another id");
    }
    return 0;
}
