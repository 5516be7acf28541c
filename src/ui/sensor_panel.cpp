/*
 * Shows one sensor as a card and passes the user's actions on to its serial link and its
 * controller. Data arrive as signals of the link: readings and status lines go through the panel
 * to the controller, whose own signals come back to the render methods and are partly sent on to
 * the window. Connecting runs from connect() over _on_opened to _on_closed, and the boxes for port
 * and baud rate stay locked in between. The card's connection state is drawn by _set_state, fed
 * from the stored stream health, frame count and last error.
 */
#include "sensor_panel.h"

#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTextDocument>
#include <QToolTip>
#include <QVBoxLayout>
#include <QVariant>
#include <algorithm>
#include <initializer_list>

#include "flow_layout.h"
#include "number_format.h"
#include "sensor_looks.h"
#include "steady_layout.h"
#include "theme.h"
#include "wrapping_label.h"

namespace {

// The timestamp state's least width before it wraps: its short texts stay on one line.
constexpr int TIMESTAMP_LABEL_MIN_WIDTH = 160;

// A style refresh costs tens of microseconds, so it runs only on a real change.
void set_style_name(QWidget* widget, const QString& name) {
    if (widget->objectName() == name) return;
    // The name has to be set before the refresh, because the style rules are matched against the
    // object name at that moment.
    widget->setObjectName(name);
    theme::refresh_style(widget);
}

void set_style_flag(QWidget* widget, const char* property, bool value) {
    const QVariant current = widget->property(property);
    // A property that was never set reads as an invalid variant, which toBool() turns into false.
    // Without the isValid() check a first call with false would count as no change and leave the
    // property unset, where a style rule that asks for the value false does not match.
    if (current.isValid() && current.toBool() == value) return;
    widget->setProperty(property, value);
    theme::refresh_style(widget);
}

QString data_rate_entry_text(int rate_ms) {
    // The division is done in floating point, so 400 ms gives 2.5 Hz and not 2. A rate of 100 ms
    // gives exactly 10 and takes the fixed form; 200 ms gives 5 and takes the general one.
    const double hz = 1000.0 / rate_ms;
    const QString hz_text =
        hz >= 10.0 ? number_format::fixed(hz, 0, true) : number_format::general(hz);
    return QStringLiteral("%1 ms  (%2 Hz)").arg(rate_ms).arg(hz_text);
}

// Widgets that stay together on one line of a folding row, left to right; a group given more
// than its width keeps them at the left.
QWidget* make_group(QWidget* parent, std::initializer_list<QWidget*> widgets, int spacing) {
    auto* group = new QWidget(parent);
    auto* layout = new QHBoxLayout(group);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    // Adding a widget to the layout makes the group its parent, whatever parent it was created
    // with.
    for (QWidget* widget : widgets) layout->addWidget(widget);
    // This stretch is the item after the last widget. _build_ui addresses it by index in the port
    // group, so a change of the order here has to be followed there.
    layout->addStretch(1);
    return group;
}

}  // namespace

// The entries are kept as text for the box; connect() turns the chosen one into a number, so each
// has to be a plain integer without separators.
const QStringList SensorPanel::BAUDRATES = {QStringLiteral("19200"), QStringLiteral("115200"),
                                            QStringLiteral("230400"), QStringLiteral("921600")};

SensorPanel::SensorPanel(const QString& name, PortAvailable port_available, QWidget* parent)
    : QFrame(parent), sensor_name(name), _port_available(std::move(port_available)) {
    // The controller has to exist before _set_up() runs, because the wiring there dereferences it.
    _controller = std::make_unique<SensorController>(_link, this);
    _set_up();
}

SensorPanel::SensorPanel(const QString& name, PortAvailable port_available, TimerSource& timers,
                         Clock clock, QWidget* parent)
    : QFrame(parent), sensor_name(name), _port_available(std::move(port_available)) {
    // Differs from the other constructor only in that the caller supplies the timers and the
    // clock. The timers come in by reference, so the panel does not own them.
    _controller = std::make_unique<SensorController>(_link, timers, std::move(clock), this);
    _set_up();
}

