#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

class QLineEdit;
template <typename T>
class SelectMenu;

// The protocol, host and port of a server address on one line: a protocol menu, the host
// field ("Domain") and a digits-only port field. It stores nothing; the form reads the
// fields and the protocol.
class UrlInputRow : public QWidget {
    Q_OBJECT
public:
    // `protocols` are the form's choices, the first its default; `portHint` shows in the
    // empty port field.
    UrlInputRow(QStringList protocols, const QString& protocol, const QString& portHint, QWidget* parent = nullptr);

    QLineEdit* hostField() const { return host_; }
    QLineEdit* portField() const { return port_; }
    const QString& protocol() const { return protocol_; }
    const QStringList& protocols() const { return protocols_; }
    void setProtocol(const QString& protocol);
    SelectMenu<QString>* protocolMenu() const { return menu_; }
    // The closed menu's text: the protocol and "://".
    QString shownProtocol() const;

    // The port's hint on a form of this kind: "445" for smb, "21" for ftp, else `fallback`.
    static QString portHintFor(const QString& firstProtocol, const QString& fallback);

signals:
    void protocolChanged(const QString& protocol);

private:
    QStringList protocols_;
    QString protocol_;
    SelectMenu<QString>* menu_ = nullptr;
    QLineEdit* host_ = nullptr;
    QLineEdit* port_ = nullptr;
};
