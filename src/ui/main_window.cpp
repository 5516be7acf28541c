#include "main_window.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFont>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPalette>
#include <QPushButton>
#include <QScrollArea>
#include <QSerialPortInfo>
#include <QShortcut>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QUuid>
#include <QVBoxLayout>
#include <QVariant>
#include <algorithm>
#include <cmath>

#include "about_dialog.h"
#include "asd_panel.h"
#include "flow_layout.h"
#include "frame_pacer.h"
#include "number_format.h"
#include "path_label.h"
#include "plot_export.h"
#include "plot_tab_widget.h"
#include "readout_label.h"
#include "recording_drop.h"
#include "recording_review.h"
#include "sensor_panel.h"
#include "sensor_spacing_field.h"
#include "station_feed.h"
#include "station_window.h"
#include "steady_layout.h"
#include "sync_guide_dialog.h"
#include "text_helpers.h"
#include "theme.h"
#include "time_series_panel.h"
#include "wrapping_label.h"

namespace {

// A label of the given class (a ReadoutLabel for figures that change with nearly every reading).
template <typename Label = QLabel>
Label* make_label(const QString& text, const QString& object_name, QWidget* parent = nullptr) {
    auto* label = new Label(text, parent);
    if (!object_name.isEmpty()) {
        label->setObjectName(object_name);
    }
    return label;
}

QLabel* make_wrapping_label(const QString& text, const QString& object_name,
                            QWidget* parent = nullptr) {
    auto* label = new WrappingLabel(text, parent);
    label->setObjectName(object_name);
    return label;
}

QPushButton* make_button(const QString& text, const QString& object_name,
                         QWidget* parent = nullptr) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(object_name);
    return button;
}

}  // namespace

MainWindow::MainWindow() {
    setWindowTitle(QStringLiteral("Vantrel"));
    setMinimumSize(MINIMUM_WIDTH, MINIMUM_HEIGHT);
    resize(INITIAL_WIDTH, INITIAL_HEIGHT);
    new FramePacer(this);

    _session = new GradiometerSession(*this, this);
    _recording_dialogs = _default_recording_dialogs();
    _open_recording_dialog = _default_open_recording_dialog();
    _watch_station_dialog = [this]() -> std::optional<WatchRequest> {
        WatchStationDialog dialog(this);
        if (dialog.exec() != QDialog::Accepted) return std::nullopt;
        return dialog.request();
    };
    _timing_frame = new QTimer(this);
    _timing_frame->setSingleShot(true);
    _timing_frame->setInterval(FramePacer::FRAME_MS);
    // The look is left as the gate last set it: only the figures waited.
    QObject::connect(_timing_frame, &QTimer::timeout, this, [this] {
        if (!_pending_timing) return;
        if (_rendered_timing != *_pending_timing) _render_timing_texts(*_pending_timing);
        _pending_timing.reset();
    });
    _recording_elapsed_timer = new QTimer(this);
    _recording_elapsed_timer->setObjectName(QStringLiteral("recordingClockTimer"));
    _recording_elapsed_timer->setTimerType(Qt::PreciseTimer);
    _recording_elapsed_timer->setInterval(RECORDING_ELAPSED_INTERVAL_MS);
    QObject::connect(_recording_elapsed_timer, &QTimer::timeout, this,
                     [this] { _update_recording_elapsed(); });

    _build_ui();
    _install_shortcuts();
    _connect_session();
    _set_recording_indicator(false);
    _recording_elapsed_timer->start();
    refresh_ports();
}

MainWindow::~MainWindow() {
    // The cards and the session outlive this object's members while the base class deletes its
    // children.
    QObject::disconnect(sensor_a, nullptr, this, nullptr);
    QObject::disconnect(sensor_b, nullptr, this, nullptr);
    QObject::disconnect(_session, nullptr, this, nullptr);
}

