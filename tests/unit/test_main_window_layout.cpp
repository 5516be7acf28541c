#include <qcustomplot.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFileInfo>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <cmath>
#include <map>
#include <memory>
#include <vector>

#include "app.h"
#include "asd_panel.h"
#include "asd_panel_probe.h"
#include "band_noise_panel.h"
#include "frame_pacer.h"
#include "main_window.h"
#include "main_window_fixture.h"
#include "path_label.h"
#include "plot_export.h"
#include "readout_label.h"
#include "sensor_controller_probe.h"
#include "sensor_panel.h"
#include "serial_connection.h"
#include "statistics_strip.h"
#include "time_series_panel.h"
#include "wrapping_label.h"

namespace {

const QSize INITIAL_SIZE(MainWindow::INITIAL_WIDTH, MainWindow::INITIAL_HEIGHT);
const QSize MINIMUM_SIZE(MainWindow::MINIMUM_WIDTH, MainWindow::MINIMUM_HEIGHT);
// A maximised window under a display of that size.
const QSize LARGE_SIZE(1920, 1080);

// Text changes and new widths take a layout pass each; the last one leaves every geometry as
// it is.
void settle(MainWindow& window) {
    // Texts too: a readout set on a frame tick is laid out in the passes after it.
    const auto geometries = [&window] {
        QList<QPair<QRect, QString>> rects;
        for (const QWidget* widget : window.findChildren<QWidget*>()) {
            const auto* label = qobject_cast<const QLabel*>(widget);
            rects << qMakePair(widget->geometry(), label != nullptr ? label->text() : QString());
        }
        return rects;
    };
    QList<QPair<QRect, QString>> before;
    for (int pass = 0; pass < 50; ++pass) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        const auto after = geometries();
        if (after == before) return;
        before = after;
    }
}

// Widgets whose children are their own parts, placed by Qt. The pages of tabs and the content
// of a scrolling column are the window's own, and checked like the rest.
bool is_compound(const QWidget* widget) {
    return qobject_cast<const QComboBox*>(widget) != nullptr ||
           qobject_cast<const QAbstractSpinBox*>(widget) != nullptr ||
           (qobject_cast<const QAbstractScrollArea*>(widget) != nullptr &&
            qobject_cast<const QScrollArea*>(widget) == nullptr) ||
           qobject_cast<const QTabBar*>(widget) != nullptr ||
           qobject_cast<const QLineEdit*>(widget) != nullptr ||
           qobject_cast<const QCustomPlot*>(widget) != nullptr;
}

// Containers that place their children by their own rules: a tab widget (tab bar, corner and
// pages), a scroll area and its viewport (the content may reach beyond what is shown).
bool places_by_own_rules(const QWidget* widget) {
    if (qobject_cast<const QTabWidget*>(widget) != nullptr) return true;
    if (qobject_cast<const QScrollArea*>(widget) != nullptr) return true;
    const auto* area = qobject_cast<const QScrollArea*>(widget->parentWidget());
    return area != nullptr && area->viewport() == widget;
}

bool inside_compound(const QWidget* widget, const QWidget* top) {
    for (const QWidget* parent = widget->parentWidget(); parent != nullptr && parent != top;
         parent = parent->parentWidget()) {
        if (is_compound(parent)) return true;
    }
    return false;
}

QString describe(const QWidget* widget) {
    QString text;
    if (const auto* label = qobject_cast<const QLabel*>(widget)) text = label->text();
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) text = button->text();
    if (const auto* combo = qobject_cast<const QComboBox*>(widget)) text = combo->currentText();
    return QStringLiteral("%1#%2 \"%3\"")
        .arg(QString::fromLatin1(widget->metaObject()->className()), widget->objectName(),
             text.simplified().left(60));
}

// Whether the label shows its whole text: on one line within its width, or for a label that
// wraps, on as many lines as its height holds.
bool label_shows_whole_text(const QLabel* label) {
    if (const auto* wrapping = qobject_cast<const WrappingLabel*>(label)) {
        return wrapping->text_fits();
    }
    // A path line may shorten its folder, never the file name.
    if (const auto* path = qobject_cast<const PathLabel*>(label)) {
        const QString shown = path->displayed_text();
        const QStringList lines = shown.split(QLatin1Char('\n'));
        const QFontMetrics metrics = label->fontMetrics();
        for (const QString& line : lines) {
            if (metrics.horizontalAdvance(line) > label->contentsRect().width()) return false;
        }
        return shown.endsWith(QFileInfo(path->path()).fileName()) &&
               lines.size() * metrics.lineSpacing() <= label->contentsRect().height();
    }
    const QRect area = label->contentsRect();
    if (label->wordWrap()) return label->heightForWidth(label->width()) <= label->height();
    const QRect needed =
        label->fontMetrics().boundingRect(area, int(label->alignment()), label->text());
    return needed.width() <= area.width() && needed.height() <= area.height();
}

