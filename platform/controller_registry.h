#pragma once

#include "platform/tarvo_error.h"

#include <QObject>

#include <memory>
#include <typeindex>
#include <unordered_map>
#include <vector>

class PageScope;

// The global container of long-lived controllers, keyed by type. Permanent controllers
// live until the application ends; page-scoped ones are removed with their page.
// Used on the UI thread only.
class ControllerRegistry {
public:
    static ControllerRegistry& instance();

    template <typename T>
    T* put(std::unique_ptr<T> controller, PageScope* scope = nullptr);

    template <typename T>
    T* find() const
    {
        if (T* found = tryFind<T>()) {
            return found;
        }
        throw StateError(QStringLiteral("Controller not registered: ") + QString::fromUtf8(typeid(T).name()));
    }

    template <typename T>
    T* tryFind() const
    {
        auto it = entries_.find(std::type_index(typeid(T)));
        return it == entries_.end() ? nullptr : static_cast<T*>(it->second.get());
    }

    template <typename T>
    bool isRegistered() const { return entries_.count(std::type_index(typeid(T))) != 0; }

    template <typename T>
    void remove() { removeType(std::type_index(typeid(T))); }

    void removeType(std::type_index type);
    // Removes everything, newest first; for the end of the application and for tests.
    void clear();
    size_t size() const { return entries_.size(); }

private:
    void insert(std::type_index type, std::unique_ptr<QObject> controller);

    std::unordered_map<std::type_index, std::unique_ptr<QObject>> entries_;
    std::vector<std::type_index> order_;
};

// Controllers registered for one page; they leave the registry when the scope ends.
class PageScope {
public:
    PageScope() = default;
    PageScope(const PageScope&) = delete;
    PageScope& operator=(const PageScope&) = delete;
    ~PageScope();

    template <typename T>
    T* put(std::unique_ptr<T> controller) { return ControllerRegistry::instance().put(std::move(controller), this); }

    void adopt(std::type_index type) { types_.push_back(type); }
    const std::vector<std::type_index>& types() const { return types_; }

private:
    std::vector<std::type_index> types_;
};

template <typename T>
T* ControllerRegistry::put(std::unique_ptr<T> controller, PageScope* scope)
{
    static_assert(std::is_base_of_v<QObject, T>, "controllers are QObjects");
    T* raw = controller.get();
    const std::type_index type(typeid(T));
    insert(type, std::move(controller));
    if (scope) {
        scope->adopt(type);
    }
    return raw;
}
