/*
 * Shows one recording's traces over time, their spectra and a spectrogram, and exports what is
 * visible. The constructor builds the widgets and starts a load task; _on_load_finished takes its
 * result into _review, which the slots and exports test before they use it. The visible time range
 * drives the rest: _on_range_changed limits it, redraws the curves at once and starts a timer for
 * the slower figures. _spectra_current tells whether the spectra belong to the present range, so
 * that they are computed when the spectrum tab or an export needs them.
 */
#include "recording_review.h"

#include <qcustomplot.h>

#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <limits>

#include "asd_band.h"
#include "asd_pointer.h"
#include "asd_spectrogram_view.h"
#include "asd_toolbar.h"
#include "axis_fit.h"
#include "band_noise.h"
#include "band_noise_panel.h"
#include "csv_text.h"
#include "flow_layout.h"
#include "measurement_export.h"
#include "number_format.h"
#include "path_label.h"
#include "sensor_spacing_field.h"
#include "session_log.h"
#include "stacked_time_plots.h"
#include "statistics_strip.h"
#include "theme.h"
#include "utc_axis_ticker.h"
#include "utc_time_axis.h"
#include "view_exports.h"
#include "wrapping_label.h"

namespace {

using Trace = ReviewedRecording::Trace;

constexpr char PLOT_BACKGROUND[] = "#1E1E1E";
constexpr double TICK_POINT_SIZE = 8.5;
constexpr double MARKER_POINT_SIZE = 8.0;
constexpr double CURVE_WIDTH = 1.3;
constexpr int OVERVIEW_HEIGHT_PX = 58;
// The bottom plot also holds the time axis's labels: more height keeps its data area like the
// others'.
constexpr double BOTTOM_ROW_STRETCH = 1.3;
// Vertical pixels per value tick, so that short plots do not crowd their labels.
constexpr int PIXELS_PER_TICK = 30;
// Caps tall plots as well: 300 pixels would allow 10 ticks at 30 pixels each, but get 6.
constexpr int MAX_VALUE_TICKS = 6;
// The plots and the overview share this margin.
constexpr int RIGHT_MARGIN_PX = 18;
// A press that moves less than this is a click, not a drag.
constexpr int DRAG_THRESHOLD_PX = 4;
// How near the mouse must come to a marker for its tooltip.
constexpr int MARKER_HOVER_PX = 4;
// Free pixels kept after a label before the next one may start in the same lane.
constexpr int MARKER_LABEL_GAP_PX = 6;
// A longer event name is cut to 17 characters and an ellipsis. The sensor's name is added after
// the cut and does not count.
constexpr int MARKER_LABEL_CHARS = 18;
// Labels of events close together stack in up to this many lanes, within the top two thirds of
// the plot.
constexpr int MIN_MARKER_LANES = 2;
constexpr int MAX_MARKER_LANES = 4;
constexpr double MARKER_LANES_SHARE = 2.0 / 3.0;
constexpr int MARKER_LABEL_PADDING_X = 3;
constexpr int MARKER_LABEL_PADDING_Y = 1;
// Session log events this far outside the rows belong to another recording: they are not drawn.
constexpr double MARKER_REACH_S = 60.0;
// The progress bar counts in whole numbers, so the loaded fraction is scaled: 0.4237 becomes 424
// of 1000.
constexpr int PROGRESS_STEPS = 1000;
constexpr char PROGRESS_STYLE[] =
    "QProgressBar { background-color: #303134; color: #EEEFF0; border: 1px solid #737478; "
    "border-radius: 4px; text-align: center; min-height: 22px; }"
    "QProgressBar::chunk { background-color: #FAA519; border-radius: 3px; }";

// The enum's value is the index into the per-trace arrays of plots, curves and spectra, so they
// must all keep the enum's order.
std::size_t index_of(Trace trace) { return static_cast<std::size_t>(trace); }

const char* trace_color(Trace trace) {
    switch (trace) {
        case Trace::a:
            return theme::GOLDEN_ROD;
        case Trace::b:
            return theme::SECONDARY_BLUE;
        case Trace::difference:
            break;
    }
    return theme::DIFFERENCE_GREEN;
}

QString trace_name(Trace trace) {
    switch (trace) {
        case Trace::a:
            return QStringLiteral("A");
        case Trace::b:
            return QStringLiteral("B");
        case Trace::difference:
            break;
    }
    return QStringLiteral("A − B");
}

// Keeps the order of the points. The callers tell the plot that the data is already sorted, so the
// points must come with ascending x.
QVector<QCPGraphData> graph_data(const std::vector<PlotPoint>& points) {
    QVector<QCPGraphData> data(static_cast<int>(points.size()));
    for (std::size_t i = 0; i < points.size(); ++i) {
        data[static_cast<int>(i)] = QCPGraphData(points[i].x, points[i].y);
    }
    return data;
}

// The smallest and largest finite value of the points; nothing without one.
std::optional<QCPRange> value_range(const std::vector<PlotPoint>& points) {
    // Starting with the limits reversed makes "no finite value" recognisable at the end, as low is
    // then still above high. The values NaN, 3 and -1 give -1 to 3.
    double low = std::numeric_limits<double>::infinity();
    double high = -low;
    for (const PlotPoint& point : points) {
        if (!std::isfinite(point.y)) continue;
        low = std::min(low, point.y);
        high = std::max(high, point.y);
    }
    // A single finite value passes this test and gives a range of size zero.
    if (!(low <= high)) return std::nullopt;
    return QCPRange(low, high);
}

QString readout_hint() {
    return QStringLiteral(
        "Point at the plots to read the nearest row  •  wheel: zoom  •  drag: "
        "pan  •  overview: drag to choose a span");
}

// Shown at first, and again whenever the cursors report an empty readout.
QString cursor_hint() {
    return QStringLiteral(
        "CURSORS  •  Click a plot to place cursor 1, again for cursor 2 and the "
        "differences");
}

QString spectrum_hint() {
    return QStringLiteral(
        "CURSOR  •  Move over the spectrum to read A, B, and A−B  •  "
        "Shift-drag: band");
}

// A tab's page: a card whose plots and rows stand one above the other.
QFrame* new_plot_card() {
    // Created without a parent: the tab widget takes ownership when the page is added. The tab
    // builders cast the card's layout to QVBoxLayout, so its type must not change without them.
    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("plotCard"));
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(8, 6, 8, 6);
    layout->setSpacing(4);
    return card;
}

// The rows a tab keeps in the side column.
QVBoxLayout* column_layout(QWidget* group) {
    auto* layout = new QVBoxLayout(group);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    return layout;
}

QString seconds_text(double seconds) {
    return number_format::fixed(seconds, 3, true) + QStringLiteral(" s");
}

}  // namespace

