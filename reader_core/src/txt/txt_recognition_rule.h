#pragma once

#include <QString>
#include <QVariantMap>

// A user-editable rule that finds a TXT book's title, author or chapter headings. Its
// map form uses the column names of "RecognitionRegexRules", so a database row
// converts directly and the same map carries the rule into the indexer worker.
struct TxtRecognitionRule {
    QString ruleId;
    QString target;  // "title", "author" or "chapter"
    QString source;  // "content" or "fileName"
    QString pattern;
    qint64 groupIndex = 1;
    bool enabled = true;
    bool caseSensitive = false;
    qint64 sortOrder = 0;

    // Throws ArgumentError naming the key when a value has the wrong type.
    static TxtRecognitionRule fromMap(const QVariantMap& map);
    QVariantMap toMap() const;

    bool operator==(const TxtRecognitionRule&) const = default;
};
