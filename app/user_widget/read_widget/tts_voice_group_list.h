#pragma once

#include "app/model/reader_tts_voice.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QListView>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QWidget>

#include <functional>
#include <optional>

class AnimationController;
class QLabel;
class QToolButton;
class QVBoxLayout;

namespace detail {

// The voices of one group as list rows. A system engine can offer thousands of voices in
// one language, so rows are model rows painted by a delegate, never a widget each.
class TtsVoiceRowModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { LocaleRole = Qt::UserRole + 1, SelectedRole, PendingRole };

    using QAbstractListModel::QAbstractListModel;

    // Keeps the rows when only the selection or the pending choice moved.
    void setVoices(const QList<ReaderTtsVoice>& voices, const std::optional<QString>& selectedVoiceId,
                   const std::optional<QString>& pendingVoiceId);
    const ReaderTtsVoice& voice(int row) const { return voices_.at(row); }
    bool isSelected(int row) const { return selected_ && voices_.at(row).id == *selected_; }
    bool isPending(int row) const { return pending_ && voices_.at(row).id == *pending_; }
    // No row takes a tap while a choice is being stored.
    bool isHeld() const { return pending_.has_value(); }
    // The height of all rows together, as the delegate sizes them.
    int contentHeight() const { return contentHeight_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    QList<ReaderTtsVoice> voices_;
    std::optional<QString> selected_;
    std::optional<QString> pending_;
    int contentHeight_ = 0;
};

// One voice row: a waveform icon, the name and under it the locale, a ring while its
// choice is stored or a check mark once chosen, a divider above every row but the first.
class TtsVoiceRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    static int rowHeight(const QString& locale) { return locale.isEmpty() ? 44 : 56; }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// The rows of an open group. It never scrolls itself: it is as tall as its rows and the
// surrounding scroll area moves it, following the current row for keyboard use.
class TtsVoiceRowsView : public QListView {
    Q_OBJECT
public:
    TtsVoiceRowsView(TtsVoiceRowModel* model, std::function<void(int)> onTap, QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

private:
    void tap(const QModelIndex& index);

    TtsVoiceRowModel* model_;
    std::function<void(int)> onTap_;
};

// The voices of one language under a header that opens and closes them; closed at first.
// Its rows are built the first time it opens.
class TtsVoiceGroup : public QWidget {
    Q_OBJECT
public:
    explicit TtsVoiceGroup(QWidget* parent = nullptr);
    void setContent(const QString& title, const QList<ReaderTtsVoice>& voices, const std::optional<QString>& selectedVoiceId,
                    const std::optional<QString>& pendingVoiceId, std::function<void(const ReaderTtsVoice&)> onTap);
    bool isExpanded() const { return expanded_; }
    void setExpanded(bool expanded);
    QToolButton* header() const { return header_; }
    QString title() const;
    const TtsVoiceRowModel& rows() const { return *model_; }
    // Null until the group first opens.
    TtsVoiceRowsView* rowsView() const { return view_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyHeight(double t);
    void placeRows();

    QToolButton* header_;
    QLabel* title_;
    QLabel* chevron_;
    QWidget* body_;
    TtsVoiceRowModel* model_;
    TtsVoiceRowsView* view_ = nullptr;
    std::function<void(const ReaderTtsVoice&)> onTap_;
    bool expanded_ = false;
    AnimationController* grow_;
};

} // namespace detail

// The voices grouped by language, one closed group per language in the order of the
// group names. It keeps each group's open state by its name across updates.
class TtsVoiceGroupList : public QWidget {
    Q_OBJECT
public:
    using OnVoiceSelected = std::function<void(const ReaderTtsVoice&)>;

    explicit TtsVoiceGroupList(QWidget* parent = nullptr);
    void setVoices(const QList<ReaderTtsVoice>& voices, const std::optional<QString>& selectedVoiceId,
                   const std::optional<QString>& pendingVoiceId, OnVoiceSelected onVoiceSelected);

    // "简体中文" for every Chinese locale, "English", "日本語", else the lower-case language
    // code; "Unknown" without one.
    static QString languageGroupName(const QString& locale);
    // Groups in ascending order of their names; voices keep the engine's order.
    static QList<std::pair<QString, QList<ReaderTtsVoice>>> groupVoices(const QList<ReaderTtsVoice>& voices);

    QList<detail::TtsVoiceGroup*> groups() const;

private:
    QVBoxLayout* layout_;
    QHash<QString, QPointer<detail::TtsVoiceGroup>> groups_;
    QStringList order_;
};
