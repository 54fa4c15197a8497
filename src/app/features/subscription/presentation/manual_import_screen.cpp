#include "features/subscription/presentation/manual_import_screen.h"

namespace kiv {

ManualImportScreen::ManualImportScreen(AppController *app, QWidget *parent) : QWidget(parent)
{
    Q_UNUSED(app);
}

QCoro::Task<std::optional<QString>> openManualImport(QWidget *place, AppController *app)
{
    Q_UNUSED(place);
    Q_UNUSED(app);
    co_return std::nullopt;
}

} // namespace kiv
