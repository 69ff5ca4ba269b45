#pragma once

#include "app/service/native_text_rules_service.h"
#include "reader_core/src/layout/reader_text_rule/reader_text_rule.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QVBoxLayout;
class SelectMenuCore;

// The reader's "Replace & highlight" rules: the global rules, then the open book's, each
// switched, moved within its ownership, deleted or edited. Every change is stored at
// once; when it changes what the switched-on rules do, the reader takes the rules up
// (`onRulesChanged`) before the sheet is usable again, and a change the reader cannot
// take up is put back.
class NativeTextRulesSheet : public QWidget {
    Q_OBJECT
public:
    using Action = std::function<QCoro::Task<>()>;

    explicit NativeTextRulesSheet(Action onRulesChanged, QWidget* parent = nullptr);

    // Runs `action` under the loading overlay, painted before the work starts.
    static QCoro::Task<> withRuleProgress(Action action);
    // The text shown for a failed rule operation; a timeout gets its own advice.
    static QString ruleError(std::exception_ptr failure);

    bool isBusy() const { return busy_; }
    bool isLoaded() const { return rules_.has_value(); }
    const QList<ReaderTextRule>& rules() const;
    const QStringList& enabledIds() const { return enabled_; }
    const std::optional<QString>& error() const { return error_; }
    QPushButton* addButton() const { return add_; }
    QLabel* errorLabel() const { return errorLabel_; }

    // The steps behind the controls, each ignored while busy.
    void setRuleEnabled(const QString& id, bool on);
    void moveRule(int index, int step);
    void confirmDelete(const QString& id);
    void showAddMenu();
    void editRule(std::optional<ReaderTextRule> rule, bool bookRule = false);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct Loaded {
        QList<ReaderTextRule> rules;
        QStringList enabled;
    };
    NativeTextRulesService service() const;
    void rebuild();
    void showBusy();
    QWidget* ruleRow(int index);
    SelectMenuCore* actionsMenu(int index, QWidget* parent);
    void handle(Action action);

    static QCoro::Task<Loaded> fetch(NativeTextRulesService service);
    static QCoro::Task<> load(QPointer<NativeTextRulesSheet> self);
    static QCoro::Task<> change(QPointer<NativeTextRulesSheet> self, Action action, bool progress);
    static QCoro::Task<> applySteps(QPointer<NativeTextRulesSheet> self, Action action,
                                    std::shared_ptr<std::optional<QString>> applied);
    static QCoro::Task<> editRun(QPointer<NativeTextRulesSheet> self, std::optional<ReaderTextRule> rule, bool bookRule);
    static QCoro::Task<> saveEdited(QPointer<NativeTextRulesSheet> self, ReaderTextRule rule, bool on);
    static QCoro::Task<> deleteRun(QPointer<NativeTextRulesSheet> self, QString id);

    Action onRulesChanged_;
    std::optional<QList<ReaderTextRule>> rules_;
    QStringList enabled_;
    bool busy_ = false;
    // What the reader shows: the signature of the switched-on rules last taken up.
    std::shared_ptr<std::optional<QString>> applied_ = std::make_shared<std::optional<QString>>();
    std::optional<QString> error_;
    QPushButton* add_ = nullptr;
    QLabel* errorLabel_ = nullptr;
    QWidget* body_ = nullptr;
    QVBoxLayout* bodyLayout_ = nullptr;
};
