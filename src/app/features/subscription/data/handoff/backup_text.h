#pragma once
// The backup as the hand-off carries it: the JSON text, gzip-compressed at
// level 6, in standard Base64 with padding.
#include "core/json.h"

#include <QString>

#include <optional>

namespace kiv {

QString encodeBackupText(const Json &backup);

// The backup object of a carried text; none when it is not strict Base64
// (either alphabet, padding optional), not gzip, inflates past 16 MiB, is
// not UTF-8 or not a JSON object.
std::optional<Json> decodeBackupText(const QString &text);

// gzip at `level`, and its inverse capped at `maxBytes` of output (none on
// any failure, a truncated or overlong stream included).
QByteArray gzipCompress(const QByteArray &data, int level = 6);
std::optional<QByteArray> gzipDecompress(const QByteArray &data, qsizetype maxBytes);

} // namespace kiv
