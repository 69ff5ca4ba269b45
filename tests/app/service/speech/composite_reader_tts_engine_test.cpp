/*
 * Checks an engine that puts one system and two online speech engines behind a single interface
 * and sends speech to the selected one. Every test builds it around three recording fakes, runs
 * init first so that the callbacks are in place, and then reads the fakes' call lists or the
 * counted events.
 */
#include "app/service/composite_reader_tts_engine.h"
#include "tests/app/service/speech/fake_reader_tts_engine.h"
#include "tests/app/service/speech/speech_test_support.h"
#include "tests/support/text_literal.h"

namespace {

struct Composite {
    // Member order matters: the fakes are created first, then the engine below takes ownership of
    // them. The pointers are therefore valid only as long as that engine.
    FakeReaderTtsEngine* system = new FakeReaderTtsEngine(lit("system"), true);
    FakeReaderTtsEngine* aliyun = new FakeReaderTtsEngine(lit("aliyun_nls_tts"));
    FakeReaderTtsEngine* azure = new FakeReaderTtsEngine(lit("azure_tts"));
    CompositeReaderTtsEngine engine{std::unique_ptr<ReaderTtsEngine>(system), std::unique_ptr<ReaderTtsEngine>(aliyun),
                                    std::unique_ptr<ReaderTtsEngine>(azure)};
    TtsEvents events;
};

TEST(CompositeReaderTtsEngineTest, SelectingStopsTheOtherTwoAndUnknownIdsMeanSystem)
{
    struct Case {
        const char* id;
        const char* speaker;
    };
    for (const Case& c : QList<Case>{{"", "system"}, {"aliyun_nls_tts", "aliyun_nls_tts"}, {"azure_tts", "azure_tts"},
                                     {"system", "system"}, {"espeak", "system"}}) {
        SCOPED_TRACE(c.id);
        Composite k;
        runTask(k.engine.init(k.events.callbacks()));
        runTask(k.engine.selectEngine(lit(c.id)));
        runTask(k.engine.speak(lit("hi")));
        for (FakeReaderTtsEngine* engine : {k.system, k.aliyun, k.azure}) {
            const bool chosen = engine->calls.contains(lit("speak:hi"));
            // Exactly one fake may have spoken. For "espeak" the expected speaker is the system
            // fake, so the other two must show a stop and no speech.
            EXPECT_EQ(chosen, engine == (lit(c.speaker) == lit("system")          ? k.system
                                         : lit(c.speaker) == lit("aliyun_nls_tts") ? k.aliyun
                                                                                   : k.azure));
            EXPECT_EQ(engine->calls.contains(lit("stop")), !chosen);
        }
    }
}

TEST(CompositeReaderTtsEngineTest, SwitchingAwayFromASpeakingEngineCancelsItOnce)
{
    Composite k;
    runTask(k.engine.init(k.events.callbacks()));
    runTask(k.engine.selectEngine(lit("aliyun_nls_tts")));
    runTask(k.engine.speak(lit("hi")));
    runTask(k.engine.selectEngine(lit("system")));
    // The system engine was selected but never spoke, so leaving it adds no second cancel.
    runTask(k.engine.selectEngine(lit("azure_tts")));
    EXPECT_EQ(k.events.cancels, 1);
}

TEST(CompositeReaderTtsEngineTest, OneBrokenEngineLeavesTheOthersWorking)
{
    Composite k;
    k.aliyun->failInit = true;
    k.aliyun->failEngines = true;
    runTask(k.engine.init(k.events.callbacks()));
    // The failing engine must not end the initialization before Azure has had its turn.
    EXPECT_TRUE(k.azure->calls.contains(lit("init")));
    QStringList ids;
    for (const ReaderTtsEngineOption& option : runTask(k.engine.getEngines())) {
        ids.append(option.id);
    }
    EXPECT_EQ(ids, (QStringList{lit("system"), lit("azure_tts")}));
    runTask(k.engine.dispose());
    for (FakeReaderTtsEngine* engine : {k.system, k.aliyun, k.azure}) {
        // The engine whose init failed is disposed of like the others, and nothing is called on it
        // afterwards.
        EXPECT_EQ(engine->calls.last(), lit("dispose"));
    }
}

} // namespace