// Builds every widget first and starts the load last. The order inside matters: the side groups
// must exist before the tab builders fill them, and the builders must have made _plots and
// _statistics before the spacing field is connected to them.
RecordingReviewWindow::RecordingReviewWindow(const QString& path, QWidget* parent)
    : QWidget(parent, Qt::Window), _path(path) {
    setObjectName(QStringLiteral("mainBackground"));
    // A subclass of QWidget paints a style sheet's background only with this attribute.
    setAttribute(Qt::WA_StyledBackground);
    setWindowTitle(QStringLiteral("Recording review — %1").arg(QFileInfo(path).fileName()));
    setMinimumSize(MINIMUM_WIDTH, MINIMUM_HEIGHT);
    resize(INITIAL_WIDTH, INITIAL_HEIGHT);

    // Two columns, as in the live window. The plots own the window: their tabs take all the
    // height and every pixel of width that the side column leaves. The side column holds what
    // is read or touched now and then: the file and its summary, the loading progress, the
    // span shown, the readouts of the pointer and the cursors, and how the spectrum is made; it
    // scrolls on its own where it is taller than the window.
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(8);

    auto* side = new QWidget;
    side->setObjectName(QStringLiteral("controlColumn"));
    auto* side_layout = new QVBoxLayout(side);
    side_layout->setContentsMargins(0, 0, 0, 0);
    side_layout->setSpacing(8);

    auto* header = new QFrame(side);
    header->setObjectName(QStringLiteral("recordingHeader"));
    auto* header_layout = new QVBoxLayout(header);
    header_layout->setContentsMargins(10, 8, 10, 8);
    header_layout->setSpacing(4);
    auto* title = new QLabel(QStringLiteral("RECORDING REVIEW"), header);
    title->setObjectName(QStringLiteral("plotTitle"));
    header_layout->addWidget(title);
    _path_label = new PathLabel(header);
    _path_label->setObjectName(QStringLiteral("savedPathLabel"));
    _path_label->set_path(QString(), QDir::toNativeSeparators(path));
    header_layout->addWidget(_path_label);
    _spacing = new SensorSpacingField(header);
    header_layout->addWidget(_spacing);
    _summary = new QLabel(QStringLiteral("Reading the recording…"), header);
    _summary->setObjectName(QStringLiteral("detailLabel"));
    _summary->setWordWrap(true);
    header_layout->addWidget(_summary);
    side_layout->addWidget(header);

    _loading_row = new QWidget(side);
    auto* loading_layout = new QHBoxLayout(_loading_row);
    loading_layout->setContentsMargins(0, 0, 0, 0);
    _progress = new QProgressBar(_loading_row);
    _progress->setStyleSheet(QLatin1String(PROGRESS_STYLE));
    _progress->setRange(0, PROGRESS_STEPS);
    _progress->setFormat(QStringLiteral("Reading… %p %"));
    loading_layout->addWidget(_progress, 1);
    _cancel = new QPushButton(QStringLiteral("CANCEL"), _loading_row);
    _cancel->setObjectName(QStringLiteral("dangerButton"));
    loading_layout->addWidget(_cancel);
    side_layout->addWidget(_loading_row);

    _message = new QLabel(side);
    _message->setWordWrap(true);
    _message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    _message->setVisible(false);
    side_layout->addWidget(_message);

    _tab_widget = new QTabWidget(this);
    _tab_widget->setObjectName(QStringLiteral("plotTabs"));
    // Tabs are sized with the tab bar's font but drawn bold by the style sheet.
    _tab_widget->tabBar()->ensurePolished();
    QFont tab_font = _tab_widget->tabBar()->font();
    tab_font.setBold(true);
    _tab_widget->tabBar()->setFont(tab_font);
    // Both must exist before the tab builders run, which put their labels and buttons into them.
    _series_side = new QWidget(side);
    _spectrum_side = new QWidget(side);
    _tab_widget->addTab(_build_series_tab(), QStringLiteral("TIME SERIES"));
    _tab_widget->addTab(_build_spectrum_tab(), QStringLiteral("SPECTRUM"));
    // completeBaseName() drops only the last suffix, so "run.1.csv" suggests "run.1_spectrogram"
    // in the recording's own folder.
    const QFileInfo file(path);
    _spectrogram = new SpectrogramView(
        QDir(file.absolutePath())
            .filePath(file.completeBaseName() + QStringLiteral("_spectrogram")));
    // Wraps the button's own dialogs, so that this export too refuses to write over the recording
    // or its session log.
    _spectrogram->export_button()->set_dialogs(_guarded(_spectrogram->export_button()->dialogs()));
    _spectrogram->set_facts([this](const QString& subject) { return _figure_facts(subject); });
    _tab_widget->addTab(_spectrogram, QStringLiteral("SPECTROGRAM"));
    // The tabs stay hidden until _show_recording has rows to show; after a cancelled or failed
    // load they never appear.
    _tab_widget->setVisible(false);
    // Each tab's readouts and notes in the side column, shown with their tab.
    _series_side->setVisible(false);
    _spectrum_side->setVisible(false);
    side_layout->addWidget(_series_side);
    side_layout->addWidget(_spectrum_side);
    side_layout->addStretch(1);

    _side = new QScrollArea(this);
    _side->setObjectName(QStringLiteral("controlScroll"));
    _side->setFrameShape(QFrame::NoFrame);
    _side->setWidgetResizable(true);
    _side->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _side->setWidget(side);
    // The window's dark background shows through, not the scroll area's light palette.
    _side->viewport()->setAutoFillBackground(false);
    side->setAutoFillBackground(false);
    _side->setFixedWidth(SIDE_COLUMN_WIDTH);
    layout->addWidget(_side);
    layout->addWidget(_tab_widget, 1);
    // Holds the side column at the left while there is nothing to show beside it.
    layout->addStretch(1);

    _install_shortcuts();
    connect(_spacing, &SensorSpacingField::spacing_changed, _statistics,
            &StatisticsStrip::set_spacing);
    connect(_spacing, &SensorSpacingField::spacing_changed, _plots->cursors(),
            &TimeCursors::set_spacing);

    // Each range change starts this single-shot timer again, so during a drag or a run of wheel
    // steps the statistics and spectra wait until the range has rested for the delay.
    _figures_timer = new QTimer(this);
    _figures_timer->setSingleShot(true);
    _figures_timer->setInterval(FIGURES_DELAY_MS);
    connect(_figures_timer, &QTimer::timeout, this, &RecordingReviewWindow::refresh_span_figures);
    // Spectra that went stale while another tab was open are computed here, when the spectrum tab
    // (index 1) is opened.
    connect(_tab_widget, &QTabWidget::currentChanged, this, [this] {
        _show_side_of_tab();
        if (_review && !_spectra_current && _tab_widget->currentIndex() == 1) {
            _compute_spectra();
        }
    });
    connect(_cancel, &QPushButton::clicked, this, &RecordingReviewWindow::cancel_loading);

    _task = new RecordingLoadTask(this);
    connect(_task, &RecordingLoadTask::progressed, this, [this](double fraction) {
        _progress->setValue(static_cast<int>(std::lround(fraction * PROGRESS_STEPS)));
    });
    connect(_task, &RecordingLoadTask::finished, this, &RecordingReviewWindow::_on_load_finished);
    // Started only now, when the slots are connected and the widgets they change exist.
    _task->start(path);
}

RecordingReviewWindow::~RecordingReviewWindow() {
    // The task, a child, waits for its thread; it need not read the rest of the file first.
    _task->cancel();
}

void RecordingReviewWindow::_show_side_of_tab() {
    // isVisibleTo() asks whether the tabs would show if this window were shown. isVisible() would
    // be false while the window itself is still hidden, and the side rows would then be hidden
    // with it.
    const bool shown = _tab_widget->isVisibleTo(this);
    _series_side->setVisible(shown && _tab_widget->currentIndex() == 0);
    _spectrum_side->setVisible(shown && _tab_widget->currentIndex() == 1);
}

// Fills two places: the returned page gets the overview, the canvas and the statistics, while the
// side group gets the span, the buttons and the readouts. It also creates _plots, _rects and
// _statistics, which the constructor and the later slots use.
QWidget* RecordingReviewWindow::_build_series_tab() {
    QFrame* tab = new_plot_card();
    auto* layout = static_cast<QVBoxLayout*>(tab->layout());

    QVBoxLayout* side = column_layout(_series_side);
    _visible_label = new WrappingLabel(QString(), _series_side);
    _visible_label->setObjectName(QStringLiteral("timestampMetric"));
    side->addWidget(_visible_label);
    _utc = new QCheckBox(QStringLiteral("UTC"), _series_side);
    _utc->setToolTip(QStringLiteral(
        "Time axis in UTC, as the recording's rows give it (the host clock when each was "
        "written); the readout keeps line, UTC and device timestamp"));
    connect(_utc, &QCheckBox::toggled, this, &RecordingReviewWindow::_set_utc_axis);
    side->addWidget(_utc);
    auto* whole = new QPushButton(QStringLiteral("WHOLE RECORDING"), _series_side);
    whole->setObjectName(QStringLiteral("secondaryButton"));
    whole->setToolTip(QStringLiteral("Show the whole recording"));
    connect(whole, &QPushButton::clicked, this, &RecordingReviewWindow::show_whole_recording);
    side->addWidget(whole, 0, Qt::AlignLeft);

    _overview = new QCustomPlot(tab);
    _overview->setFixedHeight(OVERVIEW_HEIGHT_PX);
    _overview->setBackground(QColor(QLatin1String(PLOT_BACKGROUND)));
    // The plot's own dragging and zooming are off because the three mouse slots connected below
    // give a press its meaning here.
    _overview->setInteractions(QCP::Interactions());
    _overview->setContextMenuPolicy(Qt::NoContextMenu);
    _overview->setCursor(Qt::CrossCursor);
    _overview->setToolTip(
        QStringLiteral("A − B over the whole recording: drag across it to "
                       "choose a span, click to move the view there"));
    QFont overview_font = _overview->font();
    overview_font.setPointSizeF(TICK_POINT_SIZE - 0.5);
    StackedTimePlots::style_axis(_overview->xAxis, overview_font);
    StackedTimePlots::style_axis(_overview->yAxis, overview_font);
    _overview->yAxis->setTickLabels(false);
    _overview->yAxis->setTicks(false);
    _overview->yAxis->grid()->setVisible(false);
    // Only the left and bottom margins follow the labels. The top and right ones stay at the fixed
    // values set in the next line.
    _overview->axisRect()->setAutoMargins(QCP::msLeft | QCP::msBottom);
    _overview->axisRect()->setMargins(QMargins(0, 4, RIGHT_MARGIN_PX, 0));
    _overview_curve = _overview->addGraph();
    _overview_curve->setPen(QPen(QColor(theme::DIFFERENCE_GREEN), 1.0));
    _overview_curve->setAdaptiveSampling(false);
    _overview_span = new QCPItemRect(_overview);
    // The corners take x in seconds but y as a share of the plot's height, so the shaded span
    // always reaches from top (0) to bottom (1), whatever the value axis shows.
    for (QCPItemPosition* corner : {_overview_span->topLeft, _overview_span->bottomRight}) {
        corner->setTypeX(QCPItemPosition::ptPlotCoords);
        corner->setTypeY(QCPItemPosition::ptAxisRectRatio);
    }
    QColor span_fill(theme::GOLDEN_ROD);
    span_fill.setAlpha(55);
    _overview_span->setBrush(span_fill);
    _overview_span->setPen(QPen(QColor(theme::GOLDEN_ROD), 1.0));
    _overview_span->setSelectable(false);
    connect(_overview, &QCustomPlot::mousePress, this, &RecordingReviewWindow::_on_overview_press);
    connect(_overview, &QCustomPlot::mouseMove, this, &RecordingReviewWindow::_on_overview_move);
    connect(_overview, &QCustomPlot::mouseRelease, this,
            &RecordingReviewWindow::_on_overview_release);
    // The width in pixels sets the number of columns and is known only after a layout.
    // _redraw_overview stores the width it used, so the replot it queues finds no difference and
    // does not start another redraw.
    connect(_overview, &QCustomPlot::afterLayout, this, [this] {
        if (_review && _overview->axisRect()->width() != _overview_columns) _redraw_overview();
    });
    layout->addWidget(_overview);

    _canvas = new QCustomPlot(tab);
    _canvas->setBackground(QColor(QLatin1String(PLOT_BACKGROUND)));
    // The canvas fills its whole area with its own background, so Qt need not paint what lies
    // beneath it first.
    _canvas->setAttribute(Qt::WA_OpaquePaintEvent);
    // The wheel zooms through _on_canvas_wheel: the plot's own wheel zoom would draw the whole
    // canvas once more, at once, on top of the redraw that the new range queues.
    _canvas->setInteractions(QCP::iRangeDrag);
    _canvas->setPlottingHint(QCP::phFastPolylines, true);
    _canvas->setContextMenuPolicy(Qt::NoContextMenu);
    // Without tracking, move events arrive only while a button is held, and the readout would not
    // follow a pointer that merely hovers.
    _canvas->setMouseTracking(true);
    // Removes the axis rect that QCustomPlot creates by default, so that the layout holds only the
    // stacked plots.
    _canvas->plotLayout()->clear();
    _canvas->plotLayout()->setRowSpacing(4);
    QFont tick_font = _canvas->font();
    tick_font.setPointSizeF(TICK_POINT_SIZE);
    // The cursors get their values through the callback, which looks up the row at the time it is
    // called. The cursors thus read whatever recording is loaded then, and nothing before that.
    _plots = new StackedTimePlots(
        _canvas, tick_font, 0, 1, [this](double time_s) { return _read_cursors(time_s); }, this);
    _rects = _plots->plots();
    // The top of the plots holds the event markers' labels.
    _plots->cursors()->set_label_place(TimeCursors::LabelPlace::bottom);
    for (const Trace trace : ReviewedRecording::TRACES) _add_trace_curve(trace);
    _canvas->plotLayout()->setRowStretchFactor(2, BOTTOM_ROW_STRETCH);
    _plots->set_time_label(QStringLiteral("Seconds from the first row"));
    connect(_plots, &StackedTimePlots::time_range_changed, this,
            &RecordingReviewWindow::_on_range_changed);
    connect(_canvas, &QCustomPlot::mouseMove, this, &RecordingReviewWindow::_on_canvas_mouse_move);
    connect(_canvas, &QCustomPlot::mouseWheel, this, &RecordingReviewWindow::_on_canvas_wheel);
    connect(_canvas, &QCustomPlot::afterLayout, this, [this] {
        // A new width needs other columns, a new height other value ticks.
        if (_review &&
            (_rects[0]->width() != _curve_columns || _rects[2]->height() != _curve_height)) {
            _redraw_curves();
        }
    });
    layout->addWidget(_canvas, 1);

    _readout = new WrappingLabel(readout_hint(), _series_side);
    _readout->setObjectName(QStringLiteral("cursorReadout"));
    side->addWidget(_readout);
    _cursor_readout = new WrappingLabel(cursor_hint(), _series_side);
    _cursor_readout->setObjectName(QStringLiteral("cursorReadout"));
    _cursor_readout->setTextInteractionFlags(Qt::TextSelectableByMouse);
    side->addWidget(_cursor_readout);
    connect(_plots->cursors(), &TimeCursors::readout_changed, this, [this](const QString& text) {
        _cursor_readout->setText(text.isEmpty() ? cursor_hint() : text);
    });

    _statistics = new StatisticsStrip(tab);
    _statistics->set_caption(QStringLiteral("VISIBLE SPAN"));
    layout->addWidget(_statistics);

    _series_export = view_exports::time_series(
                         _canvas, _export_stem(),
                         [this](const QString& file) { return _export_statistics(file); },
                         [this](const QString& file) { return _export_samples(file); }, tab)
                         .button;
    // At the end of the statistics' line, as in the live view.
    _statistics->add_trailing_widget(_series_export);
    // From here on a path chosen for this export passes through _guarded.
    _series_export->set_dialogs(_guarded(_series_export->dialogs()));
    _series_export->set_figure_facts(
        [this] { return _figure_facts(QStringLiteral("Recording review: A, B and A − B")); });
    return tab;
}

