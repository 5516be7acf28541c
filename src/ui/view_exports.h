#pragma once

#include <QString>
#include <functional>
#include <optional>

class QAction;
class QCustomPlot;
class QWidget;
class PlotExportButton;

// The EXPORT menus of the time plots and of a spectrum, the same in the live views and the
// review window: the figure, then the data files of that view.
namespace view_exports {

// Saves a view's data into path: nothing on success, else the reason.
using Writer = std::function<std::optional<QString>(const QString& path)>;

struct TimeSeriesExport {
    PlotExportButton* button = nullptr;
    QAction* samples = nullptr;
};

// Images offered as <stem>_time_series, "Statistics text…" as <stem>_statistics.txt and
// "Visible samples CSV…" as <stem>_samples.csv. stem may hold a folder.
TimeSeriesExport time_series(QCustomPlot* canvas, const QString& stem, Writer statistics,
                             Writer samples, QWidget* parent);

// Images and "Spectrum CSV…" offered as <spectrum_stem>.png/.pdf/.csv, "Band noise CSV…" as
// <stem>_band_noise.csv.
PlotExportButton* spectrum(QCustomPlot* plot, const QString& stem, const QString& spectrum_stem,
                           Writer spectrum, Writer band_noise, QWidget* parent);

}  // namespace view_exports
