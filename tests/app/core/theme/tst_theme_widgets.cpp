// The standard widgets the screens use take the theme's colours, in both
// themes and after a switch from one to the other.
#include "core/theme/field_style.h"
#include "core/theme/fonts.h"
#include "core/theme/theme.h"

#include "screen_picture.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTest>
#include <QTextBrowser>
#include <QToolTip>
#include <QVBoxLayout>

using namespace kiv;

namespace {

// A glyph that fills its box, so the middle of the label is the text colour.
const QString kBlock = QStringLiteral("█████");

// Sum of the absolute red, green and blue differences, from 0 to 765; alpha is ignored. The checks
// below treat under 12 as the same colour.
int distance(const QColor &a, const QColor &b)
{
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

// The colour most often seen inside `box` of `image`, and the one farthest from it.
std::pair<QColor, QColor> dominantAndInk(const QImage &image, const QRect &box)
{
    QHash<QRgb, int> counts;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x)
            ++counts[image.pixel(x, y) | 0xFF000000u];
    QRgb dominant = 0;
    int best = -1;
    // On a tie the winner depends on QHash iteration order, which is unspecified.
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > best) {
            best = it.value();
            dominant = it.key();
        }
    QRgb ink = dominant;
    int far = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        const int d = distance(QColor(it.key()), QColor(dominant));
        // Colours seen three times or fewer are skipped, so stray edge pixels cannot pass for ink.
        // If no other colour qualifies, ink equals the dominant colour.
        if (d > far && it.value() > 3) {
            far = d;
            ink = it.key();
        }
    }
    return {QColor(dominant), QColor(ink)};
}

} // namespace

class TestThemeWidgets : public QObject
{
    Q_OBJECT

    struct Page
    {
        // Owns every widget below through parenting; the other members are plain pointers into
        // that tree.
        QWidget root;
        QLabel *label;
        QLineEdit *line;
        QPlainTextEdit *plain;
        QTextBrowser *browser;
        QScrollArea *scroll;
        QLabel *inner;
    };

    // Each widget shows the block glyphs at 28 px, so the text colour covers a large share of its
    // box.
    static std::unique_ptr<Page> makePage()
    {
        auto page = std::make_unique<Page>();
        auto *column = new QVBoxLayout(&page->root);
        QFont big = text_styles::bodyMedium.font();
        big.setPixelSize(28);
        // Made without a parent; adding it to the layout reparents it to root.
        page->label = new QLabel(kBlock);
        page->label->setFont(big);
        // Plain text keeps the label from treating the glyphs as rich text.
        page->label->setTextFormat(Qt::PlainText);
        page->line = new QLineEdit(kBlock);
        page->line->setFont(big);
        page->plain = new QPlainTextEdit(kBlock);
        page->plain->setFont(big);
        page->browser = new QTextBrowser;
        page->browser->setPlainText(kBlock);
        page->browser->setFont(big);
        page->scroll = new QScrollArea;
        page->inner = new QLabel(kBlock);
        page->inner->setFont(big);
        page->scroll->setWidget(page->inner);
        // The inner label fills the viewport, so its box shows the background the scroll area
        // gives its content.
        page->scroll->setWidgetResizable(true);
        for (QWidget *w : {static_cast<QWidget *>(page->label), static_cast<QWidget *>(page->line),
                           static_cast<QWidget *>(page->plain), static_cast<QWidget *>(page->browser),
                           static_cast<QWidget *>(page->scroll)}) {
            // At least 80 px high, so the box left after the 4-pixel inset still has room for text
            // and background.
            w->setMinimumHeight(80);
            column->addWidget(w);
        }
        return page;
    }

    static QRect boxIn(const QWidget *w, const QWidget *root)
    {
        // Maps into root's coordinates, since the grabbed image is of root, then trims 4 px per
        // side to skip frames. A 400×80 widget gives a 392×72 box.
        return QRect(w->mapTo(root, QPoint(0, 0)), w->size()).adjusted(4, 4, -4, -4);
    }

private Q_SLOTS:
    // Fonts are registered once, before any slot builds its page, so bodyMedium resolves to the
    // app's font.
    void initTestCase() { registerAppFonts(); }

