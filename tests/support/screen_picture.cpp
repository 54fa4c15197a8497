/*
 * Themes, sizes and shows a widget, spins the event loop a few rounds so pending work can finish,
 * then grabs it and saves it as a PNG. The file goes into the screens folder with a theme suffix
 * on its name.
 */
#include "screen_picture.h"

#include <QCoreApplication>
#include <QDir>
#include <QTest>
#include <QWidget>

namespace kiv::test {

QString screensDir()
{
    // KIV_SCREENS_DIR is fixed at build time; mkpath runs on every call and leaves an existing
    // folder as it is.
    const QString dir = QStringLiteral(KIV_SCREENS_DIR);
    QDir().mkpath(dir);
    return dir;
}

QImage saveScreen(QWidget *widget, QSize size, Brightness brightness, const QString &name)
{
    applyTheme(widget, buildTheme(brightness));
    widget->resize(size);
    if (!widget->isVisible())
        widget->show();
    // Layouts, deferred rebuilds and short entry animations.
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
        QTest::qWait(60);
    }
    const QImage image = widget->grab().toImage();
    const QString suffix = brightness == Brightness::dark ? QStringLiteral("-dark.png") : QStringLiteral("-light.png");
    image.save(screensDir() + QLatin1Char('/') + name + suffix);
    return image;
}

QImage saveScreens(QWidget *widget, QSize size, const QString &name)
{
    // Light goes first, so the widget is left in the dark theme.
    saveScreen(widget, size, Brightness::light, name);
    return saveScreen(widget, size, Brightness::dark, name);
}

} // namespace kiv::test
