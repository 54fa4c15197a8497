/*
 * Turns starting at logon on or off by writing or removing "kiv.desktop" in the "autostart" folder
 * of the user's config home. `desktopEntryExec` quotes the executable path so that it is safe to
 * use as the entry's Exec value.
 */
#include "platform/auto_start.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace kiv::platform {

namespace {

// An explicit directory wins. XDG_CONFIG_HOME is used only when it is absolute; otherwise the
// default is ~/.config.
QString configHome(const QString &given)
{
    if (!given.isEmpty())
        return given;
    const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg))
        return xdg;
    return QDir::homePath() + QStringLiteral("/.config");
}

class XdgAutoStart final : public AutoStart
{
public:
    explicit XdgAutoStart(QString configDir) : m_configDir(std::move(configDir)) {}

    QCoro::Task<> setEnabled(bool on, QString executable) override
    {
        const QString dir = configHome(m_configDir) + QStringLiteral("/autostart");
        const QString path = dir + QStringLiteral("/kiv.desktop");
        if (!on) {
            // The result is ignored, so an entry that was already absent still counts as off.
            QFile::remove(path);
            co_return;
        }
        // A line break in the path would start a new key of the entry.
        if (executable.contains(QLatin1Char('\n')) || executable.contains(QLatin1Char('\r')) || !QDir().mkpath(dir))
            co_return;
        // QSaveFile writes to a temporary file and replaces the entry only on commit, so a
        // half-written entry is never left in place.
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            co_return;
        const QString entry = QStringLiteral("[Desktop Entry]\nType=Application\nName=kiv\nExec=") +
                              desktopEntryExec(executable) +
                              QStringLiteral("\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
        file.write(entry.toUtf8());
        file.commit();
    }

private:
    QString m_configDir;
};

} // namespace

// Example: /a b/k$v first becomes /a b/k\$v, then the backslash is doubled to /a b/k\\$v, and
// finally the whole text is wrapped in double quotes.
QString desktopEntryExec(const QString &executable)
{
    // Inside the quotes `"`, `` ` ``, `$` and `\` take a backslash; then the
    // string-value escaping doubles every backslash once more.
    QString quoted;
    for (const QChar c : executable) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    // A lone % would start a field code in Exec, so it is doubled.
    quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

std::shared_ptr<AutoStart> xdgAutoStart(QString configDir)
{
    return std::make_shared<XdgAutoStart>(std::move(configDir));
}

} // namespace kiv::platform
