#pragma once
// A short notice from a screen: posted through the notice service of the
// host that holds `place`.
#include <QString>

class QWidget;

namespace kiv {

// Success without action, or an error when `isError`. Does nothing when
// `place` is not inside a notice host.
void toast(const QWidget *place, const QString &text, bool isError = false);

} // namespace kiv
