/*
 * Walks the linear sections from the book's start, wrapping round at the end, until body text
 * settles the reading direction. A section's measurement comes from the kept results or from
 * loading, styling and inspecting it. Kept results outlive a single probe, and `check` runs
 * between the steps so that an unwanted probe ends by its exception.
 */
#include "reader_core/src/layout/reader_session/reader_direction_probe.h"

#include "platform/tarvo_error.h"
#include "reader_core/src/css/reader_style_sheet.h"
#include "reader_core/src/layout/reader_session/reader_session_clock.h"
#include "reader_core/src/publication/reader_publication.h"

#include <chrono>

BodyTextDirectionProbe::BodyTextDirectionProbe(std::shared_ptr<ReaderSessionClock> clock, int startSection)
    : clock_(std::move(clock)), startSection_(startSection)
{
}

QCoro::Task<std::optional<ReaderDirectionEvidence>> BodyTextDirectionProbe::probe(
    std::shared_ptr<ReaderPublication> publication, ReaderLayoutSettings settings, std::function<void()> check)
{
    check();
    const QList<PublicationSection> sections = publication->sections();
    const int count = int(sections.size());
    // A start outside the book falls back to 0. An empty book never enters the loop, so the modulo
    // there cannot divide by zero.
    const int start = startSection_ >= 0 && startSection_ < count ? startSection_ : 0;
    const CssEnvironment environment = settings.environment();
    // Gives way to the event loop after 3 ms of work.
    auto lastYield = std::make_shared<std::chrono::microseconds>(clock_->now());
    // The last yield time is shared, so copies of this function measure against the same moment.
    // It is reset after the sleep, which keeps the waiting from counting as work, and `check` runs
    // again because the answer may have become unwanted meanwhile.
    const ReaderBodyContent::Checkpoint checkpoint = [clock = clock_, lastYield, check]() -> QCoro::Task<> {
        check();
        if (clock->now() - *lastYield > std::chrono::milliseconds(3)) {
            co_await clock->sleep(std::chrono::milliseconds(0));
            *lastYield = clock->now();
            check();
        }
    };

    int inspected = 0;
    std::optional<int> candidate;
    for (int step = 0; step < count && inspected < maxInspected; ++step) {
        // With 5 sections and a start of 3 the order is 3, 4, 0, 1, 2.
        const int index = (start + step) % count;
        const PublicationSection& section = sections[index];
        if (!section.linear) {
            continue;
        }
        std::optional<ReaderBodyContent> content;
        for (auto it = kept_.begin(); it != kept_.end(); ++it) {
            if (it->path == section.resource.path) {
                content = it->content;
                // Moving a hit to the front makes the trimming below drop the least recently used
                // result.
                kept_.splice(kept_.begin(), kept_, it);
                break;
            }
        }
        if (!content) {
            // Counted before loading, so a broken chapter uses up one of the inspections too,
            // while a kept result costs none.
            ++inspected;
            ++inspections_;
            ReaderDocumentPtr document;
            try {
                document = co_await publication->loadSection(index);
            } catch (const FormatError&) {
                // A broken chapter says nothing about the book's direction.
                check();
                continue;
            }
            check();
            std::shared_ptr<ReaderStyleSheet> sheet = co_await ReaderStyleSheet::load(publication, *document);
            check();
            ReaderBodyContent measured = co_await ReaderBodyContent::inspect(document, sheet, environment, checkpoint);
            content = measured;
            kept_.push_front({section.resource.path, measured});
            while (int(kept_.size()) > keptResults) {
                kept_.pop_back();
            }
        }
        if (!content->isBodyText()) {
            continue;
        }
        // This test stands before the vertical one, so the second body section decides with its
        // own direction: if section 2 was a horizontal candidate and section 3 is vertical, the
        // result is section 3, right to left, as "confirmed".
        if (candidate) {
            co_return ReaderDirectionEvidence{index, section.resource.path, content->vertical, QStringLiteral("confirmed")};
        }
        if (content->vertical) {
            co_return ReaderDirectionEvidence{index, section.resource.path, true, QStringLiteral("vertical")};
        }
        if (content->bodyMatter || index == start) {
            co_return ReaderDirectionEvidence{index, section.resource.path, false, QStringLiteral("body-start")};
        }
        // Only horizontal text that is neither marked as body matter nor at the start gets here.
        candidate = index;
    }
    // A lone candidate is not enough, so it also ends without a finding.
    co_return std::nullopt;
}
