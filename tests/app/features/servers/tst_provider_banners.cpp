// The section elements of a subscription: usage bar, banner, announcement,
// notice rows and lite links, with the addresses they open.
#include "core/theme/fonts.h"
#include "core/theme/motion.h"
#include "features/servers/provider_banners.h"

#include "screen_fixture.h"
#include "screen_picture.h"

#include <QAbstractButton>
#include <QDesktopServices>
#include <QTest>
#include <QVBoxLayout>

using namespace kiv;
using namespace kiv::test;

// Lets std::optional<QString> be used as a QTest data column type.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// A day in seconds, the unit of the expiry passed to UserInfo.
constexpr qint64 kDay = 86'400;

// Receives the addresses QDesktopServices hands to it, in the order they arrive.
class Recorder : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public Q_SLOTS:
    void open(const QUrl &url) { opened << url; }
};

// Catches every address that reaches the system.
struct Catch
{
    Recorder r;
    // file and javascript are caught as well, so an address that wrongly reaches the system would
    // be recorded and fail a test.
    const QStringList schemes{QStringLiteral("https"), QStringLiteral("http"), QStringLiteral("tg"),
                              QStringLiteral("file"), QStringLiteral("javascript")};
    // setUrlHandler calls the method by its name, which is why open is declared as a slot.
    Catch()
    {
        for (const QString &s : schemes)
            QDesktopServices::setUrlHandler(s, &r, "open");
    }
    // Handlers are removed when a Catch ends, so no later test routes addresses to a destroyed
    // Recorder.
    ~Catch()
    {
        for (const QString &s : schemes)
            QDesktopServices::unsetUrlHandler(s);
    }
};

// The fixed id is the one the widgets are later given; an expire of 0 means the subscription has
// no expiry.
Subscription withParams(const QList<std::pair<QString, QString>> &params, qint64 expire = 0)
{
    Subscription s(QStringLiteral("1700000000007"), QStringLiteral("Provider"),
                   QStringLiteral("https://sub.example.com/x"));
    for (const auto &[k, v] : params)
        s.params.set(k, v);
    s.userInfo = UserInfo(0, 0, 0, expire);
    return s;
}

} // namespace