// Everything of the shown page and the window around it that cannot be read or used in full:
// a label whose text is cut, a control smaller than it asks to be, two controls on top of each
// other, a control reaching out of the widget that holds it, a window wider than its frame.
QStringList layout_faults(const MainWindow& window) {
    QStringList faults;
    const QWidget* content = window.centralWidget();
    for (const QScrollArea* scroll : content->findChildren<QScrollArea*>()) {
        if (scroll->isVisible() && scroll->horizontalScrollBar()->isVisible()) {
            faults << QStringLiteral("wider than its column: %1 > %2")
                          .arg(scroll->widget()->width())
                          .arg(scroll->viewport()->width());
        }
    }
    const auto shown = [&](const QWidget* widget) {
        return widget->isVisibleTo(content) && !widget->isWindow() &&
               !inside_compound(widget, content);
    };
    for (const QWidget* widget : content->findChildren<QWidget*>()) {
        if (!shown(widget)) continue;
        const QSize least = widget->minimumSizeHint();
        if (const auto* label = qobject_cast<const QLabel*>(widget)) {
            if (!label->text().isEmpty() && !label_shows_whole_text(label)) {
                faults << QStringLiteral("text cut: %1 in %2x%3")
                              .arg(describe(label))
                              .arg(label->width())
                              .arg(label->height());
            }
        } else if (qobject_cast<const QAbstractButton*>(widget) != nullptr ||
                   qobject_cast<const QComboBox*>(widget) != nullptr ||
                   qobject_cast<const QLineEdit*>(widget) != nullptr) {
            if (widget->width() < least.width() || widget->height() < least.height()) {
                faults << QStringLiteral("squeezed: %1 %2x%3 < %4x%5")
                              .arg(describe(widget))
                              .arg(widget->width())
                              .arg(widget->height())
                              .arg(least.width())
                              .arg(least.height());
            }
            // A box sized to its entries shows the chosen one in full.
            const auto* combo = qobject_cast<const QComboBox*>(widget);
            if (combo != nullptr && combo->sizeAdjustPolicy() == QComboBox::AdjustToContents &&
                combo->width() < combo->sizeHint().width()) {
                faults << QStringLiteral("entry cut: %1").arg(describe(combo));
            }
        }
        if (is_compound(widget) || places_by_own_rules(widget)) continue;
        // The children this widget places itself.
        QList<const QWidget*> children;
        for (const QObject* object : widget->children()) {
            const auto* child = qobject_cast<const QWidget*>(object);
            if (child != nullptr && shown(child)) children << child;
        }
        for (int i = 0; i < children.size(); ++i) {
            if (!widget->rect().contains(children[i]->geometry())) {
                faults << QStringLiteral("outside %1: %2")
                              .arg(describe(widget), describe(children[i]));
            }
            for (int j = i + 1; j < children.size(); ++j) {
                if (children[i]->geometry().intersects(children[j]->geometry())) {
                    faults << QStringLiteral("overlap: %1 and %2")
                                  .arg(describe(children[i]), describe(children[j]));
                }
            }
        }
    }
    return faults;
}

// Drawing heights of the three time-series plots, axes and titles not counted.
QList<int> plot_heights(const MainWindow& window) {
    window.time_series->plot_canvas()->replot();
    return {window.time_series->plot_a()->rect().height(),
            window.time_series->plot_b()->rect().height(),
            window.time_series->plot_difference()->rect().height()};
}

// What a plot's drawing area (its axis rect) is, and how much of it the window shows.
struct PlotArea {
    QString name;
    QRect rect;          // in the canvas's coordinates
    int shown_area = 0;  // pixels of it that the window shows
};

// No widget between the window and this one scrolls its content.
bool scrolls(const QWidget* widget) {
    for (const QWidget* parent = widget->parentWidget(); parent != nullptr;
         parent = parent->parentWidget()) {
        if (qobject_cast<const QAbstractScrollArea*>(parent) != nullptr) return true;
    }
    return false;
}

int shown_area(const QWidget* widget, const QRect& rect) {
    if (!widget->isVisible()) return 0;
    int area = 0;
    for (const QRect& part : widget->visibleRegion().intersected(rect)) {
        area += part.width() * part.height();
    }
    return area;
}

bool wholly_shown(const QWidget* widget) {
    return shown_area(widget, widget->rect()) == widget->width() * widget->height() &&
           !widget->rect().isEmpty();
}

PlotArea plot_area(const QString& name, QCustomPlot* canvas, QCPAxisRect* plot) {
    canvas->replot();
    return {name, plot->rect(), shown_area(canvas, plot->rect())};
}

// The drawing areas of the shown tab's plots.
QList<PlotArea> shown_plot_areas(const MainWindow& window) {
    if (window.plot_tabs->currentWidget() == window.asd_spectrum) {
        return {plot_area(QStringLiteral("spectrum"), window.asd_spectrum->plot_widget,
                          window.asd_spectrum->plot_widget->axisRect())};
    }
    QCustomPlot* canvas = window.time_series->plot_canvas();
    return {plot_area(QStringLiteral("A"), canvas, window.time_series->plot_a()),
            plot_area(QStringLiteral("B"), canvas, window.time_series->plot_b()),
            plot_area(QStringLiteral("A - B"), canvas, window.time_series->plot_difference())};
}

// The least drawing area the plots have at each of the three sizes: the time-series plots'
// height and width, and the spectrum's height.
struct LeastPlotArea {
    int plot_height = 0;
    int plot_width = 0;
    int spectrum_height = 0;
};

