#include "runner/runner.h"

#include "app_entry.h"
#include "platform/notification_area.h"
#include "platform/single_instance.h"
#include "runner/first_frame.h"
#include "runner/main_window.h"

#ifdef KIV_TEST_BUILD
#include "runner/inspection.h"
#endif

#ifdef Q_OS_WIN
#include "runner/win/windows_entry.h"
#endif

#include <QApplication>
#include <QIcon>
#include <QTimer>

#include <memory>

#ifdef KIV_BENCH_BUILD
#include "runner/bench_exit.h"
#endif

namespace kiv::runner {

namespace {
constexpr auto kInstanceKey = "kiv-single-instance";

QString instanceKey()
{
    // Tests run their own instances side by side.
    const QByteArray k = qgetenv("KIV_INSTANCE_KEY");
    return k.isEmpty() ? QString::fromLatin1(kInstanceKey) : QString::fromUtf8(k);
}
} // namespace

QStringList entryArguments(int argc, char **argv)
{
#ifdef Q_OS_WIN
    // argv is in the ANSI code page there; the shell's own split keeps every character.
    Q_UNUSED(argc);
    Q_UNUSED(argv);
    return win::commandLineArguments();
#else
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    return args;
#endif
}

int run(int argc, char **argv)
{
#ifdef Q_OS_WIN
    win::setAppUserModelId();
#endif
    const QStringList args = entryArguments(argc, argv);
    QApplication qapp(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kiv"));
    QApplication::setOrganizationName(QStringLiteral("kiv"));
    // Hiding the last window is not leaving.
    QApplication::setQuitOnLastWindowClosed(false);

    // Whether this is the first instance is known before any window.
    platform::SingleInstance instance(instanceKey());
    if (!instance.claim()) {
        if (!args.isEmpty())
            platform::writeLinkHandoff(args.first());
        instance.raiseFirst();
        return 0;
    }

#ifdef Q_OS_WIN
    win::attachConsoleForDebugging();
    win::ComApartment com;
#endif
    std::unique_ptr<platform::NotificationArea> tray;
    MainWindow window(nullptr, [] { appRequestExit(); });

    QWidget *root = appMain(args);
    if (!root)
        return 1;
    window.setContent(root);
#ifdef KIV_TEST_BUILD
    std::unique_ptr<Inspection> inspection;
#endif
    // The first frame waits on nothing it does not draw: answering later
    // starts, the icon, the tray and the application's start-up follow it.
    afterFirstFrame(&window, [&] {
        QObject::connect(&instance, &platform::SingleInstance::raiseRequested, &window, &MainWindow::bringToFront);
        instance.serve();
        const QIcon icon(QStringLiteral(":/kiv/icon.svg"));
        QApplication::setWindowIcon(icon);
        tray = platform::makeSystemNotificationArea(icon);
        window.setTray(tray.get());
#ifdef KIV_TEST_BUILD
        inspection = std::make_unique<Inspection>(&window, tray.get());
#endif
        appStart();
    });
#ifdef KIV_BENCH_BUILD
    bench::installExitHook(&window);
#endif
    window.show();
    return QApplication::exec();
}

} // namespace kiv::runner
