#include "sensor_panel.h"

#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextDocument>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <QVariant>
#include <algorithm>
#include <cmath>
#include <limits>

#include "flow_layout.h"
#include "monotonic_clock.h"
#include "number_format.h"
#include "steady_layout.h"
#include "theme.h"
#include "wrapping_label.h"

namespace {

// A style refresh costs tens of microseconds, so it runs only on a real change.
void set_style_name(QWidget* widget, const QString& name) {
    if (widget->objectName() == name) return;
    widget->setObjectName(name);
    theme::refresh_style(widget);
}

void set_style_flag(QWidget* widget, const char* property, bool value) {
    const QVariant current = widget->property(property);
    if (current.isValid() && current.toBool() == value) return;
    widget->setProperty(property, value);
    theme::refresh_style(widget);
}

QString capitalised(const QString& word) {
    if (word.isEmpty()) return word;
    return word.left(1).toUpper() + word.mid(1);
}

struct RoleLook {
    const char* label;
    const char* label_name;
    const char* badge;
    const char* badge_name;
};

RoleLook role_look(const QString& role) {
    if (role == QLatin1String("master")) {
        return {"Sync role: MASTER (SCB Sync Out)", "roleMaster", "MASTER / OUT",
                "roleBadgeMaster"};
    }
    if (role == QLatin1String("slave")) {
        return {"Sync role: SLAVE (SCB Sync In)", "roleSlave", "SLAVE / IN", "roleBadgeSlave"};
    }
    if (role == QLatin1String("setting_master")) {
        return {"Sync role: setting Master…", "roleUnknown", "SETTING…", "roleBadgeUnknown"};
    }
    if (role == QLatin1String("verifying_master")) {
        return {"Sync role: setting Master…", "roleUnknown", "VERIFYING…", "roleBadgeUnknown"};
    }
    if (role == QLatin1String("setting_slave")) {
        return {"Sync role: setting Slave…", "roleUnknown", "SETTING…", "roleBadgeUnknown"};
    }
    if (role == QLatin1String("verifying_slave")) {
        return {"Sync role: setting Slave…", "roleUnknown", "VERIFYING…", "roleBadgeUnknown"};
    }
    if (role == QLatin1String("slave_failed")) {
        return {"Sync role: SLAVE FAILED", "roleUnknown", "SLAVE FAILED", "roleBadgeUnknown"};
    }
    if (role == QLatin1String("recovery_failed")) {
        return {"Sync role: MASTER RECOVERY FAILED", "roleUnknown", "RECOVERY FAILED",
                "roleBadgeUnknown"};
    }
    if (role == QLatin1String("other")) {
        return {"Sync role: External PPS / GPS", "roleUnknown", "OTHER", "roleBadgeUnknown"};
    }
    return {"Sync role: unknown", "roleUnknown", "MODE: ?", "roleBadgeUnknown"};
}

QString data_rate_entry_text(int rate_ms) {
    const double hz = 1000.0 / rate_ms;
    const QString hz_text =
        hz >= 10.0 ? number_format::fixed(hz, 0, true) : number_format::general(hz);
    return QStringLiteral("%1 ms  (%2 Hz)").arg(rate_ms).arg(hz_text);
}

// Every interval here is one the sensor protocol gives; a coarse timer may fire 5 % early.
QTimer* make_timer(QObject* parent, int interval_ms, bool single_shot) {
    auto* timer = new QTimer(parent);
    timer->setTimerType(Qt::PreciseTimer);
    timer->setSingleShot(single_shot);
    timer->setInterval(interval_ms);
    return timer;
}

// Widgets that stay together on one line of a folding row, left to right; a group given more
// than its width keeps them at the left.
QWidget* make_group(QWidget* parent, std::initializer_list<QWidget*> widgets, int spacing) {
    auto* group = new QWidget(parent);
    auto* layout = new QHBoxLayout(group);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget* widget : widgets) layout->addWidget(widget);
    layout->addStretch(1);
    return group;
}

}  // namespace

const QStringList SensorPanel::BAUDRATES = {QStringLiteral("19200"), QStringLiteral("115200"),
                                            QStringLiteral("230400"), QStringLiteral("921600")};

SensorPanel::SensorPanel(const QString& name, PortAvailable port_available, QWidget* parent)
    : QFrame(parent),
      sensor_name(name),
      _port_available(std::move(port_available)),
      _clock(&monotonic_seconds) {
    static const int registered = [] {
        qRegisterMetaType<std::optional<int>>();
        return 0;
    }();
    Q_UNUSED(registered);

    setObjectName(QStringLiteral("sensorCard"));
    _build_ui();

    _data_rate_timeout = make_timer(this, DATA_RATE_ACK_TIMEOUT_MS, true);
    QObject::connect(_data_rate_timeout, &QTimer::timeout, this,
                     [this] { _abort_data_rate_change(); });

    _role_command_timeout = make_timer(this, ROLE_COMMAND_TIMEOUT_MS, true);
    QObject::connect(_role_command_timeout, &QTimer::timeout, this,
                     &SensorPanel::_on_role_command_timeout);

    _slave_data_watch_timer = make_timer(this, SLAVE_WATCH_INTERVAL_MS, false);
    QObject::connect(_slave_data_watch_timer, &QTimer::timeout, this,
                     &SensorPanel::_check_slave_data_continuity);
    _slave_data_watch_timer->start();

    _reboot_recovery_timer = make_timer(this, REBOOT_RECOVERY_MS, true);
    QObject::connect(_reboot_recovery_timer, &QTimer::timeout, this,
                     &SensorPanel::_finish_reboot_recovery);

    _reboot_data_check_timer = make_timer(this, REBOOT_DATA_CHECK_MS, true);
    QObject::connect(_reboot_data_check_timer, &QTimer::timeout, this,
                     &SensorPanel::_check_reboot_data_recovery);

    _reboot_query_timer = make_timer(this, REBOOT_QUERY_RETRY_MS, true);
    QObject::connect(_reboot_query_timer, &QTimer::timeout, this,
                     &SensorPanel::_retry_reboot_queries);

    _mode_query_timeout = make_timer(this, MIN_ROLE_CONFIRMATION_MS, true);
    QObject::connect(_mode_query_timeout, &QTimer::timeout, this,
                     &SensorPanel::_on_mode_query_timeout);

    _data_flow_timer = make_timer(this, DATA_FLOW_CHECK_INTERVAL_MS, false);
    QObject::connect(_data_flow_timer, &QTimer::timeout, this, &SensorPanel::_check_data_flow);

    _set_state(QStringLiteral("disconnected"), QStringLiteral("Not connected"));
}

SensorPanel::~SensorPanel() {
    if (_worker == nullptr) return;
    QObject::disconnect(_worker, nullptr, this, nullptr);
    _worker->stop();
    if (_worker->isRunning()) {
        // Destroying a running thread aborts the process: let the worker outlive the card and
        // delete itself once its run has ended.
        _worker->setParent(nullptr);
        QObject::connect(_worker, &QThread::finished, _worker, &QObject::deleteLater);
    }
}

