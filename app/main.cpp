/*
 * Starts the reader and runs its event loop. The guard and the error handling are in place before
 * anything else, then the launch files are collected and offered to a running instance, which may
 * end this process early. Otherwise the window is built around a StartupHost, which is handed the
 * preparation step and the maker of the main widget. The window lives in an inner block, so it is
 * gone before the controllers are cleared.
 */
#include "app/filtering_input_binding.h"
#include "app/service/launch_files.h"
#include "app/my_app.h"
#include "app/service/shared_files_channel.h"
#include "app/startup_error_zone.h"
#include "app/service/startup_guard.h"
#include "app/startup_host.h"
#include "app/startup_preparation.h"
#include "app/tarvo_application.h"
#include "app/ui/local_folder_picker.h"
#include "app/widget_user_notice.h"
#include "platform/controller_registry.h"

#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char* argv[])
{
    // Declared first and so destroyed last: the lambdas below keep a reference to it.
    StartupGuard guard;
    TarvoApplication application(argc, argv);
    TarvoApplication::setOrganizationName(QStringLiteral("Tarvo"));
    TarvoApplication::setApplicationName(QStringLiteral("Tarvo Reader"));
    StartupErrorZone::install(application, guard);
    WidgetUserNotice::install();
    LaunchFiles::collect(TarvoApplication::arguments());
    // One instance: a later launch hands its files to the running one and ends.
    SharedFilesChannel sharedFiles;
    // After a handover no window has been built, so there is nothing to tear down.
    if (sharedFiles.start(LaunchFiles::pending(), LaunchFiles::isOAuthReturn(TarvoApplication::arguments())) ==
        SharedFilesChannel::Claim::handedOver) {
        return 0;
    }

    FilteringInputBinding inputBinding;
    inputBinding.install();
    LocalFolderPicker::install();

    int status = 0;
    {
        // Shown by the "desktop-window" step, once its frame and saved bounds are set.
        QWidget window;
        window.resize(1200, 800);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        // Owned by the window, so its lambdas do not outlive what they capture.
        auto* host = new StartupHost(
            guard, [&guard, &window]() { return prepareApp(&guard, &window); },
            [&guard](QWidget* parent) -> QWidget* { return new MyApp(guard, parent); }, &window);
        layout->addWidget(host);
        QObject::connect(&sharedFiles, &SharedFilesChannel::activationRequested, &window, [&window]() {
            // Back from the task bar, keeping maximized or full screen.
            window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
            window.raise();
            window.activateWindow();
        });
        status = TarvoApplication::exec();
    }
    // Only after the block has destroyed the window, so its widgets go while the registry is still
    // filled.
    ControllerRegistry::instance().clear();
    return status;
}
