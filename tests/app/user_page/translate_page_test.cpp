/*
 * Checks when TranslatePage calls its translation service, with which arguments, and which answers
 * it accepts. The page gets a factory that builds GatedTranslate services; each request adds a
 * TranslateGate to the fixture's list and waits there until the test answers or fails it. That
 * lets a test finish requests in whatever order it wants, or after the page is gone. TranslateGate
 * has signals and is defined in this .cpp, so the moc include at the end is required.
 */
#include "app/generated/l10n.h"
#include "app/user_page/translate_page.h"
#include "app/user_widget/settings/select_menu.h"
#include "platform/locale_code.h"
#include "tests/support/async_test.h"
#include "tests/support/toast_recorder.h"

#include <gtest/gtest.h>

#include <QPlainTextEdit>

#include <qcoro/qcorosignal.h>

namespace {

// One translation the test answers when it likes.
class TranslateGate : public QObject {
    Q_OBJECT
public:
    // The request as the service received it, for the tests to check.
    QString text, from, to;
    void answer(QString result)
    {
        // Stored before the signal, because the waiting coroutine reads it as soon as it resumes.
        result_ = std::move(result);
        emit opened();
    }
    void fail(QString message)
    {
        failure_ = std::move(message);
        emit opened();
    }
    QString result_;
    QString failure_;

signals:
    void opened();
};

class GatedTranslate : public TranslateInterface {
public:
    // The list belongs to the fixture and must outlive the service.
    explicit GatedTranslate(QList<std::shared_ptr<TranslateGate>>* calls) : calls_(calls) {}
    QCoro::Task<QString> translateText(QString text, QString from, QString to) override
    {
        auto gate = std::make_shared<TranslateGate>();
        gate->text = text;
        gate->from = from;
        gate->to = to;
        // Added before the wait, so a test can see the request as soon as the page has made it.
        // The list and the coroutine share the gate, which keeps it alive for a late answer.
        calls_->append(gate);
        co_await qCoro(gate.get(), &TranslateGate::opened);
        // An empty failure_ means success, so fail() needs a non-empty message to have an effect.
        if (!gate->failure_.isEmpty()) {
            throw TranslateError(gate->failure_);
        }
        const QString result = gate->result_;
        co_return result;
    }

private:
    QList<std::shared_ptr<TranslateGate>>* calls_;
};

class TranslatePageTest : public ::testing::Test {
protected:
    void SetUp() override { runAwait(S::load(LocaleCode(QStringLiteral("en")))); }
    TranslatePage::ServiceFactory factory()
    {
        // Records the engine name each time the page asks for a service.
        return [this](const QString& engine) {
            engines.append(engine);
            return std::make_unique<GatedTranslate>(&calls);
        };
    }
    QList<std::shared_ptr<TranslateGate>> calls;
    QStringList engines;
};

} // namespace

TEST_F(TranslatePageTest, OpensTranslatingAutoToChineseAndOffersAutoOnlyAsTheSource)
{
    TranslatePage page(QStringLiteral("Hello"), factory());
    // Nothing runs while the sheet is still being built: a failure's dialog would open
    // beneath it.
    drainEvents();
    EXPECT_TRUE(calls.isEmpty());
    page.show();
    drainEvents();
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0]->text, QStringLiteral("Hello"));
    EXPECT_EQ(calls[0]->from, QStringLiteral("auto"));
    EXPECT_EQ(calls[0]->to, QStringLiteral("zh"));
    EXPECT_EQ(engines, QStringList{QStringLiteral("baidu")}); // no settings: Baidu
    calls[0]->answer(QStringLiteral("你好"));
    drainEvents();
    EXPECT_EQ(page.translatedField()->toPlainText(), QStringLiteral("你好"));
    EXPECT_TRUE(page.translatedField()->isReadOnly());

    // The source menu has one entry more than the target menu: "auto", which makes sense only as a
    // source.
    ASSERT_EQ(page.sourceMenu()->entries().size(), 26);
    EXPECT_EQ(page.sourceMenu()->entries().first().title, QStringLiteral("Auto Detect"));
    ASSERT_EQ(page.targetMenu()->entries().size(), 25);
    for (const SelectMenuEntry& entry : page.targetMenu()->entries()) {
        EXPECT_NE(entry.value.toString(), QStringLiteral("auto"));
    }
    EXPECT_EQ(page.targetMenu()->entries().first().title, QStringLiteral("Chinese"));
}

TEST_F(TranslatePageTest, TheLatestChoiceWinsOverAnOlderAnswerThatArrivesLater)
{
    ToastRecorder toasts;
    TranslatePage page(QStringLiteral("Bonjour"), factory());
    page.show();
    drainEvents();
    calls[0]->answer(QStringLiteral("你好"));
    drainEvents();
    // The edited text goes with the next choice, not by itself.
    page.originalField()->setPlainText(QStringLiteral("Bonsoir"));
    EXPECT_EQ(calls.size(), 1);
    emit page.targetMenu()->picked(QStringLiteral("en"));
    emit page.sourceMenu()->picked(QStringLiteral("fra"));
    // No drainEvents() is needed here: each pick reaches the service before emit returns. calls[0]
    // is the opening request, calls[1] the target pick and calls[2] the source pick.
    ASSERT_EQ(calls.size(), 3);
    EXPECT_EQ(calls[1]->to, QStringLiteral("en"));
    EXPECT_EQ(calls[2]->from, QStringLiteral("fra"));
    EXPECT_EQ(calls[2]->text, QStringLiteral("Bonsoir"));
    EXPECT_EQ(page.sourceMenu()->selected().toString(), QStringLiteral("fra"));

    // The newest request is answered first. The older one then fails, and neither its text nor its
    // error may reach the user.
    calls[2]->answer(QStringLiteral("Good evening"));
    drainEvents();
    calls[1]->fail(QStringLiteral("Failed to translate text: late")); // the older one, last
    drainEvents();
    EXPECT_EQ(page.translatedField()->toPlainText(), QStringLiteral("Good evening"));
    EXPECT_FALSE(toasts.saw(QStringLiteral("late")));

    emit page.targetMenu()->picked(QStringLiteral("de"));
    calls[3]->fail(QStringLiteral("Failed to translate text: Exception: Invalid Sign"));
    drainEvents();
    EXPECT_TRUE(toasts.saw(QStringLiteral("Failed to translate text: Exception: Invalid Sign")));
    EXPECT_EQ(page.translatedField()->toPlainText(), QStringLiteral("Good evening")); // kept
    // All four requests have ended, the superseded one included, so the count must be back at
    // zero.
    EXPECT_EQ(page.running(), 0);
}

TEST_F(TranslatePageTest, AnAnswerAfterThePageClosedIsDropped)
{
    auto page = std::make_unique<TranslatePage>(QString(), factory());
    page->show();
    drainEvents();
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0]->text, QString()); // an empty text still goes to the service
    // The gate survives the page because calls still holds it. The answer then arrives with no
    // page left, and the test passes if nothing touches the destroyed one.
    page.reset();
    calls[0]->answer(QStringLiteral("late"));
    drainEvents();
}

#include "translate_page_test.moc"
