/*
 * Fills a reader submenu overlay with a right-aligned row of four icon actions, each running a
 * callback given by the caller.
 */
#include "app/user_widget/reader_search_menu.h"

#include "app/ui/reader_menu_icons.h"

#include "app/generated/l10n.h"
#include "app/user_widget/pc_reader_menu_icon_action.h"

#include <QHBoxLayout>
#include <QStyle>

// onCancel is handed to the base unmoved, since the body still needs it for the last button;
// moving it here would leave that button a moved-from callback.
ReaderSearchMenu::ReaderSearchMenu(std::function<void()> onSearch, std::function<void()> onPrevious,
                                   std::function<void()> onNext, std::function<void()> onCancel, QWidget* parent)
    : PcReaderSubmenuOverlay(S::texts().searchInBook(), S::texts().cancel(), onCancel, nullptr, parent)
{
    const S& texts = S::texts();
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(12, 0, 12, 0);
    // The leading stretch takes the spare width and pushes the buttons to the right.
    row->addStretch(1);
    const auto add = [&](ReaderMenuIcon icon, const QString& label, std::function<void()> action,
                         const char* name) {
        auto* button = new PcReaderMenuIconAction(readerMenuIcon(icon), label, std::move(action), false, content);
        button->setObjectName(QLatin1String(name));
        row->addWidget(button);
        return button;
    };
    search_ = add(ReaderMenuIcon::search, texts.searchInBook(), std::move(onSearch), "reader-search-open");
    // Both hit buttons borrow the sentence texts of speech playback, so rewording those strings
    // changes these labels too.
    previous_ = add(ReaderMenuIcon::skipBackward, texts.ttsPreviousSentence(), std::move(onPrevious), "reader-search-previous");
    next_ = add(ReaderMenuIcon::skipForward, texts.ttsNextSentence(), std::move(onNext), "reader-search-next");
    cancel_ = add(ReaderMenuIcon::close, texts.cancel(), std::move(onCancel), "reader-search-cancel");
    setContent(content);
    setObjectName(QStringLiteral("reader-search-menu"));
}
