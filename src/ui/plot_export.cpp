#include "plot_export.h"

#include <qcustomplot.h>

#include <QBuffer>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDateTime>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <vector>

#include "measurement_export.h"
#include "number_format.h"
#include "theme.h"

namespace {

constexpr int MIN_IMAGE_PX = 100;
constexpr int MAX_IMAGE_PX = 10000;
constexpr int DIALOG_MIN_WIDTH_PX = 360;
constexpr double MIN_PAGE_WIDTH_MM = 40.0;
constexpr double MAX_PAGE_WIDTH_MM = 1000.0;
constexpr double DEFAULT_PAGE_WIDTH_MM = 160.0;
constexpr double MM_PER_INCH = 25.4;
// The title line, a little larger than the tick labels, with room around it.
constexpr double TITLE_POINT_SIZE = 9.5;
constexpr int TITLE_PADDING_PX = 6;
constexpr char PRINT_BACKGROUND[] = "#FFFFFF";
// On white, a colour is drawn no lighter than this (HSL lightness), so that the screen's pale
// curve colours stay readable; greys are mirrored (light text becomes dark, dark fills light).
constexpr double PRINT_MAX_LIGHTNESS = 0.40;
constexpr double GREY_SATURATION = 0.12;

QString failure(const QString& path, const QString& reason) {
    return QStringLiteral("Could not save %1: %2").arg(path, reason);
}

struct PageChoice {
    QString name;
    QSizeF portrait_mm;
    bool landscape = false;
};

std::optional<FigureOptions> ask_figure(QWidget* parent, const QSize& suggested,
                                        ImageFormat format) {
    QDialog dialog(parent);
    dialog.setWindowTitle(format == ImageFormat::Pdf ? QStringLiteral("PDF page")
                                                     : QStringLiteral("Image size"));
    auto* layout = new QVBoxLayout(&dialog);
    auto* form = new QFormLayout;
    const auto spin = [&dialog](int value) {
        auto* box = new QSpinBox(&dialog);
        box->setRange(MIN_IMAGE_PX, MAX_IMAGE_PX);
        box->setSuffix(QStringLiteral(" px"));
        box->setValue(value);
        return box;
    };
    QSpinBox* width = nullptr;
    QSpinBox* height = nullptr;
    QComboBox* page = nullptr;
    QDoubleSpinBox* page_width = nullptr;
    const std::vector<PageChoice> pages = {
        {QStringLiteral("A4 landscape"), plot_export::A4_MM, true},
        {QStringLiteral("A4 portrait"), plot_export::A4_MM, false},
        {QStringLiteral("Letter landscape"), plot_export::LETTER_MM, true},
        {QStringLiteral("Letter portrait"), plot_export::LETTER_MM, false},
        {QStringLiteral("Width of my choice"), QSizeF(), false},
    };
    if (format == ImageFormat::Png) {
        width = spin(suggested.width());
        height = spin(suggested.height());
        form->addRow(QStringLiteral("Width"), width);
        form->addRow(QStringLiteral("Height"), height);
    } else {
        page = new QComboBox(&dialog);
        for (const PageChoice& choice : pages) page->addItem(choice.name);
        form->addRow(QStringLiteral("Page"), page);
        page_width = new QDoubleSpinBox(&dialog);
        page_width->setRange(MIN_PAGE_WIDTH_MM, MAX_PAGE_WIDTH_MM);
        page_width->setDecimals(0);
        page_width->setSuffix(QStringLiteral(" mm"));
        page_width->setValue(DEFAULT_PAGE_WIDTH_MM);
        page_width->setEnabled(false);
        form->addRow(QStringLiteral("Width"), page_width);
        QObject::connect(page, QOverload<int>::of(&QComboBox::currentIndexChanged), page_width,
                         [page_width, last = int(pages.size()) - 1](int index) {
                             page_width->setEnabled(index == last);
                         });
    }
    auto* look = new QComboBox(&dialog);
    look->addItem(QStringLiteral("Dark, as on screen"));
    look->addItem(QStringLiteral("Light, for print"));
    form->addRow(QStringLiteral("Look"), look);
    auto* title =
        new QCheckBox(QStringLiteral("Title line: what, sensors, UTC span, rate"), &dialog);
    title->setChecked(true);
    form->addRow(QString(), title);
    layout->addLayout(form);
    // Only a PDF scales without losing detail; for a PNG the pixels are all there is.
    if (format == ImageFormat::Pdf) {
        auto* hint = new QLabel(QStringLiteral("A PDF keeps its lines and text as vectors, its "
                                               "text at its point size on the page. A page of "
                                               "your width is as tall as the plot's proportions "
                                               "ask; a sheet keeps a 10 mm margin."),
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
    accept->setDefault(true);
    QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    QObject::connect(accept, &QPushButton::clicked, &dialog, &QDialog::accept);
    layout->addLayout(buttons);
    dialog.setMinimumWidth(DIALOG_MIN_WIDTH_PX);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    FigureOptions options;
    options.look = look->currentIndex() == 1 ? FigureLook::print : FigureLook::screen;
    options.title_line = title->isChecked();
    if (format == ImageFormat::Png) {
        options.pixels = QSize(width->value(), height->value());
        return options;
    }
    const PageChoice& choice = pages[static_cast<std::size_t>(page->currentIndex())];
    if (choice.portrait_mm.isEmpty()) {
        const double w = page_width->value();
        const double aspect = suggested.width() > 0
                                  ? double(suggested.height()) / suggested.width()
                                  : plot_export::A4_MM.width() / plot_export::A4_MM.height();
        options.page_mm = QSizeF(w, w * aspect);
    } else {
        options.page_mm = choice.landscape ? choice.portrait_mm.transposed() : choice.portrait_mm;
        options.margin_mm = plot_export::PAPER_MARGIN_MM;
    }
    return options;
}

QColor print_color(const QColor& screen) {
    if (!screen.isValid()) return screen;
    QColor color = screen.toHsl();
    const double lightness = color.lightnessF();
    if (color.hslSaturationF() < GREY_SATURATION) {
        color.setHslF(color.hslHueF(), color.hslSaturationF(), 1.0 - lightness, color.alphaF());
    } else if (lightness > PRINT_MAX_LIGHTNESS) {
        color.setHslF(color.hslHueF(), color.hslSaturationF(), PRINT_MAX_LIGHTNESS, color.alphaF());
    }
    return color.toRgb();
}

QPen print_pen(QPen pen) {
    pen.setColor(print_color(pen.color()));
    return pen;
}

QBrush print_brush(QBrush brush) {
    if (brush.style() != Qt::NoBrush) brush.setColor(print_color(brush.color()));
    return brush;
}

// Reads the plot's background brush, which QCustomPlot sets but does not hand out.
struct PlotBackground : QCustomPlot {
    static QBrush QCustomPlot::*brush() { return &PlotBackground::mBackgroundBrush; }
};

// Dresses a plot for a figure for as long as it lives: the pointer's layer hidden and, for print,
// light colours on white. Every change is undone in reverse order, so the screen keeps its look.
class FigureDressing {
public:
    FigureDressing(QCustomPlot* plot, FigureLook look) : _plot(plot) {
        if (QCPLayer* pointer = plot->layer(plot_export::POINTER_LAYER);
            pointer && pointer->visible()) {
            pointer->setVisible(false);
            _undo.push_back([pointer] { pointer->setVisible(true); });
        }
        if (look == FigureLook::print) _apply_print();
    }
    ~FigureDressing() {
        for (auto it = _undo.rbegin(); it != _undo.rend(); ++it) (*it)();
        // The export laid the plot out at its own size; the screen gets its layout back.
        _plot->replot(QCustomPlot::rpQueuedReplot);
    }
    FigureDressing(const FigureDressing&) = delete;
    FigureDressing& operator=(const FigureDressing&) = delete;

    // The colour the title line is written in and the one behind it.
    static QColor text_color(FigureLook look) {
        const QColor screen(theme::LIGHT_GRAY);
        return look == FigureLook::print ? print_color(screen) : screen;
    }
    static QBrush background(const QCustomPlot* plot) { return plot->*PlotBackground::brush(); }

private:
    template <typename Object, typename Value>
    void _change(Object* object, Value (Object::*get)() const, void (Object::*set)(const Value&),
                 const Value& value) {
        const Value before = (object->*get)();
        (object->*set)(value);
        _undo.push_back([object, set, before] { (object->*set)(before); });
    }
    template <typename Object>
    void _pen(Object* object, QPen (Object::*get)() const, void (Object::*set)(const QPen&)) {
        _change(object, get, set, print_pen((object->*get)()));
    }

    void _apply_print() {
        const QBrush before = background(_plot);
        _plot->setBackground(QBrush(QColor(QLatin1String(PRINT_BACKGROUND))));
        _undo.push_back([plot = _plot, before] { plot->setBackground(before); });
        for (QCPAxisRect* rect : _plot->axisRects()) {
            _change(rect, &QCPAxisRect::backgroundBrush, &QCPAxisRect::setBackground,
                    print_brush(rect->backgroundBrush()));
            for (QCPAxis* axis : rect->axes()) _dress_axis(axis);
        }
        for (QCPLayoutElement* element : _plot->plotLayout()->elements(true)) {
            if (auto* text = qobject_cast<QCPTextElement*>(element)) {
                _change(text, &QCPTextElement::textColor, &QCPTextElement::setTextColor,
                        print_color(text->textColor()));
            } else if (auto* legend = qobject_cast<QCPLegend*>(element)) {
                _dress_legend(legend);
            } else if (auto* scale = qobject_cast<QCPColorScale*>(element)) {
                _dress_axis(scale->axis());
            }
        }
        for (int i = 0; i < _plot->plottableCount(); ++i) {
            QCPAbstractPlottable* plottable = _plot->plottable(i);
            _pen(plottable, &QCPAbstractPlottable::pen, &QCPAbstractPlottable::setPen);
            _change(plottable, &QCPAbstractPlottable::brush, &QCPAbstractPlottable::setBrush,
                    print_brush(plottable->brush()));
        }
        for (int i = 0; i < _plot->itemCount(); ++i) _dress_item(_plot->item(i));
    }

    void _dress_axis(QCPAxis* axis) {
        _pen(axis, &QCPAxis::basePen, &QCPAxis::setBasePen);
        _pen(axis, &QCPAxis::tickPen, &QCPAxis::setTickPen);
        _pen(axis, &QCPAxis::subTickPen, &QCPAxis::setSubTickPen);
        _change(axis, &QCPAxis::tickLabelColor, &QCPAxis::setTickLabelColor,
                print_color(axis->tickLabelColor()));
        _change(axis, &QCPAxis::labelColor, &QCPAxis::setLabelColor,
                print_color(axis->labelColor()));
        QCPGrid* grid = axis->grid();
        _pen(grid, &QCPGrid::pen, &QCPGrid::setPen);
        _pen(grid, &QCPGrid::subGridPen, &QCPGrid::setSubGridPen);
        _pen(grid, &QCPGrid::zeroLinePen, &QCPGrid::setZeroLinePen);
    }

    void _dress_legend(QCPLegend* legend) {
        _change(legend, &QCPLegend::brush, &QCPLegend::setBrush, print_brush(legend->brush()));
        _pen(legend, &QCPLegend::borderPen, &QCPLegend::setBorderPen);
        for (int i = 0; i < legend->itemCount(); ++i) {
            QCPAbstractLegendItem* item = legend->item(i);
            _change(item, &QCPAbstractLegendItem::textColor, &QCPAbstractLegendItem::setTextColor,
                    print_color(item->textColor()));
        }
        _change(legend, &QCPLegend::textColor, &QCPLegend::setTextColor,
                print_color(legend->textColor()));
    }

    void _dress_item(QCPAbstractItem* item) {
        if (auto* text = qobject_cast<QCPItemText*>(item)) {
            _change(text, &QCPItemText::color, &QCPItemText::setColor, print_color(text->color()));
            _pen(text, &QCPItemText::pen, &QCPItemText::setPen);
            _change(text, &QCPItemText::brush, &QCPItemText::setBrush, print_brush(text->brush()));
        } else if (auto* line = qobject_cast<QCPItemStraightLine*>(item)) {
            _pen(line, &QCPItemStraightLine::pen, &QCPItemStraightLine::setPen);
        } else if (auto* rect = qobject_cast<QCPItemRect*>(item)) {
            _pen(rect, &QCPItemRect::pen, &QCPItemRect::setPen);
            _change(rect, &QCPItemRect::brush, &QCPItemRect::setBrush, print_brush(rect->brush()));
        } else if (auto* segment = qobject_cast<QCPItemLine*>(item)) {
            _pen(segment, &QCPItemLine::pen, &QCPItemLine::setPen);
        }
    }

    QCustomPlot* _plot;
    std::vector<std::function<void()>> _undo;
};

// Draws the figure into painter over [0, size): the title line, wrapped where it is long, then
// the plot below it, in the look the dressing gave it.
void draw_figure(QCPPainter& painter, QCustomPlot* plot, const QSize& size, const QString& title,
                 FigureLook look) {
    int title_height = 0;
    const QBrush background = FigureDressing::background(plot);
    if (background.style() != Qt::NoBrush) painter.fillRect(QRect(QPoint(0, 0), size), background);
    if (!title.isEmpty()) {
        QFont font = plot->font();
        font.setPointSizeF(TITLE_POINT_SIZE);
        font.setBold(true);
        painter.setFont(font);
        const QRect room(TITLE_PADDING_PX, TITLE_PADDING_PX, size.width() - 2 * TITLE_PADDING_PX,
                         size.height());
        const QRect used = painter.boundingRect(room, Qt::TextWordWrap | Qt::AlignLeft, title);
        painter.setPen(FigureDressing::text_color(look));
        painter.drawText(QRect(room.topLeft(), QSize(room.width(), used.height())),
                         Qt::TextWordWrap | Qt::AlignLeft, title);
        title_height = used.height() + 2 * TITLE_PADDING_PX;
    }
    painter.save();
    painter.translate(0, title_height);
    plot->toPainter(&painter, size.width(), std::max(1, size.height() - title_height));
    painter.restore();
}

}  // namespace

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
            return QString();
        }
        return dialog.selectedFiles().constFirst();
    };
    dialogs.choose_figure = [parent](const QSize& suggested, ImageFormat format) {
        return ask_figure(parent, suggested, format);
    };
    dialogs.show_error = [parent](const QString& message) {
        QMessageBox::critical(parent, QStringLiteral("Could not export"), message);
    };
    return dialogs;
}