SensorPanel::~SensorPanel() = default;

// The order matters: the wiring connects signals to widgets that _build_ui creates, and _set_state
// writes into the labels and the dot. Calling it last also fills the state label and the detail
// line, which are built empty.
void SensorPanel::_set_up() {
    setObjectName(QStringLiteral("sensorCard"));
    _build_ui();
    _wire_link();
    _wire_controller();
    _set_state(DisplayState::disconnected, QStringLiteral("Not connected"));
}

void SensorPanel::_build_ui() {
    // The detail line counts frames at every activity report; the card is laid out again only
    // when a text needs another number of lines or a control another size.
    auto* layout = new SteadyLayout<QVBoxLayout>(this);
    layout->setContentsMargins(14, 10, 14, 11);
    layout->setSpacing(6);

    // Rows of controls fold onto further lines where the card is too narrow for them, so that
    // no control is squeezed below its size and no text is cut.
    heading_row = new QWidget(this);
    auto* heading = new FlowLayout(heading_row);
    title_label = new QLabel(sensor_name, this);
    title_label->setObjectName(QStringLiteral("sensorTitle"));
    serial_number_label = new QLabel(QString(), this);
    serial_number_label->setObjectName(QStringLiteral("serialNumber"));
    serial_number_label->setToolTip(QStringLiteral("NORV sensor serial number"));
    serial_number_label->setTextFormat(Qt::PlainText);
    serial_number_label->hide();
    // The role and timestamp widgets start with the texts and object names that role_look and
    // timestamp_look give for the unknown state. Keep the two in step, or the card looks different
    // before the first change than after a return to unknown.
    role_badge = new QLabel(QStringLiteral("MODE: ?"), this);
    role_badge->setObjectName(QStringLiteral("roleBadgeUnknown"));
    role_badge->setAlignment(Qt::AlignCenter);
    status_dot = new QLabel(this);
    // A side of 12 px goes with the 6 px border radius in _set_state: half the side as radius
    // makes the square a circle. Change both together.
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
    // The box is not editable, so this selects an entry only if the text is in BAUDRATES;
    // otherwise the first one stays selected.
    baud_combo->setCurrentText(QStringLiteral("115200"));
    baud_combo->setMinimumWidth(95);
    connect_button = new QPushButton(QStringLiteral("CONNECT"), this);
    connect_button->setObjectName(QStringLiteral("connectButton"));
    // Applies the style sheet now, so that the size hint read next already counts the styled font
    // and padding. The object name has to be set before, since the style rules can depend on it.
    connect_button->ensurePolished();
    // At least 32 px, and never lower than its label needs when the window is short.
    connect_button->setMinimumHeight(std::max(32, connect_button->sizeHint().height()));
    QObject::connect(connect_button, &QPushButton::clicked, this, [this] { toggle_connection(); });
    // The port box takes the spare width of its line.
    auto* port_group = make_group(port_row, {port_caption, port_combo}, 7);
    // The group's items are the caption at 0, the box at 1 and the trailing stretch of make_group
    // at 2. The box gets the stretch factor and the trailing item loses its own, or the two would
    // share the spare width.
    qobject_cast<QHBoxLayout*>(port_group->layout())->setStretch(1, 1);
    qobject_cast<QHBoxLayout*>(port_group->layout())->setStretch(2, 0);
    port_flow->add_widget(port_group, FlowLayout::Placement::Fill);
    port_flow->add_widget(make_group(port_row, {baud_caption, baud_combo}, 7));
    port_flow->add_widget(connect_button, FlowLayout::Placement::Right);
    layout->addWidget(port_row);

    // The chosen port's whole description, where the box is too narrow to show it: two
    // adapters often differ only in their descriptions' last words.
    port_description_label = new WrappingLabel(QString(), this);
    port_description_label->setObjectName(QStringLiteral("controlHint"));
    port_description_label->setTextFormat(Qt::PlainText);
    port_description_label->hide();
    layout->addWidget(port_description_label);
    // Whether the entry fits depends on the box's width as well as on its text, so the description
    // is worked out again on a resize, through the event filter, and on a change of the selection,
    // through the signal.
    port_combo->installEventFilter(this);
    QObject::connect(port_combo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
                     [this] { _show_port_description(); });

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
    // Wraps: the longest state text is wider than a narrow column leaves the card.
    auto* timestamp = new WrappingLabel(QStringLiteral("MS timestamp: not checked"), this);
    timestamp->setMinimumWidth(TIMESTAMP_LABEL_MIN_WIDTH);
    timestamp_label = timestamp;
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
    // The role, rate and reboot controls start disabled. _render_device_controls switches them
    // when the controller signals which ones may be used.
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
    state_flow->add_widget(timestamp_label, FlowLayout::Placement::Fill);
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
        // The rate in milliseconds is stored as the entry's data. The lookup of the default and
        // set_selected_data_rate go by that number, so the entry's wording can change freely.
        data_rate_combo->addItem(data_rate_entry_text(rate_ms), rate_ms);
    }
    // findData returns -1 for a rate that is not in the list, which would leave the box without a
    // selection; the default therefore has to be one of DATA_RATES_MS.
    data_rate_combo->setCurrentIndex(
        data_rate_combo->findData(SensorController::DEFAULT_DATA_RATE_MS));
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
    // The filter on the two status labels replaces their tool tips with ones that show the text
    // literally; see eventFilter.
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

