#include "storage/storage.h"

#include "core/encoding/encoding.h"
#include "core/storage/preference_keys.h"
#include "core/storage/preference_store.h"
#include "core/storage/protected_store.h"
#include "core/storage/storage_error.h"
#include "core/worker.h"
#include "features/subscription/data/subscription_body.h"

#include <QLoggingCategory>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace kiv {

Q_LOGGING_CATEGORY(lcStorage, "kiv.storage")

namespace {

// What one worker's part of a list of thousands of servers takes to read.
constexpr qsizetype kWorkerHeap = 512 * 1024;

std::string dumpJson(const Json &j)
{
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Reading the list takes its text apart into many small pieces on worker
// threads, and the allocator keeps the pages they freed for those threads.
// The list is read once per start, so the pages go back at once.
void returnFreedPages()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

// The elements of a plain JSON list, "[a, b, ...]" with white space around,
// as spans of the text, found without reading them. None for anything else
// (another value, a byte-order mark, an empty element, text after the list):
// such a text is read whole.
std::optional<QList<QByteArrayView>> listElements(QByteArrayView text)
{
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && space(text[i]))
        ++i;
    if (i == n || text[i] != '[')
        return std::nullopt;
    ++i;
    QList<QByteArrayView> out;
    int depth = 0;
    bool inText = false;
    qsizetype start = i;
    const auto close = [&](qsizetype end) {
        QByteArrayView element = text.sliced(start, end - start);
        while (!element.isEmpty() && space(element.front()))
            element = element.sliced(1);
        while (!element.isEmpty() && space(element.back()))
            element.chop(1);
        out << element;
        return !element.isEmpty();
    };
    for (; i < n; ++i) {
        const char c = text[i];
        if (inText) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inText = false;
            continue;
        }
        if (c == '"') {
            inText = true;
        } else if (c == '[' || c == '{') {
            ++depth;
        } else if (c == ']' || c == '}') {
            if (depth == 0) {
                if (c != ']')
                    return std::nullopt;
                // One element or none: nothing to split. "[a,]" has an empty last one.
                if (out.isEmpty() || !close(i))
                    return std::nullopt;
                for (++i; i < n; ++i) {
                    if (!space(text[i]))
                        return std::nullopt;
                }
                return out;
            }
            --depth;
        } else if (c == ',' && depth == 0) {
            if (!close(i))
                return std::nullopt;
            start = i + 1;
        }
    }
    return std::nullopt;
}

