/*
 * Declares the DNS settings page and the coroutine that lets the user choose the secure resolver.
 */
#pragma once
// Resolvers and IPv6.
#include "features/settings/presentation/settings_page.h"

namespace kiv {

class _DnsPage : public _Page, private _Apply
{
    Q_OBJECT
public:
    explicit _DnsPage(AppController *app, QWidget *parent = nullptr);

protected:
    QList<QWidget *> build() override;

private:
    QCoro::Task<> _chooseSecureDns();
};

} // namespace kiv
