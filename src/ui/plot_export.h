#pragma once

#include <QPushButton>
#include <QSize>
#include <QString>
#include <functional>
#include <optional>

class QAction;
class QCustomPlot;
class QMenu;
class QWidget;

enum class ImageFormat { Png, Pdf };

// The modal steps of an export; replaceable so that tests can answer them.
struct ExportDialogs {
    // The chosen path, used exactly as chosen, or an empty text when cancelled. filter is the one
    // format being saved ("PNG image (*.png)").
    std::function<QString(const QString& caption, const QString& default_name,
                          const QString& filter)>
        choose_path;
    // The image size in pixels for a file of that format, or nothing when cancelled.
    std::function<std::optional<QSize>(const QSize& suggested, ImageFormat format)> choose_size;
    std::function<void(const QString& message)> show_error;

    // A file dialog that keeps the chosen name as it is, a small size dialog and a message box,
    // each modal to parent.
    static ExportDialogs standard(QWidget* parent);
};

namespace plot_export {

// The layer of marks that follow the mouse pointer (a hover cursor): they belong to the screen,
// not to a figure, so images, PDFs and copies leave it out.
inline constexpr char POINTER_LAYER[] = "pointer";

// Renders the plot at the given size into path, replacing any file there in one step: nothing on
// success, else the reason, and then nothing new under path.
std::optional<QString> save_png(QCustomPlot* plot, const QString& path, const QSize& size);
// Vector PDF.
std::optional<QString> save_pdf(QCustomPlot* plot, const QString& path, const QSize& size);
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
                       std::optional<QString> (*save)(QCustomPlot*, const QString&, const QSize&));

    QCustomPlot* _plot = nullptr;
    QString _default_stem;
    ExportDialogs _dialogs;
    QMenu* _menu = nullptr;
    QAction* _png_action = nullptr;
    QAction* _pdf_action = nullptr;
    QAction* _copy_action = nullptr;
    bool _entries_separated = false;
};
