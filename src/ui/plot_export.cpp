/*
 * Renders a plot to PNG, PDF or the clipboard and provides the button that offers these exports.
 * An image export asks for the size first and then goes through save_through, which asks for the
 * path, runs the writer and shows its error. Results travel as an optional text in which a value
 * means failure and nothing means success. Both image writers hold the finished bytes in memory
 * before they pass the path on, so a failed rendering never reaches the chosen file. The dialogs
 * are replaceable functions, and an empty one is tolerated: without a chooser the export ends,
 * without show_error a failure goes unreported.
 */
#include "plot_export.h"

#include <qcustomplot.h>

#include <QBuffer>
#include <QClipboard>
#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include "measurement_export.h"

namespace {

// Both spin boxes clamp to this range, so a plot only 80 px high is suggested as 100.
constexpr int MIN_IMAGE_PX = 100;
constexpr int MAX_IMAGE_PX = 10000;
constexpr int DIALOG_MIN_WIDTH_PX = 360;

QString failure(const QString& path, const QString& reason) {
    // The two-argument form of arg fills both places in one pass, so a path that itself contains
    // "%2" stays as it is.
    return QStringLiteral("Could not save %1: %2").arg(path, reason);
}

// Returns nothing when the dialog is cancelled, else a size whose sides both lie within the limits
// above. The dialog lives on the stack and owns its widgets, so the values are read before it
// goes.
std::optional<QSize> ask_size(QWidget* parent, const QSize& suggested, ImageFormat format) {
    QDialog dialog(parent);
    dialog.setWindowTitle(QStringLiteral("Image size"));
    auto* layout = new QVBoxLayout(&dialog);
    auto* form = new QFormLayout;
    const auto spin = [&dialog](int value) {
        auto* box = new QSpinBox(&dialog);
        // The range has to come before the value: a new spin box ends at 99, and setting 640 first
        // would leave 99.
        box->setRange(MIN_IMAGE_PX, MAX_IMAGE_PX);
        box->setSuffix(QStringLiteral(" px"));
        box->setValue(value);
        return box;
    };
    QSpinBox* width = spin(suggested.width());
    QSpinBox* height = spin(suggested.height());
    form->addRow(QStringLiteral("Width"), width);
    form->addRow(QStringLiteral("Height"), height);
    layout->addLayout(form);
    // Only a PDF scales without losing detail; for a PNG the pixels are all there is.
    if (format == ImageFormat::Pdf) {
        auto* hint = new QLabel(QStringLiteral("A PDF keeps its lines and text as vectors; the "
                                               "size sets its proportions and text size."),
                                &dialog);
        hint->setWordWrap(true);
        layout->addWidget(hint);
    }
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("CANCEL"), &dialog);
    auto* accept = new QPushButton(QStringLiteral("CONTINUE"), &dialog);
    for (QPushButton* button : {cancel, accept}) {
        button->setObjectName(QStringLiteral("secondaryButton"));
        buttons->addWidget(button);
    }
    // Enter in a size field then confirms the dialog.
    accept->setDefault(true);
    QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    QObject::connect(accept, &QPushButton::clicked, &dialog, &QDialog::accept);
    layout->addLayout(buttons);
    dialog.setMinimumWidth(DIALOG_MIN_WIDTH_PX);
    // Escape and closing the window count as a rejection too, just like CANCEL.
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return QSize(width->value(), height->value());
}

// Hides the pointer's layer for as long as a figure is being drawn.
class PointerHidden {
public:
    explicit PointerHidden(QCustomPlot* plot) : _layer(plot->layer(plot_export::POINTER_LAYER)) {
        if (_layer && _layer->visible()) {
            _layer->setVisible(false);
        } else {
            // A missing or already hidden layer is forgotten, so that the destructor shows again
            // only what this object hid. The destructor also covers the early error returns of the
            // functions that use it.
            _layer = nullptr;
        }
    }
    ~PointerHidden() {
        if (_layer) _layer->setVisible(true);
    }
    PointerHidden(const PointerHidden&) = delete;
    PointerHidden& operator=(const PointerHidden&) = delete;

private:
    QCPLayer* _layer = nullptr;
};

}  // namespace

