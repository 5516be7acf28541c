/*
 * Shows a table of noise figures for a frequency band and keeps it in step with two inputs: the
 * spectra from set_spectra or clear, and the band held by the two spin boxes. A change to either
 * leads to _show_figures, which computes the figures anew through band_figures and rejection_db
 * and writes them to the labels; only the inputs are stored. Band changes pass through
 * _on_spin_changed, which also emits band_changed. _fit_columns fixes the label widths from
 * templates, so that changing figures do not shift the layout.
 */
#include "band_noise_panel.h"

#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>

#include "band_noise.h"
#include "flow_layout.h"
#include "number_format.h"
#include "readout_label.h"
#include "steady_layout.h"
#include "theme.h"
#include "wrapping_label.h"

namespace {

constexpr int COLUMN_GAP_PX = 14;
constexpr int SIGNIFICANT_DIGITS = 4;
// The widest figures each column is made for.
constexpr char FIGURE_TEMPLATE[] = "-8.888e-888";
constexpr char SIDE_TEMPLATE[] = "Δf 88.888 Hz  •  averages A 88,888  •  B 88,888  •  A−B 88,888";
// The theme's spin box look, for the floating-point kind that its rule does not select.
constexpr char SPIN_STYLE[] =
    "QDoubleSpinBox { background-color: #FFFFFF; color: #303136; border: 1px solid #EEEFF0; "
    "border-radius: 4px; padding: 4px 6px; }"
    "QDoubleSpinBox:hover, QDoubleSpinBox:focus { border-color: #FAA519; }";

QString not_defined() { return QStringLiteral("—"); }

// A label whose text is already right is left alone, so a refresh with equal figures sets nothing.
void set_text(QLabel* label, const QString& text) {
    if (label->text() != text) label->setText(text);
}

// Four significant digits, trailing zeros kept, so that the figures of a column read alike.
QString significant(double value) {
    char text[64];
    // The # flag keeps trailing zeros and the decimal point: 1.5 reads 1.500, 1234 reads "1234."
    // and 12300 reads 1.230e+04. With four digits the text stays far shorter than the buffer.
    std::snprintf(text, sizeof text, "%#.*g", SIGNIFICANT_DIGITS, value);
    return QString::fromLatin1(text);
}

}  // namespace