void SensorPanel::_build_ui() {
    // The detail line counts frames at every activity report; the card is laid out again only
    // when a text needs another number of lines or a control another size.
    auto* layout = new SteadyLayout<QVBoxLayout>(this);
    layout->setContentsMargins(14, 10, 14, 11);
    layout->setSpacing(6);

    // Rows of controls fold onto further lines where the card is too narrow for them, so that
    // no control is squeezed below its size and no text is cut.
    auto* heading_row = new QWidget(this);
    auto* heading = new FlowLayout(heading_row);
    title_label = new QLabel(sensor_name, this);
    title_label->setObjectName(QStringLiteral("sensorTitle"));
    serial_number_label = new QLabel(QString(), this);
    serial_number_label->setObjectName(QStringLiteral("serialNumber"));
    serial_number_label->setToolTip(QStringLiteral("NORV sensor serial number"));
    serial_number_label->setTextFormat(Qt::PlainText);
    serial_number_label->hide();
    role_badge = new QLabel(QStringLiteral("MODE: ?"), this);
    role_badge->setObjectName(QStringLiteral("roleBadgeUnknown"));
    role_badge->setAlignment(Qt::AlignCenter);
    status_dot = new QLabel(this);
    status_dot->setFixedSize(12, 12);
    state_label = new QLabel(QString(), this);
    state_label->setObjectName(QStringLiteral("stateLabel"));
    heading->add_widget(make_group(heading_row, {title_label, serial_number_label}, 6),
                        FlowLayout::Placement::Fill);
    heading->add_widget(make_group(heading_row, {role_badge, status_dot, state_label}, 6),
                        FlowLayout::Placement::Right);
    layout->addWidget(heading_row);

    auto* port_row = new QWidget(this);
    auto* port_flow = new FlowLayout(port_row);
    auto* port_caption = new QLabel(QStringLiteral("PORT"), this);
    port_caption->setObjectName(QStringLiteral("fieldLabel"));
    port_combo = new QComboBox(this);
    // Sized by the row, not by the longest port description.
    port_combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    port_combo->setMinimumWidth(145);
    auto* baud_caption = new QLabel(QStringLiteral("BAUD"), this);
    baud_caption->setObjectName(QStringLiteral("fieldLabel"));
    baud_combo = new QComboBox(this);
    baud_combo->addItems(BAUDRATES);
    baud_combo->setCurrentText(QStringLiteral("115200"));
    baud_combo->setMinimumWidth(95);
    connect_button = new QPushButton(QStringLiteral("CONNECT"), this);
    connect_button->setObjectName(QStringLiteral("connectButton"));
    connect_button->ensurePolished();
    // At least 32 px, and never lower than its label needs when the window is short.
    connect_button->setMinimumHeight(std::max(32, connect_button->sizeHint().height()));
    QObject::connect(connect_button, &QPushButton::clicked, this, [this] { toggle_connection(); });
    // The port box takes the spare width of its line.
    auto* port_group = make_group(port_row, {port_caption, port_combo}, 7);
    qobject_cast<QHBoxLayout*>(port_group->layout())->setStretch(1, 1);
    qobject_cast<QHBoxLayout*>(port_group->layout())->setStretch(2, 0);
    port_flow->add_widget(port_group, FlowLayout::Placement::Fill);
    port_flow->add_widget(make_group(port_row, {baud_caption, baud_combo}, 7));
    port_flow->add_widget(connect_button, FlowLayout::Placement::Right);
    layout->addWidget(port_row);

    auto* detail = new WrappingLabel(QString(), this);
    detail->setObjectName(QStringLiteral("detailLabel"));
    detail->set_least_height(20);
    detail->setTextFormat(Qt::PlainText);
    detail_label = detail;
    layout->addWidget(detail_label);

    no_data_label = new QLabel(this);
    no_data_label->setObjectName(QStringLiteral("noDataLabel"));
    no_data_label->hide();
    layout->addWidget(no_data_label);

    // The state texts keep their width; the role buttons fold onto their own line when the
    // texts leave them no room.
    auto* state_row = new QWidget(this);
    auto* state_flow = new FlowLayout(state_row);
    timestamp_label = new QLabel(QStringLiteral("MS timestamp: not checked"), this);
    timestamp_label->setObjectName(QStringLiteral("timestampUnknown"));
    enable_timestamp_button = new QPushButton(QStringLiteral("ENABLE MS TIMESTAMP"), this);
    enable_timestamp_button->setObjectName(QStringLiteral("timestampButton"));
    enable_timestamp_button->hide();
    QObject::connect(enable_timestamp_button, &QPushButton::clicked, this,
                     [this] { enable_ms_timestamp(); });
    role_label = new QLabel(QStringLiteral("Sync role: unknown"), this);
    role_label->setObjectName(QStringLiteral("roleUnknown"));
    master_button = new QPushButton(QStringLiteral("SYNC OUT → MASTER"), this);
    master_button->setObjectName(QStringLiteral("roleButton"));
    master_button->setEnabled(false);
    master_button->setToolTip(
        QStringLiteral("Use only for the sensor whose SCB sync cable is connected to Sync Out."));
    QObject::connect(master_button, &QPushButton::clicked, this, [this] { set_master(); });
    slave_button = new QPushButton(QStringLiteral("SYNC IN → SLAVE"), this);
    slave_button->setObjectName(QStringLiteral("roleButton"));
    slave_button->setEnabled(false);
    slave_button->setToolTip(
        QStringLiteral("Use only for the sensor whose SCB sync cable is connected to Sync In."));
    QObject::connect(slave_button, &QPushButton::clicked, this, [this] { set_slave(); });
    state_flow->add_widget(timestamp_label);
    state_flow->add_widget(enable_timestamp_button);
    state_flow->add_widget(role_label, FlowLayout::Placement::Right);
    state_flow->add_widget(make_group(state_row, {master_button, slave_button}, 7),
                           FlowLayout::Placement::Right);
    layout->addWidget(state_row);

    auto* device_row = new QWidget(this);
    auto* device_flow = new FlowLayout(device_row);
    auto* rate_caption = new QLabel(QStringLiteral("DATA RATE"), this);
    rate_caption->setObjectName(QStringLiteral("fieldLabel"));
    data_rate_combo = new QComboBox(this);
    for (const int rate_ms : DATA_RATES_MS) {
        data_rate_combo->addItem(data_rate_entry_text(rate_ms), rate_ms);
    }
    data_rate_combo->setCurrentIndex(data_rate_combo->findData(DEFAULT_DATA_RATE_MS));
    data_rate_combo->setEnabled(false);
    // Wide enough for every entry, so that the chosen rate is always read in full.
    data_rate_combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    set_rate_button = new QPushButton(QStringLiteral("SET RATE"), this);
    set_rate_button->setObjectName(QStringLiteral("deviceButton"));
    set_rate_button->setEnabled(false);
    QObject::connect(set_rate_button, &QPushButton::clicked, this,
                     [this] { set_selected_data_rate(); });
    current_rate_label = new QLabel(QStringLiteral("Current: unknown"), this);
    current_rate_label->setObjectName(QStringLiteral("controlHint"));
    current_rate_label->setTextFormat(Qt::PlainText);
    reboot_button = new QPushButton(QStringLiteral("REBOOT SENSOR"), this);
    reboot_button->setObjectName(QStringLiteral("dangerButton"));
    reboot_button->setEnabled(false);
    QObject::connect(reboot_button, &QPushButton::clicked, this, [this] { reboot_sensor(); });
    device_flow->add_widget(make_group(device_row, {rate_caption, data_rate_combo}, 7));
    device_flow->add_widget(set_rate_button);
    device_flow->add_widget(current_rate_label);
    device_flow->add_widget(reboot_button, FlowLayout::Placement::Right);
    layout->addWidget(device_row);

    app_status_label = new WrappingLabel(QStringLiteral("APP  •  Ready"), this);
    app_status_label->setObjectName(QStringLiteral("controlHint"));
    app_status_label->setTextFormat(Qt::PlainText);
    app_status_label->installEventFilter(this);
    layout->addWidget(app_status_label);

    auto* sensor_status = new WrappingLabel(QStringLiteral("No sensor messages"), this);
    sensor_status->setObjectName(QStringLiteral("sensorStatusBar"));
    sensor_status->set_least_height(30);
    sensor_status_label = sensor_status;
    sensor_status_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    sensor_status_label->setTextFormat(Qt::PlainText);
    sensor_status_label->installEventFilter(this);
    sensor_status_label->setToolTip(
        QStringLiteral("Latest original ASCII status line received from this sensor"));
    layout->addWidget(sensor_status_label);
    // A card beside a taller one keeps its rows together at the top.
    layout->addStretch(1);
}