LeastPlotArea least_plot_area(const QSize& size) {
    if (size == MINIMUM_SIZE) return {100, 450, 300};
    if (size == INITIAL_SIZE) return {190, 650, 480};
    return {220, 1200, 540};
}

// What must stay in sight whichever tab is shown, without scrolling: the recording lamp, clock,
// buttons and status, the sync state, the timing verdict and SYNC SENSORS, the latest readings,
// and each sensor's chip.
QList<QWidget*> always_in_sight(const MainWindow& window) {
    QList<QWidget*> widgets = {window.recording_led,
                               window.recording_timer_label,
                               window.start_recording_button,
                               window.stop_recording_button,
                               window.recording_status_label,
                               window.sync_status_label,
                               window.timestamp_alignment_label,
                               window.sync_button,
                               window.time_series->value_a_label(),
                               window.time_series->value_b_label(),
                               window.time_series->value_difference_label()};
    for (const SensorPanel* card : {window.sensor_a, window.sensor_b}) {
        widgets << card->title_label << card->role_badge << card->status_dot << card->state_label;
    }
    return widgets;
}

// Whether a plot title shows its whole text in the place the canvas gave it, on as many lines as
// it needs.
bool title_whole(const QCPTextElement* title, const QCustomPlot* canvas) {
    const QRect place = title->rect();
    const QRect needed = QFontMetrics(title->font())
                             .boundingRect(QRect(0, 0, place.width(), 10000),
                                           Qt::TextWordWrap | Qt::AlignHCenter, title->text());
    return (title->textFlags() & Qt::TextWordWrap) != 0 && needed.width() <= place.width() &&
           needed.height() <= place.height() && canvas->rect().contains(place);
}

// The recording file name as the recorder writes it, for a name chosen on 31 January 2025.
const QString CHOSEN_NAME = QStringLiteral("norv_recording_20250131_090507.csv");
const QString WRITTEN_NAME = QStringLiteral("norv_recording_20250131_090507_gradiometer.csv");

// Readings through the card that the window does not route; it hears the timestamp state.
void show_timestamp_state(SensorPanel* card, bool available) {
    {
        const QSignalBlocker quiet(card);
        NORVMeasurement reading;
        reading.value_nt = 49000.0;
        if (available) reading.timestamp_ms = 1000;
        for (int i = 0; i < SensorController::TIMESTAMP_MISSING_STREAK; ++i) {
            emit card->link().measurement_received(reading);
        }
    }
    emit card->timestamp_state_changed(card->timestamp_state());
}

void set_role(SensorPanel* card, SyncRole role) {
    test_support::SensorControllerProbe::set_sync_role(card->controller(), role);
}

// As the card's worker reports an opened port and its first lines.
void connect_card(SensorPanel* card, const QString& port, const QString& serial) {
    card->baud_combo->setCurrentText(QStringLiteral("921600"));
    SensorLink& link = card->link();
    emit link.opened(port);
    emit link.status_line_received(QStringLiteral("#Data rate: 7.8125"));
    emit link.status_line_received(QStringLiteral("#Serial Number: %1").arg(serial));
    emit link.activity(987654321, 23456789, 12345678);
    emit link.stream_health(StreamHealth::valid);
    show_timestamp_state(card, true);
    card->show_app_message(QStringLiteral("Master mode confirmed with live scalar data."));
}

// Readings of both sensors with equal timestamps at the cards' 8 ms, continuing a timeline.
void route_readings(MainWindow& window, int first, int count) {
    for (int i = first; i < first + count; ++i) {
        NORVMeasurement reading;
        reading.value_nt = 49000.0 + 0.125 * i;
        reading.timestamp_ms = 1000 + static_cast<std::uint64_t>(i) * 8;
        reading.host_time = 100.0 + i * 0.008;
        window.session().on_measurement(SensorId::a, reading);
        reading.value_nt -= 2.5 + 0.001 * (i % 7);
        window.session().on_measurement(SensorId::b, reading);
    }
}

// Readings 2000 ms apart, B's half an interval after A's: the readouts' widest texts.
void route_phases_apart(MainWindow& window) {
    for (int i = 0; i < 5; ++i) {
        NORVMeasurement reading;
        reading.value_nt = 49000.0;
        reading.timestamp_ms = 1000 + static_cast<std::uint64_t>(i) * 2000;
        reading.host_time = 100.0 + i * 2.0;
        window.session().on_measurement(SensorId::a, reading);
        *reading.timestamp_ms += 1000;
        window.session().on_measurement(SensorId::b, reading);
    }
}

// The workflow's states, each with the longest texts it shows: through the window's and the
// cards' own operations where they can be reached without a sensor, else as the texts their
// logic writes.
struct Workflow {
    MainWindow& window;
    QTemporaryDir folder;
    // The host clock of the window and the cards, moved on by hand.
    double now = 1000.0;

