#pragma once
// Names a shared library for QLibrary the way the loader finds it fastest.
class QLibrary;
class QString;

namespace kiv {

// "libcrypto.so.3" is given as "libcrypto", version 3: given the whole name,
// QLibrary first looks for "libcrypto.so.3.so" along every search path.
// Other names are given as they are.
void setLibraryName(QLibrary &lib, const QString &name);

} // namespace kiv