// The common start of the suggested export names: "/data/run.csv" gives "/data/run", to which the
// exports add their own endings.
QString RecordingReviewWindow::_export_stem() const {
    const QFileInfo info(_path);
    return QDir(info.absolutePath()).filePath(info.completeBaseName());
}

// Prepares one plot of the stack for its trace. It needs _rects to be filled, and it stores the
// curve at the trace's index for _redraw_curves.
void RecordingReviewWindow::_add_trace_curve(Trace trace) {
    QCPAxisRect* rect = _rects[index_of(trace)];
    QCPAxis* x_axis = rect->axis(QCPAxis::atBottom);
    QCPAxis* y_axis = rect->axis(QCPAxis::atLeft);
    // Room for the last time tick's label, which is centred on the right edge.
    rect->setMinimumMargins(QMargins(0, 0, RIGHT_MARGIN_PX, 0));
    // Dragging and zooming act on time alone. The value axis is fitted to the visible points by
    // _redraw_curves, so a vertical drag would be undone by the next redraw.
    rect->setRangeDrag(Qt::Horizontal);
    rect->setRangeZoom(Qt::Horizontal);
    rect->setRangeDragAxes(x_axis, y_axis);
    rect->setRangeZoomAxes(x_axis, y_axis);
    x_axis->setLabelColor(QColor(theme::LIGHT_GRAY));
    x_axis->setLabelFont(x_axis->tickLabelFont());
    y_axis->setLabelFont(y_axis->tickLabelFont());
    y_axis->setLabel(trace_name(trace) + QStringLiteral(" (nT)"));
    y_axis->setLabelColor(QColor(trace_color(trace)));

    QCPGraph* curve = _canvas->addGraph(x_axis, y_axis);
    curve->setPen(QPen(QColor(trace_color(trace)), CURVE_WIDTH));
    curve->setLineStyle(QCPGraph::lsLine);
    // The points are already one (min, max) pair per pixel column.
    curve->setAdaptiveSampling(false);
    _curves[index_of(trace)] = curve;
}

