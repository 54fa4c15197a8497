#include "core/theme/fonts.h"

#include "core/theme/theme.h"

#include <QByteArray>
#include <QFontDatabase>
#include <QResource>
#include <QStringList>

namespace kiv {

namespace {

int addFont(const QString &path)
{
    // The resource's own bytes rather than a heap copy of each file: the font
    // database keeps what it is given for the life of the program.
    const QResource resource(path);
    if (resource.isValid() && resource.compressionAlgorithm() == QResource::NoCompression && resource.data())
        return QFontDatabase::addApplicationFontFromData(
            QByteArray::fromRawData(reinterpret_cast<const char *>(resource.data()), qsizetype(resource.size())));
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
