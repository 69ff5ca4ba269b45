#include "app/service/reader_desktop_fullscreen_service.h"

#include "app/ui/desktop_window_manager.h"

#include <QCoreApplication>

ReaderDesktopFullscreenService& ReaderDesktopFullscreenService::instance()
{
    static auto* service = new ReaderDesktopFullscreenService(QCoreApplication::instance());
    return *service;
}

ReaderDesktopFullscreenService::ReaderDesktopFullscreenService(QObject* parent) : QObject(parent) {}

ReaderDesktopFullscreenService::~ReaderDesktopFullscreenService()
{
    if (manager_) {
        manager_->removeListener(this);
    }
}

void ReaderDesktopFullscreenService::initialize(DesktopWindowManager& manager)
{
    if (manager_) {
        return;
    }
    manager_ = &manager;
    manager.addListener(this);
    setFullscreen(manager.isFullScreen());
}

void ReaderDesktopFullscreenService::setFullscreen(bool fullscreen)
{
    if (fullscreen_ != fullscreen) {
        fullscreen_ = fullscreen;
        emit fullscreenChanged(fullscreen);
    }
}
