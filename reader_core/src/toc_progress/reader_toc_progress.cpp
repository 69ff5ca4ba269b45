/*
 * Places the contents links of a book on a scale from 0 to 1 and answers which title covers a
 * given fraction. The run waits for the publication's index, sets the section boundaries, then
 * fills fractions_ and errors_ by one of three paths: TXT byte offsets, an answer from the MOBI
 * publication, or batches of sections parsed in a worker, with a second attempt outside it for
 * links the worker could not place. Titles are sorted after that and prepared_ is set last, so
 * until then a lookup finds no title. Cancelling completes cancel_ and runs the hooks that end
 * pending waits.
 */
#include "reader_core/src/toc_progress/reader_toc_progress.h"

#include "platform/worker_thread.h"
#include "reader_core/src/document/reader_document.h"
#include "reader_core/src/location/txt_location.h"
#include "reader_core/src/mobi/mobi_publication.h"
#include "reader_core/src/publication/publication_text.h"
#include "reader_core/src/publication/reader_publication.h"
#include "reader_core/src/txt/txt_publication.h"
#include "reader_core/src/txt/txt_source.h"

#include <QMetaObject>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kBatchSections = 16;
constexpr qint64 kBatchBytes = 1'048'576;

// Entries in pre-order with their depth, without recursion.
std::vector<std::pair<const PublicationTocItem*, int>> preorder(const QList<PublicationTocItem>& toc)
{
    std::vector<std::pair<const PublicationTocItem*, int>> out;
    std::vector<std::pair<const PublicationTocItem*, int>> stack;
    // Pushed in reverse, so the first entry is popped first, and children pushed on top come out
    // before the next sibling. A with children B and C, followed by D, gives A 0, B 1, C 1, D 0.
    // The pointers lead into toc, so it must outlive the result.
    for (auto it = toc.rbegin(); it != toc.rend(); ++it) {
        stack.emplace_back(&*it, 0);
    }
    while (!stack.empty()) {
        auto [item, depth] = stack.back();
        stack.pop_back();
        out.emplace_back(item, depth);
        for (auto it = item->children.rbegin(); it != item->children.rend(); ++it) {
            stack.emplace_back(&*it, depth + 1);
        }
    }
    return out;
}

std::optional<double> placeOf(const ReaderDocument& document, const ReaderTocProgress::DocumentIndex& index,
                              const QString& fragment)
{
    const ReaderNode* node = document.getElementById(fragment);
    if (!node) {
        for (const ReaderNode* candidate : document.nodes()) {
            if (candidate->isElement() && candidate->attribute(u"name") == fragment) {
                node = candidate;
                break;
            }
        }
    }
    if (!node || node->documentIndex() < 0 || node->documentIndex() >= int(index.offsets.size())) {
        return std::nullopt;
    }
    // An offset of 250 in a total of 1000 gives 0.25; the lower bound of 1 keeps a section without
    // text from dividing by zero.
    return double(index.offsets[size_t(node->documentIndex())]) / double(std::max<qint64>(index.total, 1));
}

void runBatchWorker(WorkerPort& port, WorkerMessage first)
{
    port.send(ReaderTocProgress::parseBatch(first.toList()));
}

} // namespace

ReaderTocProgress::ReaderTocProgress(std::shared_ptr<ReaderPublication> publication)
    : publication_(std::move(publication))
{
}

ReaderTocProgress::~ReaderTocProgress()
{
    cancel();
}

void ReaderTocProgress::cancel()
{
    if (cancel_.isCompleted()) {
        return;
    }
    // Completing first makes cancelled() true for the hooks, and an onCancel call made from a hook
    // then runs at once instead of being stored.
    cancel_.complete();
    std::vector<std::function<void()>> hooks = std::move(cancelHooks_);
    cancelHooks_.clear();
    for (auto& hook : hooks) {
        hook();
    }
}

void ReaderTocProgress::onCancel(std::function<void()> hook)
{
    if (cancelled()) {
        hook();
    } else {
        cancelHooks_.push_back(std::move(hook));
    }
}

