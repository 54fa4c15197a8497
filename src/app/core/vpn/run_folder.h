#pragma once
// The engine's run folder: the cores' configurations (they hold credentials,
// so owner-only) and the marker files that let the next start end what a
// crash left running.
#include <QByteArray>
#include <QString>

#include <optional>

namespace kiv {

class RunFolder
{
public:
    explicit RunFolder(QString path) : m_path(std::move(path)) {}

    const QString &path() const { return m_path; }
    QString filePath(const QString &name) const { return m_path + QLatin1Char('/') + name; }

    // Creates the folder with its parents, owner-only. Throws FileSystemFailure,
    // also when the folder is a link or not this user's.
    void ensure() const;
    // Whether the folder (and the sub-folder `name` lies in, if any) is a real
    // folder of this user: nothing is read, written or deleted in one that is
    // a link (it would act on the link's target) or someone else's.
    bool trusted(const QString &name = QString()) const;
    // Creates a sub-folder of the run folder, owner-only. Throws FileSystemFailure.
    QString ensureSubfolder(const QString &name) const;

    // Replaces `name` atomically with `data`, readable by the owner only.
    // Throws FileSystemFailure.
    void write(const QString &name, const QByteArray &data) const;

    // A file that a core started next reads and that goes when that core
    // ends (a probe's configuration and its marker): written in place,
    // owner-only, without waiting for the disk, since nothing needs it
    // after a power loss. Throws FileSystemFailure.
    void writeScratch(const QString &name, const QByteArray &data) const;

    // Markers are written whole; a failure to write one is not fatal.
    void writeMarker(const QString &name, const QString &text) const;
    // Deleting a missing marker is fine.
    void deleteMarker(const QString &name) const;
    bool exists(const QString &name) const;
    // The first `maxBytes` bytes of a marker, else none.
    std::optional<QByteArray> read(const QString &name, qint64 maxBytes) const;
    // The trimmed text of a marker holding a whole number, else none.
    std::optional<qint64> readNumber(const QString &name) const;

private:
    QString m_path;
};

// Removes the cores' configurations (missing ones are fine): nothing reads
// them once the cores have started.
void removeCoreConfigs(const RunFolder &run);

} // namespace kiv
