#pragma once
// When subscriptions update, and the hardware id.
#include "features/settings/presentation/settings_page.h"

namespace kiv {

class _SubscriptionsPage : public _Page
{
    Q_OBJECT
public:
    explicit _SubscriptionsPage(AppController *app, QWidget *parent = nullptr);

protected:
    QList<QWidget *> build() override;

private:
    void copyHwid();
};

} // namespace kiv
