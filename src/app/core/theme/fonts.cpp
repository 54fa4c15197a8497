#include "core/theme/fonts.h"

#include "core/memory_pages.h"
#include "core/theme/theme.h"

#include <QByteArray>
#include <QFontDatabase>
#include <QResource>
#include <QStringList>
#include <QtConcurrent/QtConcurrentRun>

#ifdef Q_OS_LINUX
#include <dlfcn.h>
#endif

namespace kiv {

namespace {

// Registering a face reads through it to list its family and characters, and
// what it read stays mapped; drawing reads back only what it draws with. Only
// bytes mapped from a program file are let go: the file keeps them, and a
// later read maps them again.
void releaseRegisteredBytes(const uchar *data, qint64 size)
{
#ifdef Q_OS_LINUX
    Dl_info info;
    if (dladdr(data, &info))
        releasePages(data, qsizetype(size));
#else
    Q_UNUSED(data);
    Q_UNUSED(size);
#endif
}

int addFont(const QString &path)
{
    // The resource's own bytes rather than a heap copy of each file: the font
    // database keeps what it is given for the life of the program.
    const QResource resource(path);
    if (resource.isValid() && resource.compressionAlgorithm() == QResource::NoCompression && resource.data()) {
        const int id = QFontDatabase::addApplicationFontFromData(
            QByteArray::fromRawData(reinterpret_cast<const char *>(resource.data()), qsizetype(resource.size())));
        releaseRegisteredBytes(resource.data(), resource.size());
        return id;
    }
    return QFontDatabase::addApplicationFont(path);
}

} // namespace

bool registerAppFonts()
{
    static const bool registered = [] {
        bool any = false;
        for (const char *weight : {"Regular", "Medium", "SemiBold", "Bold"}) {
            const int id = addFont(QStringLiteral(":/fonts/Inter-%1.otf").arg(QLatin1String(weight)));
            // Our own family, without listing every font of the system.
            any = any ||
                  (id >= 0 && QFontDatabase::applicationFontFamilies(id).contains(QString::fromLatin1(kFontFamily)));
        }
        return any;
    }();
    return registered || QFontDatabase::families().contains(QString::fromLatin1(kFontFamily));
}

QFuture<void> prepareFontsOnWorker()
{
    static const QFuture<void> prepared = QtConcurrent::run([] {
        QFontDatabase::families();
        registerAppFonts();
    });
    return prepared;
}

QFont monoFont(int pixelSize)
{
    static const bool registered = [] {
        const int id = addFont(QStringLiteral(":/fonts/DejaVuSansMono.ttf"));
        return id >= 0;
    }();
    Q_UNUSED(registered);
    QFont f(QString::fromLatin1(kMonoFamily));
    f.setStyleHint(QFont::Monospace);
    f.setFixedPitch(true);
    f.setPixelSize(pixelSize);
    return f;
}

} // namespace kiv
