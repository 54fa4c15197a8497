#pragma once
// Core log level, the log viewer and versions.
#include "features/settings/presentation/settings_page.h"

namespace kiv {

class _DiagnosticsPage : public _Page, private _Apply
{
    Q_OBJECT
public:
    explicit _DiagnosticsPage(AppController *app, QWidget *parent = nullptr);

protected:
    QList<QWidget *> build() override;
};

} // namespace kiv
