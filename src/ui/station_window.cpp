/*
 * Shows a station's rows, set-up and status, as a StationFeed delivers them, in plots beside a
 * column of text. The constructor builds the widgets, connects the feed's signals to the show_
 * methods and starts the feed last, so that whatever it emits finds the labels and panels in
 * place. Rows become measurements of A and B for both the time series and the spectrum. State and
 * progress both set the timing verdict through _set_verdict(), and a final refusal silences later
 * connection messages.
 */
#include "station_window.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QTabBar>
#include <QVBoxLayout>

#include "asd_panel.h"
#include "norv_measurement.h"
#include "plot_tab_widget.h"
#include "theme.h"
#include "time_series_panel.h"
#include "wrapping_label.h"

namespace {

// Made without a parent: the layout it is added to gives it one, and with it an owner.
QLabel* label(const QString& text, const QString& object_name) {
    auto* made = new QLabel(text);
    made->setObjectName(object_name);
    return made;
}

WrappingLabel* wrapping(const QString& text, const QString& object_name) {
    auto* made = new WrappingLabel(text);
    made->setObjectName(object_name);
    // These lines include text that comes from the station. Plain text shows it character for
    // character, where QLabel's automatic detection could take part of it for markup.
    made->setTextFormat(Qt::PlainText);
    return made;
}

NORVMeasurement reading(double value_nt, std::uint64_t timestamp_ms, double host_time) {
    NORVMeasurement measurement;
    measurement.value_nt = value_nt;
    measurement.timestamp_ms = timestamp_ms;
    measurement.host_time = host_time;
    return measurement;
}

}  // namespace