// Two columns. The plots own the window: their tabs take all the height and every pixel of
// width that the side column leaves, and grow with the window. The side column keeps in sight,
// from top to bottom, what must be seen while the data run: the recording (lamp, clock, buttons,
// status), the gradiometer setup with the timing verdict and SYNC SENSORS, the latest readings,
// and one chip per sensor with its connection state and role. Below them, in a part that scrolls
// on its own, the controls touched once per session: the two cards as tabs, the command bar.
void MainWindow::_build_ui() {
    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("mainBackground"));
    auto* root = new QHBoxLayout(central);
    root->setContentsMargins(4, 4, 4, 4);
    root->setSpacing(8);

    auto* side = new QWidget(central);
    side->setFixedWidth(SIDE_COLUMN_WIDTH);
    auto* side_layout = new QVBoxLayout(side);
    side_layout->setContentsMargins(0, 0, 0, 0);
    side_layout->setSpacing(7);

    // Also creates the help buttons and the wiring rule, placed further down.
    gradiometer_setup_bar = _build_timestamp_sync_box();

    auto* hero = new QFrame(side);
    hero->setObjectName(QStringLiteral("hero"));
    auto* hero_layout = new QVBoxLayout(hero);
    hero_layout->setContentsMargins(6, 6, 6, 6);
    hero_layout->setSpacing(5);

    auto* top_row = new QHBoxLayout();
    top_row->setSpacing(10);
    auto* app_title = make_label(QStringLiteral("VANTREL"), QStringLiteral("appTitle"));
    app_title->setContentsMargins(6, 0, 0, 0);
    top_row->addWidget(app_title);
    top_row->addStretch();
    auto* recording_header = new QFrame(hero);
    recording_header->setObjectName(QStringLiteral("recordingHeader"));
    // The recording clock ticks every second.
    auto* recording_header_layout = new SteadyLayout<QHBoxLayout>(recording_header);
    recording_header_layout->setContentsMargins(10, 6, 10, 6);
    recording_header_layout->setSpacing(7);
    recording_led = make_label(QString(), QStringLiteral("recordingLed"));
    recording_led->setFixedSize(12, 12);
    recording_led->setToolTip(QStringLiteral("CSV recording state"));
    recording_timer_label =
        make_label(QStringLiteral("Not recording"), QStringLiteral("recordingTimer"));
    recording_timer_label->setMinimumWidth(125);
    recording_header_layout->addWidget(recording_led);
    recording_header_layout->addWidget(recording_timer_label);
    top_row->addWidget(recording_header);
    hero_layout->addLayout(top_row);
    // Reviewing a recording, and watching a station through a broker: two windows of their own.
    // Side by side they fill the column, so their padding is narrower than other buttons'.
    auto* files_row = new QHBoxLayout();
    files_row->setSpacing(7);
    open_recording_button =
        make_button(QStringLiteral("OPEN RECORDING"), QStringLiteral("secondaryButton"));
    open_recording_button->setToolTip(
        QStringLiteral("Open a recorded gradiometer CSV for review in a window of its own."));
    QObject::connect(open_recording_button, &QPushButton::clicked, this,
                     [this] { open_recording(); });
    watch_station_button =
        make_button(QStringLiteral("WATCH STATION"), QStringLiteral("secondaryButton"));
    watch_station_button->setToolTip(QStringLiteral(
        "Watch a station's live A, B and A − B through an MQTT broker, read-only, in a window "
        "of its own."));
    QObject::connect(watch_station_button, &QPushButton::clicked, this,
                     [this] { watch_station(); });
    for (QPushButton* button : {open_recording_button, watch_station_button}) {
        button->setProperty("compact", true);
        files_row->addWidget(button);
    }
    files_row->addStretch(1);
    hero_layout->addLayout(files_row);

    // The recording controls, their status (which names the file, counts the pairs and warns,
    // on more than one line where needed) and, once saved, the file's path.
    recording_bar = _build_recording_bar();
    hero_layout->addWidget(recording_bar);
    hero_layout->addWidget(saved_path_label);
    side_layout->addWidget(hero);

    side_layout->addWidget(gradiometer_setup_bar);

    const auto port_available = [this](const QString& port, SensorPanel* requester) {
        return _port_available(port, requester);
    };
    sensor_a = new SensorPanel(QStringLiteral("Sensor A"), port_available, central);
    sensor_b = new SensorPanel(QStringLiteral("Sensor B"), port_available, central);

    time_series = new TimeSeriesPanel(central);
    asd_spectrum = new ASDSpectrumPanel(central);
    QObject::connect(time_series, &TimeSeriesPanel::gradiometer_sample, asd_spectrum,
                     &ASDSpectrumPanel::add_gradiometer_sample);
    _connect_cards();

    // The latest readings, in sight with either view; the time-series view keeps filling them.
    side_layout->addWidget(time_series->take_readout_bar());
    QObject::connect(spacing_field, &SensorSpacingField::spacing_changed, this,
                     [this](const std::optional<SensorSpacing>& spacing) {
                         time_series->set_sensor_spacing(spacing);
                         asd_spectrum->set_sensor_spacing(spacing);
                     });

    // Each card's heading as its chip: name, serial number, role badge and connection state.
    for (SensorPanel* card : {sensor_a, sensor_b}) {
        auto* chip = new QFrame(side);
        chip->setObjectName(QStringLiteral("sensorChip"));
        auto* chip_layout = new QVBoxLayout(chip);
        chip_layout->setContentsMargins(10, 5, 10, 5);
        card->layout()->removeWidget(card->heading_row);
        chip_layout->addWidget(card->heading_row);
        side_layout->addWidget(chip);
    }

    // While the time series is held: its mark and the cursors' readout, here rather than under
    // the plots, whose height would change with it.
    side_layout->addWidget(time_series->take_inspection_bar());

    auto* controls = new QWidget();
    controls->setObjectName(QStringLiteral("controlColumn"));
    auto* controls_layout = new QVBoxLayout(controls);
    controls_layout->setContentsMargins(0, 0, 0, 0);
    controls_layout->setSpacing(7);
    // The cards first, CONNECT near the top; the chips above name them in full.
    sensor_tabs = new QTabWidget(controls);
    sensor_tabs->setObjectName(QStringLiteral("sensorTabs"));
    QFont sensor_tab_font = sensor_tabs->tabBar()->font();
    sensor_tab_font.setBold(true);
    sensor_tabs->tabBar()->setFont(sensor_tab_font);
    sensor_tabs->addTab(sensor_a, QStringLiteral("A"));
    sensor_tabs->addTab(sensor_b, QStringLiteral("B"));
    refresh_button =
        make_button(QStringLiteral("REFRESH PORTS"), QStringLiteral("secondaryButton"));
    QObject::connect(refresh_button, &QPushButton::clicked, this, [this] { refresh_ports(); });
    // Beside the tabs of the cards whose port lists it fills; the tab widget places its corner a
    // pixel above its own top.
    auto* refresh_corner = new QWidget(sensor_tabs);
    auto* refresh_corner_layout = new QHBoxLayout(refresh_corner);
    refresh_corner_layout->setContentsMargins(0, 1, 0, 0);
    refresh_corner_layout->addWidget(refresh_button);
    sensor_tabs->setCornerWidget(refresh_corner, Qt::TopRightCorner);
    controls_layout->addWidget(sensor_tabs);

    // How the setup goes, and the rule the wiring sets, with the guide that explains both.
    auto* guide = new QFrame(controls);
    guide->setObjectName(QStringLiteral("syncWorkflowBox"));
    auto* guide_layout = new QVBoxLayout(guide);
    guide_layout->setContentsMargins(8, 6, 8, 6);
    guide_layout->setSpacing(5);
    auto* guide_row = new QHBoxLayout();
    guide_row->setSpacing(7);
    guide_row->addWidget(
        make_wrapping_label(QStringLiteral("Connect sensors, follow the SCB wiring, verify "
                                           "timing, then sync"),
                            QStringLiteral("appSubtitle")),
        1);
    guide_row->addWidget(sync_help_button, 0, Qt::AlignTop);
    guide_layout->addLayout(guide_row);
    guide_layout->addWidget(wiring_rule_label);
    controls_layout->addWidget(guide);

    command_bar = _build_command_bar();
    controls_layout->addWidget(command_bar);
    auto* footer =
        make_wrapping_label(QStringLiteral("Plotting requires each sensor's NORV millisecond "
                                           "timestamp."),
                            QStringLiteral("footer"));
    footer->setAlignment(Qt::AlignCenter);
    controls_layout->addWidget(footer);
    controls_layout->addStretch(1);

    control_scroll = new QScrollArea(side);
    control_scroll->setObjectName(QStringLiteral("controlScroll"));
    control_scroll->setFrameShape(QFrame::NoFrame);
    control_scroll->setWidgetResizable(true);
    control_scroll->setWidget(controls);
    control_scroll->viewport()->setAutoFillBackground(false);
    // Set by setWidget: the column's dark background shows through, not the light palette.
    controls->setAutoFillBackground(false);
    side_layout->addWidget(control_scroll, 1);

    plot_tabs = new PlotTabWidget(central);
    plot_tabs->setObjectName(QStringLiteral("plotTabs"));
    // Tabs are sized with the widget's font but drawn bold by the style sheet.
    QFont tab_font = plot_tabs->tabBar()->font();
    tab_font.setBold(true);
    plot_tabs->tabBar()->setFont(tab_font);
    plot_tabs->addTab(time_series, QStringLiteral("TIME SERIES"));
    plot_tabs->addTab(asd_spectrum, QStringLiteral("ASD"));
    // The versions, read once: beside the plot tabs rather than in the busy side column, as
    // low as the tabs.
    about_button->setProperty("compact", true);
    plot_tabs->setCornerWidget(about_button, Qt::TopRightCorner);

    root->addWidget(side);
    root->addWidget(plot_tabs, 1);
    setCentralWidget(central);
    _update_command_controls();
}

