#include "features/remote/presentation/update_dialog.h"

namespace kiv {

QCoro::Task<> showUpdateDialog(QWidget *place, AppController *app, RemoteRelease release)
{
    Q_UNUSED(place);
    Q_UNUSED(app);
    Q_UNUSED(release);
    co_return;
}

} // namespace kiv
