/*
 * Lays out a table of three traces by six figures in two blocks of three columns, and keeps it
 * still while the numbers change. The constructor must fill the label arrays before it calls
 * clear() and _fit_columns(), which walk through all of them. set_statistics() changes texts only;
 * column widths are measured again when the caption, the font or the style changes. Those widths
 * and the strip's own decide, on each fit and each resize, whether the second block repeats the
 * trace names.
 */
#include "statistics_strip.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>

#include "flow_layout.h"
#include "measurement_export.h"
#include "readout_label.h"
#include "steady_layout.h"
#include "theme.h"

namespace {

// The widest figures each column is made for; wider ones still show, at the cost of a layout.
const char* const FIGURE_TEMPLATES[] = {"99,999,999",  "-99,999.999", "9,999.9999",
                                        "99,999.9999", "-99,999.999", "9,999.9999"};
// Indexed by StatisticsStrip::Figure, like the templates above and the tips below: a change of
// order there must be made in all three. These two hold characters beyond ASCII and are read as
// UTF-8; the templates are plain ASCII.
const char* const HEADINGS[] = {"n",        "mean (nT)",    "σ n−1 (nT)",
                                "p-p (nT)", "trend (nT/h)", "RMS (nT)"};
const char* const HEADING_TIPS[] = {
    "Samples in the span (invalid readings and gaps are not counted)",
    "Mean value",
    "Standard deviation with n − 1",
    "Peak-to-peak: largest minus smallest value",
    "Slope of a straight line fitted to the span, for drift runs",
    "RMS of A − B about zero: its noise and offset together",
};
// Used between the columns of a row and between the two blocks alike, so six columns on one line
// are evenly spaced. width_for_one_line() counts on both.
constexpr int COLUMN_GAP_PX = 14;

void set_text(QLabel* label, const QString& text) {
    if (label->text() != text) label->setText(text);
}

QString figure_text(const TraceStatistics& statistics, StatisticsStrip::Figure figure) {
    using namespace measurement_export;
    // There is no default case, so the compiler can warn about a figure added to the enum and
    // forgotten here. The RMS leaves the switch for the last return, which gives every path a
    // value.
    switch (figure) {
        case StatisticsStrip::Figure::count:
            return text::count(statistics.count);
        case StatisticsStrip::Figure::mean:
            return text::mean(statistics.mean_nt);
        case StatisticsStrip::Figure::deviation:
            return text::spread(statistics.standard_deviation_nt);
        case StatisticsStrip::Figure::peak_to_peak:
            return text::spread(statistics.peak_to_peak_nt);
        case StatisticsStrip::Figure::trend:
            return text::trend(statistics.trend_nt_per_hour);
        case StatisticsStrip::Figure::rms:
            break;
    }
    return text::spread(statistics.rms_nt);
}

}  // namespace

