#pragma once

#include "reader_core/src/mobi/mobi_container.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>
#include <utility>

struct MobiFragment {
    quint32 id = 0;
    qint64 insertPosition = 0;
    qint64 offset = 0;
    qint64 length = 0;
};

struct MobiSectionData {
    qint64 start = 0;
    qint64 size = 0;
    qint64 skeletonLength = 0;
    QList<MobiFragment> fragments;
};

// A MOBI book as sections of markup: a legacy book cut at its page breaks with filepos
// anchors, or a KF8 book assembled from skeletons and fragments. Lives in one thread.
class MobiBook {
public:
    static std::unique_ptr<MobiBook> open(const QString& path);

    MobiContainer& container() { return *container_; }
    const QList<MobiSectionData>& sections() const { return sections_; }
    const QList<std::pair<qint64, qint64>>& flows() const { return flows_; }
    QString sectionText(int section);
    QVariantMap manifest() const;
    QVariantMap target(const QString& link);
    QByteArray resource(const QString& link);
    QVariantMap sourceProgress(const QStringList& positions) const;
    void close() { container_->close(); }

    static QString makeKindlePosition(quint64 fragmentId, quint64 offset);

private:
    explicit MobiBook(std::unique_ptr<MobiContainer> container) : container_(std::move(container)) {}
    bool legacy() const;
    void initLegacy();
    void initKf8();
    // Recursive, so bounded by the contents depth limit.
    QVariantMap tocItem(const MobiIndex& ncx, const QHash<quint32, QList<int>>& childrenOf, int entry,
                        QSet<int>& inProgress) const;

    std::unique_ptr<MobiContainer> container_;
    QList<MobiSectionData> sections_;
    QList<std::pair<qint64, qint64>> flows_;
    QVariantList toc_;
    QList<std::pair<QString, qint64>> anchors_;
    std::optional<QByteArray> text_;
};
