/*
 * Turns the command line's broker files into a checked BrokerSecurity. load_broker_security looks
 * at how the options combine, then at the TLS files, then lets read_credentials parse the login;
 * the first failure ends it with a text in *error and an empty result. The TLS files are tested
 * for being readable only, and what they hold is left to the MQTT library.
 */
#include "broker_security.h"

#include <QFile>
#include <QFileInfo>

namespace {

// Bounds what a wrongly named file can put in memory: reading stops at 65536 bytes.
constexpr qint64 MAX_CREDENTIALS_BYTES = 64 * 1024;

bool readable_file(const QString& path, const QString& option, QString* error) {
    const QFileInfo info(path);
    if (!info.isFile() || !info.isReadable()) {
        *error = QStringLiteral("%1 %2 is not a readable file.").arg(option, path);
        return false;
    }
    return true;
}

}  // namespace

std::optional<BrokerLogin> read_credentials(const QString& path, QString* error) {
    QFile file(path);
    if (!file.exists()) {
        *error = QStringLiteral("The credentials file %1 does not exist.").arg(path);
        return std::nullopt;
    }
    // A password others can read is no secret: refused before it is read.
    if (file.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther)) {
        *error = QStringLiteral(
                     "The credentials file %1 can be read by others than its owner; "
                     "make it private with chmod 600.")
                     .arg(path);
        return std::nullopt;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("The credentials file %1 cannot be read: %2.")
                     .arg(path, file.errorString());
        return std::nullopt;
    }
    const QByteArray text = file.read(MAX_CREDENTIALS_BYTES);
    // Optionals rather than plain strings, so that a second username or password line is seen as a
    // repeat and ends in the error below.
    std::optional<QString> username;
    std::optional<QString> password;
    int number = 0;
    for (QByteArray line : text.split('\n')) {
        ++number;
        // Without this, a file with Windows line ends would give a password ending in a carriage
        // return.
        if (line.endsWith('\r')) line.chop(1);
        if (line.trimmed().isEmpty()) continue;
        // Only the first space divides the line: "password a b" gives the key "password" and the
        // value "a b". A line without a space has an empty value and is refused.
        const int space = line.indexOf(' ');
        const QByteArray key = space < 0 ? line : line.left(space);
        const QString value = QString::fromUtf8(space < 0 ? QByteArray() : line.mid(space + 1));
        // The line itself is never quoted back: it may hold the password.
        if (key == "username" && !value.isEmpty() && !username) {
            username = value;
        } else if (key == "password" && !value.isEmpty() && !password) {
            password = value;
        } else {
            *error = QStringLiteral(
                         "The credentials file %1: line %2 is not \"username NAME\" "
                         "or \"password SECRET\", or repeats one.")
                         .arg(path)
                         .arg(number);
            return std::nullopt;
        }
    }
    if (!username || !password) {
        *error = QStringLiteral(
                     "The credentials file %1 needs a \"username NAME\" line and a "
                     "\"password SECRET\" line.")
                     .arg(path);
        return std::nullopt;
    }
    return BrokerLogin{*username, *password};
}

std::optional<BrokerSecurity> load_broker_security(const BrokerSecurityFiles& files, bool tls,
                                                   QString* error) {
    BrokerSecurity security;
    const bool tls_files =
        !files.cafile.isEmpty() || !files.certfile.isEmpty() || !files.keyfile.isEmpty();
    if (tls_files && !tls) {
        *error = QStringLiteral("--cafile, --cert and --key need an mqtts:// address.");
        return std::nullopt;
    }
    // The two differ only when exactly one is given; a certificate is of no use without its key.
    if (files.certfile.isEmpty() != files.keyfile.isEmpty()) {
        *error = QStringLiteral("--cert and --key go together.");
        return std::nullopt;
    }
    if (tls) {
        BrokerTls settings{files.cafile, files.certfile, files.keyfile};
        if (!files.cafile.isEmpty() &&
            !readable_file(files.cafile, QStringLiteral("--cafile"), error)) {
            return std::nullopt;
        }
        if (!files.certfile.isEmpty() &&
            (!readable_file(files.certfile, QStringLiteral("--cert"), error) ||
             !readable_file(files.keyfile, QStringLiteral("--key"), error))) {
            return std::nullopt;
        }
        security.tls = settings;
    }
    // A login is independent of TLS. Once a file is named, failing to read it fails the whole load
    // rather than going on without a login.
    if (!files.credentials.isEmpty()) {
        security.login = read_credentials(files.credentials, error);
        if (!security.login) return std::nullopt;
    }
    return security;
}
