#pragma once
// The renewal card of one subscription: expiring, expired, traffic low or out.
#include <QString>
#include <QWidget>

namespace kiv {

class AppController;

class RenewCard : public QWidget
{
    Q_OBJECT
public:
    RenewCard(AppController *app, QString subscriptionId, QWidget *parent = nullptr);
};

} // namespace kiv