// Waits for a worker's one answer; its failure or a cancel ends the wait too.
QCoro::Task<QVariantMap> ReaderTocProgress::askWorker(QVariantList batch)
{
    // The first of message, failure and cancel settles the answer. The cancel hook stays in
    // cancelHooks_ after the wait is over, so it can still run later and needs its isCompleted
    // test.
    Completer<QVariantMap> answer;
    std::unique_ptr<WorkerThread> worker =
        WorkerThread::start(runBatchWorker, QStringLiteral("toc-progress"), QVariant(batch));
    QObject::connect(worker.get(), &WorkerThread::messageReceived, worker.get(), [answer](const QVariant& message) mutable {
        if (!answer.isCompleted()) {
            answer.complete(message.toMap());
        }
    });
    QObject::connect(worker.get(), &WorkerThread::failed, worker.get(), [answer](const QString& error) mutable {
        if (!answer.isCompleted()) {
            // A worker failure is thrown from the co_await below and ends the placing through the
            // catch in run, unlike a section's own error, which comes back as text in the map.
            answer.completeError(StateError(error));
        }
    });
    onCancel([answer]() mutable {
        if (!answer.isCompleted()) {
            // An empty map stands for a cancel, so the caller must test cancelled() before it
            // reads a missing link as unplaced.
            answer.complete(QVariantMap());
        }
    });
    SharedFuture<QVariantMap> result = answer.future();
    QVariantMap out = co_await result;
    worker->abandon();
    co_return out;
}

ReaderTocProgress::DocumentIndex ReaderTocProgress::DocumentIndex::build(const ReaderDocument& document)
{
    DocumentIndex index;
    // One slot per node of the whole document, indexed by documentIndex; nodes outside top keep 0.
    index.offsets.assign(document.nodes().size(), 0);
    const ReaderNode* top = document.body() ? document.body() : &document.root();
    auto visit = [&](const ReaderNode* node) {
        if (node->documentIndex() >= 0 && node->documentIndex() < int(index.offsets.size())) {
            // Taken before the node's own length is added, so it counts what comes before the
            // node. Text of 3 units, an image and text of 2 units get 0, 3 and 4, with a total of
            // 6.
            index.offsets[size_t(node->documentIndex())] = index.total;
        }
        if (node->isText()) {
            index.total += node->text().size();
        } else if (node->localName() == u"img" || node->localName() == u"svg") {
            index.total += 1;
        }
    };
    visit(top);
    for (const ReaderNode* node : top->descendants()) {
        visit(node);
    }
    return index;
}

// Touches nothing but its argument, because it runs in the worker. flush tells the three outcomes
// apart by QVariant type: double for a place within the section, string for an error, invalid for
// a target not found.
QVariantMap ReaderTocProgress::parseBatch(const QVariantList& batch)
{
    QVariantMap answer;
    for (const QVariant& item : batch) {
        QVariantMap record = item.toMap();
        QVariantMap results;
        const QVariantList targets = record.value(QStringLiteral("targets")).toList();
        try {
            auto document = ReaderDocument::parse(decodePublicationText(record.value(QStringLiteral("bytes")).toByteArray()),
                                                  record.value(QStringLiteral("path")).toString(),
                                                  record.value(QStringLiteral("mediaType")).toString());
            DocumentIndex index = DocumentIndex::build(*document);
            for (const QVariant& target : targets) {
                QVariantList pair = target.toList();
                std::optional<double> place = placeOf(*document, index, pair.value(1).toString());
                results.insert(pair.value(0).toString(), place ? QVariant(*place) : QVariant());
            }
        } catch (const std::exception& error) {
            // Overwrites places already found in this section, so its links all fail together; the
            // loop goes on with the next section.
            for (const QVariant& target : targets) {
                results.insert(target.toList().value(0).toString(), QVariant(errorText(error)));
            }
        }
        // toString turns section 5 into "5", the key that flush looks up with QString::number.
        answer.insert(record.value(QStringLiteral("section")).toString(), results);
    }
    return answer;
}

SharedFuture<void> ReaderTocProgress::prepare()
{
    if (!running_) {
        running_ = share(run());
    }
    return *running_;
}

SharedFuture<void> ReaderTocProgress::close()
{
    cancel();
    return running_ ? *running_ : SharedFuture<void>::ready();
}