// The depth limit counts the list's own level: an element is read as deep
// as it lies in the list.
Json parseListElement(QByteArrayView text)
{
    Json result;
    detail::DepthLimitedSax sax(result, 1);
    if (!Json::sax_parse(text.begin(), text.end(), &sax) || sax.is_errored())
        return Json(Json::value_t::discarded);
    return result;
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// One past the quote that closes the string opening at `at`, or -1.
qsizetype stringEnd(QByteArrayView text, qsizetype at)
{
    const char *p = text.data();
    const qsizetype n = text.size();
    for (qsizetype from = at + 1; from < n;) {
        const void *hit = std::memchr(p + from, '"', std::size_t(n - from));
        if (!hit)
            return -1;
        const qsizetype quote = static_cast<const char *>(hit) - p;
        qsizetype slashes = 0;
        while (quote - slashes - 1 > at && p[quote - slashes - 1] == '\\')
            ++slashes;
        if (slashes % 2 == 0)
            return quote + 1;
        from = quote + 1;
    }
    return -1;
}

// A record "{...}" whose one member named "servers" (the name written
// plainly) is a list: the record's text with that list emptied, and the
// list's elements as spans of the text, found without reading them. None
// for anything else (a member name with an escape in it, another value, an
// empty element): such a record is parsed whole. The elements themselves are
// parsed later, each apart.
std::optional<std::pair<QByteArray, QList<QByteArrayView>>> splitServers(QByteArrayView record)
{
    const qsizetype n = record.size();
    if (n < 2 || record.front() != '{' || record.back() != '}')
        return std::nullopt;
    static constexpr QByteArrayView kName("\"servers\"");
    int depth = 0;
    qsizetype keyStart = -1;
    qsizetype keyEnd = -1;
    qsizetype listStart = -1;
    qsizetype listEnd = -1;
    qsizetype elementStart = -1;
    bool inList = false;
    QList<QByteArrayView> elements;
    const auto close = [&](qsizetype end) {
        QByteArrayView e = record.sliced(elementStart, end - elementStart);
        while (!e.isEmpty() && isSpace(e.front()))
            e = e.sliced(1);
        while (!e.isEmpty() && isSpace(e.back()))
            e.chop(1);
        if (!e.isEmpty())
            elements << e;
        return !e.isEmpty();
    };
    for (qsizetype i = 0; i < n; ++i) {
        const char c = record[i];
        if (c == '"') {
            const qsizetype end = stringEnd(record, i);
            if (end < 0)
                return std::nullopt;
            if (depth == 1) {
                keyStart = i;
                keyEnd = end;
            }
            i = end - 1;
        } else if (c == ':' && depth == 1) {
            const QByteArrayView key = record.sliced(keyStart, keyEnd - keyStart);
            // A name with an escape may spell "servers" too.
            if (key.contains('\\'))
                return std::nullopt;
            if (key == kName) {
                if (listStart >= 0)
                    return std::nullopt;
                qsizetype v = i + 1;
                while (v < n && isSpace(record[v]))
                    ++v;
                if (v == n || record[v] != '[')
                    return std::nullopt;
                listStart = v;
                elementStart = v + 1;
                inList = true;
                depth = 2;
                i = v;
            }
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (inList && depth == 2) {
                if (c != ']')
                    return std::nullopt;
                // "[]" has no element; "[a,]" an empty last one.
                if (!close(i) && !elements.isEmpty())
                    return std::nullopt;
                inList = false;
                listEnd = i + 1;
            }
            if (--depth < 0 || (depth == 0 && i != n - 1))
                return std::nullopt;
        } else if (c == ',' && inList && depth == 2) {
            if (!close(i))
                return std::nullopt;
            elementStart = i + 1;
        }
    }
    if (depth != 0 || listEnd < 0)
        return std::nullopt;
    QByteArray rest;
    rest.reserve(listStart + 2 + (n - listEnd));
    rest.append(record.first(listStart));
    rest.append("[]");
    rest.append(record.sliced(listEnd));
    return std::pair{std::move(rest), std::move(elements)};
}

// One element of a record's server list, as deep as it lies in the list
// (the list's level, the record's and the servers' own).
Json parseServerElement(QByteArrayView text)
{
    Json result;
    detail::DepthLimitedSax sax(result, 3);
    if (!Json::sax_parse(text.begin(), text.end(), &sax) || sax.is_errored())
        return Json(Json::value_t::discarded);
    return result;
}

// An element written as a plain string (printable ASCII, no escape) is
// its own bytes: what the JSON reader would give, without the reader's
// copies. None for anything else, which the reader reads.
std::optional<QString> plainStringElement(QByteArrayView text)
{
    if (text.size() < 2 || text.front() != '"' || text.back() != '"')
        return std::nullopt;
    const QByteArrayView inner = text.sliced(1, text.size() - 2);
    for (const char c : inner) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u >= 0x80 || c == '"' || c == '\\')
            return std::nullopt;
    }
    return QString::fromLatin1(inner);
}

struct Secret
{
    const char *jsonKey;
    QString AppSettings::*field;
    const QString *protectedKey;
};

const Secret kSecrets[] = {
    {"proxyPass", &AppSettings::proxyPass, &protkeys::settingsProxyPass},
    {"linkKey", &AppSettings::linkKey, &protkeys::settingsLinkKey},
};

} // namespace

