#include "core/crypto/openssl_library.h"

#include "core/library_name.h"

#include <QLibrary>
#include <QLoggingCategory>

#include <stdexcept>

Q_LOGGING_CATEGORY(lcOpenSsl, "kiv.openssl")

namespace kiv::crypto {

namespace {

#ifdef KIV_OPENSSL_LINKED
// Linked (delay-loaded where the toolchain supports it): the table points
// at the imports.
void fillLinked(OpenSslLibrary *out)
{
#define KIV_OPENSSL_LINK(name) out->name = &::name;
    KIV_LIBCRYPTO_FUNCTIONS(KIV_OPENSSL_LINK)
    KIV_LIBSSL_FUNCTIONS(KIV_OPENSSL_LINK)
#undef KIV_OPENSSL_LINK
}
#else
QStringList defaultCryptoNames()
{
#if defined(Q_OS_WIN)
    return {QStringLiteral("libcrypto-3-x64"), QStringLiteral("libcrypto-3")};
#elif defined(Q_OS_MACOS)
    return {QStringLiteral("libcrypto.3.dylib")};
#else
    return {QStringLiteral("libcrypto.so.3")};
#endif
}

QStringList defaultSslNames()
{
#if defined(Q_OS_WIN)
    return {QStringLiteral("libssl-3-x64"), QStringLiteral("libssl-3")};
#elif defined(Q_OS_MACOS)
    return {QStringLiteral("libssl.3.dylib")};
#else
    return {QStringLiteral("libssl.so.3")};
#endif
}
#endif

template <typename F> void resolve(QLibrary &lib, const char *symbol, F *slot, QString *missing)
{
    *slot = reinterpret_cast<F>(lib.resolve(symbol));
    if (!*slot && missing->isEmpty())
        *missing = QString::fromLatin1(symbol);
}

#define KIV_OPENSSL_RESOLVE(name) resolve(lib, #name, &table->name, missing);

void resolveCrypto(QLibrary &lib, OpenSslLibrary *table, QString *missing)
{
    KIV_LIBCRYPTO_FUNCTIONS(KIV_OPENSSL_RESOLVE)
}

void resolveSsl(QLibrary &lib, OpenSslLibrary *table, QString *missing)
{
    KIV_LIBSSL_FUNCTIONS(KIV_OPENSSL_RESOLVE)
}

#undef KIV_OPENSSL_RESOLVE

// Fills `table` through `lookup` from the first of `names` that has every
// entry point `lookup` asks for.
bool loadFirst(const QStringList &names, OpenSslLibrary *table, void (*lookup)(QLibrary &, OpenSslLibrary *, QString *),
               QStringList *failures)
{
    for (const QString &name : names) {
        // Kept loaded for the life of the process, as a linked library is.
        QLibrary lib;
        setLibraryName(lib, name);
        lib.setLoadHints(QLibrary::PreventUnloadHint);
        if (!lib.load()) {
            *failures << lib.errorString();
            continue;
        }
        QString missing;
        lookup(lib, table, &missing);
        if (missing.isEmpty())
            return true;
        *failures << QStringLiteral("%1 has no %2").arg(name, missing);
    }
    return false;
}

} // namespace

bool loadOpenSslLibrary(const QStringList &cryptoNames, const QStringList &sslNames, OpenSslLibrary *out,
                        QString *problem)
{
    OpenSslLibrary table;
    QStringList failures;
    // libssl needs libcrypto, so libcrypto first.
    const bool ok = loadFirst(cryptoNames, &table, &resolveCrypto, &failures) &&
                    loadFirst(sslNames, &table, &resolveSsl, &failures);
    if (!ok) {
        if (problem)
            *problem = QStringLiteral("OpenSSL could not be loaded: ") + failures.join(QStringLiteral("; "));
        return false;
    }
    *out = table;
    return true;
}

const OpenSslLibrary *openSsl(QString *problem)
{
    struct Loaded
    {
        OpenSslLibrary table;
        QString problem;
        bool ok = false;
    };
    // Thread-safe: the first caller may be a worker decrypting the stored
    // list. Never destroyed, so objects freed at exit still find the table.
    static const Loaded *const loaded = [] {
        auto *l = new Loaded;
#ifdef KIV_OPENSSL_LINKED
        fillLinked(&l->table);
        l->ok = true;
#else
        l->ok = loadOpenSslLibrary(defaultCryptoNames(), defaultSslNames(), &l->table, &l->problem);
        if (!l->ok)
            qCWarning(lcOpenSsl, "%s", qUtf8Printable(l->problem));
#endif
        return l;
    }();
    if (!loaded->ok && problem)
        *problem = loaded->problem;
    return loaded->ok ? &loaded->table : nullptr;
}

const OpenSslLibrary &requireOpenSsl()
{
    QString problem;
    if (const OpenSslLibrary *o = openSsl(&problem))
        return *o;
    throw std::runtime_error(problem.toStdString());
}

} // namespace kiv::crypto
