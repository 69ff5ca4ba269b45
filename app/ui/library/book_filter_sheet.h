#pragma once

#include <QColor>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QVariantMap>
#include <QWidget>

#include <qcoro/qcorotask.h>

class BookRoomPageController;
class StreamBookController;
class QVBoxLayout;

// The library filter: chips of read statuses, formats and tags over a working copy of
// the filter in force. "Confirm" makes the copy the filter and relists the library;
// "Clear Filter" empties every filter; closing the sheet any other way changes nothing.
class BookFilterSheet : public QWidget {
    Q_OBJECT
public:
    // The eight formats offered, lower case, in their order.
    static const QStringList& formatValues();
    // The book types one format's chip stands for: Markdown is stored as "md" or "markdown".
    static QStringList typesOf(const QString& format);
    // The chip colour of a tag's "tag_color"; the primary colour for any other value.
    static QColor tagColor(const QString& name, const QColor& primary);

    // `tags`: rows of `Tags`.
    BookFilterSheet(QPointer<BookRoomPageController> library, QList<QVariantMap> tags, QWidget* parent = nullptr);
    // A book server's listings: read statuses and the server's tag names, no formats.
    BookFilterSheet(QPointer<StreamBookController> server, QStringList serverTags, QWidget* parent = nullptr);

    bool isServerFilter() const { return !server_.isNull(); }
    const QSet<QString>& serverTags() const { return serverTags_; }
    void toggleServerTag(const QString& tag);

    const QSet<QString>& readStatuses() const { return readStatuses_; }
    const QSet<QString>& formats() const { return formats_; }
    const QSet<qint64>& tagIds() const { return tagIds_; }

    void toggleReadStatus(const QString& status);
    void toggleFormat(const QString& format);
    void toggleTag(qint64 tagId);
    // The "All" chips: one criterion unfiltered.
    void clearReadStatuses();
    void clearFormats();
    void clearTags();

    // Hands the working sets to the library and closes; completes with the relisting.
    QCoro::Task<> apply();
    void clear();

signals:
    void finished();

private:
    void buildFrame();
    void rebuild();
    // The chosen values in the order they are offered.
    QStringList orderedStatuses() const;

    QPointer<BookRoomPageController> library_;
    QList<QVariantMap> localTags_;
    QSet<QString> readStatuses_;
    QSet<QString> formats_;
    QSet<qint64> tagIds_;
    QPointer<StreamBookController> server_;
    QStringList serverTagNames_;
    QSet<QString> serverTags_;
    QVBoxLayout* body_;
    QWidget* content_ = nullptr;
};
