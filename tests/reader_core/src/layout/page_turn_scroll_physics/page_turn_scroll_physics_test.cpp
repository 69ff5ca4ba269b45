/*
 * Checks how a speed setting changes the spring that settles a page turn, and the motion of the
 * spring itself. PageTurnScrollPhysics takes the spring from its parent chain, or the standard one
 * without a parent, and scales it by the speed that a function returns. The tests compare spring
 * constants and also sample positionAt, so that settling time and overshoot are measured rather
 * than derived. Springs are held by shared pointers, and at medium speed the very same object has
 * to come back.
 */
#include "reader_core/src/layout/page_turn_scroll_physics/page_turn_scroll_physics.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// A physics with a spring of its own, to see that the page-turn one scales the parent's.
class SpringyPhysics : public ScrollPhysics {
public:
    using ScrollPhysics::ScrollPhysics;
    std::shared_ptr<const ScrollSpring> spring() const override { return spring_; }
    ScrollPhysicsPtr applyTo(ScrollPhysicsPtr ancestor) const override
    {
        return std::make_shared<SpringyPhysics>(buildParent(std::move(ancestor)));
    }

private:
    // The damping ratio is 12 / (2 * sqrt(200)), about 0.42, so this spring swings past its
    // target. The standard spring does not, so the two parents cover both kinds of motion.
    std::shared_ptr<const ScrollSpring> spring_ = std::make_shared<const ScrollSpring>(1.0, 200.0, 12.0);
};

// The first time after which the spring stays within 0.5 of its target.
double settleTime(const ScrollSpring& spring)
{
    double settled = 0.0;
    for (double t = 0.0; t < 10.0; t += 0.001) {
        // Keeps the last sample outside the band instead of stopping at the first one inside,
        // because a spring that overshoots leaves the band again.
        if (std::abs(spring.positionAt(t, 0.0, 400.0, 0.0) - 400.0) > 0.5) {
            settled = t;
        }
    }
    return settled;
}

double overshoot(const ScrollSpring& spring)
{
    double most = 0.0;
    for (double t = 0.0; t < 10.0; t += 0.001) {
        most = std::max(most, spring.positionAt(t, 0.0, 400.0, 0.0) - 400.0);
    }
    return most;
}

} // namespace

TEST(PageTurnScrollPhysicsTest, MediumKeepsTheParentsSpringObject)
{
    const auto parent = std::make_shared<ClampingScrollPhysics>();
    const PageTurnScrollPhysics physics([] { return PageTurnAnimationSpeed::medium; }, parent);
    EXPECT_EQ(physics.spring(), ScrollSpring::standard());
    EXPECT_EQ(PageTurnScrollPhysics([] { return PageTurnAnimationSpeed::medium; }).spring(), ScrollSpring::standard());
}

TEST(PageTurnScrollPhysicsTest, SpeedStretchesTheSpringInTimeAndKeepsItsDamping)
{
    for (const ScrollPhysicsPtr& parent : {ScrollPhysicsPtr(std::make_shared<ClampingScrollPhysics>()),
                                           ScrollPhysicsPtr(std::make_shared<SpringyPhysics>())}) {
        const auto base = parent->spring();
        struct Case {
            PageTurnAnimationSpeed speed;
            double stiffness, damping, time;
        };
        // To stretch time by s, stiffness is divided by s squared and damping by s: for slow, s =
        // 1.5 gives 1 / 2.25 and 1 / 1.5. The damping ratio, damping / (2 * sqrt(stiffness *
        // mass)), then stays as it was.
        for (const Case c : {Case{PageTurnAnimationSpeed::slow, 1 / 2.25, 1 / 1.5, 1.5},
                             Case{PageTurnAnimationSpeed::fast, 2.25, 1.5, 2.0 / 3.0}}) {
            SCOPED_TRACE(pageTurnAnimationSpeedText(c.speed).toStdString());
            const auto spring = PageTurnScrollPhysics([&] { return c.speed; }, parent).spring();
            EXPECT_DOUBLE_EQ(spring->mass, base->mass);
            EXPECT_NEAR(spring->stiffness, base->stiffness * c.stiffness, 1e-9);
            EXPECT_NEAR(spring->damping, base->damping * c.damping, 1e-9);
            EXPECT_NEAR(spring->dampingRatio(), base->dampingRatio(), 1e-12);
            // Both times are sampled in steps of 0.001 and the base's error is stretched by up to
            // 1.5, so a difference of up to 0.0015 is expected even from an exact scaling.
            EXPECT_NEAR(settleTime(*spring), settleTime(*base) * c.time, 0.003);
            EXPECT_LE(overshoot(*spring), overshoot(*base) + 1e-2); // the same peak, sampled at other times
        }
    }
}

