#pragma once

#include <QFrame>
#include <QString>
#include <array>

#include "trace_statistics.h"

class QEvent;
class QLabel;
class QResizeEvent;
class QWidget;

// A compact table of the statistics of A, B and A − B over a span: sample count, mean, standard
// deviation (n − 1), peak-to-peak, linear trend and, for A − B, the RMS about zero, in nT. The
// owner computes the figures (TraceStatisticsAccumulator) and hands them over as often as it
// likes: the columns keep widths taken from the font, and a label's text is set only when it
// changes, so an update never lays the window out again.
class StatisticsStrip : public QFrame {
    Q_OBJECT
public:
    enum class Figure { count, mean, deviation, peak_to_peak, trend, rms };
    static constexpr int FIGURE_COUNT = 6;
    static constexpr int TRACE_COUNT = 3;
    static constexpr int FIGURES_PER_BLOCK = 3;

    explicit StatisticsStrip(QWidget* parent = nullptr);

    // A, B and A − B, in that order.
    void set_statistics(const std::array<TraceStatistics, TRACE_COUNT>& statistics);
    // Every figure back to "—" (nothing to show).
    void clear();
    // Says what the figures cover ("Visible span", "Paused span", …).
    void set_caption(const QString& caption);

    const std::array<TraceStatistics, TRACE_COUNT>& statistics() const { return _statistics; }
    // trace 0 … 2 for A, B, A − B. The RMS of A and B stays empty: about zero it is their level.
    QLabel* figure_label(int trace, Figure figure) const;
    // The width that holds all six columns on one line; narrower, they fold into two blocks.
    int width_for_one_line() const;
    // A control at the right end of the strip's last line (the owner's export button).
    void add_trailing_widget(QWidget* widget);

protected:
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Block {
        QWidget* widget = nullptr;
        QLabel* caption = nullptr;
        std::array<QLabel*, TRACE_COUNT> names{};
    };

    void _fit_columns();
    void _show_second_names(bool shown);

    std::array<TraceStatistics, TRACE_COUNT> _statistics{};
    QLabel* _caption = nullptr;
    std::array<Block, FIGURE_COUNT / FIGURES_PER_BLOCK> _blocks{};
    std::array<QLabel*, FIGURE_COUNT> _headings{};
    std::array<std::array<QLabel*, FIGURE_COUNT>, TRACE_COUNT> _figures{};
};
