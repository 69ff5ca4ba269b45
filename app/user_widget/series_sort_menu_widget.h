#pragma once

#include "app/user_widget/morphing_menu_button.h"
#include "app/user_widget/sort_menu_widget.h"

class SeriesPageController;

// The sort button of a series page. The series follows the library's sort ("Follow
// Library") or has its own method and direction; the panel offers both and stores the
// choice through the series' controller, or through the page's own actions (a mounted
// library's series).
class SeriesSortMenuWidget : public MorphingMenuButton {
    Q_OBJECT
public:
    struct Options {
        qint64 seriesId = 0;
        std::function<void()> onChanged;
        // Given by a page that keeps the sort itself; the controller's otherwise.
        std::optional<QString> method;
        std::optional<QString> ascending;
        std::function<QCoro::Task<>(QString method, QString ascending)> store;
        std::function<QCoro::Task<>()> followLibrary;
    };

    explicit SeriesSortMenuWidget(Options options, QWidget* parent = nullptr);

    const QString& method() const { return method_; }
    bool ascending() const { return ascending_; }
    bool followsLibrary() const { return followLibrary_; }
    bool isLoaded() const { return loaded_; }
    const QList<SortMenuItem>& items() const { return items_; }
    QCoro::Task<> loadSortState();

    // A row's choice: the state changes and the panel closes at once; the store runs
    // beside it. The returned task completes when both have.
    QCoro::Task<> chooseMethod(QString method);
    QCoro::Task<> chooseAscending(bool ascending);
    QCoro::Task<> chooseFollowLibrary();

    // One row more than the panel shows is reserved.
    int neededHeight() const override { return (int(items_.size()) + 4) * rowHeight + 2; }

protected:
    QList<MorphingMenuRow> rows() override;
    int contentHeight() const override { return (int(items_.size()) + 3) * rowHeight + 2; }

private:
    SeriesPageController* controller() const;
    static QCoro::Task<> runLoad(QPointer<SeriesSortMenuWidget> self);
    static QCoro::Task<> saveSortState(QPointer<SeriesSortMenuWidget> self);
    static QCoro::Task<> resetToFollowLibrary(QPointer<SeriesSortMenuWidget> self);
    static QCoro::Task<> closePanel(QPointer<SeriesSortMenuWidget> self);
    QCoro::Task<> choose(QCoro::Task<> store);
    void showState();

    Options options_;
    QList<SortMenuItem> items_;
    QString method_;
    bool ascending_ = true;
    bool followLibrary_ = true;
    bool loaded_ = false;
};
