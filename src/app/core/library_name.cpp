/*
 * Splits a name ending in ".so." and a whole number, such as "libcurl.so.4", into "libcurl" and 4
 * for QLibrary; other names pass whole.
 */
#include "core/library_name.h"

#include <QLibrary>
#include <QString>

namespace kiv {

void setLibraryName(QLibrary &lib, const QString &name)
{
    const qsizetype so = name.lastIndexOf(QLatin1String(".so."));
    bool numeric = false;
    const int version = so > 0 ? name.sliced(so + 4).toInt(&numeric) : 0;
    if (numeric)
        lib.setFileNameAndVersion(name.first(so), version);
    else
        lib.setFileName(name);
}

} // namespace kiv