// Maps a place from 0 to 1 inside a section to the whole book. With cumulative_ 0, 100, 101, 401,
// progress(2, 0.5) is (101 + 300 * 0.5) / 401, about 0.626. The section needs a following value in
// cumulative_, so it must lie between 0 and size() - 2.
double ReaderTocProgress::progress(int section, double place) const
{
    qint64 total = cumulative_.empty() ? 0 : cumulative_.back();
    qint64 before = cumulative_[size_t(section)];
    qint64 weight = cumulative_[size_t(section) + 1] - before;
    return (double(before) + double(weight) * place) / double(std::max<qint64>(total, 1));
}

QCoro::Task<> ReaderTocProgress::run()
{
    {
        // Ends the wait on the index or the cancel, whichever comes first, so close() is not held
        // up by a long indexing.
        Completer<void> either;
        completeWhenDone(publication_->waitForIndex(), either);
        onCancel([either]() mutable {
            if (!either.isCompleted()) {
                either.complete();
            }
        });
        SharedFuture<void> first = either.future();
        co_await first;
    }
    if (cancelled()) {
        prepared_ = true;
        co_return;
    }
    try {
        QList<PublicationSection> sections = publication_->sections();
        // Holds one more value than there are sections: each section's start, then the total. A
        // size of 0 counts as 1, so every section has a width: sizes 100, 0, 300 give 0, 100, 101,
        // 401.
        cumulative_ = {0};
        for (const PublicationSection& section : sections) {
            cumulative_.push_back(cumulative_.back() + std::max<qint64>(section.resource.size, 1));
        }
        auto* txt = dynamic_cast<TxtPublication*>(publication_.get());
        if (txt) {
            for (const TxtBlockEntry& block : txt->source()->blocks()) {
                // TXT boundaries come from the same fractionFor scale as the chapters below, so
                // that titles and sections can be compared.
                sectionStarts_.push_back(txt->source()->fractionFor(TxtLocation(block.startByte).toString()));
            }
            sectionStarts_.push_back(1.0);
        } else {
            double total = double(std::max<qint64>(cumulative_.back(), 1));
            for (qint64 value : cumulative_) {
                sectionStarts_.push_back(double(value) / total);
            }
        }
        // Targets keyed by link text; duplicates fold into one.
        std::vector<Target> targets;
        QSet<QString> seen;
        for (auto [item, depth] : preorder(publication_->toc())) {
            if (!item->href || item->href->isExternal()) {
                continue;
            }
            QString link = item->href->toString();
            if (!seen.contains(link)) {
                seen.insert(link);
                targets.push_back({link, item->href->fragment});
            }
        }
        if (!targets.empty()) {
            if (txt) {
                for (const TxtChapterEntry& chapter : txt->source()->chapters()) {
                    if (chapter.byteOffset < 0) {
                        throw ArgumentError(QStringLiteral("Invalid TXT location"));
                    }
                    // The key must equal the href text that indexTitles looks up; byte offset 120
                    // becomes "txt/120".
                    fractions_.insert(QStringLiteral("txt/%1").arg(chapter.byteOffset),
                                      txt->source()->fractionFor(TxtLocation(chapter.byteOffset).toString()));
                }
            } else if (auto* mobi = dynamic_cast<MobiPublication*>(publication_.get())) {
                QStringList links;
                for (const Target& target : targets) {
                    links.append(target.link);
                }
                QVariantMap answer = co_await mobi->sourceProgressFor(links);
                for (auto it = answer.begin(); it != answer.end(); ++it) {
                    bool real = false;
                    double value = it.value().toDouble(&real);
                    if (real && (it.value().typeId() == QMetaType::Double || it.value().typeId() == QMetaType::Float)) {
                        fractions_.insert(it.key(), value);
                    } else {
                        errors_.insert(it.key(), it.value().toString());
                    }
                }
            } else {
                QMap<QString, int> byPath;
                for (int i = 0; i < sections.size(); ++i) {
                    // When sections share a path, links go to the first of them.
                    if (!byPath.contains(sections[i].resource.path)) {
                        byPath.insert(sections[i].resource.path, i);
                    }
                }
                std::vector<std::pair<int, std::vector<Target>>> grouped;
                for (auto [item, depth] : preorder(publication_->toc())) {
                    if (!item->href || item->href->isExternal()) {
                        continue;
                    }
                    QString link = item->href->toString();
                    if (fractions_.contains(link) || errors_.contains(link)) {
                        continue;
                    }
                    auto section = byPath.find(item->href->path);
                    if (section == byPath.end()) {
                        errors_.insert(link, QStringLiteral("TOC target does not identify a section"));
                    } else if (item->href->fragment.isEmpty()) {
                        // Without a fragment the section's start is enough, so nothing is parsed.
                        fractions_.insert(link, progress(*section, 0));
                    } else {
                        auto group = std::find_if(grouped.begin(), grouped.end(),
                                                  [&](const auto& entry) { return entry.first == *section; });
                        if (group == grouped.end()) {
                            grouped.push_back({*section, {}});
                            group = grouped.end() - 1;
                        }
                        // A repeated link with a fragment has no entry in fractions_ or errors_
                        // yet, so the test above lets it through and it is caught here.
                        if (std::none_of(group->second.begin(), group->second.end(),
                                         [&](const Target& target) { return target.link == link; })) {
                            group->second.push_back({link, item->href->fragment});
                        }
                    }
                }
                co_await prepareEpub(std::move(grouped));
            }
        }
    } catch (...) {
        // Fractions placed before the failure stay and, unless the run was cancelled, are still
        // indexed below.
        progressError_ = std::current_exception();
    }
    if (!cancelled()) {
        indexTitles();
    }
    // Set after the sort, as titleAtFraction searches entries_ as soon as this is true.
    prepared_ = true;
}