BandNoisePanel::BandNoisePanel(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("commandBar"));
    auto* layout = new SteadyLayout<QVBoxLayout>(this);
    layout->setContentsMargins(10, 3, 10, 3);
    layout->setSpacing(0);

    // The band's controls, and the curve's switch on a line of its own where they do not fit.
    auto* controls_row = new QWidget(this);
    auto* controls = new FlowLayout(controls_row);
    controls->setSpacing(8);
    // Title, spin boxes and their labels share one widget, so the flow layout places the band as a
    // single item and never breaks inside it.
    auto* band = new QWidget(controls_row);
    auto* band_layout = new QHBoxLayout(band);
    band_layout->setContentsMargins(0, 0, 0, 0);
    band_layout->setSpacing(8);
    auto* title = new QLabel(QStringLiteral("BAND NOISE"), this);
    title->setObjectName(QStringLiteral("commandBarTitle"));
    band_layout->addWidget(title);
    const auto make_spin = [this](double value) {
        auto* spin = new QDoubleSpinBox(this);
        spin->setStyleSheet(QLatin1String(SPIN_STYLE));
        // The decimals and the range come before the value, because the spin box rounds and clamps
        // a value as it is set.
        spin->setDecimals(FREQUENCY_DECIMALS);
        spin->setRange(0.0, MAX_FREQUENCY_HZ);
        spin->setStepType(QAbstractSpinBox::AdaptiveDecimalStepType);
        spin->setValue(value);
        // While a number is being typed no valueChanged is sent; it comes once the entry is
        // finished. Otherwise each digit would recompute the figures and move the band.
        spin->setKeyboardTracking(false);
        return spin;
    };
    _low_spin = make_spin(DEFAULT_LOW_HZ);
    _low_spin->setToolTip(
        QStringLiteral("Lowest frequency of the band; bins whose centre lies "
                       "in the band count"));
    _high_spin = make_spin(DEFAULT_HIGH_HZ);
    _high_spin->setToolTip(QStringLiteral("Highest frequency of the band"));
    // The same mutual limits that _on_spin_changed keeps later: at first the low end may go from 0
    // to 10 and the high end from 1 to the maximum.
    _low_spin->setMaximum(DEFAULT_HIGH_HZ);
    _high_spin->setMinimum(DEFAULT_LOW_HZ);
    band_layout->addWidget(_low_spin);
    band_layout->addWidget(new QLabel(QStringLiteral("to"), this));
    band_layout->addWidget(_high_spin);
    band_layout->addWidget(new QLabel(QStringLiteral("Hz"), this));
    controls->add_widget(band);
    _curve_checkbox = new QCheckBox(QStringLiteral("REJECTION CURVE"), this);
    _curve_checkbox->setToolTip(
        QStringLiteral("Show the rejection against frequency: 20·log10(mean(ASD A, ASD B) / "
                       "ASD A−B), bin by bin"));
    layout->addWidget(controls_row);

    // Each call appends a line to the panel's layout, so the order of the calls below is the order
    // of the rows from top to bottom.
    const auto row = [layout] {
        auto* line = new QHBoxLayout;
        line->setSpacing(COLUMN_GAP_PX);
        layout->addLayout(line);
        return line;
    };
    const auto hint = [this](const QString& text) {
        auto* label = new QLabel(text, this);
        label->setObjectName(QStringLiteral("controlHint"));
        return label;
    };
    const auto figure = [this] {
        auto* label = new ReadoutLabel(not_defined(), this);
        label->setObjectName(QStringLiteral("timestampMetric"));
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        return label;
    };

    QHBoxLayout* names_row = row();
    // Both row headings are made here but placed further down, each at the start of its own row.
    _row_headings[0] = hint(QStringLiteral("Mean ASD (nT/√Hz)"));
    _row_headings[1] = hint(QStringLiteral("Band RMS (nT)"));
    // The headings' column is as wide as its widest heading; the corner above it stays empty.
    _corner = new QLabel(this);
    // The corner gets the headings' width in _fit_columns, which puts the trace names above their
    // figures.
    names_row->addWidget(_corner);
    const QString names[TRACE_COUNT] = {QStringLiteral("A"), QStringLiteral("B"),
                                        QStringLiteral("A − B")};
    const char* const colors[TRACE_COUNT] = {theme::GOLDEN_ROD, theme::SECONDARY_BLUE,
                                             theme::DIFFERENCE_GREEN};
    for (int t = 0; t < TRACE_COUNT; ++t) {
        auto* name = new QLabel(names[t], this);
        name->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        name->setStyleSheet(
            QStringLiteral("color: %1; font-weight: 700;").arg(QLatin1String(colors[t])));
        names_row->addWidget(name);
        _names[static_cast<std::size_t>(t)] = name;
    }
    _rejection_heading = hint(QStringLiteral("Common-mode rejection in the band"));
    _rejection_heading->setToolTip(
        QStringLiteral("20·log10 of the mean of A's and B's band RMS over A − B's band RMS"));
    // The stretch takes the spare width, so the columns keep to the left. The three table rows are
    // separate layouts and line up only because their labels have equal fixed widths and spacing.
    names_row->addStretch(1);

    QHBoxLayout* mean_row = row();
    mean_row->addWidget(_row_headings[0]);
    for (int t = 0; t < TRACE_COUNT; ++t) {
        // Index 0 is A, 1 is B and 2 is the difference, the order in which set_spectra stores the
        // spectra; names, colours and figures rely on it.
        _mean_asd[static_cast<std::size_t>(t)] = figure();
        mean_row->addWidget(_mean_asd[static_cast<std::size_t>(t)]);
    }
    _rejection = new ReadoutLabel(not_defined(), this);
    _rejection->setStyleSheet(
        QStringLiteral("color: %1; font-weight: 700;").arg(QLatin1String(theme::DIFFERENCE_GREEN)));
    _rejection->setTextInteractionFlags(Qt::TextSelectableByMouse);
    mean_row->addStretch(1);

    QHBoxLayout* rms_row = row();
    rms_row->addWidget(_row_headings[1]);
    for (int t = 0; t < TRACE_COUNT; ++t) {
        _band_rms[static_cast<std::size_t>(t)] = figure();
        rms_row->addWidget(_band_rms[static_cast<std::size_t>(t)]);
    }
    rms_row->addStretch(1);

    // Under the table rather than beside it, where a narrow spectrum leaves it room.
    QHBoxLayout* rejection_row = row();
    rejection_row->addWidget(_rejection_heading);
    rejection_row->addWidget(_rejection);
    rejection_row->addStretch(1);
    rejection_row->addWidget(_curve_checkbox);

    // On a line of its own: beside the figures it would make the panel too wide for the
    // window's least width.
    QHBoxLayout* resolution_row = row();
    _resolution = hint(QString());
    resolution_row->addWidget(_resolution);
    resolution_row->addStretch(1);

    _notice = new WrappingLabel(QString(), this);
    _notice->setObjectName(QStringLiteral("controlHint"));
    // Style sheet rules can select by this property. It is set before the label is first shown; a
    // later change would need the label polished again to take effect.
    _notice->setProperty("warning", true);
    _notice->setVisible(false);
    layout->addWidget(_notice);

    // Connected only after the default values and limits are in place, so building the panel
    // neither runs the slot nor emits band_changed.
    connect(_low_spin, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
            &BandNoisePanel::_on_spin_changed);
    connect(_high_spin, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
            &BandNoisePanel::_on_spin_changed);
    connect(_curve_checkbox, &QCheckBox::toggled, this, &BandNoisePanel::rejection_curve_toggled);

    // Both calls touch the labels made above, so they have to stay after the last of them. clear()
    // fills in the starting text, and _fit_columns then measures and fixes the widths.
    clear();
    _fit_columns();
}