// The functions keep the bare parent pointer, so neither they nor copies of them may be called
// once parent is gone.
ExportDialogs ExportDialogs::standard(QWidget* parent) {
    ExportDialogs dialogs;
    dialogs.choose_path = [parent](const QString& caption, const QString& default_name,
                                   const QString& filter) {
        QFileDialog dialog(parent, caption, QString(), filter);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        // Like the recording's dialog: the same look everywhere, and no suffix is added to the
        // name the user typed.
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.selectFile(default_name);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
            // An empty path is how save_through recognises a cancelled choice.
            return QString();
        }
        return dialog.selectedFiles().constFirst();
    };
    dialogs.choose_size = [parent](const QSize& suggested, ImageFormat format) {
        return ask_size(parent, suggested, format);
    };
    dialogs.show_error = [parent](const QString& message) {
        QMessageBox::critical(parent, QStringLiteral("Could not export"), message);
    };
    return dialogs;
}

namespace plot_export {

// Encodes into memory first and leaves the writing to write_file; a null pixmap or a failed
// encoding returns before path is touched. A size of 1200 by 800 gives an image of exactly that
// many pixels.
std::optional<QString> save_png(QCustomPlot* plot, const QString& path, const QSize& size) {
    const PointerHidden hidden(plot);
    const QPixmap pixmap = plot->toPixmap(size.width(), size.height());
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (pixmap.isNull() || !pixmap.save(&buffer, "PNG")) {
        return failure(path, QStringLiteral("the image could not be made."));
    }
    return measurement_export::write_file(path, bytes);
}

std::optional<QString> save_pdf(QCustomPlot* plot, const QString& path, const QSize& size) {
    // QCustomPlot writes its PDF to a named file: it goes to a scratch folder first and then,
    // whole, onto the chosen name in one step.
    const QTemporaryDir scratch;
    if (!scratch.isValid()) return failure(path, scratch.errorString());
    const QString draft = scratch.filePath(QStringLiteral("plot.pdf"));
    const PointerHidden hidden(plot);
    if (!plot->savePdf(draft, size.width(), size.height())) {
        return failure(path, QStringLiteral("the PDF could not be made."));
    }
    QFile file(draft);
    // The message names the path the user chose, not the draft, which would mean nothing to them.
    if (!file.open(QIODevice::ReadOnly)) return failure(path, file.errorString());
    return measurement_export::write_file(path, file.readAll());
}

void copy_image(QCustomPlot* plot) {
    const PointerHidden hidden(plot);
    // Without a size, toPixmap takes the plot's current one, so no size is asked for here.
    QGuiApplication::clipboard()->setImage(plot->toPixmap().toImage());
}

// False covers both a cancelled choice and a failed write; only the failure is shown. Unlike the
// dialogs, write is called unchecked and must not be empty.
bool save_through(const ExportDialogs& dialogs, const QString& caption, const QString& default_name,
                  const QString& filter,
                  const std::function<std::optional<QString>(const QString& path)>& write) {
    if (!dialogs.choose_path) return false;
    const QString path = dialogs.choose_path(caption, default_name, filter);
    if (path.isEmpty()) return false;
    // The condition holds on failure, as write returns an error text or nothing.
    if (const std::optional<QString> error = write(path)) {
        if (dialogs.show_error) dialogs.show_error(*error);
        return false;
    }
    return true;
}

}  // namespace plot_export

