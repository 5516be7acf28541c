/*
 * Turns a plot's mouse events into a cursor with a text readout and into frequency bands. Plain
 * moves pass through a rate limiter (_queue_move, _deliver_move) to move_to, which places both
 * lines and asks the describer for the text; reset hides the lines and brings the hint back. A
 * Shift-press sets _band_drag_from, and while that is set, moves stretch the band rectangle and
 * move_to does nothing. The release clears it and reports the outcome by signal. The free function
 * at the end builds a readout from up to three spectra.
 */
#include "asd_pointer.h"

#include <qcustomplot.h>

#include <QEvent>
#include <QMouseEvent>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "number_format.h"
#include "plot_export.h"
#include "theme.h"

SpectrumPointer::SpectrumPointer(QCustomPlot* plot, QCPItemRect* band_rect, QString hint,
                                 Describer describe, QObject* parent)
    : QObject(parent),
      _plot(plot),
      _band_rect(band_rect),
      _hint(std::move(hint)),
      _describe(std::move(describe)),
      _readout(_hint) {
    // The cursor's lines live on their own buffered layer above the curves, so a mouse move
    // repaints only them. Items take no part in rescaling.
    if (!plot->layer(plot_export::POINTER_LAYER)) {
        plot->addLayer(plot_export::POINTER_LAYER, plot->layer(QStringLiteral("main")),
                       QCustomPlot::limAbove);
        // QCPLayer::replot() repaints a layer alone only in this mode; in the logical mode it
        // falls back to replotting the whole plot on each move.
        plot->layer(plot_export::POINTER_LAYER)->setMode(QCPLayer::lmBuffered);
    }
    const auto add_line = [plot](const char* color) {
        auto* line = new QCPItemStraightLine(plot);
        line->setLayer(plot_export::POINTER_LAYER);
        line->setPen(QPen(QColor(color), 1.2, Qt::DashLine));
        line->setSelectable(false);
        line->setVisible(false);
        return line;
    };
    _vertical = add_line(theme::GOLDEN_ROD);
    _horizontal = add_line(theme::SECONDARY_BLUE);

    _move_timer = new QTimer(this);
    _move_timer->setSingleShot(true);
    connect(_move_timer, &QTimer::timeout, this, &SpectrumPointer::_deliver_move);
    plot->setMouseTracking(true);
    connect(plot, &QCustomPlot::mousePress, this, &SpectrumPointer::_on_press);
    connect(plot, &QCustomPlot::mouseMove, this, &SpectrumPointer::_on_move);
    connect(plot, &QCustomPlot::mouseRelease, this, &SpectrumPointer::_on_release);
    connect(plot, &QCustomPlot::mouseMove, this,
            [this](QMouseEvent* event) { _queue_move(event->localPos()); });
    // No move reports the pointer leaving: without this the cursor would stay where it left.
    plot->installEventFilter(this);
}

// Delivers at most one move per 25 ms (1000 / 40). With a delivery at 0 ms, a move at 10 ms starts
// a 15 ms timer, a move at 18 ms just replaces the pending position, and the timer then delivers
// that later one.
void SpectrumPointer::_queue_move(const QPointF& position) {
    _pending_position = position;
    if (_move_timer->isActive()) return;
    const qint64 interval_ms = 1000 / MOUSE_RATE_LIMIT_HZ;
    // Before the first delivery the clock is invalid; counting that as a full interval lets the
    // first move through at once.
    const qint64 since_ms = _since_delivery.isValid() ? _since_delivery.elapsed() : interval_ms;
    if (since_ms >= interval_ms) {
        _deliver_move();
    } else {
        // The latest position of a fast move is delivered when the interval is over.
        _move_timer->start(static_cast<int>(interval_ms - since_ms));
    }
}

void SpectrumPointer::_deliver_move() {
    _since_delivery.start();
    move_to(_pending_position);
}

void SpectrumPointer::move_to(const QPointF& position) {
    // A Shift-drag marks a band; a cursor following it would only hide the band's edge.
    if (_band_drag_from) return;
    // The whole layout counts, tick labels and margins included, so the cursor also reads
    // positions beside the axis rect, where pixelToCoord extrapolates.
    if (!_plot->plotLayout()->outerRect().contains(position.toPoint())) {
        reset();
        return;
    }
    // Log axes map pixels to the value itself, so no power of ten is needed here.
    const double frequency = _plot->xAxis->pixelToCoord(position.x());
    const double cursor_asd = _plot->yAxis->pixelToCoord(position.y());
    // On a linear axis starting at 0, a pixel left of it maps to a negative frequency; the cursor
    // hides there instead of reading a value that has no meaning on a spectrum.
    if (!std::isfinite(frequency) || !std::isfinite(cursor_asd) || frequency <= 0.0 ||
        cursor_asd <= 0.0) {
        reset();
        return;
    }
    // Two points with positive coordinates stay valid on log and linear axes alike.
    _vertical->point1->setCoords(frequency, 1.0);
    _vertical->point2->setCoords(frequency, 10.0);
    _horizontal->point1->setCoords(1.0, cursor_asd);
    _horizontal->point2->setCoords(2.0, cursor_asd);
    _vertical->setVisible(true);
    _horizontal->setVisible(true);
    _set_readout(_describe(frequency, cursor_asd));
    _plot->layer(plot_export::POINTER_LAYER)->replot();
}

