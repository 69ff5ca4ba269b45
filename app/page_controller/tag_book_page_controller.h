#pragma once

#include "app/model/book.h"
#include "app/model/cloud_mount.h"
#include "app/page_controller/tag_book_display_item.h"
#include "app/service/cloud/cloud_file_info.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <optional>
#include <variant>

// A tag's id: an integer in the local and flat tables, the tag's name on a book server.
using TagId = std::variant<qint64, QString>;

// The categories controller: the tags and tag groups of the current library source, the
// selected tag and its books (merged by series where asked), with loading and error
// state, tag editing and the multiple selection of tags. One instance is registered at
// start-up; an author page makes its own in author mode (the author as the selected
// tag, nothing editable).
//
// The source follows the mount selected in the library: "local", "flat:<id>" for a flat
// library, "komga:<id>" for a book server. Nothing pushes a change of source: views call
// `ensureDataForCurrentMode`, which reloads once per new key. Overlapping loads carry a
// generation (and the key); only the latest one applies its results, error and end.
class TagBookPageController : public QObject {
    Q_OBJECT
public:
    explicit TagBookPageController(std::optional<QString> authorFilter = std::nullopt,
                                   std::optional<CloudMount> authorMount = std::nullopt, QObject* parent = nullptr);

    const std::optional<QString> authorFilter;
    const std::optional<CloudMount> authorMount;
    QList<QVariantMap> tags;      // "tag_id", "tag_name", "tag_color", "group_id", "description"
    QList<QVariantMap> tagGroups; // "group_id", "group_name"
    bool tagSelectionMode = false;
    std::optional<QString> tagSelectionModeKey;
    QList<qint64> selectedTagIds; // in the order chosen
    QVariantMap currentTag;
    QList<Book> tagBooks;
    QList<CloudFileInfo> streamTagFiles;
    QList<CloudFileInfo> streamTagSeries;
    QList<TagBookDisplayItem> displayItems;
    QList<StreamTagBookDisplayItem> streamDisplayItems;
    QList<QVariantMap> flatTagBookRows;
    bool mergeSeriesInTag = true;
    bool komgaShowSeries = true;
    bool isLoadingTags = false;
    bool isLoadingBooks = false;
    std::optional<QString> tagsError;
    std::optional<QString> booksError;
    QString documentsPath;
    std::optional<QString> loadedModeKey;
    std::optional<QString> pendingModeKey;
    int tagsGeneration = 0;
    int booksGeneration = 0;

    static TagId tagIdOf(const QVariantMap& tag);

    // ---- source ---------------------------------------------------------------------
    std::optional<CloudMount> selectedStreamMount() const;
    bool isKomgaTagMode() const;
    bool isFlatTagMode() const;
    bool isStreamTagMode() const { return isKomgaTagMode() || isFlatTagMode(); }
    bool isReadOnly() const { return authorFilter.has_value() || isKomgaTagMode(); }
    QString currentModeKey() const;
    QString bookSortMethodKey() const;
    QString bookSortAscendingKey() const;

    // ---- loading ----------------------------------------------------------------------
    QCoro::Task<> initData();
    // Schedules `initData` once per new source key.
    void ensureDataForCurrentMode();
    // Reloads tags and groups and keeps the selected tag (else the first one).
    QCoro::Task<> updateTags();
    QCoro::Task<> queryTags(QVariantMap tag);
    QCoro::Task<> rebuildDisplayList();
    bool showsSeriesInTag() const { return isKomgaTagMode() ? komgaShowSeries : mergeSeriesInTag; }
    QCoro::Task<> setShowsSeriesInTag(bool show);
    QCoro::Task<> setMergeSeriesInTag(bool merge);
    bool isCurrentTag(const QVariantMap& tag) const;
    QCoro::Task<QVariantMap> selectTagForNavigation(QVariantMap tag);
    QString tagBooksRouteName(const QVariantMap& tag) const;
    QList<QVariantMap> ungroupedTags() const;
    QList<QVariantMap> tagsInGroup(qint64 groupId) const;
    // After a change to tags or tag links: the registered controller reloads its tags
    // (once it has loaded any), without being awaited.
    static void tagsChanged();

    // ---- editing (the local or the flat library's tables, by the source at the call) ----
    // False when the name exists in the source (or a flat mount has no id).
    QCoro::Task<bool> createTag(QString name);
    QCoro::Task<QList<QVariantMap>> loadTagGroups();
    QCoro::Task<bool> createTagGroup(QString name);
    QCoro::Task<bool> updateTagGroup(qint64 groupId, QString name);
    QCoro::Task<> deleteTagGroup(qint64 groupId);
    QCoro::Task<bool> updateTagDetails(qint64 tagId, QString name, QString color, qint64 groupId, QString description);
    QCoro::Task<> deleteTag(qint64 tagId);

    // ---- selection: it belongs to the source it began in --------------------------------
    bool isSelectingTags() const;
    void toggleTagSelectionMode();
    void toggleTagSelection(qint64 tagId);
    void selectAllTags();
    void cancelTagSelection(bool notify = true);
    // Deletes in selection order, ends the selection, then `updateTags`.
    QCoro::Task<> deleteSelectedTags();

signals:
    void changed();

private:
    std::optional<qint64> mountNumber() const;
    QString mountIdText() const;
    void clearBookLists();
    QCoro::Task<> initAuthorData();
    QCoro::Task<> initKomgaTags(QString key, int generation);
    struct StoredTags {
        QList<QVariantMap> tags; // sorted by the tag sort
        QList<QVariantMap> groups;
    };
    // The local or the flat library's tags; none for a flat mount without an id.
    QCoro::Task<std::optional<StoredTags>> readStoredTags() const;
    QCoro::Task<> initStoredTags(QString key, int generation);
    QCoro::Task<> queryLocalTagBooks(QVariantMap tag);
    QCoro::Task<> queryLocalAuthorBooks();
    QCoro::Task<> queryFlatTagBooks(QVariantMap tag);
    QCoro::Task<> queryKomgaTagItems(QVariantMap tag);
    void rebuildFlatStreamDisplayList();
    // Sorts by the book sort settings; only with a stream source.
    QCoro::Task<> sortStreamFiles(QList<CloudFileInfo>& files);
    QList<Book> visibleBooks(const QList<QVariantMap>& rows) const;
    QVariantMap findLoadedTag(const QVariantMap& tag) const;
    CloudFileInfo flatFileOf(const QVariantMap& row) const;
};
