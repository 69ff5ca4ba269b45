#include "reader_core/src/css/css_words.h"

QStringList splitCssWords(QStringView text, std::optional<QChar> separator)
{
    QStringList words;
    QChar quote;
    int depth = 0;
    bool escape = false;
    qsizetype start = 0;
    auto cut = [&](qsizetype end) {
        const QStringView word = text.mid(start, end - start).trimmed();
        if (!word.isEmpty()) {
            words.append(word.toString());
        }
        start = end + 1;
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (escape) {
            escape = false;
            continue;
        }
        if (c == u'\\') {
            escape = true;
            continue;
        }
        if (!quote.isNull()) {
            if (c == quote) {
                quote = QChar();
            }
            continue;
        }
        if (c == u'"' || c == u'\'') {
            quote = c;
        } else if (c == u'(') {
            ++depth;
        } else if (c == u')') {
            --depth;
        } else if (depth == 0 && (separator ? c == *separator : c.isSpace())) {
            cut(i);
        }
    }
    cut(text.size());
    return words;
}

QString cssUnquote(QStringView text)
{
    const QStringView t = text.trimmed();
    if (t.size() >= 2 && ((t.front() == u'"' && t.back() == u'"') || (t.front() == u'\'' && t.back() == u'\''))) {
        return t.mid(1, t.size() - 2).toString();
    }
    return t.toString();
}
