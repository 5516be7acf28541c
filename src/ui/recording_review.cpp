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
#include <QShortcut>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <limits>

#include "band_noise.h"
#include "band_noise_panel.h"
#include "csv_text.h"
#include "measurement_export.h"
#include "number_format.h"
#include "path_label.h"
#include "session_log.h"
#include "statistics_strip.h"
#include "theme.h"
#include "wrapping_label.h"

namespace {

using Trace = ReviewedRecording::Trace;

constexpr char PLOT_BACKGROUND[] = "#1E1E1E";
constexpr double GRID_OPACITY = 0.22;
constexpr double TICK_POINT_SIZE = 8.5;
constexpr double MARKER_POINT_SIZE = 8.0;
constexpr double CURVE_WIDTH = 1.3;
// Fraction of the data's span left free above and below a curve.
constexpr double VALUE_PADDING = 0.05;
// Half-height of the value range around a flat curve, nT.
constexpr double FLAT_RANGE_HALF_NT = 0.5;
constexpr double LOG_RANGE_PADDING = 0.02;
constexpr int TICK_PRECISION = 10;
constexpr int OVERVIEW_HEIGHT_PX = 58;
// The bottom plot also holds the time axis's labels: more height keeps its data area like the
// others'.
constexpr double BOTTOM_ROW_STRETCH = 1.3;
// Vertical pixels per value tick, so that short plots do not crowd their labels.
constexpr int PIXELS_PER_TICK = 30;
constexpr int MAX_VALUE_TICKS = 6;
constexpr int RIGHT_MARGIN_PX = 18;
// A press that moves less than this is a click, not a drag.
constexpr int DRAG_THRESHOLD_PX = 4;
// How near the mouse must come to a marker for its tooltip.
constexpr int MARKER_HOVER_PX = 4;
constexpr int MARKER_LABEL_GAP_PX = 6;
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
constexpr int PROGRESS_STEPS = 1000;
constexpr char PROGRESS_STYLE[] =
    "QProgressBar { background-color: #303134; color: #EEEFF0; border: 1px solid #737478; "
    "border-radius: 4px; text-align: center; min-height: 22px; }"
    "QProgressBar::chunk { background-color: #FAA519; border-radius: 3px; }";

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

void style_axis(QCPAxis* axis, double point_size) {
    const QColor text(theme::MUTED_TEXT);
    QColor grid_color = text;
    grid_color.setAlphaF(GRID_OPACITY);
    QFont font = axis->tickLabelFont();
    font.setPointSizeF(point_size);
    axis->setBasePen(QPen(text));
    axis->setTickPen(QPen(text));
    axis->setSubTickPen(QPen(text));
    axis->setTickLabelColor(text);
    axis->setTickLabelFont(font);
    axis->setLabelColor(QColor(theme::LIGHT_GRAY));
    axis->setLabelFont(font);
    axis->grid()->setVisible(true);
    axis->grid()->setPen(QPen(grid_color, 0));
    axis->grid()->setZeroLinePen(QPen(grid_color, 0));
    axis->grid()->setSubGridVisible(false);
}

void set_log_scale(QCPAxis* axis, bool logarithmic) {
    if (logarithmic) {
        axis->setScaleType(QCPAxis::stLogarithmic);
        axis->setTicker(QSharedPointer<QCPAxisTickerLog>(new QCPAxisTickerLog));
    } else {
        axis->setScaleType(QCPAxis::stLinear);
        axis->setTicker(QSharedPointer<QCPAxisTicker>(new QCPAxisTicker));
    }
}

QVector<QCPGraphData> graph_data(const std::vector<PlotPoint>& points) {
    QVector<QCPGraphData> data(static_cast<int>(points.size()));
    for (std::size_t i = 0; i < points.size(); ++i) {
        data[static_cast<int>(i)] = QCPGraphData(points[i].x, points[i].y);
    }
    return data;
}

// Fits a value axis to the finite values of points with a margin; leaves it without any.
void fit_values(QCPAxis* axis, const std::vector<PlotPoint>& points) {
    double low = std::numeric_limits<double>::infinity();
    double high = -low;
    for (const PlotPoint& point : points) {
        if (!std::isfinite(point.y)) continue;
        low = std::min(low, point.y);
        high = std::max(high, point.y);
    }
    if (!(low <= high)) return;
    if (high - low <= 0.0) {
        axis->setRange(low - FLAT_RANGE_HALF_NT, high + FLAT_RANGE_HALF_NT);
        return;
    }
    const double margin = (high - low) * VALUE_PADDING;
    axis->setRange(low - margin, high + margin);
}

// Fits an axis to the data of curves (keys or values), with a margin that suits its scale.
void fit_axis(QCPAxis* axis, const std::vector<QCPGraph*>& curves) {
    const bool logarithmic = axis->scaleType() == QCPAxis::stLogarithmic;
    const QCP::SignDomain domain = logarithmic ? QCP::sdPositive : QCP::sdBoth;
    const bool keys = axis->orientation() == Qt::Horizontal;
    bool any = false;
    QCPRange total;
    for (QCPGraph* curve : curves) {
        if (!curve->visible()) continue;
        bool found = false;
        const QCPRange range =
            keys ? curve->getKeyRange(found, domain) : curve->getValueRange(found, domain);
        if (!found) continue;
        if (any) {
            total.expand(range);
        } else {
            total = range;
            any = true;
        }
    }
    if (!any) return;
    if (logarithmic) {
        if (total.upper <= total.lower) {
            total.lower /= 2.0;
            total.upper *= 2.0;
        }
        const double factor = std::pow(total.upper / total.lower, LOG_RANGE_PADDING);
        axis->setRange(total.lower / factor, total.upper * factor);
        return;
    }
    if (total.upper <= total.lower) {
        total.lower -= 0.5;
        total.upper += 0.5;
    }
    const double margin = total.size() * LOG_RANGE_PADDING;
    axis->setRange(total.lower - margin, total.upper + margin);
}

QString readout_hint() {
    return QStringLiteral(
        "Point at the plots to read the nearest row  •  wheel: zoom  •  drag: "
        "pan  •  overview: drag to choose a span");
}

QString seconds_text(double seconds) {
    return number_format::fixed(seconds, 3, true) + QStringLiteral(" s");
}

}  // namespace