SensorPanel* MainWindow::_card(SensorId sensor) const {
    return sensor == SensorId::a ? sensor_a : sensor_b;
}

namespace {

SensorSnapshot snapshot_of(const SensorPanel& card) {
    SensorSnapshot snapshot;
    snapshot.name = card.sensor_name;
    snapshot.connected = card.connected_port().has_value();
    snapshot.sync_role = card.controller().sync_role();
    snapshot.timestamp_state = card.controller().timestamp_state();
    snapshot.data_rate_ms = card.data_rate_ms();
    snapshot.serial_number = card.serial_number();
    snapshot.sync_clock_lost = card.sync_clock_lost();
    return snapshot;
}

}  // namespace

// Every report of a card reaches the session with the card's whole state; a card reports a
// changed timestamp state before the reading that changed it.
void MainWindow::_connect_cards() {
    for (const SensorId sensor : BOTH_SENSORS) {
        SensorPanel* card = _card(sensor);
        const auto report = [this, sensor, card](SensorChange change) {
            _session->on_sensor_state(sensor, snapshot_of(*card), change);
        };
        QObject::connect(
            card, &SensorPanel::measurement_received, this,
            [this, sensor](const NORVMeasurement& m) { _session->on_measurement(sensor, m); });
        QObject::connect(card, &SensorPanel::timestamp_state_changed, this,
                         [report] { report(SensorChange::timestamp_state); });
        QObject::connect(card, &SensorPanel::connection_changed, this, [this, report] {
            report(SensorChange::connection);
            _update_command_controls();
        });
        QObject::connect(card, &SensorPanel::sync_role_changed, this,
                         [report] { report(SensorChange::sync_role); });
        QObject::connect(card, &SensorPanel::data_rate_changed, this,
                         [report] { report(SensorChange::data_rate); });
        QObject::connect(card, &SensorPanel::sync_clock_lost_changed, this,
                         [report] { report(SensorChange::sync_clock_lost); });
        QObject::connect(card, &SensorPanel::sync_event, this, [this, sensor](SyncEvent event) {
            _session->on_sync_event(sensor, event);
        });
        // A sensor that settles in the other role delivers other data; the ASD view says when
        // its average spans that. Passing states (setting, verifying) are no such change.
        QObject::connect(&card->controller(), &SensorController::sync_role_changed, this,
                         [this, sensor, settled = SyncRole::unknown](SyncRole role) mutable {
                             if (role != SyncRole::master && role != SyncRole::slave) return;
                             if (settled != SyncRole::unknown && settled != role) {
                                 asd_spectrum->note_sensor_change(sensor_letter(sensor),
                                                                  QStringLiteral("a role change"));
                             }
                             settled = role;
                         });
        QObject::connect(&card->controller(), &SensorController::serial_number_changed, this,
                         [this, sensor, report](const std::optional<QString>& serial) {
                             const QString letter = sensor_letter(sensor);
                             time_series->set_serial_number(letter, serial.value_or(QString()));
                             asd_spectrum->set_serial_number(letter, serial.value_or(QString()));
                             report(SensorChange::serial_number);
                         });
        QObject::connect(card, &SensorPanel::command_sent, this,
                         [this, sensor](const QByteArray& command) {
                             _session->on_command_sent(sensor, command);
                         });
        QObject::connect(card, &SensorPanel::connection_error, this,
                         [this, sensor](const QString& message) {
                             _session->on_connection_error(sensor, message);
                         });
    }
}

void MainWindow::_connect_session() {
    GradiometerSession* session = _session;
    QObject::connect(session, &GradiometerSession::timing_changed, this,
                     [this](const TimestampSyncStatus& status, bool gate_open) {
                         _take_timestamp_sync_status(status, gate_open);
                     });
    QObject::connect(session, &GradiometerSession::gate_changed, this,
                     [this](const GateDecision& gate, const TimestampSyncStatus& status) {
                         _show_gate(gate, status);
                     });
    QObject::connect(session, &GradiometerSession::measurement_routed, this,
                     [this](SensorId sensor, const NORVMeasurement& measurement) {
                         const QString letter = sensor_letter(sensor);
                         time_series->add_measurement(letter, measurement);
                         asd_spectrum->add_measurement(letter, measurement);
                     });
    QObject::connect(session, &GradiometerSession::timestamp_state_changed, this,
                     [this](SensorId sensor, TimestampState state) {
                         time_series->set_timestamp_state(sensor_letter(sensor), to_text(state));
                     });
    QObject::connect(session, &GradiometerSession::sync_status_changed, this,
                     [this](const SyncStatus& status) { _show_sync_status(status); });
    QObject::connect(session, &GradiometerSession::sync_available_changed, sync_button,
                     &QPushButton::setEnabled);
    QObject::connect(session, &GradiometerSession::recording_progress, this,
                     [this](std::int64_t rows) { _show_recording_progress(rows); });
    QObject::connect(
        session, &GradiometerSession::recording_stalled, this,
        [this](const RecordingStallMonitor::Stall& stall) { _show_recording_stall(stall); });
    QObject::connect(session, &GradiometerSession::recording_failed, this,
                     [this](const QString& error) { _show_recording_failure(error); });
    QObject::connect(session, &GradiometerSession::session_log_failed, this,
                     [this](const QString& error) { _show_session_log_failure(error); });
}

bool MainWindow::send_sync_trigger(SensorId sensor) { return _card(sensor)->send_sync_trigger(); }

void MainWindow::note_sync_complete(SensorId sensor) { _card(sensor)->note_sync_complete(); }