    void use_own_clock() {
        const auto clock = [this] { return now; };
        window.set_clock(clock);
        window.sensor_a->set_clock(clock);
        window.sensor_b->set_clock(clock);
    }
    void connected() {
        use_own_clock();
        connect_card(window.sensor_a, QStringLiteral("/dev/ttyUSB0"),
                     QStringLiteral("NORV-A-1001"));
        connect_card(window.sensor_b, QStringLiteral("/dev/ttyUSB1"),
                     QStringLiteral("NORV-B-1002"));
    }
    void two_masters() {
        connected();
        set_role(window.sensor_a, SyncRole::master);
        set_role(window.sensor_b, SyncRole::master);
    }
    void setting_roles() {
        two_masters();
        set_role(window.sensor_b, SyncRole::verifying_slave);
        window.sensor_b->show_app_message(
            QStringLiteral("Slave command written; waiting for mode response and scalar data."));
        window.sensor_b->show_sensor_status_line(QStringLiteral("#MS Mode: 0 (Slave, Sync In)"));
    }
    void ready() {
        two_masters();
        set_role(window.sensor_b, SyncRole::slave);
        window.sensor_b->show_app_message(
            QStringLiteral("Slave mode confirmed; scalar data continued after the mode response."));
    }
    void waiting() {
        ready();
        route_readings(window, 0, 2);
        QCOMPARE(window.timestamp_alignment_label->text(),
                 QStringLiteral("MEASURING TIMESTAMP CADENCE…"));
        window.sync_status_label->setText(
            QStringLiteral("Sync command sent to Sensor A; waiting for confirmation…"));
    }
    void synced() {
        ready();
        emit window.sensor_a->sync_event(SyncEvent::complete);
        route_readings(window, 0, 20);
    }
    void recording() {
        synced();
        RecordingDialogs dialogs;
        dialogs.choose_path = [this](const QString&) { return folder.filePath(CHOSEN_NAME); };
        dialogs.confirm_overwrite = [](const QString&) { return true; };
        dialogs.show_start_error = [](const QString&) {};
        window.set_recording_dialogs(dialogs);
        window.start_csv_recording();
    }
    void recording_progress() {
        recording();
        window.recording_status_label->setText(
            QStringLiteral("RECORDING  •  1,234,567 exact timestamp pairs"));
    }
    void saved() {
        recording();
        window.stop_csv_recording();
        window.recording_status_label->setText(
            QStringLiteral("Saved 1,234,567 exact timestamp pairs  •  %1  •  12 interruptions "
                           "(25.4 s without pairs)")
                .arg(WRITTEN_NAME));
        window.saved_path_label->set_path(
            QStringLiteral("Saved to: "),
            QStringLiteral("/home/user/measurements/2025/january/site-north/gradiometer-runs/"
                           "calibration/%1")
                .arg(WRITTEN_NAME));
    }
    void errors() {
        ready();
        route_phases_apart(window);
        QCOMPARE(window.timestamp_alignment_label->text(),
                 QStringLiteral("NEEDS SYNC — Sample phases differ by 1000 ms at a 2000 ms "
                                "interval."));
        emit window.sensor_a->link().connection_error(
            QStringLiteral("The device stopped responding. Reconnect its USB cable."));
        set_role(window.sensor_a, SyncRole::recovery_failed);
        window.sensor_a->show_app_message(QStringLiteral(
            "Reboot was sent but no NORV data resumed within 10 seconds. Restore the Slave input "
            "clock or power-cycle the sensor, then reconnect the COM port."));
        window.sensor_a->show_sensor_status_line(
            QStringLiteral("#ISR.Er1 MS Mode: 0 Sensor needs input clock; Sync In signal lost "
                           "while running as Slave, check the SCB cable"));
        emit window.sensor_b->link().stream_health(StreamHealth::unrecognized);
        show_timestamp_state(window.sensor_b, false);
        window.time_series->set_timestamp_state(QStringLiteral("A"), QStringLiteral("enabling"));
        window.sync_status_label->setText(QStringLiteral(
            "No sync confirmation received. Check the physical Sync_Out → Sync_In cable."));
        window.recording_status_label->setText(
            QStringLiteral("RECORDING ERROR  •  Could not write /home/user/recordings/%1: No "
                           "space left on device")
                .arg(WRITTEN_NAME));
    }
    // A − B waits for its first pair while the gate is open.
    void no_pairs_yet() {
        ready();
        window.time_series->set_gradiometer_status(
            true, QStringLiteral("Enabled: exact timestamp pairs at 8 ms data rate."));
        // The readouts show the gate at once, not at the next redraw.
        QMetaObject::invokeMethod(window.time_series, "_refresh_curves");
    }
    // The Slave loses its input clock during a recording: no pairs are written, the recording
    // and the sync status give the gate's reason, and the card tells how long data stopped.
    void stalled() {
        recording();
        test_support::SensorControllerProbe::note_sync_clock_lost(window.sensor_b->controller());
        now += 25.5;
        window.session().check_recording_stall();
        test_support::SensorControllerProbe::check_data_flow(window.sensor_b->controller());
        const QString reason = QStringLiteral("Sensor B lost its sync input clock.");
        QVERIFY(window.recording_status_label->text().startsWith(
            QStringLiteral("NO PAIRS WRITTEN  •  25 s  •  ") + reason));
        QVERIFY(window.sync_status_label->text().startsWith(reason));
        QCOMPARE(window.sensor_b->no_data_label->text(), QStringLiteral("No data for 25 s"));
    }
    // Both sensors report Master during a recording.
    void stalled_two_masters() {
        recording();
        set_role(window.sensor_b, SyncRole::master);
        now += 25.5;
        window.session().check_recording_stall();
        QVERIFY(window.recording_status_label->text().startsWith(
            QStringLiteral("NO PAIRS WRITTEN  •  25 s  •  Invalid configuration")));
    }

