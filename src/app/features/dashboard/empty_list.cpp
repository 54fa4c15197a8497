/*
 * Builds the invitation shown in place of the server list: a title, a line of explanation and a
 * button that calls `onAdd`. They sit in a box no wider than kMaxWidth, held between two equal
 * stretches so the box stays centred both ways in whatever height the list area has.
 */
#include "features/dashboard/empty_list.h"

#include "core/i18n/l.h"
#include "core/widgets/primary_button.h"
#include "core/widgets/text_block.h"

#include <QVBoxLayout>

namespace kiv {

EmptyList::EmptyList(std::function<void()> onAdd, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("emptyList"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addStretch(1);
    auto *box = new QWidget(this);
    box->setMaximumWidth(kMaxWidth);
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(0);
    auto *title = new TextBlock(L::tr(QStringLiteral("Добавьте подписку")), TextStyle{24, 500, -0.4, 1.3, false}, box);
    title->setAlignment(Qt::AlignHCenter);
    column->addWidget(title);
    column->addSpacing(8);
    auto *body = new TextBlock(L::tr(QStringLiteral("Ссылку выдаёт ваш VPN-сервис. Серверы появятся здесь.")),
                               TextStyle{14, 400, 0.0, 1.45, true}, box);
    body->setAlignment(Qt::AlignHCenter);
    column->addWidget(body);
    column->addSpacing(24);
    auto *add = new PrimaryButton(L::tr(QStringLiteral("Добавить подписку")), std::move(onAdd), false, false, box);
    add->setObjectName(QStringLiteral("emptyAddButton"));
    column->addWidget(add);
    outer->addWidget(box, 0, Qt::AlignHCenter);
    outer->addStretch(1);
}

void EmptyList::setBottomInset(int inset)
{
    // Only the outer layout's bottom margin changes, and a negative inset counts as zero. The
    // stretches then centre the box in the space above the inset, clear of the dock.
    layout()->setContentsMargins(0, 0, 0, std::max(0, inset));
}

} // namespace kiv