MainWindow::PortList MainWindow::system_ports() {
    PortList ports;
    const auto infos = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo& info : infos) {
#ifdef Q_OS_WIN
        const QString device = info.portName();
#else
        const QString device = info.systemLocation();
#endif
        ports.append({device, info.description()});
    }
    return ports;
}

void MainWindow::set_port_lister(PortLister lister) { _port_lister = std::move(lister); }

void MainWindow::add_simulated_ports(const PortList& ports) {
    _simulated_ports += ports;
    refresh_ports();
}

void MainWindow::refresh_ports() {
    PortList found = _port_lister ? _port_lister() : system_ports();
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return text_helpers::_port_sort_key(a.first) < text_helpers::_port_sort_key(b.first);
    });
    const PortList ports = _simulated_ports + found;

    sensor_a->set_ports(ports);
    sensor_b->set_ports(ports);
    if (ports.size() >= 2) {
        if (!sensor_a->connected_port()) {
            sensor_a->select_port(ports.at(0).first);
        }
        if (!sensor_b->connected_port()) {
            sensor_b->select_port(ports.at(1).first);
        }
    }
}

bool MainWindow::_port_available(const QString& port, SensorPanel* requester) const {
    const SensorPanel* other = requester == sensor_a ? sensor_b : sensor_a;
    const std::optional<QString> held = other->active_port();
    return !(held && *held == port);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    _session->stop_recording();
    sensor_a->shutdown();
    sensor_b->shutdown();
    event->accept();
}

QFrame* MainWindow::_build_command_bar() {
    auto* bar = new QFrame();
    bar->setObjectName(QStringLiteral("commandBar"));
    // The status folds onto a line of its own where the window is too narrow for one row.
    auto* layout = new FlowLayout(bar);
    layout->setContentsMargins(10, 6, 10, 6);
    layout->setSpacing(9);

    layout->add_widget(make_label(QStringLiteral("COMMANDS"), QStringLiteral("commandBarTitle")));

    filter_combo = new QComboBox(bar);
    for (const FilterCommand& filter : FILTER_COMMANDS) {
        filter_combo->addItem(QString::fromUtf8(filter.label), QByteArray(filter.command));
    }
    filter_combo->setMinimumWidth(150);
    filter_combo->setMaximumWidth(170);
    layout->add_widget(filter_combo);

    ascii_command_edit = new QLineEdit(bar);
    ascii_command_edit->setPlaceholderText(QStringLiteral("ASCII command (no line ending)"));
    ascii_command_edit->setMaxLength(ASCII_COMMAND_MAX_LENGTH);
    // Wide enough for its whole hint in the sheet's font, padding included; the row folds
    // rather than cutting it.
    ascii_command_edit->ensurePolished();
    const int hint_width =
        ascii_command_edit->fontMetrics().horizontalAdvance(ascii_command_edit->placeholderText());
    ascii_command_edit->setMinimumWidth(std::max(180, hint_width + 40));
    ascii_command_edit->setMaximumWidth(std::max(280, hint_width + 40));
    QObject::connect(ascii_command_edit, &QLineEdit::returnPressed, this,
                     [this] { send_ascii_command(); });
    layout->add_widget(ascii_command_edit);

    send_ascii_button = make_button(QStringLiteral("SEND"), QStringLiteral("deviceButton"), bar);
    send_ascii_button->setMaximumWidth(75);
    QObject::connect(send_ascii_button, &QPushButton::clicked, this,
                     [this] { send_ascii_command(); });
    layout->add_widget(send_ascii_button);

    apply_filter_button =
        make_button(QStringLiteral("APPLY FILTERS"), QStringLiteral("deviceButton"), bar);
    apply_filter_button->setMaximumWidth(125);
    QObject::connect(apply_filter_button, &QPushButton::clicked, this,
                     [this] { apply_filter_command(); });
    layout->add_widget(apply_filter_button);

    command_target_combo = new QComboBox(bar);
    command_target_combo->addItem(QStringLiteral("Both sensors"), QStringLiteral("both"));
    command_target_combo->addItem(QStringLiteral("Sensor A"), QStringLiteral("A"));
    command_target_combo->addItem(QStringLiteral("Sensor B"), QStringLiteral("B"));
    command_target_combo->setCurrentIndex(0);
    command_target_combo->setMinimumWidth(115);
    command_target_combo->setMaximumWidth(140);
    command_target_combo->setToolTip(
        QStringLiteral("Choose which connected sensor receives filter and ASCII commands."));
    QObject::connect(command_target_combo, QOverload<int>::of(&QComboBox::currentIndexChanged),
                     this, [this] { _update_command_controls(); });
    layout->add_widget(command_target_combo);

    broadcast_status_label =
        make_wrapping_label(QStringLiteral("Connect both sensors or choose one connected sensor"),
                            QStringLiteral("controlHint"), bar);
    broadcast_status_label->setMinimumWidth(150);
    layout->add_widget(broadcast_status_label, FlowLayout::Placement::Fill);
    return bar;
}

std::pair<QString, std::vector<SensorPanel*>> MainWindow::_selected_command_targets() const {
    const QString target = command_target_combo->currentData().toString();
    if (target == QLatin1String("A")) {
        return {sensor_a->sensor_name, {sensor_a}};
    }
    if (target == QLatin1String("B")) {
        return {sensor_b->sensor_name, {sensor_b}};
    }
    return {QStringLiteral("both sensors"), {sensor_a, sensor_b}};
}

void MainWindow::_update_command_controls() {
    const auto [target_name, cards] = _selected_command_targets();
    const bool usable = std::all_of(cards.begin(), cards.end(),
                                    [](const SensorPanel* card) { return card->connected_port(); });
    for (QWidget* control : std::initializer_list<QWidget*>{
             filter_combo, apply_filter_button, ascii_command_edit, send_ascii_button}) {
        control->setEnabled(usable);
    }
    if (usable) {
        broadcast_status_label->setText(QStringLiteral("Target: %1").arg(target_name));
    } else if (cards.size() > 1) {
        broadcast_status_label->setText(
            QStringLiteral("Connect both sensors or choose one connected sensor"));
    } else {
        broadcast_status_label->setText(QStringLiteral("Connect %1").arg(target_name));
    }
}

void MainWindow::apply_filter_command() {
    const QVariant command = filter_combo->currentData();
    if (command.userType() != QMetaType::QByteArray) {
        return;
    }
    if (!_route_command(command.toByteArray(),
                        QStringLiteral("filter: %1").arg(filter_combo->currentText()))) {
        return;
    }
    for (const SensorPanel* card : _selected_command_targets().second) {
        asd_spectrum->note_sensor_change(
            sensor_letter(card == sensor_a ? SensorId::a : SensorId::b),
            QStringLiteral("a filter command"));
    }
}

