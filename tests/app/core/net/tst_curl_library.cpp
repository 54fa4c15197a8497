/*
 * Checks how libcurl is loaded at run time. A client that has sent nothing leaves libcurl
 * unloaded, and its first request loads it. Given a list of library names, loadCurlLibrary either
 * reports failure, with a reason and an empty table, or fills the function table from a name that
 * loads. The first test depends on running before anything else in the process touches libcurl,
 * which QtTest's declaration order provides.
 */
#include "core/net/curl_library.h"
#include "core/net/http_client.h"

#include "test_http_server.h"
#include "wait_task.h"

#include <QTest>

#ifdef Q_OS_LINUX
#include <link.h>
#endif

using namespace kiv;
using namespace kiv::net;

namespace {

#ifdef Q_OS_LINUX
// Walks every loaded shared object through dl_iterate_phdr. The callback returns 0 so that the
// walk continues, and any object path containing "libcurl" sets the flag through the data pointer.
bool curlIsLoaded()
{
    bool found = false;
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *data) {
            if (info->dlpi_name && QByteArray(info->dlpi_name).contains("libcurl"))
                *static_cast<bool *>(data) = true;
            return 0;
        },
        &found);
    return found;
}
#endif

} // namespace

class TstCurlLibrary : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs first: nothing in this process has asked for libcurl yet.
    void loadedWithTheFirstRequest()
    {
#ifndef Q_OS_LINUX
        QSKIP("reads the loaded libraries the Linux way");
#else
        HttpClient client;
        // Checked after the client is constructed, so constructing it must not load libcurl; only
        // the send below may.
        QVERIFY2(!curlIsLoaded(), "a client nobody used loaded libcurl");
        kiv::test::TestHttpServer server;
        QVERIFY(server.start());
        server.setHandler([](const kiv::test::TestRequest &) {
            kiv::test::TestReply reply;
            reply.body = "pong";
            return reply;
        });
        HttpRequest request;
        request.url = QUrl(server.url(QStringLiteral("/ping")));
        const auto outcome = kiv::test::waitTask(client.send(std::move(request)));
        QVERIFY(outcome.value);
        QCOMPARE(outcome.value->body, QByteArray("pong"));
        QVERIFY(curlIsLoaded());
#endif
    }

    void loadFailsWithAReason_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("reasonHas");
        QTest::newRow("no such library") << QStringList{QStringLiteral("libkiv-no-such-curl.so.4")}
                                         << QStringLiteral("libkiv-no-such-curl");
#ifdef Q_OS_LINUX
        // libz loads as a library but has no curl_easy_init symbol, so the reason names both.
        QTest::newRow("not curl") << QStringList{QStringLiteral("libz.so.1")}
                                  << QStringLiteral("libz.so.1 has no curl_easy_init");
#endif
    }

    void loadFailsWithAReason()
    {
        QFETCH(QStringList, names);
        QFETCH(QString, reasonHas);
        CurlLibrary table;
        QString problem;
        QVERIFY(!loadCurlLibrary(names, &table, &problem));
        QVERIFY2(problem.startsWith(QStringLiteral("libcurl could not be loaded: ")), qPrintable(problem));
        QVERIFY2(problem.contains(reasonHas), qPrintable(problem));
        // On failure, the table's function pointers stay null.
        QVERIFY(!table.easyInit);
    }

    void laterNamesAreTried()
    {
#ifndef Q_OS_LINUX
        QSKIP("names the Linux library");
#endif
        CurlLibrary table;
        QString problem;
        QVERIFY2(loadCurlLibrary({QStringLiteral("libkiv-no-such-curl.so.4"), QStringLiteral("libcurl.so.4")}, &table,
                                 &problem),
                 qPrintable(problem));
        QVERIFY(table.easyInit && table.easySetopt && table.multiSocketAction && table.slistFreeAll);
        // The table loaded here from libcurl.so.4 must give the same error text as the
        // process-wide table returned by curlLibrary().
        QCOMPARE(table.easyStrerror(CURLE_OK), curlLibrary()->easyStrerror(CURLE_OK));
    }
};

QTEST_GUILESS_MAIN(TstCurlLibrary)
#include "tst_curl_library.moc"
