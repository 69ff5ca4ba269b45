#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// How one form splits and joins. The defaults are those of the server mount sheet.
struct MountUrlPolicy {
    QString defaultProtocol = QStringLiteral("https");
    // A host holding ":" (an IPv6 literal) is written in square brackets.
    bool bracketHosts = true;
    // smb and ftp paths are percent-decoded on split and encoded per segment on join.
    bool encodeFileSchemePaths = true;
    // An explicit 443 on https and 80 on http count as no port.
    bool dropDefaultWebPorts = true;
    // A pasted address of a protocol the form does not offer still gives its host, port
    // and path (the sync target sheet); the form keeps its own protocol.
    bool pasteForeignProtocols = false;
};

// A server address as the connection forms show it: protocol, host, port and path in
// fields of their own, split from a stored or pasted address and joined back. The texts
// are kept as typed (a stored address shows as it was entered), which is why this does
// not go through QUrl, which re-escapes paths.
struct MountUrlFields {
    using Policy = MountUrlPolicy;

    QString protocol = QStringLiteral("https");
    QString host; // an IPv6 literal without its brackets
    QString port; // digits; empty for the protocol's default
    QString path; // without its leading "/"

    // An empty text gives the default protocol and empty parts. A URI with a scheme and a
    // host gives its parts (host lower-cased; user info, query and fragment dropped); any
    // other text goes whole into the host.
    static MountUrlFields parse(const QString& text, const Policy& policy = {});
    // The joined address from the trimmed parts; empty when the host is empty.
    QString build(const Policy& policy = {}) const;
    // `build`, except that when these fields are what `stored` splits into, `stored`
    // itself: an untouched form saves its address exactly as it was kept.
    QString buildKeeping(const QString& stored, const Policy& policy = {}) const;

    // A full address typed or pasted into the host field of a form that offers
    // `allowedProtocols` (the first is the form's own): the fields to write, or none when
    // the text is not such an address (no "://", no host, another protocol, or on an SMB
    // or FTP form an address that form's parser refuses).
    static std::optional<MountUrlFields> fromPastedHost(const QString& text, const QStringList& allowedProtocols,
                                                        const Policy& policy = {});
    // Whether a form's protocols are those of a file share ("smb" or "ftp" first): there a
    // pasted address always writes its port and path, empty ones too.
    static bool isFileShareForm(const QStringList& allowedProtocols);

    bool operator==(const MountUrlFields&) const = default;
};
