#pragma once

#include "reader_core/src/txt/txt_recognition_rule.h"

#include <QByteArray>
#include <QString>

#include <vector>

// Writes a file under the test's TARVO_HOME and returns its path.
QString writeTxtFile(const QString& name, const QByteArray& bytes);

// A chapter rule for "Chapter N" lines, and a title rule for "Title: ..." lines.
std::vector<TxtRecognitionRule> testTxtRules();
