#include "features/subscription/presentation/add_sheet.h"

namespace kiv {

QCoro::Task<> showAddSheet(QWidget *place, AppController *app)
{
    Q_UNUSED(place);
    Q_UNUSED(app);
    co_return;
}

} // namespace kiv
