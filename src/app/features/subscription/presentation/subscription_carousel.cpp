#include "features/subscription/presentation/subscription_carousel.h"

namespace kiv {

SubscriptionCarousel::SubscriptionCarousel(AppController *app, QWidget *parent) : QWidget(parent)
{
    Q_UNUSED(app);
}

} // namespace kiv
