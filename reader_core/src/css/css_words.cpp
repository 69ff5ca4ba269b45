/*
 * Text helpers for CSS values that hold no state between calls. Splitting and lower-casing each
 * walk the text once, stepping over quoted strings and escapes so that characters inside them are
 * not taken for syntax. cssValueKeepsCase answers by property name whether a value's letter case
 * matters, and cssUnquote strips one pair of outer quotes.
 */
#include "reader_core/src/css/css_words.h"

// Without a separator, white space divides the words. Empty pieces are dropped, and quotes and
// brackets stay in the result: "a, f(b,c),," split at a comma gives "a" and "f(b,c)".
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
        // Tested before quotes and brackets, so an escaped quote neither opens nor closes a
        // string.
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
    // The last word has no separator after it, so the end of the text cuts it.
    cut(text.size());
    return words;
}

QString cssUnquote(QStringView text)
{
    const QStringView t = text.trimmed();
    // The length test stops a lone quote from counting as both ends. Escapes inside the quotes
    // stay as written.
    if (t.size() >= 2 && ((t.front() == u'"' && t.back() == u'"') || (t.front() == u'\'' && t.back() == u'\''))) {
        return t.mid(1, t.size() - 2).toString();
    }
    return t.toString();
}

// The comparison is exact, so the property name must already be in lower case.
bool cssValueKeepsCase(QStringView property)
{
    static const char* const named[] = {"font-family", "font",          "src",           "content",
                                        "counter-reset", "counter-increment", "counter-set", "animation",
                                        "animation-name", "quotes",     "font-feature-settings",
                                        "grid-template-areas", "grid-area"};
    if (property.startsWith(u"--")) {
        return true;
    }
    for (const char* name : named) {
        if (property == QLatin1String(name)) {
            return true;
        }
    }
    return false;
}

// Changes only A to Z, in place and without altering the length, so n and the indices stay valid.
// "RED URL(A.png) #Ab" becomes "red url(A.png) #Ab".
QString cssLowerKeywords(const QString& value)
{
    QString out = value;
    const qsizetype n = out.size();
    qsizetype i = 0;
    auto atWordStart = [&](qsizetype at) {
        return at == 0 || out[at - 1].isSpace() || out[at - 1] == u'(' || out[at - 1] == u',' || out[at - 1] == u'/';
    };
    while (i < n) {
        const QChar c = out[i];
        if (c == u'"' || c == u'\'') {
            // A string, escapes included.
            for (++i; i < n && out[i] != c; ++i) {
                if (out[i] == u'\\') {
                    ++i;
                }
            }
            ++i;
        } else if (c == u'\\') {
            // May step past the end after a final backslash, which is why the loops test i against
            // n.
            i += 2;
        } else if (atWordStart(i) && (c == u'#' || (c == u'-' && i + 1 < n && out[i + 1] == u'-'))) {
            // A hash or a custom property name: up to the end of the word.
            while (i < n && !out[i].isSpace() && out[i] != u')' && out[i] != u',' && out[i] != u'/') {
                ++i;
            }
        } else if ((c == u'u' || c == u'U') && atWordStart(i) && i + 3 < n
                   && QStringView(out).mid(i, 4).compare(u"url(", Qt::CaseInsensitive) == 0) {
            // A url reference keeps its text, written or quoted.
            out[i] = u'u';
            out[i + 1] = u'r';
            out[i + 2] = u'l';
            i += 4;
            // A quoted address is left to the string branch on the next round; a bare one is
            // skipped up to its closing bracket.
            if (i < n && out[i] != u'"' && out[i] != u'\'') {
                while (i < n && out[i] != u')') {
                    ++i;
                }
            }
        } else {
            if (c >= u'A' && c <= u'Z') {
                out[i] = QChar(c.unicode() + (u'a' - u'A'));
            }
            ++i;
        }
    }
    return out;
}
