/*
 * Checks the HTML tokenizer by flattening its pull-style stream into one line of short texts and
 * comparing that line with a literal. The helper calls next() until the end kind arrives and, like
 * a tree builder, tells the tokenizer after a script or style start tag how to read what follows.
 * Two tests are tables of markup and expected line: one for tags, references and comments, one for
 * raw text. The third drives the tokenizer directly and counts tokens over a long run of tiny
 * ones.
 */
#include "reader_core/src/document/html_tokenizer.h"

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

namespace {

// The token stream as short texts: "<p>", "<br/>", "</p>", "'text'", "_" for white space,
// "!comment", "!doctype". Script and style switch the tokenizer as a tree builder would.
QString tokens(const QString& markup)
{
    HtmlTokenizer tokenizer(markup);
    QStringList out;
    for (auto kind = tokenizer.next(); kind != HtmlTokenizer::Kind::end; kind = tokenizer.next()) {
        switch (kind) {
        case HtmlTokenizer::Kind::startTag:
            out << u'<' + tokenizer.tagName().toString() + (tokenizer.selfClosing() ? "/>" : ">");
            // The switch has to happen before the next call of next(), which already reads the
            // content. A self-closing script does not switch, so in "<script/><p>g</p>" the p
            // still comes out as a tag.
            if (!tokenizer.selfClosing() && tokenizer.tagName() == u"script") {
                tokenizer.switchToScriptData();
            } else if (!tokenizer.selfClosing() && tokenizer.tagName() == u"style") {
                tokenizer.switchToRawText();
            }
            break;
        case HtmlTokenizer::Kind::endTag:
            out << "</" + tokenizer.tagName().toString() + u'>';
            break;
        case HtmlTokenizer::Kind::characters:
            // Adjacent runs join, so the expectations do not depend on where runs split.
            if (!out.isEmpty() && out.last().startsWith(u'\'')) {
                // The new run goes in before the closing quote: with "'ab'" the size is 4, so "c"
                // is inserted at 3 and gives "'abc'". A white space token in between leaves "_" as
                // the last entry and so starts a new text.
                out.last().insert(out.last().size() - 1, tokenizer.text().toString());
            } else {
                out << u'\'' + tokenizer.text().toString() + u'\'';
            }
            break;
        case HtmlTokenizer::Kind::whiteSpace:
            out << "_";
            break;
        case HtmlTokenizer::Kind::comment:
            out << "!" + tokenizer.text().toString();
            break;
        case HtmlTokenizer::Kind::doctype:
            out << "!doctype";
            break;
        case HtmlTokenizer::Kind::end:
            break;
        }
    }
    return out.join(u' ');
}

} // namespace

TEST(HtmlTokenizer, ReadsTagsAttributesAndCharacterReferences)
{
    // Some rows pin less obvious rules. "&notit;" matches the known name "not" and leaves "it;" as
    // text, while "&bogus;" stays as written. A number past U+10FFFD's plane, such as &#x110000;,
    // becomes U+FFFD, and &#128; becomes the euro sign. "</>" gives a comment with empty text,
    // shown as a lone "!". A tag whose quoted value never closes yields nothing, not even the text
    // after it.
    const std::vector<std::pair<QString, QString>> cases = {
        {"<P Class=x>Hi</P>", "<p> 'Hi' </p>"},
        {"<br/><img src=\"a>b\" alt='c'/>", "<br/> <img/>"},
        {"<a href=x/>t", "<a> 't'"}, // an unquoted value keeps its slash: not self-closing
        {"<mbp:pagebreak />", "<mbp:pagebreak/>"},
        {"a &amp; b", "'a' _ '&' _ 'b'"},
        {"caf&eacute;&#233;&#xE9;", QString::fromUtf8("'café\u00e9\u00e9'")},
        {"&notit; &copy &bogus; &#; &#x110000; &#128;", QString::fromUtf8("'¬it;' _ '©' _ '&bogus;' _ '&#;' _ '\uFFFD' _ '€'")},
        {"1 < 2 <3", "'1' _ '<' _ '2' _ '<3'"},
        {"<!DOCTYPE html><!-- a <p> -->x<!---->y<!-->z", "!doctype ! a <p>  'x' ! 'y' ! 'z'"},
        {"<?xml version='1.0'?></>x</ y>", "!?xml version='1.0'? ! 'x' ! y"},
        {"<p title=\"unterminated>text", ""},
        {"a\r\n\tb", "'a' _ 'b'"},
    };
    for (const auto& [markup, expected] : cases) {
        EXPECT_EQ(tokens(markup), expected) << markup.toStdString();
    }
}

TEST(HtmlTokenizer, ReadsHostileRunsWithoutRecursing)
{
    QString markup;
    // Each "</>" is a token of its own, an empty comment, so the expected count is 200000 plus one
    // for the "x". A tokenizer that called itself once per such tag would need a stack 200000
    // calls deep.
    for (int i = 0; i < 200000; ++i) {
        markup += QStringLiteral("</>");
    }
    markup += QStringLiteral("x");
    HtmlTokenizer tokenizer(markup);
    int tokens = 0;
    for (auto kind = tokenizer.next(); kind != HtmlTokenizer::Kind::end; kind = tokenizer.next()) {
        ++tokens;
    }
    EXPECT_EQ(tokens, 200001);
}

TEST(HtmlTokenizer, KeepsScriptAndStyleContentAsText)
{
    // An end tag counts when its whole name matches: "</STYLE >" does, in spite of case and space,
    // and "</styles>" does not. Content that is never closed runs as text to the end of the input,
    // and an inner "<p>" there stays text.
    const std::vector<std::pair<QString, QString>> cases = {
        {"<style>p > a { x: '</p>' }</style>b", "<style> 'p > a { x: '</p>' }' </style> 'b'"},
        {"<style>a</STYLE >b", "<style> 'a' </style> 'b'"},
        {"<style>a</styles></style>", "<style> 'a</styles>' </style>"},
        {"<script>if (a<b) x = '</p>';</script>c", "<script> 'if (a<b) x = '</p>';' </script> 'c'"},
        // Inside "<!--", a nested "<script>" makes the next "</script>" part of the text.
        {"<script><!-- <script> </script> --></script>d", "<script> '<!-- <script> </script> -->' </script> 'd'"},
        // Without a nested start tag, the end tag ends the script even inside "<!--".
        {"<script><!-- x </script>e", "<script> '<!-- x ' </script> 'e'"},
        {"<script><!--> </script>f", "<script> '<!--> ' </script> 'f'"},
        {"<script>never closed <p>", "<script> 'never closed <p>'"},
        {"<script/><p>g</p>", "<script/> <p> 'g' </p>"},
    };
    for (const auto& [markup, expected] : cases) {
        EXPECT_EQ(tokens(markup), expected) << markup.toStdString();
    }
}
