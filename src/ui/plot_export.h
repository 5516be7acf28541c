#pragma once

#include <QPushButton>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <functional>
#include <optional>

class QAction;
class QCustomPlot;
class QMenu;
class QWidget;

enum class ImageFormat { Png, Pdf };

// The dark look of the screen, or a light one on white for printing.
enum class FigureLook { screen, print };

// How one figure is made.
struct FigureOptions {
    // A PNG's size in pixels, its title line included.
    QSize pixels;
    // A PDF's page in millimetres, as wide and as tall as it will be read, and the free margin
    // around the figure on it.
    QSizeF page_mm;
    double margin_mm = 0.0;
    FigureLook look = FigureLook::screen;
    // A line above the plot that says what it shows (FigureFacts).
    bool title_line = true;
};

// What a figure shows, for its title line. An empty part is left out.
struct FigureFacts {
    // "Time series of A, B and A − B"
    QString subject;
    QString serial_a;
    QString serial_b;
    // "2025-01-31 09:05:08.000 to 09:05:09.000 UTC"
    QString utc_span;
    // "every 1 ms (1000 Hz)"
    QString data_rate;
};

// The modal steps of an export; replaceable so that tests can answer them.
struct ExportDialogs {
    // The chosen path, used exactly as chosen, or an empty text when cancelled. filter is the one
    // format being saved ("PNG image (*.png)").
    std::function<QString(const QString& caption, const QString& default_name,
                          const QString& filter)>
        choose_path;
    // The size, page and look of a file of that format, or nothing when cancelled. suggested is
    // the plot's size on screen, whose proportions a page of a chosen width keeps.
    std::function<std::optional<FigureOptions>(const QSize& suggested, ImageFormat format)>
        choose_figure;
    std::function<void(const QString& message)> show_error;

    // A file dialog that keeps the chosen name as it is, a small figure dialog and a message box,
    // each modal to parent.
    static ExportDialogs standard(QWidget* parent);
};

namespace plot_export {

// The layer of marks that follow the mouse pointer (a hover cursor): they belong to the screen,
// not to a figure, so images, PDFs and copies leave it out.
inline constexpr char POINTER_LAYER[] = "pointer";

// Paper a report is printed on, portrait, in millimetres.
inline constexpr QSizeF A4_MM{210.0, 297.0};
inline constexpr QSizeF LETTER_MM{215.9, 279.4};
// Free space around a figure on a sheet of paper.
inline constexpr double PAPER_MARGIN_MM = 10.0;

// "2025-01-31 09:05:08.000 to 09:05:09.000 UTC": the second date only when it differs.
// host_clock adds " (host clock)" for a span taken from this computer's clock rather than from
// the rows' own UTC times.
QString utc_span_text(qint64 from_utc_ms, qint64 to_utc_ms, bool host_clock = false);
// "every 1 ms (1000 Hz)"; empty for an interval that is not positive.
QString data_rate_text(double interval_ms);

// "Spectrum of the visible span  •  A 1234, B 5678  •  <UTC span>  •  <rate>"; empty parts are
// left out, an unknown serial number is shown as "—".
QString title_line(const FigureFacts& facts);

// Renders the plot as options say, with the title line above it when the options ask for one and
// title is not empty, into path, replacing any file there in one step: nothing on success, else
// the reason, and then nothing new under path. The plot on screen keeps its look.
std::optional<QString> save_png(QCustomPlot* plot, const QString& path,
                                const FigureOptions& options, const QString& title = QString());
// Vector PDF on a page of options.page_mm; text keeps its point size on the page.
std::optional<QString> save_pdf(QCustomPlot* plot, const QString& path,
                                const FigureOptions& options, const QString& title = QString());
// The plot as it is on screen, as an image on the clipboard.
void copy_image(QCustomPlot* plot);

// The steps of saving one file: a path is chosen (cancelling ends it quietly), write(path) saves
// it, and a failure is shown. True when the file was saved.
bool save_through(const ExportDialogs& dialogs, const QString& caption, const QString& default_name,
                  const QString& filter,
                  const std::function<std::optional<QString>(const QString& path)>& write);

}  // namespace plot_export

// "EXPORT ▾" for a view's header (there is no menu bar): a small button whose menu saves the
// view's plot as PNG or PDF at a chosen size or copies it to the clipboard, followed by the
// entries the view adds for its data ("Spectrum CSV…", "Statistics text…", …).
class PlotExportButton : public QPushButton {
    Q_OBJECT
public:
    // default_stem names the images offered ("vantrel_time_series" → "vantrel_time_series.png");
    // it may hold a folder.
    PlotExportButton(QCustomPlot* plot, const QString& default_stem, QWidget* parent = nullptr);

    void set_dialogs(ExportDialogs dialogs);
    const ExportDialogs& dialogs() const { return _dialogs; }
    void set_default_stem(const QString& stem) { _default_stem = stem; }
    const QString& default_stem() const { return _default_stem; }
    // The facts of the figure's title line, asked for at each export.
    void set_figure_facts(std::function<FigureFacts()> facts) { _facts = std::move(facts); }
    // The title line an export now writes; empty without facts.
    QString figure_title() const;

    // An entry below the image entries.
    QAction* add_entry(const QString& text, std::function<void()> handler);
    // An entry that saves one file through the dialogs, offering default_name (a name, or a
    // path whose folder the dialog opens in); write saves to the chosen path.
    QAction* add_file_entry(const QString& text, const QString& default_name, const QString& filter,
                            std::function<std::optional<QString>(const QString& path)> write);

    QMenu* export_menu() const { return _menu; }
    QAction* png_action() const { return _png_action; }
    QAction* pdf_action() const { return _pdf_action; }
    QAction* copy_action() const { return _copy_action; }

    bool export_png();
    bool export_pdf();
    void copy_image();

private:
    bool _export_image(ImageFormat format, const QString& caption, const QString& suffix,
                       const QString& filter,
                       std::optional<QString> (*save)(QCustomPlot*, const QString&,
                                                      const FigureOptions&, const QString&));

    QCustomPlot* _plot = nullptr;
    QString _default_stem;
    std::function<FigureFacts()> _facts;
    ExportDialogs _dialogs;
    QMenu* _menu = nullptr;
    QAction* _png_action = nullptr;
    QAction* _pdf_action = nullptr;
    QAction* _copy_action = nullptr;
    bool _entries_separated = false;
};
