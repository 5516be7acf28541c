#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointF>
#include <QString>
#include <array>
#include <functional>
#include <optional>

#include "asd_computation.h"

class QCPItemRect;
class QCPItemStraightLine;
class QCustomPlot;
class QEvent;
class QMouseEvent;
class QTimer;

// The mouse pointer over a spectrum plot, the same in the live view and the review: a cursor (a
// vertical and a horizontal line) that follows it and reads the curves there, and a Shift-drag
// across the plot that marks a band. The cursor belongs to the screen: it lives on the pointer
// layer, which figures leave out, and hides when the pointer leaves the plot, while a band is
// dragged and when the owner says the band changed (reset).
class SpectrumPointer : public QObject {
    Q_OBJECT
public:
    static constexpr int MOUSE_RATE_LIMIT_HZ = 40;
    // The readout at a frequency and a value on the ASD axis.
    using Describer = std::function<QString(double frequency, double cursor_asd)>;

    // band_rect shades the band; a Shift-drag moves it while it lasts.
    SpectrumPointer(QCustomPlot* plot, QCPItemRect* band_rect, QString hint, Describer describe,
                    QObject* parent = nullptr);

    QCPItemStraightLine* vertical_line() const { return _vertical; }
    QCPItemStraightLine* horizontal_line() const { return _horizontal; }
    // What the readout says while there is no cursor.
    const QString& hint() const { return _hint; }
    const QString& readout() const { return _readout; }
    // The pointer at a position in the plot widget's pixels, at once (a real move is rate
    // limited).
    void move_to(const QPointF& position);
    // Hides the cursor; the readout says the hint.
    void reset();

signals:
    void readout_changed(const QString& text);
    // A Shift-drag marked a band, in Hz.
    void band_chosen(double low_hz, double high_hz);
    // A Shift-drag ended without marking one: the shading shows the band again.
    void band_drag_abandoned();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _queue_move(const QPointF& position);
    void _deliver_move();
    void _set_readout(const QString& text);
    void _on_press(QMouseEvent* event);
    void _on_move(QMouseEvent* event);
    void _on_release(QMouseEvent* event);

    QCustomPlot* _plot = nullptr;
    QCPItemRect* _band_rect = nullptr;
    QString _hint;
    Describer _describe;
    QString _readout;
    QCPItemStraightLine* _vertical = nullptr;
    QCPItemStraightLine* _horizontal = nullptr;
    // Where a Shift-drag that sets the band started, in frequency.
    std::optional<double> _band_drag_from;
    QTimer* _move_timer = nullptr;
    QElapsedTimer _since_delivery;
    QPointF _pending_position;
};

// The cursor's readout over spectra of A, B and A − B: the frequency of the nearest bin, the
// value under the pointer, and each spectrum's value at that bin.
QString spectrum_cursor_text(double frequency, double cursor_asd,
                             const std::array<std::optional<Spectrum>, 3>& spectra);
