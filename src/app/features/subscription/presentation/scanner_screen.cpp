#include "features/subscription/presentation/scanner_screen.h"

namespace kiv {

QCoro::Task<std::optional<QString>> openScanner(QWidget *place, AppController *app, bool tv)
{
    Q_UNUSED(place);
    Q_UNUSED(app);
    Q_UNUSED(tv);
    co_return std::nullopt;
}

} // namespace kiv
