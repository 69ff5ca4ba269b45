/*
 * Fills a sheet for adding books to a reading list: a search box, a create button and a card grid,
 * which rebuild() makes anew from lists_, loadError_ and the search text. load() leaves either
 * lists_ or loadError_ set; while neither is set, the area shows a busy sign. A card's tap runs
 * add(); the create button runs create(), which makes a list, loads again and passes the new id to
 * add(). These coroutines may outlast the widget, so they test a QPointer before touching it again
 * after a wait.
 */
#include "app/ui/library/reading_list_picker.h"

#include "app/database_controller/reading_list_table_operations.h"
#include "app/generated/l10n.h"
#include "app/service/shown_task.h"
#include "app/service/user_error_text.h"
#include "app/ui/library/empty_list_state.h"
#include "app/ui/library/reading_list_card.h"
#include "app/user_widget/desktop_theme.h"
#include "app/user_widget/reading_list_actions.h"
#include "app/user_widget/settings/capsule_search_box.h"
#include "app/user_widget/show_default_toast.h"
#include "platform/app_paths.h"
#include "platform/tarvo_error.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

ReadingListPicker::ReadingListPicker(ReadingListScope scope, QList<qint64> bookIds, QWidget* parent)
    : QWidget(parent), scope_(scope), bookIds_(std::move(bookIds)), progress_(new QProgressBar), error_(new QLabel),
      area_(new QScrollArea)
{
    const S& s = S::texts();
    setObjectName(QStringLiteral("readingListPicker"));
    setMaximumWidth(720);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    progress_->setObjectName(QStringLiteral("readingListPickerBusy"));
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setFixedHeight(4);
    progress_->setVisible(false);
    // The strip keeps its 4 pixels whether or not the bar inside it shows, so the content below
    // does not jump when the busy state changes.
    auto* strip = new QWidget;
    strip->setFixedHeight(4);
    auto* stripLayout = new QVBoxLayout(strip);
    stripLayout->setContentsMargins(0, 0, 0, 0);
    stripLayout->addWidget(progress_);
    layout->addWidget(strip);

    auto* block = new QWidget;
    auto* blockLayout = new QVBoxLayout(block);
    blockLayout->setContentsMargins(10, 10, 10, 10);
    blockLayout->setSpacing(10);
    QPointer<ReadingListPicker> self(this);
    CapsuleSearchBox::Options options;
    options.hint = s.typeToSearch();
    options.onChanged = [self](const QString&) {
        if (self) {
            self->rebuild();
        }
    };
    options.onCleared = [self]() {
        if (self) {
            self->search_->field()->clear();
            self->rebuild();
        }
    };
    search_ = new CapsuleSearchBox(options);
    search_->setObjectName(QStringLiteral("readingListSearch"));
    blockLayout->addWidget(search_);
    create_ = new QPushButton(QStringLiteral("+  ") + s.newReadingList());
    create_->setObjectName(QStringLiteral("readingListCreate"));
    create_->setMinimumHeight(48);
    blockLayout->addWidget(create_);
    error_->setObjectName(QStringLiteral("readingListPickerError"));
    error_->setWordWrap(true);
    error_->setStyleSheet(QStringLiteral("color: %1;").arg(DesktopTheme::css(DesktopTheme::of(this).role(QStringLiteral("error")))));
    error_->setVisible(false);
    blockLayout->addWidget(error_);
    layout->addWidget(block);

    area_->setObjectName(QStringLiteral("readingListPickerLists"));
    area_->setWidgetResizable(true);
    area_->setFrameShape(QFrame::NoFrame);
    layout->addWidget(area_, 1);

    connect(create_, &QPushButton::clicked, this, [this]() { launchShown(create(), QStringLiteral("new reading list")); });
    // rebuild() reads the search box, so neither it nor load() may run before search_ exists.
    rebuild();
    launchShown(load(), QStringLiteral("reading lists"));
}

QString ReadingListPicker::errorText() const
{
    // isVisible() also depends on the parents, so this reads as empty while the picker itself is
    // hidden, even if an error was set.
    return error_->isVisible() ? error_->text() : QString();
}

QCoro::Task<> ReadingListPicker::load()
{
    QPointer<ReadingListPicker> self(this);
    // Clearing both puts the area back in its busy state, also on a retry after a failure. The
    // rebuild has to come before the wait for that to be seen.
    lists_.reset();
    loadError_.reset();
    rebuild();
    documentsPath_ = AppPaths::documentsDir();
    try {
        const QList<ReadingList> lists = co_await ReadingListTableOperations::queryReadingLists(scope_);
        if (self) {
            self->lists_ = lists;
        }
    } catch (const std::exception& error) {
        if (self) {
            // The leading :: reaches the free function; without it the name would find the member
            // errorText(), which takes no argument.
            self->loadError_ = ::errorText(error);
        }
    }
    if (self) {
        self->rebuild();
    }
}

QList<ReadingList> ReadingListPicker::visibleLists() const
{
    QList<ReadingList> shown;
    if (!lists_) {
        return shown;
    }
    // The text is trimmed and both sides are lowered, so " Fic" finds "Science Fiction". An empty
    // query is contained in every name and keeps the whole list.
    const QString query = search_->field()->text().trimmed().toLower();
    for (const ReadingList& list : *lists_) {
        if (list.name.toLower().contains(query)) {
            shown.append(list);
        }
    }
    return shown;
}