RecordingReviewWindow::RecordingReviewWindow(const QString& path, QWidget* parent)
    : QWidget(parent, Qt::Window), _path(path) {
    setObjectName(QStringLiteral("mainBackground"));
    setAttribute(Qt::WA_StyledBackground);
    setWindowTitle(QStringLiteral("Recording review — %1").arg(QFileInfo(path).fileName()));
    setMinimumSize(MINIMUM_WIDTH, MINIMUM_HEIGHT);
    resize(INITIAL_WIDTH, INITIAL_HEIGHT);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 12, 14, 12);
    layout->setSpacing(8);

    auto* header = new QFrame(this);
    header->setObjectName(QStringLiteral("recordingHeader"));
    auto* header_layout = new QVBoxLayout(header);
    header_layout->setContentsMargins(12, 8, 12, 8);
    header_layout->setSpacing(3);
    auto* title_row = new QHBoxLayout;
    auto* title = new QLabel(QStringLiteral("RECORDING REVIEW"), header);
    title->setObjectName(QStringLiteral("plotTitle"));
    title_row->addWidget(title);
    title_row->addSpacing(10);
    _path_label = new PathLabel(header);
    _path_label->setObjectName(QStringLiteral("savedPathLabel"));
    _path_label->set_path(QString(), QDir::toNativeSeparators(path));
    title_row->addWidget(_path_label, 1);
    header_layout->addLayout(title_row);
    _summary = new QLabel(QStringLiteral("Reading the recording…"), header);
    _summary->setObjectName(QStringLiteral("detailLabel"));
    _summary->setWordWrap(true);
    header_layout->addWidget(_summary);
    layout->addWidget(header);

    _loading_row = new QWidget(this);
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
    layout->addWidget(_loading_row);

    _message = new QLabel(this);
    _message->setWordWrap(true);
    _message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    _message->setVisible(false);
    layout->addWidget(_message);

    _tab_widget = new QTabWidget(this);
    _tab_widget->setObjectName(QStringLiteral("plotTabs"));
    // Tabs are sized with the tab bar's font but drawn bold by the style sheet.
    _tab_widget->tabBar()->ensurePolished();
    QFont tab_font = _tab_widget->tabBar()->font();
    tab_font.setBold(true);
    _tab_widget->tabBar()->setFont(tab_font);
    _tab_widget->addTab(_build_series_tab(), QStringLiteral("TIME SERIES"));
    _tab_widget->addTab(_build_spectrum_tab(), QStringLiteral("SPECTRUM"));
    _tab_widget->setVisible(false);
    layout->addWidget(_tab_widget, 1);
    // Holds the header at the top while there is nothing to show below it.
    layout->addStretch(1);

    _install_shortcuts();

    _figures_timer = new QTimer(this);
    _figures_timer->setSingleShot(true);
    _figures_timer->setInterval(FIGURES_DELAY_MS);
    connect(_figures_timer, &QTimer::timeout, this, &RecordingReviewWindow::refresh_span_figures);
    connect(_tab_widget, &QTabWidget::currentChanged, this, [this] {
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
    _task->start(path);
}

RecordingReviewWindow::~RecordingReviewWindow() {
    // The task, a child, waits for its thread; it need not read the rest of the file first.
    _task->cancel();
}

QWidget* RecordingReviewWindow::_build_series_tab() {
    auto* tab = new QFrame;
    tab->setObjectName(QStringLiteral("plotCard"));
    auto* layout = new QVBoxLayout(tab);
    layout->setContentsMargins(12, 9, 12, 10);
    layout->setSpacing(6);

    auto* toolbar = new QHBoxLayout;
    _visible_label = new WrappingLabel(QString(), tab);
    _visible_label->setObjectName(QStringLiteral("timestampMetric"));
    toolbar->addWidget(_visible_label, 1);
    auto* whole = new QPushButton(QStringLiteral("WHOLE RECORDING"), tab);
    whole->setObjectName(QStringLiteral("secondaryButton"));
    whole->setToolTip(QStringLiteral("Show the whole recording"));
    connect(whole, &QPushButton::clicked, this, &RecordingReviewWindow::show_whole_recording);
    toolbar->addWidget(whole);
    layout->addLayout(toolbar);

    _overview = new QCustomPlot(tab);
    _overview->setFixedHeight(OVERVIEW_HEIGHT_PX);
    _overview->setBackground(QColor(QLatin1String(PLOT_BACKGROUND)));
    _overview->setInteractions(QCP::Interactions());
    _overview->setContextMenuPolicy(Qt::NoContextMenu);
    _overview->setCursor(Qt::CrossCursor);
    _overview->setToolTip(
        QStringLiteral("A − B over the whole recording: drag across it to "
                       "choose a span, click to move the view there"));
    style_axis(_overview->xAxis, TICK_POINT_SIZE - 0.5);
    style_axis(_overview->yAxis, TICK_POINT_SIZE - 0.5);
    _overview->xAxis->setNumberFormat(QStringLiteral("g"));
    _overview->xAxis->setNumberPrecision(TICK_PRECISION);
    _overview->yAxis->setTickLabels(false);
    _overview->yAxis->setTicks(false);
    _overview->yAxis->grid()->setVisible(false);
    _overview->axisRect()->setAutoMargins(QCP::msLeft | QCP::msBottom);
    _overview->axisRect()->setMargins(QMargins(0, 4, RIGHT_MARGIN_PX, 0));
    _overview_curve = _overview->addGraph();
    _overview_curve->setPen(QPen(QColor(theme::DIFFERENCE_GREEN), 1.0));
    _overview_curve->setAdaptiveSampling(false);
    _overview_span = new QCPItemRect(_overview);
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
    connect(_overview, &QCustomPlot::afterLayout, this, [this] {
        if (_review && _overview->axisRect()->width() != _overview_columns) _redraw_overview();
    });
    layout->addWidget(_overview);

    _canvas = new QCustomPlot(tab);
    _canvas->setBackground(QColor(QLatin1String(PLOT_BACKGROUND)));
    _canvas->setAttribute(Qt::WA_OpaquePaintEvent);
    _canvas->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    _canvas->setPlottingHint(QCP::phFastPolylines, true);
    _canvas->setContextMenuPolicy(Qt::NoContextMenu);
    _canvas->setMouseTracking(true);
    _canvas->plotLayout()->clear();
    _canvas->plotLayout()->setRowSpacing(4);
    auto* margins = new QCPMarginGroup(_canvas);
    for (const Trace trace : ReviewedRecording::TRACES) {
        QCPAxisRect* rect = _add_trace_rect(static_cast<int>(index_of(trace)), trace);
        rect->setMarginGroup(QCP::msLeft | QCP::msRight, margins);
        _rects[index_of(trace)] = rect;
    }
    _canvas->plotLayout()->setRowStretchFactor(2, BOTTOM_ROW_STRETCH);
    _rects[0]->axis(QCPAxis::atBottom)->setTickLabels(false);
    _rects[1]->axis(QCPAxis::atBottom)->setTickLabels(false);
    _rects[2]->axis(QCPAxis::atBottom)->setLabel(QStringLiteral("Seconds from the first row"));
    connect(_canvas, &QCustomPlot::mouseMove, this, &RecordingReviewWindow::_on_canvas_mouse_move);
    connect(_canvas, &QCustomPlot::afterLayout, this, [this] {
        // A new width needs other columns, a new height other value ticks.
        if (_review &&
            (_rects[0]->width() != _curve_columns || _rects[2]->height() != _curve_height)) {
            _redraw_curves();
        }
    });
    layout->addWidget(_canvas, 1);

    _readout = new WrappingLabel(readout_hint(), tab);
    _readout->setObjectName(QStringLiteral("cursorReadout"));
    layout->addWidget(_readout);

    _statistics = new StatisticsStrip(tab);
    _statistics->set_caption(QStringLiteral("VISIBLE SPAN"));
    layout->addWidget(_statistics);

    const QFileInfo info(_path);
    const QString stem = QDir(info.absolutePath()).filePath(info.completeBaseName());
    _series_export = new PlotExportButton(_canvas, stem + QStringLiteral("_time_series"), tab);
    _series_export->add_file_entry(
        QStringLiteral("Statistics text…"), stem + QStringLiteral("_statistics.txt"),
        QStringLiteral("Text file (*.txt)"),
        [this](const QString& file) { return _export_statistics(file); });
    _series_export->add_file_entry(QStringLiteral("Visible samples CSV…"),
                                   stem + QStringLiteral("_samples.csv"),
                                   QStringLiteral("CSV file (*.csv)"),
                                   [this](const QString& file) { return _export_samples(file); });
    toolbar->addWidget(_series_export);
    _series_export->set_dialogs(_guarded(_series_export->dialogs()));
    return tab;
}

QCPAxisRect* RecordingReviewWindow::_add_trace_rect(int row, Trace trace) {
    auto* rect = new QCPAxisRect(_canvas, true);
    _canvas->plotLayout()->addElement(row, 0, rect);
    QCPAxis* x_axis = rect->axis(QCPAxis::atBottom);
    QCPAxis* y_axis = rect->axis(QCPAxis::atLeft);
    // Room for the last time tick's label, which is centred on the right edge.
    rect->setMinimumMargins(QMargins(0, 0, RIGHT_MARGIN_PX, 0));
    rect->setRangeDrag(Qt::Horizontal);
    rect->setRangeZoom(Qt::Horizontal);
    rect->setRangeDragAxes(x_axis, y_axis);
    rect->setRangeZoomAxes(x_axis, y_axis);
    style_axis(x_axis, TICK_POINT_SIZE);
    style_axis(y_axis, TICK_POINT_SIZE);
    x_axis->setNumberFormat(QStringLiteral("g"));
    x_axis->setNumberPrecision(TICK_PRECISION);
    y_axis->setNumberFormat(QStringLiteral("g"));
    y_axis->setNumberPrecision(TICK_PRECISION);
    y_axis->setLabel(trace_name(trace) + QStringLiteral(" (nT)"));
    y_axis->setLabelColor(QColor(trace_color(trace)));

    QCPGraph* curve = _canvas->addGraph(x_axis, y_axis);
    curve->setPen(QPen(QColor(trace_color(trace)), CURVE_WIDTH));
    curve->setLineStyle(QCPGraph::lsLine);
    // The points are already one (min, max) pair per pixel column.
    curve->setAdaptiveSampling(false);
    _curves[index_of(trace)] = curve;
    connect(x_axis, QOverload<const QCPRange&>::of(&QCPAxis::rangeChanged), this,
            [this, x_axis] { _on_range_changed(x_axis); });
    return rect;
}

QWidget* RecordingReviewWindow::_build_spectrum_tab() {
    auto* tab = new QFrame;
    tab->setObjectName(QStringLiteral("plotCard"));
    auto* layout = new QVBoxLayout(tab);
    layout->setContentsMargins(12, 9, 12, 10);
    layout->setSpacing(6);

    auto* toolbar = new QHBoxLayout;
    auto* title = new WrappingLabel(QStringLiteral("SPECTRUM OF THE VISIBLE SPAN"), tab);
    title->setObjectName(QStringLiteral("plotTitle"));
    toolbar->addWidget(title, 1);
    toolbar->addWidget(new QLabel(QStringLiteral("Data points"), tab));
    _point_count = new QSpinBox(tab);
    _point_count->setRange(MIN_POINT_COUNT, MAX_POINT_COUNT);
    _point_count->setSingleStep(POINT_COUNT_STEP);
    _point_count->setValue(DEFAULT_POINT_COUNT);
    _point_count->setKeyboardTracking(false);
    _point_count->setToolTip(QStringLiteral("Rows per segment; each segment gives one spectrum"));
    toolbar->addWidget(_point_count);
    _log_x = new QCheckBox(QStringLiteral("LOG X"), tab);
    _log_x->setToolTip(QStringLiteral("Logarithmic frequency axis"));
    toolbar->addWidget(_log_x);
    layout->addLayout(toolbar);

    _segments = new QLabel(tab);
    _segments->setObjectName(QStringLiteral("asdStatus"));
    layout->addWidget(_segments);
    auto* note = new QLabel(
        QStringLiteral("Each curve averages, in power, the spectra of consecutive non-overlapping "
                       "segments of the chosen number of rows in the visible span; a segment that "
                       "crosses a gap or holds an invalid sample is skipped, and a remainder "
                       "shorter than a segment is left out. The live ASD view instead averages a "
                       "spectrum of its latest samples every 250 ms, so its segments overlap."),
        tab);
    note->setObjectName(QStringLiteral("controlHint"));
    note->setWordWrap(true);
    layout->addWidget(note);

    _band_noise = new BandNoisePanel(tab);
    layout->addWidget(_band_noise);

    _asd_plot = new QCustomPlot(tab);
    _asd_plot->setBackground(QColor(QLatin1String(PLOT_BACKGROUND)));
    _asd_plot->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    _asd_plot->setPlottingHint(QCP::phFastPolylines, true);
    _asd_plot->setContextMenuPolicy(Qt::NoContextMenu);
    style_axis(_asd_plot->xAxis, TICK_POINT_SIZE);
    style_axis(_asd_plot->yAxis, TICK_POINT_SIZE);
    style_axis(_asd_plot->yAxis2, TICK_POINT_SIZE);
    _asd_plot->xAxis->setLabel(QStringLiteral("Frequency (Hz)"));
    _asd_plot->yAxis->setLabel(QStringLiteral("ASD (nT/√Hz)"));
    _asd_plot->yAxis2->setLabel(QStringLiteral("Rejection (dB)"));
    _asd_plot->yAxis2->grid()->setVisible(false);
    set_log_scale(_asd_plot->yAxis, true);
    _asd_plot->yAxis->setNumberFormat(QStringLiteral("eb"));
    _asd_plot->yAxis->setNumberPrecision(0);
    _asd_plot->xAxis->setRange(0.0, 1.0);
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
    _rejection_curve = _asd_plot->addGraph(_asd_plot->xAxis, _asd_plot->yAxis2);
    _rejection_curve->setPen(QPen(QColor(theme::LIGHT_GRAY), 1.0, Qt::DashLine));
    _rejection_curve->setName(QStringLiteral("Rejection (dB, right axis)"));
    _rejection_curve->setVisible(false);
    _rejection_curve->removeFromLegend();
    _band_rect = new QCPItemRect(_asd_plot);
    for (QCPItemPosition* corner : {_band_rect->topLeft, _band_rect->bottomRight}) {
        corner->setTypeX(QCPItemPosition::ptPlotCoords);
        corner->setTypeY(QCPItemPosition::ptAxisRectRatio);
    }
    QColor band_fill(theme::GOLDEN_ROD);
    band_fill.setAlpha(38);
    _band_rect->setBrush(band_fill);
    _band_rect->setPen(Qt::NoPen);
    _band_rect->setSelectable(false);
    _band_rect->setLayer(QStringLiteral("background"));
    layout->addWidget(_asd_plot, 1);

    const QFileInfo info(_path);
    const QString stem = QDir(info.absolutePath()).filePath(info.completeBaseName());
    _asd_export = new PlotExportButton(_asd_plot, stem + QStringLiteral("_spectrum"), tab);
    _asd_export->add_file_entry(QStringLiteral("Spectrum CSV…"),
                                stem + QStringLiteral("_spectrum.csv"),
                                QStringLiteral("CSV file (*.csv)"),
                                [this](const QString& file) { return _export_spectrum(file); });
    _asd_export->add_file_entry(QStringLiteral("Band noise CSV…"),
                                stem + QStringLiteral("_band_noise.csv"),
                                QStringLiteral("CSV file (*.csv)"),
                                [this](const QString& file) { return _export_band_noise(file); });
    toolbar->addWidget(_asd_export);
    _asd_export->set_dialogs(_guarded(_asd_export->dialogs()));

    connect(_point_count, QOverload<int>::of(&QSpinBox::valueChanged), this, [this] {
        _spectra_current = false;
        if (_tab_widget->currentIndex() == 1) _compute_spectra();
    });
    connect(_log_x, &QCheckBox::toggled, this, [this](bool logarithmic) {
        set_log_scale(_asd_plot->xAxis, logarithmic);
        _asd_plot->xAxis->setNumberFormat(QStringLiteral("g"));
        fit_axis(_asd_plot->xAxis, {_asd_curves[0], _asd_curves[1], _asd_curves[2]});
        _asd_plot->replot(QCustomPlot::rpQueuedReplot);
    });
    connect(_band_noise, &BandNoisePanel::band_changed, this, [this] {
        _draw_band();
        _asd_plot->replot(QCustomPlot::rpQueuedReplot);
    });
    connect(_band_noise, &BandNoisePanel::rejection_curve_toggled, this,
            [this] { _draw_spectra(); });
    _draw_band();
    return tab;
}

bool RecordingReviewWindow::loading() const { return _task->running(); }

void RecordingReviewWindow::set_export_dialogs(const ExportDialogs& dialogs) {
    _series_export->set_dialogs(_guarded(dialogs));
    _asd_export->set_dialogs(_guarded(dialogs));
}

ExportDialogs RecordingReviewWindow::_guarded(ExportDialogs dialogs) const {
    const QString recording = QFileInfo(_path).absoluteFilePath();
    const QString session_log = QFileInfo(SessionLog::path_for(_path)).absoluteFilePath();
    dialogs.choose_path =
        [recording, session_log, choose = dialogs.choose_path, show_error = dialogs.show_error](
            const QString& caption, const QString& default_name, const QString& filter) {
            const QString path = choose ? choose(caption, default_name, filter) : QString();
            const QString chosen = path.isEmpty() ? QString() : QFileInfo(path).absoluteFilePath();
            if (chosen != recording && chosen != session_log) return path;
            if (show_error) {
                show_error(QStringLiteral("%1 belongs to the recording under review, which this "
                                          "window never changes. Choose another name.")
                               .arg(QDir::toNativeSeparators(path)));
            }
            return QString();
        };
    return dialogs;
}

QCPGraph* RecordingReviewWindow::_curve(Trace trace) const { return _curves[index_of(trace)]; }

QCPGraph* RecordingReviewWindow::_spectrum_curve(Trace trace) const {
    return _asd_curves[index_of(trace)];
}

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
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_E), this), &QShortcut::activated, this,
            [this] {
                if (!_tab_widget->isVisible()) return;
                (_tab_widget->currentIndex() == 0 ? _series_export : _asd_export)->click();
            });
}

