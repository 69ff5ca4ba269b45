#pragma once

// A real multi-megabyte book for whole-book benchmarks, made by pandoc at run time from a
// manual that ships on the machine: the HTML file named by TARVO_BENCH_MANUAL (or an EPUB
// it named, used as it is), else
// rclone's manual (scripts/install-deps.sh installs rclone), else Node.js's one-page API
// reference, else nettle's manual. Made once per process into `folder`; empty, with the
// reason printed, when no manual or no pandoc is there.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include <cstdio>

inline QString pandocManualSource()
{
    const QStringList candidates{
        qEnvironmentVariable("TARVO_BENCH_MANUAL"),
        QStringLiteral("/usr/share/doc/rclone/MANUAL.html"),
        QStringLiteral("/usr/share/doc/nodejs/api/all.html"),
        QStringLiteral("/usr/share/doc/nettle-dev/nettle.html"),
    };
    for (const QString& candidate : candidates) {
        if (!candidate.isEmpty() && QFile::exists(candidate)) {
            return candidate;
        }
    }
    return {};
}

inline QString pandocManualEpub(const QString& folder)
{
    static QString made;
    if (!made.isEmpty() && QFile::exists(made)) {
        return made;
    }
    const QString source = pandocManualSource();
    if (source.isEmpty()) {
        std::fprintf(stderr, "bench: no manual found; set TARVO_BENCH_MANUAL to an HTML file\n");
        return {};
    }
    // A book pandoc made before: a minute of conversion saved on every run.
    if (source.endsWith(QStringLiteral(".epub"), Qt::CaseInsensitive)) {
        made = source;
        return made;
    }
    if (QStandardPaths::findExecutable(QStringLiteral("pandoc")).isEmpty()) {
        std::fprintf(stderr, "bench: pandoc is not installed\n");
        return {};
    }
    const QString target = QDir(folder).filePath(QStringLiteral("manual.epub"));
    QProcess pandoc;
    // From the manual's folder, so its pictures come along.
    pandoc.setWorkingDirectory(QFileInfo(source).absolutePath());
    pandoc.setStandardOutputFile(QProcess::nullDevice());
    pandoc.setStandardErrorFile(QProcess::nullDevice());
    pandoc.start(QStringLiteral("pandoc"), {QStringLiteral("-f"), QStringLiteral("html"), QStringLiteral("-t"),
                                            QStringLiteral("epub3"), QStringLiteral("-o"), target, source});
    if (!pandoc.waitForFinished(600'000) || pandoc.exitCode() != 0 || !QFile::exists(target)) {
        std::fprintf(stderr, "bench: pandoc could not convert %s\n", qPrintable(source));
        return {};
    }
    std::fprintf(stderr, "bench: %s made by pandoc from %s\n", qPrintable(target), qPrintable(source));
    made = target;
    return made;
}
