#include <qcustomplot.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QImageReader>
#include <QLabel>
#include <QMenu>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "file_size_limit.h"
#include "plot_export.h"

Q_DECLARE_METATYPE(ImageFormat)
Q_DECLARE_METATYPE(FigureLook)

namespace {

FigureOptions a4_landscape() {
    FigureOptions options;
    options.page_mm = plot_export::A4_MM.transposed();
    options.margin_mm = plot_export::PAPER_MARGIN_MM;
    return options;
}

// Answers the dialogs and remembers what they were asked.
struct ScriptedDialogs {
    QString path;
    std::optional<QSize> size = QSize(640, 480);
    FigureOptions figure = a4_landscape();
    QStringList filters;
    QStringList default_names;
    QStringList errors;
    int size_questions = 0;

    ExportDialogs dialogs() {
        ExportDialogs dialogs;
        dialogs.choose_path = [this](const QString&, const QString& default_name,
                                     const QString& filter) {
            default_names << default_name;
            filters << filter;
            return path;
        };
        dialogs.choose_figure = [this](const QSize&, ImageFormat) {
            ++size_questions;
            if (!size) return std::optional<FigureOptions>();
            FigureOptions options = figure;
            options.pixels = *size;
            return std::optional<FigureOptions>(options);
        };
        dialogs.show_error = [this](const QString& message) { errors << message; };
        return dialogs;
    }
};

constexpr char SCREEN_BACKGROUND[] = "#1E1E1E";
constexpr char SCREEN_TEXT[] = "#EEEFF0";
constexpr char SCREEN_CURVE[] = "#FAA519";

// The page's size in points, from the written file's MediaBox.
std::optional<QSizeF> media_box(const QByteArray& pdf) {
    const QRegularExpression box(
        QStringLiteral(R"(/MediaBox\s*\[\s*([-\d.]+)\s+([-\d.]+)\s+([-\d.]+)\s+([-\d.]+)\s*\])"));
    const QRegularExpressionMatch match =
        box.match(QString::fromLatin1(pdf.constData(), pdf.size()));
    if (!match.hasMatch()) return std::nullopt;
    return QSizeF(match.captured(3).toDouble() - match.captured(1).toDouble(),
                  match.captured(4).toDouble() - match.captured(2).toDouble());
}

// Pixels of a hue (degrees) that are saturated, at most that light.
int pixels_of_hue(const QImage& image, int hue, double max_lightness) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor color = image.pixelColor(x, y).toHsl();
            if (color.hslSaturationF() > 0.5 && std::abs(color.hslHue() - hue) <= 6 &&
                color.lightnessF() <= max_lightness) {
                ++count;
            }
        }
    }
    return count;
}

QStringList file_names(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
}

}  // namespace

class PlotExportTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void pngAtTheChosenSizeUnderTheChosenName();
    void pdfKeepsTheDrawingAsVectors();
    void cancelledChoicesSaveNothing();
    void failureLeavesNothingUnderTheName_data();
    void failureLeavesNothingUnderTheName();
    void copyPutsThePlotOnTheClipboard();
    void menuHoldsImageEntriesThenTheViewsOwn();
    void sizeDialogSpeaksOfVectorsOnlyForPdf_data();
    void sizeDialogSpeaksOfVectorsOnlyForPdf();
    void pdfDialogOffersPaperOrAChosenWidth_data();
    void pdfDialogOffersPaperOrAChosenWidth();
    void pdfPageIsSizedInMillimetres_data();
    void pdfPageIsSizedInMillimetres();
    void titleLineNamesWhatSensorsSpanAndRate();
    void titleLineIsDrawnAboveThePlot();
    void printLookDrawsDarkOnWhite();
    void screenKeepsItsLookAfterExports();

private:
    std::unique_ptr<QCustomPlot> _plot;
};

void PlotExportTest::init() {
    _plot = std::make_unique<QCustomPlot>();
    _plot->resize(400, 300);
    // The screen's dark look: pale text and curve on near-black.
    _plot->setBackground(QColor(SCREEN_BACKGROUND));
    for (QCPAxis* axis : _plot->axisRect()->axes()) {
        axis->setBasePen(QPen(QColor(SCREEN_TEXT)));
        axis->setTickLabelColor(QColor(SCREEN_TEXT));
        axis->setLabelColor(QColor(SCREEN_TEXT));
    }
    QCPGraph* graph = _plot->addGraph();
    graph->setPen(QPen(QColor(SCREEN_CURVE), 3.0));
    for (int i = 0; i < 100; ++i) graph->addData(i, std::sin(i * 0.1));
    _plot->rescaleAxes();
    _plot->xAxis->setLabel(QStringLiteral("Seconds"));
}

