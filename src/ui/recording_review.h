#pragma once

#include <QString>
#include <QWidget>
#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "asd_toolbar.h"
#include "plot_export.h"
#include "recording_load_task.h"
#include "reviewed_recording.h"
#include "time_cursors.h"

class QCheckBox;
class QCPAxis;
class QCPAxisRect;
class QCPGraph;
class QCPItemRect;
class QCPItemStraightLine;
class QCPItemText;
class QCPRange;
class QCustomPlot;
class QEvent;
class QLabel;
class QMouseEvent;
class QWheelEvent;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QSpinBox;
class QTabWidget;
class QTimer;
class BandNoisePanel;
class WrappingLabel;
class PathLabel;
class SensorSpacingField;
class SpectrumPointer;
class StackedTimePlots;
class SpectrogramView;
class StatisticsStrip;

// A recording opened again, in a window of its own beside the live one, which keeps running. It
// loads the file in the background (with progress and CANCEL), then shows A, B and A − B over
// the whole file against seconds from the first row, with an overview strip to choose a span,
// wheel zoom and drag pan on the time axis, the gaps as breaks and the session log's events as
// markers; the statistics, spectrum and band noise of the visible span; and the exports. It
// only ever reads the recording.
class RecordingReviewWindow : public QWidget {
    Q_OBJECT
public:
    using Trace = ReviewedRecording::Trace;

    static constexpr int INITIAL_WIDTH = 1200;
    static constexpr int INITIAL_HEIGHT = 1000;
    static constexpr int MINIMUM_WIDTH = 960;
    static constexpr int MINIMUM_HEIGHT = 700;
    static constexpr int SIDE_COLUMN_WIDTH = 330;
    // The figures of the visible span follow a zoom or pan once it pauses this long.
    static constexpr int FIGURES_DELAY_MS = 150;
    static constexpr int MIN_POINT_COUNT = SpectrumToolbar::MIN_POINT_COUNT;
    static constexpr int MAX_POINT_COUNT = 1000000;
    static constexpr int DEFAULT_POINT_COUNT = SpectrumToolbar::DEFAULT_POINT_COUNT;
    static constexpr int POINT_COUNT_STEP = SpectrumToolbar::POINT_COUNT_STEP;
    // The narrowest span a zoom reaches, in sample intervals.
    static constexpr int MIN_VISIBLE_SAMPLES = 20;

    // Starts loading path at once. With a parent it is still a window of its own.
    explicit RecordingReviewWindow(const QString& path, QWidget* parent = nullptr);
    ~RecordingReviewWindow() override;

    const QString& path() const { return _path; }
    bool loading() const;
    // The recording, once loaded; nullptr before, and after a refusal or a cancel.
    const ReviewedRecording* recording() const { return _review.get(); }
    void set_export_dialogs(const ExportDialogs& dialogs);

    // The visible span in seconds from the first row, kept within the recording.
    void set_visible_range(double from_s, double to_s);
    std::pair<double, double> visible_range() const;
    void show_whole_recording();
    void cancel_loading();
    // Brings the statistics and the spectrum up to date with the visible span now, instead of
    // after the pause that follows a zoom.
    void refresh_span_figures();

    // Members with a leading underscore are not part of the interface; tests read them.
    QCustomPlot* _plot_canvas() const { return _canvas; }
    QCPGraph* _curve(Trace trace) const;
    QCustomPlot* _overview_plot() const { return _overview; }
    QCustomPlot* _spectrum_plot() const { return _asd_plot; }
    QCPGraph* _spectrum_curve(Trace trace) const;
    QProgressBar* _progress_bar() const { return _progress; }
    QPushButton* _cancel_button() const { return _cancel; }
    QLabel* _message_label() const { return _message; }
    QLabel* _summary_label() const { return _summary; }
    QLabel* _visible_span_label() const { return _visible_label; }
    QLabel* _segments_label() const { return _segments; }
    QTabWidget* _tabs() const { return _tab_widget; }
    StatisticsStrip* _statistics_strip() const { return _statistics; }
    BandNoisePanel* _band_noise_panel() const { return _band_noise; }
    QSpinBox* _point_count_spin() const { return _point_count; }
    PlotExportButton* _time_series_export() const { return _series_export; }
    PlotExportButton* _spectrum_export() const { return _asd_export; }
    QCheckBox* _utc_checkbox() const { return _utc; }
    SensorSpacingField* _spacing_field() const { return _spacing; }
    TimeCursors* _time_cursors() const;
    QLabel* _cursor_readout_label() const { return _cursor_readout; }
    SpectrumPointer* _spectrum_pointer() const { return _pointer; }
    QLabel* _spectrum_readout_label() const { return _spectrum_readout; }
    QScrollArea* _side_column() const { return _side; }
    SpectrogramView* _spectrogram_view() const { return _spectrogram; }
    // Event markers: (time on the axis, label).
    std::vector<std::pair<double, QString>> _markers() const;
    std::vector<QCPItemText*> _marker_labels() const;
    // The readout of the row nearest to a time on the axis.
    QString _readout_at(double time_s) const;

signals:
    // The load ended: loaded, refused or cancelled.
    void load_finished();

private:
    struct Marker {
        double x = 0.0;
        QString tooltip;
        std::array<QCPItemStraightLine*, 3> lines{};
        QCPItemText* label = nullptr;
    };

