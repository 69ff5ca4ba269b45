#pragma once

#include "reader_core/src/layout/reader_session/reader_direction_evidence.h"
#include "reader_core/src/layout/reader_style/reader_layout_settings.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class ReaderPublication;

// Finds out at opening whether a book without a stored finding reads right to left.
// `check` throws once the session no longer wants the answer.
class ReaderDirectionProbe {
public:
    virtual ~ReaderDirectionProbe() = default;
    virtual QCoro::Task<std::optional<ReaderDirectionEvidence>> probe(std::shared_ptr<ReaderPublication> publication,
                                                                      ReaderLayoutSettings settings,
                                                                      std::function<void()> check) = 0;
};

// Answers only what the book declares; the body inspection is not here yet.
class DeclaredDirectionProbe : public ReaderDirectionProbe {
public:
    QCoro::Task<std::optional<ReaderDirectionEvidence>> probe(std::shared_ptr<ReaderPublication> publication,
                                                              ReaderLayoutSettings settings,
                                                              std::function<void()> check) override;
};
