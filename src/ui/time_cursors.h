#pragma once

#include <QObject>
#include <QPoint>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "sensor_spacing.h"

class QCPAxisRect;
class QCPItemStraightLine;
class QCPItemText;
class QCustomPlot;
class QMouseEvent;

// What a cursor reads in one plot: the sample's place on the time axis, its device timestamp and
// its value.
struct CursorReading {
    double time_s = 0.0;
    std::uint64_t timestamp_ms = 0;
    double value = 0.0;
};
// In A, B and A − B, top to bottom.
using CursorReadings = std::array<std::optional<CursorReading>, 3>;

// Two cursors across three stacked time plots: a click places cursor 1, a second click cursor 2,
// a third starts again with cursor 1. Each plot labels what each cursor reads there, and the
// readout gives cursor 2's differences from cursor 1. The view reads the samples (where A and B
// both have one at a device timestamp, that pair), so the live view and the review read alike.
class TimeCursors : public QObject {
    Q_OBJECT
public:
    static constexpr int COUNT = 2;
    // A press and release closer than this is a click (a cursor), not a drag.
    static constexpr int CLICK_SLOP_PX = 4;
    using Reader = std::function<CursorReadings(double time_s)>;

    TimeCursors(QCustomPlot* canvas, const std::array<QCPAxisRect*, 3>& plots, Reader read,
                QObject* parent = nullptr);

    // Where in each plot the cursors' labels stand: at its top (cursor 1 above cursor 2), or at
    // its bottom where the top holds other labels (cursor 2 above cursor 1).
    enum class LabelPlace { top, bottom };
    void set_label_place(LabelPlace place);

    // With a spacing, the A − B plot's labels and its difference also read as a gradient.
    void set_spacing(std::optional<SensorSpacing> spacing);

    // While off, a click places nothing and no cursor is shown; turning off forgets the cursors.
    void set_enabled(bool enabled);
    bool enabled() const { return _enabled; }
    // A cursor at a time, as a click there places it.
    void place(double time_s);
    void clear();
    int count() const { return static_cast<int>(_times.size()); }
    const std::vector<double>& times() const { return _times; }
    // What cursor (0 or 1) reads in plot row (0 … 2); empty where it reads nothing.
    QString label_text(int row, int cursor) const;
    // Where cursor 1 stands, or cursor 2's differences from cursor 1; empty without a cursor.
    const QString& readout() const { return _readout; }

signals:
    void readout_changed(const QString& text);

private:
    struct Marks {
        QCPItemStraightLine* line = nullptr;
        QCPItemText* label = nullptr;
    };

    void _draw();
    // Each label beside its line, ending at it where it would run past the plot's right edge.
    void _place_labels();
    void _on_release(QMouseEvent* event);

    QCustomPlot* _canvas = nullptr;
    std::array<QCPAxisRect*, 3> _plots{};
    Reader _read;
    bool _enabled = true;
    LabelPlace _label_place = LabelPlace::top;
    std::vector<double> _times;
    std::optional<SensorSpacing> _spacing;
    std::array<std::array<Marks, COUNT>, 3> _marks{};
    std::optional<QPoint> _press_position;
    QString _readout;
};