    QWidget* _build_series_tab();
    QWidget* _build_spectrum_tab();
    void _add_trace_curve(Trace trace);
    void _show_side_of_tab();
    QString _export_stem() const;
    CursorReadings _read_cursors(double time_s) const;
    void _fit_spectrum_axis(QCPAxis* axis);
    void _install_shortcuts();
    void _on_load_finished();
    void _show_message(const QString& text, bool error);
    void _show_recording();
    void _add_markers(const SessionLogRead& log);
    double _time_of_utc(std::int64_t utc_ms) const;
    void _on_range_changed(const QCPRange& requested);
    void _redraw_curves();
    void _redraw_overview();
    void _update_marker_labels();
    void _update_visible_label();
    void _compute_statistics();
    void _compute_spectra();
    void _draw_spectra();
    void _draw_band();
    void _on_canvas_wheel(QWheelEvent* event);
    void _on_canvas_mouse_move(QMouseEvent* event);
    void _on_overview_press(QMouseEvent* event);
    void _on_overview_move(QMouseEvent* event);
    void _on_overview_release(QMouseEvent* event);
    std::optional<Spectrum> _spectrum_of(Trace trace) const;
    double _resolution_hz() const;
    QString _span_text() const;
    QString _utc_text(std::int64_t utc_ms, bool with_date) const;
    // The time axes (plots and overview) in UTC of the rows, or in seconds from the first row.
    void _set_utc_axis(bool utc);
    // What a figure of the visible span shows, for its title line.
    FigureFacts _figure_facts(const QString& subject) const;
    std::optional<QString> _export_spectrum(const QString& path);
    std::optional<QString> _export_band_noise(const QString& path);
    std::optional<QString> _export_statistics(const QString& path) const;
    std::optional<QString> _export_samples(const QString& path) const;
    // The dialogs, refusing the recording and its session log as a destination.
    ExportDialogs _guarded(ExportDialogs dialogs) const;

    QString _path;
    RecordingLoadTask* _task = nullptr;
    std::unique_ptr<ReviewedRecording> _review;
    double _extent_from = 0.0;
    double _extent_to = 1.0;
    bool _syncing_range = false;
    std::vector<Marker> _marker_items;
    std::array<SegmentAveragedSpectrum, 3> _spectra;
    bool _spectra_current = false;
    // Pixel columns the curves were last decimated for, and the plots' height then.
    int _curve_columns = 0;
    int _curve_height = 0;
    int _overview_columns = 0;
    std::optional<double> _overview_press_x;
    bool _overview_dragging = false;

    QLabel* _summary = nullptr;
    QLabel* _message = nullptr;
    QWidget* _loading_row = nullptr;
    QProgressBar* _progress = nullptr;
    QPushButton* _cancel = nullptr;
    QTabWidget* _tab_widget = nullptr;
    PathLabel* _path_label = nullptr;
    SensorSpacingField* _spacing = nullptr;
    QCheckBox* _utc = nullptr;
    QScrollArea* _side = nullptr;
    QWidget* _series_side = nullptr;
    QWidget* _spectrum_side = nullptr;

    QLabel* _visible_label = nullptr;
    QCustomPlot* _overview = nullptr;
    QCPGraph* _overview_curve = nullptr;
    QCPItemRect* _overview_span = nullptr;
    QCustomPlot* _canvas = nullptr;
    StackedTimePlots* _plots = nullptr;
    std::array<QCPAxisRect*, 3> _rects{};
    std::array<QCPGraph*, 3> _curves{};
    WrappingLabel* _readout = nullptr;
    QLabel* _cursor_readout = nullptr;
    StatisticsStrip* _statistics = nullptr;
    PlotExportButton* _series_export = nullptr;

    QSpinBox* _point_count = nullptr;
    QCheckBox* _log_x = nullptr;
    QLabel* _segments = nullptr;
    QLabel* _spectrum_readout = nullptr;
    SpectrumPointer* _pointer = nullptr;
    BandNoisePanel* _band_noise = nullptr;
    QCustomPlot* _asd_plot = nullptr;
    std::array<QCPGraph*, 3> _asd_curves{};
    QCPGraph* _rejection_curve = nullptr;
    QCPItemRect* _band_rect = nullptr;
    PlotExportButton* _asd_export = nullptr;
    SpectrogramView* _spectrogram = nullptr;

    QTimer* _figures_timer = nullptr;
};
