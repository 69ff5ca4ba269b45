#pragma once

#include "app/service/native_text_rule_font.h"
#include "reader_core/src/layout/paragraph/text_style.h"
#include "reader_core/src/layout/reader_text_rule/reader_rule_text.h"
#include "reader_core/src/layout/reader_text_rule/reader_text_rule.h"

#include <QColor>
#include <QHash>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class ReaderTextRuleWorker;
class SelectionSettingsItem;
class SettingsSwitch;
class SwitchSettingsItem;
class TextPainter;

namespace detail {

// The rule being edited applied to the sample, on a worker of its own: 180 ms after the
// last change, answers of older requests dropped, and a request still running when a
// newer one is due abandoned with its worker.
class NativeTextRulePreview : public QWidget {
    Q_OBJECT
public:
    using WorkerFactory = std::function<std::shared_ptr<ReaderTextRuleWorker>()>;

    explicit NativeTextRulePreview(WorkerFactory makeWorker = {}, QWidget* parent = nullptr);
    ~NativeTextRulePreview() override;

    // Schedules a new request when the sample, the style or the rule's effect changed.
    void setInputs(const ReaderTextRule& draft, const QString& sample, const TextStyle& style);

    bool isLoading() const { return !result_ && !error_; }
    const std::optional<QString>& error() const { return error_; }
    const std::shared_ptr<const ReaderRuleText>& result() const { return result_; }
    int requests() const { return requests_; }
    int workersMade() const { return workersMade_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void schedule();
    void fire();
    void renewWorker();
    std::unique_ptr<TextPainter> painterFor(int width) const;
    static QCoro::Task<> request(QPointer<NativeTextRulePreview> self, int generation, ReaderTextRule rule,
                                 std::shared_ptr<const ReaderRuleText> text);

    WorkerFactory makeWorker_;
    std::shared_ptr<ReaderTextRuleWorker> worker_;
    QTimer timer_;
    std::optional<ReaderTextRule> draft_;
    QString sample_;
    TextStyle style_;
    QString signature_;
    bool hasInputs_ = false;
    std::shared_ptr<const ReaderRuleText> result_;
    std::optional<QString> error_;
    bool inFlight_ = false;
    int generation_ = 0;
    int requests_ = 0;
    int workersMade_ = 0;
    QLabel* message_ = nullptr;
};

} // namespace detail

// The form of one text rule: name, what it matches and where, its switch, its
// replacement and style, with a live preview. Saving hands the rule to `onSave`, whose
// failure stays in the form.
class NativeTextRuleEditor : public QWidget {
    Q_OBJECT
public:
    using OnSave = std::function<QCoro::Task<>(ReaderTextRule rule, bool enabled)>;
    using ColorPicker = std::function<void(const QString& title, QColor initial, std::function<void(QColor)> picked)>;

    NativeTextRuleEditor(std::optional<ReaderTextRule> rule, bool bookOnly, bool enabled, OnSave onSave,
                         QList<NativeTextRuleFont> fonts, QWidget* parent = nullptr);
    ~NativeTextRuleEditor() override;

    // The colour dialog; tests put their own in.
    ColorPicker pickColor;
    // The rule the form describes now.
    ReaderTextRule draft() const;
    bool ruleEnabled() const { return enabled_; }
    bool isSaving() const { return saving_; }
    bool isLoadingFont() const { return loadingFont_; }
    const std::optional<QString>& error() const { return error_; }
    // The message under the pattern while typing; empty when there is none.
    QString patternMessage() const;

    QLineEdit* nameField() const { return name_; }
    QPlainTextEdit* patternField() const { return pattern_; }
    QPlainTextEdit* replacementField() const { return replacement_; }
    QPlainTextEdit* sampleField() const { return sample_; }
    QPushButton* saveButton() const { return save_; }
    QPushButton* cancelButton() const { return cancel_; }
    detail::NativeTextRulePreview* preview() const { return preview_; }
    QLabel* nameMessage() const { return nameMessage_; }
    QLabel* patternMessageLabel() const { return patternMessage_; }

    // The controls by what they set: "regex", "case", "enabled", "replace", "bold",
    // "italic", "textColor", "highlight".
    SettingsSwitch* toggle(const QString& which) const;
    // "scope", "font", "underline".
    SelectionSettingsItem* choice(const QString& which) const;

    void selectFont(const QString& fileId);
    void save();

private:
    QWidget* buildForm();
    QWidget* colorItem(const QString& which, const QString& label, std::optional<std::uint32_t>* colour);
    void openColor(const QString& label, std::optional<std::uint32_t>* colour, QColor initial);
    void refresh();
    static QCoro::Task<> selectFontRun(QPointer<NativeTextRuleEditor> self, QString fileId);
    static QCoro::Task<> saveRun(QPointer<NativeTextRuleEditor> self);

    std::optional<ReaderTextRule> rule_;
    bool bookOnly_;
    OnSave onSave_;
    QList<NativeTextRuleFont> fonts_;
    QString id_;
    bool regex_ = false;
    bool caseSensitive_ = true;
    bool replace_ = false;
    bool bold_ = false;
    bool italic_ = false;
    bool enabled_ = true;
    QString scope_ = QStringLiteral("all");
    QString underline_ = QStringLiteral("none");
    std::optional<std::uint32_t> textColor_;
    std::optional<std::uint32_t> highlightColor_;
    std::optional<QString> font_;
    bool loadingFont_ = false;
    bool saving_ = false;
    bool triedSave_ = false;
    std::optional<QString> error_;

    QLineEdit* name_ = nullptr;
    QPlainTextEdit* pattern_ = nullptr;
    QPlainTextEdit* replacement_ = nullptr;
    QPlainTextEdit* sample_ = nullptr;
    QLabel* nameMessage_ = nullptr;
    QLabel* patternMessage_ = nullptr;
    QWidget* replacementBlock_ = nullptr;
    QLabel* errorLabel_ = nullptr;
    QPushButton* save_ = nullptr;
    QPushButton* cancel_ = nullptr;
    detail::NativeTextRulePreview* preview_ = nullptr;
    QHash<QString, SettingsSwitch*> toggles_;
    QHash<QString, SelectionSettingsItem*> choices_;
    QHash<QString, QToolButton*> swatches_;
};