QCoro::Task<> ReaderTocProgress::prepareEpub(std::vector<std::pair<int, std::vector<Target>>> grouped)
{
    QList<PublicationSection> sections = publication_->sections();
    QVariantList batch;
    qint64 bytes = 0;
    for (auto& [section, targets] : grouped) {
        qint64 size = sections[section].resource.size;
        // The test uses the listed size, before the bytes are read: 900,000 pending plus 200,000
        // passes 1,048,576 and sends the batch. A section above the limit on its own is still
        // added, because flush returns at once for an empty batch and the test is not repeated.
        if (batch.size() >= kBatchSections || bytes + size > kBatchBytes) {
            co_await flush(batch);
            bytes = 0;
        }
        if (cancelled()) {
            co_return;
        }
        QByteArray data;
        try {
            data = co_await publication_->readResource(sections[section].resource.path);
        } catch (const std::exception& error) {
            for (const Target& target : targets) {
                errors_.insert(target.link, errorText(error));
            }
            continue;
        }
        if (cancelled()) {
            co_return;
        }
        QVariantList list;
        for (const Target& target : targets) {
            list.append(QVariant(QVariantList{target.link, target.fragment}));
        }
        batch.append(QVariantMap{{QStringLiteral("bytes"), data},
                                 {QStringLiteral("mediaType"), sections[section].resource.mediaType},
                                 {QStringLiteral("path"), sections[section].resource.path},
                                 {QStringLiteral("section"), section},
                                 {QStringLiteral("targets"), list}});
        bytes += data.size();
    }
    co_await flush(batch);
}

QCoro::Task<> ReaderTocProgress::flush(QVariantList& batch)
{
    if (batch.isEmpty() || cancelled()) {
        batch.clear();
        co_return;
    }
    // Emptied before the wait, so the caller continues with a fresh batch while sent keeps the
    // targets for matching the answer.
    QVariantList sent = batch;
    batch.clear();
    QVariantMap answer = co_await askWorker(sent);
    for (const QVariant& record : sent) {
        if (cancelled()) {
            co_return;
        }
        int section = record.toMap().value(QStringLiteral("section")).toInt();
        QVariantMap results = answer.value(QString::number(section)).toMap();
        std::vector<Target> unplaced;
        for (const QVariant& target : record.toMap().value(QStringLiteral("targets")).toList()) {
            QString link = target.toList().value(0).toString();
            QVariant value = results.value(link);
            if (value.typeId() == QMetaType::Double) {
                fractions_.insert(link, progress(section, value.toDouble()));
            } else if (value.typeId() == QMetaType::QString) {
                errors_.insert(link, value.toString());
            } else {
                unplaced.push_back({link, target.toList().value(1).toString()});
            }
        }
        if (!unplaced.empty()) {
            co_await prepareSection(section, std::move(unplaced));
        }
    }
}