// feed must not be null: its address is read in the initializer list, before the body runs.
StationWindow::StationWindow(StationFeed* feed, QWidget* parent)
    : QWidget(parent),
      _where(QStringLiteral("%1 at %2:%3")
                 .arg(feed->address().station, feed->address().host)
                 .arg(feed->address().port)) {
    // The window owns the feed from here on and deletes it with its other children. Qt allows this
    // only for a feed that lives in the window's own thread and has no parent in another.
    feed->setParent(this);
    setObjectName(QStringLiteral("mainBackground"));
    setWindowTitle(QStringLiteral("Vantrel — watching station %1").arg(_where));
    setMinimumSize(MINIMUM_WIDTH, MINIMUM_HEIGHT);
    resize(INITIAL_WIDTH, INITIAL_HEIGHT);

    // The plots take the window; what the station says about itself stands beside them, as the
    // live window's side column does.
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(10);
    auto* side = new QWidget();
    side->setFixedWidth(SIDE_COLUMN_WIDTH);
    auto* side_layout = new QVBoxLayout(side);
    side_layout->setContentsMargins(0, 0, 0, 0);
    side_layout->setSpacing(8);

    auto* status = new QFrame();
    status->setObjectName(QStringLiteral("syncWorkflowBox"));
    auto* status_layout = new QVBoxLayout(status);
    status_layout->setContentsMargins(12, 10, 12, 10);
    status_layout->setSpacing(5);
    auto* title = wrapping(QStringLiteral("STATION %1  •  READ-ONLY").arg(_where),
                           QStringLiteral("syncSectionTitle"));
    status_layout->addWidget(title);
    _connection = label(QStringLiteral("Connecting to the broker…"), QStringLiteral("syncStatus"));
    _state = label(QStringLiteral("Station: not heard from yet"), QStringLiteral("syncStatus"));
    _verdict =
        label(QStringLiteral("Timing: not known yet"), QStringLiteral("timestampAlignmentWaiting"));
    _progress = wrapping(QStringLiteral("Recording: no progress from the station yet."),
                         QStringLiteral("syncStatus"));
    _setup = wrapping(QStringLiteral("Set-up: not known yet."), QStringLiteral("controlHint"));
    _event = wrapping(QStringLiteral("Last event: none yet."), QStringLiteral("controlHint"));
    // A broker's refusal can be long: it wraps rather than widen the column.
    _connection->setWordWrap(true);
    // The element type is spelled out because the pointers are of two classes, from which a bare
    // braced list could not deduce one.
    for (QWidget* line : std::initializer_list<QWidget*>{_connection, _state, _verdict, _progress,
                                                         _setup, _event}) {
        status_layout->addWidget(line);
    }
    side_layout->addWidget(status);

    _time_series = new TimeSeriesPanel();
    _spectrum = new ASDSpectrumPanel();
    // show_rows() gives the spectrum only A and B; the samples of the difference reach it through
    // this connection, from the time series panel.
    connect(_time_series, &TimeSeriesPanel::gradiometer_sample, _spectrum,
            &ASDSpectrumPanel::add_gradiometer_sample);
    // Every row a station publishes is an exact pair: the difference is always trusted here.
    const QString reason = QStringLiteral("exact pairs recorded by the station");
    _time_series->set_gradiometer_status(true, reason);
    _spectrum->set_gradiometer_status(true, reason);
    // Declared once for the window's life: nothing the feed delivers changes it later.
    for (const QString& sensor : {QStringLiteral("A"), QStringLiteral("B")}) {
        _time_series->set_timestamp_state(sensor, QStringLiteral("available"));
    }
    // Both bars leave the panel for the side column, so they stay in view when the ASD tab is in
    // front.
    side_layout->addWidget(_time_series->take_readout_bar());
    side_layout->addWidget(_time_series->take_inspection_bar());
    side_layout->addStretch(1);
    layout->addWidget(side);

    _tabs = new PlotTabWidget();
    _tabs->setObjectName(QStringLiteral("plotTabs"));
    // Tabs are sized with the widget's font but drawn bold by the style sheet.
    QFont tab_font = _tabs->tabBar()->font();
    tab_font.setBold(true);
    _tabs->tabBar()->setFont(tab_font);
    _tabs->addTab(_time_series, QStringLiteral("TIME SERIES"));
    _tabs->addTab(_spectrum, QStringLiteral("ASD"));
    // The stretch gives the tabs all the width the fixed side column leaves. At the minimum of 960
    // px that is 960 − 24 (margins) − 10 (spacing) − 356 = 570 px.
    layout->addWidget(_tabs, 1);

    connect(feed, &StationFeed::rows_arrived, this, &StationWindow::show_rows);
    connect(feed, &StationFeed::meta_changed, this, &StationWindow::show_meta);
    connect(feed, &StationFeed::state_changed, this, &StationWindow::show_state);
    connect(feed, &StationFeed::progress, this, &StationWindow::show_progress);
    connect(feed, &StationFeed::station_event, this, &StationWindow::show_event);
    connect(feed, &StationFeed::connection_changed, this, &StationWindow::show_connection);
    connect(feed, &StationFeed::refused, this, &StationWindow::show_refusal);
    feed->start();
}

// These three are defined here because the header only declares WrappingLabel, and turning its
// pointer into a QLabel pointer needs the full class.
QLabel* StationWindow::progress_label() const { return _progress; }
QLabel* StationWindow::setup_label() const { return _setup; }
QLabel* StationWindow::event_label() const { return _event; }

void StationWindow::show_rows(const std::vector<StationRow>& rows) {
    for (const StationRow& row : rows) {
        // Set by the first row and never reset, so the time axis runs on through a lost
        // connection.
        if (!_origin_utc_ms) _origin_utc_ms = row.utc_ms;
        // The station's clock at the row, counted from the first row seen.
        const double host_time = static_cast<double>(row.utc_ms - *_origin_utc_ms) / 1000.0;
        // A and B get the same timestamp and host time, which makes them an exact pair for the
        // panels.
        const NORVMeasurement a = reading(row.value_a, row.timestamp_ms, host_time);
        const NORVMeasurement b = reading(row.value_b, row.timestamp_ms, host_time);
        _time_series->add_measurement(QStringLiteral("A"), a);
        _time_series->add_measurement(QStringLiteral("B"), b);
        _spectrum->add_measurement(QStringLiteral("A"), a);
        _spectrum->add_measurement(QStringLiteral("B"), b);
    }
}