// Creates the spectrum page and its rows in the side group. The curves stay empty until
// _compute_spectra runs; the signals of the toolbar, the pointer and the band panel are connected
// here.
QWidget* RecordingReviewWindow::_build_spectrum_tab() {
    QFrame* tab = new_plot_card();
    auto* layout = static_cast<QVBoxLayout*>(tab->layout());

    // The toolbar object is only a local holder of pointers. The layout and the inputs needed
    // later are copied out of it, and the row itself goes into the page.
    const SpectrumToolbar spectrum_toolbar(QStringLiteral("SPECTRUM OF THE VISIBLE SPAN"),
                                           MAX_POINT_COUNT, tab);
    FlowLayout* toolbar = spectrum_toolbar.layout;
    _point_count = spectrum_toolbar.point_count;
    // Reports a typed number once it is complete. Otherwise typing 4096 would compute spectra for
    // 4, 40 and 409 as well.
    _point_count->setKeyboardTracking(false);
    _point_count->setToolTip(QStringLiteral("Rows per segment; each segment gives one spectrum"));
    _log_x = spectrum_toolbar.log_x;
    _log_x->setToolTip(QStringLiteral("Logarithmic frequency axis"));
    layout->addWidget(spectrum_toolbar.row);

    // How the spectrum is made, and the cursor's readout, beside the plot.
    QVBoxLayout* side = column_layout(_spectrum_side);
    _spectrum_readout = new WrappingLabel(spectrum_hint(), _spectrum_side);
    _spectrum_readout->setObjectName(QStringLiteral("cursorReadout"));
    _spectrum_readout->setTextInteractionFlags(Qt::TextSelectableByMouse);
    side->addWidget(_spectrum_readout);
    _segments = new WrappingLabel(QString(), _spectrum_side);
    _segments->setObjectName(QStringLiteral("asdStatus"));
    side->addWidget(_segments);
    auto* note = new WrappingLabel(
        QStringLiteral("Each curve averages, in power, the spectra of consecutive non-overlapping "
                       "segments of the chosen number of rows in the visible span; a segment that "
                       "crosses a gap or holds an invalid sample is skipped, and a remainder "
                       "shorter than a segment is left out. The live ASD view instead averages a "
                       "spectrum of its latest samples every 250 ms, so its segments overlap."),
        _spectrum_side);
    note->setObjectName(QStringLiteral("controlHint"));
    side->addWidget(note);

    _band_noise = new BandNoisePanel(tab);
    _band_noise->low_spin()->setToolTip(_band_noise->low_spin()->toolTip() +
                                        QStringLiteral(" (or Shift-drag across the plot)"));
    layout->addWidget(_band_noise);

    _asd_plot = new QCustomPlot(tab);
    _asd_plot->setBackground(QColor(QLatin1String(PLOT_BACKGROUND)));
    _asd_plot->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    _asd_plot->setPlottingHint(QCP::phFastPolylines, true);
    _asd_plot->setContextMenuPolicy(Qt::NoContextMenu);
    QFont axis_font = _asd_plot->font();
    axis_font.setPointSizeF(TICK_POINT_SIZE);
    for (QCPAxis* axis : {_asd_plot->xAxis, _asd_plot->yAxis, _asd_plot->yAxis2}) {
        StackedTimePlots::style_axis(axis, axis_font);
        axis->setLabelColor(QColor(theme::LIGHT_GRAY));
        axis->setLabelFont(axis_font);
    }
    _asd_plot->xAxis->setLabel(QStringLiteral("Frequency (Hz)"));
    _asd_plot->yAxis->setLabel(QStringLiteral("ASD (nT/√Hz)"));
    _asd_plot->yAxis2->setLabel(QStringLiteral("Rejection (dB)"));
    _asd_plot->yAxis2->grid()->setVisible(false);
    axis_fit::set_log_scale(_asd_plot->yAxis, true);
    _asd_plot->yAxis->setNumberFormat(QStringLiteral("eb"));
    _asd_plot->yAxis->setNumberPrecision(0);
    _asd_plot->xAxis->setRange(0.0, 1.0);
    // A logarithmic axis needs a range above zero, so the first range starts at 0.001.
    // _compute_spectra fits both axes to the data later.
    _asd_plot->yAxis->setRange(1e-3, 1.0);
    QCPLegend* legend = _asd_plot->legend;
    legend->setVisible(true);
    legend->setBrush(QColor(30, 30, 30, 200));
    legend->setBorderPen(QPen(QColor(theme::COOL_GRAY)));
    legend->setTextColor(QColor(theme::LIGHT_GRAY));
    _asd_plot->axisRect()->insetLayout()->setInsetAlignment(0, Qt::AlignTop | Qt::AlignRight);
    for (const Trace trace : ReviewedRecording::TRACES) {
        QCPGraph* curve = _asd_plot->addGraph();
        curve->setPen(QPen(QColor(trace_color(trace)), 1.5));
        curve->setName(trace == Trace::difference ? QStringLiteral("Gradiometer A − B")
                                                  : QStringLiteral("Sensor ") + trace_name(trace));
        _asd_curves[index_of(trace)] = curve;
    }
    _rejection_curve = spectrum_band::add_rejection_curve(_asd_plot);
    _band_rect = spectrum_band::add_shading(_asd_plot);
    layout->addWidget(_asd_plot, 1);

    // The callback asks for the spectra at each move. While they are stale, _spectrum_of gives
    // nothing, so no values of an older span can reach the readout.
    _pointer = new SpectrumPointer(
        _asd_plot, _band_rect, spectrum_hint(),
        [this](double frequency, double cursor_asd) {
            return spectrum_cursor_text(
                frequency, cursor_asd,
                {_spectrum_of(Trace::a), _spectrum_of(Trace::b), _spectrum_of(Trace::difference)});
        },
        this);
    connect(_pointer, &SpectrumPointer::readout_changed, _spectrum_readout, &QLabel::setText);
    connect(_pointer, &SpectrumPointer::band_chosen, _band_noise, &BandNoisePanel::set_band);
    // An abandoned drag chose no band, so the shading is set back to the limits that the panel
    // still holds.
    connect(_pointer, &SpectrumPointer::band_drag_abandoned, this, [this] {
        _draw_band();
        _asd_plot->replot(QCustomPlot::rpQueuedReplot);
    });

    const QString stem = _export_stem();
    _asd_export = view_exports::spectrum(
        _asd_plot, stem, stem + QStringLiteral("_spectrum"),
        [this](const QString& file) { return _export_spectrum(file); },
        [this](const QString& file) { return _export_band_noise(file); }, tab);
    toolbar->add_widget(_asd_export, FlowLayout::Placement::Right);
    _asd_export->set_dialogs(_guarded(_asd_export->dialogs()));
    _asd_export->set_figure_facts([this] {
        return _figure_facts(QStringLiteral("ASD of the visible span, segments of %1 rows")
                                 .arg(number_format::grouped(_point_count->value())));
    });

    // The spectra are marked stale first. With the tab hidden they stay so until it is opened or
    // an export asks for them, while the spectrogram gets the new segment length at once.
    connect(_point_count, QOverload<int>::of(&QSpinBox::valueChanged), this, [this] {
        _spectra_current = false;
        if (_tab_widget->currentIndex() == 1) _compute_spectra();
        if (_review) {
            const auto [from, to] = visible_range();
            _spectrogram->set_span(from, to, _point_count->value());
        }
    });
    // The range has to be fitted again after the switch: a linear axis may start at 0 Hz, which a
    // logarithmic axis cannot show.
    connect(_log_x, &QCheckBox::toggled, this, [this](bool logarithmic) {
        axis_fit::set_log_scale(_asd_plot->xAxis, logarithmic);
        _asd_plot->xAxis->setNumberFormat(QStringLiteral("g"));
        _fit_spectrum_axis(_asd_plot->xAxis);
        _pointer->reset();
        _asd_plot->replot(QCustomPlot::rpQueuedReplot);
    });
    connect(_band_noise, &BandNoisePanel::band_changed, this, [this] {
        _draw_band();
        // The readout spoke of the old band's plot; it comes back with the next move.
        _pointer->reset();
        _asd_plot->replot(QCustomPlot::rpQueuedReplot);
    });
    // Nothing is computed again for this: the spectra are kept, and only the curves are filled
    // anew.
    connect(_band_noise, &BandNoisePanel::rejection_curve_toggled, this,
            [this] { _draw_spectra(); });
    // Shows the panel's initial band, which no signal has announced yet.
    _draw_band();
    return tab;
}

bool RecordingReviewWindow::loading() const { return _task->running(); }

// Each button gets a guarded copy of its own, so replacing the dialogs does not lose the
// protection of the recording's files.
void RecordingReviewWindow::set_export_dialogs(const ExportDialogs& dialogs) {
    _series_export->set_dialogs(_guarded(dialogs));
    _asd_export->set_dialogs(_guarded(dialogs));
    _spectrogram->export_button()->set_dialogs(_guarded(dialogs));
}

// Returns the dialogs with a chooser that turns down the recording and its session log. Other
// choices pass unchanged, and so does an empty one.
ExportDialogs RecordingReviewWindow::_guarded(ExportDialogs dialogs) const {
    const QString recording = QFileInfo(_path).absoluteFilePath();
    const QString session_log = QFileInfo(SessionLog::path_for(_path)).absoluteFilePath();
    // The captures are evaluated before the assignment, so choose holds the former chooser and the
    // new one does not call itself.
    dialogs.choose_path =
        [recording, session_log, choose = dialogs.choose_path, show_error = dialogs.show_error](
            const QString& caption, const QString& default_name, const QString& filter) {
            const QString path = choose ? choose(caption, default_name, filter) : QString();
            // All sides are compared as absolute paths, so that a relative name for the recording
            // is recognised too.
            const QString chosen = path.isEmpty() ? QString() : QFileInfo(path).absoluteFilePath();
            if (chosen != recording && chosen != session_log) return path;
            if (show_error) {
                show_error(QStringLiteral("%1 belongs to the recording under review, which this "
                                          "window never changes. Choose another name.")
                               .arg(QDir::toNativeSeparators(path)));
            }
            // After the error is shown, a refused path gives the same answer as a chooser in which
            // nothing was picked.
            return QString();
        };
    return dialogs;
}

TimeCursors* RecordingReviewWindow::_time_cursors() const { return _plots->cursors(); }

QCPGraph* RecordingReviewWindow::_curve(Trace trace) const { return _curves[index_of(trace)]; }

QCPGraph* RecordingReviewWindow::_spectrum_curve(Trace trace) const {
    return _asd_curves[index_of(trace)];
}

// Only asks the task to stop. The loading row stays, with its button disabled, until the task
// reports its end and _on_load_finished hides it.
void RecordingReviewWindow::cancel_loading() {
    if (!_task->running()) return;
    _task->cancel();
    _cancel->setEnabled(false);
    _progress->setFormat(QStringLiteral("Cancelling…"));
}

void RecordingReviewWindow::_install_shortcuts() {
    // Open (Ctrl+O) and the guide (F1) belong to the live window and reach every window.
    for (const QKeySequence& keys :
         {QKeySequence(Qt::CTRL | Qt::Key_W), QKeySequence(Qt::Key_Escape)}) {
        connect(new QShortcut(keys, this), &QShortcut::activated, this, &QWidget::close);
    }
    // Clicks the export button of the open tab, so the array must list the buttons in the order of
    // the tabs.
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_E), this), &QShortcut::activated, this,
            [this] {
                // The tabs are hidden until a recording is shown, and until then there is nothing
                // to export.
                if (!_tab_widget->isVisible()) return;
                const std::array<PlotExportButton*, 3> buttons = {_series_export, _asd_export,
                                                                  _spectrogram->export_button()};
                // currentIndex() is -1 for a tab widget without a current page; the clamp keeps
                // the array access in range.
                buttons[static_cast<std::size_t>(std::clamp(_tab_widget->currentIndex(), 0, 2))]
                    ->click();
            });
}

// The object name selects the style sheet's rule. A change of name takes effect only when the
// style is applied again, hence the refresh. An empty text hides the label.
void RecordingReviewWindow::_show_message(const QString& text, bool error) {
    _message->setObjectName(error ? QStringLiteral("syncStatus") : QStringLiteral("controlHint"));
    _message->setProperty("warning", true);
    theme::refresh_style(_message);
    _message->setText(text);
    _message->setVisible(!text.isEmpty());
}