// Second attempt for links whose fragment the worker could not find: loads the section through the
// publication, repeats the search there, and asks resolve for what is still missing.
QCoro::Task<> ReaderTocProgress::prepareSection(int section, std::vector<Target> targets)
{
    ReaderDocumentPtr document;
    try {
        document = co_await publication_->loadSection(section);
    } catch (const std::exception& error) {
        for (const Target& target : targets) {
            errors_.insert(target.link, errorText(error));
        }
        co_return;
    }
    if (cancelled()) {
        co_return;
    }
    DocumentIndex index = DocumentIndex::build(*document);
    for (const Target& target : targets) {
        // The try is inside the loop, so a link that fails to resolve leaves the others to be
        // placed.
        try {
            std::optional<double> place = placeOf(*document, index, target.fragment);
            if (!place) {
                PublicationPosition position = co_await publication_->resolve(target.link);
                if (cancelled()) {
                    co_return;
                }
                const ReaderNode* node = position.start.point.node();
                int at = node->documentIndex();
                // A node without a slot in the index puts the link at the section's start.
                place = at >= 0 && at < int(index.offsets.size())
                    ? double(index.offsets[size_t(at)]) / double(std::max<qint64>(index.total, 1))
                    : 0.0;
            }
            fractions_.insert(target.link, progress(section, *place));
        } catch (const std::exception& error) {
            errors_.insert(target.link, errorText(error));
        }
    }
}

void ReaderTocProgress::indexTitles()
{
    int order = 0;
    for (auto [item, depth] : preorder(publication_->toc())) {
        if (!item->href || item->label.trimmed().isEmpty()) {
            continue;
        }
        // Two contents items with the same link share a fraction but keep their own titles; a link
        // that was not placed gets no entry.
        auto fraction = fractions_.find(item->href->toString());
        if (fraction == fractions_.end()) {
            continue;
        }
        entries_.push_back({depth, *fraction, order++, item->label});
    }
    // At equal fractions a deeper entry sorts later, then one further down the contents, and the
    // lookup takes the last. A part and its first chapter, both at 0.25 with depths 0 and 1, give
    // the chapter.
    std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
        return std::tie(a.fraction, a.depth, a.order) < std::tie(b.fraction, b.depth, b.order);
    });
}

std::optional<QString> ReaderTocProgress::titleAtFraction(std::optional<int> section, double fraction) const
{
    // NaN passes both comparisons, so isfinite must reject it.
    if (!std::isfinite(fraction) || fraction < 0 || fraction > 1) {
        throw ArgumentError(QStringLiteral("fraction must be a finite number from 0 to 1"));
    }
    if (!prepared_ || entries_.empty()) {
        return std::nullopt;
    }
    double book = fraction;
    std::optional<double> end;
    if (section) {
        // The last value in sectionStarts_ is an end, not a section's start, so it is no valid
        // index here.
        if (*section < 0 || *section >= int(sectionStarts_.size()) - 1) {
            throw RangeError(QStringLiteral("section out of range: %1").arg(*section));
        }
        double start = sectionStarts_[size_t(*section)];
        end = sectionStarts_[size_t(*section) + 1];
        book = start + (*end - start) * fraction;
    }
    // The last entry at or before the fraction (and before the section's end).
    auto after = std::upper_bound(entries_.begin(), entries_.end(), book,
                                  [](double value, const Entry& entry) { return value < entry.fraction; });
    while (after != entries_.begin()) {
        --after;
        // At fraction 1 book equals the section's end, where the next section's first entry may
        // lie; the strict test steps back past it. A title from an earlier section is returned
        // when this one has no entry up to book.
        if (!end || after->fraction < *end) {
            return after->title;
        }
    }
    return std::nullopt;
}
