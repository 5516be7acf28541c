/*
 * Lets the user click up to two time cursors into three stacked plots and reports the readings at
 * them and their differences. A press and release close together become a time, which place() adds
 * to _times; _draw() then fetches the readings through the reader given at construction, updates
 * lines, labels and the readout text, and queues a replot. _times is the state behind everything
 * drawn: changing it, or the spacing, has to be followed by _draw(). Label positions are worked
 * out separately in _place_labels(), because they also depend on the plot's width and time range.
 */
#include "time_cursors.h"

#include <qcustomplot.h>

#include <QFontMetrics>
#include <QStringList>
#include <cmath>

#include "number_format.h"
#include "theme.h"

namespace {

constexpr char LAYER[] = "cursors";
constexpr double CURSOR_WIDTH = 1.0;
constexpr double LABEL_POINT_SIZE = 8.5;
// Where the labels stand, as shares of the plot's height from its top: at the top cursor 1
// above cursor 2, at the bottom cursor 2 above cursor 1.
constexpr double TOP_LABEL_HEIGHTS[TimeCursors::COUNT] = {0.02, 0.16};
constexpr double BOTTOM_LABEL_HEIGHTS[TimeCursors::COUNT] = {0.98, 0.84};
// Used both for the label's real padding and for the width estimate in _place_labels(), so the two
// stay equal.
constexpr int LABEL_PADDING_X = 4;

QString seconds_text(double seconds) {
    return number_format::fixed(seconds, 3, true) + QStringLiteral(" s");
}

// Also receives differences: if either value is not finite, the difference is not finite either
// and reads "invalid".
QString nt_text(double value) {
    return std::isfinite(value) ? number_format::fixed(value, 3, true) + QStringLiteral(" nT")
                                : QStringLiteral("invalid");
}

}  // namespace

TimeCursors::TimeCursors(QCustomPlot* canvas, const std::array<QCPAxisRect*, 3>& plots, Reader read,
                         QObject* parent)
    : QObject(parent), _canvas(canvas), _plots(plots), _read(std::move(read)) {
    // Above the curves, whichever were added first; a figure shows them as the screen does.
    if (!canvas->layer(QLatin1String(LAYER))) {
        canvas->addLayer(QLatin1String(LAYER), canvas->layer(QStringLiteral("main")),
                         QCustomPlot::limAbove);
    }
    QCPLayer* layer = canvas->layer(QLatin1String(LAYER));
    QFont font = canvas->font();
    font.setPointSizeF(LABEL_POINT_SIZE);
    const QColor colors[COUNT] = {QColor(theme::LIGHT_GRAY), QColor(theme::GOLDEN_ROD)};
    for (std::size_t r = 0; r < _plots.size(); ++r) {
        QCPAxis* x_axis = _plots[r]->axis(QCPAxis::atBottom);
        QCPAxis* y_axis = _plots[r]->axis(QCPAxis::atLeft);
        for (std::size_t c = 0; c < COUNT; ++c) {
            Marks& marks = _marks[r][c];
            // The canvas takes ownership of items created on it, so the pointers kept in _marks
            // are never deleted here.
            marks.line = new QCPItemStraightLine(canvas);
            marks.line->setLayer(layer);
            marks.line->setClipAxisRect(_plots[r]);
            for (QCPItemPosition* point : {marks.line->point1, marks.line->point2}) {
                point->setAxes(x_axis, y_axis);
            }
            marks.line->setPen(QPen(colors[c], CURSOR_WIDTH, Qt::DashLine));
            marks.line->setSelectable(false);
            marks.line->setVisible(false);
            marks.label = new QCPItemText(canvas);
            marks.label->setLayer(layer);
            marks.label->setClipAxisRect(_plots[r]);
            marks.label->position->setAxes(x_axis, y_axis);
            marks.label->position->setAxisRect(_plots[r]);
            marks.label->position->setTypeX(QCPItemPosition::ptPlotCoords);
            // The label follows the time axis horizontally but stands at a share of the plot's
            // height, 0 at the top and 1 at the bottom, so a change of the value range does not
            // move it.
            marks.label->position->setTypeY(QCPItemPosition::ptAxisRectRatio);
            marks.label->position->setCoords(0.0, TOP_LABEL_HEIGHTS[c]);
            marks.label->setPositionAlignment(Qt::AlignLeft | Qt::AlignTop);
            marks.label->setFont(font);
            marks.label->setColor(colors[c]);
            marks.label->setBrush(QColor(30, 30, 30, 210));
            marks.label->setPadding(QMargins(LABEL_PADDING_X, 1, LABEL_PADDING_X, 1));
            marks.label->setSelectable(false);
            marks.label->setVisible(false);
        }
    }
    connect(canvas, &QCustomPlot::mousePress, this,
            [this](QMouseEvent* event) { _press_position = event->pos(); });
    connect(canvas, &QCustomPlot::mouseRelease, this, &TimeCursors::_on_release);
    // A new width or span moves the lines: a label may now run past the right edge, or no
    // longer.
    connect(canvas, &QCustomPlot::afterLayout, this, &TimeCursors::_place_labels);
    connect(_plots[0]->axis(QCPAxis::atBottom),
            QOverload<const QCPRange&>::of(&QCPAxis::rangeChanged), this,
            &TimeCursors::_place_labels);
}

