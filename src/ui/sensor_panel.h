#pragma once

#include <QByteArray>
#include <QFrame>
#include <QMessageBox>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVector>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

#include "serial_connection.h"
#include "status_messages.h"

class QComboBox;
class QLabel;
class QPushButton;
class QTimer;

Q_DECLARE_METATYPE(std::optional<int>)

// The card of one sensor: port and baud choice, the connection life cycle with its display,
// the sync role with confirmation and protective Master recovery, timestamp availability,
// data-rate stepping and reboot.
class SensorPanel : public QFrame {
    Q_OBJECT
public:
    // Answers whether the requesting panel may open the port.
    using PortAvailable = std::function<bool(const QString& port, SensorPanel* requester)>;
    // Shows a modal message box; replaceable so that tests can answer it.
    using MessageBoxHandler =
        std::function<void(QMessageBox::Icon icon, const QString& title, const QString& text)>;
    using Clock = std::function<double()>;

    static const QStringList BAUDRATES;
    static constexpr std::array<int, 10> DATA_RATES_MS = {1, 2, 4, 8, 16, 32, 64, 128, 1000, 2000};
    static constexpr double SLAVE_SCALAR_TIMEOUT_S = 5.0;

    static constexpr int DEFAULT_DATA_RATE_MS = 4;
    static constexpr int DATA_RATE_ACK_TIMEOUT_MS = 1200;
    static constexpr int DATA_RATE_CONTINUE_DELAY_MS = 60;
    static constexpr int ROLE_COMMAND_TIMEOUT_MS = 2000;
    static constexpr int MIN_ROLE_CONFIRMATION_MS = 3000;
    static constexpr int ROLE_CONFIRMATION_MARGIN_MS = 1500;
    static constexpr double MIN_RECENT_STREAM_S = 2.0;
    static constexpr int SLAVE_WATCH_INTERVAL_MS = 250;
    static constexpr int REBOOT_RECOVERY_MS = 3000;
    static constexpr int REBOOT_DATA_CHECK_MS = 10000;
    static constexpr int ROLE_QUERY_DELAY_MS = 200;
    static constexpr int SETTINGS_QUERY_DELAY_MS = 350;
    static constexpr int TIMESTAMP_ENABLE_TIMEOUT_MS = 2000;
    static constexpr int TIMESTAMP_MISSING_STREAK = 5;
    // A sensor still booting at the end of the reboot wait is asked again this often, at most
    // REBOOT_QUERY_RETRIES times before the data check gives its verdict.
    static constexpr int REBOOT_QUERY_RETRY_MS = 2000;
    static constexpr int REBOOT_QUERY_RETRIES = 3;
    static constexpr int DATA_FLOW_CHECK_INTERVAL_MS = 1000;

    SensorPanel(const QString& sensor_name, PortAvailable port_available,
                QWidget* parent = nullptr);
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

    // Read-only state.
    std::optional<QString> connected_port() const { return _connected_port; }
    std::optional<QString> active_port() const;
    QString sync_role() const { return _sync_role; }
    std::optional<int> data_rate_ms() const { return _data_rate_ms; }
    QString timestamp_state() const { return _timestamp_state; }
    std::optional<QString> serial_number() const { return _serial_number; }
    // The sensor reported that it lost its input clock (or its Slave operation failed), and no
    // sync has completed since with its role confirmed again: its timing cannot be trusted.
    bool sync_clock_lost() const { return _sync_clock_lost; }

    // The sensors reported a completed sync (from either card).
    void note_sync_complete();

    // Test seams: the modal message boxes of connect and the host clock of the role logic.
    void set_message_box_handler(MessageBoxHandler handler);
    void set_clock(Clock clock);

    // Widgets, created by _build_ui.
    QLabel* title_label = nullptr;
    QLabel* serial_number_label = nullptr;
    QLabel* role_badge = nullptr;
    QLabel* status_dot = nullptr;
    QLabel* state_label = nullptr;
    QComboBox* port_combo = nullptr;
    QComboBox* baud_combo = nullptr;
    QPushButton* connect_button = nullptr;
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

    // The card's own state machine below is not part of its interface; it is public so that
    // tests can drive the worker slots and the timers directly instead of waiting for them.

