// kiv-test: serial
// What a user sees when a store fails: one text of ours, the detail in the
// log once. The add runs for real on a session bus that has no keyring.
#include "core/i18n/l.h"
#include "core/json.h"
#include "core/net/transport_error.h"
#include "core/storage/key_source.h"
#include "core/storage/protected_store.h"
#include "storage/storage.h"
#include "core/storage/storage_error.h"
#include "core/theme/app_colors.h"
#include "core/vpn/engine_failure.h"
#include "core/widgets/notification_host.h"
#include "features/subscription/data/body_format_error.h"
#include "features/subscription/data/deep_link_exception.h"
#include "features/subscription/data/subscription_exception.h"
#include "features/subscription/presentation/manual_import_screen.h"

#include "screen_fixture.h"
#include "test_http_server.h"
#include "wait_task.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTest>

#include <functional>

using namespace kiv;
using namespace kiv::test;

namespace {

// The expected Russian texts, matching the language set in initTestCase; kKeyring is used by two
// rows and by addOnABusWithoutKeyring, kDisk by two rows.
const QString kKeyring = QStringLiteral("Хранилище ключей недоступно. Установите и разблокируйте связку ключей "
                                        "(Secret Service) и попробуйте снова");
const QString kDisk = QStringLiteral("Не удалось сохранить данные. Проверьте свободное место на диске и попробуйте снова");

// What the failure category logged while it was installed.
QStringList g_logged;
// The handler that was active before record was installed; record passes on every message it does
// not keep.
QtMessageHandler g_previous = nullptr;

void record(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Only messages in the "kiv.failures" category are kept; any other message goes to g_previous
    // when it is set.
    if (context.category && QByteArray(context.category) == "kiv.failures")
        g_logged << message;
    else if (g_previous)
        g_previous(type, context, message);
}

class Backdrop : public QWidget
{
protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), AppColors::of(this).background); }
};

// Every file under `folder` with its bytes.
QMap<QString, QByteArray> filesIn(const QString &folder)
{
    QMap<QString, QByteArray> out;
    // Walks subfolders and includes hidden files, keyed by full path; a file that cannot be opened
    // is left out of the map.
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        if (f.open(QIODevice::ReadOnly))
            out.insert(path, f.readAll());
    }
    return out;
}

} // namespace

using Raise = std::function<void()>;
// Registered so QTest data columns can hold the throwing lambdas.
Q_DECLARE_METATYPE(Raise)