void PlotExportTest::cleanup() { _plot.reset(); }

void PlotExportTest::pngAtTheChosenSizeUnderTheChosenName() {
    QTemporaryDir folder;
    ScriptedDialogs script;
    // No suffix: the name is kept exactly as chosen.
    script.path = folder.filePath(QStringLiteral("figure 3"));
    PlotExportButton button(_plot.get(), QStringLiteral("vantrel_time_series"));
    button.set_dialogs(script.dialogs());
    QVERIFY(button.export_png());
    QCOMPARE(script.filters, QStringList{QStringLiteral("PNG image (*.png)")});
    QCOMPARE(script.default_names, QStringList{QStringLiteral("vantrel_time_series.png")});
    QCOMPARE(file_names(folder.path()), QStringList{QStringLiteral("figure 3")});
    QImageReader reader(script.path);
    QCOMPARE(reader.format(), QByteArray("png"));
    QCOMPARE(reader.size(), QSize(640, 480));
    QVERIFY(script.errors.isEmpty());
}

void PlotExportTest::pdfKeepsTheDrawingAsVectors() {
    QTemporaryDir folder;
    ScriptedDialogs script;
    script.path = folder.filePath(QStringLiteral("figure.pdf"));
    PlotExportButton button(_plot.get(), QStringLiteral("spectrum"));
    button.set_dialogs(script.dialogs());
    QVERIFY(button.export_pdf());
    QCOMPARE(script.filters, QStringList{QStringLiteral("PDF document (*.pdf)")});
    QFile file(script.path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QVERIFY(bytes.startsWith("%PDF"));
    // Lines and text, not a picture of them.
    QVERIFY(!bytes.contains("/Subtype /Image"));
    QCOMPARE(file_names(folder.path()), QStringList{QStringLiteral("figure.pdf")});
}

void PlotExportTest::cancelledChoicesSaveNothing() {
    QTemporaryDir folder;
    ScriptedDialogs script;
    PlotExportButton button(_plot.get(), QStringLiteral("plot"));
    script.size.reset();
    script.path = folder.filePath(QStringLiteral("a.png"));
    button.set_dialogs(script.dialogs());
    QVERIFY(!button.export_png());
    // The size dialog was cancelled: no file dialog follows.
    QVERIFY(script.filters.isEmpty());
    script.size = QSize(200, 100);
    script.path.clear();
    QVERIFY(!button.export_pdf());
    QVERIFY(script.errors.isEmpty());
    QVERIFY(file_names(folder.path()).isEmpty());
}

void PlotExportTest::failureLeavesNothingUnderTheName_data() {
    QTest::addColumn<bool>("pdf");
    QTest::addColumn<bool>("full_disk");
    QTest::newRow("PNG into a missing folder") << false << false;
    QTest::newRow("PDF into a missing folder") << true << false;
#ifdef Q_OS_UNIX
    QTest::newRow("PNG onto a full disk") << false << true;
#endif
}

void PlotExportTest::failureLeavesNothingUnderTheName() {
    QFETCH(bool, pdf);
    QFETCH(bool, full_disk);
    QTemporaryDir folder;
    ScriptedDialogs script;
    script.size = QSize(1600, 1200);
    script.path = full_disk ? folder.filePath(QStringLiteral("figure.png"))
                            : folder.filePath(QStringLiteral("gone/figure.png"));
    const QByteArray before("an earlier figure");
    if (full_disk) {
        QFile earlier(script.path);
        QVERIFY(earlier.open(QIODevice::WriteOnly));
        earlier.write(before);
    }
    PlotExportButton button(_plot.get(), QStringLiteral("plot"));
    button.set_dialogs(script.dialogs());
    bool saved = true;
    {
#ifdef Q_OS_UNIX
        std::optional<FileSizeLimit> limit;
        if (full_disk) limit.emplace(1000);
#endif
        saved = pdf ? button.export_pdf() : button.export_png();
    }
    QVERIFY(!saved);
    QCOMPARE(script.errors.size(), 1);
    QVERIFY2(script.errors.first().contains(script.path), qPrintable(script.errors.first()));
    if (full_disk) {
        QFile earlier(script.path);
        QVERIFY(earlier.open(QIODevice::ReadOnly));
        QCOMPARE(earlier.readAll(), before);
        QCOMPARE(file_names(folder.path()), QStringList{QStringLiteral("figure.png")});
    } else {
        QVERIFY(!QFileInfo::exists(script.path));
    }
}

void PlotExportTest::copyPutsThePlotOnTheClipboard() {
    QGuiApplication::clipboard()->clear();
    PlotExportButton button(_plot.get(), QStringLiteral("plot"));
    button.copy_action()->trigger();
    QCOMPARE(QGuiApplication::clipboard()->image().size(), QSize(400, 300));
}

void PlotExportTest::menuHoldsImageEntriesThenTheViewsOwn() {
    QTemporaryDir folder;
    ScriptedDialogs script;
    script.path = folder.filePath(QStringLiteral("spectrum.csv"));
    PlotExportButton button(_plot.get(), QStringLiteral("plot"));
    button.set_dialogs(script.dialogs());
    QStringList written;
    QAction* spectrum =
        button.add_file_entry(QStringLiteral("Spectrum CSV…"), QStringLiteral("run_spectrum.csv"),
                              QStringLiteral("CSV file (*.csv)"), [&written](const QString& path) {
                                  written << path;
                                  return std::optional<QString>();
                              });
    QAction* failing = button.add_file_entry(
        QStringLiteral("Statistics text…"), QStringLiteral("run_statistics.txt"),
        QStringLiteral("Text file (*.txt)"),
        [](const QString&) { return std::optional<QString>(QStringLiteral("disk full")); });
    QStringList entries;
    for (QAction* action : button.export_menu()->actions()) {
        entries << (action->isSeparator() ? QStringLiteral("—") : action->text());
    }
    QCOMPARE(entries,
             (QStringList{"PNG…", "PDF…", "Copy image", "—", "Spectrum CSV…", "Statistics text…"}));
    spectrum->trigger();
    QCOMPARE(written, QStringList{script.path});
    QCOMPARE(script.filters.last(), QStringLiteral("CSV file (*.csv)"));
    QCOMPARE(script.default_names.last(), QStringLiteral("run_spectrum.csv"));
    failing->trigger();
    QCOMPARE(script.errors, QStringList{QStringLiteral("disk full")});
    QCOMPARE(button.text(), QStringLiteral("EXPORT ▾"));
}

void PlotExportTest::sizeDialogSpeaksOfVectorsOnlyForPdf_data() {
    QTest::addColumn<ImageFormat>("format");
    QTest::addColumn<bool>("vector_hint");
    QTest::newRow("PNG") << ImageFormat::Png << false;
    QTest::newRow("PDF") << ImageFormat::Pdf << true;
}

void PlotExportTest::sizeDialogSpeaksOfVectorsOnlyForPdf() {
    QFETCH(ImageFormat, format);
    QFETCH(bool, vector_hint);
    QWidget parent;
    const ExportDialogs dialogs = ExportDialogs::standard(&parent);
    QStringList texts;
    QTimer::singleShot(0, &parent, [&texts] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        for (const QLabel* label : dialog->findChildren<QLabel*>()) texts << label->text();
        dialog->reject();
    });
    QVERIFY(!dialogs.choose_figure(QSize(400, 300), format));
    QVERIFY(!texts.isEmpty());  // the dialog was shown and read
    const QString all = texts.join(QLatin1Char('\n'));
    QCOMPARE(all.contains(QStringLiteral("vectors")), vector_hint);
    QCOMPARE(all.contains(QStringLiteral("PDF")), vector_hint);
}

