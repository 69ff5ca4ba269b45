#pragma once

#include "app/service/translation/translate_interface.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

class QPlainTextEdit;
template <typename T>
class SelectMenu;

// Translates one text between two chosen languages with the service the settings name.
// It translates when it opens and after every language choice; several translations may
// run at once, and only the latest one started shows its result or its error.
class TranslatePage : public QWidget {
    Q_OBJECT
public:
    using ServiceFactory = std::function<std::unique_ptr<TranslateInterface>(const QString& engine)>;

    // Without a factory, `createTranslateService`.
    explicit TranslatePage(QString text, ServiceFactory factory = {}, QWidget* parent = nullptr);

    // The codes in menu order: "auto" first for the source, the 25 others for both.
    static const QStringList& languageCodes();
    static QString languageName(const QString& code);

    // The sheet "Translate" at half the window's height, over `context`.
    static void showSheet(QWidget* context, const QString& text);

    const QString& sourceCode() const { return source_; }
    const QString& targetCode() const { return target_; }
    QPlainTextEdit* originalField() const { return original_; }
    QPlainTextEdit* translatedField() const { return translated_; }
    SelectMenu<QString>* sourceMenu() const { return sourceMenu_; }
    SelectMenu<QString>* targetMenu() const { return targetMenu_; }
    // Translations started and not yet finished.
    int running() const { return running_; }

    // A language choice: the code is stored first, then the text is translated.
    void chooseSource(const QString& code);
    void chooseTarget(const QString& code);

protected:
    // The first translation starts once the page is on screen: a failure's dialog must
    // open over the sheet, not under it while the sheet is still being made.
    void showEvent(QShowEvent* event) override;

private:
    bool started_ = false;
    void startTranslation();
    static QCoro::Task<> translate(QPointer<TranslatePage> self, quint64 generation);

    ServiceFactory factory_;
    QString source_ = QStringLiteral("auto");
    QString target_ = QStringLiteral("zh");
    QPlainTextEdit* original_ = nullptr;
    QPlainTextEdit* translated_ = nullptr;
    SelectMenu<QString>* sourceMenu_ = nullptr;
    SelectMenu<QString>* targetMenu_ = nullptr;
    quint64 generation_ = 0;
    int running_ = 0;
};
