#include "features/servers/server_list.h"

namespace kiv {

ServerList::ServerList(AppController *app, QWidget *parent) : QWidget(parent)
{
    Q_UNUSED(app);
}

} // namespace kiv
