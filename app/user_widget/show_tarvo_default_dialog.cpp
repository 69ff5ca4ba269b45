/*
 * Builds a confirmation dialog whose text scrolls when it is taller than the room it gets.
 * ScrollingText reports the label's full size as its wish and zero as its minimum, which lets a
 * layout shrink it. The coroutine awaits nothing: it finishes once the dialog is open, and a
 * confirmation arrives through onConfirm.
 */
#include "app/user_widget/show_tarvo_default_dialog.h"

#include "app/generated/l10n.h"
#include "app/user_widget/desktop_dialog.h"
#include "app/user_widget/desktop_theme.h"
#include "platform/diagnostics.h"

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>

namespace {

// A scrolling area as tall as its text, until the dialog runs out of room.
class ScrollingText : public QScrollArea {
public:
    ScrollingText(QLabel* label, const QColor& handle)
    {
        setObjectName(QStringLiteral("dialogScrollArea"));
        setFrameShape(QFrame::NoFrame);
        // Makes the label follow the viewport's width, which matters because the horizontal scroll
        // bar is off and wider text could not be reached.
        setWidgetResizable(true);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"
                                     "QScrollBar:vertical { width: 8px; background: transparent; margin: 0; }"
                                     "QScrollBar::handle:vertical { background: %1; border-radius: 4px; min-height: 24px; }"
                                     "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
                                     "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }")
                          .arg(DesktopTheme::css(handle)));
        // The scroll area takes ownership of the label. The size methods below use widget()
        // without a test, so it has to be set here.
        setWidget(label);
        // Text keeps clear of the scroll bar while one shows.
        connect(verticalScrollBar(), &QScrollBar::rangeChanged, label, [label](int, int maximum) {
            label->setContentsMargins(0, 0, maximum > 0 ? 14 : 0, 0);
        });
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    bool hasHeightForWidth() const override { return true; }
    // The margins come off the width before the label is asked and go back onto its height: with 2
    // px on each side, a width of 300 asks the label for 296 and adds 4.
    int heightForWidth(int width) const override
    {
        const QMargins margins = contentsMargins();
        return widget()->heightForWidth(width - margins.left() - margins.right()) + margins.top() + margins.bottom();
    }
    // QScrollArea limits its own size hint, which would make long text scroll even with room to
    // spare; this one gives the label's full size.
    QSize sizeHint() const override
    {
        const QMargins margins = contentsMargins();
        const QSize inner = widget()->sizeHint();
        return {inner.width() + margins.left() + margins.right(), inner.height() + margins.top() + margins.bottom()};
    }
    QSize minimumSizeHint() const override { return {0, 0}; }
};

} // namespace

QCoro::Task<> showTarvoDefaultDialog(QWidget* context, QString title, QString content, std::function<void()> onConfirm)
{
    // Without a page onConfirm is dropped uncalled and the task completes normally, so the caller
    // gets no sign of it.
    if (!context) {
        debugLog(QStringLiteral("dialog"), QStringLiteral("No page for the dialog: ") + title);
        co_return;
    }
    const S& s = DesktopDialog::textsAt(context);
    auto* dialog = new DesktopDialog(context, title);
    dialog->setContent(new ScrollingText(dialog->createContentText(content),
                                         DesktopTheme::withOpacity(dialog->theme().contentColor, 0.35)));
    // The answer is the caller's to act on; the dialog closes without waiting for it.
    dialog->addAction(s.sure(), [dialog, onConfirm = std::move(onConfirm)]() {
        // Calling an empty std::function would throw, and the callback is optional.
        if (onConfirm) {
            onConfirm();
        }
        dialog->close(true);
    });
    dialog->addAction(s.cancel(), [dialog]() { dialog->close(false); });
    dialog->open();
    co_return;
}
