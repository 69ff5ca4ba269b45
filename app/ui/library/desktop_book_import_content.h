#pragma once

#include <QWidget>

#include <functional>

// The content of the import sheet: where the books come from, the prompt, and one entry
// per import kind with the formats it takes.
class DesktopBookImportContent : public QWidget {
    Q_OBJECT
public:
    DesktopBookImportContent(const QString& sourceTitle, const QString& sourceDescription, std::function<void()> onNovel,
                             std::function<void()> onComic, QWidget* parent = nullptr);
};
