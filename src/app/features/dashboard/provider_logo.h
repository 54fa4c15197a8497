#pragma once
// The top bar's brand: the provider's logo when it loads, else our wordmark
// tinted in the primary text colour. Both are drawn 30 high.
#include <QCoro/QCoroTask>

#include <QImage>
#include <QWidget>

#include <memory>
#include <optional>

namespace kiv {

namespace net {
class HttpClient;
}

inline constexpr qint64 kLogoMaxBytes = 1024 * 1024;
inline constexpr int kLogoMaxSide = 4096;

// Fetches and decodes a logo: https only, every redirect included; the body
// capped; decoded under an allocation limit and a size limit. None on any failure.
QCoro::Task<std::optional<QImage>> loadProviderLogo(std::shared_ptr<net::HttpClient> client, QString url);

// Decodes image bytes within the limits; none when they do not read.
std::optional<QImage> decodeLogo(const QByteArray &bytes);

class ProviderLogo : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kHeight = 30;

    explicit ProviderLogo(QWidget *parent = nullptr);

    // None (or a failed load) shows the wordmark.
    void setUrl(std::optional<QString> url);
    // The client logos are fetched with (the shared one unless set).
    void setHttpClient(std::shared_ptr<net::HttpClient> client) { m_client = std::move(client); }
    bool showsLogo() const { return !m_logo.isNull(); }
    QString loadedUrl() const { return m_loadedUrl; }

    QSize sizeHint() const override;

Q_SIGNALS:
    void loaded();

protected:
    void paintEvent(QPaintEvent *event) override;

public:
    // Our wordmark, decoded once (the home screen loads it ahead).
    static const QImage &wordmark();

private:
    QCoro::Task<> load(QString url);

    std::optional<QString> m_url;
    QString m_loadedUrl;
    QImage m_logo;
    std::shared_ptr<net::HttpClient> m_client;
    int m_generation = 0;
};

} // namespace kiv