void PlotExportTest::pdfDialogOffersPaperOrAChosenWidth_data() {
    QTest::addColumn<QString>("page");
    QTest::addColumn<int>("look");
    QTest::addColumn<QSizeF>("page_mm");
    QTest::addColumn<double>("margin_mm");
    QTest::addColumn<FigureLook>("chosen_look");
    QTest::newRow("A4 landscape, dark") << QStringLiteral("A4 landscape") << 0
                                        << QSizeF(297.0, 210.0) << 10.0 << FigureLook::screen;
    QTest::newRow("Letter portrait, light") << QStringLiteral("Letter portrait") << 1
                                            << QSizeF(215.9, 279.4) << 10.0 << FigureLook::print;
    // 160 mm wide, as tall as the 400 × 300 plot's proportions: 120 mm.
    QTest::newRow("a chosen width") << QStringLiteral("Width of my choice") << 1
                                    << QSizeF(160.0, 120.0) << 0.0 << FigureLook::print;
}

void PlotExportTest::pdfDialogOffersPaperOrAChosenWidth() {
    QFETCH(QString, page);
    QFETCH(int, look);
    QFETCH(QSizeF, page_mm);
    QFETCH(double, margin_mm);
    QFETCH(FigureLook, chosen_look);
    QWidget parent;
    const ExportDialogs dialogs = ExportDialogs::standard(&parent);
    QTimer::singleShot(0, &parent, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        const QList<QComboBox*> boxes = dialog->findChildren<QComboBox*>();
        for (QComboBox* box : boxes) {
            const int index = box->findText(page);
            if (index >= 0) box->setCurrentIndex(index);
            if (box->findText(QStringLiteral("Light, for print")) >= 0) box->setCurrentIndex(look);
        }
        dialog->accept();
    });
    const std::optional<FigureOptions> options =
        dialogs.choose_figure(QSize(400, 300), ImageFormat::Pdf);
    QVERIFY(options);
    QVERIFY2(std::abs(options->page_mm.width() - page_mm.width()) < 0.01 &&
                 std::abs(options->page_mm.height() - page_mm.height()) < 0.01,
             qPrintable(QStringLiteral("%1 x %2 mm")
                            .arg(options->page_mm.width())
                            .arg(options->page_mm.height())));
    QCOMPARE(options->margin_mm, margin_mm);
    QCOMPARE(options->look, chosen_look);
    QVERIFY(options->title_line);
}

