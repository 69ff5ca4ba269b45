/*
 * Lets the user pick reading statuses, formats and tags as chips and applies the choice either to
 * the local library or to a book server, depending on the constructor used. Each constructor
 * copies the filter in force into the sheet's own sets, then builds the frame once. A chip tap
 * changes one of those sets and rebuilds all the chips from them, so the sets are the single
 * source of what is shown as selected. An empty set stands for "all" in its section. Confirming
 * writes the sets out, clearing empties them and the filter together, and both paths end in
 * finished().
 */
#include "app/ui/library/book_filter_sheet.h"

#include "app/generated/l10n.h"
#include "app/service/main_controller.h"
#include "app/page_controller/book_room_page_controller.h"
#include "app/page_controller/stream_library/stream_book_controller.h"
#include "app/service/shown_task.h"
#include "app/user_widget/chip_flow_layout.h"
#include "app/user_widget/desktop_selection_chip.h"
#include "app/user_widget/desktop_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace {

QLabel* filterSectionTitle(const QString& text)
{
    auto* label = new QLabel(text);
    QFont font = label->font();
    font.setPixelSize(15);
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    return label;
}

// QSet::remove() reports whether the value was there, so one call both tests and takes off; the
// insert runs only for a value that was missing. Toggling twice restores the set.
template <typename T>
void toggleIn(QSet<T>& set, const T& value)
{
    if (!set.remove(value)) {
        set.insert(value);
    }
}

} // namespace

// One chip is made per entry, in this order. The entries are chip keys rather than stored types:
// typesOf() turns a key into the types that go into the filter.
const QStringList& BookFilterSheet::formatValues()
{
    static const QStringList formats = {"epub", "pdf", "mobi", "azw3", "azw4", "txt", "markdown", "comic"};
    return formats;
}

// "markdown" covers two stored types, so its chip gives {"md", "markdown"}; any other key stands
// for itself, as "epub" gives {"epub"}. Selection and toggling both go through here and so agree
// on what a chip covers.
QStringList BookFilterSheet::typesOf(const QString& format)
{
    if (format == QLatin1String("markdown")) {
        return {QStringLiteral("md"), QStringLiteral("markdown")};
    }
    return {format};
}

QColor BookFilterSheet::tagColor(const QString& name, const QColor& primary)
{
    // The tag palette is the theme palette without grey.
    const QColor named = name == QLatin1String("grey") ? QColor() : MainController::namedThemeColor(name);
    // Grey was turned into an invalid colour above, so it takes the same fallback as a name that
    // yields no valid colour: the chip is drawn in the primary colour.
    return named.isValid() ? named : primary;
}

BookFilterSheet::BookFilterSheet(QPointer<BookRoomPageController> library, QList<QVariantMap> tags, QWidget* parent)
    : QWidget(parent), library_(library), localTags_(std::move(tags))
{
    setObjectName(QStringLiteral("bookFilterSheet"));
    // A working copy: the filter in force changes only on "Confirm" or "Clear Filter".
    if (library_) {
        readStatuses_ = library_->readStatusFilter;
        formats_ = library_->formatFilter;
        tagIds_ = library_->tagIdFilter;
    }
    buildFrame();
}

BookFilterSheet::BookFilterSheet(QPointer<StreamBookController> server, QStringList serverTags, QWidget* parent)
    : QWidget(parent), server_(server), serverTagNames_(std::move(serverTags))
{
    setObjectName(QStringLiteral("bookFilterSheet"));
    if (server_) {
        const QStringList statuses = server_->bookServer().readStatusFilter();
        const QStringList tags = server_->bookServer().tagFilter();
        // The lists are held in named locals because begin() and end() must come from the same
        // list object; two separate calls to the getter could return iterators of different
        // temporaries.
        readStatuses_ = QSet<QString>(statuses.begin(), statuses.end());
        serverTags_ = QSet<QString>(tags.begin(), tags.end());
        // A chosen tag the server no longer lists can still be taken off.
        for (const QString& tag : tags) {
            // apply() collects the chosen tags by walking serverTagNames_, so a selected tag
            // missing from that list would also drop out of the filter on confirming. The check
            // keeps a listed tag from getting a second chip.
            if (!serverTagNames_.contains(tag)) {
                serverTagNames_.append(tag);
            }
        }
    }
    buildFrame();
}