void MainWindow::send_ascii_command() {
    const QString text = ascii_command_edit->text();
    if (text.isEmpty()) {
        broadcast_status_label->setText(QStringLiteral("Enter an ASCII command"));
        return;
    }
    const bool ascii =
        std::all_of(text.begin(), text.end(), [](QChar ch) { return ch.unicode() < 0x80; });
    if (!ascii) {
        broadcast_status_label->setText(QStringLiteral("ASCII characters only"));
        return;
    }
    const QByteArray command = text.toLatin1();
    if (command == "e") {
        broadcast_status_label->setText(
            QStringLiteral("Use the independent REBOOT SENSOR buttons"));
        return;
    }
    if (command == "}") {
        broadcast_status_label->setText(
            QStringLiteral("Use each sensor's independent data-rate control"));
        return;
    }
    if (_route_command(command,
                       QStringLiteral("ASCII %1").arg(text_helpers::quoted_literal(text)))) {
        ascii_command_edit->clear();
    }
}

bool MainWindow::_route_command(const QByteArray& command, const QString& description) {
    const auto [target_name, cards] = _selected_command_targets();
    QStringList missing;
    for (const SensorPanel* card : cards) {
        if (!card->connected_port()) {
            missing << card->sensor_name;
        }
    }
    if (!missing.isEmpty()) {
        broadcast_status_label->setText(
            QStringLiteral("Connect %1 before sending").arg(missing.join(QStringLiteral(", "))));
        return false;
    }
    for (SensorPanel* card : cards) {
        if (!card->send_command(command, description)) {
            broadcast_status_label->setText(
                QStringLiteral("Command could not reach %1").arg(target_name));
            return false;
        }
    }
    broadcast_status_label->setText(QStringLiteral("Sent %1 to %2").arg(description, target_name));
    return true;
}

QFrame* MainWindow::_build_timestamp_sync_box() {
    auto* bar = new QFrame();
    bar->setObjectName(QStringLiteral("syncWorkflowBox"));
    // The timing readouts change with every reading.
    auto* layout = new SteadyLayout<QVBoxLayout>(bar);
    layout->setContentsMargins(8, 5, 8, 6);
    layout->setSpacing(5);

    // The state of the pair, the timing readouts, and the verdict beside SYNC SENSORS. The
    // status and the verdict take more lines where they need them.
    layout->addWidget(
        make_label(QStringLiteral("GRADIOMETER SETUP"), QStringLiteral("syncSectionTitle"), bar));
    // The guide and the wiring rule sit with the cards, the versions beside the plot tabs: read
    // once, not watched.
    sync_help_button = make_button(QStringLiteral("USER GUIDE"), QStringLiteral("helpButton"));
    sync_help_button->setToolTip(QStringLiteral("User Guide: Sync Two NORV Sensors with SCB"));
    QObject::connect(sync_help_button, &QPushButton::clicked, this, [this] { show_sync_guide(); });
    about_button = make_button(QStringLiteral("ABOUT"), QStringLiteral("helpButton"));
    about_button->setToolTip(QStringLiteral("Version of Vantrel and of its libraries"));
    QObject::connect(about_button, &QPushButton::clicked, this, [this] { show_about(); });
    wiring_rule_label =
        make_wrapping_label(QStringLiteral("SCB Sync Out → MASTER  |  SCB Sync In → SLAVE"),
                            QStringLiteral("wiringRule"));
    wiring_rule_label->setToolTip(
        QStringLiteral("Physical SCB connector wiring determines the sensor roles."));

    sync_status_label = make_wrapping_label(QStringLiteral("Connect both sensors."),
                                            QStringLiteral("syncStatus"), bar);
    sync_status_label->setProperty("complete", false);
    sync_status_label->setProperty("warning", false);
    layout->addWidget(sync_status_label);

    // Two rows: the three readouts do not fit the column's width side by side.
    const auto make_metric = [bar](const QString& text) {
        auto* metric = make_label<ReadoutLabel>(text, QStringLiteral("timestampMetric"), bar);
        metric->set_backdrop(QColor(theme::SETUP_BAR_BACKGROUND));
        return metric;
    };
    timestamp_distance_label = make_metric(QStringLiteral("Distance: — ms"));
    timestamp_interval_label = make_metric(QStringLiteral("Interval: — ms"));
    timestamp_phase_label = make_metric(QStringLiteral("Phase: — ms"));
    reserve_width(timestamp_distance_label, QStringLiteral("Distance: 9,999.9 ms"));
    reserve_width(timestamp_interval_label, QStringLiteral("Interval: 2000 ms"));
    reserve_width(timestamp_phase_label, QStringLiteral("Phase: 1999 ms"));
    auto* metrics_line = new QHBoxLayout();
    metrics_line->setSpacing(12);
    metrics_line->addWidget(timestamp_distance_label);
    metrics_line->addWidget(timestamp_interval_label);
    metrics_line->addStretch(1);
    layout->addLayout(metrics_line);
    // The sensors' distance belongs to the setup: beside the phase, above the A − B readout it
    // turns into nT/m; its message, when it refuses a text, across the box.
    spacing_field = new SensorSpacingField(bar);
    // No taller than the phase beside it, so that the box keeps its height.
    timestamp_phase_label->ensurePolished();
    QLineEdit* spacing_edit = spacing_field->line_edit();
    spacing_edit->ensurePolished();
    spacing_edit->setFixedHeight(std::max(timestamp_phase_label->sizeHint().height(),
                                          spacing_edit->minimumSizeHint().height()));
    auto* phase_line = new QHBoxLayout();
    phase_line->setSpacing(12);
    phase_line->addWidget(timestamp_phase_label);
    phase_line->addStretch(1);
    phase_line->addWidget(spacing_field);
    layout->addLayout(phase_line);
    layout->addWidget(spacing_field->take_message_label());

    auto* verdict_line = new QHBoxLayout();
    verdict_line->setSpacing(8);
    timestamp_alignment_label =
        make_wrapping_label(QStringLiteral("WAITING FOR BOTH MS TIMESTAMPS"),
                            QStringLiteral("timestampAlignmentWaiting"), bar);
    // The verdict takes the width the button leaves and wraps its reason onto further lines; the
    // verdict words themselves always share the first.
    timestamp_alignment_label->ensurePolished();
    timestamp_alignment_label->setMinimumWidth(
        timestamp_alignment_label->fontMetrics().horizontalAdvance(QStringLiteral("NEEDS SYNC —")));
    verdict_line->addWidget(timestamp_alignment_label, 1);
    sync_button =
        make_button(QStringLiteral("SYNC SENSORS"), QStringLiteral("syncButtonProminent"), bar);
    // Loses its call-to-action look while the gate is closed by what a sync cannot cure.
    sync_button->setProperty("callToAction", true);
    sync_button->ensurePolished();
    // At least 30 px, and never lower than its label needs when the window is short; the
    // workflow's main action never has its label squeezed.
    sync_button->setMinimumHeight(std::max(30, sync_button->sizeHint().height()));
    sync_button->setMinimumWidth(sync_button->sizeHint().width());
    sync_button->setEnabled(false);
    QObject::connect(sync_button, &QPushButton::clicked, this, [this] { sync_sensors(); });
    verdict_line->addWidget(sync_button, 0, Qt::AlignTop);
    layout->addLayout(verdict_line);
    return bar;
}

