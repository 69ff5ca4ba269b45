#pragma once

#include <QWidget>

class QPlainTextEdit;

// The page that translates a text with the chosen translation service. Until the
// translation services exist it shows the text and the service it would be sent to.
class TranslatePage : public QWidget {
    Q_OBJECT
public:
    explicit TranslatePage(QString text, QWidget* parent = nullptr);
    const QString& text() const { return text_; }

private:
    QString text_;
};