// Runs once, from the constructors, and only after the working sets are filled, since its last
// step draws the chips from them. The scroll area and the buttons stay for the sheet's lifetime;
// rebuild() replaces only what lies inside body_.
void BookFilterSheet::buildFrame()
{
    auto* outer = new QVBoxLayout(this);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* holder = new QWidget;
    body_ = new QVBoxLayout(holder);
    body_->setContentsMargins(0, 0, 0, 0);
    scroll->setWidget(holder);
    // Only the chips scroll: the stretch gives them the spare height, while the buttons sit
    // outside the scroll area and stay in view.
    outer->addWidget(scroll, 1);

    const S& s = S::texts();
    auto* buttons = new QHBoxLayout;
    auto* applyButton = new QPushButton(s.sure());
    applyButton->setObjectName(QStringLiteral("filterApply"));
    auto* clearButton = new QPushButton(s.clearFilter());
    clearButton->setObjectName(QStringLiteral("filterClear"));
    const ColorScheme scheme = DesktopTheme::of(this);
    const QColor primary = DesktopTheme::roleOr(scheme, QStringLiteral("primary"), QStringLiteral("primary"));
    applyButton->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 18px; padding: 8px; }")
                                   .arg(DesktopTheme::css(primary),
                                        DesktopTheme::css(DesktopTheme::roleOr(scheme, QStringLiteral("onPrimary"), QStringLiteral("onPrimary")))));
    clearButton->setStyleSheet(QStringLiteral("QPushButton { background: transparent; color: %1; border: 1px solid %2; border-radius: 18px; padding: 8px; }")
                                   .arg(DesktopTheme::css(primary),
                                        DesktopTheme::css(DesktopTheme::roleOr(scheme, QStringLiteral("outline"), QStringLiteral("outline")))));
    buttons->addWidget(applyButton, 1);
    buttons->addWidget(clearButton, 1);
    outer->addLayout(buttons);
    connect(clearButton, &QPushButton::clicked, this, &BookFilterSheet::clear);
    connect(applyButton, &QPushButton::clicked, this, [this]() { launchShown(apply(), QStringLiteral("library filter")); });
    rebuild();
}

