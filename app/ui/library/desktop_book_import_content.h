#pragma once

#include <QWidget>

#include <functional>

class QLabel;

// The content of the import sheet: where the books come from, the prompt, and one entry
// per import kind with the formats it takes.
class DesktopBookImportContent : public QWidget {
    Q_OBJECT
public:
    DesktopBookImportContent(const QString& sourceTitle, const QString& sourceDescription, std::function<void()> onNovel,
                             std::function<void()> onComic, QWidget* parent = nullptr);

    // An option below the import kinds (the series or tags the books join): its title, a
    // button that runs `choose`, and the chosen value shown beside it.
    void addChoice(const QString& key, const QString& title, std::function<void()> choose);
    void setChoiceValue(const QString& key, const QString& value);
};
