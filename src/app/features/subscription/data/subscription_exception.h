#pragma once
// A subscription could not be downloaded or read; the message is already
// translated and is what the user sees.
#include <QByteArray>
#include <QString>

#include <exception>

namespace kiv {

class SubscriptionException : public std::exception
{
public:
    explicit SubscriptionException(QString message) : message(std::move(message)), m_what(this->message.toUtf8()) {}

    QString message;

    const char *what() const noexcept override { return m_what.constData(); }

private:
    QByteArray m_what;
};

} // namespace kiv
