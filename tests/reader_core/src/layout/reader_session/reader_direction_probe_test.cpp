#include "reader_core/src/layout/reader_session/reader_direction_probe.h"

#include "platform/tarvo_error.h"
#include "reader_core/src/publication/reader_publication.h"
#include "tests/reader_core/src/layout/reader_session/reader_session_test_support.h"
#include "tests/support/async_test.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

namespace {

// A book whose sections are the given bodies; a body of "!" fails to load.
class BodiesPublication : public ReaderPublication {
public:
    explicit BodiesPublication(QStringList bodies, QString style = {}) : bodies_(std::move(bodies)), style_(std::move(style))
    {
        for (int i = 0; i < bodies_.size(); ++i) {
            PublicationSection section;
            section.resource.path = QStringLiteral("OEBPS/s%1.xhtml").arg(i);
            sections_.append(section);
        }
    }
    const PublicationMetadata& metadata() const override { return metadata_; }
    QList<PublicationSection> sections() const override { return sections_; }
    QList<PublicationTocItem> toc() const override { return {}; }
    QCoro::Task<ReaderDocumentPtr> loadSection(int index) override
    {
        ++loads;
        if (bodies_[index] == u"!") {
            throw FormatError(QStringLiteral("Broken section"), sections_[index].resource.path);
        }
        ReaderDocumentPtr document = ReaderDocument::parse(
            QStringLiteral("<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\"><head><style>")
                + style_ + QStringLiteral("</style></head><body>") + bodies_[index] + QStringLiteral("</body></html>"),
            sections_[index].resource.path);
        co_return document;
    }
    QCoro::Task<QByteArray> readResource(QString path) override { throw FormatError(QStringLiteral("No resource"), path); }
    QCoro::Task<PublicationPosition> resolve(QString) override { throw UnsupportedError(QStringLiteral("No positions")); }
    QString locationFor(int, const SourceRange&) const override { return {}; }
    QCoro::Task<> close() override { co_return; }

    int loads = 0;

private:
    QStringList bodies_;
    QString style_;
    QList<PublicationSection> sections_;
    PublicationMetadata metadata_{QStringLiteral("Bodies"), QStringList()};
};

QString story()
{
    QString out;
    for (int i = 0; i < 3; ++i) {
        out += QStringLiteral("<p>") + QString(120, u'x') + QStringLiteral("</p>");
    }
    return out;
}

const QString cover = QStringLiteral("<p>Cover</p>");

std::optional<ReaderDirectionEvidence> probe(BodiesPublication& book, BodyTextDirectionProbe& prober,
                                             std::function<void()> check = [] {})
{
    auto shared = std::shared_ptr<ReaderPublication>(&book, [](ReaderPublication*) {});
    return runTask(prober.probe(shared, ReaderLayoutSettings{}, std::move(check)));
}

} // namespace

TEST(ReaderDirectionProbe, TheFirstPlainBodyTextDecidesOrASecondConfirms)
{
    struct Case {
        const char* name;
        QStringList bodies;
        QString style;
        int start;
        std::optional<ReaderDirectionEvidence> expected;
    };
    const QString bodyMatter = QStringLiteral("<section epub:type='bodymatter'>") + story() + QStringLiteral("</section>");
    const Case cases[] = {
        {"vertical after a cover", {cover, story()}, QStringLiteral("body { writing-mode: vertical-rl }"), 0,
         ReaderDirectionEvidence{1, "OEBPS/s1.xhtml", true, "vertical"}},
        {"body text where the book starts", {story(), story()}, {}, 0,
         ReaderDirectionEvidence{0, "OEBPS/s0.xhtml", false, "body-start"}},
        {"marked body matter", {cover, bodyMatter, story()}, {}, 0,
         ReaderDirectionEvidence{1, "OEBPS/s1.xhtml", false, "body-start"}},
        {"a second section confirms", {cover, story(), cover, story()}, {}, 0,
         ReaderDirectionEvidence{3, "OEBPS/s3.xhtml", false, "confirmed"}},
        {"the walk wraps round from the start", {story(), cover, story()}, {}, 1,
         ReaderDirectionEvidence{0, "OEBPS/s0.xhtml", false, "confirmed"}},
        {"broken sections are passed over", {QStringLiteral("!"), story()}, {}, 0, std::nullopt},
        {"no body text", {cover, cover}, {}, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BodiesPublication book(c.bodies, c.style);
        BodyTextDirectionProbe prober(std::make_shared<session_test::ManualSessionClock>(), c.start);
        EXPECT_EQ(probe(book, prober), c.expected);
    }
}

TEST(ReaderDirectionProbe, InspectsAFewSectionsAndRemembersWhatItFound)
{
    BodiesPublication book(QStringList(15, cover));
    BodyTextDirectionProbe prober(std::make_shared<session_test::ManualSessionClock>());
    EXPECT_EQ(probe(book, prober), std::nullopt);
    EXPECT_EQ(prober.inspections(), BodyTextDirectionProbe::maxInspected);
    // The next probe reads the kept findings first, then ten more sections.
    EXPECT_EQ(probe(book, prober), std::nullopt);
    EXPECT_EQ(book.loads, 15);

    // Whatever the session's check throws ends the probe.
    BodiesPublication other({story()});
    BodyTextDirectionProbe canceled(std::make_shared<session_test::ManualSessionClock>());
    int calls = 0;
    EXPECT_THROW(probe(other, canceled, [&] {
        if (++calls > 3) {
            throw StateError(QStringLiteral("closing"));
        }
    }), StateError);
}

TEST(ReaderDirectionEvidence, WritesItsMembersInOrderAndReadsOnlyWhatItWrote)
{
    const ReaderDirectionEvidence evidence{3, QStringLiteral("OEBPS/t\"x\".xhtml"), true, QStringLiteral("vertical")};
    EXPECT_EQ(evidence.toJsonText(),
              QByteArray(R"({"section":3,"path":"OEBPS/t\"x\".xhtml","rtl":true,"source":"vertical"})"));
    EXPECT_EQ(ReaderDirectionEvidence::fromJson(QJsonDocument::fromJson(evidence.toJsonText()).object()), evidence);
    EXPECT_EQ(ReaderDirectionEvidence::fromJson(evidence.toJson()), evidence);

    const char* const bad[] = {
        R"({"section":-1,"path":"a","rtl":true,"source":"vertical"})",
        R"({"section":1.5,"path":"a","rtl":true,"source":"vertical"})",
        R"({"section":"1","path":"a","rtl":true,"source":"vertical"})",
        R"({"section":1,"path":2,"rtl":true,"source":"vertical"})",
        R"({"section":1,"path":"a","rtl":"true","source":"vertical"})",
        R"({"section":1,"path":"a","rtl":true,"source":"auto"})",
        R"({"section":1,"path":"a","rtl":true})",
        R"([1,"a",true,"vertical"])",
        R"("text")",
    };
    for (const char* json : bad) {
        SCOPED_TRACE(json);
        const QJsonDocument document = QJsonDocument::fromJson(QByteArray(json));
        const QJsonValue value = document.isObject() ? QJsonValue(document.object())
            : document.isArray()                     ? QJsonValue(document.array())
                                                     : QJsonValue(QStringLiteral("text"));
        EXPECT_EQ(ReaderDirectionEvidence::fromJson(value), std::nullopt);
    }
}