// Every reading brings a verdict, and the distance's figure moves with nearly every one. The
// window paints once a frame, so the figures of a frame's readings are rendered once, at its end:
// each rendering of new text asks the labels and their layout to be measured again.
void MainWindow::_take_timestamp_sync_status(const TimestampSyncStatus& status, bool gate_open) {
    const bool same_judgement = _rendered_timing && _rendered_timing->ready == status.ready &&
                                _rendered_timing->needs_sync == status.needs_sync &&
                                _rendered_timing->reason == status.reason;
    if (same_judgement) {
        _pending_timing = status;
        _show_verdict_look(status, gate_open);
        if (!_timing_frame->isActive()) _timing_frame->start();
        return;
    }
    _timing_frame->stop();
    _pending_timing.reset();
    _render_timestamp_sync_status(status, gate_open);
}

void MainWindow::_render_timestamp_sync_status(const TimestampSyncStatus& status, bool gate_open) {
    // Every reading brings a verdict, nearly always the one already shown.
    if (_rendered_timing != status) _render_timing_texts(status);
    _show_verdict_look(status, gate_open);
}

void MainWindow::_render_timing_texts(const TimestampSyncStatus& status) {
    _rendered_timing = status;
    timestamp_distance_label->setText(
        status.distance_ms ? QStringLiteral("Distance: %1 ms")
                                 .arg(number_format::fixed(*status.distance_ms, 1, true))
                           : QStringLiteral("Distance: — ms"));
    timestamp_interval_label->setText(
        status.sample_interval_ms
            ? QStringLiteral("Interval: %1 ms").arg(*status.sample_interval_ms)
            : QStringLiteral("Interval: — ms"));
    timestamp_phase_label->setText(status.phase_offset_ms
                                       ? QStringLiteral("Phase: %1 ms").arg(*status.phase_offset_ms)
                                       : QStringLiteral("Phase: — ms"));
    if (status.needs_sync) {
        timestamp_alignment_label->setText(QStringLiteral("NEEDS SYNC — %1").arg(status.reason));
    } else if (status.ready) {
        timestamp_alignment_label->setText(QStringLiteral("TIMING OK — %1").arg(status.reason));
    } else {
        timestamp_alignment_label->setText(status.reason.toUpper());
    }
}

// The verdict judges the clocks alone, but it is shown as good only while the gate agrees: good
// timing beside a closed gate would read as an all-clear.
void MainWindow::_show_verdict_look(const TimestampSyncStatus& status, bool gate_open) {
    QString name = QStringLiteral("timestampAlignmentWaiting");
    if (status.needs_sync) {
        name = QStringLiteral("timestampAlignmentBad");
    } else if (status.ready && gate_open) {
        name = QStringLiteral("timestampAlignmentGood");
    }
    // Runs on every reading: re-polishing costs far more than the rest of the routing, so the
    // style is refreshed only when the verdict's look actually changes.
    if (timestamp_alignment_label->objectName() != name) {
        timestamp_alignment_label->setObjectName(name);
        theme::refresh_style(timestamp_alignment_label);
    }
}

void MainWindow::_show_gate(const GateDecision& gate, const TimestampSyncStatus& status) {
    time_series->set_gradiometer_status(gate.enabled, gate.reason, gate.readout_note);
    asd_spectrum->set_gradiometer_status(gate.enabled, gate.reason);
    // Runs on every reading: the style is refreshed only when the look changes.
    if (sync_button->property("callToAction").toBool() != gate.sync_calls) {
        sync_button->setProperty("callToAction", gate.sync_calls);
        theme::refresh_style(sync_button);
    }
    // Role and rate changes reach the gate without a new rendering of the timing readouts.
    _show_verdict_look(status, gate.enabled);
}

void MainWindow::_show_sync_status(const SyncStatus& status) {
    if (sync_status_label->text() != status.text) {
        sync_status_label->setText(status.text);
    }
    if (sync_status_label->property("complete").toBool() != status.complete ||
        sync_status_label->property("warning").toBool() != status.warning) {
        sync_status_label->setProperty("complete", status.complete);
        sync_status_label->setProperty("warning", status.warning);
        theme::refresh_style(sync_status_label);
    }
}

void MainWindow::sync_sensors() { _session->sync_sensors(); }

void MainWindow::show_sync_guide() {
    SyncGuideDialog dialog(this);
    dialog.exec();
}

void MainWindow::show_about() {
    auto* about = new AboutDialog(this);
    about->setAttribute(Qt::WA_DeleteOnClose);
    about->open();
}

MainWindow::OpenRecordingDialog MainWindow::_default_open_recording_dialog() {
    return [this] {
        QFileDialog dialog(this, QStringLiteral("Open gradiometer recording"), QString(),
                           QStringLiteral("Gradiometer recordings (*_gradiometer.csv);;"
                                          "CSV files (*.csv);;All files (*)"));
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
        // Like the save dialog: the same look, whatever the desktop.
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
            return QString();
        }
        return dialog.selectedFiles().constFirst();
    };
}

void MainWindow::set_open_recording_dialog(OpenRecordingDialog dialog) {
    _open_recording_dialog = std::move(dialog);
}

void MainWindow::open_recording() {
    const QString path = _open_recording_dialog();
    if (!path.isEmpty()) review_recording(path);
}

