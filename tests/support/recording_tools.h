#pragma once
// Recording stand-ins for system tools: scripts first on PATH that write
// their name and arguments to a shared log, print a chosen text and exit with
// a chosen code.
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace kiv::test {

struct ToolCall
{
    QString program;
    QStringList args;
    bool operator==(const ToolCall &o) const { return program == o.program && args == o.args; }
};

class RecordingTools
{
public:
    // Creates one fake per name and puts their folder first on PATH.
    explicit RecordingTools(const QStringList &names);
    ~RecordingTools();
    RecordingTools(const RecordingTools &) = delete;
    RecordingTools &operator=(const RecordingTools &) = delete;

    // What the fake `name` prints on standard output, and its exit code.
    void setOutput(const QString &name, const QByteArray &out);
    void setExitCode(const QString &name, int code);
    // What `name` prints when called with exactly `args`, in place of the above.
    void setOutputFor(const QString &name, const QStringList &args, const QByteArray &out);
    // How long the fake `name` takes before it answers.
    void setDelay(const QString &name, double seconds);

    QList<ToolCall> calls() const;
    void clear();
    QString dir() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    QByteArray m_oldPath;
};

// Readable QCOMPARE output.
char *toString(const ToolCall &call);

} // namespace kiv::test