void PlotExportTest::pdfPageIsSizedInMillimetres_data() {
    QTest::addColumn<QSizeF>("page_mm");
    QTest::addColumn<double>("margin_mm");
    QTest::addColumn<QSizeF>("points");
    // 1 mm = 72 / 25.4 pt.
    QTest::newRow("A4 landscape") << plot_export::A4_MM.transposed() << 10.0
                                  << QSizeF(841.89, 595.28);
    QTest::newRow("A4 portrait") << plot_export::A4_MM << 10.0 << QSizeF(595.28, 841.89);
    QTest::newRow("Letter landscape")
        << plot_export::LETTER_MM.transposed() << 10.0 << QSizeF(792.0, 612.0);
    QTest::newRow("a chosen width") << QSizeF(160.0, 120.0) << 0.0 << QSizeF(453.54, 340.16);
}

void PlotExportTest::pdfPageIsSizedInMillimetres() {
    QFETCH(QSizeF, page_mm);
    QFETCH(double, margin_mm);
    QFETCH(QSizeF, points);
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("figure.pdf"));
    FigureOptions options;
    options.page_mm = page_mm;
    options.margin_mm = margin_mm;
    QCOMPARE(plot_export::save_pdf(_plot.get(), path, options, QStringLiteral("A title")),
             std::nullopt);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const std::optional<QSizeF> box = media_box(file.readAll());
    QVERIFY(box);
    // Within a point (0.35 mm): the page is the paper, not the plot's pixels.
    QVERIFY2(std::abs(box->width() - points.width()) < 1.0 &&
                 std::abs(box->height() - points.height()) < 1.0,
             qPrintable(QStringLiteral("%1 x %2 pt").arg(box->width()).arg(box->height())));
}

void PlotExportTest::titleLineNamesWhatSensorsSpanAndRate() {
    FigureFacts facts;
    facts.subject = QStringLiteral("Spectrum of the visible span");
    facts.serial_a = QStringLiteral("A-1");
    facts.serial_b = QStringLiteral("B-2");
    facts.utc_span = QStringLiteral("2025-01-31 09:05:08.000 to 09:05:09.000 UTC");
    facts.data_rate = QStringLiteral("every 1 ms (1000 Hz)");
    PlotExportButton button(_plot.get(), QStringLiteral("plot"));
    QCOMPARE(button.figure_title(), QString());
    button.set_figure_facts([&facts] { return facts; });
    QCOMPARE(button.figure_title(),
             QStringLiteral("Spectrum of the visible span  •  A A-1, B B-2  •  2025-01-31 "
                            "09:05:08.000 to 09:05:09.000 UTC  •  every 1 ms (1000 Hz)"));
    // Asked for at each export: the facts of the moment.
    facts.serial_b.clear();
    facts.data_rate.clear();
    QCOMPARE(button.figure_title(),
             QStringLiteral("Spectrum of the visible span  •  A A-1, B —  •  2025-01-31 "
                            "09:05:08.000 to 09:05:09.000 UTC"));
}

