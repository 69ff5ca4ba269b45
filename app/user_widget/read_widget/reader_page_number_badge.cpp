/*
 * Builds the badge as a plain QLabel with a fixed look; the caller gives it text and a place, and
 * a non-null parent owns it.
 */
#include "app/user_widget/read_widget/reader_page_number_badge.h"

#include <QLabel>

QLabel* makeReaderPageNumberBadge(QWidget* parent, const QString& objectName)
{
    auto* badge = new QLabel(parent);
    badge->setObjectName(objectName);
    badge->setAttribute(Qt::WA_TransparentForMouseEvents);
    badge->setAlignment(Qt::AlignCenter);
    badge->setStyleSheet(QStringLiteral("color: white; font-size: 12pt; background: rgba(0, 0, 0, 138); border-radius: 12px;"
                                        " padding: 2px 10px;"));
    return badge;
}
