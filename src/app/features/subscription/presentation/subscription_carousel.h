#pragma once
// The pager of subscription cards above the server list.
#include <QWidget>

namespace kiv {

class AppController;

class SubscriptionCarousel : public QWidget
{
    Q_OBJECT
public:
    explicit SubscriptionCarousel(AppController *app, QWidget *parent = nullptr);
};

} // namespace kiv
