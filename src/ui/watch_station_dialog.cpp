/*
 * Turns the typed broker, station and file paths into a WatchRequest and keeps the dialog open
 * until that succeeds. accept() hands the four texts to watch_request(), which parses the address,
 * settles the station, checks the CA file and reads the credentials last, stopping at the first
 * failure. A failure comes back as a message for the error label; a success is stored for
 * request() before the dialog closes.
 */
#include "watch_station_dialog.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace sp = station_protocol;

std::optional<WatchRequest> watch_request(const QString& broker, const QString& station,
                                          const QString& credentials, const QString& cafile,
                                          QString* error) {
    // The address as --publish gives it (with the station after it) is taken too.
    QString unused;
    // Both parses put their reason into unused, because the message below covers either form of
    // the address.
    std::optional<sp::BrokerAddress> address = sp::parse_address(broker.trimmed(), false, &unused);
    if (!address) address = sp::parse_address(broker.trimmed(), true, &unused);
    if (!address) {
        *error = QStringLiteral("Broker: give it as mqtt://HOST[:PORT] or mqtts://HOST[:PORT].");
        return std::nullopt;
    }
    // A typed station wins over the one in the address; an empty field falls back to the address,
    // and if that has none either, the empty name goes to the check below.
    const QString name = station.trimmed().isEmpty() ? address->station : station.trimmed();
    if (!sp::valid_station(name)) {
        *error = QStringLiteral(
            "Station: a name of letters, digits, '-', '_' and '.', as the station publishes "
            "under.");
        return std::nullopt;
    }
    address->station = name;
    WatchRequest request{*address, {}};
    const QString ca = cafile.trimmed();
    // A CA file has no use without TLS, so the mismatch is reported rather than dropped in
    // silence.
    if (!ca.isEmpty() && !address->tls) {
        *error = QStringLiteral("A CA file is for a TLS broker: give the address as mqtts://.");
        return std::nullopt;
    }
    // A missing path and a folder both fail here; the file's content is not looked at. An empty
    // field is allowed and leaves the CA path in the TLS settings empty.
    if (!ca.isEmpty() && !QFileInfo(ca).isFile()) {
        *error = QStringLiteral("There is no CA file %1.").arg(ca);
        return std::nullopt;
    }
    if (address->tls) request.security.tls = BrokerTls{ca, QString(), QString()};
    if (!credentials.trimmed().isEmpty()) {
        // The caller's error is passed on, so no message of its own is set here when reading
        // fails.
        std::optional<BrokerLogin> login = read_credentials(credentials.trimmed(), error);
        if (!login) return std::nullopt;
        request.security.login = std::move(*login);
    }
    return request;
}

WatchStationDialog::WatchStationDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Watch a station"));
    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel(QStringLiteral(
        "Shows a station's live A, B and A − B as it publishes them through an MQTT broker. "
        "The window only reads: it sends the station nothing."));
    intro->setWordWrap(true);
    layout->addWidget(intro);
    auto* form = new QFormLayout();
    _broker = new QLineEdit();
    _broker->setPlaceholderText(QStringLiteral("mqtt://HOST[:PORT] or mqtts://HOST[:PORT]"));
    form->addRow(QStringLiteral("Broker"), _broker);
    _station = new QLineEdit();
    _station->setPlaceholderText(QStringLiteral("the name after the broker in --publish"));
    form->addRow(QStringLiteral("Station"), _station);
    _credentials = _file_row(form, QStringLiteral("Credentials file"),
                             QStringLiteral("Credentials file (username and password lines)"));
    _cafile = _file_row(form, QStringLiteral("CA file"),
                        QStringLiteral("Certificate authority of the broker"));
    layout->addLayout(form);
    _error = new QLabel();
    _error->setObjectName(QStringLiteral("watchError"));
    _error->setWordWrap(true);
    _error->setStyleSheet(QStringLiteral("color: #FAA519; font-weight: 700;"));
    _error->hide();
    layout->addWidget(_error);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("WATCH"));
    connect(buttons, &QDialogButtonBox::accepted, this, &WatchStationDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &WatchStationDialog::reject);
    layout->addWidget(buttons);
    setMinimumWidth(560);
}

// The edit and button start without a parent; the dialog takes them over when the form joins its
// layout. The caption is captured by copy because the click comes long after this call.
QLineEdit* WatchStationDialog::_file_row(QFormLayout* form, const QString& label,
                                         const QString& caption) {
    auto* row = new QHBoxLayout();
    auto* edit = new QLineEdit();
    edit->setPlaceholderText(QStringLiteral("none"));
    auto* browse = new QPushButton(QStringLiteral("BROWSE…"));
    connect(browse, &QPushButton::clicked, this, [this, edit, caption] {
        const QString path = QFileDialog::getOpenFileName(this, caption, edit->text());
        // A cancelled file dialog returns an empty path, which must not wipe what was typed.
        if (!path.isEmpty()) edit->setText(path);
    });
    row->addWidget(edit, 1);
    row->addWidget(browse);
    form->addRow(label, row);
    return edit;
}

void WatchStationDialog::accept() {
    QString error;
    // Assigned on every try, so a failed one also clears an earlier request.
    _request = watch_request(_broker->text(), _station->text(), _credentials->text(),
                             _cafile->text(), &error);
    if (!_request) {
        _error->setText(error);
        _error->show();
        return;
    }
    QDialog::accept();
}