class TestProviderBanners : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        registerAppFonts();
        // Instant animations let show and click checks run without waiting.
        setAnimationsInstant(true);
    }

    // Six hex digits with or without # give that colour, and eight digits still give opaque red
    // for 80FF0000; a colour name, a lone # or no value give no colour, meaning the accent.
    void bannerColour_data()
    {
        QTest::addColumn<std::optional<QString>>("value");
        QTest::addColumn<QString>("colour"); // empty: the accent
        QTest::newRow("#FF0000") << std::optional<QString>(QStringLiteral("#FF0000")) << "#ffff0000";
        QTest::newRow("FF0000") << std::optional<QString>(QStringLiteral("FF0000")) << "#ffff0000";
        QTest::newRow("80FF0000 is opaque red") << std::optional<QString>(QStringLiteral("80FF0000")) << "#ffff0000";
        QTest::newRow("short hex") << std::optional<QString>(QStringLiteral("#0F0")) << "#ff0000f0";
        QTest::newRow("a name") << std::optional<QString>(QStringLiteral("red")) << "";
        QTest::newRow("only a sign") << std::optional<QString>(QStringLiteral("#")) << "";
        QTest::newRow("absent") << std::optional<QString>() << "";
    }

    void bannerColour()
    {
        QFETCH(std::optional<QString>, value);
        QFETCH(QString, colour);
        const auto c = kiv::bannerColour(value);
        // HexArgb names include alpha, such as "#ffff0000"; no colour compares as an empty string.
        QCOMPARE(c ? c->name(QColor::HexArgb) : QString(), colour);
    }

    // Two days ahead or already expired shows the expiry text and link; four days ahead or no
    // expiry shows the info text and link.
    void bannerTextByExpiry_data()
    {
        QTest::addColumn<qint64>("expireInDays");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("link");
        QTest::newRow("two days ahead: the expiry text") << qint64(2) << "Продлите"
                                                         << "https://p.example/renew";
        QTest::newRow("four days ahead: the info text") << qint64(4) << "Новости"
                                                        << "https://p.example/info";
        QTest::newRow("expired: the expiry text") << qint64(-1) << "Продлите"
                                                  << "https://p.example/renew";
        QTest::newRow("no expiry: the info text") << qint64(0) << "Новости"
                                                  << "https://p.example/info";
    }

    void bannerTextByExpiry()
    {
        QFETCH(qint64, expireInDays);
        QFETCH(QString, text);
        QFETCH(QString, link);
        ScreenFixture fx;
        const qint64 now = fx.clock->nowMs() / 1000;
        // An expireInDays of 0 passes 0 so the subscription has no expiry at all.
        AppController &app = fx.start(
            {withParams({{QStringLiteral("sub-info-text"), QStringLiteral("Новости")},
                         {QStringLiteral("sub-info-button-link"), QStringLiteral("https://p.example/info")},
                         {QStringLiteral("sub-expire"), QStringLiteral("Продлите")},
                         {QStringLiteral("sub-expire-button-link"), QStringLiteral("https://p.example/renew")}},
                        expireInDays == 0 ? 0 : now + expireInDays * kDay)});
        ProviderBanner banner(&app, QStringLiteral("1700000000007"), nullptr, fx.clock);
        QCOMPARE(banner.text().value_or(QString()), text);
        QCOMPARE(banner.link().value_or(QString()), link);
        // Without a sub-info-button-text param the button reads "Открыть".
        QCOMPARE(banner.buttonText(), QStringLiteral("Открыть"));
    }

    // An https link makes the banner box open it and an https premium-url shows the premium
    // button; plain http and tg links give neither.
    void bannerLinksFollowTheirRules_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("premium");
        QTest::addColumn<bool>("boxOpens");
        QTest::addColumn<bool>("premiumShown");
        QTest::newRow("https both") << "https://p.example/a"
                                    << "https://p.example/vip" << true << true;
        QTest::newRow("plain http both") << "http://p.example/a"
                                         << "http://p.example/vip" << false << false;
        QTest::newRow("tg link") << "tg://resolve?domain=p"
                                 << "" << false << false;
    }

    void bannerLinksFollowTheirRules()
    {
        QFETCH(QString, link);
        QFETCH(QString, premium);
        QFETCH(bool, boxOpens);
        QFETCH(bool, premiumShown);
        ScreenFixture fx;
        QList<std::pair<QString, QString>> params{{QStringLiteral("sub-info-text"), QStringLiteral("Текст")},
                                                  {QStringLiteral("sub-info-button-link"), link},
                                                  {QStringLiteral("sub-info-button-text"), QStringLiteral("Купить")}};
        if (!premium.isEmpty())
            params.append({QStringLiteral("premium-url"), premium});
        AppController &app = fx.start({withParams(params)});
        // Handlers are installed after start and before the banner is built, and stay until the
        // end of the test.
        Catch caught;
        ProviderBanner banner(&app, QStringLiteral("1700000000007"), nullptr, fx.clock);
        // Sized to its own height for 360 so that boxRect lies inside the widget before the click.
        banner.resize(360, banner.heightForWidth(360));
        banner.show();
        QCOMPARE(banner.buttonText(), QStringLiteral("Купить"));
        QCOMPARE(banner.boxTappable(), boxOpens);
        QTest::mouseClick(&banner, Qt::LeftButton, {}, banner.boxRect().center());
        QCOMPARE(caught.r.opened, boxOpens ? QList<QUrl>{QUrl(link)} : QList<QUrl>{});
        // premiumButton is null when no premium button is shown.
        QCOMPARE(banner.premiumButton() != nullptr, premiumShown);
        if (premiumShown) {
            caught.r.opened.clear();
            QTest::mouseClick(banner.premiumButton(), Qt::LeftButton);
            QCOMPARE(caught.r.opened, QList<QUrl>{QUrl(premium)});
        }
    }

    void blankBannerTakesNoSpace()
    {
        ScreenFixture fx;
        AppController &app = fx.start({withParams({{QStringLiteral("sub-info-color"), QStringLiteral("#FF0000")}})});
        ProviderBanner banner(&app, QStringLiteral("1700000000007"), nullptr, fx.clock);
        QVERIFY(banner.isBlank());
        // A banner with only a colour and no text takes no height and stays hidden.
        QCOMPARE(banner.heightForWidth(360), 0);
        QVERIFY(banner.isHidden());
    }

    // Only https and lower-case tg addresses become links; upper-case TG, http and no address do
    // not.
    void announcementLink_data()
    {
        QTest::addColumn<std::optional<QString>>("url");
        QTest::addColumn<bool>("link");
        QTest::newRow("https") << std::optional<QString>(QStringLiteral("https://p.example/news")) << true;
        QTest::newRow("tg in lower case") << std::optional<QString>(QStringLiteral("tg://resolve?domain=p")) << true;
        QTest::newRow("TG in upper case") << std::optional<QString>(QStringLiteral("TG://resolve?domain=p")) << false;
        QTest::newRow("http") << std::optional<QString>(QStringLiteral("http://p.example/news")) << false;
        QTest::newRow("none") << std::optional<QString>() << false;
    }

    void announcementLink()
    {
        QFETCH(std::optional<QString>, url);
        QFETCH(bool, link);
        ScreenFixture fx;
        Catch caught;
        AnnounceLine line(&fx.app(), QStringLiteral("Новые серверы в Азии"), url);
        line.resize(360, line.heightForWidth(360));
        line.show();
        QCOMPARE(line.link().has_value(), link);
        // A click anywhere on the line opens the link when there is one.
        QTest::mouseClick(&line, Qt::LeftButton);
        QCOMPARE(caught.r.opened.size(), link ? 1 : 0);
    }

    // Emoji and the spaces around them are removed from mixed text, but a text made only of emoji
    // stays whole; https and tg addresses open, file and javascript do not.
    void noticeRow_data()
    {
        QTest::addColumn<QString>("notice");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<std::optional<QString>>("url");
        QTest::addColumn<bool>("opens");
        QTest::newRow("emoji removed") << "⚠️ Оплатите 🚀 продление"
                                       << "Оплатите продление"
                                       << std::optional<QString>(QStringLiteral("https://p.example/pay")) << true;
        QTest::newRow("only emoji stays as it is") << "🔥🔥"
                                                   << "🔥🔥" << std::optional<QString>() << false;
        QTest::newRow("file address does not open")
            << "Текст"
            << "Текст" << std::optional<QString>(QStringLiteral("file:///etc/passwd")) << false;
        QTest::newRow("javascript does not open")
            << "Текст"
            << "Текст" << std::optional<QString>(QStringLiteral("javascript:alert(1)")) << false;
        QTest::newRow("tg opens") << "Текст"
                                  << "Текст" << std::optional<QString>(QStringLiteral("tg://resolve?domain=p")) << true;
    }

    void noticeRow()
    {
        QFETCH(QString, notice);
        QFETCH(QString, shown);
        QFETCH(std::optional<QString>, url);
        QFETCH(bool, opens);
        ScreenFixture fx;
        Catch caught;
        NoticeRow row(&fx.app(), notice, url);
        row.resize(360, row.heightForWidth(360));
        row.show();
        QCOMPARE(row.text(), shown);
        QTest::mouseClick(&row, Qt::LeftButton);
        QCOMPARE(caught.r.opened.size(), opens ? 1 : 0);
    }

    // The bot link is kept only over https, while the channel is still shown over http; the
    // support link comes from supportUrl, and labels follow the order bot, channel, support.
    void liteLinks_data()
    {
        QTest::addColumn<QString>("bot");
        QTest::addColumn<QString>("channel");
        QTest::addColumn<QString>("support");
        QTest::addColumn<QStringList>("labels");
        QTest::newRow("all three") << "https://t.me/bot"
                                   << "http://p.example/ch"
                                   << "https://p.example/help"
                                   << QStringList{QStringLiteral("Бот"), QStringLiteral("Канал"),
                                                  QStringLiteral("Поддержка")};
        QTest::newRow("tg bot is left out") << "tg://resolve?domain=bot"
                                            << ""
                                            << "https://p.example/help" << QStringList{QStringLiteral("Поддержка")};
        QTest::newRow("nothing usable") << "tg://x"
                                        << ""
                                        << "" << QStringList{};
    }

    void liteLinks()
    {
        QFETCH(QString, bot);
        QFETCH(QString, channel);
        QFETCH(QString, support);
        QFETCH(QStringList, labels);
        ScreenFixture fx;
        QList<std::pair<QString, QString>> params;
        if (!bot.isEmpty())
            params.append({QStringLiteral("bot-url"), bot});
        if (!channel.isEmpty())
            params.append({QStringLiteral("channel-url"), channel});
        Subscription s = withParams(params);
        if (!support.isEmpty())
            s.supportUrl = support;
        AppController &app = fx.start({s});
        Catch caught;
        LiteLinks links(&app, s.id);
        QStringList shown;
        for (QAbstractButton *b : links.buttons())
            shown << b->text();
        QCOMPARE(shown, labels);
        // With no usable links the row takes no height; otherwise its fixed kHeight.
        QCOMPARE(links.heightForWidth(360), labels.isEmpty() ? 0 : LiteLinks::kHeight);
        if (!labels.isEmpty()) {
            links.resize(360, LiteLinks::kHeight);
            links.show();
            // The support button comes last whenever it is shown.
            QTest::mouseClick(links.buttons().last(), Qt::LeftButton);
            QCOMPARE(caught.r.opened, QList<QUrl>{QUrl(support)});
        }
    }

    void usageBar_data()
    {
        QTest::addColumn<qint64>("used");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<QString>("usage");
        QTest::addColumn<double>("fraction");
        // 1536 MiB of 10 GiB reads as 1.5 of 10.0 ГБ, and the fraction is 1536 / 10240 = 0.15.
        QTest::newRow("1.5 of 10") << qint64(1536LL << 20) << qint64(10LL << 30) << "1.5 ГБ / 10.0 ГБ" << 0.15;
        // A total of 0 shows ∞ and a fraction of 0.
        QTest::newRow("no total") << qint64(512LL << 20) << qint64(0) << "512 МБ / ∞" << 0.0;
    }

    void usageBar()
    {
        QFETCH(qint64, used);
        QFETCH(qint64, total);
        QFETCH(QString, usage);
        QFETCH(double, fraction);
        ScreenFixture fx;
        Subscription s = withParams({});
        s.userInfo = UserInfo(0, used, total, 0);
        // A script address for support, so the click below would show it reaching the system.
        s.supportUrl = QStringLiteral("javascript:alert(1)");
        AppController &app = fx.start({s});
        Catch caught;
        InfoBar bar(&app, s.id, nullptr, fx.clock);
        bar.resize(400, InfoBar::kHeight);
        bar.show();
        QCOMPARE(bar.usage(), usage);
        // An expiry of 0 reads as "Без срока".
        QCOMPARE(bar.term(), QStringLiteral("Без срока"));
        QVERIFY(qAbs(bar.fraction() - fraction) < 1e-9);
        const QRectF pill = bar.pillRect();
        const QRectF fill = bar.fillRect();
        if (total > 0) {
            // Around the middle of the pill, not from its left edge.
            QVERIFY(qAbs(fill.width() - pill.width() * 0.15) < 1e-6);
            QVERIFY(qAbs(fill.center().x() - pill.center().x()) < 1e-6);
        } else {
            // Without a total nothing is filled.
            QVERIFY(fill.isEmpty());
        }
        // "Поддержка" goes through the one opener: a script address never reaches the system.
        QVERIFY(bar.supportAction());
        QTest::mouseClick(bar.supportAction(), Qt::LeftButton);
        QVERIFY(caught.r.opened.isEmpty());
    }

    // The term reads as a dd.mm.yyyy date, and termExpired is set once that date has passed.
    void termText_data()
    {
        QTest::addColumn<qint64>("expireInDays");
        QTest::addColumn<bool>("expired");
        QTest::newRow("ahead") << qint64(20) << false;
        QTest::newRow("passed") << qint64(-3) << true;
    }

    void termText()
    {
        QFETCH(qint64, expireInDays);
        QFETCH(bool, expired);
        ScreenFixture fx;
        const qint64 expire = fx.clock->nowMs() / 1000 + expireInDays * kDay;
        Subscription s = withParams({}, expire);
        AppController &app = fx.start({s});
        InfoBar bar(&app, s.id, nullptr, fx.clock);
        // The date is taken in local time, as the bar is expected to show it.
        const QDate d = QDateTime::fromSecsSinceEpoch(expire).toLocalTime().date();
        QCOMPARE(bar.term(), QStringLiteral("до %1.%2.%3")
                                 .arg(d.day(), 2, 10, QLatin1Char('0'))
                                 .arg(d.month(), 2, 10, QLatin1Char('0'))
                                 .arg(d.year()));
        QCOMPARE(bar.termExpired(), expired);
    }

    // Stacks every section element with long texts in one column and passes the page to
    // saveScreens at 420 by 560 under the name "section-elements".
    void pictures()
    {
        ScreenFixture fx;
        Subscription s = ScreenFixture::expiring();
        s.params.set(QStringLiteral("sub-info-text"), QStringLiteral("Скидка 20% на продление до конца недели"));
        s.params.set(QStringLiteral("sub-expire"),
                     QStringLiteral("Подписка скоро закончится — продлите, чтобы не потерять доступ"));
        s.params.set(QStringLiteral("sub-expire-button-link"), QStringLiteral("https://short.example.com/renew"));
        s.params.set(QStringLiteral("sub-info-button-text"), QStringLiteral("Продлить"));
        s.params.set(QStringLiteral("premium-url"), QStringLiteral("https://short.example.com/vip"));
        s.params.set(QStringLiteral("bot-url"), QStringLiteral("https://t.me/short_bot"));
        s.params.set(QStringLiteral("channel-url"), QStringLiteral("https://t.me/short_news"));
        s.supportUrl = QStringLiteral("https://short.example.com/help");
        AppController &app = fx.start({s});
        // The layout hands each widget to the page, which deletes them when it goes.
        QWidget page;
        auto *column = new QVBoxLayout(&page);
        column->setContentsMargins(16, 16, 16, 16);
        column->setSpacing(8);
        column->addWidget(new InfoBar(&app, s.id, nullptr, fx.clock));
        column->addWidget(new ProviderBanner(&app, s.id, nullptr, fx.clock));
        column->addWidget(new AnnounceLine(&app, QStringLiteral("Новые серверы в Азии уже доступны"),
                                           QStringLiteral("https://short.example.com/news")));
        column->addWidget(new AnnounceLine(&app, QStringLiteral("Плановые работы в воскресенье"), std::nullopt));
        column->addWidget(new NoticeRow(
            &app,
            QStringLiteral("⚠️ Подписка приостановлена: оплатите продление"),
            QStringLiteral("https://short.example.com/pay")));
        column->addWidget(new NoticeRow(&app, QStringLiteral("Сервер в Польше временно недоступен"), std::nullopt));
        column->addWidget(new LiteLinks(&app, s.id));
        column->addStretch(1);
        saveScreens(&page, QSize(420, 560), QStringLiteral("section-elements"));
    }
};

// QTEST_MAIN gives a QApplication, which the widgets here need.
QTEST_MAIN(TestProviderBanners)
#include "tst_provider_banners.moc"
