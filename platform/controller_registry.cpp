/*
 * Owns controllers by type and remembers the order in which they were registered, so that clear
 * and the end of a PageScope both destroy the newest first.
 */
#include "platform/controller_registry.h"

#include <algorithm>

ControllerRegistry& ControllerRegistry::instance()
{
    static ControllerRegistry registry;
    return registry;
}

void ControllerRegistry::insert(std::type_index type, std::unique_ptr<QObject> controller)
{
    // Registering a type again replaces the earlier controller, as a page opened twice does.
    removeType(type);
    entries_.emplace(type, std::move(controller));
    order_.push_back(type);
}

void ControllerRegistry::removeType(std::type_index type)
{
    auto it = entries_.find(type);
    if (it == entries_.end()) {
        return;
    }
    // The entry leaves both containers before the controller is destroyed, so a destructor that
    // calls back into the registry no longer finds its own type there.
    std::unique_ptr<QObject> controller = std::move(it->second);
    entries_.erase(it);
    order_.erase(std::remove(order_.begin(), order_.end(), type), order_.end());
    controller.reset();
}

void ControllerRegistry::clear()
{
    while (!order_.empty()) {
        removeType(order_.back());
    }
}

PageScope::~PageScope()
{
    auto& registry = ControllerRegistry::instance();
    for (auto it = types_.rbegin(); it != types_.rend(); ++it) {
        registry.removeType(*it);
    }
}
