/*
 * Builds the banner widgets of an expanded section in display order, each under `parent`, and
 * drops any element that would draw nothing; the caller places what is returned.
 */
#include "features/servers/section_banners.h"

#include "app_controller.h"
#include "features/servers/provider_banners.h"

namespace kiv {

QList<QWidget *> sectionBanners(AppController *app, const Subscription &sub, const SectionBannerInput &input,
                                QWidget *parent)
{
    QList<QWidget *> out;
    if (input.usageBar)
        out.append(new InfoBar(app, sub.id, parent, app->clock()));
    auto *banner = new ProviderBanner(app, sub.id, parent, app->clock());
    // The banner is built before anyone knows it is blank, so a blank one is deleted here rather
    // than left as an empty child of `parent`.
    if (banner->isBlank())
        delete banner;
    else
        out.append(banner);
    if (!input.announceText.isEmpty())
        out.append(new AnnounceLine(app, input.announceText, input.announceUrl, parent));
    for (const QString &notice : sub.notices)
        out.append(new NoticeRow(app, notice, input.noticeUrl, parent));
    return out;
}

QWidget *sectionLiteLinks(AppController *app, const Subscription &sub, QWidget *parent)
{
    auto *links = new LiteLinks(app, sub.id, parent);
    // Returns null instead of a zero-height row when the provider gives no links.
    if (links->isBlank()) {
        delete links;
        return nullptr;
    }
    return links;
}

} // namespace kiv