RecordingReviewWindow* MainWindow::review_recording(const QString& path) {
    // A window of its own, closed with the live window.
    auto* review = new RecordingReviewWindow(path, this);
    review->setWindowFlag(Qt::Window);
    review->setAttribute(Qt::WA_DeleteOnClose);
    new RecordingDropTarget(review, [this](const QString& dropped) { review_recording(dropped); });
    review->show();
    return review;
}

void MainWindow::set_watch_station_dialog(WatchStationAsk dialog) {
    _watch_station_dialog = std::move(dialog);
}

void MainWindow::watch_station() {
    if (const std::optional<WatchRequest> request = _watch_station_dialog()) {
        watch_station(*request);
    }
}

StationWindow* MainWindow::watch_station(const WatchRequest& request) {
    StationFeed::Settings settings;
    settings.address = request.address;
    settings.security = request.security;
    // Each window its own client: two watchers of one station must not take over each other's
    // connection.
    settings.client_id =
        QStringLiteral("vantrel-watch-%1").arg(QUuid::createUuid().toString(QUuid::Id128).left(16));
    auto* window = new StationWindow(new StationFeed(settings), this);
    window->setWindowFlag(Qt::Window);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    return window;
}

void MainWindow::_install_shortcuts() {
    new RecordingDropTarget(this, [this](const QString& dropped) { review_recording(dropped); });
    // Open and the guide answer in the review windows too, which have no such buttons.
    auto* open = new QShortcut(QKeySequence(QKeySequence::Open), this);
    open->setContext(Qt::ApplicationShortcut);
    QObject::connect(open, &QShortcut::activated, this, [this] { open_recording(); });
    auto* guide = new QShortcut(QKeySequence(Qt::Key_F1), this);
    guide->setContext(Qt::ApplicationShortcut);
    QObject::connect(guide, &QShortcut::activated, this, [this] { show_sync_guide(); });
    auto* export_menu = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_E), this);
    QObject::connect(export_menu, &QShortcut::activated, this, [this] {
        PlotExportButton* button = plot_tabs->currentWidget() == asd_spectrum
                                       ? asd_spectrum->export_button
                                       : time_series->export_button();
        button->click();
    });
}

QFrame* MainWindow::_build_recording_bar() {
    auto* bar = new QFrame();
    bar->setObjectName(QStringLiteral("actionBar"));
    // The recording status counts pairs as they are written.
    auto* layout = new SteadyLayout<QVBoxLayout>(bar);
    layout->setContentsMargins(6, 5, 6, 5);
    layout->setSpacing(5);
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(7);
    layout->addLayout(buttons);

    start_recording_button =
        make_button(QStringLiteral("START RECORDING"), QStringLiteral("recordButton"), bar);
    // 155 px holds the label in the narrower fonts the bar was laid out for; with a wider font
    // the button grows to its label instead of cutting it.
    start_recording_button->ensurePolished();
    start_recording_button->setMaximumWidth(
        std::max(START_RECORDING_MAX_WIDTH, start_recording_button->sizeHint().width()));
    QObject::connect(start_recording_button, &QPushButton::clicked, this,
                     [this] { start_csv_recording(); });
    buttons->addWidget(start_recording_button);

    stop_recording_button =
        // "&&" shows one ampersand; a single one would turn the space into a shortcut mark.
        make_button(QStringLiteral("STOP && SAVE"), QStringLiteral("deviceButton"), bar);
    stop_recording_button->setMaximumWidth(130);
    stop_recording_button->setEnabled(false);
    QObject::connect(stop_recording_button, &QPushButton::clicked, this,
                     [this] { stop_csv_recording(); });
    buttons->addWidget(stop_recording_button);
    buttons->addStretch(1);

    // Under the buttons. Warnings may take more than one line; the pair count, renewed every
    // hundred pairs, keeps to one line and so never changes the label's size.
    recording_status_label = make_wrapping_label(QStringLiteral("Exact-pair gradiometer CSV"),
                                                 QStringLiteral("controlHint"), bar);
    recording_status_label->setToolTip(
        QStringLiteral("Saves exact timestamp-paired gradiometer data to one CSV file."));
    reserve_width(recording_status_label,
                  QStringLiteral("RECORDING  •  9,999,999 exact timestamp pairs"));
    recording_status_label->setProperty("warning", false);
    layout->addWidget(recording_status_label);

    // Placed on a line of its own below the bar; shown once a recording is saved.
    saved_path_label = new PathLabel();
    saved_path_label->setObjectName(QStringLiteral("savedPathLabel"));
    saved_path_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The side column is narrower than a folder, "…" and a recording's file name.
    saved_path_label->set_file_name_on_own_line(true);
    saved_path_label->hide();
    return bar;
}

void MainWindow::_set_recording_indicator(bool active, const QString& inactive_text) {
    recording_led->setProperty("active", active);
    theme::refresh_style(recording_led);
    if (active) {
        recording_timer_label->setText(QStringLiteral("REC  00:00:00"));
        recording_timer_label->setProperty("active", true);
    } else {
        recording_timer_label->setText(inactive_text);
        recording_timer_label->setProperty("active", false);
    }
    theme::refresh_style(recording_timer_label);
}

MainWindow::RecordingDialogs MainWindow::_default_recording_dialogs() {
    RecordingDialogs dialogs;
    dialogs.choose_path = [this](const QString& default_name) {
        QFileDialog dialog(this, QStringLiteral("Start NORV CSV recording"), QString(),
                           QStringLiteral("CSV files (*.csv)"));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        // The platform's own dialog could not say what happens to the chosen name.
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.selectFile(default_name);
        auto* hint = new QLabel(
            QStringLiteral("\"_gradiometer\" is added to the file name: run.csv is saved as "
                           "run_gradiometer.csv."),
            &dialog);
        hint->setObjectName(QStringLiteral("gradiometerNameHint"));
        hint->setWordWrap(true);
        if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
            grid->addWidget(hint, grid->rowCount(), 0, 1, grid->columnCount());
        } else {
            dialog.setLabelText(QFileDialog::FileName,
                                QStringLiteral("File name (\"_gradiometer\" is added):"));
        }
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
            return QString();
        }
        return dialog.selectedFiles().constFirst();
    };
    dialogs.confirm_overwrite = [this](const QString& existing_files) {
        const bool several = existing_files.contains(QLatin1Char('\n'));
        const auto answer = QMessageBox::question(
            this, QStringLiteral("Overwrite recording file?"),
            several ? QStringLiteral("These files already exist:\n%1\n\nOverwrite them?")
                          .arg(existing_files)
                    : QStringLiteral("This file already exists:\n%1\n\nOverwrite it?")
                          .arg(existing_files),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        return answer == QMessageBox::Yes;
    };
    dialogs.show_start_error = [this](const QString& message) {
        QMessageBox::critical(this, QStringLiteral("Could not start recording"), message);
    };
    return dialogs;
}

