#pragma once

#include <QString>

class QLabel;
class QWidget;

// Markdown shown as wrapped rich text. Its links open through ExternalLinkService, so
// they follow the same rules as every other link the application opens.
QLabel* createMarkdownText(const QString& markdown, QWidget* parent = nullptr);
