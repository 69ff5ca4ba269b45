#pragma once

#include <QString>

#include <vector>

// Punctuation of books typeset for vertical writing, rewritten for horizontal layout: the
// full-width full stop between the parts of a transliterated foreign name becomes a middle
// dot, and a pair of full-width vertical bars used as a dash inside a sentence becomes two
// em dashes. Every change replaces one code unit by one, so callers map results index by
// index.
class ReaderHorizontalPunctuation {
public:
    // The text with the replacements, of the same length; the given text itself when
    // nothing changes.
    static QString adapt(const QString& text);

    // The same rewrite walked a stretch at a time, so a long paragraph can go between
    // checkpoints: every unit is read once, each name chain and sentence decided as it
    // ends (a paragraph of many bars once walked its sentence for each of them).
    // The text must outlive the walk.
    explicit ReaderHorizontalPunctuation(const QString& text);
    // Walks the text on up to `to`.
    void walkTo(int to);
    // What `adapt` answers; walks what is left first.
    QString result();

private:
    void endChainPart();
    void endChain();
    void endSentence(bool complete);

    const QString& text_;
    QString out_;
    bool changed_ = false;
    int at_ = 0;

    // The name chain being walked (a run of name characters, letters, digits and stops).
    bool inChain_ = false;
    bool chainFailed_ = false;
    bool chainHasWord_ = false;
    std::vector<int> chainStops_;
    int partLength_ = 0;
    bool partInNameSet_ = true;
    char16_t partFirst_ = 0;

    // The sentence being walked: up to a sentence end or a line break.
    int blockers_ = 0;
    int firstBlocker_ = -1;
    int secondBlocker_ = -1;
    int han_ = 0;
    int hanBeforeFirstBlocker_ = 0;
    bool hasComma_ = false;
};