StatisticsStrip::StatisticsStrip(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("commandBar"));
    // Two blocks of three columns, side by side where the width allows and one above the other
    // where it does not; each block names the traces of its rows.
    auto* layout = new FlowLayout(this);
    layout->setContentsMargins(10, 2, 10, 3);
    layout->setSpacing(COLUMN_GAP_PX);

    const QString names[TRACE_COUNT] = {QStringLiteral("A"), QStringLiteral("B"),
                                        QStringLiteral("A − B")};
    const char* const colors[TRACE_COUNT] = {theme::GOLDEN_ROD, theme::SECONDARY_BLUE,
                                             theme::DIFFERENCE_GREEN};
    for (std::size_t b = 0; b < _blocks.size(); ++b) {
        Block& block = _blocks[b];
        block.widget = new QWidget(this);
        // Figures change many times a second; the arrangement does not.
        auto* rows = new SteadyLayout<QVBoxLayout>(block.widget);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(0);
        // The labels are created as children of the strip, but adding them to such a row makes
        // them children of the block's widget, so they move with the block.
        const auto row_layout = [rows] {
            auto* row = new QHBoxLayout;
            row->setSpacing(COLUMN_GAP_PX);
            rows->addLayout(row);
            return row;
        };
        // Block 0 holds figures 0 to 2, block 1 figures 3 to 5.
        const int first = static_cast<int>(b) * FIGURES_PER_BLOCK;
        QHBoxLayout* heading_row = row_layout();
        // The second block's caption is empty, yet it holds the place above the trace names so
        // that the headings stand over their figures.
        block.caption = new QLabel(b == 0 ? QStringLiteral("STATISTICS") : QString(), this);
        block.caption->setObjectName(QStringLiteral("commandBarTitle"));
        heading_row->addWidget(block.caption);
        for (int f = first; f < first + FIGURES_PER_BLOCK; ++f) {
            auto* heading = new QLabel(QString::fromUtf8(HEADINGS[f]), this);
            heading->setObjectName(QStringLiteral("controlHint"));
            heading->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            heading->setToolTip(QString::fromUtf8(HEADING_TIPS[f]));
            heading_row->addWidget(heading);
            _headings[static_cast<std::size_t>(f)] = heading;
        }
        // The stretch takes up the spare width at the right end. Every row has the same fixed
        // widths and gaps before it, so the columns line up without a grid.
        heading_row->addStretch(1);
        for (int t = 0; t < TRACE_COUNT; ++t) {
            QHBoxLayout* row = row_layout();
            auto* name = new QLabel(names[t], this);
            name->setStyleSheet(
                QStringLiteral("color: %1; font-weight: 700;").arg(QLatin1String(colors[t])));
            row->addWidget(name);
            block.names[static_cast<std::size_t>(t)] = name;
            for (int f = first; f < first + FIGURES_PER_BLOCK; ++f) {
                auto* figure = new ReadoutLabel(QString(), this);
                figure->setObjectName(QStringLiteral("timestampMetric"));
                figure->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
                figure->setTextInteractionFlags(Qt::TextSelectableByMouse);
                row->addWidget(figure);
                _figures[static_cast<std::size_t>(t)][static_cast<std::size_t>(f)] = figure;
            }
            row->addStretch(1);
        }
        layout->add_widget(block.widget,
                           b == 0 ? FlowLayout::Placement::Keep : FlowLayout::Placement::Fill);
    }
    _caption = _blocks[0].caption;
    clear();
    _fit_columns();
}

QLabel* StatisticsStrip::figure_label(int trace, Figure figure) const {
    return _figures[static_cast<std::size_t>(trace)][static_cast<std::size_t>(figure)];
}

void StatisticsStrip::set_statistics(const std::array<TraceStatistics, TRACE_COUNT>& statistics) {
    _statistics = statistics;
    for (int t = 0; t < TRACE_COUNT; ++t) {
        for (int f = 0; f < FIGURE_COUNT; ++f) {
            const auto figure = static_cast<Figure>(f);
            // The RMS passes only for the last trace, so 16 of the 18 labels carry a figure and
            // two stay blank.
            const bool shown = figure != Figure::rms || t == TRACE_COUNT - 1;
            set_text(
                figure_label(t, figure),
                shown ? figure_text(statistics[static_cast<std::size_t>(t)], figure) : QString());
        }
    }
}

void StatisticsStrip::clear() {
    TraceStatistics empty;
    // NaN marks a figure that has no value, where a zero would read as a measured one. The count
    // is not touched and keeps the default of TraceStatistics.
    empty.mean_nt = empty.standard_deviation_nt = empty.peak_to_peak_nt = empty.trend_nt_per_hour =
        empty.rms_nt = std::numeric_limits<double>::quiet_NaN();
    set_statistics({empty, empty, empty});
}

void StatisticsStrip::set_caption(const QString& caption) {
    if (_caption->text() == caption) return;
    _caption->setText(caption);
    // The caption shares its column with the trace names, so a longer one may widen the column and
    // push the second block below the first.
    _fit_columns();
}

