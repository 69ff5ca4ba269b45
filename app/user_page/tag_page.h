#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QPointer>
#include <QVariantMap>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>

class QScrollArea;
class TagBookPageController;
class StreamBookController;

// One tag of the tag list: the colour bar, the tag glyph (a check circle in selection
// mode) and the name. A tap runs the tap action; a long press or a right click edits.
class TagListTile : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int maxWidth = 195;
    static constexpr int tileHeight = 52;

    TagListTile(QVariantMap tag, QColor barColor, bool selected, bool selectionMode, std::function<void()> onTap,
                std::function<void()> onEdit, QWidget* parent = nullptr);

    const QVariantMap& tag() const { return tag_; }
    QColor barColor() const { return barColor_; }
    bool isSelectedTile() const { return selected_; }
    bool canEdit() const { return bool(onEdit_); }
    QSize sizeHint() const override { return {maxWidth, tileHeight}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void nextCheckState() override {}

private:
    QVariantMap tag_;
    QColor barColor_;
    bool selected_;
    bool selectionMode_;
    std::function<void()> onTap_;
    std::function<void()> onEdit_;
    int pressTimer_ = 0;
    bool longPressed_ = false;
};

// The tags of the current library source, grouped by tag group, with the sort menu, the
// create button and the selection mode that deletes several tags at once. Choosing a tag
// selects it in the tag controller; in a small window it also pushes the tag's books.
class TagPage : public QWidget {
    Q_OBJECT
public:
    // `stream`: the stream library whose flat library's metadata line shows over its tags,
    // and whose books a tag's page shows; none until the application hands it in.
    explicit TagPage(TagBookPageController& tags, StreamBookController* stream = nullptr, QWidget* parent = nullptr);
    ~TagPage() override;

    void attachStream(StreamBookController* stream);

    // "loading", "error", "empty" or "tags".
    QString bodyState() const { return bodyState_; }
    QList<TagListTile*> tiles() const;
    // The section titles shown, in order (ungrouped tags have none).
    QStringList sectionTitles() const;

    QCoro::Task<> tapTag(QVariantMap tag);
    void editTag(const QVariantMap& tag);
    // Create dialog's "Confirm" with the typed name; true when the dialog may close.
    QCoro::Task<bool> confirmCreate(QString name);
    QCoro::Task<> createTag();
    QCoro::Task<> deleteSelected();

private:
    void refresh();
    void rebuildBar();
    void rebuildFlatStatus();
    QWidget* buildGrid(const QList<QVariantMap>& tags);

    QPointer<TagBookPageController> tags_;
    QPointer<StreamBookController> stream_;
    QWidget* bar_ = nullptr;
    QString barKey_;
    // A flat library's line on its metadata, under the bar while its tags are shown.
    QPointer<QWidget> flatStatus_;
    QScrollArea* area_;
    QString bodyState_;
    bool refreshing_ = false;
};
