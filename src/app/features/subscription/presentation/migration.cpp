#include "features/subscription/presentation/migration.h"

namespace kiv {

QCoro::Task<> sendMigration(QWidget *place, AppController *app)
{
    Q_UNUSED(place);
    Q_UNUSED(app);
    co_return;
}

QCoro::Task<> receiveMigration(QWidget *place, AppController *app)
{
    Q_UNUSED(place);
    Q_UNUSED(app);
    co_return;
}

} // namespace kiv
