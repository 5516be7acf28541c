#include "main_window.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDialogButtonBox>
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
#include <QTabBar>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariant>
#include <algorithm>
#include <cmath>

#include "asd_panel.h"
#include "flow_layout.h"
#include "monotonic_clock.h"
#include "number_format.h"
#include "path_label.h"
#include "sensor_panel.h"
#include "steady_layout.h"
#include "theme.h"
#include "time_series_panel.h"
#include "wrapping_label.h"

namespace main_window {

namespace {

int compare_parts(const PortSortKey& a, const PortSortKey& b) {
    const std::size_t count = std::min(a.parts.size(), b.parts.size());
    for (std::size_t i = 0; i < count; ++i) {
        const QString& x = a.parts[i];
        const QString& y = b.parts[i];
        if (i % 2 == 1) {
            // Digits without leading zeros: the longer run is the larger number.
            if (x.size() != y.size()) {
                return x.size() < y.size() ? -1 : 1;
            }
        }
        const int order = x.compare(y);
        if (order != 0) {
            return order < 0 ? -1 : 1;
        }
    }
    if (a.parts.size() == b.parts.size()) {
        return 0;
    }
    return a.parts.size() < b.parts.size() ? -1 : 1;
}

}  // namespace

bool PortSortKey::operator<(const PortSortKey& other) const {
    return compare_parts(*this, other) < 0;
}

bool PortSortKey::operator==(const PortSortKey& other) const {
    return compare_parts(*this, other) == 0;
}

PortSortKey _port_sort_key(const QString& port) {
    PortSortKey key;
    QString text;
    QString digits;
    bool in_number = false;
    const auto finish_number = [&] {
        int first = 0;
        while (first < digits.size() - 1 && digits.at(first) == QLatin1Char('0')) {
            ++first;
        }
        key.parts.push_back(digits.mid(first));
        digits.clear();
    };
    for (const QChar ch : port) {
        if (ch.isDigit()) {
            if (!in_number) {
                key.parts.push_back(text.toLower());
                text.clear();
                in_number = true;
            }
            digits.append(QChar(QLatin1Char(static_cast<char>('0' + ch.digitValue()))));
        } else {
            if (in_number) {
                finish_number();
                in_number = false;
            }
            text.append(ch);
        }
    }
    if (in_number) {
        finish_number();
    }
    key.parts.push_back(text.toLower());
    return key;
}

QString quoted_literal(const QString& text) {
    const bool has_single = text.contains(QLatin1Char('\''));
    const bool has_double = text.contains(QLatin1Char('"'));
    const QChar quote = (has_single && !has_double) ? QLatin1Char('"') : QLatin1Char('\'');
    QString out(quote);
    for (const QChar ch : text) {
        const ushort code = ch.unicode();
        if (ch == quote || ch == QLatin1Char('\\')) {
            out += QLatin1Char('\\');
            out += ch;
        } else if (ch == QLatin1Char('\t')) {
            out += QLatin1String("\\t");
        } else if (ch == QLatin1Char('\r')) {
            out += QLatin1String("\\r");
        } else if (ch == QLatin1Char('\n')) {
            out += QLatin1String("\\n");
        } else if (code < 0x20 || code == 0x7f) {
            out += QStringLiteral("\\x%1").arg(code, 2, 16, QLatin1Char('0'));
        } else {
            out += ch;
        }
    }
    out += quote;
    return out;
}

}  // namespace main_window

