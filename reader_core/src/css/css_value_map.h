#pragma once

#include "reader_core/src/css/css_value.h"

#include <QHash>
#include <QString>

#include <utility>
#include <vector>

// Property name to value, in insertion order. Setting an existing name keeps its place;
// a removed name that comes back goes to the end.
class CssValueMap {
public:
    const CssValuePtr* find(QStringView name) const
    {
        // A lookup key over the caller's characters: no copy for every property read.
        const auto it = index_.constFind(QString::fromRawData(name.data(), name.size()));
        return it == index_.constEnd() ? nullptr : &entries_[size_t(it.value())].second;
    }
    bool contains(QStringView name) const { return find(name) != nullptr; }
    qsizetype size() const { return index_.size(); }

    void set(const QString& name, CssValuePtr value)
    {
        const auto it = index_.constFind(name);
        if (it != index_.constEnd()) {
            entries_[size_t(it.value())].second = std::move(value);
            return;
        }
        index_.insert(name, int(entries_.size()));
        entries_.emplace_back(name, std::move(value));
    }

    void remove(const QString& name)
    {
        const auto it = index_.constFind(name);
        if (it != index_.constEnd()) {
            entries_[size_t(it.value())].second.reset();
            index_.erase(it);
        }
    }

    // Calls visit(name, value) for each entry in order.
    template <typename Visit>
    void forEach(Visit visit) const
    {
        for (const auto& [name, value] : entries_) {
            if (value) {
                visit(name, value);
            }
        }
    }

    std::vector<QString> names() const
    {
        std::vector<QString> out;
        out.reserve(size_t(index_.size()));
        forEach([&](const QString& name, const CssValuePtr&) { out.push_back(name); });
        return out;
    }

    // Whether removals left gaps that compacted() would drop.
    bool hasGaps() const { return entries_.size() != size_t(index_.size()); }

    // The same names with equal values (text, base path and importance), in the same order.
    bool sameAs(const CssValueMap& other) const
    {
        if (index_.size() != other.index_.size()) {
            return false;
        }
        auto mine = entries_.begin();
        auto theirs = other.entries_.begin();
        while (true) {
            while (mine != entries_.end() && !mine->second) {
                ++mine;
            }
            while (theirs != other.entries_.end() && !theirs->second) {
                ++theirs;
            }
            if (mine == entries_.end() || theirs == other.entries_.end()) {
                return mine == entries_.end() && theirs == other.entries_.end();
            }
            const CssValue& a = *mine->second;
            const CssValue& b = *theirs->second;
            if (mine->first != theirs->first
                || (&a != &b && (a.important() != b.important() || a.text() != b.text() || a.basePath() != b.basePath()))) {
                return false;
            }
            ++mine;
            ++theirs;
        }
    }
    // Agrees with sameAs: equal maps hash alike.
    std::size_t contentHash() const
    {
        std::size_t hash = std::size_t(index_.size());
        forEach([&](const QString& name, const CssValuePtr& value) {
            hash = qHashMulti(hash, name, value->text(), value->important());
        });
        return hash;
    }

    // Drops the gaps that removals left.
    CssValueMap compacted() const
    {
        CssValueMap out;
        out.entries_.reserve(size_t(index_.size()));
        forEach([&](const QString& name, const CssValuePtr& value) { out.set(name, value); });
        return out;
    }

private:
    std::vector<std::pair<QString, CssValuePtr>> entries_;
    QHash<QString, int> index_;
};
