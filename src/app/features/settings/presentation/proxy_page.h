#pragma once
// The local SOCKS5 and HTTP proxy: ports, access from the local network, login.
#include "features/settings/presentation/settings_page.h"

namespace kiv {

class _ProxyPage : public _Page, private _Apply
{
    Q_OBJECT
public:
    explicit _ProxyPage(AppController *app, QWidget *parent = nullptr);

protected:
    QList<QWidget *> build() override;
};

} // namespace kiv
