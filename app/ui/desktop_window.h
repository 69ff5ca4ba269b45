#pragma once

#include <qcoro/qcorotask.h>

#include <memory>

class DesktopWindowPositionService;
class PreferencesStore;
class QWidget;

// Sets up the application window for its first frame: no system title bar, the
// minimum size and title, the saved bounds and mode restored from `preferences`, closing
// held until the state is stored; then shows and focuses it. Errors propagate.
QCoro::Task<> initializeDesktopWindow(QWidget* window, std::shared_ptr<PreferencesStore> preferences);
QCoro::Task<> initializeDesktopWindow(QWidget* window, std::shared_ptr<PreferencesStore> preferences,
                                      DesktopWindowPositionService& positionService);
