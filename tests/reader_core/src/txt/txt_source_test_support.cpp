/*
 * Puts the test files into the documents folder of the app and supplies one small set of rules to
 * the TXT tests.
 */
#include "tests/reader_core/src/txt/txt_source_test_support.h"

#include "platform/app_paths.h"

#include <QDir>
#include <QFile>

QString writeTxtFile(const QString& name, const QByteArray& bytes)
{
    const QString path = AppPaths::documentsDir() + QStringLiteral("/") + name;
    QFile file(path);
    // Truncating replaces an earlier file of the same name. A failure ends the whole process, as
    // no test could go on without its file.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qFatal("cannot write %s", qPrintable(path));
    }
    file.write(bytes);
    return path;
}

std::vector<TxtRecognitionRule> testTxtRules()
{
    // The chapter rule wants digits, so "Chapter One" is no heading.
    return {
        TxtRecognitionRule::fromMap({{"rule_id", "chapter"}, {"target", "chapter"}, {"source", "content"},
                                     {"pattern", "^\\s*(Chapter \\d+.*)$"}, {"groupIndex", 1}}),
        TxtRecognitionRule::fromMap({{"rule_id", "title"}, {"target", "title"}, {"source", "content"},
                                     {"pattern", "^Title:\\s*(.+)$"}, {"groupIndex", 1}}),
        TxtRecognitionRule::fromMap({{"rule_id", "author"}, {"target", "author"}, {"source", "content"},
                                     {"pattern", "^Author:\\s*(.+)$"}, {"groupIndex", 1}}),
    };
}