    // The time series held with two cursors; the ASD's averages span a filter and a role change.
    void paused() {
        synced();
        route_readings(window, 20, 200);
        window.time_series->pause();
        window.time_series->place_cursor(0.4);
        window.time_series->place_cursor(1.2);
        QCOMPARE(window.time_series->cursor_count(), 2);
        window.asd_spectrum->point_count_spin->setValue(16);
        window.asd_spectrum->refresh_spectra();
        window.asd_spectrum->note_sensor_change(QStringLiteral("A"),
                                                QStringLiteral("a filter command"));
        window.asd_spectrum->note_sensor_change(QStringLiteral("B"),
                                                QStringLiteral("a role change"));
        QVERIFY(!window.asd_spectrum->band_noise->notice_label()->text().isEmpty());
        // The readout's text as a mouse over the spectrum writes it.
        window.asd_spectrum->cursor_readout_label->setText(
            test_support::ASDSpectrumPanelProbe::cursor_text(*window.asd_spectrum, 57.25,
                                                             0.006995));
    }

    using RecordingDialogs = MainWindow::RecordingDialogs;
};

using State = void (Workflow::*)();

const std::map<QString, State>& states() {
    static const std::map<QString, State> all = {
        {QStringLiteral("start"), nullptr},
        {QStringLiteral("connected"), &Workflow::connected},
        {QStringLiteral("two masters"), &Workflow::two_masters},
        {QStringLiteral("setting roles"), &Workflow::setting_roles},
        {QStringLiteral("ready"), &Workflow::ready},
        {QStringLiteral("waiting"), &Workflow::waiting},
        {QStringLiteral("synced"), &Workflow::synced},
        {QStringLiteral("recording"), &Workflow::recording},
        {QStringLiteral("recording progress"), &Workflow::recording_progress},
        {QStringLiteral("saved"), &Workflow::saved},
        {QStringLiteral("errors"), &Workflow::errors},
        {QStringLiteral("no pairs yet"), &Workflow::no_pairs_yet},
        {QStringLiteral("paused"), &Workflow::paused},
        {QStringLiteral("stalled"), &Workflow::stalled},
        {QStringLiteral("stalled, two masters"), &Workflow::stalled_two_masters},
    };
    return all;
}

// Counts the layout requests a widget receives.
class LayoutRequestCounter : public QObject {
public:
    int count = 0;

    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::LayoutRequest) ++count;
        return false;
    }
};

}  // namespace

// The window at its initial and its minimum size, with the application's own style sheet and
// the machine's default font: every text readable, every control whole, the plots tall enough
// to read, and readings that change texts without laying the window out again.
class MainWindowLayoutTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void everyTextAndControlIsWhole_data();
    void everyTextAndControlIsWhole();
    void plotsKeepTheirDrawingHeight_data();
    void plotsKeepTheirDrawingHeight();
    void plotsOwnTheWindowAndStatusStaysInSight_data();
    void plotsOwnTheWindowAndStatusStaysInSight();
    void plotsGrowWithTheWindow();
    void layoutFollowsATextThatNeedsMoreLines();
    void readingsDoNotLayTheWindowOutAgain();
    void tabsShowTheirBoldTexts();
    void portsCanBeToldApart();
    void readoutBackdropsMatchTheCardsBehindThem();
};

void MainWindowLayoutTest::initTestCase() {
    register_serial_metatypes();
    configure_app(*qobject_cast<QApplication*>(QCoreApplication::instance()));
    // The sizes below are those of a Debian desktop's default font; the sheet's family list
    // falls back to it.
    QLabel probe(QStringLiteral("probe"));
    probe.ensurePolished();
    QVERIFY2(QFontInfo(probe.font()).family() == QLatin1String("DejaVu Sans"),
             qPrintable(QFontInfo(probe.font()).family()));
}

void MainWindowLayoutTest::everyTextAndControlIsWhole_data() {
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QString>("state");
    for (const QSize& size : {INITIAL_SIZE, MINIMUM_SIZE, LARGE_SIZE}) {
        for (const auto& entry : states()) {
            const QString name =
                QStringLiteral("%1x%2 %3").arg(size.width()).arg(size.height()).arg(entry.first);
            QTest::newRow(qPrintable(name)) << size << entry.first;
        }
    }
}