// The index is not checked: trace must be 0, 1 or 2.
QLabel* BandNoisePanel::mean_asd_label(int trace) const {
    return _mean_asd[static_cast<std::size_t>(trace)];
}

QLabel* BandNoisePanel::band_rms_label(int trace) const {
    return _band_rms[static_cast<std::size_t>(trace)];
}

double BandNoisePanel::low_hz() const { return _low_spin->value(); }

double BandNoisePanel::high_hz() const { return _high_spin->value(); }

bool BandNoisePanel::rejection_curve_shown() const { return _curve_checkbox->isChecked(); }

void BandNoisePanel::set_spectra(const std::optional<Spectrum>& a, const std::optional<Spectrum>& b,
                                 const std::optional<Spectrum>& difference, double resolution_hz,
                                 const std::array<long long, TRACE_COUNT>& averaging_counts) {
    // The spectra are kept as copies, because a later change of the band computes the figures from
    // them again.
    _spectra = {a, b, difference};
    _resolution_hz = resolution_hz;
    _averaging_counts = averaging_counts;
    _show_figures();
}

// The band, the notice and the state of the curve's switch stay as they are.
void BandNoisePanel::clear() {
    _spectra = {};
    _resolution_hz = 0.0;
    _averaging_counts = {};
    _show_figures();
}

void BandNoisePanel::set_band(double low_hz, double high_hz) {
    // The ends may come in either order, as from a drag to the left.
    if (high_hz < low_hz) std::swap(low_hz, high_hz);
    // Each setValue below may send valueChanged. Without this flag the slot would run with one end
    // new and the other old, tighten the limits around that mixture and report it.
    _setting_band = true;
    // Limits first, so that neither value is clamped by the other's old one.
    _low_spin->setMaximum(MAX_FREQUENCY_HZ);
    _high_spin->setMinimum(0.0);
    // With the old limits a move from 1 to 10 Hz to 20 to 50 Hz would clamp the low end to 10.
    _low_spin->setValue(low_hz);
    _high_spin->setValue(high_hz);
    _setting_band = false;
    // One call for both ends restores the mutual limits, refreshes the figures and emits
    // band_changed once.
    _on_spin_changed();
}

void BandNoisePanel::set_notice(const QString& text) {
    set_text(_notice, text);
    _notice->setVisible(!text.isEmpty());
}

void BandNoisePanel::_on_spin_changed() {
    if (_setting_band) return;
    // Each end keeps the other in order: a band is never reversed.
    _low_spin->setMaximum(_high_spin->value());
    _high_spin->setMinimum(_low_spin->value());
    _show_figures();
    // Emitted after the figures are refreshed, so a receiver that reads the labels finds them
    // matching the new band.
    emit band_changed(low_hz(), high_hz());
}

std::array<std::optional<BandNoise>, BandNoisePanel::TRACE_COUNT> BandNoisePanel::band_figures()
    const {
    std::array<std::optional<BandNoise>, TRACE_COUNT> noise;
    for (std::size_t i = 0; i < noise.size(); ++i) {
        // An entry whose spectrum is absent stays empty and is shown as a dash.
        if (_spectra[i]) noise[i] = band_noise(*_spectra[i], _resolution_hz, low_hz(), high_hz());
    }
    return noise;
}

