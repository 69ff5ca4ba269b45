/*
 * Clicks one of three tiles per case and compares the single report with the selection the tap
 * should lead to.
 */
#include "app/user_widget/choice_button.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

// Every tap reports the selection it leads to; the control itself keeps none.
TEST(ChoiceButtonTest, EveryTapReportsTheNextSelection)
{
    using Reported = std::optional<QList<int>>;
    // With allowDeselect, tapping the shown tile reports nullopt, not an empty list; without it
    // the same tile is reported again.
    const struct {
        QList<int> shown;
        bool allowDeselect;
        int tapped;
        Reported expected;
    } cases[] = {
        {{}, false, 1, QList<int>{1}},
        {{0}, false, 2, QList<int>{2}},
        {{2}, false, 2, QList<int>{2}}, // reported though nothing changed
        {{2}, true, 2, std::nullopt},
        {{2}, true, 0, QList<int>{0}},
    };
    for (const auto& c : cases) {
        std::vector<Reported> reports;
        ChoiceButton button({3, [](int i) { return new QLabel(QString::number(i)); },
                             [&reports](Reported selection) { reports.push_back(selection); }, c.shown, c.allowDeselect});
        button.show();
        QTest::mouseClick(button.tile(c.tapped), Qt::LeftButton);
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports.front(), c.expected) << "tap " << c.tapped;
        // The tile still shows the selection passed in, since a new one appears only when the
        // owner passes it.
        EXPECT_EQ(button.tile(c.tapped)->property("selected").toBool(), c.shown.contains(c.tapped));
    }
}