void MainWindowLayoutTest::everyTextAndControlIsWhole() {
    QFETCH(QSize, size);
    QFETCH(QString, state);
    auto window = test_support::make_portless_window();
    window->resize(size);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    Workflow workflow{*window, {}};
    if (const State apply = states().at(state)) (workflow.*apply)();
    for (int tab = 0; tab < window->plot_tabs->count(); ++tab) {
        window->plot_tabs->setCurrentIndex(tab);
        settle(*window);
        // No minimum of the content holds the window larger than asked.
        QCOMPARE(window->size(), size);
        const QStringList faults = layout_faults(*window);
        QVERIFY2(faults.isEmpty(),
                 qPrintable(window->plot_tabs->tabText(tab) + QStringLiteral(": ") +
                            faults.join(QStringLiteral("\n"))));
    }
    // Sensor B's card, whose state texts differ, fits the column as well.
    window->sensor_tabs->setCurrentIndex(1);
    settle(*window);
    const QStringList faults = layout_faults(*window);
    QVERIFY2(faults.isEmpty(),
             qPrintable(QStringLiteral("Sensor B: ") + faults.join(QStringLiteral("\n"))));
}

void MainWindowLayoutTest::plotsKeepTheirDrawingHeight_data() {
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QString>("state");
    QTest::newRow("minimum size, start") << MINIMUM_SIZE << "start";
    QTest::newRow("minimum size, errors") << MINIMUM_SIZE << "errors";
    QTest::newRow("initial size, stalled") << INITIAL_SIZE << "stalled";
}

void MainWindowLayoutTest::plotsKeepTheirDrawingHeight() {
    QFETCH(QSize, size);
    QFETCH(QString, state);
    auto window = test_support::make_portless_window();
    window->resize(size);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    Workflow workflow{*window, {}};
    if (const State apply = states().at(state)) (workflow.*apply)();
    settle(*window);
    for (const int height : plot_heights(*window)) {
        QVERIFY2(height >= TimeSeriesPanel::MIN_PLOT_HEIGHT, qPrintable(QString::number(height)));
    }
    // The tick labels of the value axes stand apart.
    for (QCPAxisRect* plot : {window->time_series->plot_a(), window->time_series->plot_b(),
                              window->time_series->plot_difference()}) {
        QCPAxis* axis = plot->axis(QCPAxis::atLeft);
        const QVector<double> ticks = axis->tickVector();
        const int label_height = QFontMetrics(axis->tickLabelFont()).height();
        for (int i = 1; i < ticks.size(); ++i) {
            const double gap =
                std::abs(axis->coordToPixel(ticks[i]) - axis->coordToPixel(ticks[i - 1]));
            QVERIFY2(gap >= label_height, qPrintable(QString::number(gap)));
        }
    }
}

void MainWindowLayoutTest::plotsOwnTheWindowAndStatusStaysInSight_data() {
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QString>("state");
    for (const QSize& size : {MINIMUM_SIZE, INITIAL_SIZE, LARGE_SIZE}) {
        for (const auto& entry : states()) {
            const QString name =
                QStringLiteral("%1x%2 %3").arg(size.width()).arg(size.height()).arg(entry.first);
            QTest::newRow(qPrintable(name)) << size << entry.first;
        }
    }
}

// Every plot's drawing area is wholly on screen without scrolling and at least as large as the
// size promises; the status the user watches while the data run is in sight beside them, on
// either tab; the controls a new user looks for first are shown.
void MainWindowLayoutTest::plotsOwnTheWindowAndStatusStaysInSight() {
    QFETCH(QSize, size);
    QFETCH(QString, state);
    auto window = test_support::make_portless_window();
    window->resize(size);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    Workflow workflow{*window, {}};
    if (const State apply = states().at(state)) (workflow.*apply)();
    QVERIFY(!scrolls(window->plot_tabs));
    const LeastPlotArea least = least_plot_area(size);
    for (int tab = 0; tab < window->plot_tabs->count(); ++tab) {
        window->plot_tabs->setCurrentIndex(tab);
        settle(*window);
        QCOMPARE(window->size(), size);
        const bool spectrum = window->plot_tabs->currentWidget() == window->asd_spectrum;
        for (const PlotArea& area : shown_plot_areas(*window)) {
            const QString figures = QStringLiteral("%1: %2x%3, %4 px shown")
                                        .arg(area.name)
                                        .arg(area.rect.width())
                                        .arg(area.rect.height())
                                        .arg(area.shown_area);
            QVERIFY2(area.shown_area == area.rect.width() * area.rect.height(),
                     qPrintable(figures));
            if (spectrum) {
                QVERIFY2(area.rect.height() >= least.spectrum_height, qPrintable(figures));
            } else {
                QVERIFY2(area.rect.height() >= least.plot_height, qPrintable(figures));
                QVERIFY2(area.rect.width() >= least.plot_width, qPrintable(figures));
            }
        }
        if (!spectrum) {
            for (const QCPTextElement* title :
                 {static_cast<const QCPTextElement*>(window->time_series->title_a()),
                  static_cast<const QCPTextElement*>(window->time_series->title_b()),
                  static_cast<const QCPTextElement*>(window->time_series->title_difference())}) {
                QVERIFY2(title_whole(title, window->time_series->plot_canvas()),
                         qPrintable(title->text()));
            }
        }
        for (const QWidget* widget : always_in_sight(*window)) {
            QVERIFY2(wholly_shown(widget) && !scrolls(widget), qPrintable(describe(widget)));
        }
        for (const QWidget* widget :
             {static_cast<QWidget*>(window->open_recording_button),
              static_cast<QWidget*>(window->refresh_button),
              static_cast<QWidget*>(window->sensor_a->connect_button),
              static_cast<QWidget*>(window->time_series->pause_button()),
              static_cast<QWidget*>(window->time_series->export_button()),
              static_cast<QWidget*>(window->time_series->statistics_strip())}) {
            if (spectrum && window->time_series->isAncestorOf(widget)) continue;
            QVERIFY2(wholly_shown(widget), qPrintable(describe(widget)));
        }
    }
}