void SensorPanel::set_message_box_handler(MessageBoxHandler handler) {
    _message_box_handler = std::move(handler);
}

void SensorPanel::set_clock(Clock clock) { _clock = std::move(clock); }

bool SensorPanel::eventFilter(QObject* watched, QEvent* event) {
    // The two status lines carry the sensor's and the system's own words: their tool tips,
    // like the lines, show them verbatim even when they look like markup.
    if (event->type() == QEvent::ToolTip &&
        (watched == app_status_label || watched == sensor_status_label)) {
        auto* label = static_cast<QLabel*>(watched);
        const auto* help = static_cast<QHelpEvent*>(event);
        QToolTip::showText(help->globalPos(),
                           Qt::convertFromPlainText(label->toolTip(), Qt::WhiteSpaceNormal), label);
        return true;
    }
    return QFrame::eventFilter(watched, event);
}

void SensorPanel::_show_message_box(QMessageBox::Icon icon, const QString& title,
                                    const QString& text) {
    if (_message_box_handler) {
        _message_box_handler(icon, title, text);
        return;
    }
    if (icon == QMessageBox::Warning) {
        QMessageBox::warning(this, title, text);
    } else {
        QMessageBox::information(this, title, text);
    }
}

// ---- Connection life cycle and display ----

void SensorPanel::set_ports(const QVector<std::pair<QString, QString>>& ports) {
    // A port still being opened or closed is as good as connected: its boxes stay locked.
    if (_connected_port || _worker != nullptr) return;
    const QString remembered = port_combo->currentData().toString();
    port_combo->clear();
    for (const auto& [device, description] : ports) {
        const QString text =
            description.isEmpty() ? device : QStringLiteral("%1  —  %2").arg(device, description);
        port_combo->addItem(text, device);
    }
    const int remembered_index = remembered.isEmpty() ? -1 : port_combo->findData(remembered);
    port_combo->setCurrentIndex(remembered_index >= 0 ? remembered_index : 0);
    const bool any = !ports.isEmpty();
    port_combo->setEnabled(any);
    connect_button->setEnabled(any);
    if (!any) {
        port_combo->addItem(QStringLiteral("No serial ports found"));
        _set_state(QStringLiteral("disconnected"),
                   QStringLiteral("Connect a NORV sensor and refresh ports."));
    }
}

void SensorPanel::select_port(const QString& port) {
    const int index = port_combo->findData(port);
    if (index >= 0) port_combo->setCurrentIndex(index);
}

void SensorPanel::toggle_connection() {
    if (_worker != nullptr && _worker->isRunning()) {
        disconnect();
    } else {
        connect();
    }
}

void SensorPanel::connect() {
    // A finished worker whose closed signal is still queued ends its run first.
    if (_worker != nullptr) return;
    const QString port = port_combo->currentData().toString();
    if (port.isEmpty()) {
        _show_message_box(QMessageBox::Information, QStringLiteral("No serial port"),
                          QStringLiteral("Select a serial port first."));
        return;
    }
    if (_port_available && !_port_available(port, this)) {
        _show_message_box(QMessageBox::Warning, QStringLiteral("Port already selected"),
                          QStringLiteral("%1 is already open as the other sensor.").arg(port));
        return;
    }
    const int baudrate = baud_combo->currentText().toInt();

    _last_error.clear();
    _stream_health = QStringLiteral("checking");
    _byte_count = 0;
    _line_count = 0;
    _valid_frame_count = 0;
    _set_timestamp_state(QStringLiteral("unknown"));
    _set_controls_enabled(false);
    connect_button->setEnabled(false);
    _set_state(
        QStringLiteral("connecting"),
        QStringLiteral("Opening %1 at %2 baud…").arg(port, number_format::grouped(baudrate)));

    auto* worker = new SerialConnection(port, baudrate, this);
    QObject::connect(worker, &SerialConnection::opened, this, &SensorPanel::_on_opened);
    QObject::connect(worker, &SerialConnection::activity, this, &SensorPanel::_on_activity);
    QObject::connect(worker, &SerialConnection::stream_health, this,
                     &SensorPanel::_on_stream_health);
    QObject::connect(worker, &SerialConnection::measurement_received, this,
                     &SensorPanel::_on_measurement);
    QObject::connect(worker, &SerialConnection::status_line_received, this,
                     &SensorPanel::_on_status_line);
    QObject::connect(worker, &SerialConnection::command_written, this,
                     &SensorPanel::_on_command_written);
    QObject::connect(worker, &SerialConnection::command_write_failed, this,
                     &SensorPanel::_on_command_write_failed);
    QObject::connect(worker, &SerialConnection::connection_error, this, &SensorPanel::_on_error);
    QObject::connect(worker, &SerialConnection::closed, this, &SensorPanel::_on_closed);
    _worker = worker;
    worker->start();
}

void SensorPanel::disconnect() {
    if (_worker == nullptr) return;
    connect_button->setEnabled(false);
    _set_state(QStringLiteral("connecting"), QStringLiteral("Closing serial port…"));
    _worker->stop();
}

