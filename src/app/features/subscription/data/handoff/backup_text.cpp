/*
 * Converts a backup JSON object to and from its hand-off text using zlib in gzip mode. Encoding
 * dumps the JSON, compresses it at level 6 and Base64-encodes the bytes. Decoding runs the reverse
 * stages in order (strict Base64, capped inflate, strict UTF-8, JSON parse) and returns none at
 * the first stage that fails.
 */
#include "features/subscription/data/handoff/backup_text.h"

#include "core/encoding/encoding.h"

#include <zlib.h>

namespace kiv {

namespace {
// The output cap `decodeBackupText` passes to `gzipDecompress`, 16 MiB.
constexpr qsizetype kMaxBackupBytes = 16 * 1024 * 1024;
// windowBits 15 plus 16: a gzip wrapper, not zlib's own.
constexpr int kGzipWindow = 15 + 16;
} // namespace

QByteArray gzipCompress(const QByteArray &data, int level)
{
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, kGzipWindow, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    QByteArray out;
    // `deflateBound` is the worst-case output size for this input, so a single `Z_FINISH` call has
    // room to finish. If it did not finish, the result would not be `Z_STREAM_END` and the
    // function returns empty.
    out.resize(qsizetype(deflateBound(&z, uLong(data.size()))) + 32);
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    const int rc = deflate(&z, Z_FINISH);
    // `total_out` is read before `deflateEnd`, which releases the stream state.
    const auto written = qsizetype(z.total_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END)
        return {};
    out.resize(written);
    return out;
}

std::optional<QByteArray> gzipDecompress(const QByteArray &data, qsizetype maxBytes)
{
    z_stream z{};
    if (inflateInit2(&z, kGzipWindow) != Z_OK)
        return std::nullopt;
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    z.avail_in = uInt(data.size());
    QByteArray out;
    // Output is inflated through a 64 KiB stack buffer, so the cap is checked before each append.
    char chunk[64 * 1024];
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        z.next_out = reinterpret_cast<Bytef *>(chunk);
        z.avail_out = sizeof chunk;
        rc = inflate(&z, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END)
            break;
        const qsizetype got = qsizetype(sizeof chunk - z.avail_out);
        // Example: with a 16 MiB cap, 16 MiB minus 10 KiB already held and a full 64 KiB chunk,
        // the sum exceeds the cap. `rc` is set to an error, so `whole` is false and the result is
        // none.
        if (out.size() + got > maxBytes) {
            rc = Z_MEM_ERROR;
            break;
        }
        out.append(chunk, got);
        // No progress and no end: the input stopped short.
        if (rc == Z_OK && got == 0 && z.avail_in == 0)
            break;
    }
    // The stream must also use all of its input, so bytes left over after the gzip stream cause a
    // rejection.
    const bool whole = rc == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    if (!whole)
        return std::nullopt;
    return out;
}

QString encodeBackupText(const Json &backup)
{
    const QByteArray text = QByteArray::fromStdString(backup.dump());
    // Base64 output is ASCII, so reading it as Latin-1 keeps it unchanged.
    return QString::fromLatin1(gzipCompress(text, 6).toBase64());
}

std::optional<Json> decodeBackupText(const QString &text)
{
    const auto packed = encoding::decodeBase64Strict(text);
    if (!packed)
        return std::nullopt;
    const auto bytes = gzipDecompress(*packed, kMaxBackupBytes);
    if (!bytes)
        return std::nullopt;
    const auto utf8 = encoding::decodeUtf8Strict(*bytes);
    if (!utf8)
        return std::nullopt;
    Json object = parseJson(utf8->toStdString());
    // A parsed array or scalar is rejected just like unparsable text; only an object is returned.
    if (!object.is_object())
        return std::nullopt;
    return object;
}

} // namespace kiv