void StatisticsStrip::changeEvent(QEvent* event) {
    QFrame::changeEvent(event);
    // The labels have fixed widths, which do not follow a new font by themselves: without a new
    // fit, larger figures would be cut off.
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::FontChange) {
        _fit_columns();
    }
}

void StatisticsStrip::_fit_columns() {
    // The style sheet decides the fonts: measure with them.
    int name_width = 0;
    for (const Block& block : _blocks) {
        for (QLabel* name : block.names) {
            // A widget takes its style sheet font when it is polished, which normally happens on
            // first show. Without this call the fit made in the constructor would measure the
            // default font.
            name->ensurePolished();
            name_width = std::max(name_width, name->fontMetrics().horizontalAdvance(name->text()));
        }
    }
    _caption->ensurePolished();
    name_width = std::max(name_width, _caption->fontMetrics().horizontalAdvance(_caption->text()));
    // The widest text sets the column in both blocks: with names up to 40 px and a caption of 80
    // px, all of them become 82 px wide.
    for (const Block& block : _blocks) {
        block.caption->setFixedWidth(name_width + 2);
        for (QLabel* name : block.names) name->setFixedWidth(name_width + 2);
    }
    // Each column is as wide as its heading or its template, whichever is wider, and never depends
    // on the figures shown. A heading of 60 px over a template of 70 px gives 74 px with the
    // margin added below.
    for (int f = 0; f < FIGURE_COUNT; ++f) {
        QLabel* heading = _headings[static_cast<std::size_t>(f)];
        heading->ensurePolished();
        int width = heading->fontMetrics().horizontalAdvance(heading->text());
        for (int t = 0; t < TRACE_COUNT; ++t) {
            QLabel* figure = figure_label(t, static_cast<Figure>(f));
            figure->ensurePolished();
            width = std::max(width, figure->fontMetrics().horizontalAdvance(
                                        QString::fromLatin1(FIGURE_TEMPLATES[f])));
        }
        // A little room for the font's side bearings.
        width += 4;
        heading->setFixedWidth(width);
        for (int t = 0; t < TRACE_COUNT; ++t)
            figure_label(t, static_cast<Figure>(f))->setFixedWidth(width);
    }
    // The widths have just changed, so whether both blocks fit on one line must be decided again.
    _show_second_names(width() < width_for_one_line());
}

// Both blocks side by side, the second without its own names.
int StatisticsStrip::width_for_one_line() const {
    const QMargins margins = layout()->contentsMargins();
    const Block& second = _blocks[1];
    int second_width = second.widget->sizeHint().width();
    // The result must not depend on whether the names are shown now, or the strip could flip to
    // and fro near the limit. With a name column of 82 px and a gap of 14 px, a block of 396 px
    // with names counts as 300 px, the same as without them.
    if (!second.caption->isHidden()) second_width -= second.caption->minimumWidth() + COLUMN_GAP_PX;
    // The strip's own frame and padding narrow the room its layout places the blocks in.
    const int frame = width() - contentsRect().width();
    return frame + margins.left() + margins.right() + _blocks[0].widget->sizeHint().width() +
           COLUMN_GAP_PX + second_width;
}

void StatisticsStrip::add_trailing_widget(QWidget* widget) {
    // The cast relies on the constructor having installed a FlowLayout; it must change along with
    // the layout's type.
    static_cast<FlowLayout*>(layout())->add_widget(widget, FlowLayout::Placement::Right);
}

void StatisticsStrip::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    // The comparison is strict: a strip exactly as wide as needed still counts as one line.
    _show_second_names(event->size().width() < width_for_one_line());
}

// Beside the first block the second continues its rows; below it, it names them again.
void StatisticsStrip::_show_second_names(bool shown) {
    Block& second = _blocks[1];
    // Nothing to do if the names are already as wanted, which spares a layout on most steps of a
    // resize. isHidden() tells whether the caption itself was hidden; isVisible() would also be
    // false while the window is not yet shown.
    if (second.caption->isHidden() == !shown) return;
    second.caption->setVisible(shown);
    for (QLabel* name : second.names) name->setVisible(shown);
}