void SensorPanel::shutdown() {
    if (_worker != nullptr) _worker->stop();
}

bool SensorPanel::send_command(const QByteArray& command, const QString& description) {
    if (!_send_sensor_command(command)) return false;
    show_app_message(QStringLiteral("Queued: %1").arg(description));
    return true;
}

void SensorPanel::show_app_message(const QString& message) {
    const QString trimmed = message.trimmed();
    const QString display = trimmed.isEmpty() ? QStringLiteral("Ready") : trimmed;
    app_status_label->setText(QStringLiteral("APP  •  %1").arg(display));
    app_status_label->setToolTip(display);
}

void SensorPanel::show_sensor_status_line(const QString& line) {
    const QString trimmed = line.trimmed();
    const QString display = trimmed.isEmpty() ? QStringLiteral("No sensor messages") : trimmed;
    sensor_status_label->setText(display);
    sensor_status_label->setToolTip(display);
}

std::optional<QString> SensorPanel::active_port() const {
    if (_worker != nullptr && _worker->isRunning()) return _worker->port;
    return _connected_port;
}

bool SensorPanel::_send_sensor_command(const QByteArray& command) {
    if (_worker == nullptr || !_connected_port) return false;
    return _worker->send_command(command);
}

void SensorPanel::_set_controls_enabled(bool enabled) {
    port_combo->setEnabled(enabled);
    baud_combo->setEnabled(enabled);
}

void SensorPanel::_set_state(const QString& state, const QString& detail) {
    const char* color = theme::MUTED_TEXT;
    QString label = QStringLiteral("Disconnected");
    if (state == QLatin1String("connected")) {
        color = theme::LED_CONNECTED;
        label = QStringLiteral("Connected");
    } else if (state == QLatin1String("connecting")) {
        color = theme::LED_PENDING;
        label = QStringLiteral("Connecting");
    } else if (state == QLatin1String("checking")) {
        color = theme::LED_PENDING;
        label = QStringLiteral("Checking data");
    } else if (state == QLatin1String("warning")) {
        color = theme::LED_PENDING;
        label = QStringLiteral("Data warning");
    } else if (state == QLatin1String("error")) {
        color = theme::LED_DISCONNECTED;
        label = QStringLiteral("Connection error");
    }
    // Setting a style sheet re-polishes the widget; skip it when the colour is unchanged.
    if (_status_dot_color != QLatin1String(color)) {
        _status_dot_color = QLatin1String(color);
        status_dot->setStyleSheet(
            QStringLiteral("background-color: %1; border-radius: 6px; border: none;").arg(color));
    }
    state_label->setText(label);
    detail_label->setText(detail);
}

void SensorPanel::_on_opened(const QString& port) {
    _connected_port = port;
    _set_state(QStringLiteral("checking"),
               QStringLiteral("%1 is open. Checking for valid NORV data…").arg(port));
    connect_button->setText(QStringLiteral("DISCONNECT"));
    connect_button->setEnabled(true);
    set_style_flag(connect_button, "connected", true);
    for (QWidget* control :
         {static_cast<QWidget*>(master_button), static_cast<QWidget*>(slave_button),
          static_cast<QWidget*>(data_rate_combo), static_cast<QWidget*>(set_rate_button),
          static_cast<QWidget*>(reboot_button)}) {
        control->setEnabled(true);
    }
    _serial_number.reset();
    serial_number_label->setText(QStringLiteral("S/N: querying…"));
    serial_number_label->show();
    _set_sync_role(QStringLiteral("unknown"));
    _opened_at = _clock();
    _data_flow_timer->start();
    // The queries belong to this connection: a quick reconnect must not receive them.
    const QPointer<SerialConnection> worker(_worker);
    QTimer::singleShot(ROLE_QUERY_DELAY_MS, Qt::PreciseTimer, this, [this, worker] {
        if (worker == _worker) query_sync_role();
    });
    QTimer::singleShot(SETTINGS_QUERY_DELAY_MS, Qt::PreciseTimer, this, [this, worker] {
        if (worker == _worker) query_sensor_settings();
    });
    emit connection_changed();
}

void SensorPanel::_on_activity(qint64 byte_count, qint64 line_count, qint64 valid_frame_count) {
    if (!_connected_port) return;
    _byte_count = byte_count;
    _line_count = line_count;
    _valid_frame_count = valid_frame_count;
    _render_stream_health();
}

void SensorPanel::_on_stream_health(const QString& health) {
    if (!_connected_port) return;
    _stream_health = health;
    _render_stream_health();
}

void SensorPanel::_render_stream_health() {
    if (!_connected_port) return;
    const QString& port = *_connected_port;
    const QString baud = number_format::grouped(baud_combo->currentText().toLongLong());
    if (_stream_health == QLatin1String("valid")) {
        _set_state(QStringLiteral("connected"),
                   QStringLiteral("%1 at %2 baud  •  Valid NORV data  •  %3 frames")
                       .arg(port, baud, number_format::grouped(_valid_frame_count)));
    } else if (_stream_health == QLatin1String("silent")) {
        _set_state(QStringLiteral("warning"),
                   QStringLiteral("Port is open, but no data is arriving. Check the baud rate "
                                  "or sensor output."));
    } else if (_stream_health == QLatin1String("garbled")) {
        _set_state(QStringLiteral("warning"),
                   QStringLiteral("Port is open, but the data is unreadable. The selected baud "
                                  "rate is probably wrong."));
    } else if (_stream_health == QLatin1String("unrecognized")) {
        _set_state(QStringLiteral("warning"),
                   QStringLiteral("Port is open, but no valid NORV frames were found. Check the "
                                  "baud rate and sensor output mode."));
    } else {
        _set_state(QStringLiteral("checking"),
                   QStringLiteral("%1 is open. Checking for valid NORV data…").arg(port));
    }
}

void SensorPanel::_on_error(const QString& message) {
    _last_error = message;
    _set_state(QStringLiteral("error"), message);
}

