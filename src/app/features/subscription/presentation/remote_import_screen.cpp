#include "features/subscription/presentation/remote_import_screen.h"

namespace kiv {

QCoro::Task<std::optional<QString>> openRemoteImport(QWidget *place, AppController *app, bool migration)
{
    Q_UNUSED(place);
    Q_UNUSED(app);
    Q_UNUSED(migration);
    co_return std::nullopt;
}

} // namespace kiv