    void widgetsTakeTheThemeColours_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("afterSwitch");
        QTest::newRow("light") << false << false;
        QTest::newRow("dark") << true << false;
        QTest::newRow("light after dark") << false << true;
        QTest::newRow("dark after light") << true << true;
    }

    void widgetsTakeTheThemeColours()
    {
        QFETCH(bool, dark);
        QFETCH(bool, afterSwitch);
        auto page = makePage();
        const Brightness want = dark ? Brightness::dark : Brightness::light;
        const Brightness other = dark ? Brightness::light : Brightness::dark;
        // The page is first rendered in the other brightness, so the checks below see widgets
        // recoloured by a switch rather than polished for the first time.
        if (afterSwitch)
            test::saveScreen(&page->root, QSize(480, 520), other, QStringLiteral("theme-widgets-before"));
        const QString name = QStringLiteral("theme-widgets") + (afterSwitch ? QStringLiteral("-switched") : QString());
        const QImage image = test::saveScreen(&page->root, QSize(480, 520), want, name);
        const AppColors c = dark ? AppColors::dark() : AppColors::light();

        struct Expect
        {
            const char *what;
            QWidget *widget;
            QColor background;
        };
        // Inputs are expected on the surface colour; the label and the scroll area's content on
        // the window background.
        const Expect expects[] = {
            {"label", page->label, c.background},       {"line edit", page->line, c.surface},
            {"plain text", page->plain, c.surface},     {"text browser", page->browser, c.surface},
            {"scroll area", page->inner, c.background},
        };
        for (const Expect &e : expects) {
            const auto [ground, ink] = dominantAndInk(image, boxIn(e.widget, &page->root));
            QVERIFY2(distance(ground, e.background) < 12,
                     qPrintable(QStringLiteral("%1 background %2").arg(QLatin1String(e.what), ground.name())));
            // Text is looser than background (40 against 12) because glyph edges blend into the
            // ground.
            QVERIFY2(distance(ink, c.textPrimary) < 40,
                     qPrintable(QStringLiteral("%1 text %2").arg(QLatin1String(e.what), ink.name())));
        }
    }

    // Only the inputs go through the style-sheet style: an input added after
    // the theme takes it too, its own rules win over the theme's and outlive
    // a switch, and widgets that paint themselves keep the plain style.
    void inputsStyledOnTheirOwn()
    {
        auto page = makePage();
        test::saveScreen(&page->root, QSize(480, 520), Brightness::light, QStringLiteral("theme-widgets-inputs"));
        // The theme puts no style sheet on root.
        QVERIFY(page->root.styleSheet().isEmpty());
        const auto styleOf = [](const QWidget *w) { return QByteArray(w->style()->metaObject()->className()); };
        QCOMPARE_NE(styleOf(page->label), QByteArray("QStyleSheetStyle"));
        QCOMPARE(styleOf(page->line), QByteArray("QStyleSheetStyle"));

        // Added after the theme was applied, with no sheet of its own.
        auto *later = new QLineEdit(kBlock, &page->root);
        QFont big = text_styles::bodyMedium.font();
        big.setPixelSize(28);
        later->setFont(big);
        later->setGeometry(0, 0, 240, 80);
        auto *own = new QLineEdit(kBlock, &page->root);
        own->setFont(big);
        own->setGeometry(240, 0, 240, 80);
        // Its own rule paints it red; the loop checks that this survives both themes.
        setFieldRules(own, QStringLiteral("QLineEdit { background: rgb(200, 0, 0); }"));
        later->show();
        own->show();
        for (const Brightness b : {Brightness::light, Brightness::dark}) {
            const QImage image =
                test::saveScreen(&page->root, QSize(480, 520), b, QStringLiteral("theme-widgets-inputs-added"));
            const AppColors c = b == Brightness::dark ? AppColors::dark() : AppColors::light();
            QVERIFY2(distance(dominantAndInk(image, boxIn(later, &page->root)).first, c.surface) < 12,
                     "an input added after the theme");
            QVERIFY2(distance(dominantAndInk(image, boxIn(own, &page->root)).first, QColor(200, 0, 0)) < 12,
                     "an input's own rules");
        }
    }

    // A screen's own sheet hands its widgets the palette of the theme in
    // effect when they were polished: a switch gives them the new one.
    void ownSheetFollowsASwitch()
    {
        auto page = makePage();
        page->scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
        // Taller than the viewport, with the bar always on, so the vertical bar exists and is
        // polished in every pass.
        page->inner->setMinimumHeight(400);
        page->scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        // Dark, light, dark: each direction of the switch is checked once.
        for (const Brightness b : {Brightness::dark, Brightness::light, Brightness::dark}) {
            test::saveScreen(&page->root, QSize(480, 520), b, QStringLiteral("theme-widgets-own-sheet"));
            const QPalette want = buildTheme(b).palette;
            const QPalette bar = page->scroll->verticalScrollBar()->palette();
            // The bar must carry the window, button and base colours of the theme just applied.
            for (const QPalette::ColorRole role : {QPalette::Window, QPalette::Button, QPalette::Base})
                QCOMPARE(bar.color(role), want.color(role));
        }
    }

    void toolTipTakesTheTheme_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }

    void toolTipTakesTheTheme()
    {
        QFETCH(bool, dark);
        auto page = makePage();
        test::saveScreen(&page->root, QSize(480, 520), dark ? Brightness::dark : Brightness::light,
                         QStringLiteral("theme-widgets-tooltip-page"));
        QToolTip::showText(page->label->mapToGlobal(QPoint(10, 10)), QStringLiteral("tip  █  tip"), page->label);
        QWidget *tip = nullptr;
        // Polls the top-level widgets until a visible one of class QTipLabel, the widget QToolTip
        // shows, appears.
        QTRY_VERIFY((tip = [] {
                        for (QWidget *w : QApplication::topLevelWidgets())
                            if (w->inherits("QTipLabel") && w->isVisible())
                                return w;
                        return static_cast<QWidget *>(nullptr);
                    }()) != nullptr);
        const QImage image = tip->grab().toImage();
        image.save(test::screensDir() +
                   (dark ? QStringLiteral("/theme-tooltip-dark.png") : QStringLiteral("/theme-tooltip-light.png")));
        const AppColors c = dark ? AppColors::dark() : AppColors::light();
        // Trims 2 px per side so the frame does not count toward the dominant colour.
        const auto [ground, ink] = dominantAndInk(image, image.rect().adjusted(2, 2, -2, -2));
        QVERIFY2(distance(ground, c.surface) < 12, qPrintable(ground.name()));
        QVERIFY2(distance(ink, c.textPrimary) < 60, qPrintable(ink.name()));
        // Framed by the theme's border colour, not in the text colour the
        // plain style frames a tip with.
        const QColor edge = image.pixelColor(0, image.height() / 2);
        QVERIFY2(distance(edge, c.textPrimary) > 100, qPrintable(edge.name()));
        // Hides the tip so it does not stay on screen into the next row.
        QToolTip::hideText();
    }
};

// A full widget application, needed for the pages and the tooltip.
QTEST_MAIN(TestThemeWidgets)
#include "tst_theme_widgets.moc"