// Handles four outcomes: cancelled, unreadable, readable but without rows, and shown. Each one
// emits load_finished exactly once, as its last step, so that listeners find the window in its
// final state.
void RecordingReviewWindow::_on_load_finished() {
    RecordingLoadTask::Result result = _task->take_result();
    _loading_row->setVisible(false);
    if (result.cancelled) {
        _summary->setText(QStringLiteral("Not loaded."));
        _show_message(QStringLiteral("Loading was cancelled; the recording was not changed."),
                      false);
        emit load_finished();
        return;
    }
    if (!result.recording) {
        _summary->setText(QStringLiteral("Not loaded."));
        _show_message(QStringLiteral("This file cannot be reviewed. %1").arg(result.error), true);
        emit load_finished();
        return;
    }
    // The window owns the recording from here on. The other parts of result, such as the warning
    // and the session log, are still read below.
    _review = std::move(result.recording);
    QStringList notes;
    if (!result.warning.isEmpty()) notes << result.warning;
    if (result.session_log_found && !result.session_log.error.isEmpty()) {
        notes << QStringLiteral("The session log beside it was not read: %1")
                     .arg(result.session_log.error);
    }
    if (!result.session_log.warning.isEmpty()) notes << result.session_log.warning;
    if (_review->size() == 0) notes << QStringLiteral("The recording holds no rows.");
    _show_message(notes.join(QLatin1Char('\n')), false);

    const Recording& recording = _review->recording();
    if (!recording.skipped_lines.empty()) {
        // The message names the first few; the whole list the reader kept is one hover away.
        QStringList reasons;
        for (const QString& reason : recording.skip_reasons) reasons << reason;
        // The reader may keep fewer reasons than it skipped lines: with 12 skipped lines and 10
        // reasons, the last row says "and 2 more."
        if (recording.skipped_lines.size() > recording.skip_reasons.size()) {
            reasons << QStringLiteral("and %1 more.")
                           .arg(recording.skipped_lines.size() - recording.skip_reasons.size());
        }
        _message->setToolTip(reasons.join(QLatin1Char('\n')));
    }
    QStringList summary;
    summary << QStringLiteral("A %1  •  B %2").arg(recording.serial_a, recording.serial_b);
    summary << QStringLiteral("%1 rows").arg(number_format::grouped(qint64(_review->size())));
    const std::int64_t interval_ms = _review->gaps().sample_interval_ms;
    // Without a positive interval there is no rate to give, and the division would fail. An
    // interval of 20 ms reads as 50 Hz.
    if (interval_ms > 0) {
        summary << QStringLiteral("every %1 ms (%2 Hz)")
                       .arg(interval_ms)
                       .arg(number_format::general(1000.0 / double(interval_ms)));
    }
    summary << QStringLiteral("%1 gap(s)").arg(_review->gaps().starts.size());
    if (_review->size() > 0) {
        // When the first and last rows fall on one UTC day, the end is written without its date.
        const bool one_day =
            QDateTime::fromMSecsSinceEpoch(recording.utc_ms.front(), Qt::UTC).date() ==
            QDateTime::fromMSecsSinceEpoch(recording.utc_ms.back(), Qt::UTC).date();
        // chopped(4) takes the " UTC" off the start time, so that the span names it once, at its
        // end.
        summary << QStringLiteral("%1 to %2")
                       .arg(_utc_text(recording.utc_ms.front(), true).chopped(4),
                            _utc_text(recording.utc_ms.back(), !one_day));
    }
    if (result.session_log_found && result.session_log.error.isEmpty()) {
        summary << QStringLiteral("session log: %1 event(s)").arg(result.session_log.events.size());
    } else if (!result.session_log_found) {
        summary << QStringLiteral("no session log");
    }
    // Lines break between the items, never inside one.
    for (QString& item : summary) item.replace(QLatin1Char(' '), QChar(QChar::Nbsp));
    _summary->setText(summary.join(QStringLiteral("  •  ")));

    // A recording without rows stays in _review, but the tabs remain hidden. The steps below read
    // its first and last row and must not run for it.
    if (_review->size() == 0) {
        emit load_finished();
        return;
    }
    // The order counts: this sets the extent to the rows, the markers may then widen it, and
    // show_whole_recording shows the result.
    _show_recording();
    if (result.session_log_found && result.session_log.error.isEmpty()) {
        _add_markers(result.session_log);
    }
    show_whole_recording();
    // Computes the figures now instead of waiting for the timer, so that they are ready when
    // load_finished is emitted.
    refresh_span_figures();
    emit load_finished();
}

// Needs at least one row, as it reads the first row's time and UTC.
void RecordingReviewWindow::_show_recording() {
    _extent_from = _review->first_time_s();
    // At least a millisecond wide, because a recording of a single row would otherwise give a
    // range of no size, which an axis cannot show.
    _extent_to = std::max(_review->last_time_s(), _extent_from + 1e-3);
    _tab_widget->setVisible(true);
    auto* outer = static_cast<QBoxLayout*>(layout());
    // The last item of the outer layout is the empty stretch that held the side column at the
    // left. Without its share, the tabs get the whole remaining width.
    outer->setStretch(outer->count() - 1, 0);
    _show_side_of_tab();
    _plots->set_time_label(QStringLiteral("Seconds from the first row (%1)")
                               .arg(_utc_text(_review->recording().utc_ms.front(), true)));
    _redraw_overview();
    // The view gets a plain pointer while _review keeps the ownership, so the recording has to
    // stay in place as long as the view uses it.
    _spectrogram->set_recording(_review.get());
}

// Turns each log event near the rows into a dashed line through all plots and a label in the top
// one. The canvas owns these items; a Marker only points to them. The labels get their final
// places in _update_marker_labels.
void RecordingReviewWindow::_add_markers(const SessionLogRead& log) {
    QFont font = _canvas->font();
    font.setPointSizeF(MARKER_POINT_SIZE);
    QColor line_color(theme::MUTED_TEXT);
    line_color.setAlphaF(0.7);
    const double first = _review->first_time_s();
    const double last = _review->last_time_s();
    for (const SessionEvent& event : log.events) {
        const double x = _time_of_utc(event.utc_ms);
        if (x < first - MARKER_REACH_S || x > last + MARKER_REACH_S) continue;
        // An event outside the rows widens what can be shown: one 5 s before the first row moves
        // the start of the extent 5 s earlier.
        _extent_from = std::min(_extent_from, x);
        _extent_to = std::max(_extent_to, x);
        Marker marker;
        marker.x = x;
        QStringList parts = {_utc_text(event.utc_ms, false), event.event};
        if (!event.sensor.isEmpty()) parts << QStringLiteral("sensor ") + event.sensor;
        if (!event.detail.isEmpty()) parts << event.detail;
        marker.tooltip = parts.join(QStringLiteral("  •  "));
        // Each plot has its own axes and clips its own items, so one event needs a line in each of
        // them.
        for (std::size_t r = 0; r < _rects.size(); ++r) {
            auto* line = new QCPItemStraightLine(_canvas);
            line->setClipAxisRect(_rects[r]);
            for (QCPItemPosition* point : {line->point1, line->point2}) {
                point->setAxes(_rects[r]->axis(QCPAxis::atBottom),
                               _rects[r]->axis(QCPAxis::atLeft));
            }
            // Two points with the same x define an endless vertical line. Their y values only have
            // to differ and do not limit its length.
            line->point1->setCoords(x, 0.0);
            line->point2->setCoords(x, 1.0);
            line->setPen(QPen(line_color, 1.0, Qt::DashLine));
            line->setSelectable(false);
            marker.lines[r] = line;
        }
        auto* label = new QCPItemText(_canvas);
        label->setClipAxisRect(_rects[0]);
        label->position->setAxes(_rects[0]->axis(QCPAxis::atBottom),
                                 _rects[0]->axis(QCPAxis::atLeft));
        label->position->setAxisRect(_rects[0]);
        // The label follows its event in time, but its height is a share of the plot, so it stays
        // near the top when the value axis changes.
        label->position->setTypeX(QCPItemPosition::ptPlotCoords);
        label->position->setTypeY(QCPItemPosition::ptAxisRectRatio);
        label->position->setCoords(x, 0.0);
        label->setPositionAlignment(Qt::AlignLeft | Qt::AlignTop);
        QString text = event.event;
        if (text.size() > MARKER_LABEL_CHARS)
            text = text.left(MARKER_LABEL_CHARS - 1) + QStringLiteral("…");
        if (!event.sensor.isEmpty()) text += QStringLiteral(" ") + event.sensor;
        label->setText(text);
        label->setFont(font);
        label->setColor(QColor(theme::LIGHT_GRAY));
        label->setBrush(QColor(30, 30, 30, 210));
        label->setPadding(QMargins(MARKER_LABEL_PADDING_X, MARKER_LABEL_PADDING_Y,
                                   MARKER_LABEL_PADDING_X, MARKER_LABEL_PADDING_Y));
        label->setSelectable(false);
        marker.label = label;
        _marker_items.push_back(marker);
    }
    // Events of the same moment keep the log's order: a recording's start comes before the
    // sensors' set-up rows written with it.
    std::stable_sort(_marker_items.begin(), _marker_items.end(),
                     [](const Marker& x, const Marker& y) { return x.x < y.x; });
    // The extent may have grown with the events, and the overview has to cover all of it.
    _redraw_overview();
}

// Takes the row whose UTC is nearest and adds the remaining difference. With rows at 1000 and 2000
// ms that lie at 0 and 1 s, an event at 1300 ms is nearer to the first and lands at 0.3 s. It
// needs at least one row, and the binary search expects ascending UTC values.
double RecordingReviewWindow::_time_of_utc(std::int64_t utc_ms) const {
    const std::vector<std::int64_t>& utc = _review->recording().utc_ms;
    const auto after = std::lower_bound(utc.begin(), utc.end(), utc_ms);
    std::size_t row = static_cast<std::size_t>(after - utc.begin());
    // An event later than every row takes the last one, and an event exactly between two rows
    // takes the earlier.
    if (row == utc.size() ||
        (row > 0 && std::llabs(utc_ms - utc[row - 1]) <= std::llabs(utc[row] - utc_ms))) {
        row = row > 0 ? row - 1 : 0;
    }
    return _review->times_s()[row] + double(utc_ms - utc[row]) / 1000.0;
}

std::vector<std::pair<double, QString>> RecordingReviewWindow::_markers() const {
    std::vector<std::pair<double, QString>> markers;
    for (const Marker& marker : _marker_items) markers.emplace_back(marker.x, marker.label->text());
    return markers;
}

void RecordingReviewWindow::show_whole_recording() { set_visible_range(_extent_from, _extent_to); }

// Shows the span as far as the limits in _on_range_changed allow. Callers may therefore pass a
// span that is too wide, too narrow or partly outside the recording, and should ask visible_range
// for what is shown.
void RecordingReviewWindow::set_visible_range(double from_s, double to_s) {
    QCPAxis* axis = _rects[0]->axis(QCPAxis::atBottom);
    const QCPRange before = axis->range();
    axis->setRange(from_s, to_s);
    // A changed range is handled through the axis's signal; an unchanged one sends none.
    if (axis->range() == before) _on_range_changed(axis->range());
}

