#pragma once
// How and when the program connects, the connection mode and the TUN MTU.
#include "features/settings/presentation/settings_page.h"

namespace kiv {

class _ConnectionPage : public _Page, private _Apply
{
    Q_OBJECT
public:
    explicit _ConnectionPage(AppController *app, QWidget *parent = nullptr);

protected:
    QList<QWidget *> build() override;
};

} // namespace kiv
