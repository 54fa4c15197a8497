#pragma once
// The banner elements of an expanded section, made for the section that
// places them: above the rows the usage bar, the provider's banner, the
// announcement line and one row per provider notice; below them the lite links.
#include <QList>
#include <QString>

#include <optional>

class QWidget;

namespace kiv {

class AppController;
class Subscription;

struct SectionBannerInput
{
    // The usage bar is left out below the carousel and for the manual bucket.
    bool usageBar = true;
    // Empty: no announcement line.
    QString announceText;
    std::optional<QString> announceUrl;
    // The link of every notice row: the support address, else the web address.
    std::optional<QString> noticeUrl;
};

// In order, each a height-for-width widget; empty while none of the elements is built.
QList<QWidget *> sectionBanners(AppController *app, const Subscription &sub, const SectionBannerInput &input,
                                QWidget *parent);

// The row of provider links of a lite list; none while it is not built.
QWidget *sectionLiteLinks(AppController *app, const Subscription &sub, QWidget *parent);

} // namespace kiv