std::pair<double, double> RecordingReviewWindow::visible_range() const {
    const QCPRange range = _rects[0]->axis(QCPAxis::atBottom)->range();
    return {range.lower, range.upper};
}

// Every change of the time axis comes through here, whether from a drag, the wheel, the overview
// or a call. A span outside the extent is moved, not cut: with an extent of 0 to 100 s, a request
// for 90 to 110 s shows 80 to 100 s.
void RecordingReviewWindow::_on_range_changed(const QCPRange& requested) {
    // The setRange call below can report a change again. The flag keeps that report from running
    // this method a second time.
    if (_syncing_range || !_review) return;
    QCPRange range = requested;
    const double extent = _extent_to - _extent_from;
    const double interval_s = double(_review->gaps().sample_interval_ms) / 1000.0;
    // The least span is a number of sample intervals and no less than a millisecond. The extent
    // limits it in turn, so a very short recording can still be shown whole.
    const double narrowest = std::min(extent, std::max(MIN_VISIBLE_SAMPLES * interval_s, 1e-3));
    // This must come before the shifts below: a span no wider than the extent can be moved inside
    // at one end without leaving it at the other.
    if (range.size() > extent) range = QCPRange(_extent_from, _extent_to);
    if (range.size() < narrowest) {
        const double centre = range.center();
        range = QCPRange(centre - narrowest / 2.0, centre + narrowest / 2.0);
    }
    if (range.lower < _extent_from) range += _extent_from - range.lower;
    if (range.upper > _extent_to) range -= range.upper - _extent_to;
    _syncing_range = true;
    _plots->time_axis()->setRange(range);
    _syncing_range = false;
    _redraw_curves();
    // The curves follow at once, while the statistics and spectra wait for the timer, which each
    // change starts over.
    _figures_timer->start();
}

// Fetches each trace anew for the visible span, reduced to the plot's width in pixels, then fits
// the value axes and updates everything that depends on the span: the overview's shading, the
// marker labels and the span's text.
void RecordingReviewWindow::_redraw_curves() {
    if (!_review) return;
    const auto [from, to] = visible_range();
    // Stored for the afterLayout check, which calls this method again only when the size differs
    // from these values.
    _curve_columns = _rects[0]->width();
    _curve_height = _rects[2]->height();
    // Before the first layout the plot has no width yet. The canvas's width stands in for it, and
    // one column is the least.
    const int columns = std::max(1, _curve_columns > 0 ? _curve_columns : _canvas->width());
    for (const Trace trace : ReviewedRecording::TRACES) {
        const std::vector<PlotPoint> points = _review->plot_points(trace, from, to, columns);
        QCPGraph* curve = _curves[index_of(trace)];
        // The second argument says that the points are already sorted by time, which spares the
        // plot a sort at each redraw.
        curve->data()->set(graph_data(points), true);
        // Only the visible points: those just outside the edges do not count.
        std::vector<PlotPoint> inside;
        inside.reserve(points.size());
        for (const PlotPoint& point : points) {
            if (point.x >= from && point.x <= to) inside.push_back(point);
        }
        QCPAxis* value_axis = _rects[index_of(trace)]->axis(QCPAxis::atLeft);
        // The height decides the number of value ticks: 100 pixels give 3, a very low plot still
        // gets 2.
        value_axis->ticker()->setTickCount(
            std::clamp(_rects[index_of(trace)]->height() / PIXELS_PER_TICK, 2, MAX_VALUE_TICKS));
        // In a span without visible points, such as the middle of a gap, the points just outside
        // set the value range.
        axis_fit::set_values(value_axis, value_range(inside.empty() ? points : inside));
    }
    _overview_span->topLeft->setCoords(from, 0.0);
    _overview_span->bottomRight->setCoords(to, 1.0);
    // The places of the labels depend on the pixels of the new range, so they are worked out at
    // each redraw.
    _update_marker_labels();
    _update_visible_label();
    // Queued replots of one plot are merged, so several changes in one go cost a single drawing.
    _canvas->replot(QCustomPlot::rpQueuedReplot);
    _overview->replot(QCustomPlot::rpQueuedReplot);
}

// Draws the difference over the whole extent, with the plot's width as the number of columns. It
// has to run again when the extent or the width changes, but not when the visible range does.
void RecordingReviewWindow::_redraw_overview() {
    if (!_review) return;
    _overview_columns = _overview->axisRect()->width();
    const int columns = std::max(1, _overview_columns > 0 ? _overview_columns : _overview->width());
    const std::vector<PlotPoint> points =
        _review->plot_points(Trace::difference, _extent_from, _extent_to, columns);
    _overview_curve->data()->set(graph_data(points), true);
    _overview->xAxis->setRange(_extent_from, _extent_to);
    axis_fit::set_values(_overview->yAxis, value_range(points));
    _overview->replot(QCustomPlot::rpQueuedReplot);
}

void RecordingReviewWindow::_update_marker_labels() {
    // Labels of events close together stack in lanes below the plot's top edge, and one that would
    // run past the right edge ends at its line instead, so that every label is drawn whole. A label
    // that finds no free lane stays hidden; its line and tooltip remain.
    QCPAxisRect* rect = _rects[0];
    QCPAxis* x_axis = rect->axis(QCPAxis::atBottom);
    // The labels all got the same font in _add_markers, so the first one can be measured for all.
    const QFontMetrics metrics(_marker_items.empty() ? _canvas->font()
                                                     : _marker_items.front().label->font());
    // Text height, the padding above and below, and one pixel between lanes. A text height of 13
    // gives 16 pixels; in a plot 90 pixels high, the upper two thirds then hold 3 lanes.
    const int lane_height = metrics.height() + 2 * MARKER_LABEL_PADDING_Y + 1;
    // Two lanes at the least: a recording's start and the gate opening with it share a moment.
    const int lanes =
        std::clamp(int(rect->height() * MARKER_LANES_SHARE) / std::max(1, lane_height),
                   MIN_MARKER_LANES, MAX_MARKER_LANES);
    const double right = rect->left() + rect->width();
    // For each lane, the pixel from which the next label may start. Minus infinity lets the first
    // label in anywhere.
    std::vector<double> free_from(static_cast<std::size_t>(lanes),
                                  -std::numeric_limits<double>::infinity());
    // Depends on _marker_items being sorted by time, since a lane only remembers where its latest
    // label ended.
    for (Marker& marker : _marker_items) {
        const double pixel = x_axis->coordToPixel(marker.x);
        const double width =
            metrics.horizontalAdvance(marker.label->text()) + 2.0 * MARKER_LABEL_PADDING_X;
        // Half a pixel of tolerance keeps the label of an event that sits exactly on the edge, as
        // the first and last can when the whole recording is shown.
        const bool inside = pixel >= rect->left() - 0.5 && pixel <= right + 0.5;
        const bool ends_at_line = pixel + width > right;
        // With the right edge at 800, a label 50 pixels wide at 780 would reach 830, so it covers
        // 730 to 780 instead.
        const double left = ends_at_line ? pixel - width : pixel;
        int lane = -1;
        // Takes the topmost free lane. For a marker out of view the loop does not run, lane stays
        // -1 and the label is hidden.
        for (int l = 0; inside && l < lanes; ++l) {
            if (left >= free_from[static_cast<std::size_t>(l)]) {
                lane = l;
                break;
            }
        }
        marker.label->setVisible(lane >= 0);
        if (lane < 0) continue;
        free_from[static_cast<std::size_t>(lane)] = left + width + MARKER_LABEL_GAP_PX;
        marker.label->setPositionAlignment((ends_at_line ? Qt::AlignRight : Qt::AlignLeft) |
                                           Qt::AlignTop);
        // The label's height is given as a share of the plot: lane 1 with lanes of 16 pixels in a
        // plot of 160 is at 0.1.
        marker.label->position->setCoords(
            marker.x, rect->height() > 0 ? double(lane * lane_height) / rect->height() : 0.0);
    }
}

std::vector<QCPItemText*> RecordingReviewWindow::_marker_labels() const {
    std::vector<QCPItemText*> labels;
    for (const Marker& marker : _marker_items) labels.push_back(marker.label);
    return labels;
}

void RecordingReviewWindow::_update_visible_label() {
    const auto [from, to] = visible_range();
    // The rows run from begin up to but not including end, so equal values mean that the span
    // holds none.
    const auto [begin, end] = _review->rows_between(from, to);
    if (begin == end) {
        _visible_label->setText(
            QStringLiteral("Visible: %1 without rows (a gap)").arg(seconds_text(to - from)));
        return;
    }
    _visible_label->setText(QStringLiteral("Visible from %1  •  %2  •  %3 rows")
                                .arg(_utc_text(_review->recording().utc_ms[begin], true),
                                     seconds_text(to - from),
                                     number_format::grouped(qint64(end - begin))));
}

// Brings all figures up to date with the visible range, either when the timer fires or at once on
// a direct call.
void RecordingReviewWindow::refresh_span_figures() {
    if (!_review) return;
    // A direct call makes a pending timer pointless; it would only compute the same figures again.
    _figures_timer->stop();
    _compute_statistics();
    // Marked stale even when the tab is hidden, so that opening it or exporting computes the
    // spectra for this range.
    _spectra_current = false;
    if (_tab_widget->currentIndex() == 1) _compute_spectra();
    const auto [from, to] = visible_range();
    _spectrogram->set_span(from, to, _point_count->value());
}

void RecordingReviewWindow::_compute_statistics() {
    const auto [from, to] = visible_range();
    const auto [begin, end] = _review->rows_between(from, to);
    _statistics->set_statistics(_review->statistics(begin, end));
}

