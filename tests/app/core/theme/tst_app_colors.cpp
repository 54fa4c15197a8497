/*
 * Tests AppColors: the built-in dark and light palettes, building a palette from a provider
 * profile in JSON, and the provider palette that replaces both themes. The profile cases cover
 * which colour spellings are read, the order of key names, how the base palette is picked from the
 * background's luminance, the threshold for on-accent text, and how border tints are mixed.
 * Widgets get their colours through applyTheme and AppColors::of; premiumCard derives a card's
 * look from the same state. cleanup clears the provider palette after each slot.
 */
#include "core/theme/app_colors.h"
#include "core/theme/card_look.h"
#include "core/theme/theme.h"

#include <QTest>
#include <QWidget>

using namespace kiv;

namespace {
Json map(const char *json)
{
    return parseJson(json);
}
// Qt's HexArgb form puts alpha first: "#AARRGGBB".
QString hexArgb(const QColor &c)
{
    return c.name(QColor::HexArgb);
}
} // namespace

class TestAppColors : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs after every slot, including one that fails early, so a provider palette set in one test
    // never reaches the next.
    void cleanup() { AppColors::setProviderPalette(std::nullopt); }

    void builtInPalettes()
    {
        QCOMPARE(AppColors::dark().background, QColor(0x0B, 0x0B, 0x0C));
        QCOMPARE(AppColors::light().accent, QColor(0x7C, 0x62, 0x33));
        // In both built-in palettes, accent2 is the same colour as accent.
        QCOMPARE(AppColors::dark().accent2, AppColors::dark().accent);
        QCOMPARE(AppColors::light().accent2, AppColors::light().accent);
    }

    void colourValues_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("accent"); // #AARRGGBB, empty for no palette
        // The profile's eight digits are RRGGBBAA, so alpha 80 moves to the front in HexArgb:
        // ff000080 becomes "#80ff0000".
        QTest::newRow("eight digits are RRGGBBAA") << QByteArray("{\"accent\":\"ff000080\"}") << "#80ff0000";
        QTest::newRow("eight digits with number sign") << QByteArray("{\"accent\":\"#ff000080\"}") << "#80ff0000";
        QTest::newRow("six digits opaque") << QByteArray("{\"accent\":\"ff0000\"}") << "#ffff0000";
        // A three-digit colour is not read, and the next key for the accent (buttonColor) supplies
        // it.
        QTest::newRow("three digits skipped for next key")
            << QByteArray("{\"accent\":\"f00\",\"buttonColor\":\"#00ff00\"}") << "#ff00ff00";
        QTest::newRow("five digits skipped")
            << QByteArray("{\"accent\":\"#12345\",\"buttonColor\":\"0000ff\"}") << "#ff0000ff";
        QTest::newRow("not hex skipped") << QByteArray("{\"accent\":\"zzzzzz\",\"buttonColor\":\"0000ff\"}")
                                         << "#ff0000ff";
        // Six characters, but the leading sign is not a hex digit, so nothing is read and no
        // palette results.
        QTest::newRow("sign is not a digit") << QByteArray("{\"accent\":\"+fffff\"}") << "";
        QTest::newRow("list takes first element")
            << QByteArray("{\"accent\":[\"#112233\",\"#445566\"]}") << "#ff112233";
        QTest::newRow("empty list is no value")
            << QByteArray("{\"accent\":[],\"buttonColor\":\"112233\"}") << "#ff112233";
        // The number 123456 is read as the digits "123456", giving opaque #123456.
        QTest::newRow("number in text form") << QByteArray("{\"accent\":123456}") << "#ff123456";
        // Only one leading number sign is removed; the second one leaves the value unreadable.
        QTest::newRow("first number sign only") << QByteArray("{\"accent\":\"#12#3456\"}") << "";
        // A readable surface alone gives no palette here; the rows that do give one have a
        // readable accent or background.
        QTest::newRow("nothing readable") << QByteArray("{\"accent\":\"red\",\"surface\":\"ffffff\"}") << "";
        QTest::newRow("empty map") << QByteArray("{}") << "";
        QTest::newRow("not a map") << QByteArray("[\"ff0000\"]") << "";
        QTest::newRow("null") << QByteArray("null") << "";
    }
    void colourValues()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, accent);
        const auto palette = AppColors::fromProfile(map(json.constData()));
        // An empty expected accent means fromProfile must return no palette.
        QCOMPARE(palette.has_value(), !accent.isEmpty());
        if (palette) {
            QCOMPARE(hexArgb(palette->accent), accent);
            QCOMPARE(palette->accent2, palette->accent);
        }
    }

    // Only an accent is given: every other colour comes from the dark base, and onAccent and
    // border are derived.
    void accentOnlyGivesDarkBase()
    {
        const auto p = AppColors::fromProfile(map("{\"accent\":\"#3366ff\"}"));
        QVERIFY(p);
        QCOMPARE(p->background, AppColors::dark().background);
        QCOMPARE(p->surface, AppColors::dark().surface);
        QCOMPARE(p->textPrimary, AppColors::dark().textPrimary);
        QCOMPARE(p->danger, AppColors::dark().danger);
        QCOMPARE(p->success, AppColors::dark().success);
        QCOMPARE(p->accent, QColor(0x33, 0x66, 0xff));
        // Luminance of #3366ff is about 0.16: white text on it.
        QCOMPARE(p->onAccent, QColor(255, 255, 255));
        // White at 0.1 over #141416.
        QCOMPARE(p->border.name(), QColor(0x2c, 0x2c, 0x2e).name());
        // The border is opaque because it is pre-mixed: 0x14 = 20 gives 20·(1 − 26/255) +
        // 255·26/255 ≈ 44 = 0x2c.
        QCOMPARE(p->border.alpha(), 255);
    }

    void backgroundPicksBase_data()
    {
        QTest::addColumn<QString>("background");
        QTest::addColumn<bool>("light");
        // Luminance 0.497 and 0.503 either side of the 0.5 line.
        QTest::newRow("grey bb is dark") << "#bbbbbb" << false;
        QTest::newRow("grey bc is light") << "#bcbcbc" << true;
        QTest::newRow("white") << "#ffffff" << true;
        QTest::newRow("navy") << "#101030" << false;
    }
    // A palette built from backgroundColor alone takes every other colour from the light base when
    // the background is brighter than 0.5, and from the dark base otherwise.
    void backgroundPicksBase()
    {
        QFETCH(QString, background);
        QFETCH(bool, light);
        const auto p = AppColors::fromProfile(Json{{"backgroundColor", background.toStdString()}});
        QVERIFY(p);
        const AppColors &base = light ? AppColors::light() : AppColors::dark();
        QCOMPARE(p->background.name(), background);
        QCOMPARE(p->surface, base.surface);
        QCOMPARE(p->accent, base.accent);
        QCOMPARE(p->textSecondary, base.textSecondary);
        QCOMPARE(p->pressed, base.pressed);
        // The border is an edge colour over the base surface: black on a light base, white on a
        // dark one.
        const QColor edge = light ? QColor(0, 0, 0) : QColor(255, 255, 255);
        const QColor s = base.surface;
        // The tint is 8-bit: alpha 26 of 255.
        const double a = 26.0 / 255.0;
        // Mixes one channel at alpha 26/255 and rounds. Over the dark surface 0x14:
        // round(255·0.102 + 20·0.898) = 44.
        const auto mixed = [&](int e, int c) { return qRound(e * a + c * (1 - a)); };
        QCOMPARE(p->border,
                 QColor(mixed(edge.red(), s.red()), mixed(edge.green(), s.green()), mixed(edge.blue(), s.blue())));
    }

    void onAccentThreshold_data()
    {
        QTest::addColumn<QString>("accent");
        QTest::addColumn<QString>("onAccent");
        // Grey b3 has luminance 0.451, b2 0.445: the line is "greater than 0.45".
        QTest::newRow("just above") << "#b3b3b3"
                                    << "#14110b";
        QTest::newRow("just below") << "#b2b2b2"
                                    << "#ffffff";
        // An explicit buttonTextColor overrides the luminance rule even on a light accent.
        QTest::newRow("given on-accent wins") << "#b3b3b3"
                                              << "#010203";
    }
    void onAccentThreshold()
    {
        QFETCH(QString, accent);
        QFETCH(QString, onAccent);
        Json m{{"accent", accent.toStdString()}};
        // Only this row adds the key, matched by its data tag.
        if (QTest::currentDataTag() == QByteArray("given on-accent wins"))
            m["buttonTextColor"] = onAccent.toStdString();
        const auto p = AppColors::fromProfile(m);
        QVERIFY(p);
        QCOMPARE(p->onAccent.name(), onAccent);
    }

    // Checks that the greys used as row boundaries sit on the intended side of each threshold, so
    // the threshold tests fail only for the reason they name.
    void luminanceLines()
    {
        QVERIFY(relativeLuminance(QColor(0xbb, 0xbb, 0xbb)) < 0.5);
        QVERIFY(relativeLuminance(QColor(0xbc, 0xbc, 0xbc)) > 0.5);
        QVERIFY(relativeLuminance(QColor(0xb2, 0xb2, 0xb2)) < 0.45);
        QVERIFY(relativeLuminance(QColor(0xb3, 0xb3, 0xb3)) > 0.45);
    }

    void namedKeysInOrder()
    {
        // buttonColor comes first in the text, yet accent wins, so the order of the key list
        // matters, not the order in the JSON. The surface comes from card while surface itself is
        // unreadable. A light background (#fafafa) makes danger come from the light base.
        const auto p =
            AppColors::fromProfile(map("{"
                                       "\"buttonColor\":\"#222222\",\"accent\":\"#111111\","
                                       "\"background\":\"#fafafa\",\"card\":\"#eeeeee\",\"surface\":\"bad\","
                                       "\"serverRowTitleTextColor\":\"#010101\",\"textSecondary\":\"#020202\","
                                       "\"selectedServerRowColor\":\"#030303\",\"onAccent\":\"#040404\"}"));
        QVERIFY(p);
        QCOMPARE(p->accent.name(), QStringLiteral("#111111"));
        QCOMPARE(p->background.name(), QStringLiteral("#fafafa"));
        QCOMPARE(p->surface.name(), QStringLiteral("#eeeeee"));
        QCOMPARE(p->textPrimary.name(), QStringLiteral("#010101"));
        QCOMPARE(p->textSecondary.name(), QStringLiteral("#020202"));
        QCOMPARE(p->pressed.name(), QStringLiteral("#030303"));
        QCOMPARE(p->onAccent.name(), QStringLiteral("#040404"));
        QCOMPARE(p->danger, AppColors::light().danger);
    }

    void providerPaletteReplacesBothThemes()
    {
        QWidget darkRoot, lightRoot;
        auto *darkChild = new QWidget(&darkRoot);
        auto *lightChild = new QWidget(&lightRoot);
        applyTheme(&darkRoot, buildTheme(Brightness::dark));
        applyTheme(&lightRoot, buildTheme(Brightness::light));
        QCOMPARE(AppColors::of(darkChild), AppColors::dark());
        QCOMPARE(AppColors::of(lightChild), AppColors::light());
        // The light theme's hairline is black at alpha 26.
        QCOMPARE(hairline(lightChild).name(QColor::HexArgb), QColor(0, 0, 0, 26).name(QColor::HexArgb));

        const auto provider = AppColors::fromProfile(map("{\"background\":\"#f0f0ff\",\"accent\":\"#ff8800\"}"));
        QVERIFY(provider);
        AppColors::setProviderPalette(provider);
        QCOMPARE(AppColors::of(darkChild), *provider);
        QCOMPARE(AppColors::of(lightChild), *provider);
        QCOMPARE(buildTheme(Brightness::dark).colors, *provider);
        QCOMPARE(buildTheme(Brightness::light).colors, *provider);
        // Brightness still follows the theme, not the (light) provider palette.
        QVERIFY(isDark(darkChild));
        QVERIFY(!isDark(lightChild));
        // hairline's second argument sets the alpha: 0.5·255 = 127.5, rounded to 128, on white
        // because the widget is still dark.
        QCOMPARE(hairline(darkChild, 0.5).name(QColor::HexArgb), QColor(255, 255, 255, 128).name(QColor::HexArgb));

        // Clearing the provider palette restores each theme's own built-in colours.
        AppColors::setProviderPalette(std::nullopt);
        QCOMPARE(AppColors::of(darkChild), AppColors::dark());
        QCOMPARE(buildTheme(Brightness::light).colors, AppColors::light());
    }

    // A built-in dark card has a gradient from #1A1A1A, no shadow and radius 20. A built-in light
    // card is flat on the light surface, with a shadow at alpha 10 and a border at round(0.05·255)
    // = 13.
    void premiumCardLook()
    {
        QWidget darkRoot, lightRoot;
        applyTheme(&darkRoot, buildTheme(Brightness::dark));
        applyTheme(&lightRoot, buildTheme(Brightness::light));
        auto box = premiumCard(&darkRoot);
        QVERIFY(box.gradient);
        QCOMPARE(box.gradient->first, QColor(0x1A, 0x1A, 0x1A));
        QVERIFY(!box.shadow);
        QCOMPARE(box.radius, 20.0);

        box = premiumCard(&lightRoot);
        QVERIFY(!box.gradient);
        QCOMPARE(box.fill, AppColors::light().surface);
        QVERIFY(box.shadow);
        QCOMPARE(box.shadow->color.alpha(), 10);
        QCOMPARE(box.border.alpha(), qRound(0.05 * 255));

        // With a provider palette, even the dark theme's card is flat on the provider's surface,
        // with neither gradient nor shadow.
        AppColors::setProviderPalette(AppColors::fromProfile(map("{\"accent\":\"#ff8800\",\"surface\":\"#202030\"}")));
        box = premiumCard(&darkRoot);
        QVERIFY(!box.gradient);
        QCOMPARE(box.fill.name(), QStringLiteral("#202030"));
        QVERIFY(!box.shadow);
    }
};

// QTEST_MAIN gives a widget application here, which QWidget needs.
QTEST_MAIN(TestAppColors)
#include "tst_app_colors.moc"
