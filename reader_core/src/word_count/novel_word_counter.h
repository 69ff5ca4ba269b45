#pragma once

#include <QStringView>
#include <QtGlobal>

// Counts words in a stream of characters: every CJK character (Chinese, kana, Hangul)
// is one word, and every run of letters or digits of any other script is one word.
class NovelWordCounter {
public:
    void addScalar(char32_t codePoint);
    // The same for every character of the text, pairs of surrogates joined: a text may
    // continue a word the last call began.
    void addText(QStringView text);
    // Ends the current run, as a block boundary does.
    void breakWord() { inWord_ = false; }

    qint64 count() const { return count_; }
    bool inWord() const { return inWord_; }

    static bool isCjk(char32_t codePoint);

private:
    qint64 count_ = 0;
    bool inWord_ = false;
};