namespace {

const QString SYNC_COMPLETE_TEXT = QStringLiteral("Sensors sync complete.");
const QString NEEDS_CLOCK_TEXT =
    QStringLiteral("Slave needs an input clock. Check the Sync_Out → Sync_In cable.");

QLabel* make_label(const QString& text, const QString& object_name, QWidget* parent = nullptr) {
    auto* label = new QLabel(text, parent);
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

// The plot tabs. A QTabWidget answers every layout request by laying out its tab bar, corner
// widgets and pages again and repainting itself whole, pages included. Readouts in the views'
// headers change text with nearly every reading, and each change sends a layout request up to
// here although nothing the tab widget places has moved; at 2 × 1000
// readings per second that was most of the application's drawing. The widget lays itself out
// only when its size, its tab bar or a corner widget's size hint changed, and tells the window
// only when its own size hints changed.
class PlotTabWidget : public QTabWidget {
public:
    using QTabWidget::QTabWidget;

    bool event(QEvent* event) override {
        if (event->type() != QEvent::LayoutRequest || !isVisible()) {
            return QTabWidget::event(event);
        }
        const Placement placement = _placement();
        const std::pair<QSize, QSize> hints{sizeHint(), minimumSizeHint()};
        const bool hints_changed = hints != _hints;
        _hints = hints;
        if (placement != _laid_out) {
            _laid_out = placement;
            return QTabWidget::event(event);  // lays out, repaints and tells the window
        }
        if (hints_changed) {
            updateGeometry();
        }
        return true;
    }

private:
    // What the tab widget's own layout depends on.
    struct Placement {
        QSize size;
        QSize tab_bar;
        QSize left_corner;
        QSize right_corner;
        int tabs = 0;

        bool operator!=(const Placement& other) const {
            return size != other.size || tab_bar != other.tab_bar ||
                   left_corner != other.left_corner || right_corner != other.right_corner ||
                   tabs != other.tabs;
        }
    };

    Placement _placement() const {
        const auto hint = [](const QWidget* widget) {
            return widget != nullptr && !widget->isHidden() ? widget->sizeHint() : QSize();
        };
        return {size(), tabBar()->sizeHint(), hint(cornerWidget(Qt::TopLeftCorner)),
                hint(cornerWidget(Qt::TopRightCorner)), count()};
    }

    Placement _laid_out;
    std::pair<QSize, QSize> _hints;
};

}  // namespace

MainWindow::MainWindow() {
    setWindowTitle(QStringLiteral("Vantrel"));
    setMinimumSize(MINIMUM_WIDTH, MINIMUM_HEIGHT);
    resize(INITIAL_WIDTH, INITIAL_HEIGHT);

    _clock = [] { return monotonic_seconds(); };
    _recording_dialogs = _default_recording_dialogs();
    _recording_elapsed_timer = new QTimer(this);
    _recording_elapsed_timer->setTimerType(Qt::PreciseTimer);
    _recording_elapsed_timer->setInterval(RECORDING_ELAPSED_INTERVAL_MS);
    QObject::connect(_recording_elapsed_timer, &QTimer::timeout, this,
                     [this] { _update_recording_elapsed(); });
    _recording_stall_timer = new QTimer(this);
    _recording_stall_timer->setInterval(RECORDING_STALL_CHECK_MS);
    _recording_stall_timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(_recording_stall_timer, &QTimer::timeout, this,
                     [this] { _check_recording_stall(); });

    _build_ui();
    _set_recording_indicator(false);
    _recording_elapsed_timer->start();
    refresh_ports();
}

MainWindow::~MainWindow() {
    // The cards outlive this object's members while the base class deletes its children.
    QObject::disconnect(sensor_a, nullptr, this, nullptr);
    QObject::disconnect(sensor_b, nullptr, this, nullptr);
}

void MainWindow::_build_ui() {
    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("mainBackground"));
    auto* root = new QVBoxLayout(central);
    root->setContentsMargins(16, 12, 16, 12);
    root->setSpacing(9);

    auto* hero = new QFrame(central);
    hero->setObjectName(QStringLiteral("hero"));
    auto* hero_layout = new QVBoxLayout(hero);
    hero_layout->setContentsMargins(18, 10, 14, 10);
    hero_layout->setSpacing(7);

    auto* top_row = new QHBoxLayout();
    top_row->setSpacing(10);
    auto* title_column = new QVBoxLayout();
    title_column->setSpacing(3);
    title_column->addWidget(make_label(QStringLiteral("VANTREL"), QStringLiteral("appTitle")));
    title_column->addWidget(make_label(
        QStringLiteral("Connect sensors, follow the SCB wiring, verify timing, then sync"),
        QStringLiteral("appSubtitle")));
    top_row->addLayout(title_column);
    top_row->addStretch();
    refresh_button =
        make_button(QStringLiteral("REFRESH PORTS"), QStringLiteral("secondaryButton"));
    QObject::connect(refresh_button, &QPushButton::clicked, this, [this] { refresh_ports(); });
    top_row->addWidget(refresh_button);
    hero_layout->addLayout(top_row);

    // The recording controls have a row of their own: the status names the file and counts the
    // pairs, and its warnings may take more than one line.
    auto* recording_row = new QHBoxLayout();
    recording_row->setSpacing(10);
    recording_bar = _build_recording_bar();
    recording_row->addWidget(recording_bar, 1);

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
    recording_row->addWidget(recording_header);
    hero_layout->addLayout(recording_row);
    hero_layout->addWidget(saved_path_label);

    command_bar = _build_command_bar();
    hero_layout->addWidget(command_bar);
    root->addWidget(hero);

    const auto port_available = [this](const QString& port, SensorPanel* requester) {
        return _port_available(port, requester);
    };
    auto* sensor_row = new QHBoxLayout();
    sensor_row->setSpacing(10);
    sensor_a = new SensorPanel(QStringLiteral("Sensor A"), port_available, central);
    sensor_b = new SensorPanel(QStringLiteral("Sensor B"), port_available, central);
    // Halves of the row whatever the cards' texts; their own minimums still hold.
    for (SensorPanel* card : {sensor_a, sensor_b}) {
        card->setSizePolicy(QSizePolicy::Ignored, card->sizePolicy().verticalPolicy());
        sensor_row->addWidget(card);
    }
    root->addLayout(sensor_row);

    time_series = new TimeSeriesPanel(central);
    asd_spectrum = new ASDSpectrumPanel(central);
    QObject::connect(time_series, &TimeSeriesPanel::gradiometer_sample, asd_spectrum,
                     &ASDSpectrumPanel::add_gradiometer_sample);

    _connect_cards();

    plot_tabs = new PlotTabWidget(central);
    plot_tabs->setObjectName(QStringLiteral("plotTabs"));
    // Tabs are sized with the widget's font but drawn bold by the style sheet.
    QFont tab_font = plot_tabs->tabBar()->font();
    tab_font.setBold(true);
    plot_tabs->tabBar()->setFont(tab_font);
    plot_tabs->addTab(time_series, QStringLiteral("TIME SERIES"));
    plot_tabs->addTab(asd_spectrum, QStringLiteral("ASD"));