// Between the smallest and the largest window, every pixel more goes to the plots.
void MainWindowLayoutTest::plotsGrowWithTheWindow() {
    auto window = test_support::make_portless_window();
    window->resize(MINIMUM_SIZE);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QList<PlotArea> smaller;
    QList<PlotArea> smaller_spectrum;
    for (const QSize& size :
         {MINIMUM_SIZE, QSize(1100, 900), INITIAL_SIZE, QSize(1600, 1040), LARGE_SIZE}) {
        window->resize(size);
        window->plot_tabs->setCurrentIndex(0);
        settle(*window);
        const QList<PlotArea> plots = shown_plot_areas(*window);
        window->plot_tabs->setCurrentIndex(1);
        settle(*window);
        const QList<PlotArea> spectrum = shown_plot_areas(*window);
        for (int i = 0; i < smaller.size(); ++i) {
            QVERIFY2(plots[i].rect.height() > smaller[i].rect.height() &&
                         plots[i].rect.width() > smaller[i].rect.width(),
                     qPrintable(QStringLiteral("%1 at %2x%3")
                                    .arg(plots[i].name)
                                    .arg(size.width())
                                    .arg(size.height())));
        }
        if (!smaller_spectrum.isEmpty()) {
            QVERIFY(spectrum[0].rect.height() > smaller_spectrum[0].rect.height());
            QVERIFY(spectrum[0].rect.width() > smaller_spectrum[0].rect.width());
        }
        smaller = plots;
        smaller_spectrum = spectrum;
    }
}

// A status that needs another line makes room for it at once, and gives it back.
void MainWindowLayoutTest::layoutFollowsATextThatNeedsMoreLines() {
    auto window = test_support::make_portless_window();
    window->resize(MINIMUM_SIZE);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QWidget* bar = window->gradiometer_setup_bar;
    QLabel* status = window->sync_status_label;
    settle(*window);
    const int one_line = bar->height();
    status->setText(QStringLiteral(
        "INVALID: both sensors report MASTER. Follow the wiring: the SCB Sync In sensor must be "
        "Slave."));
    settle(*window);
    QVERIFY2(bar->height() > one_line,
             qPrintable(QStringLiteral("%1 %2").arg(bar->height()).arg(one_line)));
    QVERIFY(qobject_cast<WrappingLabel*>(status)->text_fits());
    // What follows the bar in its column moves down with it.
    QWidget* below = window->time_series->value_a_label()->parentWidget();
    QVERIFY(below->geometry().top() > bar->geometry().bottom());
    status->setText(QStringLiteral("Connect both sensors."));
    settle(*window);
    QCOMPARE(bar->height(), one_line);
}

// Readings change the readouts, the pair count and the cards' frame counts many times a second;
// none of this may make the window lay itself out again.
void MainWindowLayoutTest::readingsDoNotLayTheWindowOutAgain() {
    auto window = test_support::make_portless_window();
    window->resize(INITIAL_SIZE);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    Workflow workflow{*window, {}};
    workflow.recording();
    // The recording clock moves on alone; the cards keep their time.
    double clock_now = workflow.now;
    window->set_clock([&clock_now] { return clock_now; });
    auto* recording_clock = window->findChild<QTimer*>(QStringLiteral("recordingClockTimer"));
    QVERIFY(recording_clock != nullptr);
    route_readings(*window, 20, 200);
    QMetaObject::invokeMethod(window->time_series, "_refresh_curves");
    settle(*window);
    QVERIFY(window->session().recorder().rows() > 0);

    QWidget* content = window->centralWidget();
    std::vector<QWidget*> watched = {window.get(),
                                     content,
                                     window->sensor_a,
                                     window->sensor_b,
                                     window->sensor_tabs,
                                     window->recording_bar,
                                     window->gradiometer_setup_bar,
                                     window->time_series->value_a_label()->parentWidget(),
                                     window->plot_tabs,
                                     window->time_series,
                                     window->time_series->statistics_strip()};
    std::vector<std::unique_ptr<LayoutRequestCounter>> counters;
    for (QWidget* widget : watched) {
        counters.push_back(std::make_unique<LayoutRequestCounter>());
        widget->installEventFilter(counters.back().get());
    }
    // And every other widget of the window.
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        counters.push_back(std::make_unique<LayoutRequestCounter>());
        widget->installEventFilter(counters.back().get());
        watched.push_back(widget);
    }
    const std::int64_t rows_before = window->session().recorder().rows();
    for (int batch = 0; batch < 5; ++batch) {
        // The clock moves before the pairs are written, so that the session's own stall check,
        // whenever its timer fires, finds pairs written just now.
        clock_now = workflow.now + 3600.0 + batch;
        route_readings(*window, 220 + batch * 100, 100);
        for (SensorPanel* card : {window->sensor_a, window->sensor_b}) {
            emit card->link().activity(1000000 + batch * 4096, 90000 + batch * 250,
                                       9990 + batch * 250);
        }
        QMetaObject::invokeMethod(window->time_series, "_refresh_curves");
        QMetaObject::invokeMethod(recording_clock, "timeout", Qt::DirectConnection);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    QVERIFY(window->session().recorder().rows() >= rows_before + 500);
    QVERIFY(
        window->recording_status_label->text().contains(QStringLiteral("exact timestamp pairs")));
    QVERIFY(window->sensor_a->detail_label->text().contains(QStringLiteral("10,990 frames")));
    for (std::size_t i = 0; i < watched.size(); ++i) {
        QVERIFY2(counters[i]->count == 0, qPrintable(describe(watched[i])));
    }
}