    // Worker slots.
    void _on_opened(const QString& port);
    void _on_activity(qint64 byte_count, qint64 line_count, qint64 valid_frame_count);
    void _on_stream_health(const QString& health);
    void _on_measurement(const NORVMeasurement& measurement);
    void _on_status_line(const QString& line);
    void _on_command_written(const QByteArray& command);
    void _on_command_write_failed(const QByteArray& command, const QString& error);
    void _on_error(const QString& message);
    void _on_closed();

    // Connection display.
    bool _send_sensor_command(const QByteArray& command);
    void _set_controls_enabled(bool enabled);
    void _set_state(const QString& state, const QString& detail);
    void _render_stream_health();

    // Sync role.
    void _request_sync_role(const QString& role, const QByteArray& command);
    void _on_role_command_timeout();
    void _check_slave_data_continuity();
    void _arm_slave_data_watch();
    void _disarm_slave_data_watch();
    bool _scalar_stream_is_recent() const;
    void _start_protective_master_recovery(const QString& message);
    void _note_sync_clock_lost();
    void _on_mode_query_timeout();
    void _set_sync_role(const QString& role);
    void _restore_device_controls();
    int _rate_for_timing_ms() const;
    int _confirmation_interval_ms() const;
    double _recent_stream_window_s() const;
    bool _slave_operation_active() const;

    // Timestamps, data rate, reboot.
    void _timestamp_enable_timeout();
    void _set_timestamp_state(const QString& state);
    void _apply_data_rate_report(const QString& run);
    void _continue_data_rate_change();
    void _finish_data_rate_change();
    void _abort_data_rate_change(const QString& reason = QString());
    void _finish_reboot_recovery();
    void _check_reboot_data_recovery();
    void _retry_reboot_queries();
    void _check_data_flow();

    PortAvailable _port_available;
    SerialConnection* _worker = nullptr;  // Qt child of the panel until its closed signal
    QString _last_error;
    std::optional<QString> _connected_port;
    QString _stream_health = QStringLiteral("checking");
    qint64 _byte_count = 0;
    qint64 _line_count = 0;
    qint64 _valid_frame_count = 0;
    QString _timestamp_state = QStringLiteral("unknown");
    int _timestamp_missing_streak = 0;
    QString _sync_role = QStringLiteral("unknown");
    std::optional<QString> _pending_role;
    bool _pending_role_confirmed = false;
    std::optional<QString> _reported_role_waiting_for_stream;
    std::optional<double> _last_scalar_received_at;
    std::optional<double> _slave_watch_started_at;
    bool _protective_master_recovery = false;
    std::optional<QString> _serial_number;
    std::optional<int> _data_rate_ms;
    std::optional<int> _target_data_rate_ms;
    int _data_rate_attempts = 0;
    // Valid readings handled since the reboot wait ended: older frames may predate the reboot.
    qint64 _frames_after_reboot_wait = 0;
    bool _counting_frames_after_reboot = false;
    int _reboot_query_retries = 0;
    std::optional<double> _opened_at;
    bool _sync_clock_lost = false;
    bool _role_confirmed_since_clock_loss = false;
    // Role bytes that requests and protective recoveries queued, oldest first, whose writes
    // have not yet been reported; a report speaks only for a request that is still waiting.
    QVector<QByteArray> _role_commands_unwritten;
    QString _protective_recovery_reason;
    // After a Slave time-out that left "verifying_slave": one mode query once data flow.
    bool _slave_verification_query_due = false;
    bool _mode_query_outstanding = false;

    QTimer* _data_rate_timeout = nullptr;
    QTimer* _role_command_timeout = nullptr;
    QTimer* _slave_data_watch_timer = nullptr;
    QTimer* _reboot_recovery_timer = nullptr;
    QTimer* _reboot_data_check_timer = nullptr;
    QTimer* _reboot_query_timer = nullptr;
    QTimer* _mode_query_timeout = nullptr;
    QTimer* _data_flow_timer = nullptr;

signals:
    void connection_changed();
    void measurement_received(const NORVMeasurement& measurement);
    void timestamp_state_changed(const QString& state);
    void sync_role_changed(const QString& role);
    void sync_event(const QString& event);
    void data_rate_changed(std::optional<int> rate_ms);
    void sync_clock_lost_changed(bool lost);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _build_ui();
    void _show_message_box(QMessageBox::Icon icon, const QString& title, const QString& text);

    MessageBoxHandler _message_box_handler;
    Clock _clock;
    QString _status_dot_color;
};
