/*
 * Turns a release into a started installer, and turns any failure on the way into one message for
 * the user. checkRelease vets the digest and version before anything is fetched. folder and
 * filePath give the target file. candidates lists the addresses that download tries in turn,
 * checkDigest compares the saved file with the announced digest, and start launches it through a
 * process runner. All network and launch settings are read from the one shared
 * updateInstallOptions object at each call. explainUpdateError maps the exception types thrown
 * here and by the HTTP client to user texts.
 */
#include "features/remote/update_install.h"

#include "core/i18n/l.h"
#include "core/net/http_client.h"
#include "core/net/transport_error.h"
#include "platform/installer_launch.h"
#include "platform/user_dirs.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QUrl>

#include <cerrno>

namespace kiv {

namespace {

// curl's "failed writing received data".
constexpr int kCurlWriteError = 23;

// Shared by every disk-side failure: a curl write error, the client's own could-not-write error,
// and a file error that carries an OS error or has no message.
QString fileSystemText()
{
    return L::tr("Не удалось сохранить файл. Проверьте свободное место.");
}

// Anchored at both ends, so it needs exactly 64 hex digits in either letter case; 63 or 65 digits,
// or any other character, fail.
bool isHexDigest(const QString &s)
{
    static const QRegularExpression re(QStringLiteral("^[0-9A-Fa-f]{64}$"));
    return re.match(s).hasMatch();
}

QString statusText(int status)
{
    return L::trf("Сервер обновлений ответил ошибкой {0}. Скачайте через браузер.", {status});
}

QString fileText(const QString &message)
{
    return L::trf("{0}. Скачайте через браузер.", {message});
}

} // namespace

UpdateInstallOptions &updateInstallOptions()
{
    static UpdateInstallOptions options;
    return options;
}

// Rethrows the stored exception so the catch clauses can choose a text by its type. A null
// pointer, or a type not listed here, falls through to the general text at the end.
QString explainUpdateError(std::exception_ptr failure)
{
    try {
        if (failure)
            std::rethrow_exception(failure);
    } catch (const UpdateHttpError &e) {
        return statusText(e.status());
    } catch (const net::TransportError &e) {
        if (e.isTimeout())
            return L::tr("Сервер обновлений не ответил вовремя. Попробуйте другую сеть или скачайте через браузер.");
        if (e.kind() == net::TransportErrorKind::Tls)
            return L::tr("Не удалось установить защищённое соединение с сервером обновлений. Проверьте дату и время "
                         "на устройстве или скачайте через браузер.");
        // Past the cap the transfer stops as a write would: it is the file, not the disk.
        if (e.kind() == net::TransportErrorKind::BodyTooLarge)
            return L::tr("Файл обновления слишком большой. Скачайте через браузер.");
        // A failed write reaches here in two ways: as curl code 23, or as the client's own message
        // text. Both are matched so that both show the disk text rather than the no-connection
        // text.
        if (e.curlCode() == kCurlWriteError || e.message() == QLatin1String("could not write the downloaded file"))
            return fileSystemText();
        return L::tr("Нет связи с сервером обновлений. Попробуйте ещё раз или скачайте через браузер.");
    } catch (const UpdateFileError &e) {
        // A message with OS error 0 is a content fault, such as the digest mismatch from
        // checkDigest, and is shown in front of the browser hint. A nonzero OS error, or an empty
        // message, means the disk.
        if (!e.message().isEmpty() && e.osError() == 0)
            return fileText(e.message());
        return fileSystemText();
    } catch (const UpdateStartError &) {
        return L::tr("Не удалось запустить установщик. Скачайте через браузер.");
    } catch (...) {
    }
    return L::tr("Не получилось установить обновление. Скачайте через браузер.");
}

namespace update_install {

// The version may hold only letters, digits, dot, plus and minus, so no slash or backslash can
// reach the file name that filePath builds from it.
void checkRelease(const RemoteRelease &release)
{
    // The digest is what ties the file to the signed offer; without one nothing runs.
    static const QRegularExpression version(QStringLiteral("^[0-9A-Za-z.+-]{1,64}$"));
    if (!isHexDigest(release.sha256) || !version.match(release.version).hasMatch())
        throw UpdateRejected();
}

// A missing temp dir and a failed mkpath both become EACCES with no message, which
// explainUpdateError shows as the disk text.
QString folder()
{
    const QString base = platform::userTempDir();
    if (base.isEmpty())
        throw UpdateFileError(QString(), EACCES);
    const QString path = base + QStringLiteral("/updates");
    if (!QDir().mkpath(path))
        throw UpdateFileError(QString(), EACCES);
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

QString filePath(const QString &folder, const QString &version)
{
    return folder + QStringLiteral("/kiv-") + version + QStringLiteral("-setup.exe");
}

// With a file name of "kiv-1.2-setup.exe" and a base B, the list is the primary address, then B +
// "kiv-1.2-setup.exe". The base is joined as is, so it must end in a slash. An empty base, or an
// address with no file name, leaves the primary address alone.
QStringList candidates(const QString &primaryUrl, const QString &downloadBase)
{
    QStringList out{primaryUrl};
    const QString name = QUrl(primaryUrl).fileName();
    if (!downloadBase.isEmpty() && !name.isEmpty())
        out << downloadBase + name;
    return out;
}

QCoro::Task<> download(QStringList candidates, QString path, std::shared_ptr<net::HttpCancel> cancel,
                       std::function<void(qint64 received, qint64 total)> onProgress)
{
    const UpdateInstallOptions &options = updateInstallOptions();
    net::HttpClientSettings settings;
    settings.connectTimeoutMs = options.connectTimeoutMs;
    settings.receiveTimeoutMs = options.receiveTimeoutMs;
    settings.caFile = options.caFile;
    settings.maxBodyBytes = options.maxInstallerBytes;
    // One client, built from the current options, serves every attempt. maxBodyBytes lifts the
    // size cap for installers.
    auto client = std::make_shared<net::HttpClient>(settings);
    // Each candidate writes to the same path. Any 2xx status ends the task. A non-2xx status or a
    // transport error on any candidate but the last is dropped, and the next one is tried. The
    // last candidate's failure is rethrown.
    for (int i = 0; i < candidates.size(); ++i) {
        const bool last = i == candidates.size() - 1;
        net::HttpRequest request;
        request.url = QUrl(candidates[i]);
        request.saveToFile = path;
        request.cancel = cancel;
        request.onProgress = onProgress;
        std::exception_ptr failure;
        try {
            const net::HttpResponse response = co_await client->send(request);
            if (response.status >= 200 && response.status < 300)
                co_return;
            failure = std::make_exception_ptr(UpdateHttpError(response.status));
        } catch (const net::TransportError &e) {
            // A cancellation is rethrown at once, so no fallback address is tried after the user
            // has cancelled.
            if (e.kind() == net::TransportErrorKind::Cancelled)
                throw;
            failure = std::current_exception();
        }
        if (last)
            std::rethrow_exception(failure);
    }
    // Reached only with an empty candidate list.
    throw UpdateRejected();
}

// The file is streamed through the hash rather than loaded whole. An open or read failure carries
// EIO and no message, while a mismatch carries a message and 0, which selects the distinct texts
// in explainUpdateError.
void checkDigest(const QString &path, const QString &sha256)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw UpdateFileError(QString(), EIO);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        throw UpdateFileError(QString(), EIO);
    // An offer may write its digest in either letter case.
    if (QString::fromLatin1(hash.result().toHex()).compare(sha256, Qt::CaseInsensitive) != 0)
        throw UpdateFileError(L::tr("Файл повреждён"), 0);
}

void start(const QString &path)
{
    const UpdateInstallOptions &options = updateInstallOptions();
    // A runner set in the options replaces the real process runner. options.windows picks the cmd
    // way of starting.
    auto tools = options.tools ? options.tools : platform::processToolRunner();
    if (!platform::startInstaller(*tools, path, options.windows))
        throw UpdateStartError();
}

} // namespace update_install

} // namespace kiv
