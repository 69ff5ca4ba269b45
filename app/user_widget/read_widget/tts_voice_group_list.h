#pragma once

#include "app/model/reader_tts_voice.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class AnimationController;
class QLabel;
class QToolButton;
class QVBoxLayout;

namespace detail {

// One voice: its name and locale, a ring while its choice is being stored, a check mark
// once chosen. It takes taps only while no choice is being stored.
class TtsVoiceItem : public QWidget {
    Q_OBJECT
public:
    TtsVoiceItem(ReaderTtsVoice voice, bool selected, bool pending, bool enabled, std::function<void()> onTap,
                 QWidget* parent = nullptr);
    const ReaderTtsVoice& voice() const { return voice_; }
    bool isSelected() const { return selected_; }
    bool isPending() const { return pending_; }
    QSize sizeHint() const override { return {240, 56}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    ReaderTtsVoice voice_;
    bool selected_;
    bool pending_;
    std::function<void()> onTap_;
    bool hovered_ = false;
};

// The voices of one language under a header that opens and closes them; closed at first.
class TtsVoiceGroup : public QWidget {
    Q_OBJECT
public:
    explicit TtsVoiceGroup(QWidget* parent = nullptr);
    void setContent(const QString& title, QList<QWidget*> rows);
    bool isExpanded() const { return expanded_; }
    void setExpanded(bool expanded);
    QToolButton* header() const { return header_; }
    QString title() const;
    const QList<TtsVoiceItem*>& items() const { return items_; }

private:
    void applyHeight(double t);

    QToolButton* header_;
    QLabel* title_;
    QLabel* chevron_;
    QWidget* body_;
    QVBoxLayout* rows_;
    QList<TtsVoiceItem*> items_;
    bool expanded_ = false;
    AnimationController* grow_;
};

} // namespace detail

// The voices grouped by language, one closed group per language in the order of the
// group names. It keeps each group's open state by its name across updates.
class TtsVoiceGroupList : public QWidget {
    Q_OBJECT
public:
    using OnVoiceSelected = std::function<void(const ReaderTtsVoice&)>;

    explicit TtsVoiceGroupList(QWidget* parent = nullptr);
    void setVoices(const QList<ReaderTtsVoice>& voices, const std::optional<QString>& selectedVoiceId,
                   const std::optional<QString>& pendingVoiceId, OnVoiceSelected onVoiceSelected);

    // "简体中文" for every Chinese locale, "English", "日本語", else the lower-case language
    // code; "Unknown" without one.
    static QString languageGroupName(const QString& locale);
    // Groups in ascending order of their names; voices keep the engine's order.
    static QList<std::pair<QString, QList<ReaderTtsVoice>>> groupVoices(const QList<ReaderTtsVoice>& voices);

    QList<detail::TtsVoiceGroup*> groups() const;
    QList<detail::TtsVoiceItem*> items() const;

private:
    QVBoxLayout* layout_;
    QHash<QString, QPointer<detail::TtsVoiceGroup>> groups_;
    QStringList order_;
};
