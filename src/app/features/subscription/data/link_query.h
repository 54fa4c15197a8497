#pragma once
// Writing share links from documents: URI-component encoding and query text.
#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace kiv {

// Every character except ASCII letters, digits and - _ . ! ~ * ' ( ) becomes
// %XX of its UTF-8 bytes.
QString uriComponent(const QString &text);

// Query parameters in order; a parameter without a value is left out.
using LinkQuery = QList<std::pair<QString, std::optional<QString>>>;

// The parameters whose value is present and not empty, as key=encoded value
// joined by "&". Keys are written as they are.
QString queryText(const LinkQuery &query);

// The value of `key` in `query`, none when absent.
std::optional<QString> queryValue(const LinkQuery &query, const QString &key);

// An address holding ":" (IPv6) in square brackets.
QString hostPart(const QString &host);

} // namespace kiv