void MainWindowLayoutTest::tabsShowTheirBoldTexts() {
    for (const QSize& size : {INITIAL_SIZE, MINIMUM_SIZE}) {
        auto window = test_support::make_portless_window();
        window->resize(size);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        settle(*window);
        QTabBar* tabs = window->plot_tabs->tabBar();
        // The sheet draws tab texts bold; each tab must be wide enough for that.
        QFont bold = tabs->font();
        bold.setBold(true);
        for (int i = 0; i < tabs->count(); ++i) {
            const QRect tab = tabs->tabRect(i);
            QVERIFY2(tabs->rect().contains(tab), qPrintable(tabs->tabText(i)));
            QVERIFY2(tab.width() > QFontMetrics(bold).horizontalAdvance(tabs->tabText(i)),
                     qPrintable(tabs->tabText(i)));
        }
        QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(1).center());
        QCOMPARE(window->plot_tabs->currentIndex(), 1);
    }
}

// Two adapters whose descriptions differ only at their ends: each card shows its chosen port's
// whole entry, in the box or, where the box is too narrow, on the line under it.
void MainWindowLayoutTest::portsCanBeToldApart() {
    auto window = test_support::make_portless_window();
    window->set_port_lister([] {
        return MainWindow::PortList{{QStringLiteral("/dev/ttyUSB0"),
                                     QStringLiteral("FT232R USB UART - NORV gradiometer A")},
                                    {QStringLiteral("/dev/ttyUSB1"),
                                     QStringLiteral("FT232R USB UART - NORV gradiometer B")}};
    });
    window->refresh_ports();
    for (const QSize& size : {MINIMUM_SIZE, INITIAL_SIZE, LARGE_SIZE}) {
        window->resize(size);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        for (SensorPanel* card : {window->sensor_a, window->sensor_b}) {
            window->sensor_tabs->setCurrentWidget(card);
            settle(*window);
            const QString entry = card->port_combo->currentText();
            QVERIFY(
                entry.endsWith(card == window->sensor_a ? QLatin1String("A") : QLatin1String("B")));
            QStyleOptionComboBox option;
            option.initFrom(card->port_combo);
            const int room = card->port_combo->style()
                                 ->subControlRect(QStyle::CC_ComboBox, &option,
                                                  QStyle::SC_ComboBoxEditField, card->port_combo)
                                 .width();
            const bool in_box = card->port_combo->fontMetrics().horizontalAdvance(entry) <= room;
            const QLabel* under = card->port_description_label;
            QVERIFY2(in_box || (under->isVisible() && under->text() == entry &&
                                label_shows_whole_text(under)),
                     qPrintable(entry));
        }
    }
}

// Readouts that paint their own backdrop must paint exactly what the cards behind them would:
// the window looks the same pixel for pixel with and without the backdrops.
void MainWindowLayoutTest::readoutBackdropsMatchTheCardsBehindThem() {
    auto window = test_support::make_portless_window();
    window->resize(INITIAL_SIZE);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    Workflow workflow{*window, {}};
    workflow.recording();
    route_readings(*window, 20, 200);
    settle(*window);
    std::vector<std::pair<ReadoutLabel*, QColor>> backdrops;
    const auto readouts = window->findChildren<ReadoutLabel*>();
    for (ReadoutLabel* readout : readouts) {
        if (readout->backdrop().isValid()) backdrops.emplace_back(readout, readout->backdrop());
    }
    QVERIFY(backdrops.size() >= 6);
    // What the window painted on screen, where the cards behind an opaque readout are skipped;
    // repainted at once, without waiting for the frame's end.
    delete window->findChild<FramePacer*>();
    const auto on_screen = [&window] {
        window->repaint();
        return window->screen()->grabWindow(window->winId()).toImage();
    };
    const QImage with_backdrops = on_screen();
    for (const auto& [readout, color] : backdrops) readout->set_backdrop(QColor());
    const QImage without = on_screen();
    for (const auto& [readout, color] : backdrops) readout->set_backdrop(color);
    QVERIFY(!with_backdrops.isNull());
    QVERIFY(with_backdrops == without);
}

QTEST_MAIN(MainWindowLayoutTest)
#include "test_main_window_layout.moc"