// The button keeps plot as a bare pointer and does not own it, so plot must outlive any export.
// The standard dialogs are modal to the button itself, so a copy taken through dialogs() must not
// be used after the button is gone.
PlotExportButton::PlotExportButton(QCustomPlot* plot, const QString& default_stem, QWidget* parent)
    : QPushButton(QStringLiteral("EXPORT ▾"), parent),
      _plot(plot),
      _default_stem(default_stem),
      _dialogs(ExportDialogs::standard(this)) {
    setObjectName(QStringLiteral("secondaryButton"));
    setToolTip(QStringLiteral("Save the plot or its data for a report"));
    _menu = new QMenu(this);
    _png_action = _menu->addAction(QStringLiteral("PNG…"));
    _pdf_action = _menu->addAction(QStringLiteral("PDF…"));
    _copy_action = _menu->addAction(QStringLiteral("Copy image"));
    connect(_png_action, &QAction::triggered, this, [this] { export_png(); });
    connect(_pdf_action, &QAction::triggered, this, [this] { export_pdf(); });
    connect(_copy_action, &QAction::triggered, this, [this] { copy_image(); });
    // Opens the menu under the button without the menu indicator a QPushButton menu would add.
    connect(this, &QPushButton::clicked, this,
            [this] { _menu->popup(mapToGlobal(QPoint(0, height()))); });
}

// Takes effect for entries added earlier as well, since they look up _dialogs when triggered.
void PlotExportButton::set_dialogs(ExportDialogs dialogs) { _dialogs = std::move(dialogs); }

// The first call puts one separator under the image entries and later calls just append. The
// handler is called unchecked, so it must not be empty; the menu owns the returned action.
QAction* PlotExportButton::add_entry(const QString& text, std::function<void()> handler) {
    if (!_entries_separated) {
        _menu->addSeparator();
        _entries_separated = true;
    }
    QAction* action = _menu->addAction(text);
    connect(action, &QAction::triggered, this, [handler = std::move(handler)] { handler(); });
    return action;
}

QAction* PlotExportButton::add_file_entry(
    const QString& text, const QString& default_name, const QString& filter,
    std::function<std::optional<QString>(const QString& path)> write) {
    QString caption = text;
    // "Spectrum CSV…" in the menu becomes "Export Spectrum CSV" as the dialog's caption.
    caption.remove(QStringLiteral("…"));
    // The default name is copied here and stays fixed, whereas the image exports read
    // _default_stem anew each time.
    return add_entry(text, [this, caption, default_name, filter, write = std::move(write)] {
        plot_export::save_through(_dialogs, QStringLiteral("Export %1").arg(caption), default_name,
                                  filter, write);
    });
}

bool PlotExportButton::export_png() {
    return _export_image(ImageFormat::Png, QStringLiteral("Export plot as PNG"),
                         QStringLiteral(".png"), QStringLiteral("PNG image (*.png)"),
                         &plot_export::save_png);
}

bool PlotExportButton::export_pdf() {
    return _export_image(ImageFormat::Pdf, QStringLiteral("Export plot as PDF"),
                         QStringLiteral(".pdf"), QStringLiteral("PDF document (*.pdf)"),
                         &plot_export::save_pdf);
}

// The qualification is needed: inside the class the bare name finds this method, which takes no
// plot.
void PlotExportButton::copy_image() { plot_export::copy_image(_plot); }

// Cancelling either the size or the path ends the export with false. format only informs the size
// dialog while save does the writing, so callers must pass a matching pair.
bool PlotExportButton::_export_image(ImageFormat format, const QString& caption,
                                     const QString& suffix, const QString& filter,
                                     std::optional<QString> (*save)(QCustomPlot*, const QString&,
                                                                    const QSize&)) {
    if (!_dialogs.choose_size) return false;
    // Suggests the size the plot has on screen at this moment.
    const std::optional<QSize> size = _dialogs.choose_size(_plot->size(), format);
    if (!size) return false;
    return plot_export::save_through(
        _dialogs, caption, _default_stem + suffix, filter,
        [this, size, save](const QString& path) { return save(_plot, path, *size); });
}
