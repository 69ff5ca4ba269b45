/*
 * Turns two sources, Qt's font database signal and a timed fontconfig check, into one stream of
 * change notices; in both, the cached font lookups are dropped before listeners hear of it, so
 * what they look up next is fresh.
 */
#include "reader_core/src/layout/paragraph/system_font_changes.h"

#include "reader_core/src/layout/paragraph/system_fonts.h"

#include <QGuiApplication>

#include <memory>

SystemFontChanges& SystemFontChanges::instance()
{
    static SystemFontChanges changes;
    return changes;
}

SystemFontChanges::SystemFontChanges()
{
    timer_.setInterval(kCheckIntervalMs);
    connect(&timer_, &QTimer::timeout, this, [this]() { checkNow(); });
    // The cast gives null without a GUI application, and then the timer's check is the only
    // source.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::fontDatabaseChanged, this, [this]() {
            SystemFonts::instance().clearLookups();
            notifyChanged();
        });
    }
}

BroadcastStream<int>::Subscription SystemFontChanges::listen(std::function<void()> onChange)
{
    // The counter lives with the callback so the timer stops once the last one is gone,
    // even when this object is torn down first at exit.
    struct Count {
        SystemFontChanges* owner;
        explicit Count(SystemFontChanges* o) : owner(o)
        {
            if (owner->listeners_++ == 0) {
                owner->timer_.start();
            }
        }
        ~Count()
        {
            if (--owner->listeners_ == 0) {
                owner->timer_.stop();
            }
        }
    };
    // Shared, so copies of the callback count as one listener: the first listener takes the count
    // from 0 to 1 and starts the timer.
    auto count = std::make_shared<Count>(this);
    return changes_.listen([onChange = std::move(onChange), count](const int&) { onChange(); });
}

void SystemFontChanges::notifyChanged()
{
    changes_.add(++generation_);
}

bool SystemFontChanges::checkNow()
{
    // Also false while no configuration is loaded, since there is nothing to compare yet.
    if (!SystemFonts::instance().refreshIfChanged()) {
        return false;
    }
    notifyChanged();
    return true;
}