// Each call replaces the serial numbers in both panels and the whole set-up line, so a later
// description leaves nothing of the earlier one.
void StationWindow::show_meta(const station_protocol::Meta& meta) {
    _time_series->set_serial_number(QStringLiteral("A"), meta.serial_a);
    _time_series->set_serial_number(QStringLiteral("B"), meta.serial_b);
    _spectrum->set_serial_number(QStringLiteral("A"), meta.serial_a);
    _spectrum->set_serial_number(QStringLiteral("B"), meta.serial_b);
    QStringList parts;
    parts << QStringLiteral("File %1").arg(meta.file);
    // The two-argument arg() fills both places in one pass, so a percent sign and digit inside a
    // serial number are not mistaken for a place to fill.
    parts << QStringLiteral("A S/N %1 (%2)").arg(meta.serial_a, meta.role_a);
    parts << QStringLiteral("B S/N %1 (%2)").arg(meta.serial_b, meta.role_b);
    // Without a rate the part is left out altogether, and the line has four parts instead of five.
    if (!meta.rate_ms.isEmpty()) parts << QStringLiteral("every %1 ms").arg(meta.rate_ms);
    parts << QStringLiteral("Vantrel %1").arg(meta.version);
    _setup->setText(QStringLiteral("Set-up: %1").arg(parts.join(QStringLiteral("  •  "))));
}

// A state other than the two known ones is shown as it came. Only offline touches the verdict;
// online keeps the last one until the next progress line.
void StationWindow::show_state(const QString& state) {
    if (state == QLatin1String(station_protocol::ONLINE)) {
        _state->setText(QStringLiteral("Station: online"));
    } else if (state == QLatin1String(station_protocol::OFFLINE)) {
        _state->setText(QStringLiteral("Station: offline (not recording)"));
        // An earlier verdict says nothing about a station that has stopped recording, so the label
        // goes back to not known.
        _set_verdict(QString());
    } else {
        _state->setText(QStringLiteral("Station: %1").arg(state));
    }
}

void StationWindow::show_progress(const QString& line) {
    _progress->setText(QStringLiteral("Recording: %1").arg(line));
    // The verdict has no message of its own: it is drawn from the line just shown. If none is
    // found there, the timing reads as not known.
    _set_verdict(progress_verdict(line));
}

void StationWindow::show_event(const QString& text) {
    _event->setText(QStringLiteral("Last event: %1").arg(text));
}

void StationWindow::show_connection(bool connected) {
    // A closed connection reported after a final refusal would otherwise replace the broker's
    // reason with a promise to try again.
    if (_refused_for_good) return;
    _connection->setText(connected ? QStringLiteral("Connected to the broker")
                                   : QStringLiteral("The broker is out of reach; trying again…"));
}

void StationWindow::show_refusal(const QString& reason, bool final) {
    // Once set, the flag stays set, even if a refusal that is not final follows.
    _refused_for_good = _refused_for_good || final;
    _connection->setText(final
                             ? QStringLiteral("The broker refused: %1").arg(reason)
                             : QStringLiteral("The broker refused: %1; trying again…").arg(reason));
}

// The comparison is exact: any other text is still shown, but in the waiting look.
void StationWindow::_set_verdict(const QString& verdict) {
    QString name = QStringLiteral("timestampAlignmentWaiting");
    if (verdict == QLatin1String("TIMING OK")) {
        name = QStringLiteral("timestampAlignmentGood");
    } else if (verdict == QLatin1String("NEEDS SYNC")) {
        name = QStringLiteral("timestampAlignmentBad");
    }
    _verdict->setText(verdict.isEmpty() ? QStringLiteral("Timing: not known")
                                        : QStringLiteral("Timing: %1").arg(verdict));
    // The style sheet picks the colours by object name, and Qt does not apply it again when the
    // name changes, hence the refresh. Progress lines usually repeat the same verdict, and then
    // the restyling is spared.
    if (_verdict->objectName() != name) {
        _verdict->setObjectName(name);
        theme::refresh_style(_verdict);
    }
}