    // Right above the tabs, so that it stays in view with either of them; its texts need more
    // than the width the tabs leave beside them.
    gradiometer_setup_bar = _build_timestamp_sync_box();
    time_series->add_sync_controls(timestamp_alignment_label, sync_button);
    root->addWidget(gradiometer_setup_bar);
    root->addWidget(plot_tabs, 1);

    auto* footer =
        make_label(QStringLiteral("Plotting requires each sensor's NORV millisecond timestamp."),
                   QStringLiteral("footer"));
    footer->setAlignment(Qt::AlignCenter);
    root->addWidget(footer);

    // The plots keep their drawing height in a short window; the window scrolls instead.
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setWidget(central);
    setCentralWidget(scroll);
    _update_command_controls();
}

void MainWindow::_connect_cards() {
    // Order matters where one signal drives two slots: the sync controls are told of a role
    // change before the gate is evaluated.
    QObject::connect(sensor_a, &SensorPanel::measurement_received, this,
                     [this](const NORVMeasurement& m) { _on_measurement(QStringLiteral("A"), m); });
    QObject::connect(sensor_b, &SensorPanel::measurement_received, this,
                     [this](const NORVMeasurement& m) { _on_measurement(QStringLiteral("B"), m); });
    QObject::connect(sensor_a, &SensorPanel::timestamp_state_changed, this,
                     [this](const QString& s) { _on_timestamp_state(QStringLiteral("A"), s); });
    QObject::connect(sensor_b, &SensorPanel::timestamp_state_changed, this,
                     [this](const QString& s) { _on_timestamp_state(QStringLiteral("B"), s); });
    for (SensorPanel* card : {sensor_a, sensor_b}) {
        QObject::connect(card, &SensorPanel::connection_changed, this,
                         [this] { _update_sync_controls(); });
    }
    for (SensorPanel* card : {sensor_a, sensor_b}) {
        QObject::connect(card, &SensorPanel::connection_changed, this,
                         [this] { _update_command_controls(); });
    }
    for (SensorPanel* card : {sensor_a, sensor_b}) {
        QObject::connect(card, &SensorPanel::sync_role_changed, this,
                         [this] { _update_sync_controls(); });
    }
    for (SensorPanel* card : {sensor_a, sensor_b}) {
        QObject::connect(card, &SensorPanel::sync_role_changed, this,
                         [this] { _update_gradiometer_gate(); });
    }
    for (SensorPanel* card : {sensor_a, sensor_b}) {
        QObject::connect(card, &SensorPanel::data_rate_changed, this,
                         [this] { _update_gradiometer_gate(); });
    }
    for (SensorPanel* card : {sensor_a, sensor_b}) {
        QObject::connect(card, &SensorPanel::sync_clock_lost_changed, this,
                         [this] { _update_gradiometer_gate(); });
    }
    for (SensorPanel* card : {sensor_a, sensor_b}) {
        QObject::connect(card, &SensorPanel::sync_event, this,
                         [this](const QString& event) { _on_sync_event(event); });
    }
}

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
        return main_window::_port_sort_key(a.first) < main_window::_port_sort_key(b.first);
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
    csv_recorder.stop();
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
    ascii_command_edit->setMinimumWidth(180);
    ascii_command_edit->setMaximumWidth(280);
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
    _route_command(command.toByteArray(),
                   QStringLiteral("filter: %1").arg(filter_combo->currentText()));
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
                       QStringLiteral("ASCII %1").arg(main_window::quoted_literal(text)))) {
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

void MainWindow::_on_measurement(const QString& sensor, const NORVMeasurement& measurement) {
    const TimestampSyncStatus status = timestamp_sync_monitor.add(sensor, measurement);
    _render_timestamp_sync_status(status);
    _update_gradiometer_gate();
    time_series->add_measurement(sensor, measurement);
    asd_spectrum->add_measurement(sensor, measurement);

    const bool was_active = csv_recorder.active();
    const std::int64_t rows_before = csv_recorder.rows();
    // Stalls are timed by when the readings arrived, not by when this thread got to them.
    if (was_active && measurement.timestamp_ms) {
        recording_stall_monitor.reading_received(sensor, measurement.host_time);
    }
    const bool recorded = csv_recorder.add_measurement(sensor, measurement);
    if (was_active && !recorded && !csv_recorder.active()) {
        // A write failure stopped the recorder.
        _end_recording_stall_watch();
        start_recording_button->setEnabled(true);
        stop_recording_button->setEnabled(false);
        _set_recording_indicator(false, QStringLiteral("Recording stopped"));
        recording_status_label->setText(
            QStringLiteral("RECORDING ERROR  •  %1").arg(csv_recorder.last_error()));
    } else if (recorded && csv_recorder.rows() != rows_before) {
        recording_stall_monitor.pair_written(measurement.host_time);
        if (recording_status_label->property("warning").toBool()) {
            _show_recording_stall(std::nullopt);
        } else if (csv_recorder.rows() % RECORDING_PROGRESS_ROWS == 0) {
            recording_status_label->setText(QStringLiteral("RECORDING  •  %1 exact timestamp pairs")
                                                .arg(number_format::grouped(csv_recorder.rows())));
        }
    }
}

void MainWindow::_on_timestamp_state(const QString& sensor, const QString& state) {
    time_series->set_timestamp_state(sensor, state);
    if (state != QLatin1String("available")) {
        timestamp_sync_monitor.clear_sensor(sensor);
    }
    _render_timestamp_sync_status(timestamp_sync_monitor.status());
    _update_gradiometer_gate();
}

void MainWindow::_update_gradiometer_gate() {
    const TimestampSyncStatus status = timestamp_sync_monitor.status();
    const GradiometerGate gate = _gradiometer_gate(status);
    time_series->set_gradiometer_status(gate.enabled, gate.reason);
    asd_spectrum->set_gradiometer_status(gate.enabled, gate.reason);
    csv_recorder.set_gradiometer_enabled(gate.enabled);
    recording_stall_monitor.set_gate(gate.enabled, gate.reason);
    recording_stall_monitor.set_sample_interval_ms(_sample_interval_ms(status));
    // Role and rate changes reach the gate without a new rendering of the timing readouts.
    _show_verdict_look(status, gate.enabled);
    _follow_gate_in_sync_status(gate);
}

MainWindow::GradiometerGate MainWindow::_gradiometer_gate(const TimestampSyncStatus& status) const {
    const bool timestamps_ready = sensor_a->timestamp_state() == QLatin1String("available") &&
                                  sensor_b->timestamp_state() == QLatin1String("available");
    const std::optional<int> rate_a = sensor_a->data_rate_ms();
    const std::optional<int> rate_b = sensor_b->data_rate_ms();

    const auto first_card = [this](const auto& test) -> const SensorPanel* {
        if (test(*sensor_a)) return sensor_a;
        if (test(*sensor_b)) return sensor_b;
        return nullptr;
    };
    // The Slave side of a pair cannot be trusted after its Slave operation failed, nor after it
    // lost its input clock until its role is confirmed and a sync has completed again.
    const SensorPanel* failed = first_card([](const SensorPanel& card) {
        return card.sync_role() == QLatin1String("recovery_failed") ||
               card.sync_role() == QLatin1String("slave_failed");
    });
    const SensorPanel* clock_lost =
        first_card([](const SensorPanel& card) { return card.sync_clock_lost(); });

    GradiometerGate gate;
    if (failed != nullptr) {
        gate.reason = QStringLiteral(
                          "%1 failed as Slave and did not return to Master. Reboot or power-cycle "
                          "%1.")
                          .arg(failed->sensor_name);
    } else if (clock_lost != nullptr) {
        gate.reason = QStringLiteral(
                          "%1 lost its sync input clock. Check the sync cable, set the roles "
                          "again, then press SYNC SENSORS.")
                          .arg(clock_lost->sensor_name);
    } else if (sensor_a->sync_role() == QLatin1String("master") &&
               sensor_b->sync_role() == QLatin1String("master")) {
        gate.reason = QStringLiteral(
            "Invalid configuration: both sensors are Master. Verify the SCB wiring and set the "
            "Sync In sensor to Slave.");
    } else if (!timestamps_ready) {
        gate.reason = QStringLiteral("MS timestamps are required from both sensors.");
    } else if (rate_a && rate_b && *rate_a != *rate_b) {
        gate.reason =
            QStringLiteral("Data rates differ: %1 ms vs %2 ms.").arg(*rate_a).arg(*rate_b);
    } else if (!status.ready || status.needs_sync) {
        gate.reason = status.reason;
        gate.closed_by_monitor = true;
    } else {
        gate.enabled = true;
        const QString rate_text = status.sample_interval_ms
                                      ? QString::number(*status.sample_interval_ms)
                                      : QStringLiteral("—");
        gate.reason =
            QStringLiteral("Enabled: exact timestamp pairs at %1 ms data rate.").arg(rate_text);
    }
    return gate;
}

std::optional<double> MainWindow::_sample_interval_ms(const TimestampSyncStatus& status) const {
    // The slowest interval anyone reports: a stall must not be called before a slow sensor's
    // next sample is due.
    std::optional<double> interval;
    const auto consider = [&interval](double candidate) {
        interval = std::max(interval.value_or(candidate), candidate);
    };
    if (const std::optional<int> rate = sensor_a->data_rate_ms()) consider(*rate);
    if (const std::optional<int> rate = sensor_b->data_rate_ms()) consider(*rate);
    if (status.sample_interval_ms) consider(static_cast<double>(*status.sample_interval_ms));
    return interval;
}

// A sync confirmation stays on show only while the gate agrees with it. The monitor's own
// verdict closes the gate for a while after every sync (it measures the cadence anew); that
// replaces the confirmation only once the gate had opened since.
void MainWindow::_follow_gate_in_sync_status(const GradiometerGate& gate) {
    if (_sync_notice == SyncNotice::complete && gate.enabled) {
        _gate_opened_since_sync_complete = true;
    } else if (_sync_notice == SyncNotice::complete &&
               (!gate.closed_by_monitor || _gate_opened_since_sync_complete)) {
        _sync_notice = SyncNotice::gate_closed;
        _show_sync_status(gate.reason, false, true);
    } else if (_sync_notice == SyncNotice::gate_closed) {
        if (gate.enabled) {
            _sync_notice = SyncNotice::complete;
            _gate_opened_since_sync_complete = true;
            _show_sync_status(SYNC_COMPLETE_TEXT, true, false);
        } else if (sync_status_label->text() != gate.reason) {
            sync_status_label->setText(gate.reason);
        }
    }
}

QFrame* MainWindow::_build_timestamp_sync_box() {
    auto* bar = new QFrame();
    bar->setObjectName(QStringLiteral("syncWorkflowBox"));
    // The timing readouts change with every reading.
    auto* layout = new SteadyLayout<QVBoxLayout>(bar);
    layout->setContentsMargins(8, 3, 8, 4);
    layout->setSpacing(3);

    // The rule and the guide above, the state of the pair below: the status may take more
    // than one line, the readouts keep theirs.
    auto* rule_line = new QHBoxLayout();
    rule_line->setSpacing(7);
    rule_line->addWidget(
        make_label(QStringLiteral("GRADIOMETER SETUP"), QStringLiteral("syncSectionTitle"), bar));
    wiring_rule_label = make_label(QStringLiteral("SCB Sync Out → MASTER  |  SCB Sync In → SLAVE"),
                                   QStringLiteral("wiringRule"), bar);
    wiring_rule_label->setToolTip(
        QStringLiteral("Physical SCB connector wiring determines the sensor roles."));
    rule_line->addWidget(wiring_rule_label);
    rule_line->addStretch(1);
    sync_help_button = make_button(QStringLiteral("USER GUIDE"), QStringLiteral("helpButton"), bar);
    sync_help_button->setToolTip(QStringLiteral("User Guide: Sync Two NORV Sensors with SCB"));
    QObject::connect(sync_help_button, &QPushButton::clicked, this, [this] { show_sync_guide(); });
    rule_line->addWidget(sync_help_button);
    layout->addLayout(rule_line);

    auto* status_line = new QHBoxLayout();
    status_line->setSpacing(12);
    sync_status_label = make_wrapping_label(QStringLiteral("Connect both sensors."),
                                            QStringLiteral("syncStatus"), bar);
    sync_status_label->setProperty("complete", false);
    sync_status_label->setProperty("warning", false);
    status_line->addWidget(sync_status_label, 1);
    timestamp_distance_label =
        make_label(QStringLiteral("Distance: — ms"), QStringLiteral("timestampMetric"), bar);
    timestamp_interval_label =
        make_label(QStringLiteral("Interval: — ms"), QStringLiteral("timestampMetric"), bar);
    timestamp_phase_label =
        make_label(QStringLiteral("Phase: — ms"), QStringLiteral("timestampMetric"), bar);
    reserve_width(timestamp_distance_label, QStringLiteral("Distance: 9,999.9 ms"));
    reserve_width(timestamp_interval_label, QStringLiteral("Interval: 2000 ms"));
    reserve_width(timestamp_phase_label, QStringLiteral("Phase: 1999 ms"));
    status_line->addWidget(timestamp_distance_label);
    status_line->addWidget(timestamp_interval_label);
    status_line->addWidget(timestamp_phase_label);
    layout->addLayout(status_line);

    // Placed by the time-series view, not in this bar.
    timestamp_alignment_label =
        make_wrapping_label(QStringLiteral("WAITING FOR BOTH MS TIMESTAMPS"),
                            QStringLiteral("timestampAlignmentWaiting"));
    sync_button =
        make_button(QStringLiteral("SYNC SENSORS"), QStringLiteral("syncButtonProminent"));
    sync_button->ensurePolished();
    // At least 30 px, and never lower than its label needs when the window is short.
    sync_button->setMinimumHeight(std::max(30, sync_button->sizeHint().height()));
    sync_button->setEnabled(false);
    QObject::connect(sync_button, &QPushButton::clicked, this, [this] { sync_sensors(); });
    return bar;
}

void MainWindow::_render_timestamp_sync_status(const TimestampSyncStatus& status) {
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
    _show_verdict_look(status, _gradiometer_gate(status).enabled);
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

std::optional<std::pair<SensorPanel*, SensorPanel*>> MainWindow::_sync_pair() const {
    if (!sensor_a->connected_port() || !sensor_b->connected_port()) {
        return std::nullopt;
    }
    std::vector<SensorPanel*> masters;
    std::vector<SensorPanel*> slaves;
    for (SensorPanel* card : {sensor_a, sensor_b}) {
        if (card->sync_role() == QLatin1String("master")) {
            masters.push_back(card);
        } else if (card->sync_role() == QLatin1String("slave")) {
            slaves.push_back(card);
        }
    }
    if (masters.size() == 1 && slaves.size() == 1) {
        return std::make_pair(masters.front(), slaves.front());
    }
    return std::nullopt;
}

void MainWindow::_update_sync_controls() {
    const auto pair = _sync_pair();
    sync_button->setEnabled(pair.has_value());
    const bool connected = sensor_a->connected_port() && sensor_b->connected_port();
    // A Slave that lost its input clock is soon returned to Master; the cable stays the cause
    // until the operator sets a Slave again, syncs, or a sensor goes away.
    const bool slave_requested = sensor_a->sync_role() == QLatin1String("setting_slave") ||
                                 sensor_b->sync_role() == QLatin1String("setting_slave");
    if (_sync_notice == SyncNotice::cable_fault && connected && !slave_requested) {
        _show_sync_status(NEEDS_CLOCK_TEXT, false, true);
        return;
    }
    _sync_notice = SyncNotice::none;
    const QString role_a = sensor_a->sync_role();
    const QString role_b = sensor_b->sync_role();
    QString text;
    if (pair) {
        text = QStringLiteral("Ready: %1 MASTER (SCB Sync Out) → %2 SLAVE (SCB Sync In)")
                   .arg(pair->first->sensor_name, pair->second->sensor_name);
    } else if (!sensor_a->connected_port() || !sensor_b->connected_port()) {
        text = QStringLiteral("Connect both sensors.");
    } else if (role_a == QLatin1String("master") && role_b == QLatin1String("master")) {
        text = QStringLiteral(
            "INVALID: both sensors report MASTER. Follow the wiring: the SCB Sync In sensor must "
            "be Slave.");
    } else if (role_a == QLatin1String("slave") && role_b == QLatin1String("slave")) {
        text = QStringLiteral(
            "Both sensors report SLAVE. Follow the wiring: the SCB Sync Out sensor must be "
            "Master.");
    } else {
        text = QStringLiteral(
            "Roles are determined by the cable: SCB Sync Out = Master; SCB Sync In = Slave.");
    }
    _show_sync_status(text, false, false);
}

void MainWindow::_show_sync_status(const QString& text, bool complete, bool warning) {
    sync_status_label->setText(text);
    sync_status_label->setProperty("complete", complete);
    sync_status_label->setProperty("warning", warning);
    theme::refresh_style(sync_status_label);
}

void MainWindow::sync_sensors() {
    const auto pair = _sync_pair();
    if (!pair) {
        return;
    }
    SensorPanel* master = pair->first;
    if (!master->send_sync_trigger()) {
        return;
    }
    timestamp_sync_monitor.clear();
    _render_timestamp_sync_status(timestamp_sync_monitor.status());
    sync_button->setEnabled(false);
    _sync_notice = SyncNotice::none;
    // The confirmation of an earlier sync, if any, keeps its look until this one is answered.
    _show_sync_status(QStringLiteral("Sync command sent to %1; waiting for confirmation…")
                          .arg(master->sensor_name),
                      sync_status_label->property("complete").toBool(), false);
    QTimer::singleShot(SYNC_CONFIRMATION_TIMEOUT_MS, Qt::PreciseTimer, this,
                       [this] { _sync_confirmation_timeout(); });
}

void MainWindow::_sync_confirmation_timeout() {
    // The waiting text is the only record of an outstanding trigger; anything that replaced
    // it in the meantime wins.
    if (sync_status_label->text().contains(QStringLiteral("waiting for confirmation"))) {
        _show_sync_status(QStringLiteral("No sync confirmation received. Check the physical "
                                         "Sync_Out → Sync_In cable."),
                          false, false);
    }
    sync_button->setEnabled(_sync_pair().has_value());
}

void MainWindow::_on_sync_event(const QString& event) {
    if (event == QLatin1String("complete")) {
        // Either sensor may report it; both cards learn that their timing is fresh.
        sensor_a->note_sync_complete();
        sensor_b->note_sync_complete();
        _sync_notice = SyncNotice::complete;
        _gate_opened_since_sync_complete = false;
        _show_sync_status(SYNC_COMPLETE_TEXT, true, false);
    } else if (event == QLatin1String("needs_clock")) {
        _sync_notice = SyncNotice::cable_fault;
        _show_sync_status(NEEDS_CLOCK_TEXT, false, true);
    } else {
        theme::refresh_style(sync_status_label);
    }
    sync_button->setEnabled(_sync_pair().has_value());
}

void MainWindow::show_sync_guide() {
    SyncGuideDialog dialog(this);
    dialog.exec();
}

QFrame* MainWindow::_build_recording_bar() {
    auto* bar = new QFrame();
    bar->setObjectName(QStringLiteral("actionBar"));
    // The recording status counts pairs as they are written.
    auto* layout = new SteadyLayout<QHBoxLayout>(bar);
    layout->setContentsMargins(9, 5, 9, 5);
    layout->setSpacing(7);

    start_recording_button =
        make_button(QStringLiteral("START RECORDING"), QStringLiteral("recordButton"), bar);
    // 155 px holds the label in the narrower fonts the bar was laid out for; with a wider font
    // the button grows to its label instead of cutting it.
    start_recording_button->ensurePolished();
    start_recording_button->setMaximumWidth(
        std::max(START_RECORDING_MAX_WIDTH, start_recording_button->sizeHint().width()));
    QObject::connect(start_recording_button, &QPushButton::clicked, this,
                     [this] { start_csv_recording(); });
    layout->addWidget(start_recording_button);

    stop_recording_button =
        // "&&" shows one ampersand; a single one would turn the space into a shortcut mark.
        make_button(QStringLiteral("STOP && SAVE"), QStringLiteral("deviceButton"), bar);
    stop_recording_button->setMaximumWidth(130);
    stop_recording_button->setEnabled(false);
    QObject::connect(stop_recording_button, &QPushButton::clicked, this,
                     [this] { stop_csv_recording(); });
    layout->addWidget(stop_recording_button);

    // Warnings may take more than one line; the pair count, renewed every hundred pairs, keeps
    // to one line and so never changes the label's size.
    recording_status_label = make_wrapping_label(QStringLiteral("Exact-pair gradiometer CSV"),
                                                 QStringLiteral("controlHint"), bar);
    recording_status_label->setToolTip(
        QStringLiteral("Saves exact timestamp-paired gradiometer data to one CSV file."));
    reserve_width(recording_status_label,
                  QStringLiteral("RECORDING  •  9,999,999 exact timestamp pairs"));
    recording_status_label->setProperty("warning", false);
    layout->addWidget(recording_status_label, 1);

    // Placed on a line of its own below the bar's row; shown once a recording is saved.
    saved_path_label = new PathLabel();
    saved_path_label->setObjectName(QStringLiteral("savedPathLabel"));
    saved_path_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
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
        _recording_started_at.reset();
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
    dialogs.confirm_overwrite = [this](const QString& gradiometer_path) {
        const auto answer = QMessageBox::question(
            this, QStringLiteral("Overwrite recording file?"),
            QStringLiteral("This file already exists:\n%1\n\nOverwrite it?").arg(gradiometer_path),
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
    const QString gradiometer_path = CSVRecorder::output_path(selected_path);
    if (QFileInfo::exists(gradiometer_path) &&
        !_recording_dialogs.confirm_overwrite(gradiometer_path)) {
        return;
    }
    QString path;
    try {
        path =
            csv_recorder.start(selected_path, sensor_a->serial_number(), sensor_b->serial_number());
    } catch (const CSVRecorderError& error) {
        _recording_dialogs.show_start_error(error.message());
        return;
    }
    start_recording_button->setEnabled(false);
    stop_recording_button->setEnabled(true);
    _recording_started_at = _clock();
    _set_recording_indicator(true);
    recording_stall_monitor.start(*_recording_started_at);
    _recording_stall_timer->start();
    saved_path_label->hide();
    saved_path_label->set_path(QString(), QString());
    recording_status_label->setText(
        QStringLiteral("RECORDING  •  %1").arg(QFileInfo(path).fileName()));
}

void MainWindow::stop_csv_recording() {
    const std::optional<QString> path = csv_recorder.stop();
    _end_recording_stall_watch();
    start_recording_button->setEnabled(true);
    stop_recording_button->setEnabled(false);
    if (!csv_recorder.last_error().isEmpty()) {
        // Rows lost at the final flush: report the failure, not a saved file.
        _set_recording_indicator(false, QStringLiteral("Recording stopped"));
        recording_status_label->setText(
            QStringLiteral("RECORDING ERROR  •  %1").arg(csv_recorder.last_error()));
        return;
    }
    _set_recording_indicator(false);
    const QFileInfo file(path.value_or(QString()));
    QString summary = QStringLiteral("Saved %1 exact timestamp pairs  •  %2")
                          .arg(number_format::grouped(csv_recorder.rows()), file.fileName());
    const int interruptions = recording_stall_monitor.interruptions();
    if (interruptions > 0) {
        summary += QStringLiteral("  •  %1 %2 (%3 s without pairs)")
                       .arg(number_format::grouped(interruptions),
                            interruptions == 1 ? QStringLiteral("interruption")
                                               : QStringLiteral("interruptions"),
                            number_format::fixed(recording_stall_monitor.seconds_without_pairs(), 1,
                                                 true));
    }
    recording_status_label->setText(summary);
    saved_path_label->set_path(QStringLiteral("Saved to: "),
                               QDir::toNativeSeparators(file.absoluteFilePath()));
    saved_path_label->show();
}

void MainWindow::_end_recording_stall_watch() {
    recording_stall_monitor.stop(_clock());
    _recording_stall_timer->stop();
    if (recording_status_label->property("warning").toBool()) {
        recording_status_label->setProperty("warning", false);
        theme::refresh_style(recording_status_label);
    }
}

void MainWindow::_check_recording_stall() {
    if (!csv_recorder.active()) {
        return;
    }
    _show_recording_stall(recording_stall_monitor.stall(_clock()));
}

void MainWindow::_show_recording_stall(const std::optional<RecordingStallMonitor::Stall>& stall) {
    const bool shown = recording_status_label->property("warning").toBool();
    if (!stall) {
        if (shown) {
            recording_status_label->setProperty("warning", false);
            theme::refresh_style(recording_status_label);
            recording_status_label->setText(QStringLiteral("RECORDING  •  %1 exact timestamp pairs")
                                                .arg(number_format::grouped(csv_recorder.rows())));
        }
        return;
    }
    QString cause;
    switch (stall->cause) {
        case RecordingStallMonitor::Cause::gate_closed:
            cause = stall->gate_reason;
            break;
        case RecordingStallMonitor::Cause::no_readings_from_a:
            cause = QStringLiteral("no readings from %1").arg(sensor_a->sensor_name);
            break;
        case RecordingStallMonitor::Cause::no_readings_from_b:
            cause = QStringLiteral("no readings from %1").arg(sensor_b->sensor_name);
            break;
        case RecordingStallMonitor::Cause::no_readings:
            cause = QStringLiteral("no readings from either sensor");
            break;
        case RecordingStallMonitor::Cause::no_matching_timestamps:
            cause = QStringLiteral("no matching timestamps");
            break;
    }
    const QString text =
        QStringLiteral("NO PAIRS WRITTEN  •  %1 s  •  %2")
            .arg(number_format::grouped(static_cast<long long>(stall->seconds)), cause);
    if (recording_status_label->text() != text) {
        recording_status_label->setText(text);
    }
    if (!shown) {
        recording_status_label->setProperty("warning", true);
        theme::refresh_style(recording_status_label);
    }
}

void MainWindow::set_clock(Clock clock) { _clock = std::move(clock); }

QString MainWindow::_format_elapsed_time(double elapsed_seconds) {
    // Whole seconds, fraction cut off; a negative or undefined span counts as zero.
    constexpr double MAX_SECONDS = 1e15;
    const long long total =
        elapsed_seconds > 0.0 ? static_cast<long long>(std::min(elapsed_seconds, MAX_SECONDS)) : 0;
    return QStringLiteral("%1:%2:%3")
        .arg(number_format::zero_padded(total / 3600, 2),
             number_format::zero_padded((total % 3600) / 60, 2),
             number_format::zero_padded(total % 60, 2));
}

void MainWindow::_update_recording_elapsed(std::optional<double> now) {
    if (!_recording_started_at || !csv_recorder.active()) {
        return;
    }
    const double elapsed = now.value_or(_clock()) - *_recording_started_at;
    recording_timer_label->setText(QStringLiteral("REC  %1").arg(_format_elapsed_time(elapsed)));
}

#ifndef VANTREL_SYNC_GUIDE_URL
#error "VANTREL_SYNC_GUIDE_URL comes from the build (CMake cache option of the same name)"
#endif
const char SyncGuideDialog::SYNC_GUIDE_URL[] = VANTREL_SYNC_GUIDE_URL;

SyncGuideDialog::SyncGuideDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("User Guide: Sync Two NORV Sensors with SCB"));
    setModal(true);
    setMinimumSize(MINIMUM_WIDTH, MINIMUM_HEIGHT);
    resize(INITIAL_WIDTH, INITIAL_HEIGHT);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 18, 18, 14);
    layout->setSpacing(12);

    guide_browser = new QTextBrowser(this);
    guide_browser->setOpenExternalLinks(true);
    QPalette palette = guide_browser->palette();
    palette.setColor(QPalette::Base, QColor(0xFF, 0xFF, 0xFF));
    palette.setColor(QPalette::Text, QColor(0x17, 0x19, 0x1C));
    palette.setColor(QPalette::Link, QColor(0x00, 0x5E, 0xA8));
    guide_browser->setPalette(palette);
    guide_browser->document()->setDefaultStyleSheet(
        QStringLiteral("body { color: #17191C; background-color: #FFFFFF; }"
                       "h2, h3, p, li { color: #17191C; }"
                       "a { color: #005EA8; text-decoration: underline; }"
                       "code { color: #17191C; background-color: #ECEEF1; }"));
    guide_browser->setHtml(
        QStringLiteral(
            "<h2>Sync Two NORV Sensors with SCB</h2>"
            "<p><b>The physical SCB wiring decides each sensor's role. The roles are not "
            "interchangeable or arbitrary.</b></p>"
            "<ol>"
            "<li>Fully start both sensors. Use identical data rates and environmental "
            "settings.</li>"
            "<li>Connect the sync cable between the two SCBs.</li>"
            "<li>Find the sensor whose SCB has the cable connected to <b>Sync Out</b>. Set that "
            "sensor to <b>MASTER — SYNC OUT</b>.</li>"
            "<li>Find the sensor whose SCB has the cable connected to <b>Sync In</b>. Set that "
            "sensor to <b>SLAVE — SYNC IN</b>. Confirm that scalar magnetic data continues from "
            "this sensor.</li>"
            "<li>Click <b>SYNC SENSORS</b>. Wait for the original sensor message "
            "<code>#Sensors Sync Complete</code>.</li>"
            "<li>Confirm millisecond timestamps, equal sample intervals, zero sample phase, and "
            "exact timestamp pairs before using A−B.</li>"
            "</ol>"
            "<h3>Important</h3>"
            "<ul>"
            "<li>Do not choose Master or Slave based on Sensor A/B, serial number, or "
            "convenience. Follow the SCB cable connectors.</li>"
            "<li>Two Masters are invalid.</li>"
            "<li>If the Sync In sensor reports <code>ISR.Er1</code> or stops producing scalar "
            "data for five seconds, the app protects it by returning it to Master mode.</li>"
            "</ul>"
            "<p><a href=\"%1\">Open the official NORV Gen 2 syncing guide</a></p>")
            .arg(QString::fromUtf8(SYNC_GUIDE_URL).toHtmlEscaped()));
    layout->addWidget(guide_browser, 1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    QObject::connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    setStyleSheet(QStringLiteral(
        "QDialog { background-color: #F4F5F7; color: #17191C; }"
        "QTextBrowser { background-color: #FFFFFF; color: #17191C; border: 1px solid #B8BCC2; "
        "border-radius: 5px; padding: 12px; font-size: 10.5pt; }"
        "QPushButton { background-color: #4B4D51; color: #FFFFFF; border: 1px solid #6C6F74; "
        "border-radius: 4px; padding: 7px 15px; min-width: 90px; font-weight: 700; }"
        "QPushButton:hover { background-color: #5C5F64; }"));
}
