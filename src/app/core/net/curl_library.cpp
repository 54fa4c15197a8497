/*
 * Gives the program one table of the libcurl functions it calls, pointing either at linked imports
 * or at symbols of a library loaded at run time. curlLibrary builds that table once, on first
 * call, and each later call returns the same table or the same stored problem. loadCurlLibrary
 * tries each name in turn and takes the first library that has every listed symbol and
 * initialises; otherwise it joins one reason per name.
 */
#include "core/net/curl_library.h"

#include "core/library_name.h"

#include <QLibrary>

namespace kiv::net {

namespace {

#ifdef KIV_CURL_LINKED
// Linked (delay-loaded where the toolchain supports it): the table points
// at the imports.
bool fillLinked(CurlLibrary *out)
{
    out->easyInit = &curl_easy_init;
    out->easyCleanup = &curl_easy_cleanup;
    out->easySetopt = &curl_easy_setopt;
    out->easyGetinfo = &curl_easy_getinfo;
    out->easyStrerror = &curl_easy_strerror;
    out->multiInit = &curl_multi_init;
    out->multiCleanup = &curl_multi_cleanup;
    out->multiSetopt = &curl_multi_setopt;
    out->multiAddHandle = &curl_multi_add_handle;
    out->multiRemoveHandle = &curl_multi_remove_handle;
    out->multiSocketAction = &curl_multi_socket_action;
    out->multiInfoRead = &curl_multi_info_read;
    out->slistAppend = &curl_slist_append;
    out->slistFreeAll = &curl_slist_free_all;
    return true;
}
#endif

// Tried in order when curl is not linked; on Linux the versioned name is passed to QLibrary as
// "libcurl" with version 4.
QStringList defaultNames()
{
#if defined(Q_OS_WIN)
    return {QStringLiteral("libcurl"), QStringLiteral("libcurl-x64"), QStringLiteral("libcurl-4")};
#elif defined(Q_OS_MACOS)
    return {QStringLiteral("libcurl.4.dylib")};
#else
    return {QStringLiteral("libcurl.so.4")};
#endif
}

// Each call fills one table slot, and only the first missing symbol is recorded, so a library
// lacking several is named by the earliest one in the calling order.
template <typename F> bool resolve(QLibrary &lib, const char *symbol, F *slot, QString *missing)
{
    *slot = reinterpret_cast<F>(lib.resolve(symbol));
    if (!*slot && missing->isEmpty())
        *missing = QString::fromLatin1(symbol);
    return *slot != nullptr;
}

} // namespace

bool loadCurlLibrary(const QStringList &names, CurlLibrary *out, QString *problem)
{
    QStringList failures;
    for (const QString &name : names) {
        // Kept loaded for the life of the process, as a linked library is.
        QLibrary lib;
        setLibraryName(lib, name);
        lib.setLoadHints(QLibrary::PreventUnloadHint);
        if (!lib.load()) {
            failures << lib.errorString();
            continue;
        }
        // Filled locally and copied out only on success, so `out` stays untouched when every name
        // fails.
        CurlLibrary table;
        QString missing;
        resolve(lib, "curl_easy_init", &table.easyInit, &missing);
        resolve(lib, "curl_easy_cleanup", &table.easyCleanup, &missing);
        resolve(lib, "curl_easy_setopt", &table.easySetopt, &missing);
        resolve(lib, "curl_easy_getinfo", &table.easyGetinfo, &missing);
        resolve(lib, "curl_easy_strerror", &table.easyStrerror, &missing);
        resolve(lib, "curl_multi_init", &table.multiInit, &missing);
        resolve(lib, "curl_multi_cleanup", &table.multiCleanup, &missing);
        resolve(lib, "curl_multi_setopt", &table.multiSetopt, &missing);
        resolve(lib, "curl_multi_add_handle", &table.multiAddHandle, &missing);
        resolve(lib, "curl_multi_remove_handle", &table.multiRemoveHandle, &missing);
        resolve(lib, "curl_multi_socket_action", &table.multiSocketAction, &missing);
        resolve(lib, "curl_multi_info_read", &table.multiInfoRead, &missing);
        resolve(lib, "curl_slist_append", &table.slistAppend, &missing);
        resolve(lib, "curl_slist_free_all", &table.slistFreeAll, &missing);
        using GlobalInit = CURLcode (*)(long);
        GlobalInit globalInit = nullptr;
        // Resolved like the others but kept out of the table, since it is called only once, here.
        resolve(lib, "curl_global_init", &globalInit, &missing);
        if (!missing.isEmpty()) {
            failures << QStringLiteral("%1 has no %2").arg(name, missing);
            continue;
        }
        // Runs only once every symbol is present, so a library with gaps is never initialised; a
        // failed initialisation moves on to the next name.
        if (globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            failures << QStringLiteral("%1 could not be initialised").arg(name);
            continue;
        }
        *out = table;
        return true;
    }
    if (problem)
        *problem = QStringLiteral("libcurl could not be loaded: ") + failures.join(QStringLiteral("; "));
    return false;
}

const CurlLibrary *curlLibrary(QString *problem)
{
    struct Loaded
    {
        CurlLibrary table;
        QString problem;
        bool ok = false;
    };
    // A function-local static, built once on first call and guarded by the language's rules for
    // such statics; a failed load is never retried.
    static const Loaded loaded = [] {
        Loaded l;
#ifdef KIV_CURL_LINKED
        l.ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK && fillLinked(&l.table);
        if (!l.ok)
            l.problem = QStringLiteral("libcurl could not be initialised");
#else
        l.ok = loadCurlLibrary(defaultNames(), &l.table, &l.problem);
#endif
        return l;
    }();
    if (!loaded.ok && problem)
        *problem = loaded.problem;
    // The pointer stays valid for the life of the process, since the table is static.
    return loaded.ok ? &loaded.table : nullptr;
}

} // namespace kiv::net
