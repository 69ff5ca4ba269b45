#pragma once

#include <QString>
#include <QStringView>

// An HTML5 tokenizer for reading the text of markup without building a tree: start tags
// (lower-cased name, self-closing flag; attributes are read past, not kept), end tags,
// runs of characters with character references decoded, runs of white space, comments
// and document types. The caller switches it to raw text or script data after a start
// tag, as a tree builder would, so the content of those elements is never read as markup.
class HtmlTokenizer {
public:
    enum class Kind { startTag, endTag, characters, whiteSpace, comment, doctype, end };

    explicit HtmlTokenizer(QStringView input) : input_(input) {}

    Kind next();

    // Of the last tag token.
    QStringView tagName() const { return tagName_; }
    bool selfClosing() const { return selfClosing_; }
    // Of the last characters, white-space or comment token. Valid until the next call.
    QStringView text() const { return text_; }

    // Until the end tag of the last start tag: its content is text, never markup.
    void switchToRawText() { state_ = State::rawText; }
    // As raw text, with the escaping rules of script content ("<!--", nested "<script").
    void switchToScriptData() { state_ = State::scriptData; }

private:
    enum class State { data, rawText, scriptData };

    Kind readMarkup();
    Kind readTag(qsizetype nameStart, bool endTag);
    Kind readCharacterReference();
    Kind readRawContent();
    // Skips to just after the next ">" (or to the end) and answers a comment token.
    Kind bogusComment(qsizetype contentStart);
    bool isAppropriateEndTag(qsizetype lessThan) const;
    qsizetype scriptContentEnd(qsizetype from) const;

    QStringView input_;
    qsizetype pos_ = 0;
    State state_ = State::data;
    QString tagName_;
    QString lastStartTag_;
    bool selfClosing_ = false;
    QStringView text_;
    QString decoded_;
};