void SpectrumPointer::reset() {
    _vertical->setVisible(false);
    _horizontal->setVisible(false);
    _set_readout(_hint);
    _plot->layer(plot_export::POINTER_LAYER)->replot();
}

void SpectrumPointer::_set_readout(const QString& text) {
    // _readout starts as the hint, so a reset before any cursor was shown emits nothing, and moves
    // that give the same text stay silent too.
    if (text == _readout) return;
    _readout = text;
    emit readout_changed(_readout);
}

bool SpectrumPointer::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _plot && event->type() == QEvent::Leave) {
        // A move still waiting in the timer would otherwise show the cursor again after the
        // pointer has left.
        _move_timer->stop();
        reset();
    }
    return QObject::eventFilter(watched, event);
}

void SpectrumPointer::_on_press(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !(event->modifiers() & Qt::ShiftModifier)) return;
    if (!_plot->axisRect()->rect().contains(event->pos())) return;
    const double frequency = _plot->xAxis->pixelToCoord(event->pos().x());
    if (!std::isfinite(frequency)) return;
    // Set before reset(), so that a move still waiting in the timer finds the drag under way and
    // cannot bring the cursor back. A linear axis may show negative frequencies: a press at -3 Hz
    // starts the band at 0.
    _band_drag_from = std::max(0.0, frequency);
    reset();
    // The drag marks a band instead of moving the plot.
    _plot->setInteraction(QCP::iRangeDrag, false);
}

void SpectrumPointer::_on_move(QMouseEvent* event) {
    if (!_band_drag_from) return;
    const double frequency = std::max(0.0, _plot->xAxis->pixelToCoord(event->pos().x()));
    if (!std::isfinite(frequency)) return;
    // Ordering the ends lets the drag go either way: started at 50 Hz with the pointer now at 20
    // Hz, the band runs from 20 to 50.
    _band_rect->topLeft->setCoords(std::min(*_band_drag_from, frequency), 0.0);
    _band_rect->bottomRight->setCoords(std::max(*_band_drag_from, frequency), 1.0);
    _plot->replot(QCustomPlot::rpQueuedReplot);
}

void SpectrumPointer::_on_release(QMouseEvent* event) {
    if (!_band_drag_from) return;
    const double from = *_band_drag_from;
    // Cleared before the signals go out, so a slot that calls move_to is not turned away by a drag
    // that is already over.
    _band_drag_from.reset();
    _plot->setInteraction(QCP::iRangeDrag, true);
    const double to = std::max(0.0, _plot->xAxis->pixelToCoord(event->pos().x()));
    // A click without movement gives the same frequency twice, as does a drag whose ends both
    // clamp to 0; neither makes a band.
    if (std::isfinite(to) && to != from) {
        emit band_chosen(std::min(from, to), std::max(from, to));
    } else {
        emit band_drag_abandoned();
    }
}

QString spectrum_cursor_text(double frequency, double cursor_asd,
                             const std::array<std::optional<Spectrum>, 3>& spectra) {
    std::array<std::optional<std::pair<double, double>>, 3> readings;
    for (std::size_t i = 0; i < readings.size(); ++i) {
        if (spectra[i]) {
            readings[i] =
                nearest_spectrum_value(spectra[i]->frequencies, spectra[i]->values, frequency);
        }
    }
    double shown_frequency = frequency;
    // The first spectrum with a reading, in the order A, B, A−B, gives the frequency shown.
    // Without any reading the pointer's own frequency stands, and each value shows a dash.
    for (const auto& reading : readings) {
        if (reading) {
            shown_frequency = reading->first;
            break;
        }
    }
    const auto value_text = [](const std::optional<std::pair<double, double>>& reading) {
        return reading ? number_format::general(reading->second, 4) : QStringLiteral("—");
    };
    return QStringLiteral("CURSOR  •  ") + number_format::general(shown_frequency, 6) +
           QStringLiteral(" Hz  •  Y ") + number_format::general(cursor_asd, 4) +
           QStringLiteral(" nT/√Hz  |  ASD (nT/√Hz): A ") + value_text(readings[0]) +
           QStringLiteral("  |  B ") + value_text(readings[1]) + QStringLiteral("  |  A−B ") +
           value_text(readings[2]);
}
