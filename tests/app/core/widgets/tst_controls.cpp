/*
 * Checks the shared widgets by building each one, showing some, clicking or keying into them with
 * QTest, and reading back state, sizes, colours or pixels. Text painting is compared pixel for
 * pixel between the cached WrappedText and the one-shot paintWrapped, and line breaks are checked
 * by scanning bands of a rendered image. Rows report taps through callbacks instead of changing
 * themselves, so the tests check the requested value apart from the shown one. QTEST_MAIN is used
 * because widgets need a full QApplication.
 */
#include "core/theme/app_colors.h"
#include "core/theme/theme.h"
#include "core/widgets/frosted.h"
#include "core/widgets/primary_button.h"
#include "core/widgets/pulse_dot.h"
#include "core/widgets/row_group.h"
#include "core/widgets/setting_row.h"
#include "core/widgets/switch_row.h"
#include "core/widgets/text_paint.h"
#include "core/widgets/toggle_switch.h"
#include "core/widgets/value_text.h"

#include <QFontMetricsF>
#include <QImage>
#include <QLayout>
#include <QPainter>
#include <QTest>

#include <cmath>
#include <functional>

using namespace kiv;

class TestControls : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Text laid out once and set again with another text, width or line
    // limit paints and measures as that text laid out afresh.
    void wrappedTextLaidOutAgainWhenChanged_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<double>("beforeWidth");
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("width");
        QTest::addColumn<int>("maxLines");
        // One long sentence is reused so that the narrower, wider and line-limit rows differ only
        // in layout, not in text.
        const QString longText =
            QStringLiteral("Подписка обновлена: добавлено двенадцать серверов, три сервера больше не предлагаются");
        QTest::newRow("other text") << QStringLiteral("Пинг обновлён") << 200.0 << longText << 200.0 << 0;
        QTest::newRow("narrower") << longText << 400.0 << longText << 150.0 << 0;
        QTest::newRow("wider") << longText << 150.0 << longText << 400.0 << 0;
        QTest::newRow("line limit") << longText << 150.0 << longText << 150.0 << 2;
        QTest::newRow("emptied") << longText << 150.0 << QString() << 150.0 << 0;
    }
    void wrappedTextLaidOutAgainWhenChanged()
    {
        QFETCH(QString, before);
        QFETCH(double, beforeWidth);
        QFETCH(QString, text);
        QFETCH(double, width);
        QFETCH(int, maxLines);
        const TextStyle style = text_styles::bodyMedium;
        // Renders into a fresh white 420x200 image so that two paints can be compared pixel for
        // pixel.
        const auto picture = [](const std::function<void(QPainter &)> &paint) {
            QImage image(420, 200, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::white);
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing);
            paint(p);
            return image;
        };
        text::WrappedText laid;
        laid.set(before, style, beforeWidth);
        // Painting once at the old settings builds whatever layout is kept, so the next set must
        // discard it rather than reuse it.
        picture([&](QPainter &p) { laid.paint(p, QRectF(5, 5, beforeWidth, 190), Qt::black); });
        laid.set(text, style, width, maxLines);
        // Height after the change must equal a fresh measurement with the same text, width and
        // limit.
        QCOMPARE(laid.height(), text::wrappedHeight(text, style, width, maxLines));
        const QRectF box(5, 5, width, 190);
        const QImage cached = picture([&](QPainter &p) { laid.paint(p, box, Qt::black); });
        const QImage fresh =
            picture([&](QPainter &p) { text::paintWrapped(p, box, text, style, Qt::black, Qt::AlignLeft, maxLines); });
        // Exact image equality: any stale line break or line count would change some pixels.
        QCOMPARE(cached, fresh);
    }

    // A line feed starts a new line, an empty one between paragraphs included;
    // each line is drawn in its own band, not run into the one before.
    void lineBreaksAreKept_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("lines");
        QTest::addColumn<int>("maxLines");
        QTest::newRow("two lines") << QStringLiteral("Ошибка ядра\nпорт 10808 занят") << 2 << 0;
        QTest::newRow("paragraphs") << QStringLiteral("Первый абзац.\n\nВторой абзац.") << 3 << 0;
        QTest::newRow("carriage return and feed") << QStringLiteral("один\r\nдва") << 2 << 0;
        QTest::newRow("cut at the limit") << QStringLiteral("один\nдва\nтри") << 2 << 2;
    }
    // Height must be exactly lines times the line height. For example, "Первый абзац.\n\nВторой
    // абзац." is 3 lines with band 1 empty, and three lines cut at a limit of 2 give 2 bands.
    void lineBreaksAreKept()
    {
        QFETCH(QString, text);
        QFETCH(int, lines);
        QFETCH(int, maxLines);
        const TextStyle style = text_styles::bodyMedium;
        const double line = text::lineHeight(style);
        QCOMPARE(text::wrappedHeight(text, style, 400, maxLines), lines * line);
        QImage image(420, int(std::ceil(lines * line)) + 10, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        {
            QPainter p(&image);
            text::paintWrapped(p, QRectF(5, 5, 400, lines * line), text, style, Qt::black, Qt::AlignLeft, maxLines);
        }
        // A band counts as inked if any pixel in its rows is darker than mid-grey, so text run
        // into the empty band would show up there.
        const auto inked = [&](int band) {
            for (int y = 5 + int(band * line); y < 5 + int((band + 1) * line); ++y)
                for (int x = 0; x < image.width(); ++x)
                    if (qGray(image.pixel(x, y)) < 128)
                        return true;
            return false;
        };
        for (int band = 0; band < lines; ++band) {
            // Only the paragraph row has an empty band, its second.
            const bool empty = text.contains(QLatin1String("\n\n")) && band == 1;
            QCOMPARE(inked(band), !empty);
        }
    }

    void switchRowAsksForTheOpposite_data()
    {
        QTest::addColumn<bool>("value");
        QTest::addColumn<bool>("onSwitch");
        QTest::newRow("row tap when on") << true << false;
        QTest::newRow("row tap when off") << false << false;
        QTest::newRow("switch when on") << true << true;
        QTest::newRow("switch when off") << false << true;
    }
    // Tapping the row at x 30 or tapping the switch itself must each call back once with the
    // opposite of the current value.
    void switchRowAsksForTheOpposite()
    {
        QFETCH(bool, value);
        QFETCH(bool, onSwitch);
        QList<bool> calls;
        SwitchRow row(QStringLiteral("Авто"), QStringLiteral("sub"), value, [&](bool v) { calls.append(v); });
        row.resize(400, 64);
        row.show();
        QCOMPARE(row.toggle()->value(), value);
        if (onSwitch)
            QTest::mouseClick(row.toggle(), Qt::LeftButton);
        else
            QTest::mouseClick(&row, Qt::LeftButton, {}, QPoint(30, row.height() / 2));
        QCOMPARE(calls, QList<bool>{!value});
        // The row shows what its owner sets, not what was asked.
        QCOMPARE(row.toggle()->value(), value);
        // Only setChecked moves the switch.
        row.setChecked(!value);
        QCOMPARE(row.toggle()->value(), !value);
    }

    // A row with onTap answers both a click and Return, counting 2, and takes strong focus; a
    // title-only row takes no focus and still asks for at least 56 pixels of height.
    void settingRowTapAndKeyboard()
    {
        int taps = 0;
        SettingRowSpec spec;
        spec.title = QStringLiteral("Язык");
        spec.onTap = [&] { ++taps; };
        SettingRow row(spec);
        row.resize(400, 56);
        row.show();
        QTest::mouseClick(&row, Qt::LeftButton, {}, QPoint(200, 28));
        QTest::keyClick(&row, Qt::Key_Return);
        QCOMPARE(taps, 2);
        QCOMPARE(row.focusPolicy(), Qt::StrongFocus);

        SettingRow inert(SettingRowSpec{QStringLiteral("Версия")});
        QCOMPARE(inert.focusPolicy(), Qt::NoFocus);
        QVERIFY(inert.heightForWidth(400) >= 56);
    }

    // A long value is capped at kMaxValueWidth and elided with U+2026 so that it fits when
    // measured in the value font; a short value is shown whole in a narrower rect.
    void settingRowLongValueIsCut()
    {
        SettingRowSpec spec;
        spec.title = QStringLiteral("DNS");
        spec.value = QStringLiteral("https://very-long-resolver-name.example/dns-query?with=parameters");
        spec.chevron = true;
        SettingRow row(spec);
        row.resize(420, 56);
        QCOMPARE(row.valueRect().width(), double(SettingRow::kMaxValueWidth));
        const QString shown = row.shownValue();
        QVERIFY(shown.endsWith(QChar(0x2026)));
        QVERIFY(QFontMetricsF(TextStyle{14, 400, 0, 1.45, true}.font()).horizontalAdvance(shown) <=
                SettingRow::kMaxValueWidth);

        spec.value = QStringLiteral("ru");
        SettingRow shortRow(spec);
        shortRow.resize(420, 56);
        QCOMPARE(shortRow.shownValue(), QStringLiteral("ru"));
        QVERIFY(shortRow.valueRect().width() < SettingRow::kMaxValueWidth);
    }

    // Colours come from the row's own theme lookup: danger for destructive rows and the primary
    // text colour otherwise.
    void destructiveRowTitleInDanger()
    {
        SettingRowSpec spec;
        spec.title = QStringLiteral("Удалить");
        spec.destructive = true;
        SettingRow row(spec);
        QCOMPARE(row.titleColour(), AppColors::of(&row).danger);
        spec.destructive = false;
        SettingRow plain(spec);
        QCOMPARE(plain.titleColour(), AppColors::of(&plain).textPrimary);
    }

    // This button is built in the state that setBusy(false) later clears; until then neither
    // clicks nor Space run the action, and isActive is false.
    void busyButtonIgnoresTaps()
    {
        int presses = 0;
        PrimaryButton button(
            QStringLiteral("Готово"), [&] { ++presses; }, false, true);
        button.resize(300, 56);
        button.show();
        QVERIFY(!button.isActive());
        QTest::mouseClick(&button, Qt::LeftButton);
        QTest::keyClick(&button, Qt::Key_Space);
        QCOMPARE(presses, 0);
        button.setBusy(false);
        QTest::mouseClick(&button, Qt::LeftButton);
        QCOMPARE(presses, 1);

        // A button with only a label has nothing to run, yet it still reports the label to
        // accessibility and has a height of 56.
        PrimaryButton idle(QStringLiteral("Готово"));
        QVERIFY(!idle.isActive());
        QTest::mouseClick(&idle, Qt::LeftButton); // no action: nothing to run, no crash
        QCOMPARE(idle.accessibleName(), QStringLiteral("Готово"));
        QCOMPARE(idle.height(), 56);
    }

    // The rows show split cutting at the last blank, with the value before it and the unit after
    // it plus the suffix; with no blank the whole text is the value and the suffix alone is the
    // unit, and "1 234 ГБ" keeps "1 234" whole.
    void valueTextSplit_data()
    {
        QTest::addColumn<QString>("formatted");
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("unit");
        QTest::newRow("rate") << "1.5 МБ"
                              << "/с"
                              << "1.5"
                              << "МБ/с";
        QTest::newRow("bytes") << "512 Б"
                               << "/с"
                               << "512"
                               << "Б/с";
        QTest::newRow("no blank") << "00:12:05"
                                  << ""
                                  << "00:12:05"
                                  << "";
        QTest::newRow("no blank with suffix") << "∞"
                                              << "/с"
                                              << "∞"
                                              << "/с";
        QTest::newRow("last blank splits") << "1 234 ГБ"
                                           << ""
                                           << "1 234"
                                           << "ГБ";
    }
    void valueTextSplit()
    {
        QFETCH(QString, formatted);
        QFETCH(QString, suffix);
        QFETCH(QString, value);
        QFETCH(QString, unit);
        const auto parts = ValueText::split(formatted, suffix);
        QCOMPARE(parts.value, value);
        QCOMPARE(parts.unit, unit);
    }

    // Dividers go only between rows, so n rows give 2n - 1 layout items.
    void rowGroupPutsDividersBetweenRows()
    {
        RowGroup group({new SettingRow(SettingRowSpec{QStringLiteral("a")}),
                        new SettingRow(SettingRowSpec{QStringLiteral("b")}),
                        new SettingRow(SettingRowSpec{QStringLiteral("c")})});
        QCOMPARE(group.rows().size(), 3);
        // Three rows and two dividers.
        QCOMPARE(group.layout()->count(), 5);
    }

    // A red filled widget under a dark-themed page lets the test measure how much of it shows
    // through the frosted panel.
    void frostedTintsWhatLiesUnder()
    {
        QWidget page;
        page.resize(300, 200);
        applyTheme(&page, buildTheme(Brightness::dark));
        auto *under = new QWidget(&page);
        under->setGeometry(page.rect());
        under->setAutoFillBackground(true);
        QPalette red;
        red.setColor(QPalette::Window, QColor(255, 0, 0));
        under->setPalette(red);
        // Created after the red widget, so it stacks above it.
        auto *frosted = new Frosted(nullptr, 28, &page);
        frosted->setGeometry(page.rect());
        const QImage shot = page.grab().toImage();
        const QColor mid = shot.pixelColor(frosted->panelRect().center());
        // Surface #141416 at 0.72 over red: reddish, far from both.
        QVERIFY2(mid.red() > 60 && mid.red() < 120, qPrintable(mid.name()));
        QVERIFY(mid.green() < 40);
        // Outside the panel's corner the page shows through untouched.
        QCOMPARE(shot.pixelColor(1, 1).red(), 255);
    }

    // The dot starts pulsing when its parent is shown and stops when the parent is hidden, and its
    // size stays fixed at 14x14.
    void pulseDotRunsOnlyWhileShown()
    {
        QWidget parent;
        auto *dot = new PulseDot(&parent);
        QVERIFY(!dot->isPulsing());
        parent.show();
        QVERIFY(dot->isPulsing());
        parent.hide();
        QVERIFY(!dot->isPulsing());
        QCOMPARE(dot->size(), QSize(14, 14));
    }
};

QTEST_MAIN(TestControls)
#include "tst_controls.moc"
