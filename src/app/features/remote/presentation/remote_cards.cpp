#include "features/remote/presentation/remote_cards.h"

namespace kiv {

RemoteCards::RemoteCards(AppController *app, QWidget *parent) : QWidget(parent)
{
    Q_UNUSED(app);
}

} // namespace kiv