void SensorPanel::_on_closed() {
    // Only the current worker's end resets the card.
    if (sender() != nullptr && sender() != _worker) return;
    if (_worker != nullptr) _worker->deleteLater();
    _worker = nullptr;
    _connected_port.reset();

    _set_controls_enabled(true);
    connect_button->setText(QStringLiteral("CONNECT"));
    connect_button->setEnabled(!port_combo->currentData().toString().isEmpty());
    set_style_flag(connect_button, "connected", false);
    for (QWidget* control :
         {static_cast<QWidget*>(master_button), static_cast<QWidget*>(slave_button),
          static_cast<QWidget*>(data_rate_combo), static_cast<QWidget*>(set_rate_button),
          static_cast<QWidget*>(reboot_button)}) {
        control->setEnabled(false);
    }
    _data_rate_timeout->stop();
    _role_command_timeout->stop();
    _reboot_recovery_timer->stop();
    _reboot_data_check_timer->stop();
    _reboot_query_timer->stop();
    _mode_query_timeout->stop();
    _data_flow_timer->stop();
    _counting_frames_after_reboot = false;
    _opened_at.reset();
    no_data_label->hide();

    _pending_role.reset();
    _pending_role_confirmed = false;
    _reported_role_waiting_for_stream.reset();
    _last_scalar_received_at.reset();
    _slave_watch_started_at.reset();
    _protective_master_recovery = false;
    _role_commands_unwritten.clear();
    _protective_recovery_reason.clear();
    _slave_verification_query_due = false;
    _mode_query_outstanding = false;

    _data_rate_ms.reset();
    _target_data_rate_ms.reset();
    current_rate_label->setText(QStringLiteral("Current: unknown"));

    _serial_number.reset();
    serial_number_label->clear();
    serial_number_label->hide();

    emit data_rate_changed(std::nullopt);
    show_app_message(QStringLiteral("Ready"));
    show_sensor_status_line(QStringLiteral("No sensor messages"));
    if (!_last_error.isEmpty()) {
        _set_state(QStringLiteral("error"), _last_error);
    } else {
        _set_state(QStringLiteral("disconnected"), QStringLiteral("Not connected"));
    }
    _timestamp_missing_streak = 0;
    _set_timestamp_state(QStringLiteral("unknown"));
    _set_sync_role(QStringLiteral("unknown"));
    emit connection_changed();
}

// ---- Sync role ----

int SensorPanel::_rate_for_timing_ms() const {
    return _data_rate_ms && *_data_rate_ms != 0 ? *_data_rate_ms : DEFAULT_DATA_RATE_MS;
}

int SensorPanel::_confirmation_interval_ms() const {
    const long long interval =
        static_cast<long long>(_rate_for_timing_ms()) * 2 + ROLE_CONFIRMATION_MARGIN_MS;
    return static_cast<int>(
        std::clamp<long long>(interval, MIN_ROLE_CONFIRMATION_MS, std::numeric_limits<int>::max()));
}

double SensorPanel::_recent_stream_window_s() const {
    return std::max(MIN_RECENT_STREAM_S, _rate_for_timing_ms() * 2.5 / 1000.0);
}

bool SensorPanel::_scalar_stream_is_recent() const {
    return _last_scalar_received_at &&
           _clock() - *_last_scalar_received_at <= _recent_stream_window_s();
}

bool SensorPanel::_slave_operation_active() const {
    return _pending_role == QLatin1String("slave") ||
           _sync_role == QLatin1String("setting_slave") ||
           _sync_role == QLatin1String("verifying_slave") || _sync_role == QLatin1String("slave") ||
           _slave_watch_started_at.has_value();
}

void SensorPanel::_on_measurement(const NORVMeasurement& measurement) {
    _last_scalar_received_at = _clock();
    if (!no_data_label->isHidden()) no_data_label->hide();
    if (_counting_frames_after_reboot && measurement.valid) ++_frames_after_reboot_wait;
    if (_pending_role && _pending_role_confirmed) {
        const QString role = *_pending_role;
        _pending_role.reset();
        _pending_role_confirmed = false;
        _reported_role_waiting_for_stream.reset();
        _role_command_timeout->stop();
        _set_sync_role(role);
        _restore_device_controls();
        if (role == QLatin1String("master") && _protective_master_recovery) {
            _protective_master_recovery = false;
            show_app_message(QStringLiteral(
                "Protective recovery succeeded: Master mode confirmed and scalar data resumed."));
        } else {
            show_app_message(
                QStringLiteral("%1 mode confirmed; scalar data continued after the mode response.")
                    .arg(capitalised(role)));
        }
    } else if (_reported_role_waiting_for_stream) {
        const QString role = *_reported_role_waiting_for_stream;
        _reported_role_waiting_for_stream.reset();
        _set_sync_role(role);
        show_app_message(
            QStringLiteral("%1 mode confirmed with live scalar data.").arg(capitalised(role)));
    }
    if (_slave_verification_query_due && !_pending_role) {
        // Data flow again after an unconfirmed Slave request: ask the sensor once more.
        _slave_verification_query_due = false;
        if (_send_sensor_command(QByteArray("\""))) {
            _mode_query_outstanding = true;
            _mode_query_timeout->setInterval(_confirmation_interval_ms());
            _mode_query_timeout->start();
        }
    }

    if (measurement.timestamp_ms) {
        _timestamp_missing_streak = 0;
        if (_timestamp_state != QLatin1String("available")) {
            _set_timestamp_state(QStringLiteral("available"));
        }
    } else {
        ++_timestamp_missing_streak;
        if (_timestamp_missing_streak >= TIMESTAMP_MISSING_STREAK &&
            _timestamp_state != QLatin1String("missing")) {
            _set_timestamp_state(QStringLiteral("missing"));
        }
    }

    emit measurement_received(measurement);
}

void SensorPanel::_on_status_line(const QString& line) {
    show_sensor_status_line(line);
    const bool slave_active = _slave_operation_active();

    if (status_messages::has_isr_error(line)) {
        if (slave_active) {
            _start_protective_master_recovery(QStringLiteral(
                "Slave mode failed: sensor reported ISR.Er1 and scalar streaming cannot be "
                "trusted. Connect the sync cable before retrying."));
        } else {
            show_app_message(
                QStringLiteral("Sensor reported ISR.Er1, but no Slave transition is active; no "
                               "protective mode change was sent."));
        }
    }

    if (const std::optional<int> mode = status_messages::mode_report(line)) {
        const QString reported = status_messages::role_for_mode(*mode);
        const bool answers_query = _mode_query_outstanding;
        _mode_query_outstanding = false;
        _mode_query_timeout->stop();
        if (reported == QLatin1String("slave")) {
            _arm_slave_data_watch();
        } else {
            _disarm_slave_data_watch();
        }
        if (_pending_role && *_pending_role != reported) {
            const QString requested = *_pending_role;
            _pending_role.reset();
            _pending_role_confirmed = false;
            _role_command_timeout->stop();
            const bool protective = _protective_master_recovery;
            _protective_master_recovery = false;
            _set_sync_role(protective ? QStringLiteral("recovery_failed") : reported);
            _restore_device_controls();
            if (protective) {
                show_app_message(
                    QStringLiteral("Protective Master recovery failed: sensor reports %1 mode.")
                        .arg(capitalised(reported)));
            } else {
                show_app_message(
                    QStringLiteral("Mode change failed: requested %1, sensor reports %2.")
                        .arg(capitalised(requested), capitalised(reported)));
            }
        } else if (_pending_role) {
            _pending_role_confirmed = true;
            _set_sync_role(QStringLiteral("verifying_") + reported);
            show_app_message(QStringLiteral("Sensor reported %1 mode; waiting for the next scalar "
                                            "packet before declaring success.")
                                 .arg(capitalised(reported)));
            _role_command_timeout->start();
        } else if (reported != QLatin1String("other")) {
            if (_scalar_stream_is_recent()) {
                _reported_role_waiting_for_stream.reset();
                _set_sync_role(reported);
                if (answers_query) {
                    show_app_message(QStringLiteral("%1 mode confirmed with live scalar data.")
                                         .arg(capitalised(reported)));
                }
            } else {
                _reported_role_waiting_for_stream = reported;
                _set_sync_role(QStringLiteral("verifying_") + reported);
                show_app_message(QStringLiteral("Sensor reports %1 mode; waiting for live scalar "
                                                "data to verify operation.")
                                     .arg(capitalised(reported)));
            }
        } else {
            _reported_role_waiting_for_stream.reset();
            _set_sync_role(QStringLiteral("other"));
        }
    }

    if (const std::optional<QString> run = status_messages::data_rate_run(line)) {
        _apply_data_rate_report(*run);
    }

    if (const std::optional<QString> serial = status_messages::serial_number(line)) {
        _serial_number = *serial;
        serial_number_label->setText(QStringLiteral("S/N: %1").arg(*serial));
        serial_number_label->show();
    }

    if (const std::optional<QString> event = status_messages::sync_event(line)) {
        if (*event == QLatin1String("needs_clock")) {
            // Only a sensor in Slave mode waits for an input clock, whatever this card thought
            // its role was: its timing is not to be trusted from here on.
            _note_sync_clock_lost();
            if (slave_active) {
                _arm_slave_data_watch();
                show_app_message(QStringLiteral(
                    "Slave sensor reports that it needs an input clock. Watching for scalar data "
                    "for five seconds before taking protective action."));
            } else {
                show_app_message(QStringLiteral(
                    "Sensor reported a missing input clock, but no Slave transition is active; no "
                    "protective mode change was sent."));
            }
        }
        emit sync_event(*event);
    }
}