void RecordingReviewWindow::_show_message(const QString& text, bool error) {
    _message->setObjectName(error ? QStringLiteral("syncStatus") : QStringLiteral("controlHint"));
    _message->setProperty("warning", true);
    theme::refresh_style(_message);
    _message->setText(text);
    _message->setVisible(!text.isEmpty());
}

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
    if (interval_ms > 0) {
        summary << QStringLiteral("every %1 ms (%2 Hz)")
                       .arg(interval_ms)
                       .arg(number_format::general(1000.0 / double(interval_ms)));
    }
    summary << QStringLiteral("%1 gap(s)").arg(_review->gaps().starts.size());
    if (_review->size() > 0) {
        const bool one_day =
            QDateTime::fromMSecsSinceEpoch(recording.utc_ms.front(), Qt::UTC).date() ==
            QDateTime::fromMSecsSinceEpoch(recording.utc_ms.back(), Qt::UTC).date();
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

    if (_review->size() == 0) {
        emit load_finished();
        return;
    }
    _show_recording();
    if (result.session_log_found && result.session_log.error.isEmpty()) {
        _add_markers(result.session_log);
    }
    show_whole_recording();
    refresh_span_figures();
    emit load_finished();
}

void RecordingReviewWindow::_show_recording() {
    _extent_from = _review->first_time_s();
    _extent_to = std::max(_review->last_time_s(), _extent_from + 1e-3);
    _tab_widget->setVisible(true);
    auto* outer = static_cast<QVBoxLayout*>(layout());
    outer->setStretch(outer->count() - 1, 0);
    _rects[2]
        ->axis(QCPAxis::atBottom)
        ->setLabel(QStringLiteral("Seconds from the first row (%1)")
                       .arg(_utc_text(_review->recording().utc_ms.front(), true)));
    _redraw_overview();
}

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
        _extent_from = std::min(_extent_from, x);
        _extent_to = std::max(_extent_to, x);
        Marker marker;
        marker.x = x;
        QStringList parts = {_utc_text(event.utc_ms, false), event.event};
        if (!event.sensor.isEmpty()) parts << QStringLiteral("sensor ") + event.sensor;
        if (!event.detail.isEmpty()) parts << event.detail;
        marker.tooltip = parts.join(QStringLiteral("  •  "));
        for (std::size_t r = 0; r < _rects.size(); ++r) {
            auto* line = new QCPItemStraightLine(_canvas);
            line->setClipAxisRect(_rects[r]);
            for (QCPItemPosition* point : {line->point1, line->point2}) {
                point->setAxes(_rects[r]->axis(QCPAxis::atBottom),
                               _rects[r]->axis(QCPAxis::atLeft));
            }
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
    _redraw_overview();
}

