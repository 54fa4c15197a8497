#pragma once
#include "core/i18n/l.h"

#include <QByteArray>
#include <QString>

#include <exception>

namespace kiv {

// A damaged deep link, or a program link that opens to nothing.
class DeepLinkException : public std::exception
{
public:
    DeepLinkException() : m_what(message().toUtf8()) {}
    static QString message() { return L::tr("Не удалось добавить подписку: ссылка повреждена"); }
    const char *what() const noexcept override { return m_what.constData(); }

private:
    QByteArray m_what;
};

} // namespace kiv