void SensorPanel::set_master() { _request_sync_role(QStringLiteral("master"), QByteArray(" ")); }

void SensorPanel::set_slave() { _request_sync_role(QStringLiteral("slave"), QByteArray("!")); }

void SensorPanel::query_sync_role() { _send_sensor_command(QByteArray("\"")); }

bool SensorPanel::send_sync_trigger() {
    if (_sync_role != QLatin1String("master")) return false;
    return _send_sensor_command(QByteArray("T"));
}

void SensorPanel::_request_sync_role(const QString& role, const QByteArray& command) {
    if (_pending_role) {
        show_app_message(QStringLiteral("A mode change is already waiting for confirmation."));
        return;
    }
    if (!_send_sensor_command(command)) {
        show_app_message(QStringLiteral("Mode command could not be queued."));
        return;
    }
    _role_commands_unwritten.append(command);
    _pending_role = role;
    _pending_role_confirmed = false;
    _reported_role_waiting_for_stream.reset();
    _protective_master_recovery = false;
    if (role == QLatin1String("master")) _disarm_slave_data_watch();
    master_button->setEnabled(false);
    slave_button->setEnabled(false);
    _set_sync_role(QStringLiteral("setting_") + role);
    show_app_message(QStringLiteral("%1 command queued; waiting for the sensor's mode response "
                                    "and continued scalar data…")
                         .arg(capitalised(role)));
    _role_command_timeout->setInterval(_confirmation_interval_ms());
    _role_command_timeout->start();
}

void SensorPanel::_on_role_command_timeout() {
    if (!_pending_role) return;
    if (*_pending_role == QLatin1String("slave")) {
        _pending_role.reset();
        _pending_role_confirmed = false;
        _role_command_timeout->stop();
        _set_sync_role(_slave_watch_started_at ? QStringLiteral("verifying_slave")
                                               : QStringLiteral("unknown"));
        _slave_verification_query_due = _sync_role == QLatin1String("verifying_slave");
        _restore_device_controls();
        show_app_message(QStringLiteral(
            "Slave mode has not yet been verified. Protective Master is triggered only by ISR.Er1 "
            "or a five-second loss of scalar data while the sensor is identified as Slave."));
        return;
    }
    const QString requested = *_pending_role;
    _pending_role.reset();
    _pending_role_confirmed = false;
    _reported_role_waiting_for_stream.reset();
    _role_command_timeout->stop();
    const bool protective = _protective_master_recovery;
    _protective_master_recovery = false;
    _set_sync_role(protective ? QStringLiteral("recovery_failed") : QStringLiteral("unknown"));
    _restore_device_controls();
    if (protective) {
        show_app_message(QStringLiteral(
            "Protective Master command was sent, but Master mode and continued scalar data were "
            "not confirmed. Reboot or power-cycle this sensor."));
    } else {
        show_app_message(QStringLiteral("%1 mode was not confirmed by both a matching mode "
                                        "response and continued scalar data. Controls restored.")
                             .arg(capitalised(requested)));
    }
}

void SensorPanel::_arm_slave_data_watch() {
    if (!_slave_watch_started_at) _slave_watch_started_at = _clock();
}

void SensorPanel::_disarm_slave_data_watch() { _slave_watch_started_at.reset(); }

void SensorPanel::_check_slave_data_continuity() {
    if (!_slave_watch_started_at || !_connected_port || _protective_master_recovery) return;
    double reference = *_slave_watch_started_at;
    if (_last_scalar_received_at && *_last_scalar_received_at >= reference) {
        reference = *_last_scalar_received_at;
    }
    if (_clock() - reference >= SLAVE_SCALAR_TIMEOUT_S) {
        _start_protective_master_recovery(QStringLiteral(
            "No continuous scalar magnetic data has been received from the Slave sensor for five "
            "seconds."));
    }
}

void SensorPanel::_start_protective_master_recovery(const QString& message) {
    if (_protective_master_recovery && _pending_role == QLatin1String("master")) {
        show_app_message(
            QStringLiteral("%1 Protective Master recovery is already underway.").arg(message));
        return;
    }
    _note_sync_clock_lost();
    _pending_role.reset();
    _pending_role_confirmed = false;
    _reported_role_waiting_for_stream.reset();
    _disarm_slave_data_watch();
    _role_command_timeout->stop();
    _set_sync_role(QStringLiteral("slave_failed"));
    _restore_device_controls();
    if (!_send_sensor_command(QByteArray(" "))) {
        show_app_message(QStringLiteral("%1 Protective Master command could not be queued; reboot "
                                        "or power-cycle this sensor.")
                             .arg(message));
        return;
    }
    _protective_master_recovery = true;
    _protective_recovery_reason = message;
    _role_commands_unwritten.append(QByteArray(" "));
    _pending_role = QStringLiteral("master");
    master_button->setEnabled(false);
    slave_button->setEnabled(false);
    _set_sync_role(QStringLiteral("setting_master"));
    show_app_message(QStringLiteral("%1 Protective Master command queued; waiting for Master MS "
                                    "Mode:1 and resumed scalar data.")
                         .arg(message));
    _role_command_timeout->setInterval(_confirmation_interval_ms());
    _role_command_timeout->start();
}