void SensorPanel::_wire_link() {
    // The QObject:: prefix is needed throughout this class: its own connect() and disconnect()
    // hide the functions of the same names that it inherits.
    QObject::connect(&_link, &SensorLink::opened, this, &SensorPanel::_on_opened);
    // Of the three numbers in the report the card uses only the last, the count of valid frames.
    QObject::connect(&_link, &SensorLink::activity, this,
                     [this](qint64, qint64, qint64 valid_frames) { _on_activity(valid_frames); });
    QObject::connect(&_link, &SensorLink::stream_health, this, &SensorPanel::_on_stream_health);
    SensorController* controller = _controller.get();
    // Readings and status lines, the card's busiest inputs, take one signal hop less: the
    // reading goes on from here once the controller has handled it (and signalled any timestamp
    // state it changed); a line is shown verbatim before the controller interprets it.
    QObject::connect(&_link, &SensorLink::measurement_received, this,
                     [this](const NORVMeasurement& measurement) {
                         _controller->on_measurement(measurement);
                         emit measurement_received(measurement);
                     });
    QObject::connect(&_link, &SensorLink::status_line_received, this, [this](const QString& line) {
        show_sensor_status_line(line);
        _controller->on_status_line(line);
    });
    // The results of a write go straight to the controller, which is the receiver here; the panel
    // has nothing to draw for them until the controller signals a change.
    QObject::connect(&_link, &SensorLink::command_written, controller,
                     &SensorController::on_command_written);
    QObject::connect(&_link, &SensorLink::command_write_failed, controller,
                     &SensorController::on_command_write_failed);
    QObject::connect(&_link, &SensorLink::connection_error, this, &SensorPanel::_on_error);
    QObject::connect(&_link, &SensorLink::closed, this, &SensorPanel::_on_closed);
}

void SensorPanel::_wire_controller() {
    const SensorController* controller = _controller.get();
    // The card's signals carry the texts the window shows; each state change is rendered
    // before it is passed on. Readings and status lines take the shorter way of _wire_link.
    QObject::connect(controller, &SensorController::sync_role_changed, this, [this](SyncRole role) {
        _render_sync_role(role);
        emit sync_role_changed(to_text(role));
    });
    QObject::connect(controller, &SensorController::timestamp_state_changed, this,
                     [this](TimestampState state) {
                         _render_timestamp_state(state);
                         emit timestamp_state_changed(to_text(state));
                     });
    QObject::connect(controller, &SensorController::data_rate_changed, this,
                     &SensorPanel::data_rate_changed);
    // This text goes into its label as the controller words it, without a render method in
    // between.
    QObject::connect(controller, &SensorController::current_rate_text_changed, current_rate_label,
                     &QLabel::setText);
    QObject::connect(controller, &SensorController::serial_number_changed, this,
                     &SensorPanel::_render_serial_number);
    QObject::connect(controller, &SensorController::app_message, this,
                     &SensorPanel::show_app_message);
    // The controller decides which controls may be used and the panel only applies it, so a new
    // condition for a button belongs in the controller.
    QObject::connect(controller, &SensorController::device_controls_changed, this,
                     &SensorPanel::_render_device_controls);
    QObject::connect(controller, &SensorController::sync_event, this, &SensorPanel::sync_event);
    QObject::connect(controller, &SensorController::command_sent, this, &SensorPanel::command_sent);
    QObject::connect(controller, &SensorController::sync_clock_lost_changed, this,
                     &SensorPanel::sync_clock_lost_changed);
    QObject::connect(controller, &SensorController::data_silence_changed, this,
                     &SensorPanel::_render_data_silence);
}

