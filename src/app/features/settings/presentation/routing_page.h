#pragma once
// Routing mode, the user's own rule lists, traffic switches and domain strategy.
#include "features/settings/presentation/settings_page.h"

#include <QStringList>

namespace kiv {

// One row that edits one rule list.
struct _RulesRow
{
    QString title;
    QStringList rules;
    std::function<void(AppSettings &, QStringList)> change;
};

class _RoutingPage : public _Page, private _Apply
{
    Q_OBJECT
public:
    explicit _RoutingPage(AppController *app, QWidget *parent = nullptr);

protected:
    QList<QWidget *> build() override;

private:
    QWidget *rulesRow(const _RulesRow &row);
};

} // namespace kiv
