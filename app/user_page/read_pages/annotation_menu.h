#pragma once

#include <QIcon>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <array>
#include <functional>
#include <optional>

class NativeReaderSession;
class ReadPageController;
class QPlainTextEdit;

// One action of the annotation menu's bottom row.
struct AnnotationMenuButton {
    QString name;
    QString label;
    QIcon icon;
    std::function<void()> onTap;
};

// The menu over a text selection: a type chooser (highlight, underline, or none, which
// deletes the annotation), seven colours, and copy, web search, translate, note and close.
// It keeps no state of its own: it shows the pending annotation of the page's controller
// and stores every change there at once.
class AnnotationMenu : public QWidget {
    Q_OBJECT
public:
    // A sheet over the page (title, content, share of the window's height); the page takes
    // no input while it is open.
    using OpenSheet = std::function<void(const QString& title, std::function<QWidget*()> content, double fraction)>;
    struct Options {
        ReadPageController* controls = nullptr;
        std::function<NativeReaderSession*()> session;
        // Runs after every stored change: the page repaints its highlights.
        std::function<QCoro::Task<>()> saved;
        OpenSheet openSheet;
    };
    // The colours in chooser order: stored value, swatch.
    struct Colour {
        const char* value;
        unsigned rgb;
    };
    static const std::array<Colour, 7>& colours();
    static const std::array<const char*, 2>& types();

    explicit AnnotationMenu(Options options, QWidget* parent = nullptr);

    // The search address of an engine for the text; none for an engine not known.
    static std::optional<QUrl> searchAddress(const QString& engine, const QString& text);

    QCoro::Task<> chooseType(std::optional<int> index);
    QCoro::Task<> chooseColour(int index);
    QCoro::Task<> copy();
    void webSearch();
    void translate();
    QCoro::Task<> note();
    void close();
    // Stores the pending annotation, then runs the saved action.
    QCoro::Task<> store();

    class ChoiceButton* typeChooser() const { return types_; }
    class ChoiceButton* colourChooser() const { return colours_; }
    class QToolButton* button(const QString& name) const;

private:
    void rebuildChoosers();

    QPointer<ReadPageController> controls_;
    Options options_;
    class QVBoxLayout* chooserRow_ = nullptr;
    class ChoiceButton* types_ = nullptr;
    class ChoiceButton* colours_ = nullptr;
    QWidget* choosers_ = nullptr;
    QWidget* chooserInner_ = nullptr;
    std::optional<QString> shownType_;
    QString shownColour_;
    bool built_ = false;
};

// The note editor: every change of the text is the pending note, stored at once.
class AnnotationNoteEditor : public QWidget {
    Q_OBJECT
public:
    AnnotationNoteEditor(ReadPageController* controls, std::function<void()> changed, QWidget* parent = nullptr);
    QPlainTextEdit* field() const { return field_; }

private:
    QPlainTextEdit* field_;
};