void TimeCursors::set_label_place(LabelPlace place) {
    _label_place = place;
    _place_labels();
}

// Sets positions only and queues no replot. On afterLayout it runs inside a replot, before the
// drawing, so the new places already show in that same picture.
void TimeCursors::_place_labels() {
    const double* heights =
        _label_place == LabelPlace::top ? TOP_LABEL_HEIGHTS : BOTTOM_LABEL_HEIGHTS;
    const Qt::Alignment vertical = _label_place == LabelPlace::top ? Qt::AlignTop : Qt::AlignBottom;
    for (std::size_t r = 0; r < _plots.size(); ++r) {
        const QCPAxisRect* plot = _plots[r];
        const QCPAxis* x_axis = plot->axis(QCPAxis::atBottom);
        for (std::size_t c = 0; c < COUNT && c < _times.size(); ++c) {
            QCPItemText* label = _marks[r][c].label;
            const QFontMetrics metrics(label->font());
            const double width = metrics.horizontalAdvance(label->text()) + 2.0 * LABEL_PADDING_X;
            // Example: with the plot's left edge at pixel 50 and a width of 600, the right edge is
            // 650. A line at 560 with a label 100 wide would reach 660, so the label is put to the
            // left of its line.
            const bool ends_at_line =
                x_axis->coordToPixel(_times[c]) + width > plot->left() + plot->width();
            label->setPositionAlignment((ends_at_line ? Qt::AlignRight : Qt::AlignLeft) | vertical);
            label->position->setCoords(_times[c], heights[c]);
        }
    }
}

void TimeCursors::set_enabled(bool enabled) {
    _enabled = enabled;
    if (!enabled) clear();
}

void TimeCursors::place(double time_s) {
    if (!_enabled || !std::isfinite(time_s)) return;
    // A third click starts over: clicks at 1, 2 and 3 s leave the times {1}, {1, 2} and then {3}.
    if (_times.size() >= COUNT) _times.clear();
    _times.push_back(time_s);
    _draw();
}

void TimeCursors::clear() {
    _times.clear();
    _draw();
}

void TimeCursors::set_spacing(std::optional<SensorSpacing> spacing) {
    _spacing = spacing;
    _draw();
}

// Empty while the label is hidden. Both indices are used unchecked, so row must be 0 to 2 and
// cursor 0 or 1.
QString TimeCursors::label_text(int row, int cursor) const {
    const Marks& marks = _marks[static_cast<std::size_t>(row)][static_cast<std::size_t>(cursor)];
    return marks.label->visible() ? marks.label->text() : QString();
}

