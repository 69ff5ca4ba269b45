#pragma once

#include <QString>
#include <QVariantMap>

// The sort order of one scope of the stream library ("global", "folder:<id>",
// "legacy:<id>"). Construction validates; an invalid combination is a format error.
class StreamSortSetting {
public:
    StreamSortSetting(QString method, QString scopeId, bool ascending = true, bool localOnly = false,
                      QString mode = QStringLiteral("global"));

    static StreamSortSetting fromMap(const QVariantMap& row);
    QVariantMap toMap() const;
    // The two preference keys the global setting stands for.
    static bool containsKey(const QString& key);

    const QString& scopeId() const { return scopeId_; }
    const QString& mode() const { return mode_; }
    const QString& method() const { return method_; }
    bool ascending() const { return ascending_; }
    bool localOnly() const { return localOnly_; }

private:
    QString scopeId_;
    QString mode_;
    QString method_;
    bool ascending_;
    bool localOnly_;
};
