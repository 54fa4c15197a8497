#pragma once
// Getting a release's installer onto the disk and started: the download from
// the release's address or the release download site, the digest check, and
// the silent start through cmd. The failures and the texts they show.
#include "core/net/http_cancel.h"
#include "features/remote/remote_config.h"
#include "platform/tool_runner.h"

#include <QCoro/QCoroTask>

#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <memory>

namespace kiv {

// The server answered with a status other than 2xx.
class UpdateHttpError : public std::exception
{
public:
    explicit UpdateHttpError(int status) : m_status(status) {}
    int status() const { return m_status; }
    const char *what() const noexcept override { return "update server answered with an error"; }

private:
    int m_status;
};

// A file could not be written or read, or is not the one announced.
class UpdateFileError : public std::exception
{
public:
    UpdateFileError(QString message, int osError) : m_message(std::move(message)), m_osError(osError) {}
    const QString &message() const { return m_message; }
    int osError() const { return m_osError; }
    const char *what() const noexcept override { return "update file failure"; }

private:
    QString m_message;
    int m_osError;
};

// The installer could not be started.
class UpdateStartError : public std::exception
{
public:
    const char *what() const noexcept override { return "installer did not start"; }
};

// A release that cannot be installed safely: no proper digest, or a version
// that cannot be part of a file name.
class UpdateRejected : public std::exception
{
public:
    const char *what() const noexcept override { return "release cannot be installed"; }
};

// The one message a failure shows.
QString explainUpdateError(std::exception_ptr failure);

struct UpdateInstallOptions
{
    // None: real processes.
    std::shared_ptr<platform::ToolRunner> tools;
    // Whether the installer is started the Windows way (through cmd).
#ifdef Q_OS_WIN
    bool windows = true;
#else
    bool windows = false;
#endif
    int connectTimeoutMs = 15'000;
    int receiveTimeoutMs = 60'000;
    // PEM file of CAs to trust instead of the system's (tests).
    QString caFile;
    // Installers are large; the client's default cap is for texts.
    qint64 maxInstallerBytes = qint64(1) << 30;
};

// The options every install uses; tests replace them.
UpdateInstallOptions &updateInstallOptions();

namespace update_install {

// Throws UpdateRejected unless the digest is 64 hexadecimal digits and the
// version fits a file name.
void checkRelease(const RemoteRelease &release);
// userTempDir() + "/updates", created (0700) with its parents.
QString folder();
// The file the installer of `version` goes to in `folder`.
QString filePath(const QString &folder, const QString &version);
// The primary address, then the release download site's address of the same file.
QStringList candidates(const QString &primaryUrl, const QString &downloadBase);
// Downloads the first candidate that works to `path`. Progress is reported
// as (received, total) when the total is known.
QCoro::Task<> download(QStringList candidates, QString path, std::shared_ptr<net::HttpCancel> cancel,
                       std::function<void(qint64 received, qint64 total)> onProgress);
// Throws UpdateFileError("Файл повреждён") when the file's digest differs.
void checkDigest(const QString &path, const QString &sha256);
// Starts the installer detached; throws UpdateStartError.
void start(const QString &path);

} // namespace update_install

} // namespace kiv
