/*
 * Builds the common parts of a selection sheet with static functions that keep no state of their
 * own: the caller holds the filter key and the tail widget and passes them in by reference.
 * buildBody comes first, since it makes the column that the caller fills and that setTail ends.
 * Typed text reaches the caller through its callback, updateFilter turns it into a key, and
 * matches tests row names against that key. askName stands apart as a coroutine that waits for a
 * dialog.
 */
#include "app/ui/library/selection_sheet_frame.h"

#include "app/generated/l10n.h"
#include "app/user_widget/desktop_theme.h"
#include "app/user_widget/settings/capsule_search_box.h"
#include "app/user_widget/show_default_toast.h"
#include "app/user_widget/tag_name_dialog.h"

#include <QEvent>
#include <QFrame>
#include <QPointer>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <memory>

namespace detail {

// Hands the keyboard to the search field when the sheet's body first shows.
class SelectionSheetFocus : public QObject {
public:
    SelectionSheetFocus(QWidget* field, QObject* parent) : QObject(parent), field_(field) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The filter removes itself after the first show, so hiding and showing the sheet again
        // does not pull the focus back to the field.
        if (event->type() == QEvent::Show && field_) {
            field_->setFocus(Qt::OtherFocusReason);
            watched->removeEventFilter(this);
        }
        // The event is observed, not consumed, so the watched widget still handles its own show.
        return false;
    }

private:
    // Weak, because the field belongs to the search box and may be deleted before this filter.
    QPointer<QWidget> field_;
};

} // namespace detail

// The owner must not have a layout yet, since one is installed on it here. The returned pointers
// are borrowed: the widgets belong to the owner's tree and die with it.
SelectionSheetFrame::Body SelectionSheetFrame::buildBody(QWidget* owner, const QString& searchName,
                                                         std::function<void(QString)> onFilter)
{
    Body body;
    auto* outer = new QVBoxLayout(owner);
    outer->setContentsMargins(0, 0, 0, 0);
    body.scroll = new QScrollArea(owner);
    body.scroll->setFrameShape(QFrame::NoFrame);
    body.scroll->setWidgetResizable(true);
    body.scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The sheet's own surface shows through.
    body.scroll->viewport()->setAutoFillBackground(false);
    auto* host = new QWidget;
    host->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(host);
    column->setContentsMargins(16, 4, 16, 16);
    column->setSpacing(12);
    CapsuleSearchBox::Options options;
    options.hint = S::texts().typeToSearch();
    options.onChanged = onFilter;
    // Filled in once the box exists: the clear button empties the box and the filter.
    auto box = std::make_shared<CapsuleSearchBox*>(nullptr);
    // The options are passed to the box's constructor, so this callback has to be written before
    // there is a box to point to. The shared holder bridges that gap and is null until the box is
    // made.
    options.onCleared = [box, onFilter]() {
        if (*box) {
            (*box)->field()->clear();
            (*box)->refresh();
        }
        // The callback is optional and may be an empty function, which would throw if called.
        if (onFilter) {
            onFilter(QString());
        }
    };
    body.search = new CapsuleSearchBox(options, host);
    *box = body.search;
    body.search->setObjectName(searchName);
    // textChanged also reports text set by code, so the box is refreshed then too.
    QObject::connect(body.search->field(), &QLineEdit::textChanged, body.search, &CapsuleSearchBox::refresh);
    column->addWidget(body.search);
    // Typing goes to the search as soon as the sheet shows.
    auto* focus = new detail::SelectionSheetFocus(body.search->field(), owner);
    // The filter is a child of the owner and so lives as long as the widget it watches.
    owner->installEventFilter(focus);
    body.column = column;
    body.scroll->setWidget(host);
    outer->addWidget(body.scroll);
    return body;
}

