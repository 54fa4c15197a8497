/*
 * Decides whether the desktop is dark. On Windows it reads the user's AppsUseLightTheme registry
 * value; elsewhere it asks gsettings for GNOME's color-scheme first and falls back to the GTK
 * theme name. A source that cannot answer yields none rather than a guess.
 */
#include "platform/color_scheme.h"

#include <QSettings>

namespace kiv::platform {

std::optional<bool> readGnomeScheme(const QByteArray &colorScheme, const QByteArray &gtkTheme)
{
    const QByteArray scheme = colorScheme.trimmed();
    // gsettings prints strings inside single quotes, so the quotes are part of the compared text.
    if (scheme == "'prefer-dark'")
        return true;
    if (scheme == "'prefer-light'")
        return false;
    // Any other scheme, such as 'default', leaves the decision to the theme name.
    const QByteArray theme = gtkTheme.trimmed().toLower();
    if (theme.isEmpty())
        return std::nullopt;
    // Example: "'Adwaita-dark'" lowercased ends with "-dark'" and gives true; "'Adwaita'" gives
    // false.
    return theme.endsWith("-dark'") || theme.endsWith("-dark");
}

QCoro::Task<std::optional<bool>> probeSystemDark(std::shared_ptr<ToolRunner> tools)
{
#ifdef Q_OS_WIN
    Q_UNUSED(tools);
    QSettings personalize(
        QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize"),
        QSettings::NativeFormat);
    const QVariant light = personalize.value(QStringLiteral("AppsUseLightTheme"));
    if (!light.isValid())
        co_return std::nullopt;
    // A value of 0 means apps use the dark theme.
    co_return light.toInt() == 0;
#else
    if (!tools)
        co_return std::nullopt;
    const QStringList schemeArgs{QStringLiteral("get"), QStringLiteral("org.gnome.desktop.interface"),
                                 QStringLiteral("color-scheme")};
    const ToolResult scheme = co_await tools->run(QStringLiteral("gsettings"), schemeArgs);
    if (scheme.ran && scheme.exitCode == 0) {
        // An unmatched scheme gives none here, so the theme is asked next.
        if (auto dark = readGnomeScheme(scheme.out, QByteArray()))
            co_return dark;
    }
    const QStringList themeArgs{QStringLiteral("get"), QStringLiteral("org.gnome.desktop.interface"),
                                QStringLiteral("gtk-theme")};
    const ToolResult theme = co_await tools->run(QStringLiteral("gsettings"), themeArgs);
    if (!theme.ran || theme.exitCode != 0)
        co_return std::nullopt;
    co_return readGnomeScheme(QByteArray(), theme.out);
#endif
}

} // namespace kiv::platform
