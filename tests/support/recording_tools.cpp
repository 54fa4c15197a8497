/*
 * Writes one shell script per name into a temporary folder and puts that folder first on PATH; the
 * destructor restores the old PATH. Each script appends its name and arguments to calls.log. It
 * then reads control files beside it: name.sleep for a delay, name.out.key or name.out for output,
 * and name.code for the exit status. The set methods write those files, calls() parses the log
 * back, and clear() empties it.
 */
#include "recording_tools.h"

#include <QFile>
#include <QTest>

namespace kiv::test {

RecordingTools::RecordingTools(const QStringList &names) : m_oldPath(qgetenv("PATH"))
{
    const QString log = m_dir.filePath(QStringLiteral("calls.log"));
    for (const QString &name : names) {
        // Arguments are separated by \037 and calls by \036, so any text survives.
        const QString script = QStringLiteral("#!/bin/sh\n"
                                              "d='%1'\n"
                                              "{ printf '%s' '%2'; for a in \"$@\"; do printf '\\037%s' \"$a\"; done; "
                                              "printf '\\036'; } >> \"$d/calls.log\"\n"
                                              "[ -f \"$d/%2.sleep\" ] && sleep \"$(cat \"$d/%2.sleep\")\"\n"
                                              "k=$(printf '%s_' \"$@\" | tr -c 'A-Za-z0-9._-' '_')\n"
                                              "if [ -f \"$d/%2.out.$k\" ]; then cat \"$d/%2.out.$k\"; "
                                              "elif [ -f \"$d/%2.out\" ]; then cat \"$d/%2.out\"; fi\n"
                                              "code=0; [ -f \"$d/%2.code\" ] && code=$(cat \"$d/%2.code\")\n"
                                              "exit $code\n")
                                   .arg(m_dir.path(), name);
        QFile f(m_dir.filePath(name));
        f.open(QIODevice::WriteOnly);
        f.write(script.toUtf8());
        f.close();
        // Owner read, write and execute only; without the execute bit the shell would not run it
        // from PATH.
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // The log starts empty, so calls() before any tool runs returns an empty list.
    QFile(log).open(QIODevice::WriteOnly);
    // The colon separator assumes a POSIX PATH. Being first, these scripts shadow real tools with
    // the same names.
    qputenv("PATH", QFile::encodeName(m_dir.path()) + ':' + m_oldPath);
}

RecordingTools::~RecordingTools()
{
    qputenv("PATH", m_oldPath);
}

void RecordingTools::setOutput(const QString &name, const QByteArray &out)
{
    QFile f(m_dir.filePath(name + QStringLiteral(".out")));
    f.open(QIODevice::WriteOnly);
    f.write(out);
}

void RecordingTools::setOutputFor(const QString &name, const QStringList &args, const QByteArray &out)
{
    // The key must match the one the script builds: each argument is followed by "_", and every
    // character other than an ASCII letter, digit, '.', '_' or '-' becomes '_'. For example,
    // {"-a", "x y"} gives "-a_x_y_".
    QString key;
    for (const QString &a : args)
        key += a + QLatin1Char('_');
    for (QChar &ch : key)
        if (!(ch.isLetterOrNumber() && ch.unicode() < 128) && ch != QLatin1Char('.') && ch != QLatin1Char('_') &&
            ch != QLatin1Char('-'))
            ch = QLatin1Char('_');
    QFile f(m_dir.filePath(name + QStringLiteral(".out.") + key));
    f.open(QIODevice::WriteOnly);
    f.write(out);
}

void RecordingTools::setDelay(const QString &name, double seconds)
{
    QFile f(m_dir.filePath(name + QStringLiteral(".sleep")));
    f.open(QIODevice::WriteOnly);
    // QByteArray::number writes 0.5 as "0.5", which the script passes to sleep.
    f.write(QByteArray::number(seconds));
}

void RecordingTools::setExitCode(const QString &name, int code)
{
    QFile f(m_dir.filePath(name + QStringLiteral(".code")));
    f.open(QIODevice::WriteOnly);
    f.write(QByteArray::number(code));
}

QList<ToolCall> RecordingTools::calls() const
{
    QFile f(m_dir.filePath(QStringLiteral("calls.log")));
    QList<ToolCall> result;
    if (!f.open(QIODevice::ReadOnly))
        return result;
    const QString all = QString::fromUtf8(f.readAll());
    // Calls end with 0x1e, so SkipEmptyParts drops the empty piece after the last one. Splitting
    // on 0x1f keeps empty arguments: "git\x1fstatus\x1f" followed by 0x1e gives program git and
    // args {"status", ""}.
    for (const QString &call : all.split(QChar(0x1e), Qt::SkipEmptyParts)) {
        QStringList parts = call.split(QChar(0x1f));
        ToolCall c;
        c.program = parts.takeFirst();
        c.args = parts;
        result << c;
    }
    return result;
}

char *toString(const ToolCall &call)
{
    // Program "git" with args {"a", "b"} prints as "git [a] [b]"; with no args it prints "git []".
    return QTest::toString(call.program + QStringLiteral(" [") + call.args.join(QStringLiteral("] [")) +
                           QLatin1Char(']'));
}

void RecordingTools::clear()
{
    // Opening with Truncate empties the log, and the scripts append, so the next call starts a
    // fresh list.
    QFile(m_dir.filePath(QStringLiteral("calls.log"))).open(QIODevice::WriteOnly | QIODevice::Truncate);
}

} // namespace kiv::test
