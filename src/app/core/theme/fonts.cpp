#include "core/theme/fonts.h"

#include "core/theme/theme.h"

#include <QFontDatabase>
#include <QStringList>

namespace kiv {

bool registerAppFonts()
{
    static const bool registered = [] {
        bool any = false;
        for (const char *weight : {"Regular", "Medium", "SemiBold", "Bold"}) {
            const int id =
                QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/Inter-%1.otf").arg(QLatin1String(weight)));
            any = any || id >= 0;
        }
        return any;
    }();
    return registered && QFontDatabase::families().contains(QString::fromLatin1(kFontFamily));
}

} // namespace kiv
