#pragma once

#include "reader_core/src/layout/page_turn_animation_speed.h"
#include "reader_core/src/layout/page_turn_scroll_physics/scroll_physics.h"

#include <functional>

// Settles a swiped page at the page-turn speed the reader chose: the parent's spring
// stretched in time by the speed's factor, its damping ratio kept. The speed is asked
// for at every settle, so a changed setting applies to the next one.
class PageTurnScrollPhysics : public ScrollPhysics {
public:
    PageTurnScrollPhysics(std::function<PageTurnAnimationSpeed()> speed, ScrollPhysicsPtr parent = nullptr)
        : ScrollPhysics(std::move(parent)), speed_(std::move(speed))
    {
    }

    std::shared_ptr<const ScrollSpring> spring() const override
    {
        std::shared_ptr<const ScrollSpring> base = ScrollPhysics::spring();
        const double f = pageTurnAnimationSpeedFactor(speed_ ? speed_() : PageTurnAnimationSpeed::medium);
        if (f == 1.0) {
            return base;
        }
        return std::make_shared<const ScrollSpring>(base->mass, base->stiffness / (f * f), base->damping / f);
    }

    ScrollPhysicsPtr applyTo(ScrollPhysicsPtr ancestor) const override
    {
        return std::make_shared<PageTurnScrollPhysics>(speed_, buildParent(std::move(ancestor)));
    }

private:
    std::function<PageTurnAnimationSpeed()> speed_;
};