// With a handler set, messages go to it and no dialog opens. An empty handler brings the dialogs
// back.
void SensorPanel::set_message_box_handler(MessageBoxHandler handler) {
    _message_box_handler = std::move(handler);
}

void SensorPanel::set_clock(Clock clock) { _controller->set_clock(std::move(clock)); }

// Runs on a change of the selection and on a resize of the box. The tool tip gets the whole entry
// in any case; the label below the row appears only when the box cuts the entry off.
void SensorPanel::_show_port_description() {
    const QString entry = port_combo->currentText();
    port_combo->setToolTip(entry);
    // The box's text area: its width less the frame, padding and arrow the style draws.
    QStyleOptionComboBox option;
    // Copies the box's size, font metrics and state into the option. The style needs the size to
    // work out where the text field lies.
    option.initFrom(port_combo);
    const QRect text_area = port_combo->style()->subControlRect(
        QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, port_combo);
    // An entry exactly as wide as the field still fits: with a field of 120 px, a text of 120 px
    // leaves the label hidden and one of 121 px shows it. An empty box has a text width of 0 and
    // hides it too.
    const bool cut = port_combo->fontMetrics().horizontalAdvance(entry) > text_area.width();
    const QString text = cut ? entry : QString();
    // A resize calls this many times with the same outcome, so the text is set only when it
    // differs.
    if (port_description_label->text() != text) port_description_label->setText(text);
    port_description_label->setVisible(cut);
}

// Watches the three widgets on which _build_ui installed it. The resize is only observed and goes
// on to the box; the tool tip event of a status label is handled here and ends here.
bool SensorPanel::eventFilter(QObject* watched, QEvent* event) {
    // Qt sends the resize event after the widget has its new geometry, so the width measured in
    // the call is already the new one.
    if (watched == port_combo && event->type() == QEvent::Resize) _show_port_description();
    // The two status lines carry the sensor's and the system's own words: their tool tips,
    // like the lines, show them verbatim even when they look like markup.
    if (event->type() == QEvent::ToolTip &&
        (watched == app_status_label || watched == sensor_status_label)) {
        // The casts hold because of the condition above: the watched object is one of the two
        // labels, and an event of type ToolTip is a QHelpEvent.
        auto* label = static_cast<QLabel*>(watched);
        const auto* help = static_cast<QHelpEvent*>(event);
        // QToolTip guesses whether a text is markup. Converting it first escapes the special
        // characters, so a line such as <b>12</b> appears with its tags instead of as a bold 12.
        // The normal white-space mode lets long lines wrap.
        QToolTip::showText(help->globalPos(),
                           Qt::convertFromPlainText(label->toolTip(), Qt::WhiteSpaceNormal), label);
        // Stops the event here; passed on, it would make the label show its own tool tip, with the
        // guess about markup.
        return true;
    }
    return QFrame::eventFilter(watched, event);
}

void SensorPanel::_show_message_box(QMessageBox::Icon icon, const QString& title,
                                    const QString& text) {
    // A handler takes the message instead of a dialog. Without one the call blocks in a modal
    // dialog, whose event loop keeps delivering signals, so the panel's state may have changed
    // when it returns.
    if (_message_box_handler) {
        _message_box_handler(icon, title, text);
        return;
    }
    // Any icon other than Warning gives an information box.
    if (icon == QMessageBox::Warning) {
        QMessageBox::warning(this, title, text);
    } else {
        QMessageBox::information(this, title, text);
    }
}

