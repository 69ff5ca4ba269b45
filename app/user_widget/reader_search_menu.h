#pragma once

#include "app/user_widget/pc_reader_submenu_overlay.h"

#include <functional>

class PcReaderMenuIconAction;

// The reader submenu of a finished search: back to the search sheet, the previous and
// the next hit, and leaving the search (its header's back button leaves it too).
class ReaderSearchMenu : public PcReaderSubmenuOverlay {
    Q_OBJECT
public:
    ReaderSearchMenu(std::function<void()> onSearch, std::function<void()> onPrevious, std::function<void()> onNext,
                     std::function<void()> onCancel, QWidget* parent = nullptr);

    PcReaderMenuIconAction* searchAction() const { return search_; }
    PcReaderMenuIconAction* previousAction() const { return previous_; }
    PcReaderMenuIconAction* nextAction() const { return next_; }
    PcReaderMenuIconAction* cancelAction() const { return cancel_; }

private:
    PcReaderMenuIconAction* search_;
    PcReaderMenuIconAction* previous_;
    PcReaderMenuIconAction* next_;
    PcReaderMenuIconAction* cancel_;
};
