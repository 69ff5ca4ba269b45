#pragma once

#include "app/model/book.h"
#include "app/model/style_preset.h"
#include "app/model/style_preset_reader_type.h"
#include "app/model/sub_series.h"
#include "app/ui/library/library_pages.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <array>
#include <functional>
#include <optional>

class QLineEdit;
class QListView;
class QPlainTextEdit;
class QPushButton;
class QStackedLayout;
class QTabWidget;
class QVBoxLayout;

namespace detail {
class SeriesBookOrderModel;
}

// Edits one local series: name, description, sub-series, the order of the books in each
// sub-series and the style preset per reader type. Names, sub-series and orders stay
// pending until "Confirm" writes them in one transaction; removing a sub-series and
// choosing a preset are written at once.
//
// Entry ids: 1 or more a stored sub-series, 0 the implicit default of a series without
// sub-series (its books without one), negative an entry added here and not stored yet.
class EditSeriesPage : public QWidget {
    Q_OBJECT
public:
    using Options = SeriesEditRequest;
    explicit EditSeriesPage(Options options, QWidget* parent = nullptr);
    ~EditSeriesPage() override;

    // Opens the page as a sheet over `context`; completes when it has closed.
    static QCoro::Task<> show(QPointer<QWidget> context, Options options);
    // Whether the name dialog accepts `name`: not blank after trimming, and not exactly
    // (case and spaces included) the name of another entry.
    static bool acceptsSubSeriesName(const QString& name, const QSet<QString>& taken);

    QLineEdit* nameField() const { return name_; }
    QPlainTextEdit* detailsField() const { return details_; }
    QPushButton* confirmButton() const { return confirm_; }
    QTabWidget* tabs() const { return tabs_; }
    QListView* bookGrid() const { return grid_; }
    bool isLoading() const { return loading_; }
    bool loadFailed() const { return loadFailed_; }
    bool isRemoving() const { return removing_; }
    const QList<SubSeries>& entries() const { return entries_; }
    QList<qint64> groupBookIds(qint64 subSeriesId) const;
    qint64 selectedSubSeriesId() const { return selectedId_; }
    const QSet<qint64>& reorderedIds() const { return reordered_; }
    std::optional<StylePreset> stylePreset(StylePresetReaderType type) const { return presets_[int(type)]; }
    QString styleValueText(StylePresetReaderType type) const;
    static QString styleLabel(StylePresetReaderType type);

    // The dialog's answer applied: `editedId` the entry edited, none when adding.
    void applySubSeriesEdit(std::optional<qint64> editedId, const QString& name, const QString& description);
    void editSubSeries(std::optional<qint64> id);
    void moveSubSeries(qint64 id, int step);
    void removeSubSeries(qint64 id, bool deleteBooks);
    // A stream series' books go with their files only where the mount can delete them.
    bool canDeleteBooks() const;
    void selectGroup(qint64 id);
    // A cover dropped from place `from` to place `to` of the shown group.
    void moveBook(int from, int to);
    void showStylePresetSheet(StylePresetReaderType type);
    void save();

signals:
    void closeRequested();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct Groups {
        QList<SubSeries> entries;
        QHash<qint64, QList<Book>> groups;
        bool hasStored = false;
        bool seriesFound = false;
    };
    static QCoro::Task<> loadSubSeriesRun(QPointer<EditSeriesPage> self);
    static QCoro::Task<> loadStylePresetsRun(QPointer<EditSeriesPage> self);
    static QCoro::Task<> saveRun(QPointer<EditSeriesPage> self);
    static QCoro::Task<> editRun(QPointer<EditSeriesPage> self, std::optional<qint64> id);
    static QCoro::Task<> removeRun(QPointer<EditSeriesPage> self, qint64 id, bool deleteBooks);
    static QCoro::Task<> refreshAfterRemovalRun(QPointer<EditSeriesPage> self);
    static QCoro::Task<> presetRun(QPointer<EditSeriesPage> self, StylePresetReaderType type);
    static QCoro::Task<std::optional<SubSeries>> askSubSeriesName(QPointer<QWidget> context, qint64 seriesId,
                                                                   std::optional<SubSeries> entry, QSet<QString> taken);

    void updateDefaultDraft();
    bool saveSubSeries() const;
    void updateSelectedGroup();
    void setRemoving(bool removing);
    void rebuildSubSeriesSection();
    void rebuildSortTab();
    void rebuildPresets();
    void refreshButtons();
    QWidget* buildDetails();
    QWidget* buildSubSeriesRow(const SubSeries& entry, int index);
    QList<Book>& visibleBooks();

    Options options_;
    QLineEdit* name_ = nullptr;
    QPlainTextEdit* details_ = nullptr;
    QTabWidget* tabs_ = nullptr;
    QVBoxLayout* subSeriesHost_ = nullptr;
    QVBoxLayout* presetsHost_ = nullptr;
    QVBoxLayout* sortHost_ = nullptr;
    QListView* grid_ = nullptr;
    detail::SeriesBookOrderModel* gridModel_ = nullptr;
    QPushButton* confirm_ = nullptr;
    QPushButton* cancel_ = nullptr;

    QList<SubSeries> entries_;
    QHash<qint64, QList<Book>> groups_;
    QSet<qint64> reordered_;
    qint64 selectedId_ = 0;
    qint64 nextEntryId_ = -1;
    QHash<qint64, QString> coverPaths_;
    std::array<std::optional<StylePreset>, 3> presets_;
    bool loading_ = true;
    bool loadFailed_ = false;
    bool saving_ = false;
    bool removing_ = false;
    bool defaultEntryEdited_ = false;
    bool hasStoredSubSeries_ = false;
};