class TestAddWithoutKeyring : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // All expected texts are the Russian ones, so the language is set once before any row runs.
    void initTestCase() { L::setLanguage(QStringLiteral("ru")); }

    void failureTexts_data()
    {
        // Each row gives a lambda that throws, the text failureText must return, and a fragment
        // that the single logged message must contain.
        QTest::addColumn<Raise>("raise");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("logged"); // empty: nothing logged
        // Exceptions that carry a message of their own show it unchanged and log nothing.
        QTest::newRow("subscription message")
            << Raise([] { throw SubscriptionException(QStringLiteral("Подписка не найдена")); })
            << QStringLiteral("Подписка не найдена") << QString();
        QTest::newRow("damaged link") << Raise([] { throw DeepLinkException(); }) << DeepLinkException::message()
                                      << QString();
        QTest::newRow("engine message")
            << Raise([] { throw EngineFailure(QStringLiteral("Ядро не запустилось")); })
            << QStringLiteral("Ядро не запустилось") << QString();
        // Both keychain rows map to kKeyring; the log keeps the detail the user never sees.
        QTest::newRow("keychain missing")
            << Raise([] {
                   throw KeychainError("protected store: the keychain cannot be read: The name org.freedesktop.secrets "
                                       "was not provided by any .service files");
               })
            << kKeyring << QStringLiteral("org.freedesktop.secrets");
        QTest::newRow("keychain locked") << Raise([] { throw KeychainError("protected store: key locked"); })
                                         << kKeyring << QStringLiteral("key locked");
        // Two StorageError rows from different sources share kDisk, and each logs its own message.
        QTest::newRow("full disk")
            << Raise([] { throw StorageError("protected store: file cannot be written"); }) << kDisk
            << QStringLiteral("protected store: file cannot be written");
        QTest::newRow("preferences not written")
            << Raise([] { throw StorageError("preferences: the file cannot be written"); }) << kDisk
            << QStringLiteral("preferences: the file cannot be written");
        QTest::newRow("document of the wrong shape")
            << Raise([] { throw BodyFormatError("proxies: a map is required"); })
            << QStringLiteral("Формат подписки не поддерживается") << QStringLiteral("proxies: a map is required");
        QTest::newRow("transport") << Raise([] {
            throw net::TransportError(net::TransportErrorKind::Other, QStringLiteral("Recv failure: Connection reset"));
        }) << QStringLiteral("Что-то пошло не так. Попробуйте ещё раз")
                                   << QStringLiteral("Connection reset");
        // This row expects Json::parse of an unclosed object to throw a std::exception; it gets
        // the generic text, and the logged message contains "parse error".
        QTest::newRow("library") << Raise([] {
            const Json broken = Json::parse("{");
            Q_UNUSED(broken);
        })
                                 << QStringLiteral("Что-то пошло не так. Попробуйте ещё раз")
                                 << QStringLiteral("parse error");
    }
    void failureTexts()
    {
        QFETCH(Raise, raise);
        QFETCH(QString, text);
        QFETCH(QString, logged);
        g_logged.clear();
        // record is installed only around raise and failureText, so only that code's logging is
        // captured.
        g_previous = qInstallMessageHandler(record);
        QString shown;
        try {
            raise();
        } catch (const std::exception &e) {
            shown = failureText(e);
        }
        // Restored before any QCOMPARE, because a failing compare returns from the function and
        // would otherwise leave record installed for the rows after it.
        qInstallMessageHandler(g_previous);
        QCOMPARE(shown, text);
        // Rows whose text comes from the exception have no translation check; they stop here.
        if (logged.isEmpty()) {
            QVERIFY(g_logged.isEmpty());
            return;
        }
        // Exactly one message, so the detail is logged once and not again by a second handler.
        QCOMPARE(g_logged.size(), 1);
        QVERIFY2(g_logged.first().contains(logged), qPrintable(g_logged.first()));
        // Our own text, with an English row.
        L::setLanguage(QStringLiteral("en"));
        const QString english = L::tr(text);
        L::setLanguage(QStringLiteral("ru"));
        QVERIFY(english != text);
    }

    // A session bus without a Secret Service: the add through the manual page
    // shows our text and nothing stored changes.
    void addOnABusWithoutKeyring()
    {
        // In the first run the variable is unset, so the test relaunches this binary under
        // dbus-run-session with a fresh session bus, a temporary HOME and XDG folders, and only
        // this function; the child sees KIV_BARE_SESSION and takes the path below.
        if (qEnvironmentVariableIsEmpty("KIV_BARE_SESSION")) {
            QTemporaryDir home;
            QProcess p;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("KIV_BARE_SESSION"), QStringLiteral("1"));
            env.insert(QStringLiteral("HOME"), home.path());
            env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
            env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
            env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
            p.setProcessEnvironment(env);
            p.setProcessChannelMode(QProcess::ForwardedChannels);
            p.start(QStringLiteral("dbus-run-session"),
                    {QStringLiteral("--"), QCoreApplication::applicationFilePath(),
                     QStringLiteral("addOnABusWithoutKeyring")});
            // The child gets up to 240 s; its output is forwarded, and exit code 0 means its own
            // checks passed.
            QVERIFY(p.waitForFinished(240000));
            QCOMPARE(p.exitStatus(), QProcess::NormalExit);
            QCOMPARE(p.exitCode(), 0);
            return;
        }
        TestHttpServer server;
        QVERIFY(server.start());
        // Two loopback links, so a download that got as far as storing would have two servers to
        // write.
        server.route("/sub", {TestReply{200, {{"Content-Type", "text/plain"}},
                                        "trojan://secret@127.0.0.2:9#Alpha\ntrojan://secret@127.0.0.2:10#Beta\n"}});
        ScreenFixture f;
        // Stored earlier, under a key this session cannot reach.
        AppSettings consented = run(Storage().loadSettings());
        consented.dataNoticeAccepted = true;
        run(Storage().saveSettings(consented));
        // Settings and several() are written through the fixture's own vault before it is
        // replaced.
        run(Storage().saveSubscriptions({ScreenFixture::several()}));
        const QString folder = f.vault->folder();
        // The vault becomes a ProtectedStore over the same folder whose key comes from the
        // keychain under "kiv-test"; setShared makes it the store the app uses.
        f.vault = std::make_shared<ProtectedStore>(folder, std::make_shared<KeychainKeySource>(QStringLiteral("kiv-test")));
        ProtectedStore::setShared(f.vault);
        const QMap<QString, QByteArray> before = filesIn(folder);
        // A non-empty snapshot makes the later byte-for-byte comparison meaningful.
        QVERIFY(!before.isEmpty());

        AppController &app = f.start();
        f.navigator()->setHome(new Backdrop);
        f.root()->resize(1120, 720);
        f.root()->show();
        auto task = startTask(openManualImport(f.navigator()->home(), &app));
        auto *page = qobject_cast<ManualImportScreen *>(f.navigator()->topPage());
        QVERIFY(page);
        page->field()->setPlainText(server.url(QStringLiteral("/sub")));
        auto *submit = page->findChild<QWidget *>(QStringLiteral("submit"));
        QVERIFY(submit);
        QTest::mouseClick(submit, Qt::LeftButton, {}, submit->rect().center());
        // Up to 60 s, since the keychain lookup on the bare bus must fail before the error shows.
        QTRY_VERIFY_WITH_TIMEOUT(page->errorText().has_value(), 60000);
        QCOMPARE(*page->errorText(), kKeyring);
        // One request: the download ran, and the failure came only when storing.
        QCOMPARE(server.requests().size(), 1);
        // The page stays open, so the opener's task has not finished.
        QVERIFY(!*task.done);
        // Every file in the vault folder, hidden ones included, is unchanged byte for byte.
        QCOMPARE(filesIn(folder), before);
        QTRY_VERIFY(!app.pinging);
    }
};

QTEST_MAIN(TestAddWithoutKeyring)
#include "tst_add_without_keyring.moc"
