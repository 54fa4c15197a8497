#pragma once
// Failures inside the connection engine carry the text the user sees.
#include <QString>

#include <exception>
#include <string>

namespace kiv {

class EngineFailure : public std::exception
{
public:
    explicit EngineFailure(QString message) : m_message(std::move(message)), m_what(m_message.toStdString()) {}
    const QString &message() const { return m_message; }
    const char *what() const noexcept override { return m_what.c_str(); }

private:
    QString m_message;
    std::string m_what;
};

// A file or folder the engine needs is missing or cannot be written.
class FileSystemFailure : public EngineFailure
{
public:
    using EngineFailure::EngineFailure;
};

} // namespace kiv
