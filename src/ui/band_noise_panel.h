#pragma once

#include <QFrame>
#include <QString>
#include <array>
#include <optional>

#include "asd_computation.h"
#include "band_noise.h"

class QCheckBox;
class QDoubleSpinBox;
class QEvent;
class QLabel;

// The noise of A, B and A − B in a frequency band and the pair's common-mode rejection there,
// read off the averaged spectra it is given: mean ASD (nT/√Hz) and band RMS (nT) per trace, the
// rejection in dB, with the frequency resolution Δf and the averaging counts always in view. The
// numbers come from band_noise and common_mode_rejection_db; the panel only shows them and
// forwards the user's band and the rejection-curve switch to its owner, which draws the band and
// the curve on its plot.
class BandNoisePanel : public QFrame {
    Q_OBJECT
public:
    static constexpr double DEFAULT_LOW_HZ = 1.0;
    static constexpr double DEFAULT_HIGH_HZ = 10.0;
    static constexpr double MAX_FREQUENCY_HZ = 100000.0;
    static constexpr int FREQUENCY_DECIMALS = 3;
    static constexpr int TRACE_COUNT = 3;

    explicit BandNoisePanel(QWidget* parent = nullptr);

    // The averaged spectra of A, B and A − B (absent while one cannot be computed), their
    // resolution Δf and the spectra averaged into each.
    void set_spectra(const std::optional<Spectrum>& a, const std::optional<Spectrum>& b,
                     const std::optional<Spectrum>& difference, double resolution_hz,
                     const std::array<long long, TRACE_COUNT>& averaging_counts);
    // No spectra: every figure reads "—".
    void clear();
    // Sets the band as a drag on the plot would; band_changed follows when it changed.
    void set_band(double low_hz, double high_hz);
    // A warning about the averages (they mix data from before and after a change), shown in the
    // accent colour under the figures; empty hides it.
    void set_notice(const QString& text);

    double low_hz() const;
    double high_hz() const;
    // The figures shown: the band noise of A, B and A − B and the rejection, with what they came
    // from, for the band export.
    std::array<std::optional<BandNoise>, TRACE_COUNT> band_figures() const;
    std::optional<double> rejection_db() const;
    double resolution_hz() const { return _resolution_hz; }
    const std::array<long long, TRACE_COUNT>& averaging_counts() const { return _averaging_counts; }
    bool rejection_curve_shown() const;

    QDoubleSpinBox* low_spin() const { return _low_spin; }
    QDoubleSpinBox* high_spin() const { return _high_spin; }
    QCheckBox* rejection_curve_checkbox() const { return _curve_checkbox; }
    // trace 0 … 2 for A, B, A − B.
    QLabel* mean_asd_label(int trace) const;
    QLabel* band_rms_label(int trace) const;
    QLabel* rejection_label() const { return _rejection; }
    // "Δf … Hz  •  averages A …  •  B …  •  A−B …".
    QLabel* resolution_label() const { return _resolution; }
    QLabel* notice_label() const { return _notice; }

signals:
    void band_changed(double low_hz, double high_hz);
    void rejection_curve_toggled(bool shown);

protected:
    void changeEvent(QEvent* event) override;

private:
    void _on_spin_changed();
    void _show_figures();
    void _fit_columns();

    std::array<std::optional<Spectrum>, TRACE_COUNT> _spectra;
    double _resolution_hz = 0.0;
    std::array<long long, TRACE_COUNT> _averaging_counts{};
    bool _setting_band = false;

    QDoubleSpinBox* _low_spin = nullptr;
    QDoubleSpinBox* _high_spin = nullptr;
    QCheckBox* _curve_checkbox = nullptr;
    QLabel* _resolution = nullptr;
    QLabel* _corner = nullptr;
    std::array<QLabel*, 2> _row_headings{};
    std::array<QLabel*, TRACE_COUNT> _names{};
    std::array<QLabel*, TRACE_COUNT> _mean_asd{};
    std::array<QLabel*, TRACE_COUNT> _band_rms{};
    QLabel* _rejection_heading = nullptr;
    QLabel* _rejection = nullptr;
    QLabel* _notice = nullptr;
};
