#pragma once

#include <QString>
#include <QWidget>

// A long series or tag description in a scrolling, selectable text, and the one rule by
// which a plain or HTML description becomes paragraphs of plain text.
class DetailBottomSheet : public QWidget {
    Q_OBJECT
public:
    // `text` is shown as it is (already cleaned).
    explicit DetailBottomSheet(QString text, QWidget* parent = nullptr);

    const QString& text() const { return text_; }

    // Parses the text as an HTML document and keeps its text, with a line break at
    // paragraphs, blocks, list items and "<br>"; spaces before line breaks go, runs of
    // line breaks become one empty line. Markup with no text gives ""; text that parses
    // to nothing and holds no tag comes back trimmed. Never fails; no recursion on depth.
    static QString cleanDescription(const QString& text);
    // Opens the "Details" sheet over the context's window unless the text cleans to "";
    // does not wait for it to close.
    static void show(QWidget* context, const QString& text);

private:
    QString text_;
};