QCoro::Task<AppSettings> Storage::loadSettings()
{
    std::shared_ptr<PreferenceStore> prefs;
    try {
        prefs = PreferenceStore::shared();
    } catch (const StorageError &) {
        // The start goes on with the defaults; the file is left as it is.
        qCWarning(lcStorage, "settings: preferences unreadable and not moved aside, using defaults");
        co_return AppSettings::unreadableDefaults();
    }
    auto vault = ProtectedStore::shared();

    AppSettings settings = AppSettings::unreadableDefaults();
    Json plain; // the stored object, when readable
    if (const auto text = prefs->text(prefkeys::settings)) {
        Json j = parseJson(text->toStdString());
        if (j.is_object()) {
            try {
                settings = AppSettings::fromJson(j);
                plain = std::move(j);
            } catch (const SettingsReadError &) {
                qCWarning(lcStorage, "settings: stored record unreadable, using defaults");
            }
        }
    }

    bool rewrite = false;
    for (const Secret &secret : kSecrets) {
        const bool carried = plain.is_object() && plain.contains(secret.jsonKey);
        std::optional<QString> stored;
        try {
            stored = co_await vault->read(*secret.protectedKey);
        } catch (const StorageError &) {
            qCWarning(lcStorage, "settings: protected store unreadable, keeping the record's value");
            continue;
        }
        if (stored) {
            settings.*(secret.field) = *stored;
            // A plain copy left by an interrupted move goes now.
            if (carried) {
                plain.erase(secret.jsonKey);
                rewrite = true;
            }
            continue;
        }
        if (!carried || (settings.*(secret.field)).isEmpty())
            continue;
        // A record from before the secrets moved: into the protected store
        // first; only once that write succeeded does the plain copy go.
        try {
            co_await vault->write(*secret.protectedKey, settings.*(secret.field));
        } catch (const StorageError &) {
            qCWarning(lcStorage, "settings: secret not moved, the protected store cannot be written");
            continue;
        }
        plain.erase(secret.jsonKey);
        rewrite = true;
    }
    if (rewrite) {
        try {
            prefs->setText(prefkeys::settings, QString::fromStdString(dumpJson(plain)));
        } catch (const StorageError &) {
            // The secret is safe in the protected store; the next load retries.
            qCWarning(lcStorage, "settings: record cannot be rewritten");
        }
    }
    co_return settings;
}

QCoro::Task<> Storage::saveSettings(AppSettings settings)
{
    auto prefs = PreferenceStore::shared();
    auto vault = ProtectedStore::shared();
    prefs->setText(prefkeys::settings, QString::fromStdString(dumpJson(settings.toStoredJson())));
    for (const Secret &secret : kSecrets)
        co_await vault->write(*secret.protectedKey, settings.*(secret.field));
}

bool Storage::subscriptionsStored() const
{
    return ProtectedStore::shared()->contains(protkeys::subscriptions);
}

QCoro::Task<QList<Subscription>> Storage::loadSubscriptions()
{
    // Thousands of servers take a while to read; the window stays live
    // meanwhile. They are read where the list was decrypted.
    auto parsed = std::make_shared<std::pair<QList<Subscription>, bool>>();
    bool stored = false;
    try {
        auto vault = ProtectedStore::shared();
        // The servers are read on every worker at once: the workers start,
        // and their heaps grow, while the list is decrypted.
        std::function<void()> keyed = [] { readyWorkers(kWorkerHeap); };
        std::function<void(QByteArray)> read = [parsed](QByteArray bytes) {
            // The text the strict decoder gives drops a leading byte-order mark.
            QByteArrayView text(bytes);
            if (text.startsWith("\xEF\xBB\xBF"))
                text = text.sliced(3);
            parsed->first = _parse(text, false, &parsed->second);
        };
        // Named first: g++ 12 destroys a temporary of a co_await expression twice.
        stored = co_await vault->readUtf8Into(protkeys::subscriptions, std::move(keyed), std::move(read));
    } catch (const StorageError &) {
        qCWarning(lcStorage, "subscriptions: protected store unreadable, starting with an empty list");
        // The keychain may answer later in this run: the list saved then must
        // not replace the one that could not be read now without keeping it.
        ProtectedStore::shared()->keepAsideOnWrite(protkeys::subscriptions);
        co_return QList<Subscription>{};
    }
    if (!stored)
        co_return QList<Subscription>{};
    auto [list, unreadable] = std::move(*parsed);
    // A few milliseconds over every arena; the list need not wait for it.
    QThreadPool::globalInstance()->start(returnFreedPages);
    // The empty list goes out with the next save; the old text is kept aside then.
    if (unreadable)
        ProtectedStore::shared()->keepAsideOnWrite(protkeys::subscriptions);
    co_return list;
}

