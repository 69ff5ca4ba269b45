#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringView>

#include <limits>
#include <optional>
#include <vector>

class ReaderDocument;
class ReaderNode;

// Code units of TXT lines analysed on this thread so far: what tests bound a line's
// analysis between two checkpoints by.
quint64 txtLineUnitsRead();

// Which lines of a TXT section were hard-wrapped and belong to one paragraph. Lines of a
// TXT section are the `p` children of its body; other documents give empty results.
class TxtParagraphs {
public:
    // StateError "TXT section has no body" for a TXT section without a body element.
    explicit TxtParagraphs(const ReaderDocument& document);
    // Made with the lines only, then analysed a line per `analyseLine`: a caller that gives
    // way between them reads a section of any length in bounded stretches.
    struct Deferred {};
    TxtParagraphs(const ReaderDocument& document, Deferred);
    // The text the next `analyseLine` reads, empty when it reads none.
    QStringView nextLineText() const;
    // Reads that text on up to `to`, each unit once (a line of any length goes a stretch per
    // call); the call that reaches its end, the first for a line without text, analyses it.
    void analyseLine(int to = std::numeric_limits<int>::max());
    // Whether every line is analysed and the answers below are whole.
    bool done() const { return joined_; }

    // First line of a joined paragraph to all its lines in order, itself included.
    const QHash<const ReaderNode*, QList<const ReaderNode*>>& paragraphs() const { return paragraphs_; }
    // Lines that were joined to a line before them.
    const QSet<const ReaderNode*>& continuations() const { return continuations_; }

    // Seams of joined Latin text: a space goes between two lines exactly when the first
    // (without trailing white space) ends Latin and the next (without leading) starts so.
    static bool latinEnd(QStringView text);
    static bool latinStart(QStringView text);
    static bool sentenceEnd(QStringView text);
    // Columns of a text: 2 for a wide character, 1 for any other code point.
    static int width(QStringView text);
    // The paragraph text of joined lines: each trimmed, a space only at Latin seams.
    static QString joinLines(const QList<QString>& lines);

private:
    void join();

    // What the line being read is so far: blank, a separator, a heading, indented, and its
    // width; every answer is a state kept from unit to unit.
    struct LineWalk {
        int at = 0;
        bool blank = true;
        bool inLeading = true;
        int leadingWidth = 0;
        enum class Separator { leading, marks, trailing, no } separator = Separator::leading;
        int marks = 0;
        enum class Heading { leading, numberStart, number, word, spaceStart, space, yes, no } heading = Heading::leading;
        int wordAt = 0;  // letters of "chapter" matched
        int width = 0;
        int trimmedWidth = 0;  // through the last unit that is no white space
        int trimmedEnd = 0;
        char16_t highSurrogate = 0;

        void walk(QStringView text, int to);
        void unit(char16_t c);
        // A code point ending before `end`.
        void codePointWidth(char32_t c, bool white, int end);
        bool prose() const;
    };
    LineWalk walk_;

    // The lines, their prose text and its width without trailing white space, while the
    // analysis runs.
    std::vector<const ReaderNode*> lines_;
    std::vector<std::optional<QStringView>> prose_;
    std::vector<int> widths_;
    bool joined_ = false;
    QHash<const ReaderNode*, QList<const ReaderNode*>> paragraphs_;
    QSet<const ReaderNode*> continuations_;
};
