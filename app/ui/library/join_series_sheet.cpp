#include "app/ui/library/join_series_sheet.h"

#include "app/generated/l10n.h"
#include "app/service/shown_task.h"
#include "app/ui/library/cover_cell_grid.h"
#include "app/ui/library/empty_list_state.h"
#include "app/ui/library/selection_sheet_frame.h"
#include "app/ui/navigation_icons.h"
#include "app/ui/settings_icons.h"
#include "app/user_widget/show_default_toast.h"

#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

JoinSeriesSheet::JoinSeriesSheet(QList<QVariantMap> series, bool canCreate, QString appPath, QWidget* parent)
    : QWidget(parent), series_(std::move(series)), canCreate_(canCreate), appPath_(std::move(appPath))
{
    setObjectName(QStringLiteral("joinSeriesSheet"));
    const SelectionSheetFrame::Body body =
        SelectionSheetFrame::buildBody(this, QStringLiteral("joinSeriesSearch"), [this](const QString& text) { setFilter(text); });
    search_ = body.search;
    column_ = body.column;
    QPushButton* create = SelectionSheetFrame::actionButton(S::texts().createSeries(), QStringLiteral("+"), true, this);
    create->setObjectName(QStringLiteral("joinSeriesCreate"));
    column_->addWidget(create);
    connect(create, &QPushButton::clicked, this, [this]() { launchShown(this->create(), QStringLiteral("create series")); });
    grid_ = new CoverCellGrid(QMarginsF(0, 4, 0, 8));
    grid_->setObjectName(QStringLiteral("joinSeriesGrid"));
    grid_->setOpenAction([this](int index) { choose(index); });
    column_->addWidget(grid_);
    rebuild();
}

void JoinSeriesSheet::setFilter(const QString& text)
{
    if (SelectionSheetFrame::updateFilter(filter_, text)) {
        rebuild();
    }
}

void JoinSeriesSheet::rebuild()
{
    shown_.clear();
    QList<CoverCellGrid::Cell> cells;
    for (const QVariantMap& row : series_) {
        if (!SelectionSheetFrame::matches(row.value(QStringLiteral("series_name")), filter_)) {
            continue;
        }
        shown_.append(row);
        Book cover;
        cover.bookId = row.value(QStringLiteral("cover_id")).toLongLong();
        const QVariant count = row.value(QStringLiteral("book_count"));
        CoverCellGrid::Cell cell = CoverCellGrid::Cell::forSeries(
            row.value(QStringLiteral("series_id")).toLongLong(), row.value(QStringLiteral("series_name")).toString(), cover,
            count.isNull() || !count.isValid() ? std::nullopt : std::optional<qsizetype>(count.toLongLong()));
        // A stream series names its cover file; a local one's follows from its cover book.
        if (const QVariant path = row.value(QStringLiteral("cover_path")); path.isValid() && !path.isNull()) {
            cell.readyCoverPath = path.toString();
        }
        cells.append(cell);
    }
    grid_->setCells(std::move(cells), appPath_);
    grid_->setVisible(!shown_.isEmpty());
    QWidget* empty = nullptr;
    if (shown_.isEmpty()) {
        empty = series_.isEmpty() ? new EmptyListState(navigationIcon(NavigationIcon::book, EmptyListState::iconSize),
                                                       S::texts().noAvailableSeries(), false)
                                  : new EmptyListState(settingsIcon(SettingsIcon::magnifier, EmptyListState::iconSize),
                                                       S::texts().noSearchResult(), false);
        empty->setObjectName(QStringLiteral("joinSeriesEmpty"));
    }
    SelectionSheetFrame::setTail(column_, empty_, empty);
}

void JoinSeriesSheet::choose(int index)
{
    if (index < 0 || index >= shown_.size()) {
        return;
    }
    SelectedSeriesResult result;
    result.seriesId = shown_[index].value(QStringLiteral("series_id")).toLongLong();
    result.seriesName = shown_[index].value(QStringLiteral("series_name")).toString();
    emit answered(result);
}

QCoro::Task<> JoinSeriesSheet::create()
{
    QPointer<JoinSeriesSheet> self(this);
    const S& s = S::texts();
    if (!canCreate_) {
        showDefaultToast(s.emptyBookToast());
        co_return;
    }
    const QPointer<QWidget> context(this);
    const SelectionSheetFrame::NamePrompt prompt{QStringLiteral("joinSeriesName"), s.createSeries(), s.inputSeriesHint(),
                                                 s.seriesName()};
    const std::optional<QString> name = co_await SelectionSheetFrame::askName(context, prompt);
    // The sheet may have been closed while the prompt was open.
    if (!name || !self) {
        co_return;
    }
    SelectedSeriesResult result;
    result.seriesName = *name;
    result.createNew = true;
    emit self->answered(result);
}