std::optional<double> BandNoisePanel::rejection_db() const {
    const std::array<std::optional<BandNoise>, TRACE_COUNT> noise = band_figures();
    // The rejection compares A and B with their difference, so it needs the figures of all three.
    if (!noise[0] || !noise[1] || !noise[2]) return std::nullopt;
    return common_mode_rejection_db(*noise[0], *noise[1], *noise[2]);
}

void BandNoisePanel::_show_figures() {
    const std::array<std::optional<BandNoise>, TRACE_COUNT> noise = band_figures();
    for (int t = 0; t < TRACE_COUNT; ++t) {
        const std::size_t i = static_cast<std::size_t>(t);
        set_text(_mean_asd[i], noise[i] ? significant(noise[i]->mean_asd) : not_defined());
        set_text(_band_rms[i], noise[i] ? significant(noise[i]->rms_nt) : not_defined());
        // Tells how many bins a figure rests on, since a narrow band may hold very few.
        const QString bins = noise[i]
                                 ? QStringLiteral("%1 bin(s) in the band").arg(noise[i]->bin_count)
                                 : QStringLiteral("No bin of this spectrum in the band");
        _mean_asd[i]->setToolTip(bins);
        _band_rms[i]->setToolTip(bins);
    }
    // Computed from the same spectra and band as the figures above, so the two agree.
    const std::optional<double> rejection = rejection_db();
    set_text(_rejection, rejection ? number_format::fixed(*rejection, 1) + QStringLiteral(" dB")
                                   : not_defined());
    const QString resolution =
        _resolution_hz > 0.0
            ? QStringLiteral("Δf %1 Hz").arg(number_format::general(_resolution_hz, 6))
            : QStringLiteral("Δf —");
    set_text(_resolution, QStringLiteral("%1  •  averages A %2  •  B %3  •  A−B %4")
                              .arg(resolution, number_format::grouped(_averaging_counts[0]),
                                   number_format::grouped(_averaging_counts[1]),
                                   number_format::grouped(_averaging_counts[2])));
}

void BandNoisePanel::changeEvent(QEvent* event) {
    QFrame::changeEvent(event);
    // The fixed widths were measured with the old font or style, so they have to be taken again.
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::FontChange) {
        _fit_columns();
    }
}

void BandNoisePanel::_fit_columns() {
    int heading_width = 0;
    for (QLabel* heading : _row_headings) {
        // Polishing applies the style sheet's font, so it must come before measuring; an
        // unpolished label would be measured in a different font.
        heading->ensurePolished();
        heading_width =
            std::max(heading_width, heading->fontMetrics().horizontalAdvance(heading->text()));
    }
    // A few pixels of slack beyond the measured text.
    heading_width += 4;
    for (QLabel* heading : _row_headings) heading->setFixedWidth(heading_width);
    _corner->setFixedWidth(heading_width);

    // One width serves all figure and name labels, the largest that any of their fonts needs for
    // the template. Measuring the template instead of the present text keeps the columns still
    // when 1.500 turns into -1.234e-05.
    int figure_width = 0;
    for (int t = 0; t < TRACE_COUNT; ++t) {
        const std::size_t i = static_cast<std::size_t>(t);
        for (QLabel* label : {_mean_asd[i], _band_rms[i], _names[i]}) {
            label->ensurePolished();
            figure_width =
                std::max(figure_width,
                         label->fontMetrics().horizontalAdvance(QLatin1String(FIGURE_TEMPLATE)));
        }
    }
    figure_width += 4;
    for (int t = 0; t < TRACE_COUNT; ++t) {
        const std::size_t i = static_cast<std::size_t>(t);
        for (QLabel* label : {_mean_asd[i], _band_rms[i], _names[i]}) {
            label->setFixedWidth(figure_width);
        }
    }

    _resolution->ensurePolished();
    _rejection_heading->ensurePolished();
    _rejection->ensurePolished();
    // This heading's text never changes, so its own text is measured; it takes no part in the
    // width of the row headings.
    _rejection_heading->setFixedWidth(
        _rejection_heading->fontMetrics().horizontalAdvance(_rejection_heading->text()) + 4);
    // Room for a sign, three digits and the one decimal that _show_figures writes.
    _rejection->setFixedWidth(
        _rejection->fontMetrics().horizontalAdvance(QStringLiteral("-888.8 dB")) + 4);
    // The template holds characters outside Latin-1, such as Δ and •, hence fromUtf8 here. It has
    // to follow the wording set in _show_figures, or the line may be cut off.
    _resolution->setFixedWidth(
        _resolution->fontMetrics().horizontalAdvance(QString::fromUtf8(SIDE_TEMPLATE)) + 4);
}
