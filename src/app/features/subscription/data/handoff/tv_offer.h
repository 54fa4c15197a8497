#pragma once
// One receiver offer of the device hand-off and its two key-exchange sides.
// Made by TvSecure::offer; immutable. The secret scalars never leave memory.
#include "features/subscription/data/handoff/tv_scalar.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace kiv {

// One key-exchange side: mode "q" (password = the offer's secret) or "m"
// (password = the typed code).
class TvSide
{
public:
    TvSide(QString mode, TvScalar w, TvScalar x, QByteArray share)
        : m_mode(std::move(mode)), m_w(std::move(w)), m_x(std::move(x)), m_share(std::move(share))
    {
    }

    const QString &mode() const { return m_mode; }
    // The password scalar.
    const TvScalar &w() const { return m_w; }
    // The receiver's random secret scalar.
    const TvScalar &x() const { return m_x; }
    // x·G + w·M, 65 bytes uncompressed.
    const QByteArray &share() const { return m_share; }

private:
    QString m_mode;
    TvScalar m_w;
    TvScalar m_x;
    QByteArray m_share;
};

class TvOffer
{
public:
    TvOffer(QString h, QString code, QString secret, TvSide q, TvSide m)
        : m_h(std::move(h)), m_code(std::move(code)), m_secret(std::move(secret)), m_q(std::move(q)), m_m(std::move(m))
    {
    }

    // The mailbox id and first group of the shown code (3 characters).
    const QString &h() const { return m_h; }
    // The typed password (6 characters).
    const QString &code() const { return m_code; }
    // The password carried in the QR code (22 characters).
    const QString &secret() const { return m_secret; }
    const TvSide &q() const { return m_q; }
    const TvSide &m() const { return m_m; }

    // The shown code: three groups of three, "H1H C1C C2C".
    QString display() const;
    // "kiv://tv2/" h "." secret, and "?lan=" with the percent-encoded local
    // address when there is one.
    QString link(const std::optional<QString> &lan = std::nullopt) const;

private:
    QString m_h;
    QString m_code;
    QString m_secret;
    TvSide m_q;
    TvSide m_m;
};

} // namespace kiv
