#pragma once

#include "app/service/reader_theme_service.h"
#include "reader_core/src/layout/reader_page_texture/reader_page_texture.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class ReadPageController;
class QScrollArea;
class QVBoxLayout;

// The reading-theme editor: a new theme, or one row of `Themes`. Nothing is stored until
// "Save" or "Delete"; a deleted theme is never left referenced by the day, night or
// current theme. The text reader edits every column; the comic and PDF readers' panel
// edits the background colour (also picked from the page) and the texture.
class ReaderThemeEditor : public QWidget {
    Q_OBJECT
public:
    struct Working {
        std::optional<QString> uniqueId; // none for a new theme
        QString bgColor = QStringLiteral("ffffff");
        QString fontColor = QStringLiteral("light");
        int fontOpacity = 100;
        QString customSeed = QStringLiteral("222222");
        QString backgroundImage;
        int transparency = 0;
        ReaderPageTexture texture = ReaderPageTexture::none;
    };
    // `apply` shows a theme in the reader (id, parameter); `closed` closes the sheet.
    using Apply = std::function<QCoro::Task<>(QString id, QString param)>;

    ReaderThemeEditor(ReadPageController* state, std::optional<QString> uniqueId, Apply apply,
                      std::function<void()> closed, QWidget* parent = nullptr);

    // What the image readers' theme panel gives its editor.
    struct PanelHost {
        ReaderThemeKeys keys;
        QList<QVariantMap> themes;
        QString currentThemeId;
        // The reader shows this theme (id, parameter).
        Apply themeChanged;
        // The theme in force may have changed: resolve it and show it.
        std::function<QCoro::Task<>()> applyEffective;
        // The first remaining theme becomes the current one.
        std::function<QCoro::Task<>()> fallback;
        std::function<QCoro::Task<>()> reload;
        // The page view the eyedropper picks from; none: no eyedropper.
        QPointer<QWidget> pageView;
    };
    ReaderThemeEditor(PanelHost host, std::optional<QString> uniqueId, std::function<void()> closed, QWidget* parent = nullptr);
    // The eyedropper: picks a colour from the page; the background follows it.
    QCoro::Task<> pickFromPage();
    void setBackgroundColor(const QColor& colour);

    // The working values of a theme as the row holds them, or of a new theme.
    static Working workingFor(const QList<QVariantMap>& themes, const std::optional<QString>& uniqueId);
    Working& working() { return working_; }
    void setTextColorChoice(const QString& choice);
    void stepOpacity(int delta);
    QCoro::Task<> save();
    QCoro::Task<> remove();
    // Tests: what the picture picker answers (empty: nothing picked).
    std::function<QString()> pickImage;

private:
    void rebuild();
    void buildPanelRows(QVBoxLayout* column);
    void buildTextRows(QVBoxLayout* column);
    QCoro::Task<> savePanelTheme();
    QCoro::Task<> removePanelTheme();
    int themeCount() const;

    std::optional<PanelHost> panel_;
    QPointer<ReadPageController> state_;
    Working working_;
    Apply apply_;
    std::function<void()> closed_;
    QWidget* content_ = nullptr;
    QScrollArea* scroll_ = nullptr;
};
