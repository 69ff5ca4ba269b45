#pragma once

#include <QList>
#include <QVariantMap>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QListView;

// One chapter of the contents, with its sub-chapters. The contents come from the book, so
// the nesting may be as deep as it likes: a chapter is freed without recursion.
struct TocChapter {
    TocChapter() = default;
    TocChapter(TocChapter&&) noexcept = default;
    TocChapter& operator=(TocChapter&&) noexcept = default;
    TocChapter(const TocChapter&) = delete;
    TocChapter& operator=(const TocChapter&) = delete;
    ~TocChapter();

    QString id;
    QString label;
    QString href;
    std::optional<QString> percent;
    std::optional<QString> progressError;
    std::vector<TocChapter> children;
    bool expanded = false;
};

namespace detail {
class TocFlatModel;
}

// The "Chapters" tab of the contents panel: the nested contents as one list of 56 px rows,
// sub-chapters indented under an expanded chapter. It opens with the path to the chapter
// being read expanded and that chapter in view, and keeps what the reader expanded across
// new inputs. The contents come from the book: every walk over them is iterative.
class TextTocTree : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        QList<QVariantMap> chapters;
        QString currentId = QStringLiteral("0");
        std::function<void(const QString& href)> onSelect;
        bool progressPending = false;
        bool showProgress = true;
        // Said in place of the list when the book has no chapters (a TXT whose headings
        // were not recognised); none leaves the list empty.
        QString emptyText;
    };
    static constexpr int rowHeight = 56;

    explicit TextTocTree(Inputs inputs, QWidget* parent = nullptr);
    ~TextTocTree() override;

    void setInputs(Inputs inputs);
    QListView* view() const { return view_; }
    QLabel* emptyLabel() const { return empty_; }
    int currentIndex() const { return currentIndex_; }
    int rowCount() const;
    // The shown label, its progress text and whether the row is expanded.
    QString labelAt(int row) const;
    QString progressAt(int row) const;
    QString progressToolTipAt(int row) const;
    int depthAt(int row) const;
    // As a tap on the row's chevron.
    void toggle(int row);
    // As a tap on the row elsewhere.
    void select(int row);

    static std::vector<TocChapter> buildChapters(const QList<QVariantMap>& chapters, const QSet<QString>& expanded);
    // Marks the first chapter with `id`, in reading order, and its ancestors expanded.
    static bool expandPath(std::vector<TocChapter>& roots, const QString& id);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuild(const QSet<QString>& expanded);
    void flatten();
    void scrollToCurrentLater();
    QSet<QString> visibleExpandedIds() const;

    Inputs inputs_;
    std::vector<TocChapter> roots_;
    int currentIndex_ = -1;
    QListView* view_;
    QLabel* empty_;
    std::unique_ptr<detail::TocFlatModel> model_;
};