QCoro::Task<> Storage::saveSubscriptions(QList<Subscription> subscriptions)
{
    // Thousands of records take a while to write out and encrypt: the list
    // is a value of its own here, so both run on a worker.
    auto writing = onWorker([subscriptions = std::move(subscriptions)]() mutable {
        Json list = Json::array();
        for (const Subscription &s : std::as_const(subscriptions))
            list.push_back(s.toJson());
        // The last reference to a replaced list goes here, not on the loop.
        subscriptions.clear();
        return QByteArray::fromStdString(dumpJson(list));
    });
    QByteArray text = co_await std::move(writing);
    co_await ProtectedStore::shared()->writeOnWorker(protkeys::subscriptions, std::move(text));
}

std::optional<QString> Storage::loadSelected()
{
    return PreferenceStore::shared()->text(prefkeys::selected);
}

void Storage::saveSelected(const std::optional<QString> &id)
{
    if (id)
        PreferenceStore::shared()->setText(prefkeys::selected, *id);
    else
        PreferenceStore::shared()->remove(prefkeys::selected);
}

void Storage::saveDeviceHeaders(const Json &headers)
{
    PreferenceStore::shared()->setText(prefkeys::deviceHeaders, QString::fromStdString(dumpJson(headers)));
}

QList<Subscription> Storage::_parse(const QString &text, bool strict, bool *unreadable)
{
    const QByteArray utf8 = text.toUtf8();
    return _parse(QByteArrayView(utf8), strict, unreadable);
}