void SensorPanel::_note_sync_clock_lost() {
    // A role confirmed before the loss does not count.
    _role_confirmed_since_clock_loss = false;
    if (_sync_clock_lost) return;
    _sync_clock_lost = true;
    emit sync_clock_lost_changed(true);
}

void SensorPanel::note_sync_complete() {
    if (!_sync_clock_lost || !_role_confirmed_since_clock_loss) return;
    _sync_clock_lost = false;
    _role_confirmed_since_clock_loss = false;
    emit sync_clock_lost_changed(false);
}

void SensorPanel::_on_mode_query_timeout() {
    if (!_mode_query_outstanding) return;
    _mode_query_outstanding = false;
    if (_sync_role != QLatin1String("verifying_slave")) return;
    show_app_message(QStringLiteral(
        "Slave mode could not be verified: the sensor did not answer the mode query. Press "
        "SYNC IN → SLAVE again."));
}

void SensorPanel::_on_command_written(const QByteArray& command) {
    const bool own_role_command =
        !_role_commands_unwritten.isEmpty() && _role_commands_unwritten.front() == command;
    if (own_role_command) {
        _role_commands_unwritten.pop_front();
        // The request has already ended or given way to a later one (an ISR error and a mode
        // report on one line, say): its outcome stays on the line instead of a wait that nothing
        // is waiting for.
        if (!_role_commands_unwritten.isEmpty() || !_pending_role) return;
    }
    if (command == "e") {
        show_app_message(QStringLiteral(
            "Reboot command written to the serial port; waiting 3 seconds before restoring "
            "controls."));
    } else if (command == "!") {
        show_app_message(
            QStringLiteral("Slave command written; waiting for mode response and scalar data."));
    } else if (command == " ") {
        if (_protective_master_recovery) {
            const QString written = QStringLiteral(
                "Protective Master command written; waiting for Master MS Mode:1 and resumed "
                "scalar data.");
            // The cause of the recovery stays in view.
            show_app_message(own_role_command
                                 ? QStringLiteral("%1 %2").arg(_protective_recovery_reason, written)
                                 : written);
        } else {
            show_app_message(QStringLiteral(
                "Master command written; waiting for mode response and scalar data."));
        }
    }
}

void SensorPanel::_on_command_write_failed(const QByteArray& command, const QString& error) {
    const bool protective = command == " " && _protective_master_recovery;
    if (!_role_commands_unwritten.isEmpty() && _role_commands_unwritten.front() == command) {
        _role_commands_unwritten.pop_front();
    }
    _pending_role.reset();
    _pending_role_confirmed = false;
    _reported_role_waiting_for_stream.reset();
    _protective_master_recovery = false;
    _slave_verification_query_due = false;
    _mode_query_outstanding = false;
    _disarm_slave_data_watch();
    _role_command_timeout->stop();
    _mode_query_timeout->stop();
    _reboot_recovery_timer->stop();
    _reboot_data_check_timer->stop();
    _reboot_query_timer->stop();
    _counting_frames_after_reboot = false;
    _restore_device_controls();
    if (protective) _set_sync_role(QStringLiteral("recovery_failed"));
    show_app_message(
        QStringLiteral("Serial write failed for %1: %2").arg(bytes_literal(command), error));
}

void SensorPanel::_set_sync_role(const QString& role) {
    _sync_role = role;
    // Only a mode report gives "master" or "slave".
    _role_confirmed_since_clock_loss =
        _sync_clock_lost && (role == QLatin1String("master") || role == QLatin1String("slave"));
    if (role != QLatin1String("verifying_slave")) _slave_verification_query_due = false;
    const RoleLook look = role_look(role);
    role_label->setText(QString::fromUtf8(look.label));
    set_style_name(role_label, QLatin1String(look.label_name));
    role_badge->setText(QString::fromUtf8(look.badge));
    set_style_name(role_badge, QLatin1String(look.badge_name));
    set_style_flag(master_button, "active", role == QLatin1String("master"));
    set_style_flag(slave_button, "active", role == QLatin1String("slave"));
    emit sync_role_changed(role);
}

void SensorPanel::_restore_device_controls() {
    const bool connected = _connected_port.has_value();
    for (QWidget* control :
         {static_cast<QWidget*>(master_button), static_cast<QWidget*>(slave_button),
          static_cast<QWidget*>(data_rate_combo), static_cast<QWidget*>(set_rate_button),
          static_cast<QWidget*>(reboot_button)}) {
        control->setEnabled(connected);
    }
}

// ---- Timestamps, data rate, reboot ----

void SensorPanel::enable_ms_timestamp() {
    if (_worker == nullptr || _timestamp_state != QLatin1String("missing")) return;
    // "m" toggles the field, so it goes straight to the worker and only from "missing".
    if (!_worker->send_command(QByteArray("m"))) return;
    _timestamp_missing_streak = 0;
    _set_timestamp_state(QStringLiteral("enabling"));
    // Only the connection that received "m" may be judged by this check.
    const QPointer<SerialConnection> worker(_worker);
    QTimer::singleShot(TIMESTAMP_ENABLE_TIMEOUT_MS, Qt::PreciseTimer, this, [this, worker] {
        if (worker == _worker) _timestamp_enable_timeout();
    });
}

void SensorPanel::_timestamp_enable_timeout() {
    if (_connected_port && _timestamp_state == QLatin1String("enabling")) {
        _set_timestamp_state(QStringLiteral("missing"));
    }
}

void SensorPanel::_set_timestamp_state(const QString& state) {
    _timestamp_state = state;
    QString text = QStringLiteral("MS timestamp: not checked");
    QString name = QStringLiteral("timestampUnknown");
    bool button_visible = false;
    bool button_enabled = false;
    if (state == QLatin1String("available")) {
        text = QStringLiteral("MS timestamp available");
        name = QStringLiteral("timestampAvailable");
    } else if (state == QLatin1String("missing")) {
        text = QStringLiteral("MS timestamp unavailable — plotting disabled");
        name = QStringLiteral("timestampMissing");
        button_visible = true;
        button_enabled = true;
    } else if (state == QLatin1String("enabling")) {
        text = QStringLiteral("Enabling MS timestamp…");
        name = QStringLiteral("timestampMissing");
        button_visible = true;
    }
    timestamp_label->setText(text);
    set_style_name(timestamp_label, name);
    enable_timestamp_button->setVisible(button_visible);
    enable_timestamp_button->setEnabled(button_enabled);
    emit timestamp_state_changed(state);
}