void TimeCursors::_on_release(QMouseEvent* event) {
    const std::optional<QPoint> press = _press_position;
    // Each press serves one release at most, whether or not that release turns out to be a click.
    _press_position.reset();
    if (!_enabled || !press || event->button() != Qt::LeftButton) return;
    // A longer movement is a drag and sets no cursor. Horizontal and vertical distance are added,
    // so 3 right and 2 down count as 5; exactly CLICK_SLOP_PX is still a click.
    if ((event->pos() - *press).manhattanLength() > CLICK_SLOP_PX) return;
    for (QCPAxisRect* plot : _plots) {
        if (!plot->rect().contains(event->pos())) continue;
        place(plot->axis(QCPAxis::atBottom)->pixelToCoord(event->pos().x()));
        return;
    }
}

void TimeCursors::_draw() {
    const QString names[3] = {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("A − B")};
    std::array<CursorReadings, COUNT> readings{};
    for (std::size_t c = 0; c < COUNT; ++c) {
        const bool shown = c < _times.size();
        // Read once for each cursor, so the labels and the differences below use the same samples.
        if (shown) readings[c] = _read(_times[c]);
        for (std::size_t r = 0; r < _plots.size(); ++r) {
            Marks& marks = _marks[r][c];
            marks.line->setVisible(shown);
            // Hidden until a reading is found: a plot without a sample at this time keeps its line
            // but shows no stale label.
            marks.label->setVisible(false);
            if (!shown) continue;
            const double t = _times[c];
            marks.line->point1->setCoords(t, 0.0);
            // Two points with the same time fix a vertical line; it is drawn across the whole
            // plot, so their heights only have to differ.
            marks.line->point2->setCoords(t, 1.0);
            if (!readings[c][r]) continue;
            const CursorReading& reading = *readings[c][r];
            QString text = QStringLiteral("%1  %2 ms  %3")
                               .arg(QString::number(c + 1),
                                    number_format::grouped(qint64(reading.timestamp_ms)),
                                    nt_text(reading.value));
            // Row 2 is the difference A − B, the only one for which a gradient is given.
            if (r == 2 && _spacing) {
                text += QStringLiteral("  ") + _spacing->gradient_text(reading.value);
            }
            marks.label->setText(text);
            marks.label->setVisible(true);
        }
    }
    QString readout;
    if (_times.size() == 1) {
        readout = QStringLiteral(
                      "Cursor 1 at %1 — click again for a second cursor and the "
                      "differences")
                      .arg(seconds_text(_times[0]));
    } else if (_times.size() == COUNT) {
        QStringList parts;
        for (std::size_t r = 0; r < _plots.size(); ++r) {
            // Differences run from cursor 1 to cursor 2 in click order and use the samples' own
            // times, not the clicked ones. Samples at 10 s with 5 nT and at 12.5 s with 7.25 nT
            // give Δt 2.5 s and Δ 2.25 nT; clicked the other way round, both are negative.
            const auto& first = readings[0][r];
            const auto& second = readings[1][r];
            if (!first || !second) continue;
            QString part = QStringLiteral("%1: Δt %2, Δ %3")
                               .arg(names[r], seconds_text(second->time_s - first->time_s),
                                    nt_text(second->value - first->value));
            if (r == 2 && _spacing) {
                part += QStringLiteral(" (%1)").arg(
                    _spacing->gradient_text(second->value - first->value));
            }
            parts << part;
        }
        readout =
            QStringLiteral("Cursor 2 − cursor 1  •  ") +
            (parts.isEmpty() ? QStringLiteral("no samples") : parts.join(QStringLiteral("  •  ")));
    }
    // Has to follow the loop above, since the side a label stands on depends on the width of its
    // new text.
    _place_labels();
    _readout = readout;
    emit readout_changed(_readout);
    _canvas->replot(QCustomPlot::rpQueuedReplot);
}