// The colours are written into the style sheet once, from the theme at the time of the call, so a
// later theme change does not reach an existing button. The button has no parent until the caller
// puts it into a layout.
QPushButton* SelectionSheetFrame::actionButton(const QString& text, const QString& glyph, bool filled,
                                               const QWidget* themed)
{
    auto* button = new QPushButton(glyph.isEmpty() ? text : glyph + QStringLiteral("  ") + text);
    button->setMinimumHeight(48);
    button->setCursor(Qt::PointingHandCursor);
    QFont font = button->font();
    font.setPixelSize(15);
    font.setWeight(QFont::DemiBold);
    button->setFont(font);
    const ColorScheme scheme = DesktopTheme::of(themed);
    const QColor primary = DesktopTheme::roleOr(scheme, QStringLiteral("primary"), QStringLiteral("primary"));
    const QColor onPrimary = DesktopTheme::roleOr(scheme, QStringLiteral("onPrimary"), QStringLiteral("onPrimary"));
    const QColor outline = DesktopTheme::roleOr(scheme, QStringLiteral("outline"), QStringLiteral("outline"));
    const QColor onSurface = DesktopTheme::roleOr(scheme, QStringLiteral("onSurface"), QStringLiteral("onSurface"));
    // Disabled buttons use the surface text colour at two strengths: 38 % for the text, and 12 %
    // for the background of a filled button or the border of an outlined one.
    const QString disabled = DesktopTheme::css(DesktopTheme::withOpacity(onSurface, 0.12));
    const QString disabledText = DesktopTheme::css(DesktopTheme::withOpacity(onSurface, 0.38));
    button->setStyleSheet(
        filled ? QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 8px; padding: 0 16px; }"
                                "QPushButton:disabled { background: %3; color: %4; }")
                     .arg(DesktopTheme::css(primary), DesktopTheme::css(onPrimary), disabled, disabledText)
               : QStringLiteral("QPushButton { background: transparent; color: %1; border: 1px solid %2; border-radius: 8px;"
                                " padding: 0 16px; } QPushButton:disabled { color: %3; border-color: %4; }")
                     .arg(DesktopTheme::css(primary), DesktopTheme::css(outline), disabledText, disabled));
    return button;
}

bool SelectionSheetFrame::updateFilter(QString& key, const QString& text)
{
    // "  Sci-Fi " becomes "sci-fi", and typing "SCI-FI" after that returns false, so the caller
    // can skip rebuilding its rows. Spaces inside the text are kept.
    const QString next = text.trimmed().toLower();
    if (next == key) {
        return false;
    }
    key = next;
    return true;
}

// Swaps the tail so that the column never ends with both an old and a new one. The caller must
// keep passing the same `shown` variable, as it is the sole record of the old widget.
void SelectionSheetFrame::setTail(QVBoxLayout* column, QWidget*& shown, QWidget* empty)
{
    if (shown) {
        column->removeWidget(shown);
        // Deletion waits for the event loop, because the call may come from a signal of the old
        // widget itself.
        shown->deleteLater();
        shown = nullptr;
    }
    // On an empty column the index is -1, for which itemAt returns null. Just the last item is
    // looked at, so a row appended behind the stretch would leave that stretch in the middle of
    // the column.
    if (QLayoutItem* last = column->itemAt(column->count() - 1); last && last->spacerItem()) {
        delete column->takeAt(column->count() - 1);
    }
    if (empty) {
        empty->setMinimumHeight(160);
        column->addWidget(empty, 1);
        shown = empty;
    } else {
        column->addStretch(1);
    }
}

bool SelectionSheetFrame::matches(const QVariant& name, const QString& key)
{
    // The key must already be lower-cased, as updateFilter leaves it; a key with capitals would
    // match nothing. An empty key passes every row, while a missing name fails any other key.
    return key.isEmpty() || (name.isNull() ? QString() : name.toString()).toLower().contains(key);
}

QCoro::Task<std::optional<QString>> SelectionSheetFrame::askName(QPointer<QWidget> context, NamePrompt prompt)
{
    // The dialog's callback reports just yes or no, so the trimmed name travels through this
    // shared string.
    auto chosen = std::make_shared<QString>();
    TagNameDialog dialog;
    dialog.objectName = prompt.objectName;
    dialog.title = prompt.title;
    dialog.hint = prompt.hint;
    dialog.label = prompt.label;
    dialog.confirm = [chosen](QString typed) -> QCoro::Task<bool> {
        const QString name = typed.trimmed();
        if (name.isEmpty()) {
            showDefaultToast(S::texts().emptyToast());
            co_return false;
        }
        *chosen = name;
        co_return true;
    };
    const bool confirmed = co_await dialog.run(context);
    std::optional<QString> result;
    // Without a confirmation the result stays empty, which callers can tell apart from a name.
    if (confirmed) {
        result = *chosen;
    }
    co_return result;
}
