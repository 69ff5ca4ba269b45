#pragma once

#include "reader_core/src/txt/txt_recognition_rule.h"

#include <QMap>
#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class OutlinedTextField;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;
class SettingsSwitch;

// A rule as the page lists it: the record and its creation time.
struct RegexRuleEntry {
    TxtRecognitionRule rule;
    QString createTime;
};

// What the edit sheet hands back on saving.
struct RegexRuleEditResult {
    QString pattern;
    int groupIndex = 1;
    QString source;
    bool caseSensitive = false;
};

// The sheet that adds or edits one recognition rule. Checks the pattern with the
// expression engine and options the TXT reader applies it with.
class RegexRuleEditSheet : public QWidget {
    Q_OBJECT
public:
    using SaveHandler = std::function<QCoro::Task<>(RegexRuleEditResult)>;
    RegexRuleEditSheet(QString target, std::optional<RegexRuleEntry> rule, SaveHandler onSave, QWidget* parent = nullptr);

    // Why a pattern and group cannot be stored; none when they can.
    static std::optional<QString> validate(const QString& pattern, const QString& groupText, bool caseSensitive);

    QPlainTextEdit* patternField() const { return pattern_; }
    OutlinedTextField* groupField() const { return group_; }
    QWidget* sourceItem() const { return sourceItem_; }
    SettingsSwitch* caseSwitch() const { return case_; }
    QPushButton* saveButton() const { return save_; }
    QPushButton* cancelButton() const { return cancel_; }
    const QString& source() const { return source_; }
    void setSource(QString source);
    bool isSaving() const { return saving_; }

    static QCoro::Task<> save(QPointer<RegexRuleEditSheet> self);

private:
    void showSaving();

    QString target_;
    QString source_;
    bool caseSensitive_ = false;
    bool saving_ = false;
    SaveHandler onSave_;
    QPlainTextEdit* pattern_ = nullptr;
    OutlinedTextField* group_ = nullptr;
    QWidget* sourceItem_ = nullptr;
    SettingsSwitch* case_ = nullptr;
    QPushButton* save_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

// "Regex Matching": the title, author and chapter recognition rules of TXT books, each
// target a group of its rules in order, to add, edit, enable, move and delete. Reads all
// rules again after every change.
class RegexSettings : public QWidget {
    Q_OBJECT
public:
    static const QStringList& targets();

    explicit RegexSettings(QWidget* parent = nullptr);

    bool isLoading() const { return loading_; }
    const QList<RegexRuleEntry>& rules(const QString& target) const;

    static QCoro::Task<> loadRules(QPointer<RegexSettings> self);
    // Opens the sheet; completes when it has closed.
    static QCoro::Task<> showEditSheet(QPointer<RegexSettings> self, QString target, std::optional<RegexRuleEntry> rule);
    static QCoro::Task<> saveRule(QPointer<RegexSettings> self, QString target, std::optional<RegexRuleEntry> rule,
                                  RegexRuleEditResult result);
    static QCoro::Task<> toggleRule(QPointer<RegexSettings> self, RegexRuleEntry rule, bool enabled);
    static QCoro::Task<> moveRule(QPointer<RegexSettings> self, QString target, int index, int delta);
    static QCoro::Task<> deleteRule(QPointer<RegexSettings> self, RegexRuleEntry rule);

private:
    void rebuild();
    QWidget* buildGroup(const QString& target, const QString& title);
    QWidget* ruleRow(const QString& target, int index);

    QMap<QString, QList<RegexRuleEntry>> rules_;
    bool loading_ = true;
    QVBoxLayout* layout_;
};
