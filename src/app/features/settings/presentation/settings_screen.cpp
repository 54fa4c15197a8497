#include "features/settings/presentation/settings_screen.h"

namespace kiv {

QCoro::Task<> openSettings(QWidget *place, AppController *app)
{
    Q_UNUSED(place);
    Q_UNUSED(app);
    co_return;
}

} // namespace kiv
