#pragma once

#include <QFrame>
#include <QString>
#include <functional>
#include <optional>

#include "asd_spectrogram.h"
#include "plot_export.h"
#include "reviewed_recording.h"

class QCPColorMap;
class QCPColorScale;
class QComboBox;
class QCustomPlot;
class QLabel;
class QMouseEvent;
class WrappingLabel;

// Time × frequency of a recording's visible span, the colour the ASD (nT/√Hz, logarithmic) of
// A − B, A or B, in cells no finer than the plot's pixels. The review gives it the span and the
// segment length of its spectrum; it computes when it is shown and the span, the trace or its
// size changed.
class SpectrogramView : public QFrame {
    Q_OBJECT
public:
    using Trace = ReviewedRecording::Trace;

    // default_stem names the images offered, as the review's other exports do.
    explicit SpectrogramView(const QString& default_stem, QWidget* parent = nullptr);

    // The recording whose rows it shows; it must outlive the view or be replaced first.
    void set_recording(const ReviewedRecording* recording);
    void set_span(double from_s, double to_s, int point_count);
    // The facts of the figures' title line, given what the figure shows.
    void set_facts(std::function<FigureFacts(const QString& subject)> facts);
    Trace trace() const;
    void set_trace(Trace trace);
    // Computes and draws now if anything changed since the last time.
    void refresh();
    // What the figure shows: "Spectrogram of A − B, segments of 1,000 rows".
    QString subject() const;

    const Spectrogram& spectrogram() const { return _spectrogram; }
    QCustomPlot* plot() const { return _plot; }
    QCPColorMap* color_map() const { return _map; }
    QCPColorScale* color_scale() const { return _scale; }
    QComboBox* trace_combo() const { return _trace; }
    QLabel* status_label() const { return _status; }
    QLabel* readout_label() const;
    PlotExportButton* export_button() const { return _export; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void _compute();
    void _draw();
    void _on_mouse_move(QMouseEvent* event);

    const ReviewedRecording* _recording = nullptr;
    double _from_s = 0.0;
    double _to_s = 0.0;
    int _point_count = 0;
    bool _current = false;
    // The data area's size the cells were last made for.
    QSize _cells_for;
    Spectrogram _spectrogram;
    std::function<FigureFacts(const QString& subject)> _facts;

    QComboBox* _trace = nullptr;
    QLabel* _status = nullptr;
    QCustomPlot* _plot = nullptr;
    QCPColorMap* _map = nullptr;
    QCPColorScale* _scale = nullptr;
    WrappingLabel* _readout = nullptr;
    PlotExportButton* _export = nullptr;
};
