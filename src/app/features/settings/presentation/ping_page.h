#pragma once
// How latency is measured.
#include "features/settings/presentation/settings_page.h"

namespace kiv {

class _PingPage : public _Page
{
    Q_OBJECT
public:
    explicit _PingPage(AppController *app, QWidget *parent = nullptr);

protected:
    QList<QWidget *> build() override;
};

} // namespace kiv
