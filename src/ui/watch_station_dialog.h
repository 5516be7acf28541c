#pragma once

#include <QDialog>
#include <QString>
#include <optional>

#include "broker_security.h"
#include "station_protocol.h"

class QLabel;
class QLineEdit;

// What WATCH STATION asks for each time: the window keeps no settings between runs.
struct WatchRequest {
    station_protocol::BrokerAddress address;  // with the station
    // TLS (with the CA file, if one was given) for mqtts://, and the credentials file's login.
    BrokerSecurity security;
};

// Checks what the user typed and reads the credentials file; the error says what is wrong, in
// plain words, and never what the credentials file holds.
std::optional<WatchRequest> watch_request(const QString& broker, const QString& station,
                                          const QString& credentials, const QString& cafile,
                                          QString* error);

// Asks for the broker's address, the station, and the credentials and CA files, and refuses to
// close with OK until they make a request that can be tried.
class WatchStationDialog : public QDialog {
    Q_OBJECT
public:
    explicit WatchStationDialog(QWidget* parent = nullptr);

    std::optional<WatchRequest> request() const { return _request; }
    QLineEdit* broker_edit() const { return _broker; }
    QLineEdit* station_edit() const { return _station; }
    QLineEdit* credentials_edit() const { return _credentials; }
    QLineEdit* cafile_edit() const { return _cafile; }
    QLabel* error_label() const { return _error; }

    void accept() override;

private:
    QLineEdit* _file_row(class QFormLayout* form, const QString& label, const QString& caption);

    QLineEdit* _broker = nullptr;
    QLineEdit* _station = nullptr;
    QLineEdit* _credentials = nullptr;
    QLineEdit* _cafile = nullptr;
    QLabel* _error = nullptr;
    std::optional<WatchRequest> _request;
};