// ---- Connection life cycle and display ----

void SensorPanel::set_ports(const QVector<std::pair<QString, QString>>& ports) {
    // While a port is connected a new list is dropped, not kept for later.
    if (connected_port()) return;
    // A port still being opened keeps its boxes locked; the list waits for the open to end.
    if (_link.has_worker()) {
        // A further refresh during the wait overwrites this one, so the newest list wins.
        // _on_opened or _on_closed takes it from here.
        _ports_refreshed_while_opening = ports;
        return;
    }
    // The box has to be filled before the placeholder is added below, since filling clears it.
    _fill_port_combo(ports);
    const bool any = !ports.isEmpty();
    port_combo->setEnabled(any);
    connect_button->setEnabled(any);
    if (!any) {
        // The placeholder has no port as its data. connect() and _on_closed therefore read an
        // empty port from it, and the next _fill_port_combo does not take it for a selection to
        // restore.
        port_combo->addItem(QStringLiteral("No serial ports found"));
        _set_state(DisplayState::disconnected,
                   QStringLiteral("Connect a NORV sensor and refresh ports."));
    }
}

// Fills the port box, keeping the selected port where the list still holds it.
void SensorPanel::_fill_port_combo(const QVector<std::pair<QString, QString>>& ports) {
    // Read before clear(), which drops the entries and the selection with them.
    const QString remembered = port_combo->currentData().toString();
    port_combo->clear();
    for (const auto& [device, description] : ports) {
        // Both texts are filled in by one arg() call, so a percent sign with a digit inside a
        // description is not taken for a placeholder.
        const QString text =
            description.isEmpty() ? device : QStringLiteral("%1  —  %2").arg(device, description);
        port_combo->addItem(text, device);
    }
    // With COM5 selected before and a new list of COM3 and COM5, findData gives 1 and COM5 stays
    // selected. If the list holds only COM3, the result is -1 and the first entry is taken. On an
    // empty list index 0 does not exist and the box stays without a selection.
    const int remembered_index = remembered.isEmpty() ? -1 : port_combo->findData(remembered);
    port_combo->setCurrentIndex(remembered_index >= 0 ? remembered_index : 0);
}

void SensorPanel::select_port(const QString& port) {
    // The box shows the port of the connection until it has ended.
    if (_link.has_worker()) return;
    const int index = port_combo->findData(port);
    // A port that is not in the list leaves the selection as it was.
    if (index >= 0) port_combo->setCurrentIndex(index);
}

void SensorPanel::toggle_connection() {
    // This asks for a running port while connect() asks for a worker. When a worker has stopped
    // running but is still held, the click therefore goes to connect(), which returns without
    // doing anything.
    if (_link.running_port()) {
        disconnect();
    } else {
        connect();
    }
}

void SensorPanel::connect() {
    // A finished worker whose closed signal is still queued ends its run first.
    if (_link.has_worker()) return;
    // The device name comes from the entry's data, because the text may also hold the description.
    // The checks up to the baud rate return before anything is changed, so a refused attempt
    // leaves the card as it was.
    const QString port = port_combo->currentData().toString();
    if (port.isEmpty()) {
        _show_message_box(QMessageBox::Information, QStringLiteral("No serial port"),
                          QStringLiteral("Select a serial port first."));
        return;
    }
    // The check is optional: without a callback the port counts as available. The callback also
    // gets this panel, so it can tell which card is asking.
    if (_port_available && !_port_available(port, this)) {
        _show_message_box(QMessageBox::Warning, QStringLiteral("Port already selected"),
                          QStringLiteral("%1 is already open as the other sensor.").arg(port));
        return;
    }
    const int baudrate = baud_combo->currentText().toInt();

    // What the last connection left behind is reset before the new one starts. An old error would
    // otherwise be shown again by _on_closed, and an old health or frame count would be drawn with
    // the first report.
    _last_error.clear();
    _baudrate = baudrate;
    _stream_health = StreamHealth::checking;
    _valid_frame_count = 0;
    // The controller is told before the link opens, so it is prepared when the first signal of the
    // new connection arrives.
    _controller->on_connecting();
    _set_controls_enabled(false);
    // The button is enabled again by _on_opened, as DISCONNECT, or by _on_closed. The port and
    // baud boxes wait for _on_closed in both cases.
    connect_button->setEnabled(false);
    _set_state(
        DisplayState::connecting,
        QStringLiteral("Opening %1 at %2 baud…").arg(port, number_format::grouped(baudrate)));
    // Opening comes last: whatever the link reports, however soon, is then drawn over the
    // connecting state and not overwritten by it.
    _link.open(port, baudrate);
}

