#pragma once

#include "app/service/stream_folder_sort_settings.h"
#include "app/user_widget/morphing_menu_button.h"

// One sort method of a list: the value stored, its label and icon.
struct SortMenuItem {
    QString value;
    QString label;
    QString icon; // a glyph
};

// The sort button of a list: shows the direction, and its panel offers the methods, the
// two directions and, for a folder of a mounted library, global or individual sorting.
// A choice is stored under the two keys (or in the folder's sort settings), then the
// page is told to sort again.
class SortMenuWidget : public MorphingMenuButton {
    Q_OBJECT
public:
    struct Options {
        QList<SortMenuItem> items;
        QString methodKey;
        QString ascendingKey;
        QString defaultMethod;
        std::optional<QString> folderId;
        std::optional<QString> legacyFolderId;
        bool localOnly = false;
        // A catalogue's folder: following no sort of its own it keeps the server's order,
        // shown under this label in place of the global sort, and a pick of a method or
        // direction gives the folder its own sort.
        std::optional<QString> serverOrderLabel;
        std::function<QCoro::Task<>()> onChanged;
    };

    explicit SortMenuWidget(Options options, QWidget* parent = nullptr);

    const QString& method() const { return method_; }
    bool ascending() const { return ascending_; }
    bool useGlobal() const { return useGlobal_; }
    bool isLoaded() const { return loaded_; }
    bool isBusy() const { return busy_; }
    // The stored state read again; the panel's rows follow it.
    QCoro::Task<> loadSortState();
    // A button made again for the same scope shows what the one it replaces knew while
    // its own read runs, instead of an empty place.
    void showKnownState(const SortMenuWidget& previous);
    // Re-reads the stored state, then opens; a press while reading does nothing.
    void toggleMenu() override;
    // What a row does, for the panel and for tests: each stores, then shrinks the panel.
    QCoro::Task<> chooseMethod(QString method);
    QCoro::Task<> chooseAscending(bool ascending);
    QCoro::Task<> chooseUseGlobal(bool useGlobal);

    int neededHeight() const override;
    // The height of a sort panel of `items` methods, with or without the scope rows.
    static int panelHeight(int items, bool folderScope);

protected:
    QList<MorphingMenuRow> rows() override;
    bool scrolls() const override { return true; }

private:
    static QCoro::Task<> runLoad(QPointer<SortMenuWidget> self);
    static QCoro::Task<> runToggle(QPointer<SortMenuWidget> self);
    static QCoro::Task<> runChoice(QPointer<SortMenuWidget> self, int kind, QString method, bool flag);
    static QCoro::Task<> saveSortState(QPointer<SortMenuWidget> self);
    StreamFolderSortSettings folderSettings() const;
    void showState();

    Options options_;
    QString method_;
    bool ascending_ = true;
    bool loaded_ = false;
    bool useGlobal_ = true;
    bool busy_ = false;
    // Choices made so far: a read that began before the latest one is out of date.
    int choices_ = 0;
};