TEST(PageTurnScrollPhysicsTest, ASpeedChangeAppliesToTheNextSettle)
{
    PageTurnAnimationSpeed setting = PageTurnAnimationSpeed::medium;
    // The lambda holds a reference to setting and runs again at each spring() call, so one const
    // physics follows a later change.
    const PageTurnScrollPhysics physics([&] { return setting; });
    const double before = physics.spring()->stiffness;
    setting = PageTurnAnimationSpeed::slow;
    EXPECT_NEAR(physics.spring()->stiffness, before / 2.25, 1e-9);
}

TEST(PageTurnScrollPhysicsTest, ApplyToPutsTheAncestorAtTheEndOfTheChain)
{
    PageTurnAnimationSpeed setting = PageTurnAnimationSpeed::fast;
    const PageTurnScrollPhysics physics([&] { return setting; }, std::make_shared<ClampingScrollPhysics>());
    // The ancestor goes behind the existing parent, not in its place: page turn, then clamping,
    // then springy. The clamping link passes on the spring of the link behind it.
    const auto applied = physics.applyTo(std::make_shared<SpringyPhysics>());
    ASSERT_TRUE(dynamic_cast<const PageTurnScrollPhysics*>(applied.get()));
    ASSERT_TRUE(dynamic_cast<const ClampingScrollPhysics*>(applied->parent().get()));
    ASSERT_TRUE(dynamic_cast<const SpringyPhysics*>(applied->parent()->parent().get()));
    // The same speed function: the springy ancestor's spring, scaled by the current setting.
    EXPECT_NEAR(applied->spring()->stiffness, 200.0 * 2.25, 1e-9);
    setting = PageTurnAnimationSpeed::medium;
    EXPECT_EQ(applied->spring(), applied->parent()->spring());
}

TEST(ScrollSpringTest, SettlesFromRestOrWithAVelocityInEveryDampingRegime)
{
    // The damping ratios are 30 / 20 = 1.5, 20 / 20 = 1 and 4 / 20 = 0.2: above, at and below
    // critical damping, where the equation of motion has solutions of different forms.
    for (const ScrollSpring spring : {ScrollSpring(1, 100, 30), ScrollSpring(1, 100, 20), ScrollSpring(1, 100, 4)}) {
        SCOPED_TRACE(spring.dampingRatio());
        EXPECT_NEAR(spring.positionAt(0, 10, 50, 7), 10, 1e-9);
        EXPECT_NEAR(spring.positionAt(20, 10, 50, 7), 50, 1e-6);
        // The starting velocity is the slope at zero.
        EXPECT_NEAR((spring.positionAt(1e-6, 10, 50, 7) - 10) / 1e-6, 7, 1e-2);
    }
    EXPECT_GT(overshoot(ScrollSpring(1, 100, 4)), 0.0);
    // An exact zero is right here, because overshoot starts from 0 and grows only when a sample
    // lies beyond the target.
    EXPECT_EQ(overshoot(*ScrollSpring::standard()), 0.0);
}
