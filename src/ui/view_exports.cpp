/*
 * Builds an export button for a view and fills its menu with data files. Both functions create a
 * PlotExportButton with a default name for the images, then add entries that pair a suggested file
 * name and a filter with the writer that produces the data. The writers are moved into the
 * entries, so nothing is written while the menu is being built.
 */
#include "view_exports.h"

#include <QAction>

#include "plot_export.h"

namespace view_exports {

namespace {

QString csv_filter() { return QStringLiteral("CSV file (*.csv)"); }

}  // namespace

TimeSeriesExport time_series(QCustomPlot* canvas, const QString& stem, Writer statistics,
                             Writer samples, QWidget* parent) {
    TimeSeriesExport made;
    made.button = new PlotExportButton(canvas, stem + QStringLiteral("_time_series"), parent);
    made.button->add_file_entry(QStringLiteral("Statistics text…"),
                                stem + QStringLiteral("_statistics.txt"),
                                QStringLiteral("Text file (*.txt)"), std::move(statistics));
    made.samples = made.button->add_file_entry(QStringLiteral("Visible samples CSV…"),
                                               stem + QStringLiteral("_samples.csv"), csv_filter(),
                                               std::move(samples));
    return made;
}

PlotExportButton* spectrum(QCustomPlot* plot, const QString& stem, const QString& spectrum_stem,
                           Writer spectrum, Writer band_noise, QWidget* parent) {
    auto* button = new PlotExportButton(plot, spectrum_stem, parent);
    // The spectrum CSV shares its stem with the images, while the band noise uses the plain one:
    // "run" and "run_asd" give run_asd.csv and run_band_noise.csv.
    button->add_file_entry(QStringLiteral("Spectrum CSV…"), spectrum_stem + QStringLiteral(".csv"),
                           csv_filter(), std::move(spectrum));
    button->add_file_entry(QStringLiteral("Band noise CSV…"),
                           stem + QStringLiteral("_band_noise.csv"), csv_filter(),
                           std::move(band_noise));
    return button;
}

}  // namespace view_exports
