/*
 * Locates and reads PDF fixtures, wraps a real engine with call counters and a render gate, hands
 * out scripted passwords, and flattens outlines into comparable text. Most engine calls go
 * straight to the wrapped engine; render and dispose pass through small coroutines that settle a
 * separate completer, so the finish counters move before the caller's future completes.
 */
#include "tests/app/service/pdf/pdf_test_support.h"

#include "tests/support/test_paths.h"

#include <QFile>

QString pdfFixture(const QString& name)
{
    return fixturePath(QStringLiteral("pdf/") + name);
}

QByteArray pdfFixtureBytes(const QString& name)
{
    QFile file(pdfFixture(name));
    if (!file.open(QIODevice::ReadOnly)) {
        // A fixture that cannot be opened gives the same empty array as an empty file.
        return QByteArray();
    }
    return file.readAll();
}

CountingPdfEngine::CountingPdfEngine(std::shared_ptr<PdfEngine> innerEngine) : inner(std::move(innerEngine)) {}

SharedFuture<PdfEngineDocument> CountingPdfEngine::open(PdfEngineSource source, std::optional<QString> password,
                                                        bool loadAllPageRecords)
{
    ++opens;
    // An open without a password is recorded too, as nullopt, so the list has one entry per open.
    passwordsTried << password;
    return inner->open(std::move(source), std::move(password), loadAllPageRecords);
}

SharedFuture<std::vector<QSizeF>> CountingPdfEngine::loadPageRecords(quint64 document, int first, int last,
                                                                     std::chrono::milliseconds budget, PdfJobPriority priority)
{
    return inner->loadPageRecords(document, first, last, budget, priority);
}

namespace {

// Everything is taken by value because the coroutine can outlive the call that started it; the
// shared pointer keeps the wrapper, and so the inner engine, alive while the render waits.
QCoro::Task<> renderAfterGate(std::shared_ptr<CountingPdfEngine> engine, std::optional<SharedFuture<void>> gate, quint64 document, int page,
                              QSize scaledSize, QRect clip, PdfJobPriority priority,
                              std::shared_ptr<Completer<std::optional<QImage>>> done)
{
    if (gate) {
        co_await *gate;
    }
    try {
        std::optional<QImage> image = co_await engine->inner->render(document, page, scaledSize, clip, priority).image;
        ++engine->rendersFinished;
        done->complete(image);
    } catch (...) {
        // A failed render counts as finished too, and its exception reaches the caller through the
        // completer.
        ++engine->rendersFinished;
        done->completeError(std::current_exception());
    }
}

QCoro::Task<> countDisposal(std::shared_ptr<CountingPdfEngine> engine, SharedFuture<void> disposal, std::shared_ptr<Completer<void>> done)
{
    co_await disposal;
    ++engine->disposalsFinished;
    done->complete();
}

} // namespace

PdfEngine::RenderJob CountingPdfEngine::render(quint64 document, int page, QSize scaledSize, QRect clip, PdfJobPriority priority)
{
    ++renders;
    auto done = std::make_shared<Completer<std::optional<QImage>>>();
    std::optional<SharedFuture<void>> waitFor;
    if (gate) {
        // The future is taken at call time, so a later release frees this render even though the
        // gate itself is then gone.
        waitFor = gate->future();
    }
    renderAfterGate(shared_from_this(), waitFor, document, page, scaledSize, clip, priority, done);
    // The job id is 0 for every render; the inner engine's own id is not passed on.
    return RenderJob{0, done->future()};
}

bool CountingPdfEngine::cancel(quint64 jobId)
{
    return inner->cancel(jobId);
}

SharedFuture<QList<PdfOutlineNode>> CountingPdfEngine::outline(quint64 document, PdfJobPriority priority)
{
    return inner->outline(document, priority);
}

SharedFuture<void> CountingPdfEngine::dispose(quint64 document)
{
    ++disposals;
    auto done = std::make_shared<Completer<void>>();
    countDisposal(shared_from_this(), inner->dispose(document), done);
    return done->future();
}

void CountingPdfEngine::holdRenders()
{
    gate.emplace();
}

void CountingPdfEngine::releaseRenders()
{
    if (gate) {
        // Completed before it is dropped, since waiting renders hold futures of this very
        // completer.
        gate->complete();
        gate.reset();
    }
}

QCoro::Task<std::optional<QString>> ListedPasswords::nextPassword()
{
    // The call that finds the list empty is counted as well: two passwords and three calls leave 3
    // here.
    ++asked;
    if (passwords_.isEmpty()) {
        co_return std::nullopt;
    }
    last_ = passwords_.takeFirst();
    std::optional<QString> next = last_;
    co_return next;
}

QStringList outlineLines(const QList<PdfOutlineNode>& outline)
{
    QStringList lines;
    std::vector<std::pair<const PdfOutlineNode*, int>> stack;
    // Pushed in reverse so the stack pops siblings in document order. A@1 with child B@2, followed
    // by C@3, gives "A@1", "-B@2", "C@3".
    for (auto it = outline.rbegin(); it != outline.rend(); ++it) {
        stack.push_back({&*it, 0});
    }
    while (!stack.empty()) {
        auto [node, depth] = stack.back();
        stack.pop_back();
        // A node without a destination is printed as page 0.
        lines << QStringLiteral("%1%2@%3").arg(QString(depth, QLatin1Char('-')), node->title).arg(node->destination.value_or(0));
        for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) {
            stack.push_back({&*it, depth + 1});
        }
    }
    return lines;
}
