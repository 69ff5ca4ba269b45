/*
 * Builds the command bar button that opens the notes page; the mount, privacy mode and document
 * path are looked up at the click, so the button stays valid while those settings change.
 */
#include "app/user_page/book_room_page.h"

#include "app/generated/l10n.h"
#include "app/service/main_controller.h"
#include "app/page_controller/book_room_page_controller.h"
#include "app/page_controller/cloud_mount_controller.h"
#include "app/service/reader_book_route.h"
#include "app/user_page/library_notes_page.h"
#include "platform/controller_registry.h"
#include "platform/page_navigator.h"

#include <QToolButton>

QToolButton* BookRoomPage::buildNotesButton()
{
    auto* button = new QToolButton;
    button->setObjectName(QStringLiteral("library-notes-entry"));
    button->setText(QStringLiteral("✎"));
    button->setToolTip(S::texts().notesManagement());
    button->setAccessibleName(S::texts().notesManagement());
    connect(button, &QToolButton::clicked, this, [this]() {
        PageNavigator* navigator = ReaderBookRoute::navigator();
        if (!navigator) {
            return;
        }
        const auto& registry = ControllerRegistry::instance();
        // Without a main controller in the registry, privacy counts as off, and a missing mounts
        // controller leaves the mount empty.
        const MainController* main = registry.tryFind<MainController>();
        const bool privacy = main && main->privacyModeActive();
        // A mount's notes stay with it; privacy mode always shows the local private books.
        std::optional<CloudMount> mount;
        const CloudMountController* mounts = registry.tryFind<CloudMountController>();
        if (!privacy && mounts) {
            mount = mounts->selectedStreamMount();
        }
        // The pointer is empty until the library is attached and again once its controller is
        // destroyed; the notes page then gets an empty path.
        const QString documents = library_ ? library_->appPath() : QString();
        navigator->push(new LibraryNotesPage(documents, mount, privacy), QStringLiteral("/library-notes"));
    });
    return button;
}