// Only asks the link to stop. The card returns to its idle state in _on_closed, when the link's
// closed signal arrives; until then the button stays disabled so that a second click cannot
// interfere.
void SensorPanel::disconnect() {
    if (!_link.has_worker()) return;
    connect_button->setEnabled(false);
    _set_state(DisplayState::connecting, QStringLiteral("Closing serial port…"));
    _link.stop();
}

// Stops the link without touching the card, unlike disconnect(), which also shows that the port is
// closing.
void SensorPanel::shutdown() { _link.stop(); }

bool SensorPanel::send_command(const QByteArray& command, const QString& description) {
    return _controller->send_command(command, description);
}

void SensorPanel::show_app_message(const QString& message) {
    // A message of nothing but spaces counts as empty and shows as Ready. The tool tip carries the
    // message without the prefix.
    const QString trimmed = message.trimmed();
    const QString display = trimmed.isEmpty() ? QStringLiteral("Ready") : trimmed;
    app_status_label->setText(QStringLiteral("APP  •  %1").arg(display));
    app_status_label->setToolTip(display);
}

void SensorPanel::show_sensor_status_line(const QString& line) {
    const QString trimmed = line.trimmed();
    // An empty line brings back the idle text; _on_closed passes that same text when the
    // connection ends.
    const QString display = trimmed.isEmpty() ? QStringLiteral("No sensor messages") : trimmed;
    sensor_status_label->setText(display);
    sensor_status_label->setToolTip(display);
}

std::optional<QString> SensorPanel::active_port() const {
    // The link's running port comes first and the connected port is the fallback, so the result is
    // empty only when there is neither.
    if (const std::optional<QString> port = _link.running_port()) return port;
    return connected_port();
}

// Leaves the connect button out, because it follows other rules: while a port is open the boxes
// are locked but the button has to work to disconnect.
void SensorPanel::_set_controls_enabled(bool enabled) {
    port_combo->setEnabled(enabled);
    baud_combo->setEnabled(enabled);
}