void SensorPanel::_apply_data_rate_report(const QString& run) {
    const std::optional<double> value = status_messages::data_rate_value(run);
    // Ties go to the even integer under the default rounding mode.
    const double rounded = value ? std::nearbyint(*value) : 0.0;
    if (!value || rounded > std::numeric_limits<int>::max()) {
        // An unreadable report changes nothing; a change waiting for it times out as usual.
        show_app_message(
            QStringLiteral("Ignored an unreadable data-rate report: \"%1\".").arg(run));
        return;
    }
    _data_rate_ms = static_cast<int>(rounded);
    current_rate_label->setText(
        QStringLiteral("Current: %1 ms").arg(number_format::general(*value)));
    emit data_rate_changed(_data_rate_ms);
    if (_target_data_rate_ms) {
        _data_rate_timeout->stop();
        // Two reports close together schedule two continuations; the second must not send a
        // command while the first one's is still unacknowledged.
        QTimer::singleShot(DATA_RATE_CONTINUE_DELAY_MS, Qt::PreciseTimer, this, [this] {
            if (!_data_rate_timeout->isActive()) _continue_data_rate_change();
        });
    }
}

void SensorPanel::set_selected_data_rate() {
    bool ok = false;
    const int target = data_rate_combo->currentData().toInt(&ok);
    if (!ok ||
        std::find(DATA_RATES_MS.begin(), DATA_RATES_MS.end(), target) == DATA_RATES_MS.end()) {
        return;
    }
    _target_data_rate_ms = target;
    _data_rate_attempts = 0;
    data_rate_combo->setEnabled(false);
    set_rate_button->setEnabled(false);
    if (!_data_rate_ms) {
        show_app_message(QStringLiteral("Querying current data rate…"));
        if (_send_sensor_command(QByteArray("s"))) {
            _data_rate_timeout->start();
        } else {
            _abort_data_rate_change(QStringLiteral("Sensor is not connected."));
        }
        return;
    }
    _continue_data_rate_change();
}

void SensorPanel::_continue_data_rate_change() {
    if (!_target_data_rate_ms || !_data_rate_ms) return;
    if (*_data_rate_ms == *_target_data_rate_ms) {
        _finish_data_rate_change();
        return;
    }
    if (_data_rate_attempts >= static_cast<int>(DATA_RATES_MS.size())) {
        _abort_data_rate_change(QStringLiteral("Could not reach the selected data rate."));
        return;
    }
    ++_data_rate_attempts;
    show_app_message(QStringLiteral("Changing data rate: %1 ms → %2 ms…")
                         .arg(*_data_rate_ms)
                         .arg(*_target_data_rate_ms));
    if (_send_sensor_command(QByteArray("}"))) {
        _data_rate_timeout->start();
    } else {
        _abort_data_rate_change(QStringLiteral("Data-rate command could not be sent."));
    }
}

void SensorPanel::_finish_data_rate_change() {
    _data_rate_timeout->stop();
    _target_data_rate_ms.reset();
    const bool connected = _connected_port.has_value();
    data_rate_combo->setEnabled(connected);
    set_rate_button->setEnabled(connected);
    show_app_message(QStringLiteral("Data rate set to %1 ms.")
                         .arg(_data_rate_ms ? QString::number(*_data_rate_ms) : QString()));
}

void SensorPanel::_abort_data_rate_change(const QString& reason) {
    _data_rate_timeout->stop();
    _target_data_rate_ms.reset();
    const bool connected = _connected_port.has_value();
    data_rate_combo->setEnabled(connected);
    set_rate_button->setEnabled(connected);
    show_app_message(reason.isEmpty() ? QStringLiteral("No data-rate acknowledgement received.")
                                      : reason);
}

void SensorPanel::reboot_sensor() {
    if (!send_command(QByteArray("e"), QStringLiteral("reboot requested"))) return;
    _role_command_timeout->stop();
    _pending_role.reset();
    _pending_role_confirmed = false;
    _reported_role_waiting_for_stream.reset();
    _protective_master_recovery = false;
    _slave_verification_query_due = false;
    _mode_query_outstanding = false;
    _mode_query_timeout->stop();
    _disarm_slave_data_watch();
    _data_rate_ms.reset();
    _target_data_rate_ms.reset();
    current_rate_label->setText(QStringLiteral("Current: rebooting…"));
    _set_sync_role(QStringLiteral("unknown"));
    for (QWidget* control :
         {static_cast<QWidget*>(master_button), static_cast<QWidget*>(slave_button),
          static_cast<QWidget*>(data_rate_combo), static_cast<QWidget*>(set_rate_button),
          static_cast<QWidget*>(reboot_button)}) {
        control->setEnabled(false);
    }
    _frames_after_reboot_wait = 0;
    _counting_frames_after_reboot = false;
    _reboot_query_timer->stop();
    _reboot_recovery_timer->start();
    _reboot_data_check_timer->start();
    emit data_rate_changed(std::nullopt);
}

void SensorPanel::_finish_reboot_recovery() {
    if (!_connected_port) return;
    _restore_device_controls();
    show_app_message(QStringLiteral("Reboot wait complete; controls restored and sensor queried."));
    query_sync_role();
    query_sensor_settings();
    // Frames read before now may have left the sensor before it rebooted.
    _frames_after_reboot_wait = 0;
    _counting_frames_after_reboot = true;
    _reboot_query_retries = 0;
    _reboot_query_timer->start();
}

void SensorPanel::_retry_reboot_queries() {
    if (!_connected_port) return;
    const bool mode_missing = _sync_role == QLatin1String("unknown") && !_pending_role;
    const bool rate_missing = !_data_rate_ms;
    if ((!mode_missing && !rate_missing) || _reboot_query_retries >= REBOOT_QUERY_RETRIES) return;
    ++_reboot_query_retries;
    if (mode_missing) query_sync_role();
    if (rate_missing) query_sensor_settings();
    _reboot_query_timer->start();
}

void SensorPanel::_check_reboot_data_recovery() {
    if (!_connected_port) return;
    _reboot_query_timer->stop();
    _counting_frames_after_reboot = false;
    if (_frames_after_reboot_wait > 0 && _sync_role == QLatin1String("unknown") && !_pending_role) {
        show_app_message(QStringLiteral(
            "Sensor data resumed after reboot, but the sensor has not reported its sync mode. "
            "Set its role with SYNC OUT → MASTER or SYNC IN → SLAVE."));
    } else if (_frames_after_reboot_wait > 0) {
        show_app_message(QStringLiteral("Sensor data resumed after reboot."));
    } else {
        show_app_message(QStringLiteral(
            "Reboot was sent but no NORV data resumed within 10 seconds. Restore the Slave input "
            "clock or power-cycle the sensor, then reconnect the COM port."));
    }
}

void SensorPanel::query_sensor_settings() { _send_sensor_command(QByteArray("s")); }

void SensorPanel::_check_data_flow() {
    if (!_connected_port || !_opened_at) return;
    // Since the latest reading, or since the port opened when none has come.
    const double since = std::max(*_opened_at, _last_scalar_received_at.value_or(*_opened_at));
    const double silent_s = _clock() - since;
    if (silent_s <= _recent_stream_window_s()) {
        no_data_label->hide();
        return;
    }
    no_data_label->setText(
        QStringLiteral("No data for %1 s").arg(static_cast<qint64>(std::floor(silent_s))));
    no_data_label->show();
}
