#pragma once
// TLS hello fragmentation and Mux.
#include "features/settings/presentation/settings_page.h"

namespace kiv {

class TransportPage : public _Page, private _Apply
{
    Q_OBJECT
public:
    explicit TransportPage(AppController *app, QWidget *parent = nullptr);

protected:
    QList<QWidget *> build() override;
};

} // namespace kiv
