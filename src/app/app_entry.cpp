#include "app_entry.h"

#include <QCoreApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

namespace kiv {

QWidget *appMain(const QStringList &entryArgs)
{
    Q_UNUSED(entryArgs);
    auto *root = new QWidget;
    root->setObjectName(QStringLiteral("KivApp"));
    auto *layout = new QVBoxLayout(root);
    auto *label = new QLabel(QStringLiteral("kiv"), root);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
    return root;
}

void appRequestExit() { QCoreApplication::exit(0); }

} // namespace kiv