void ReadingListPicker::setBusy(bool busy)
{
    // add() and the card taps test this flag themselves; the create button is disabled instead.
    busy_ = busy;
    progress_->setVisible(busy);
    create_->setEnabled(!busy);
}

QCoro::Task<> ReadingListPicker::add(qint64 listId)
{
    if (busy_) {
        co_return;
    }
    QPointer<ReadingListPicker> self(this);
    if (QWidget* focused = focusWidget()) {
        focused->clearFocus();
    }
    setBusy(true);
    error_->setVisible(false);
    try {
        co_await ReadingListTableOperations::addBooksToReadingList(scope_, listId, bookIds_);
        if (!self) {
            co_return;
        }
        showDefaultToast(S::texts().readingListAdded());
        // busy_ stays set after a success, so further taps do nothing once added() is out; a
        // failure frees the picker for another try.
        emit self->added();
    } catch (const std::exception& error) {
        if (self) {
            self->setBusy(false);
            self->error_->setText(ReadingListActions::saveFailText(userErrorText(error)));
            self->error_->setVisible(true);
        }
    }
}

QCoro::Task<> ReadingListPicker::create()
{
    QPointer<ReadingListPicker> self(this);
    if (QWidget* focused = focusWidget()) {
        focused->clearFocus();
    }
    const std::optional<qint64> id = co_await ReadingListActions::edit(QPointer<QWidget>(this), scope_);
    if (!self || !id) {
        co_return;
    }
    // A search text left in place could hide the new list once it is loaded.
    self->search_->field()->clear();
    // load() keeps a failed query in loadError_ instead of throwing it, so add() still runs with
    // the new id when the lists could not be read.
    co_await self->load();
    if (self) {
        co_await self->add(*id);
    }
}

void ReadingListPicker::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The 24 is the grid's left and right margin of 12 each, as in rebuild(). While the column
    // count holds, the cards keep their fixed size and the stretch column takes up the difference.
    const int columns = ReadingListCard::columns(area_->viewport()->width() - 24);
    if (columns != columns_) {
        rebuild();
    }
}

void ReadingListPicker::rebuild()
{
    search_->refresh();
    const S& s = S::texts();
    auto* page = new QWidget;
    QWidget* old = area_->takeWidget();
    if (old) {
        // Deleted later, not at once, because the click of the retry button on this page may still
        // be running: it calls load(), which calls rebuild().
        old->deleteLater();
    }
    if (!lists_ && !loadError_) {
        auto* holder = new QVBoxLayout(page);
        holder->addWidget(EmptyListState::busyIndicator());
    } else if (loadError_) {
        auto* holder = new QVBoxLayout(page);
        holder->addStretch();
        auto* text = new QLabel(ReadingListActions::saveFailText(*loadError_));
        text->setWordWrap(true);
        text->setAlignment(Qt::AlignCenter);
        holder->addWidget(text);
        auto* retry = new QPushButton(s.retry());
        retry->setObjectName(QStringLiteral("readingListPickerRetry"));
        retry->setFlat(true);
        connect(retry, &QPushButton::clicked, this, [this]() { launchShown(load(), QStringLiteral("reading lists")); });
        holder->addWidget(retry, 0, Qt::AlignCenter);
        holder->addStretch();
    } else {
        const QList<ReadingList> shown = visibleLists();
        if (shown.isEmpty()) {
            auto* holder = new QVBoxLayout(page);
            const bool searching = !lists_->isEmpty();
            auto* empty = new EmptyListState(QIcon(), searching ? s.noSearchResult() : s.noReadingLists(), false);
            empty->setObjectName(QStringLiteral("readingListPickerEmpty"));
            holder->addWidget(empty);
        } else {
            auto* grid = new QGridLayout(page);
            grid->setContentsMargins(12, 0, 12, 12);
            grid->setSpacing(10);
            const int width = std::max(1, area_->viewport()->width() - 24);
            columns_ = ReadingListCard::columns(width);
            // With a viewport of 720 and 4 columns, width is 696 and three gaps of 10 leave 666,
            // so a card is 166 wide and 221 high. The floor of 60 keeps the size positive in a
            // very narrow area.
            const int cardWidth = std::max(60, (width - 10 * (columns_ - 1)) / columns_);
            QPointer<ReadingListPicker> self(this);
            for (int i = 0; i < shown.size(); ++i) {
                const qint64 id = shown[i].listId;
                ReadingListCard* card = ReadingListCard::forList(
                    documentsPath_, shown[i],
                    [self, id]() {
                        if (self && !self->busy_) {
                            launchShown(self->add(id), QStringLiteral("reading list"));
                        }
                    },
                    scope_);
                card->setFixedSize(cardWidth, int(cardWidth / ReadingListCard::aspectRatio));
                grid->addWidget(card, i / columns_, i % columns_, Qt::AlignLeft | Qt::AlignTop);
            }
            // The stretch goes to the first row and column past the cards, which pushes them to
            // the top left. Five lists in 4 columns fill rows 0 and 1, and (5 + 3) / 4 = 2 is the
            // row that takes the spare height.
            grid->setRowStretch(int((shown.size() + columns_ - 1) / columns_), 1);
            grid->setColumnStretch(columns_, 1);
        }
    }
    area_->setWidget(page);
}