// Computes the three spectra over the rows in view, reports how many segments were used, and then
// refreshes the curves, the axes and the pointer's readout.
void RecordingReviewWindow::_compute_spectra() {
    if (!_review) return;
    const auto [from, to] = visible_range();
    const auto [begin, end] = _review->rows_between(from, to);
    for (const Trace trace : ReviewedRecording::TRACES) {
        _spectra[index_of(trace)] = _review->spectrum(trace, begin, end, _point_count->value());
    }
    // Has to be set before the drawing below, because _spectrum_of gives nothing while the spectra
    // count as stale.
    _spectra_current = true;
    // The status line gives the segment counts of the first trace.
    const SegmentAveragedSpectrum& first = _spectra[0];
    const int total = first.used_segments + first.skipped_segments;
    QString text = QStringLiteral("Segments of %1 rows: %2 used, %3 skipped")
                       .arg(number_format::grouped(_point_count->value()))
                       .arg(number_format::grouped(first.used_segments))
                       .arg(number_format::grouped(first.skipped_segments));
    // No segment at all means that the span is shorter than one segment: 900 rows cannot fill a
    // segment of 1024. This text replaces the counts, while the next case adds to them.
    if (total == 0) {
        text = QStringLiteral(
                   "The visible span holds fewer than %1 rows: zoom out or choose "
                   "fewer data points.")
                   .arg(number_format::grouped(_point_count->value()));
    } else if (first.used_segments == 0) {
        text += QStringLiteral("  •  every segment crosses a gap: choose fewer data points");
    }
    _segments->setText(text);
    _draw_spectra();
    // The axes are fitted after the spectra are in place. _draw_spectra alone leaves the ranges
    // untouched, so toggling the rejection curve keeps the user's zoom.
    _fit_spectrum_axis(_asd_plot->xAxis);
    _fit_spectrum_axis(_asd_plot->yAxis);
    // The readout spoke of the spectra of another span.
    _pointer->reset();
    _asd_plot->replot(QCustomPlot::rpQueuedReplot);
}

// The single way to read a spectrum for display or export. It gives nothing while the spectra are
// stale or when no segment could be used, so callers need not check either.
std::optional<Spectrum> RecordingReviewWindow::_spectrum_of(Trace trace) const {
    const SegmentAveragedSpectrum& spectrum = _spectra[index_of(trace)];
    if (!_spectra_current || spectrum.used_segments == 0) return std::nullopt;
    return spectrum.spectrum;
}

// The spacing of the frequencies is one over the duration of a segment: 1000 rows at 10 ms last 10
// s and give 0.1 Hz. Without a recording or a sample interval the result is 0.
double RecordingReviewWindow::_resolution_hz() const {
    if (!_review) return 0.0;
    const double interval_s = double(_review->gaps().sample_interval_ms) / 1000.0;
    return interval_s > 0.0 ? 1.0 / (_point_count->value() * interval_s) : 0.0;
}

// Fills the curves and the band panel from the stored spectra without computing them. A trace
// without a spectrum gets an empty curve, which removes the one drawn before.
void RecordingReviewWindow::_draw_spectra() {
    for (const Trace trace : ReviewedRecording::TRACES) {
        QVector<QCPGraphData> points;
        if (const std::optional<Spectrum> spectrum = _spectrum_of(trace)) {
            points.resize(static_cast<int>(spectrum->frequencies.size()));
            for (std::size_t k = 0; k < spectrum->frequencies.size(); ++k) {
                points[static_cast<int>(k)] =
                    QCPGraphData(spectrum->frequencies[k], spectrum->values[k]);
            }
        }
        _asd_curves[index_of(trace)]->data()->set(points, true);
    }
    const std::optional<Spectrum> a = _spectrum_of(Trace::a);
    const std::optional<Spectrum> b = _spectrum_of(Trace::b);
    const std::optional<Spectrum> difference = _spectrum_of(Trace::difference);
    // The panel works out its band figures from the same spectra as the curves, together with the
    // number of averaged segments of each trace.
    _band_noise->set_spectra(
        a, b, difference, _resolution_hz(),
        {_spectra[0].used_segments, _spectra[1].used_segments, _spectra[2].used_segments});
    spectrum_band::show_rejection(_rejection_curve, _band_noise->rejection_curve_shown(), a, b,
                                  difference);
    _draw_band();
    _asd_plot->replot(QCustomPlot::rpQueuedReplot);
}

void RecordingReviewWindow::_draw_band() {
    spectrum_band::shade(_band_rect, _band_noise->low_hz(), _band_noise->high_hz());
}

// The text ends in " UTC" in both forms. The summary in _on_load_finished cuts exactly these four
// characters, so the two must change together.
QString RecordingReviewWindow::_utc_text(std::int64_t utc_ms, bool with_date) const {
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(utc_ms, Qt::UTC);
    return time.toString(with_date ? QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")
                                   : QStringLiteral("HH:mm:ss.zzz")) +
           QStringLiteral(" UTC");
}

// Describes the row nearest to the given time, so pointing into a gap still names a row, at the
// gap's edge.
QString RecordingReviewWindow::_readout_at(double time_s) const {
    if (!_review || _review->size() == 0) return QString();
    const std::size_t row = _review->nearest_row(time_s);
    const Recording& recording = _review->recording();
    // Line numbers of the file, as the reader's messages name them: the header is line 1.
    QString text =
        QStringLiteral("Line %1  •  %2  •  device %3 ms  •  A %4 nT  •  B %5 nT  •  A − B %6 nT")
            .arg(number_format::grouped(qint64(recording.line_of(row))),
                 _utc_text(recording.utc_ms[row], false))
            .arg(recording.timestamp_ms[row])
            .arg(number_format::fixed(recording.a_nt[row], 3, true),
                 number_format::fixed(recording.b_nt[row], 3, true),
                 number_format::fixed(recording.difference_nt[row], 3, true));
    // The gradient is added only when a sensor spacing is set, as it is the difference per metre
    // of that distance.
    if (const std::optional<SensorSpacing>& spacing = _spacing->spacing()) {
        text += QStringLiteral(" = %1 nT/m")
                    .arg(number_format::fixed(spacing->gradient(recording.difference_nt[row]), 3,
                                              true));
    }
    return text;
}

// The readings come in the order of the plots: A, B, difference. Each carries the time of its row,
// which may differ a little from the time asked for. Without rows the readings stay as they were
// constructed.
CursorReadings RecordingReviewWindow::_read_cursors(double time_s) const {
    CursorReadings readings;
    if (!_review || _review->size() == 0) return readings;
    // Every row holds A and B of one device timestamp and their difference: the cursor reads
    // the pair of the nearest row.
    const std::size_t row = _review->nearest_row(time_s);
    const Recording& recording = _review->recording();
    const double time = _review->times_s()[row];
    readings[0] = CursorReading{time, recording.timestamp_ms[row], recording.a_nt[row]};
    readings[1] = CursorReading{time, recording.timestamp_ms[row], recording.b_nt[row]};
    readings[2] = CursorReading{time, recording.timestamp_ms[row], recording.difference_nt[row]};
    return readings;
}

// One range has to serve all the curves, so the spectra of the three traces are taken together.
void RecordingReviewWindow::_fit_spectrum_axis(QCPAxis* axis) {
    axis_fit::set_with_margin(
        axis, axis_fit::range_of_spectra(axis, {_spectrum_of(Trace::a), _spectrum_of(Trace::b),
                                                _spectrum_of(Trace::difference)}));
}

void RecordingReviewWindow::_on_canvas_wheel(QWheelEvent* event) {
    QCPAxisRect* rect = _canvas->axisRectAt(event->position());
    // The pointer may be between two plots, where there is nothing to zoom.
    if (rect == nullptr) return;
    // As the plot's own wheel zoom: a factor per notch of 120, about the time under the pointer.
    const double notches = event->angleDelta().y() / 120.0;
    QCPAxis* axis = rect->axis(QCPAxis::atBottom);
    // The notches are the exponent, so fast wheel steps multiply and opposite ones cancel. With a
    // zoom factor of 0.85, two notches up leave 0.7225 of the span, and two down bring it back.
    // The new range then goes through the limits of _on_range_changed.
    axis->scaleRange(std::pow(rect->rangeZoomFactor(Qt::Horizontal), notches),
                     axis->pixelToCoord(event->position().x()));
}

void RecordingReviewWindow::_on_canvas_mouse_move(QMouseEvent* event) {
    if (!_review || _review->size() == 0) return;
    // The plots share one time range, so the top plot's axis serves for a pointer over any of
    // them.
    QCPAxis* x_axis = _rects[0]->axis(QCPAxis::atBottom);
    const double x = x_axis->pixelToCoord(event->pos().x());
    _readout->setText(_readout_at(x));
    QStringList near;
    // Several markers can lie within reach of the pointer; the tooltip then gives each of them a
    // line.
    for (const Marker& marker : _marker_items) {
        if (std::abs(x_axis->coordToPixel(marker.x) - event->pos().x()) <= MARKER_HOVER_PX) {
            near << marker.tooltip;
        }
    }
    if (near.isEmpty()) {
        QToolTip::hideText();
    } else {
        QToolTip::showText(event->globalPos(), near.join(QLatin1Char('\n')), _canvas);
    }
}

// A set _overview_press_x means that a left press is under way. The move and release slots ignore
// events without it.
void RecordingReviewWindow::_on_overview_press(QMouseEvent* event) {
    if (!_review || event->button() != Qt::LeftButton) return;
    _overview_press_x = event->pos().x();
    _overview_dragging = false;
}

