#pragma once

#include <QMap>
#include <QString>

// Label key -> text, shared by the upload page, the server's answers and the LAN import
// sheet. The keys from "unsupported" on are the error codes, so a code finds its own
// explanation.
using LanImportLabels = QMap<QString, QString>;

// The labels in the language the application shows now.
LanImportLabels lanImportLabels();

// The upload page with the labels in place. They go in as JSON with "<", ">" and "&"
// escaped, so no label can end the script or start markup.
QString buildLanImportWebPage(const LanImportLabels& labels);