namespace plot_export {

QString utc_span_text(qint64 from_utc_ms, qint64 to_utc_ms, bool host_clock) {
    const QDateTime from = QDateTime::fromMSecsSinceEpoch(from_utc_ms, Qt::UTC);
    const QDateTime to = QDateTime::fromMSecsSinceEpoch(to_utc_ms, Qt::UTC);
    const QString time = QStringLiteral("HH:mm:ss.zzz");
    QString text =
        QStringLiteral("%1 to %2 UTC")
            .arg(from.toString(QStringLiteral("yyyy-MM-dd ") + time),
                 to.toString(from.date() == to.date() ? time
                                                      : QStringLiteral("yyyy-MM-dd ") + time));
    if (host_clock) text += QStringLiteral(" (host clock)");
    return text;
}

QString data_rate_text(double interval_ms) {
    if (!(interval_ms > 0.0)) return QString();
    return QStringLiteral("every %1 ms (%2 Hz)")
        .arg(number_format::general(interval_ms), number_format::general(1000.0 / interval_ms));
}

QString title_line(const FigureFacts& facts) {
    QStringList parts;
    if (!facts.subject.isEmpty()) parts << facts.subject;
    const auto serial = [](const QString& text) {
        return text.isEmpty() ? QStringLiteral("—") : text;
    };
    parts << QStringLiteral("A %1, B %2").arg(serial(facts.serial_a), serial(facts.serial_b));
    if (!facts.utc_span.isEmpty()) parts << facts.utc_span;
    if (!facts.data_rate.isEmpty()) parts << facts.data_rate;
    return parts.join(QStringLiteral("  •  "));
}

std::optional<QString> save_png(QCustomPlot* plot, const QString& path,
                                const FigureOptions& options, const QString& title) {
    QImage image(options.pixels, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return failure(path, QStringLiteral("the image could not be made."));
    image.fill(Qt::transparent);
    {
        const FigureDressing dressing(plot, options.look);
        QCPPainter painter(&image);
        if (!painter.isActive()) {
            return failure(path, QStringLiteral("the image could not be made."));
        }
        draw_figure(painter, plot, options.pixels, options.title_line ? title : QString(),
                    options.look);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) {
        return failure(path, QStringLiteral("the image could not be made."));
    }
    return measurement_export::write_file(path, bytes);
}

std::optional<QString> save_pdf(QCustomPlot* plot, const QString& path,
                                const FigureOptions& options, const QString& title) {
    const QSizeF page = options.page_mm;
    const QSizeF figure_mm(page.width() - 2.0 * options.margin_mm,
                           page.height() - 2.0 * options.margin_mm);
    if (figure_mm.width() <= 0.0 || figure_mm.height() <= 0.0) {
        return failure(path, QStringLiteral("the page leaves no room for the figure."));
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        // The plot is laid out in the screen's units, so that its fonts measure as they draw;
        // on the page they keep their point size.
        const int dpi = plot->logicalDpiY();
        writer.setResolution(dpi);
        const bool landscape = page.width() > page.height();
        const QPageSize size(landscape ? page.transposed() : page, QPageSize::Millimeter, QString(),
                             QPageSize::ExactMatch);
        writer.setPageLayout(QPageLayout(size,
                                         landscape ? QPageLayout::Landscape : QPageLayout::Portrait,
                                         QMarginsF(), QPageLayout::Millimeter));
        writer.setCreator(QStringLiteral("Vantrel"));
        if (options.title_line) writer.setTitle(title);
        const auto pixels = [dpi](double mm) { return int(std::lround(mm / MM_PER_INCH * dpi)); };
        const FigureDressing dressing(plot, options.look);
        QCPPainter painter(&writer);
        if (!painter.isActive()) return failure(path, QStringLiteral("the PDF could not be made."));
        painter.translate(pixels(options.margin_mm), pixels(options.margin_mm));
        draw_figure(painter, plot, QSize(pixels(figure_mm.width()), pixels(figure_mm.height())),
                    options.title_line ? title : QString(), options.look);
    }
    if (bytes.isEmpty()) return failure(path, QStringLiteral("the PDF could not be made."));
    return measurement_export::write_file(path, bytes);
}

void copy_image(QCustomPlot* plot) {
    QImage image;
    {
        const FigureDressing dressing(plot, FigureLook::screen);
        image = plot->toPixmap().toImage();
    }
    QGuiApplication::clipboard()->setImage(image);
}

bool save_through(const ExportDialogs& dialogs, const QString& caption, const QString& default_name,
                  const QString& filter,
                  const std::function<std::optional<QString>(const QString& path)>& write) {
    if (!dialogs.choose_path) return false;
    const QString path = dialogs.choose_path(caption, default_name, filter);
    if (path.isEmpty()) return false;
    if (const std::optional<QString> error = write(path)) {
        if (dialogs.show_error) dialogs.show_error(*error);
        return false;
    }
    return true;
}

}  // namespace plot_export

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

void PlotExportButton::set_dialogs(ExportDialogs dialogs) { _dialogs = std::move(dialogs); }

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
    caption.remove(QStringLiteral("…"));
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

void PlotExportButton::copy_image() { plot_export::copy_image(_plot); }

QString PlotExportButton::figure_title() const {
    return _facts ? plot_export::title_line(_facts()) : QString();
}

bool PlotExportButton::_export_image(ImageFormat format, const QString& caption,
                                     const QString& suffix, const QString& filter,
                                     std::optional<QString> (*save)(QCustomPlot*, const QString&,
                                                                    const FigureOptions&,
                                                                    const QString&)) {
    if (!_dialogs.choose_figure) return false;
    const std::optional<FigureOptions> options = _dialogs.choose_figure(_plot->size(), format);
    if (!options) return false;
    return plot_export::save_through(_dialogs, caption, _default_stem + suffix, filter,
                                     [this, &options, save](const QString& path) {
                                         return save(_plot, path, *options, figure_title());
                                     });
}