// Previews the new span by moving the shaded rectangle only. The plots keep their range until the
// button is released.
void RecordingReviewWindow::_on_overview_move(QMouseEvent* event) {
    if (!_overview_press_x || !(event->buttons() & Qt::LeftButton)) return;
    // Once a movement counts as a drag it stays one, even when the pointer returns close to where
    // it was pressed.
    if (std::abs(event->pos().x() - *_overview_press_x) < DRAG_THRESHOLD_PX &&
        !_overview_dragging) {
        return;
    }
    _overview_dragging = true;
    const double a = _overview->xAxis->pixelToCoord(*_overview_press_x);
    const double b = _overview->xAxis->pixelToCoord(event->pos().x());
    // The pointer may go left of the press, so the corners are ordered before they are set.
    _overview_span->topLeft->setCoords(std::min(a, b), 0.0);
    _overview_span->bottomRight->setCoords(std::max(a, b), 1.0);
    _overview->replot(QCustomPlot::rpQueuedReplot);
}

void RecordingReviewWindow::_on_overview_release(QMouseEvent* event) {
    if (!_overview_press_x) return;
    const double a = _overview->xAxis->pixelToCoord(*_overview_press_x);
    const double b = _overview->xAxis->pixelToCoord(event->pos().x());
    // Read before the state is cleared, because it decides below between a chosen span and a
    // click.
    const bool dragged = _overview_dragging;
    _overview_press_x.reset();
    _overview_dragging = false;
    if (dragged) {
        set_visible_range(std::min(a, b), std::max(a, b));
        return;
    }
    // A click moves the present span so that it is centred there.
    const auto [from, to] = visible_range();
    // With 20 to 40 s in view, a click at 100 s asks for 90 to 110 s. Near the ends of the
    // recording _on_range_changed moves the span back inside.
    const double half = (to - from) / 2.0;
    set_visible_range(b - half, b + half);
}

// Expects a loaded recording, which both exports that use it check first. The last row in view is
// end - 1, as end itself lies beyond the span.
QString RecordingReviewWindow::_span_text() const {
    const auto [from, to] = visible_range();
    const auto [begin, end] = _review->rows_between(from, to);
    if (begin == end) return QStringLiteral("no rows");
    const Recording& recording = _review->recording();
    return QStringLiteral("%1 to %2, %3, lines %4 to %5 of the file")
        .arg(_utc_text(recording.utc_ms[begin], true), _utc_text(recording.utc_ms[end - 1], true),
             seconds_text(to - from), number_format::grouped(qint64(recording.line_of(begin))),
             number_format::grouped(qint64(recording.line_of(end - 1))));
}

// Collects what an exported figure says about its data. Before a recording is loaded only the
// subject is filled, and the UTC span is left out when no rows are in view.
FigureFacts RecordingReviewWindow::_figure_facts(const QString& subject) const {
    FigureFacts facts;
    facts.subject = subject;
    if (!_review) return facts;
    const Recording& recording = _review->recording();
    facts.serial_a = recording.serial_a;
    facts.serial_b = recording.serial_b;
    const auto [from, to] = visible_range();
    const auto [begin, end] = _review->rows_between(from, to);
    if (begin < end) {
        facts.utc_span =
            plot_export::utc_span_text(recording.utc_ms[begin], recording.utc_ms[end - 1]);
    }
    facts.data_rate = plot_export::data_rate_text(double(_review->gaps().sample_interval_ms));
    return facts;
}

// Returns a text when no recording is loaded, and otherwise what write_file returns. The span's
// UTC, device times and file lines are filled only when rows are in view.
std::optional<QString> RecordingReviewWindow::_export_band_noise(const QString& path) {
    if (!_review) return QStringLiteral("No recording is loaded.");
    // An export can come before the timer has fired or while the spectra are stale for another
    // reason. Computing them here keeps the file in step with the span it names.
    if (!_spectra_current) _compute_spectra();
    measurement_export::BandNoiseInfo info;
    info.source = QStringLiteral("recording %1").arg(QFileInfo(_path).fileName());
    info.low_hz = _band_noise->low_hz();
    info.high_hz = _band_noise->high_hz();
    info.resolution_hz = _band_noise->resolution_hz();
    info.point_count = _point_count->value();
    info.averaging_counts = _band_noise->averaging_counts();
    const auto [from, to] = visible_range();
    const auto [begin, end] = _review->rows_between(from, to);
    if (begin < end) {
        const Recording& recording = _review->recording();
        const auto utc = [&recording](std::size_t row) {
            return csv_text::utc_time(
                QDateTime::fromMSecsSinceEpoch(recording.utc_ms[row], Qt::UTC));
        };
        info.span_utc = QStringLiteral("%1 to %2").arg(utc(begin), utc(end - 1));
        info.span_device_ms = QStringLiteral("%1 to %2")
                                  .arg(recording.timestamp_ms[begin])
                                  .arg(recording.timestamp_ms[end - 1]);
        info.span_file_lines = QStringLiteral("%1 to %2")
                                   .arg(recording.line_of(begin))
                                   .arg(recording.line_of(end - 1));
    }
    info.exported_utc = QDateTime::currentDateTimeUtc();
    info.serial_a = _review->recording().serial_a;
    info.serial_b = _review->recording().serial_b;
    info.spacing = _spacing->spacing();
    return measurement_export::write_file(
        path, measurement_export::band_noise_csv(_band_noise->band_figures(),
                                                 _band_noise->rejection_db(), info));
}

std::optional<QString> RecordingReviewWindow::_export_spectrum(const QString& path) {
    if (!_review) return QStringLiteral("No recording is loaded.");
    // As for the band noise: the spectra must belong to the present span, because _span_text
    // writes that span into the source line.
    if (!_spectra_current) _compute_spectra();
    measurement_export::SpectrumInfo info;
    info.source = QStringLiteral("recording %1, %2").arg(QFileInfo(_path).fileName(), _span_text());
    info.resolution_hz = _resolution_hz();
    info.point_count = _point_count->value();
    info.averaging_counts = {_spectra[0].used_segments, _spectra[1].used_segments,
                             _spectra[2].used_segments};
    // Without a known interval the field keeps its initial value, instead of stating an interval
    // of 0 ms.
    if (_review->gaps().sample_interval_ms > 0) {
        info.sample_interval_ms = double(_review->gaps().sample_interval_ms);
    }
    info.exported_utc = QDateTime::currentDateTimeUtc();
    info.serial_a = _review->recording().serial_a;
    info.serial_b = _review->recording().serial_b;
    return measurement_export::write_file(
        path, measurement_export::spectrum_csv(_spectrum_of(Trace::a), _spectrum_of(Trace::b),
                                               _spectrum_of(Trace::difference), info));
}

// Computes the statistics afresh from the rows in view instead of taking them from the strip,
// which lags behind the range until the timer fires.
std::optional<QString> RecordingReviewWindow::_export_statistics(const QString& path) const {
    if (!_review) return QStringLiteral("No recording is loaded.");
    const auto [from, to] = visible_range();
    const auto [begin, end] = _review->rows_between(from, to);
    measurement_export::StatisticsInfo info;
    info.source = QStringLiteral("recording %1").arg(QFileInfo(_path).fileName());
    info.span = _span_text();
    info.exported_utc = QDateTime::currentDateTimeUtc();
    info.serial_a = _review->recording().serial_a;
    info.serial_b = _review->recording().serial_b;
    info.spacing = _spacing->spacing();
    return measurement_export::write_file(
        path, measurement_export::statistics_text(_review->statistics(begin, end), info));
}

// Hands over the visible rows as indexes, so the file holds the recording's own rows and not the
// reduced points of the curves.
std::optional<QString> RecordingReviewWindow::_export_samples(const QString& path) const {
    if (!_review) return QStringLiteral("No recording is loaded.");
    const auto [from, to] = visible_range();
    const auto [begin, end] = _review->rows_between(from, to);
    return measurement_export::write_samples_csv(path, _review->recording(), begin, end,
                                                 _spacing->spacing());
}

// Changes only how the ticks are chosen and labelled. The axes go on counting seconds from the
// first row, so the visible range, the cursors and the markers need no conversion.
void RecordingReviewWindow::_set_utc_axis(bool utc) {
    // The two conversions are inverse to each other: one gives the UTC of a place on the axis, the
    // other finds the place of a round UTC value. Both look at _review when they are called and
    // give nothing without a recording.
    const auto utc_at = [this](double time_s) -> std::optional<double> {
        if (!_review) return std::nullopt;
        return recording_utc::utc_at(_review->times_s(), _review->recording().utc_ms, time_s);
    };
    const auto time_at = [this](double utc_s) -> std::optional<double> {
        if (!_review) return std::nullopt;
        return recording_utc::time_at(_review->times_s(), _review->recording().utc_ms, utc_s);
    };
    QCPAxis* labelled = _rects[2]->axis(QCPAxis::atBottom);
    // Plain tickers by default, so that clearing the box brings back ordinary labels in seconds.
    QSharedPointer<QCPAxisTicker> ticker(new QCPAxisTicker);
    QSharedPointer<QCPAxisTicker> overview_ticker(new QCPAxisTicker);
    if (utc) {
        ticker.reset(new UtcAxisTicker(labelled, utc_at, time_at));
        // The strip is one line of labels high; the plots' axis below it names the dates.
        overview_ticker.reset(new UtcAxisTicker(_overview->xAxis, utc_at, time_at, false));
    }
    // The three plots share one ticker, so their ticks and grid lines stay in line. The overview
    // shows another range and needs its own.
    for (QCPAxisRect* rect : _rects) rect->axis(QCPAxis::atBottom)->setTicker(ticker);
    _overview->xAxis->setTicker(overview_ticker);
    labelled->setLabel(utc ? QStringLiteral("UTC of the rows (host clock when written)")
                           : QStringLiteral("Seconds from the first row"));
    _canvas->replot(QCustomPlot::rpQueuedReplot);
    _overview->replot(QCustomPlot::rpQueuedReplot);
}
