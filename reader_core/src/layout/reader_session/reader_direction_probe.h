#pragma once

#include "reader_core/src/layout/reader_direction/reader_body_content.h"
#include "reader_core/src/layout/reader_session/reader_direction_evidence.h"
#include "reader_core/src/layout/reader_style/reader_layout_settings.h"

#include <qcoro/qcorotask.h>

#include <QString>

#include <functional>
#include <list>
#include <optional>

class ReaderPublication;
class ReaderSessionClock;

// Finds out at opening whether a book without a stored finding reads right to left.
// `check` throws once the session no longer wants the answer.
class ReaderDirectionProbe {
public:
    virtual ~ReaderDirectionProbe() = default;
    virtual QCoro::Task<std::optional<ReaderDirectionEvidence>> probe(std::shared_ptr<ReaderPublication> publication,
                                                                      ReaderLayoutSettings settings,
                                                                      std::function<void()> check) = 0;
};

// Reads the body text of a few sections: the first section that is plainly the book's
// body decides at once when it is vertical or marked as body matter or where the book
// starts; otherwise a second such section confirms. Vertical body text reads right to
// left. At most 10 sections are inspected per probe, and the findings of the 20 most
// recent sections are kept.
class BodyTextDirectionProbe : public ReaderDirectionProbe {
public:
    static constexpr int maxInspected = 10;
    static constexpr int keptResults = 20;

    // `startSection` holds the book's start, where the walk begins.
    explicit BodyTextDirectionProbe(std::shared_ptr<ReaderSessionClock> clock, int startSection = 0);

    QCoro::Task<std::optional<ReaderDirectionEvidence>> probe(std::shared_ptr<ReaderPublication> publication,
                                                              ReaderLayoutSettings settings,
                                                              std::function<void()> check) override;

    // How many sections were inspected so far (kept findings are not inspected again).
    int inspections() const { return inspections_; }

private:
    struct Kept {
        QString path;
        ReaderBodyContent content;
    };

    std::shared_ptr<ReaderSessionClock> clock_;
    int startSection_;
    std::list<Kept> kept_;  // most recent first
    int inspections_ = 0;
};