QList<Subscription> Storage::_parse(QByteArrayView utf8, bool strict, bool *unreadable)
{
    struct Read
    {
        // The record as parsed here, or none when it lives in a document read whole.
        Json own;
        const Json *record = nullptr;
        // The server list's elements, when they were cut out of `own` to be
        // parsed apart; else the record's own list is read.
        QList<QByteArrayView> servers;
        bool split = false;
        std::optional<Subscription> s;
        QString why;
        std::exception_ptr error;
    };
    // A record's fields without its servers: those are read below, spread
    // over the workers, since one subscription may hold most of them.
    const auto readFields = [](Read &r) {
        try {
            if (r.record->is_object())
                r.s = Subscription::fromJson(*r.record, nullptr, &r.why);
            else
                r.why = QStringLiteral("not an object");
        } catch (...) {
            // Raised below, in order, as a reading on this thread would.
            r.error = std::current_exception();
        }
    };

    // The servers of every readable record, in runs of a few dozen spread
    // over the workers. False when an element cut out of its record does
    // not parse: the record as a whole would not have.
    const auto readServers = [](std::vector<Read> &reads) {
        struct Run
        {
            std::size_t read;
            qsizetype begin;
            qsizetype end;
            QList<Server> servers;
            std::exception_ptr error;
            bool parsed = true;
        };
        constexpr qsizetype kRun = 64;
        std::vector<Run> runs;
        for (std::size_t i = 0; i < reads.size(); ++i) {
            if (!reads[i].s && !reads[i].split)
                continue;
            const qsizetype count =
                reads[i].split ? reads[i].servers.size() : qsizetype(reads[i].record->at("servers").size());
            for (qsizetype at = 0; at < count; at += kRun)
                runs.push_back(Run{i, at, std::min(count, at + kRun), {}, {}});
        }
        QtConcurrent::blockingMap(runs, [&reads](Run &run) {
            const Read &read = reads[run.read];
            try {
                run.servers.reserve(run.end - run.begin);
                for (qsizetype k = run.begin; k < run.end; ++k) {
                    if (read.split) {
                        // Most stored servers are links written plainly.
                        if (auto link = plainStringElement(read.servers.at(k))) {
                            if (read.s) {
                                if (auto server = serverFromSource(*link))
                                    run.servers.append(std::move(*server));
                            }
                            continue;
                        }
                    }
                    Json parsed;
                    if (read.split) {
                        parsed = parseServerElement(read.servers.at(k));
                        if (parsed.is_discarded()) {
                            run.parsed = false;
                            return;
                        }
                    }
                    // An unreadable record is parsed only for the check above.
                    if (!read.s)
                        continue;
                    const Json &element = read.split ? parsed : read.record->at("servers")[std::size_t(k)];
                    if (auto server = serverFromSource(encoding::jsonTextForm(element)))
                        run.servers.append(std::move(*server));
                }
            } catch (...) {
                run.error = std::current_exception();
            }
        });
        for (const Run &run : runs) {
            if (!run.parsed)
                return false;
        }
        for (Run &run : runs) {
            Read &read = reads[run.read];
            if (!read.s || read.error)
                continue;
            if (run.error) {
                read.error = run.error;
                continue;
            }
            read.s->servers.append(std::move(run.servers));
        }
        return true;
    };

    // Read in place: a record copied out of a worker's result is a copy of
    // every link in it.
    std::vector<Read> reads;
    Json doc;
    // Records hold thousands of links between them: each is parsed and read
    // side by side with the others. A text that is not a plain list, or a
    // record that does not parse, is read whole below, as it always was.
    const auto records = listElements(utf8);
    if (records && records->size() > 1) {
        reads.resize(std::size_t(records->size()));
        std::atomic<bool> parsed = true;
        QtConcurrent::blockingMap(reads, [&readFields, &parsed, &records, first = reads.data()](Read &r) {
            const QByteArrayView text = records->at(&r - first);
            if (auto split = splitServers(text)) {
                r.own = parseListElement(split->first);
                r.servers = std::move(split->second);
                r.split = true;
            } else {
                r.own = parseListElement(text);
            }
            if (r.own.is_discarded()) {
                parsed = false;
                return;
            }
            r.record = &r.own;
            readFields(r);
        });
        // A server element that does not parse fails its record's parse.
        if (!parsed || !readServers(reads))
            reads.clear();
    }
    if (reads.empty()) {
        doc = parseJson(utf8.begin(), utf8.end());
        if (!doc.is_array()) {
            if (strict)
                throw StorageError("subscriptions: not a JSON array");
            if (unreadable)
                *unreadable = true;
            qCWarning(lcStorage, "subscriptions: stored text is not a list");
            return {};
        }
        reads.resize(doc.size());
        for (std::size_t i = 0; i < reads.size(); ++i)
            reads[i].record = &doc[i];
        QtConcurrent::blockingMap(reads, readFields);
        readServers(reads);
    }

    QList<Subscription> out;
    int index = 0;
    for (Read &read : reads) {
        if (read.error)
            std::rethrow_exception(read.error);
        std::optional<Subscription> &s = read.s;
        const QString &why = read.why;
        if (s) {
            // As a whole reading does: overrides last, over the servers read.
            s->applyOverrides();
            out << std::move(*s);
        } else if (strict) {
            throw StorageError("subscriptions: record " + std::to_string(index) + " unreadable: " + why.toStdString());
        } else {
            qCWarning(lcStorage, "subscriptions: skipping unreadable record %d", index);
        }
        ++index;
    }
    return out;
}

QCoro::Task<> Storage::_write(QString text)
{
    auto vault = ProtectedStore::shared();
    co_await vault->write(protkeys::subscriptions, text);
}

} // namespace kiv