void PlotExportTest::titleLineIsDrawnAboveThePlot() {
    QTemporaryDir folder;
    FigureOptions options;
    options.pixels = QSize(400, 300);
    const QString with = folder.filePath(QStringLiteral("with.png"));
    const QString without = folder.filePath(QStringLiteral("without.png"));
    QCOMPARE(plot_export::save_png(_plot.get(), with, options, QStringLiteral("Time series")),
             std::nullopt);
    options.title_line = false;
    QCOMPARE(plot_export::save_png(_plot.get(), without, options, QStringLiteral("Time series")),
             std::nullopt);
    const QImage titled(with);
    const QImage plain(without);
    QCOMPARE(titled.size(), QSize(400, 300));
    // Light text in the top band right of the value axis, where the plain figure has only the
    // plot's top edge.
    const auto light_in_top_band = [](const QImage& image) {
        int count = 0;
        for (int y = 0; y < 20; ++y) {
            for (int x = 70; x < 200; ++x) count += image.pixelColor(x, y).lightness() > 160;
        }
        return count;
    };
    QVERIFY2(light_in_top_band(titled) > light_in_top_band(plain) + 50,
             qPrintable(QStringLiteral("%1 against %2")
                            .arg(light_in_top_band(titled))
                            .arg(light_in_top_band(plain))));
}

void PlotExportTest::printLookDrawsDarkOnWhite() {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("print.png"));
    FigureOptions options;
    options.pixels = QSize(400, 300);
    options.look = FigureLook::print;
    QCOMPARE(plot_export::save_png(_plot.get(), path, options, QStringLiteral("Time series")),
             std::nullopt);
    const QImage image = QImage(path).convertToFormat(QImage::Format_RGB32);
    QCOMPARE(image.pixelColor(0, 0), QColor(Qt::white));
    QCOMPARE(image.pixelColor(image.width() - 1, image.height() - 1), QColor(Qt::white));
    const int curve_hue = QColor(SCREEN_CURVE).hslHue();
    // The curve keeps its hue but is drawn dark enough to read on white; its screen colour is
    // nowhere.
    QVERIFY(pixels_of_hue(image, curve_hue, 0.42) > 100);
    int screen_curve = 0;
    int dark_text = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor color = image.pixelColor(x, y);
            screen_curve += color == QColor(SCREEN_CURVE);
            dark_text += color.lightness() < 60;
        }
    }
    QCOMPARE(screen_curve, 0);
    // Axis, tick labels and the title line, in dark grey.
    QVERIFY(dark_text > 100);
}

void PlotExportTest::screenKeepsItsLookAfterExports() {
    _plot->show();
    QVERIFY(QTest::qWaitForWindowExposed(_plot.get()));
    _plot->replot();
    const QImage before = _plot->grab().toImage();
    const QRect rect_before = _plot->axisRect()->rect();
    QTemporaryDir folder;
    FigureOptions options = a4_landscape();
    options.pixels = QSize(1600, 1000);
    options.look = FigureLook::print;
    QCOMPARE(plot_export::save_png(_plot.get(), folder.filePath(QStringLiteral("a.png")), options,
                                   QStringLiteral("Title")),
             std::nullopt);
    QCOMPARE(plot_export::save_pdf(_plot.get(), folder.filePath(QStringLiteral("a.pdf")), options,
                                   QStringLiteral("Title")),
             std::nullopt);
    QCOMPARE(_plot->axisRect()->axis(QCPAxis::atBottom)->tickLabelColor(), QColor(SCREEN_TEXT));
    QCOMPARE(_plot->graph(0)->pen().color(), QColor(SCREEN_CURVE));
    // The queued replot lays the plot out at its screen size again.
    QTRY_COMPARE(_plot->axisRect()->rect(), rect_before);
    QTRY_COMPARE(_plot->grab().toImage(), before);
}

QTEST_MAIN(PlotExportTest)
#include "test_plot_export.moc"
