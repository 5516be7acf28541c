#pragma once

#include <QString>
#include <optional>

// How a program and the broker prove themselves to each other: TLS, with the certificate
// authority that signed the broker's certificate and an optional client certificate, and a
// user name and password read from a file that only its owner can read. The password is
// handed to the MQTT library and nowhere else: it is never printed or logged.
struct BrokerLogin {
    QString username;
    QString password;
};

struct BrokerTls {
    // Empty: the system's certificate authorities.
    QString cafile;
    // Both empty, or both given.
    QString certfile;
    QString keyfile;
};

struct BrokerSecurity {
    std::optional<BrokerTls> tls;
    std::optional<BrokerLogin> login;
};

// The files named on the command line; empty when not given.
struct BrokerSecurityFiles {
    QString cafile;
    QString certfile;
    QString keyfile;
    QString credentials;

    bool any() const {
        return !cafile.isEmpty() || !certfile.isEmpty() || !keyfile.isEmpty() ||
               !credentials.isEmpty();
    }
};

// Checks the files and reads the credentials, for an mqtts:// address when tls is set. The
// error names the file and what is wrong with it, never what the credentials file holds.
std::optional<BrokerSecurity> load_broker_security(const BrokerSecurityFiles& files, bool tls,
                                                   QString* error);

// Two lines, "username NAME" and "password SECRET" (the secret runs to the end of its line), in
// a file that neither its group nor others can read.
std::optional<BrokerLogin> read_credentials(const QString& path, QString* error);
