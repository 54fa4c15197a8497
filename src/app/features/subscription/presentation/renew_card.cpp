#include "features/subscription/presentation/renew_card.h"

namespace kiv {

RenewCard::RenewCard(AppController *app, QString subscriptionId, QWidget *parent) : QWidget(parent)
{
    Q_UNUSED(app);
    Q_UNUSED(subscriptionId);
}

} // namespace kiv
