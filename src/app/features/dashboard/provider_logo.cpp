/*
 * Fetches a provider's logo over https and shows it, or falls back to the bundled wordmark tinted
 * to the theme. loadProviderLogo follows redirects by hand, checks each hop with isHttps, and
 * passes a final 200 body to decodeLogo, which rejects oversized bytes and dimensions before it
 * decodes any pixels. ProviderLogo::setUrl starts a load through fireAndForget. load applies its
 * result only if the widget still exists and no later setUrl has bumped m_generation. sizeHint and
 * paintEvent scale whichever image is current to kHeight and keep its aspect ratio.
 */
#include "features/dashboard/provider_logo.h"

#include "core/async.h"
#include "core/net/http_client.h"
#include "core/theme/app_colors.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <QPointer>

namespace kiv {

namespace {
constexpr int kMaxRedirects = 5;
constexpr int kAllocationLimitMb = 64;

bool isHttps(const QUrl &url)
{
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}
} // namespace

std::optional<QImage> decodeLogo(const QByteArray &bytes)
{
    if (bytes.isEmpty() || bytes.size() > kLogoMaxBytes)
        return std::nullopt;
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    // This sets Qt's process-wide limit on image allocations, so it also applies to every other
    // QImageReader in the app.
    QImageReader::setAllocationLimit(kAllocationLimitMb);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    // Only the header is read here, so the size is checked before any pixel is decoded.
    const QSize size = reader.size();
    // Formats that do not tell their size up front are left out as well.
    if (!size.isValid() || size.width() > kLogoMaxSide || size.height() > kLogoMaxSide)
        return std::nullopt;
    QImage image;
    if (!reader.read(&image) || image.isNull())
        return std::nullopt;
    return image;
}

QCoro::Task<std::optional<QImage>> loadProviderLogo(std::shared_ptr<net::HttpClient> client, QString url)
{
    if (!client)
        client = net::HttpClient::shared();
    QUrl next(url, QUrl::StrictMode);
    // Redirects are followed here, one by one, so that none leaves https.
    for (int hop = 0; hop <= kMaxRedirects; ++hop) {
        if (!isHttps(next))
            co_return std::nullopt;
        net::HttpRequest request;
        request.url = next;
        // The client must not follow redirects itself, because a hop it followed would skip the
        // https check.
        request.maxRedirects = 0;
        request.maxBodyBytes = kLogoMaxBytes;
        request.totalTimeoutMs = 20000;
        net::HttpResponse response;
        try {
            response = co_await client->send(request);
        } catch (...) {
            co_return std::nullopt;
        }
        if (response.status >= 300 && response.status < 400) {
            const auto location = response.header("Location");
            if (!location)
                co_return std::nullopt;
            // A relative Location resolves against the current URL, and isHttps checks the result
            // on the next pass.
            next = next.resolved(QUrl(QString::fromUtf8(*location), QUrl::StrictMode));
            continue;
        }
        if (response.status != 200)
            co_return std::nullopt;
        co_return decodeLogo(response.body);
    }
    co_return std::nullopt;
}

ProviderLogo::ProviderLogo(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("providerLogo"));
    setFixedHeight(kHeight);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAccessibleName(QStringLiteral("kiv"));
}

const QImage &ProviderLogo::wordmark()
{
    // Our own PNG: naming its format keeps Qt from loading every image plugin
    // (and the libraries behind them) to guess it.
    static const QImage image = [] {
        QImageReader reader(QStringLiteral(":/assets/brand/wordmark.png"), QByteArrayLiteral("png"));
        reader.setAutoDetectImageFormat(false);
        return reader.read();
    }();
    return image;
}

void ProviderLogo::setUrl(std::optional<QString> url)
{
    if (url && !url->startsWith(QLatin1String("https://")))
        url.reset();
    if (url == m_url)
        return;
    m_url = url;
    m_logo = QImage();
    m_loadedUrl.clear();
    // Bumping the generation makes any load still running for an earlier URL discard its result.
    ++m_generation;
    updateGeometry();
    update();
    if (url)
        fireAndForget(load(*url), "provider logo");
}

QCoro::Task<> ProviderLogo::load(QString url)
{
    QPointer<ProviderLogo> self(this);
    const int generation = m_generation;
    auto client = m_client;
    const std::optional<QImage> image = co_await loadProviderLogo(client, url);
    // The pointer is checked first, so m_generation is never read after the widget is gone.
    if (!self || generation != m_generation)
        co_return;
    if (image) {
        m_logo = *image;
        m_loadedUrl = url;
        updateGeometry();
        update();
    }
    // This is emitted whether or not an image arrived, as long as this load is still the current
    // one.
    Q_EMIT loaded();
}

QSize ProviderLogo::sizeHint() const
{
    const QImage &img = m_logo.isNull() ? wordmark() : m_logo;
    if (img.isNull() || img.height() == 0)
        return QSize(60, kHeight);
    // For example, a 200×60 logo drawn at height 30 gives a width of 100.
    return QSize(int(std::ceil(img.width() * double(kHeight) / img.height())), kHeight);
}

void ProviderLogo::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QImage &img = m_logo.isNull() ? wordmark() : m_logo;
    if (img.isNull() || img.height() == 0)
        return;
    // The width is capped at the widget's width and the height follows the aspect ratio, so a
    // narrow widget shrinks the image instead of cropping it.
    const double w = std::min<double>(width(), img.width() * double(kHeight) / img.height());
    const double h = w * img.height() / img.width();
    const QRectF box((width() - w) / 2, (height() - h) / 2, w, h);
    if (!m_logo.isNull()) {
        p.drawImage(box, m_logo);
        return;
    }
    // The wordmark is a mask: its alpha in the primary text colour.
    const qreal dpr = devicePixelRatioF();
    // The buffer is sized in device pixels so the tint stays sharp on high-density screens.
    QImage tinted(box.size().toSize() * dpr, QImage::Format_ARGB32_Premultiplied);
    tinted.setDevicePixelRatio(dpr);
    tinted.fill(Qt::transparent);
    {
        QPainter t(&tinted);
        t.setRenderHint(QPainter::SmoothPixmapTransform);
        t.drawImage(QRectF(QPointF(0, 0), box.size()), img);
        // SourceIn keeps only the alpha already drawn and fills it with the text colour.
        t.setCompositionMode(QPainter::CompositionMode_SourceIn);
        t.fillRect(QRectF(QPointF(0, 0), box.size()), AppColors::of(this).textPrimary);
    }
    p.drawImage(box.topLeft(), tinted);
}

} // namespace kiv
