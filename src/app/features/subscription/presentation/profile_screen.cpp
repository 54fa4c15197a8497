#include "features/subscription/presentation/profile_screen.h"

namespace kiv {

QCoro::Task<> openProfile(QWidget *place, AppController *app)
{
    Q_UNUSED(place);
    Q_UNUSED(app);
    co_return;
}

} // namespace kiv