void MainWindow::set_recording_dialogs(RecordingDialogs dialogs) {
    _recording_dialogs = std::move(dialogs);
}

void MainWindow::start_csv_recording() {
    const QString default_name = QDateTime::currentDateTime().toString(
        QStringLiteral("'norv_recording_'yyyyMMdd_HHmmss'.csv'"));
    const QString selected_path = _recording_dialogs.choose_path(default_name);
    if (selected_path.isEmpty()) {
        return;
    }
    // The session log is part of the recording: one question covers both files.
    const QStringList existing = GradiometerSession::existing_recording_files(selected_path);
    if (!existing.isEmpty() &&
        !_recording_dialogs.confirm_overwrite(existing.join(QLatin1Char('\n')))) {
        return;
    }
    _session_log_error.clear();
    QString path;
    try {
        path = _session->start_recording(selected_path, sensor_a->setup(), sensor_b->setup());
    } catch (const CSVRecorderError& error) {
        _recording_dialogs.show_start_error(error.message());
        return;
    }
    start_recording_button->setEnabled(false);
    stop_recording_button->setEnabled(true);
    _set_recording_indicator(true);
    saved_path_label->hide();
    saved_path_label->set_path(QString(), QString());
    recording_status_label->setText(
        _with_log_failure(QStringLiteral("RECORDING  •  %1").arg(QFileInfo(path).fileName())));
}

void MainWindow::stop_csv_recording() {
    const RecordingSummary recording = _session->stop_recording();
    _set_recording_warning(false);
    start_recording_button->setEnabled(true);
    stop_recording_button->setEnabled(false);
    if (!recording.error.isEmpty()) {
        // Rows lost at the final flush: report the failure, not a saved file.
        _set_recording_indicator(false, QStringLiteral("Recording stopped"));
        recording_status_label->setText(
            _with_log_failure(QStringLiteral("RECORDING ERROR  •  %1").arg(recording.error)));
        return;
    }
    _set_recording_indicator(false);
    const QFileInfo file(recording.path.value_or(QString()));
    QString summary = QStringLiteral("Saved %1 exact timestamp pairs  •  %2")
                          .arg(number_format::grouped(recording.rows), file.fileName());
    if (recording.interruptions > 0) {
        summary += QStringLiteral("  •  %1 %2 (%3 s without pairs)")
                       .arg(number_format::grouped(recording.interruptions),
                            recording.interruptions == 1 ? QStringLiteral("interruption")
                                                         : QStringLiteral("interruptions"),
                            number_format::fixed(recording.seconds_without_pairs, 1, true));
    }
    recording_status_label->setText(_with_log_failure(summary));
    saved_path_label->set_path(QStringLiteral("Saved to: "),
                               QDir::toNativeSeparators(file.absoluteFilePath()));
    saved_path_label->show();
}

void MainWindow::_show_recording_failure(const QString& error) {
    _set_recording_warning(false);
    start_recording_button->setEnabled(true);
    stop_recording_button->setEnabled(false);
    _set_recording_indicator(false, QStringLiteral("Recording stopped"));
    recording_status_label->setText(
        _with_log_failure(QStringLiteral("RECORDING ERROR  •  %1").arg(error)));
}

void MainWindow::_show_session_log_failure(const QString& error) {
    _session_log_error = error;
    recording_status_label->setText(_with_log_failure(recording_status_label->text()));
}

QString MainWindow::_with_log_failure(const QString& text) const {
    if (_session_log_error.isEmpty()) return text;
    return QStringLiteral("%1  •  SESSION LOG ERROR  •  %2").arg(text, _session_log_error);
}

void MainWindow::_show_recording_progress(std::int64_t rows) {
    _set_recording_warning(false);
    recording_status_label->setText(
        _with_log_failure(QStringLiteral("RECORDING  •  %1 exact timestamp pairs")
                              .arg(number_format::grouped(rows))));
}

void MainWindow::_show_recording_stall(const RecordingStallMonitor::Stall& stall) {
    QString cause;
    switch (stall.cause) {
        case RecordingStallMonitor::Cause::gate_closed:
            cause = stall.gate_reason;
            break;
        case RecordingStallMonitor::Cause::no_readings_from_a:
            cause = QStringLiteral("no readings from %1").arg(sensor_a->sensor_name);
            break;
        case RecordingStallMonitor::Cause::no_readings_from_b:
            cause = QStringLiteral("no readings from %1").arg(sensor_b->sensor_name);
            break;
        case RecordingStallMonitor::Cause::no_timestamps_from_a:
            cause = QStringLiteral("no MS timestamps from %1").arg(sensor_a->sensor_name);
            break;
        case RecordingStallMonitor::Cause::no_timestamps_from_b:
            cause = QStringLiteral("no MS timestamps from %1").arg(sensor_b->sensor_name);
            break;
        case RecordingStallMonitor::Cause::no_readings:
            cause = QStringLiteral("no readings from either sensor");
            break;
        case RecordingStallMonitor::Cause::no_matching_timestamps:
            cause = QStringLiteral("no matching timestamps");
            break;
    }
    const QString text = _with_log_failure(
        QStringLiteral("NO PAIRS WRITTEN  •  %1 s  •  %2")
            .arg(number_format::grouped(static_cast<long long>(stall.seconds)), cause));
    if (recording_status_label->text() != text) {
        recording_status_label->setText(text);
    }
    _set_recording_warning(true);
}

// The style is refreshed only when the look changes: the stall check runs four times a second.
void MainWindow::_set_recording_warning(bool warning) {
    if (recording_status_label->property("warning").toBool() != warning) {
        recording_status_label->setProperty("warning", warning);
        theme::refresh_style(recording_status_label);
    }
}

void MainWindow::set_clock(Clock clock) { _session->set_clock(std::move(clock)); }

void MainWindow::_update_recording_elapsed() {
    if (const std::optional<double> elapsed = _session->recording_elapsed_seconds()) {
        recording_timer_label->setText(
            QStringLiteral("REC  %1").arg(number_format::elapsed_time(*elapsed)));
    }
}
