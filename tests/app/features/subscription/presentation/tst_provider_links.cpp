// kiv-test: xvfb
// Provider addresses reach the system's handler: a recording xdg-open first
// on PATH shows what was handed over.
#include "core/i18n/l.h"
#include "core/widgets/setting_row.h"
#include "features/subscription/presentation/profile_screen.h"
#include "features/subscription/presentation/renew_button.h"
#include "features/subscription/presentation/renew_card.h"

#include "recording_tools.h"
#include "screen_fixture.h"

#include <QTest>

#include <memory>

using namespace kiv;
using namespace kiv::test;

// Sets each provider address as the web link, the support link or the renewal address, clicks the
// matching control and checks whether the address was handed to xdg-open.
class TestProviderLinks : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        L::setLanguage(QStringLiteral("ru"));
        // Only xdg-open may be picked as the handler.
        for (const char *name : {"BROWSER", "DEFAULT_BROWSER", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION",
                                 "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"})
            qunsetenv(name);
        // Kept for the whole run so every row uses the same recorder; each row clears its calls
        // first.
        m_tools = std::make_unique<RecordingTools>(QStringList{QStringLiteral("xdg-open")});
    }
    void cleanupTestCase() { m_tools.reset(); }

    void addressesOpenOnlyOnTheWeb_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("opened");
        // Every place gets the same five schemes: https and tg must open, while file, smb and
        // javascript must not.
        for (const char *where : {"web", "support", "renew"}) {
            QTest::addRow("%s https", where) << QString::fromLatin1(where) << "https://nebula.example.com/pay" << true;
            QTest::addRow("%s tg", where) << QString::fromLatin1(where) << "tg://resolve?domain=nebula_support" << true;
            QTest::addRow("%s file", where) << QString::fromLatin1(where) << "file:///bin/sh" << false;
            QTest::addRow("%s smb", where) << QString::fromLatin1(where) << "smb://h/x" << false;
            QTest::addRow("%s javascript", where) << QString::fromLatin1(where) << "javascript:x" << false;
        }
        // Plain http is tried only for the web link, where it opens.
        QTest::newRow("web http") << "web"
                                  << "http://nebula.example.com/" << true;
    }
    void addressesOpenOnlyOnTheWeb()
    {
        QFETCH(QString, where);
        QFETCH(QString, address);
        QFETCH(bool, opened);
        m_tools->clear();
        Subscription s(QStringLiteral("1700000000101"), QStringLiteral("Nebula VPN"),
                       QStringLiteral("https://sub.example.com/s/1"));
        s.servers = {ScreenFixture::server(QStringLiteral("trojan://secret@de1.example.com:443#Germany"))};
        if (where == QLatin1String("web"))
            s.webUrl = address;
        else if (where == QLatin1String("support"))
            s.supportUrl = address;
        else {
            // Expired, so the card shows its button when the address is taken.
            s.userInfo = UserInfo(0, 0, 0, FakeClock().nowMs() / 1000 - 60);
            // The renewal address travels as a subscription parameter rather than a field.
            s.params.set(QStringLiteral("renew-url"), address);
        }
        ScreenFixture fx;
        fx.start({s});
        // Owns whichever widget the row builds; declared after fx, it is destroyed first, before
        // the app the widget refers to.
        std::unique_ptr<QWidget> shown;
        if (where == QLatin1String("renew")) {
            auto *card = new RenewCard(&fx.app(), s.id);
            shown.reset(card);
            card->resize(560, 200);
            card->show();
            auto *button = card->findChild<RenewButton *>();
            // The renewal rules themselves take only https and tg addresses.
            QCOMPARE(button != nullptr, opened);
            if (button)
                QTest::mouseClick(button, Qt::LeftButton);
        } else {
            auto *screen = new ProfileScreen(&fx.app());
            shown.reset(screen);
            screen->resize(600, 900);
            screen->show();
            // Picks the row named for the place under test.
            auto *row = screen->findChild<SettingRow *>(
                where == QLatin1String("web") ? QStringLiteral("profileWeb") : QStringLiteral("profileSupport"));
            QVERIFY(row);
            QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(80, row->height() / 2));
        }
        if (opened) {
            // Polled because the call may be recorded after the click returns; exactly one call
            // must arrive, with the address as its only argument.
            QTRY_COMPARE(m_tools->calls().size(), 1);
            QCOMPARE(m_tools->calls().first().args, QStringList{address});
        } else {
            // No event marks a refused address, so a fixed 400 ms wait gives a wrongly started
            // handler time to be recorded.
            QTest::qWait(400);
            QCOMPARE(m_tools->calls().size(), 0);
        }
    }

private:
    std::unique_ptr<RecordingTools> m_tools;
};

QTEST_MAIN(TestProviderLinks)
#include "tst_provider_links.moc"
