#pragma once

#include <QObject>
#include <array>

#include "time_cursors.h"

class QCPAxis;
class QCPAxisRect;
class QCPRange;
class QCustomPlot;
class QFont;
class QString;

// Three plots stacked on one canvas against one time axis, A, B and A − B from the top, as the
// live time series and the review show them: their value axes lined up, one time range for all
// (panning or zooming any of them moves the others), the time's tick labels under the lowest
// only, and two cursors across them. The view adds its curves, titles and interactions.
class StackedTimePlots : public QObject {
    Q_OBJECT
public:
    static constexpr int ROWS = 3;
    // Ticks show plain numbers up to this many significant digits.
    static constexpr int TICK_PRECISION = 10;

    // The plots go into the canvas's layout at rows first_row, first_row + row_step, … of its
    // first column; read gives what the cursors read at a time.
    StackedTimePlots(QCustomPlot* canvas, const QFont& tick_font, int first_row, int row_step,
                     TimeCursors::Reader read, QObject* parent = nullptr);

    QCPAxisRect* plot(int row) const { return _plots[static_cast<std::size_t>(row)]; }
    const std::array<QCPAxisRect*, ROWS>& plots() const { return _plots; }
    // The top plot's time axis; the others follow it.
    QCPAxis* time_axis() const;
    void set_time_label(const QString& label);
    TimeCursors* cursors() const { return _cursors; }

    // The dark plots' axis look: muted lines and texts, a faint grid.
    static void style_axis(QCPAxis* axis, const QFont& tick_font);

signals:
    // Any plot's time range changed; all of them show range now.
    void time_range_changed(const QCPRange& range);

private:
    void _follow(const QCPRange& range);

    std::array<QCPAxisRect*, ROWS> _plots{};
    TimeCursors* _cursors = nullptr;
    bool _linking = false;
};
