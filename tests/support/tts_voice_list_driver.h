#pragma once

#include "app/user_widget/read_widget/tts_voice_group_list.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QToolButton>

#include <gtest/gtest.h>

// Drives a voice list as a person does: opens a voice's group, makes its row current and
// presses Return. A held list keeps its current row, so a press then taps nothing new.
inline void chooseVoiceRow(TtsVoiceGroupList& list, const QString& id)
{
    for (detail::TtsVoiceGroup* group : list.groups()) {
        const detail::TtsVoiceRowModel& rows = group->rows();
        for (int row = 0; row < rows.rowCount(); ++row) {
            if (rows.voice(row).id != id) {
                continue;
            }
            if (!group->isExpanded()) {
                group->header()->click();
            }
            detail::TtsVoiceRowsView* view = group->rowsView();
            ASSERT_NE(view, nullptr) << "an open group shows its rows";
            view->setCurrentIndex(rows.index(row));
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
            QCoreApplication::sendEvent(view, &press);
            return;
        }
    }
    ADD_FAILURE() << "no row for " << id.toStdString();
}

// Each row as shown: its voice's id and whether it is ticked, pending and takes taps.
struct TtsVoiceRowState {
    QString id;
    bool selected = false;
    bool pending = false;
    bool enabled = false;
};

inline QList<TtsVoiceRowState> voiceRowStates(const TtsVoiceGroupList& list)
{
    QList<TtsVoiceRowState> states;
    for (detail::TtsVoiceGroup* group : list.groups()) {
        const detail::TtsVoiceRowModel& rows = group->rows();
        for (int row = 0; row < rows.rowCount(); ++row) {
            states.append({rows.voice(row).id, rows.isSelected(row), rows.isPending(row),
                           rows.flags(rows.index(row)).testFlag(Qt::ItemIsEnabled)});
        }
    }
    return states;
}