// Draws every section anew from the working sets, so each method that changes a set must call this
// afterwards or the chips show the old state.
void BookFilterSheet::rebuild()
{
    // Chips are rebuilt after the tap that changed them has returned.
    if (content_) {
        // deleteLater() leaves the old chips alive until control is back in the event loop; hiding
        // them keeps them from showing beside the new ones until then.
        content_->hide();
        content_->deleteLater();
    }
    // Has no parent yet; body_->addWidget() at the end of either branch puts it into the scrolled
    // holder, so a new early return must do the same.
    content_ = new QWidget;
    auto* layout = new QVBoxLayout(content_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    const S& s = S::texts();
    const QColor primary = DesktopTheme::roleOr(DesktopTheme::of(this), QStringLiteral("primary"), QStringLiteral("primary"));
    QPointer<BookFilterSheet> self(this);
    auto section = [layout](const QString& title) {
        layout->addWidget(filterSectionTitle(title));
        auto* row = new QWidget;
        auto* flow = new ChipFlowLayout(row);
        layout->addWidget(row);
        return flow;
    };
    auto chip = [self](ChipFlowLayout* flow, const QString& key, const QString& label, bool selected,
                       std::function<void(BookFilterSheet&)> act, std::optional<QColor> color) {
        // The callback holds a guarded pointer and gets the sheet passed in, so a chip that
        // outlives the sheet does nothing when tapped.
        auto* c = new DesktopSelectionChip(label, selected, [self, act]() {
            if (self) {
                act(*self);
            }
        }, color);
        c->setObjectName(key);
        flow->addWidget(c);
    };

    ChipFlowLayout* statuses = section(s.readStatus());
    chip(statuses, QStringLiteral("filterStatus-all"), s.allStatus(), readStatuses_.isEmpty(),
         [](BookFilterSheet& sheet) { sheet.clearReadStatuses(); }, std::nullopt);
    const std::pair<QString, QString> statusChips[] = {
        {QStringLiteral("unread"), s.unread()}, {QStringLiteral("reading"), s.reading()}, {QStringLiteral("read"), s.read()}};
    for (const auto& [value, label] : statusChips) {
        // A plain copy for the lambda below, as a structured binding cannot be captured before
        // C++20.
        const QString v = value;
        chip(statuses, QStringLiteral("filterStatus-") + v, label, readStatuses_.contains(v),
             [v](BookFilterSheet& sheet) { sheet.toggleReadStatus(v); }, std::nullopt);
    }

    // A server sheet offers statuses and tags only, so it finishes here and the format and local
    // tag sections below are never built for it.
    if (server_) {
        ChipFlowLayout* tags = section(s.tagFilter());
        chip(tags, QStringLiteral("filterTag-all"), s.allTags(), serverTags_.isEmpty(),
             [](BookFilterSheet& sheet) { sheet.clearTags(); }, std::nullopt);
        for (const QString& name : serverTagNames_) {
            chip(tags, QStringLiteral("filterServerTag-") + name, name, serverTags_.contains(name),
                 [name](BookFilterSheet& sheet) { sheet.toggleServerTag(name); }, primary);
        }
        layout->addStretch(1);
        body_->addWidget(content_);
        return;
    }
    ChipFlowLayout* formats = section(s.bookFormat());
    chip(formats, QStringLiteral("filterFormat-all"), s.allFormats(), formats_.isEmpty(),
         [](BookFilterSheet& sheet) { sheet.clearFormats(); }, std::nullopt);
    for (const QString& value : formatValues()) {
        // Only "comic" has a translated label; "markdown" keeps its mixed case and the rest are
        // upper-cased, so "azw3" reads "AZW3".
        const QString label = value == QLatin1String("comic")      ? s.comic()
                              : value == QLatin1String("markdown") ? QStringLiteral("Markdown")
                                                                   : value.toUpper();
        const QStringList types = typesOf(value);
        // One matching type is enough: a filter holding just "md" already shows the Markdown chip
        // as selected.
        const bool selected = std::any_of(types.cbegin(), types.cend(), [this](const QString& t) { return formats_.contains(t); });
        chip(formats, QStringLiteral("filterFormat-") + value, label, selected,
             [value](BookFilterSheet& sheet) { sheet.toggleFormat(value); }, primary);
    }

    ChipFlowLayout* tags = section(s.tagFilter());
    chip(tags, QStringLiteral("filterTag-all"), s.allTags(), tagIds_.isEmpty(),
         [](BookFilterSheet& sheet) { sheet.clearTags(); }, std::nullopt);
    for (const QVariantMap& tag : localTags_) {
        // Local tags are selected by id, not name, so two tags with the same name still toggle
        // separately.
        const qint64 id = tag.value(QStringLiteral("tag_id")).toLongLong();
        chip(tags, QStringLiteral("filterTag-%1").arg(id), tag.value(QStringLiteral("tag_name")).toString(),
             tagIds_.contains(id), [id](BookFilterSheet& sheet) { sheet.toggleTag(id); },
             tagColor(tag.value(QStringLiteral("tag_color")).toString(), primary));
    }
    layout->addStretch(1);
    body_->addWidget(content_);
}

void BookFilterSheet::toggleReadStatus(const QString& status)
{
    toggleIn(readStatuses_, status);
    rebuild();
}

void BookFilterSheet::toggleFormat(const QString& format)
{
    // A chip that stands for several types takes them on and off together.
    const QStringList types = typesOf(format);
    // Uses the same any-of test as the chip's selected state, so a tap always reverses what is
    // shown. With only "md" in the set the chip is on, and the tap removes both "md" and
    // "markdown" rather than adding the missing one.
    const bool on = std::any_of(types.cbegin(), types.cend(), [this](const QString& t) { return formats_.contains(t); });
    for (const QString& type : types) {
        if (on) {
            formats_.remove(type);
        } else {
            formats_.insert(type);
        }
    }
    rebuild();
}

void BookFilterSheet::toggleTag(qint64 tagId)
{
    toggleIn(tagIds_, tagId);
    rebuild();
}

void BookFilterSheet::clearReadStatuses()
{
    readStatuses_.clear();
    rebuild();
}

void BookFilterSheet::clearFormats()
{
    formats_.clear();
    rebuild();
}

// Serves the "all tags" chip of both kinds of sheet; each fills only one of the two sets, so
// emptying the other changes nothing.
void BookFilterSheet::clearTags()
{
    tagIds_.clear();
    serverTags_.clear();
    rebuild();
}

void BookFilterSheet::toggleServerTag(const QString& tag)
{
    toggleIn(serverTags_, tag);
    rebuild();
}

// A QSet has no dependable order, so the fixed list decides it: {"read", "unread"} comes out as
// "unread", "read". A status outside these three is left out.
QStringList BookFilterSheet::orderedStatuses() const
{
    QStringList ordered;
    for (const char* status : {"unread", "reading", "read"}) {
        if (readStatuses_.contains(QLatin1String(status))) {
            ordered << QString::fromLatin1(status);
        }
    }
    return ordered;
}

// A coroutine that may outlive the sheet, as a receiver of finished() can delete it. What is
// needed after the signal is therefore copied into locals first, and no member is read once it has
// been emitted; keep that order when adding steps.
QCoro::Task<> BookFilterSheet::apply()
{
    if (QPointer<StreamBookController> server = server_) {
        QStringList tags;
        // Walking the name list instead of the set sends the tags in the order of their chips.
        for (const QString& name : serverTagNames_) {
            if (serverTags_.contains(name)) {
                tags << name;
            }
        }
        const QStringList statuses = orderedStatuses();
        emit finished();
        co_await server->bookServer().applyFilters(statuses, tags);
        co_return;
    }
    QPointer<BookRoomPageController> library = library_;
    // With neither target left there is nothing to filter, but the sheet still has to report that
    // it is done.
    if (!library) {
        emit finished();
        co_return;
    }
    library->readStatusFilter = readStatuses_;
    library->formatFilter = formats_;
    library->tagIdFilter = tagIds_;
    // This sheet shows no server tags, so a server tag filter left in force would go on narrowing
    // the list with no chip to take it off.
    library->serverTagFilter.clear();
    // The sheet closes without waiting for the list.
    emit finished();
    co_await library->getBookList();
}

// Takes effect at once, without a press on the confirm button. The signal comes last because the
// target pointers are members and must be read before a receiver may delete the sheet.
void BookFilterSheet::clear()
{
    readStatuses_.clear();
    formats_.clear();
    tagIds_.clear();
    serverTags_.clear();
    rebuild();
    if (server_) {
        launchShown(server_->bookServer().clearFilters(), QStringLiteral("server filter"));
    } else if (library_) {
        library_->clearFilter();
    }
    emit finished();
}
