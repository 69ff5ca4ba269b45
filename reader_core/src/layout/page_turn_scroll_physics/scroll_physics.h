#pragma once

#include "reader_core/src/layout/page_turn_scroll_physics/scroll_spring.h"

#include <memory>

class ScrollPhysics;
using ScrollPhysicsPtr = std::shared_ptr<const ScrollPhysics>;

// How a scroll view moves, as a chain: each physics changes what it cares about and asks
// its parent for the rest.
class ScrollPhysics {
public:
    explicit ScrollPhysics(ScrollPhysicsPtr parent = nullptr) : parent_(std::move(parent)) {}
    virtual ~ScrollPhysics() = default;

    const ScrollPhysicsPtr& parent() const { return parent_; }
    // The settling spring: the parent's, or the standard one at the end of the chain.
    virtual std::shared_ptr<const ScrollSpring> spring() const
    {
        return parent_ ? parent_->spring() : ScrollSpring::standard();
    }
    // The same physics with `ancestor` put at the end of its parent chain.
    virtual ScrollPhysicsPtr applyTo(ScrollPhysicsPtr ancestor) const = 0;

protected:
    ScrollPhysicsPtr buildParent(ScrollPhysicsPtr ancestor) const
    {
        return parent_ ? parent_->applyTo(std::move(ancestor)) : std::move(ancestor);
    }

private:
    ScrollPhysicsPtr parent_;
};

// No overscroll: the position stops at the ends. It keeps its parent's spring.
class ClampingScrollPhysics : public ScrollPhysics {
public:
    using ScrollPhysics::ScrollPhysics;
    ScrollPhysicsPtr applyTo(ScrollPhysicsPtr ancestor) const override
    {
        return std::make_shared<ClampingScrollPhysics>(buildParent(std::move(ancestor)));
    }
};
