#pragma once

#include "app/database_controller/sql_executor.h"
#include "app/model/serise.h"

#include <QList>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>

class FlowLayout;
class QAbstractButton;
class QPushButton;
class QStackedLayout;
class SwitchSettingsItem;

// A series' own tags and its two flags: books joining it get its tags, and may lose
// their others. Saving also brings the books already in the series up to date.
class SeriesTagSettingSheet : public QWidget {
    Q_OBJECT
public:
    using LoadTags = std::function<QCoro::Task<SqlRows>()>;
    // The ids to store, both flags, then the ids added and removed.
    using SaveTags = std::function<QCoro::Task<>(QList<qint64>, bool, bool, QList<qint64>, QList<qint64>)>;

    // Without `loadTags` and `saveTags` the local library's tags and tables are used.
    SeriesTagSettingSheet(Serise series, std::function<void()> onSaved, LoadTags loadTags = {}, SaveTags saveTags = {},
                          QWidget* parent = nullptr);

    // Opens the sheet in the standard modal frame over `context`.
    static QCoro::Task<> show(QPointer<QWidget> context, Serise series, std::function<void()> onSaved,
                              LoadTags loadTags = {}, SaveTags saveTags = {});
    // Without repeats, each value where it first came.
    static QList<qint64> uniqueIntList(const QList<qint64>& values);
    // A tag colour name as drawn: the fixed colours, else `primary`.
    static QColor chipColor(const QVariant& name, const QColor& primary);

    bool isLoading() const { return loading_; }
    bool isSaving() const { return saving_; }
    QPushButton* confirmButton() const { return confirm_; }
    QPushButton* cancelButton() const { return cancel_; }
    QList<QAbstractButton*> chips() const;
    const QSet<qint64>& selection() const { return current_; }
    void toggleTag(qint64 tagId);
    void clearSelection();
    void setAutoAddTags(bool on);
    void setOverrideBookTags(bool on);
    void save();

signals:
    void saved();

private:
    static QCoro::Task<> loadRun(QPointer<SeriesTagSettingSheet> self);
    static QCoro::Task<> saveRun(QPointer<SeriesTagSettingSheet> self);
    void showTags();
    void refreshState();
    void closeSheet();

    Serise series_;
    std::function<void()> onSaved_;
    LoadTags loadTags_;
    SaveTags saveTags_;
    bool autoAddTags_;
    bool overrideBookTags_;
    SqlRows tags_;
    QList<qint64> missingIds_;
    QSet<qint64> initial_;
    QSet<qint64> current_;
    bool loading_ = true;
    bool saving_ = false;
    SwitchSettingsItem* autoSwitch_ = nullptr;
    SwitchSettingsItem* overrideSwitch_ = nullptr;
    QStackedLayout* area_ = nullptr;
    QWidget* chipHost_ = nullptr;
    FlowLayout* chipFlow_ = nullptr;
    QPushButton* confirm_ = nullptr;
    QPushButton* cancel_ = nullptr;
};
