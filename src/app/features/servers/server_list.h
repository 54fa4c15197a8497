#pragma once
// The home screen's list: subscription sections with their server rows.
#include <QWidget>

namespace kiv {

class AppController;

class ServerList : public QWidget
{
    Q_OBJECT
public:
    explicit ServerList(AppController *app, QWidget *parent = nullptr);
};

} // namespace kiv
