#include "features/servers/section_banners.h"

namespace kiv {

// The usage bar, provider banner, announcement and notice elements, and the
// lite links, are made here, in the order of the header comment; until they
// are, a section shows its header, renewal card and rows only.
QList<QWidget *> sectionBanners(AppController *app, const Subscription &sub, const SectionBannerInput &input,
                                QWidget *parent)
{
    Q_UNUSED(app);
    Q_UNUSED(sub);
    Q_UNUSED(input);
    Q_UNUSED(parent);
    return {};
}

QWidget *sectionLiteLinks(AppController *app, const Subscription &sub, QWidget *parent)
{
    Q_UNUSED(app);
    Q_UNUSED(sub);
    Q_UNUSED(parent);
    return nullptr;
}

} // namespace kiv
