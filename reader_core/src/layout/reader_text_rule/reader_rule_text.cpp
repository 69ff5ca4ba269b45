/*
 * Keeps a text and its parallel lists in step, so that index i of each list speaks of code unit i.
 * The constructor fills in default source ranges and refuses lists that do not line up, which lets
 * `span` index the styles without checks of its own.
 */
#include "reader_core/src/layout/reader_text_rule/reader_rule_text.h"

#include "platform/tarvo_error.h"

namespace {

// With length 3, shift 0 gives 0, 1, 2 and shift 1 gives 1, 2, 3.
QList<std::uint32_t> identityOffsets(qsizetype length, std::uint32_t shift)
{
    QList<std::uint32_t> offsets(length);
    for (qsizetype i = 0; i < length; ++i) {
        offsets[i] = static_cast<std::uint32_t>(i) + shift;
    }
    return offsets;
}

} // namespace

// The default offsets are sized from `text_`, which is declared first and so already filled;
// `text` has been moved from by then.
ReaderRuleText::ReaderRuleText(QString text, QList<Style> styles, std::optional<QList<std::uint32_t>> starts,
                               std::optional<QList<std::uint32_t>> ends)
    : text_(std::move(text)), styles_(std::move(styles)),
      starts_(starts ? std::move(*starts) : identityOffsets(text_.size(), 0)),
      ends_(ends ? std::move(*ends) : identityOffsets(text_.size(), 1))
{
    if (styles_.size() != text_.size() || starts_.size() != text_.size() || ends_.size() != text_.size()) {
        throw ArgumentError(QStringLiteral("Rule text lists must match the text length"));
    }
    // `span` dereferences the styles, so a null one is refused here.
    for (const Style& style : styles_) {
        if (!style) {
            throw ArgumentError(QStringLiteral("Rule text style is missing"));
        }
    }
}

std::shared_ptr<TextSpan> ReaderRuleText::span() const
{
    std::vector<std::shared_ptr<const InlineSpan>> children;
    qsizetype runStart = 0;
    while (runStart < text_.size()) {
        const TextStyle& style = *styles_[runStart];
        qsizetype runEnd = runStart + 1;
        // Equal styles held in different objects still join one run.
        while (runEnd < text_.size() && (styles_[runEnd] == styles_[runStart] || *styles_[runEnd] == style)) {
            ++runEnd;
        }
        children.push_back(std::make_shared<TextSpan>(text_.mid(runStart, runEnd - runStart), style));
        runStart = runEnd;
    }
    return std::make_shared<TextSpan>(QString(), std::nullopt, std::move(children));
}