double RecordingReviewWindow::_time_of_utc(std::int64_t utc_ms) const {
    const std::vector<std::int64_t>& utc = _review->recording().utc_ms;
    const auto after = std::lower_bound(utc.begin(), utc.end(), utc_ms);
    std::size_t row = static_cast<std::size_t>(after - utc.begin());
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

void RecordingReviewWindow::set_visible_range(double from_s, double to_s) {
    QCPAxis* axis = _rects[0]->axis(QCPAxis::atBottom);
    const QCPRange before = axis->range();
    axis->setRange(from_s, to_s);
    // A changed range is handled through the axis's signal; an unchanged one sends none.
    if (axis->range() == before) _on_range_changed(axis);
}

std::pair<double, double> RecordingReviewWindow::visible_range() const {
    const QCPRange range = _rects[0]->axis(QCPAxis::atBottom)->range();
    return {range.lower, range.upper};
}

void RecordingReviewWindow::_on_range_changed(QCPAxis* source) {
    if (_syncing_range || !_review) return;
    QCPRange range = source->range();
    const double extent = _extent_to - _extent_from;
    const double interval_s = double(_review->gaps().sample_interval_ms) / 1000.0;
    const double narrowest = std::min(extent, std::max(MIN_VISIBLE_SAMPLES * interval_s, 1e-3));
    if (range.size() > extent) range = QCPRange(_extent_from, _extent_to);
    if (range.size() < narrowest) {
        const double centre = range.center();
        range = QCPRange(centre - narrowest / 2.0, centre + narrowest / 2.0);
    }
    if (range.lower < _extent_from) range += _extent_from - range.lower;
    if (range.upper > _extent_to) range -= range.upper - _extent_to;
    _syncing_range = true;
    for (QCPAxisRect* rect : _rects) rect->axis(QCPAxis::atBottom)->setRange(range);
    _syncing_range = false;
    _redraw_curves();
    _figures_timer->start();
}

void RecordingReviewWindow::_redraw_curves() {
    if (!_review) return;
    const auto [from, to] = visible_range();
    _curve_columns = _rects[0]->width();
    _curve_height = _rects[2]->height();
    const int columns = std::max(1, _curve_columns > 0 ? _curve_columns : _canvas->width());
    for (const Trace trace : ReviewedRecording::TRACES) {
        const std::vector<PlotPoint> points = _review->plot_points(trace, from, to, columns);
        QCPGraph* curve = _curves[index_of(trace)];
        curve->data()->set(graph_data(points), true);
        // Only the visible points: those just outside the edges do not count.
        std::vector<PlotPoint> inside;
        inside.reserve(points.size());
        for (const PlotPoint& point : points) {
            if (point.x >= from && point.x <= to) inside.push_back(point);
        }
        QCPAxis* value_axis = _rects[index_of(trace)]->axis(QCPAxis::atLeft);
        value_axis->ticker()->setTickCount(
            std::clamp(_rects[index_of(trace)]->height() / PIXELS_PER_TICK, 2, MAX_VALUE_TICKS));
        fit_values(value_axis, inside.empty() ? points : inside);
    }
    _overview_span->topLeft->setCoords(from, 0.0);
    _overview_span->bottomRight->setCoords(to, 1.0);
    _update_marker_labels();
    _update_visible_label();
    _canvas->replot(QCustomPlot::rpQueuedReplot);
    _overview->replot(QCustomPlot::rpQueuedReplot);
}

void RecordingReviewWindow::_redraw_overview() {
    if (!_review) return;
    _overview_columns = _overview->axisRect()->width();
    const int columns = std::max(1, _overview_columns > 0 ? _overview_columns : _overview->width());
    const std::vector<PlotPoint> points =
        _review->plot_points(Trace::difference, _extent_from, _extent_to, columns);
    _overview_curve->data()->set(graph_data(points), true);
    _overview->xAxis->setRange(_extent_from, _extent_to);
    fit_values(_overview->yAxis, points);
    _overview->replot(QCustomPlot::rpQueuedReplot);
}

void RecordingReviewWindow::_update_marker_labels() {
    // Labels of events close together stack in lanes below the plot's top edge, and one that would
    // run past the right edge ends at its line instead, so that every label is drawn whole. A label
    // that finds no free lane stays hidden; its line and tooltip remain.
    QCPAxisRect* rect = _rects[0];
    QCPAxis* x_axis = rect->axis(QCPAxis::atBottom);
    const QFontMetrics metrics(_marker_items.empty() ? _canvas->font()
                                                     : _marker_items.front().label->font());
    const int lane_height = metrics.height() + 2 * MARKER_LABEL_PADDING_Y + 1;
    // Two lanes at the least: a recording's start and the gate opening with it share a moment.
    const int lanes =
        std::clamp(int(rect->height() * MARKER_LANES_SHARE) / std::max(1, lane_height),
                   MIN_MARKER_LANES, MAX_MARKER_LANES);
    const double right = rect->left() + rect->width();
    std::vector<double> free_from(static_cast<std::size_t>(lanes),
                                  -std::numeric_limits<double>::infinity());
    for (Marker& marker : _marker_items) {
        const double pixel = x_axis->coordToPixel(marker.x);
        const double width =
            metrics.horizontalAdvance(marker.label->text()) + 2.0 * MARKER_LABEL_PADDING_X;
        const bool inside = pixel >= rect->left() - 0.5 && pixel <= right + 0.5;
        const bool ends_at_line = pixel + width > right;
        const double left = ends_at_line ? pixel - width : pixel;
        int lane = -1;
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

void RecordingReviewWindow::refresh_span_figures() {
    if (!_review) return;
    _figures_timer->stop();
    _compute_statistics();
    _spectra_current = false;
    if (_tab_widget->currentIndex() == 1) _compute_spectra();
}

void RecordingReviewWindow::_compute_statistics() {
    const auto [from, to] = visible_range();
    const auto [begin, end] = _review->rows_between(from, to);
    _statistics->set_statistics(_review->statistics(begin, end));
}

void RecordingReviewWindow::_compute_spectra() {
    if (!_review) return;
    const auto [from, to] = visible_range();
    const auto [begin, end] = _review->rows_between(from, to);
    for (const Trace trace : ReviewedRecording::TRACES) {
        _spectra[index_of(trace)] = _review->spectrum(trace, begin, end, _point_count->value());
    }
    _spectra_current = true;
    const SegmentAveragedSpectrum& first = _spectra[0];
    const int total = first.used_segments + first.skipped_segments;
    QString text = QStringLiteral("Segments of %1 rows: %2 used, %3 skipped")
                       .arg(number_format::grouped(_point_count->value()))
                       .arg(number_format::grouped(first.used_segments))
                       .arg(number_format::grouped(first.skipped_segments));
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
    fit_axis(_asd_plot->xAxis, {_asd_curves[0], _asd_curves[1], _asd_curves[2]});
    fit_axis(_asd_plot->yAxis, {_asd_curves[0], _asd_curves[1], _asd_curves[2]});
    _asd_plot->replot(QCustomPlot::rpQueuedReplot);
}

std::optional<Spectrum> RecordingReviewWindow::_spectrum_of(Trace trace) const {
    const SegmentAveragedSpectrum& spectrum = _spectra[index_of(trace)];
    if (!_spectra_current || spectrum.used_segments == 0) return std::nullopt;
    return spectrum.spectrum;
}

double RecordingReviewWindow::_resolution_hz() const {
    if (!_review) return 0.0;
    const double interval_s = double(_review->gaps().sample_interval_ms) / 1000.0;
    return interval_s > 0.0 ? 1.0 / (_point_count->value() * interval_s) : 0.0;
}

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
    _band_noise->set_spectra(
        a, b, difference, _resolution_hz(),
        {_spectra[0].used_segments, _spectra[1].used_segments, _spectra[2].used_segments});
    const bool curve = _band_noise->rejection_curve_shown() && a && b && difference;
    QVector<QCPGraphData> rejection_data;
    if (curve) {
        const Spectrum rejection = rejection_spectrum(*a, *b, *difference);
        rejection_data.resize(static_cast<int>(rejection.frequencies.size()));
        for (std::size_t k = 0; k < rejection.frequencies.size(); ++k) {
            rejection_data[static_cast<int>(k)] =
                QCPGraphData(rejection.frequencies[k], rejection.values[k]);
        }
    }
    _rejection_curve->data()->set(rejection_data, true);
    _rejection_curve->setVisible(curve);
    if (curve) {
        _rejection_curve->addToLegend();
        fit_axis(_asd_plot->yAxis2, {_rejection_curve});
    } else {
        _rejection_curve->removeFromLegend();
    }
    _asd_plot->yAxis2->setVisible(curve);
    _draw_band();
    _asd_plot->replot(QCustomPlot::rpQueuedReplot);
}

void RecordingReviewWindow::_draw_band() {
    _band_rect->topLeft->setCoords(_band_noise->low_hz(), 0.0);
    _band_rect->bottomRight->setCoords(_band_noise->high_hz(), 1.0);
}

QString RecordingReviewWindow::_utc_text(std::int64_t utc_ms, bool with_date) const {
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(utc_ms, Qt::UTC);
    return time.toString(with_date ? QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")
                                   : QStringLiteral("HH:mm:ss.zzz")) +
           QStringLiteral(" UTC");
}

QString RecordingReviewWindow::_readout_at(double time_s) const {
    if (!_review || _review->size() == 0) return QString();
    const std::size_t row = _review->nearest_row(time_s);
    const Recording& recording = _review->recording();
    // Line numbers of the file, as the reader's messages name them: the header is line 1.
    return QStringLiteral("Line %1  •  %2  •  device %3 ms  •  A %4 nT  •  B %5 nT  •  A − B %6 nT")
        .arg(number_format::grouped(qint64(recording.line_of(row))),
             _utc_text(recording.utc_ms[row], false))
        .arg(recording.timestamp_ms[row])
        .arg(number_format::fixed(recording.a_nt[row], 3, true),
             number_format::fixed(recording.b_nt[row], 3, true),
             number_format::fixed(recording.difference_nt[row], 3, true));
}

void RecordingReviewWindow::_on_canvas_mouse_move(QMouseEvent* event) {
    if (!_review || _review->size() == 0) return;
    QCPAxis* x_axis = _rects[0]->axis(QCPAxis::atBottom);
    const double x = x_axis->pixelToCoord(event->pos().x());
    _readout->setText(_readout_at(x));
    QStringList near;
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

void RecordingReviewWindow::_on_overview_press(QMouseEvent* event) {
    if (!_review || event->button() != Qt::LeftButton) return;
    _overview_press_x = event->pos().x();
    _overview_dragging = false;
}

void RecordingReviewWindow::_on_overview_move(QMouseEvent* event) {
    if (!_overview_press_x || !(event->buttons() & Qt::LeftButton)) return;
    if (std::abs(event->pos().x() - *_overview_press_x) < DRAG_THRESHOLD_PX &&
        !_overview_dragging) {
        return;
    }
    _overview_dragging = true;
    const double a = _overview->xAxis->pixelToCoord(*_overview_press_x);
    const double b = _overview->xAxis->pixelToCoord(event->pos().x());
    _overview_span->topLeft->setCoords(std::min(a, b), 0.0);
    _overview_span->bottomRight->setCoords(std::max(a, b), 1.0);
    _overview->replot(QCustomPlot::rpQueuedReplot);
}

void RecordingReviewWindow::_on_overview_release(QMouseEvent* event) {
    if (!_overview_press_x) return;
    const double a = _overview->xAxis->pixelToCoord(*_overview_press_x);
    const double b = _overview->xAxis->pixelToCoord(event->pos().x());
    const bool dragged = _overview_dragging;
    _overview_press_x.reset();
    _overview_dragging = false;
    if (dragged) {
        set_visible_range(std::min(a, b), std::max(a, b));
        return;
    }
    // A click moves the present span so that it is centred there.
    const auto [from, to] = visible_range();
    const double half = (to - from) / 2.0;
    set_visible_range(b - half, b + half);
}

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

std::optional<QString> RecordingReviewWindow::_export_band_noise(const QString& path) {
    if (!_review) return QStringLiteral("No recording is loaded.");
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
    return measurement_export::write_file(
        path, measurement_export::band_noise_csv(_band_noise->band_figures(),
                                                 _band_noise->rejection_db(), info));
}

std::optional<QString> RecordingReviewWindow::_export_spectrum(const QString& path) {
    if (!_review) return QStringLiteral("No recording is loaded.");
    if (!_spectra_current) _compute_spectra();
    measurement_export::SpectrumInfo info;
    info.source = QStringLiteral("recording %1, %2").arg(QFileInfo(_path).fileName(), _span_text());
    info.resolution_hz = _resolution_hz();
    info.point_count = _point_count->value();
    info.averaging_counts = {_spectra[0].used_segments, _spectra[1].used_segments,
                             _spectra[2].used_segments};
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
    return measurement_export::write_file(
        path, measurement_export::statistics_text(_review->statistics(begin, end), info));
}

std::optional<QString> RecordingReviewWindow::_export_samples(const QString& path) const {
    if (!_review) return QStringLiteral("No recording is loaded.");
    const auto [from, to] = visible_range();
    const auto [begin, end] = _review->rows_between(from, to);
    return measurement_export::write_samples_csv(path, _review->recording(), begin, end);
}
