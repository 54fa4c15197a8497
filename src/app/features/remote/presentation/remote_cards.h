#pragma once
// The update card and the service's announcements above the server list.
#include <QWidget>

namespace kiv {

class AppController;

class RemoteCards : public QWidget
{
    Q_OBJECT
public:
    explicit RemoteCards(AppController *app, QWidget *parent = nullptr);
};

} // namespace kiv