void SensorPanel::_set_state(DisplayState state, const QString& detail) {
    // Colour and label start with the values for the disconnected state, which is why its case
    // below only breaks. Connecting, checking and warning share one colour and differ in their
    // labels.
    const char* color = theme::MUTED_TEXT;
    QString label = QStringLiteral("Disconnected");
    switch (state) {
        case DisplayState::connected:
            color = theme::LED_CONNECTED;
            label = QStringLiteral("Connected");
            break;
        case DisplayState::connecting:
            color = theme::LED_PENDING;
            label = QStringLiteral("Connecting");
            break;
        case DisplayState::checking:
            color = theme::LED_PENDING;
            label = QStringLiteral("Checking data");
            break;
        case DisplayState::warning:
            color = theme::LED_PENDING;
            label = QStringLiteral("Data warning");
            break;
        case DisplayState::error:
            color = theme::LED_DISCONNECTED;
            label = QStringLiteral("Connection error");
            break;
        case DisplayState::disconnected:
            break;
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
    if (_ports_refreshed_while_opening) {
        // The list is moved out and the member reset first, so that _on_closed does not find it
        // and apply it a second time.
        const auto ports = std::move(*_ports_refreshed_while_opening);
        _ports_refreshed_while_opening.reset();
        // The entry's text is saved before the box is refilled, because it is needed again if the
        // new list lacks the open port.
        const QString open_entry = port_combo->currentText();
        _fill_port_combo(ports);
        // The open port stays listed and selected, even where the refresh missed it.
        if (port_combo->findData(port) < 0) port_combo->insertItem(0, open_entry, port);
        // Looked up again after the possible insertion. If COM5 is open and the refresh found only
        // COM3 and COM4, the filling selects COM3; COM5 then goes in at index 0 and is selected
        // here.
        port_combo->setCurrentIndex(port_combo->findData(port));
    }
    _set_state(DisplayState::checking,
               QStringLiteral("%1 is open. Checking for valid NORV data…").arg(port));
    connect_button->setText(QStringLiteral("DISCONNECT"));
    connect_button->setEnabled(true);
    set_style_flag(connect_button, "connected", true);
    // The controller learns of the open port before connection_changed goes out, so a receiver
    // that asks the panel for its setup meets a controller that already knows.
    _controller->on_opened(port);
    emit connection_changed();
}

void SensorPanel::_on_activity(qint64 valid_frame_count) {
    // A report that arrives when no port is connected is ignored; drawing it would overwrite the
    // closed or error state on the card.
    if (!connected_port()) return;
    _valid_frame_count = valid_frame_count;
    _render_stream_health();
}

void SensorPanel::_on_stream_health(StreamHealth health) {
    if (!connected_port()) return;
    // Health and frame count arrive by separate signals. Both are stored and the card is drawn
    // from the pair, so either may come first.
    _stream_health = health;
    _render_stream_health();
}

void SensorPanel::_render_stream_health() {
    const std::optional<QString> port = connected_port();
    if (!port) return;
    // The box can stand for the open connection's rate because it is locked from connect() until
    // _on_closed.
    const QString baud = number_format::grouped(baud_combo->currentText().toLongLong());
    switch (_stream_health) {
        case StreamHealth::valid:
            // The only state that shows the frame count. In the others a new count is stored, and
            // the same text is drawn again.
            _set_state(DisplayState::connected,
                       QStringLiteral("%1 at %2 baud  •  Valid NORV data  •  %3 frames")
                           .arg(*port, baud, number_format::grouped(_valid_frame_count)));
            return;
        case StreamHealth::silent:
            _set_state(DisplayState::warning,
                       QStringLiteral("Port is open, but no data is arriving. Check the baud rate "
                                      "or sensor output."));
            return;
        case StreamHealth::garbled:
            _set_state(DisplayState::warning,
                       QStringLiteral("Port is open, but the data is unreadable. The selected "
                                      "baud rate is probably wrong."));
            return;
        case StreamHealth::unrecognized:
            _set_state(DisplayState::warning,
                       QStringLiteral("Port is open, but no valid NORV frames were found. Check "
                                      "the baud rate and sensor output mode."));
            return;
        // Goes to the text after the switch, the same one _on_opened shows, so the card does not
        // change until the first verdict on the data.
        case StreamHealth::checking:
            break;
    }
    _set_state(DisplayState::checking,
               QStringLiteral("%1 is open. Checking for valid NORV data…").arg(*port));
}

void SensorPanel::_on_error(const QString& message) {
    // Kept because _on_closed redraws the card when the link closes and would otherwise replace
    // the error with the plain disconnected state.
    _last_error = message;
    _set_state(DisplayState::error, message);
    emit connection_error(message);
}

// The baud rate is the one of the last connection attempt, not what the box shows now, which the
// user may have changed since the port closed.
SensorSetup SensorPanel::setup() const { return sensor_setup(*_controller, _baudrate); }

void SensorPanel::_on_closed() {
    // Unlocks the boxes before the stored list is applied below; an empty list then locks the port
    // box again through set_ports.
    _set_controls_enabled(true);
    connect_button->setText(QStringLiteral("CONNECT"));
    // An entry without a port, such as the placeholder for an empty list, keeps the button
    // disabled.
    connect_button->setEnabled(!port_combo->currentData().toString().isEmpty());
    set_style_flag(connect_button, "connected", false);
    show_sensor_status_line(QStringLiteral("No sensor messages"));
    // An error stays on the card until the next connection attempt.
    if (!_last_error.isEmpty()) {
        _set_state(DisplayState::error, _last_error);
    } else {
        _set_state(DisplayState::disconnected, QStringLiteral("Not connected"));
    }
    // An open that failed: the list refreshed meanwhile replaces the old one now.
    if (_ports_refreshed_while_opening) {
        // Taken out and reset before the call, because set_ports may store a list in the same
        // member, and a reset afterwards would erase it.
        const auto ports = std::move(*_ports_refreshed_while_opening);
        _ports_refreshed_while_opening.reset();
        set_ports(ports);
    }
    // The controller comes before the signal here too, so that receivers of connection_changed do
    // not read its state from the ended connection.
    _controller->on_closed();
    emit connection_changed();
}

// ---- The controller's state ----

void SensorPanel::set_master() { _controller->set_master(); }

void SensorPanel::set_slave() { _controller->set_slave(); }

void SensorPanel::query_sync_role() { _controller->query_sync_role(); }

bool SensorPanel::send_sync_trigger() { return _controller->send_sync_trigger(); }

void SensorPanel::enable_ms_timestamp() { _controller->enable_ms_timestamp(); }

void SensorPanel::set_selected_data_rate() {
    bool ok = false;
    // The number comes from the entry's data. Without a selection the conversion fails, ok stays
    // false and no rate is set.
    const int target = data_rate_combo->currentData().toInt(&ok);
    if (ok) _controller->set_data_rate(target);
}

void SensorPanel::reboot_sensor() { _controller->reboot(); }

void SensorPanel::query_sensor_settings() { _controller->query_settings(); }

void SensorPanel::note_sync_complete() { _controller->note_sync_complete(); }

void SensorPanel::_render_sync_role(SyncRole role) {
    const RoleLook look = role_look(role);
    role_label->setText(look.label);
    set_style_name(role_label, look.label_name);
    role_badge->setText(look.badge);
    set_style_name(role_badge, look.badge_name);
    // The buttons are marked active only for the two settled roles. While a role is being set or
    // verified, or after a failure, neither is marked.
    set_style_flag(master_button, "active", role == SyncRole::master);
    set_style_flag(slave_button, "active", role == SyncRole::slave);
}

void SensorPanel::_render_timestamp_state(TimestampState state) {
    const TimestampLook look = timestamp_look(state);
    timestamp_label->setText(look.label);
    set_style_name(timestamp_label, look.label_name);
    enable_timestamp_button->setVisible(look.button_visible);
    // Set even when the button is hidden, so it cannot appear later with an enabled state left
    // from before.
    enable_timestamp_button->setEnabled(look.button_enabled);
}

void SensorPanel::_render_serial_number(const std::optional<QString>& serial_number) {
    if (serial_number) {
        serial_number_label->setText(QStringLiteral("S/N: %1").arg(*serial_number));
        // An empty serial number has two meanings, told apart by the connection: with a port
        // connected it is still being asked for, without one there is nothing to show and the
        // label is hidden.
        serial_number_label->show();
    } else if (connected_port()) {
        serial_number_label->setText(QStringLiteral("S/N: querying…"));
        serial_number_label->show();
    } else {
        serial_number_label->clear();
        serial_number_label->hide();
    }
}

void SensorPanel::_render_device_controls(DeviceControls controls) {
    master_button->setEnabled(controls.role_buttons);
    slave_button->setEnabled(controls.role_buttons);
    // The rate box and its button share one flag, so a rate cannot be chosen while it could not be
    // sent.
    data_rate_combo->setEnabled(controls.rate_controls);
    set_rate_button->setEnabled(controls.rate_controls);
    reboot_button->setEnabled(controls.reboot);
}

void SensorPanel::_render_data_silence(std::optional<int> silent_s) {
    // Without a value the label is hidden and keeps its old text, which no one sees. A value of 0
    // is still a value and shows as No data for 0 s.
    if (silent_s) no_data_label->setText(QStringLiteral("No data for %1 s").arg(*silent_s));
    no_data_label->setVisible(silent_s.has_value());
}
