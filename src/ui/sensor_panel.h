#pragma once

#include <QByteArray>
#include <QFrame>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QVector>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "recording_events.h"
#include "sensor_controller.h"
#include "sensor_link.h"
#include "sensor_states.h"

class QComboBox;
class QLabel;
class QPushButton;
class TimerSource;

// The card of one sensor: port and baud choice, the connection life cycle with its display,
// and the display of its controller's state (sync role, timestamps, data rate, reboot, serial
// number) with the buttons that drive it.
class SensorPanel : public QFrame {
    Q_OBJECT
public:
    // Answers whether the requesting panel may open the port.
    using PortAvailable = std::function<bool(const QString& port, SensorPanel* requester)>;
    // Shows a modal message box; replaceable so that tests can answer it.
    using MessageBoxHandler =
        std::function<void(QMessageBox::Icon icon, const QString& title, const QString& text)>;
    using Clock = SensorController::Clock;

    static const QStringList BAUDRATES;
    static constexpr std::array<int, 10> DATA_RATES_MS = SensorController::DATA_RATES_MS;
    static constexpr double SLAVE_SCALAR_TIMEOUT_S = SensorController::SLAVE_SCALAR_TIMEOUT_S;

    SensorPanel(const QString& sensor_name, PortAvailable port_available,
                QWidget* parent = nullptr);
    // Test seam: the card's logic runs on the given timers, which must outlive the card, and
    // the given clock.
    SensorPanel(const QString& sensor_name, PortAvailable port_available, TimerSource& timers,
                Clock clock, QWidget* parent = nullptr);
    ~SensorPanel() override;

    const QString sensor_name;

    // Operations for the main window and the command bar.
    void set_ports(const QVector<std::pair<QString, QString>>& ports);
    void select_port(const QString& port);
    void toggle_connection();
    void connect();
    void disconnect();
    void shutdown();
    bool send_command(const QByteArray& command,
                      const QString& description = QStringLiteral("ASCII command"));
    void show_app_message(const QString& message);
    void show_sensor_status_line(const QString& line);

    // Sync role.
    void set_master();
    void set_slave();
    void query_sync_role();
    bool send_sync_trigger();

    // Timestamps, data rate, reboot.
    void enable_ms_timestamp();
    void set_selected_data_rate();
    void reboot_sensor();
    void query_sensor_settings();

    // Read-only state, in the words the window shows and compares.
    std::optional<QString> connected_port() const { return _controller->connected_port(); }
    std::optional<QString> active_port() const;
    QString sync_role() const { return to_text(_controller->sync_role()); }
    std::optional<int> data_rate_ms() const { return _controller->data_rate_ms(); }
    QString timestamp_state() const { return to_text(_controller->timestamp_state()); }
    std::optional<QString> serial_number() const { return _controller->serial_number(); }
    // The sensor reported that it lost its input clock (or its Slave operation failed), and no
    // sync has completed since with its role confirmed again: its timing cannot be trusted.
    bool sync_clock_lost() const { return _controller->sync_clock_lost(); }
    // The connection and what the sensor last reported of its settings, for a recording's log.
    SensorSetup setup() const;

    // The sensors reported a completed sync (from either card).
    void note_sync_complete();

    // The card's logic, which the card renders and forwards the clicks to; the window and tests
    // read and drive it here.
    SensorController& controller() { return *_controller; }
    const SensorController& controller() const { return *_controller; }
    // The card's connection, whose worker's reports the card handles. Tests play a worker's
    // reports through its signals.
    SensorLink& link() { return _link; }
    const SensorLink& link() const { return _link; }

    // Test seams: the modal message boxes of connect and the host clock of the role logic.
    void set_message_box_handler(MessageBoxHandler handler);
    void set_clock(Clock clock);

    // Widgets, created by _build_ui; the card sets their texts and states.
    // The heading (name, serial number, role badge, connection state) at the card's top; a window
    // may show it elsewhere, as the card's summary that stays in sight.
    QWidget* heading_row = nullptr;
    QLabel* title_label = nullptr;
    QLabel* serial_number_label = nullptr;
    QLabel* role_badge = nullptr;
    QLabel* status_dot = nullptr;
    QLabel* state_label = nullptr;
    QComboBox* port_combo = nullptr;
    QComboBox* baud_combo = nullptr;
    QPushButton* connect_button = nullptr;
    // The chosen port's whole entry, shown under the box while the box cuts it.
    QLabel* port_description_label = nullptr;
    QLabel* detail_label = nullptr;
    QLabel* no_data_label = nullptr;
    QLabel* timestamp_label = nullptr;
    QPushButton* enable_timestamp_button = nullptr;
    QLabel* role_label = nullptr;
    QPushButton* master_button = nullptr;
    QPushButton* slave_button = nullptr;
    QComboBox* data_rate_combo = nullptr;
    QPushButton* set_rate_button = nullptr;
    QLabel* current_rate_label = nullptr;
    QPushButton* reboot_button = nullptr;
    QLabel* app_status_label = nullptr;
    QLabel* sensor_status_label = nullptr;

signals:
    void connection_changed();
    void measurement_received(const NORVMeasurement& measurement);
    void timestamp_state_changed(const QString& state);
    void sync_role_changed(const QString& role);
    void sync_event(SyncEvent event);
    void data_rate_changed(std::optional<int> rate_ms);
    void sync_clock_lost_changed(bool lost);
    // Every command handed to the connection, and every error the connection reports.
    void command_sent(const QByteArray& command);
    void connection_error(const QString& message);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // What the dot and the state label show about the connection.
    enum class DisplayState { disconnected, connecting, checking, connected, warning, error };

    void _set_up();
    void _build_ui();
    void _wire_link();
    void _wire_controller();
    void _show_message_box(QMessageBox::Icon icon, const QString& title, const QString& text);

    // The worker's reports about the connection itself.
    void _on_opened(const QString& port);
    void _on_activity(qint64 valid_frame_count);
    void _on_stream_health(StreamHealth health);
    void _on_error(const QString& message);
    void _on_closed();

    // The port and baud boxes.
    void _fill_port_combo(const QVector<std::pair<QString, QString>>& ports);
    void _set_controls_enabled(bool enabled);
    void _show_port_description();
    void _set_state(DisplayState state, const QString& detail);
    void _render_stream_health();

    // The controller's state.
    void _render_sync_role(SyncRole role);
    void _render_timestamp_state(TimestampState state);
    void _render_serial_number(const std::optional<QString>& serial_number);
    void _render_device_controls(DeviceControls controls);
    void _render_data_silence(std::optional<int> silent_s);

    PortAvailable _port_available;
    MessageBoxHandler _message_box_handler;
    // Declared before the controller, which sends through it.
    SensorLink _link{this};
    std::unique_ptr<SensorController> _controller;  // a Qt child too, destroyed before the link

    QString _last_error;
    // The last port list offered while a port was being opened; applied when the open ends.
    std::optional<QVector<std::pair<QString, QString>>> _ports_refreshed_while_opening;
    // The baud rate of the current or last connection attempt.
    std::optional<int> _baudrate;
    StreamHealth _stream_health = StreamHealth::checking;
    qint64 _valid_frame_count = 0;
    QString _status_dot_color;
};
