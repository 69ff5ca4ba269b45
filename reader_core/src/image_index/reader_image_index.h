#pragma once

#include "platform/shared_future.h"
#include "reader_core/src/image_index/reader_image_entry.h"

#include <QSet>

#include <qcoro/qcoroasyncgenerator.h>

#include <memory>
#include <vector>

class ReaderNode;
class ReaderPublication;

// The images of a text book in reading order, found one section at a time on the UI
// thread. What a scan found is kept: the next scan replays it and goes on at the first
// section not finished yet.
class ReaderImageIndex {
public:
    explicit ReaderImageIndex(std::shared_ptr<ReaderPublication> publication);

    // Lazy: starts on listen and cancels the scan before it. With `skipUnreadableSections`
    // a section that fails to parse is passed over; otherwise its error ends the stream.
    QCoro::AsyncGenerator<ReaderImageEntry> scan(bool skipUnreadableSections = false);
    void cancel();
    QCoro::Task<> close();

    const std::vector<ReaderImageEntry>& entries() const { return state_->entries; }

    // Compact XML of an inline drawing, with the SVG and XLink namespaces declared on it.
    static QString svgMarkup(const ReaderNode& svg);

private:
    struct State {
        std::shared_ptr<ReaderPublication> publication;
        std::vector<ReaderImageEntry> entries;
        QSet<QString> seenKeys;
        int jobs = 0;
        int nextSection = 0;
        int generation = 0;
        bool closed = false;
        std::optional<Completer<void>> cancelSignal;
        std::optional<Completer<void>> jobsDone;
    };
    static QCoro::AsyncGenerator<ReaderImageEntry> run(std::shared_ptr<State> state, bool skipUnreadable);

    std::shared_ptr<State> state_;
};
