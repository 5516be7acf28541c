/*
 * Exports a small QCustomPlot through PlotExportButton and checks the files, the clipboard, the
 * menu and the messages that result. ScriptedDialogs takes the place of the real dialogs: a test
 * sets its answers, hands them over with set_dialogs() and afterwards reads what was asked. An
 * export asks for the size first and then for the path, and either answer can cancel it. The last
 * test opens the standard size dialog instead and closes it from a timer.
 */
#include <qcustomplot.h>

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDir>
#include <QImageReader>
#include <QLabel>
#include <QMenu>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "file_size_limit.h"
#include "plot_export.h"

// Lets ImageFormat be a column of a test table, which stores its values in QVariant.
Q_DECLARE_METATYPE(ImageFormat)

namespace {

// Answers the dialogs and remembers what they were asked.
struct ScriptedDialogs {
    // Empty means that the file dialog was cancelled.
    QString path;
    // No value means that the size dialog was cancelled.
    std::optional<QSize> size = QSize(640, 480);
    QStringList filters;
    QStringList default_names;
    QStringList errors;
    int size_questions = 0;

    // The callbacks hold a pointer to this object, so it must outlive their use by the button. In
    // return, answers changed after set_dialogs() take effect without another call.
    ExportDialogs dialogs() {
        ExportDialogs dialogs;
        dialogs.choose_path = [this](const QString&, const QString& default_name,
                                     const QString& filter) {
            default_names << default_name;
            filters << filter;
            return path;
        };
        dialogs.choose_size = [this](const QSize&, ImageFormat) {
            ++size_questions;
            return size;
        };
        dialogs.show_error = [this](const QString& message) { errors << message; };
        return dialogs;
    }
};

// Includes hidden files, so that leftovers of an unfinished save show up in the comparisons.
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

private:
    // Built anew by init() before each test and table row. The buttons are locals of the tests, so
    // they are gone before cleanup() deletes the plot they were given.
    std::unique_ptr<QCustomPlot> _plot;
};

void PlotExportTest::init() {
    _plot = std::make_unique<QCustomPlot>();
    // The copy test expects an image of exactly this size.
    _plot->resize(400, 300);
    QCPGraph* graph = _plot->addGraph();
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
    // The name has no suffix, so the format has to be recognised from the content.
    QCOMPARE(reader.format(), QByteArray("png"));
    // The size comes from the dialog, not from the 400 by 300 of the widget.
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
    // The path is set, so only the missing size can stop this export.
    script.size.reset();
    script.path = folder.filePath(QStringLiteral("a.png"));
    button.set_dialogs(script.dialogs());
    QVERIFY(!button.export_png());
    // The size dialog was cancelled: no file dialog follows.
    QVERIFY(script.filters.isEmpty());
    // Now the size is given and the empty path stops the export. Both ways return false without an
    // error message, unlike a failed save.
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
    // Only this row sets full_disk, since the size limit it needs is used on Unix only.
    QTest::newRow("PNG onto a full disk") << false << true;
#endif
}

void PlotExportTest::failureLeavesNothingUnderTheName() {
    QFETCH(bool, pdf);
    QFETCH(bool, full_disk);
    QTemporaryDir folder;
    ScriptedDialogs script;
    // Large enough for the picture to run into the limit set below.
    script.size = QSize(1600, 1200);
    // The folder "gone" is never created, so the file cannot be opened there.
    script.path = full_disk ? folder.filePath(QStringLiteral("figure.png"))
                            : folder.filePath(QStringLiteral("gone/figure.png"));
    const QByteArray before("an earlier figure");
    // An earlier file under the same name must survive the failed save, so it gets a content that
    // can be recognised.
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
        // Lives only in this block, so the limit object is destroyed before the checks below. It
        // stays empty for a missing folder, which fails without it.
        std::optional<FileSizeLimit> limit;
        if (full_disk) limit.emplace(1000);
#endif
        saved = pdf ? button.export_pdf() : button.export_png();
    }
    QVERIFY(!saved);
    // Exactly one message, and it names the path the user chose.
    QCOMPARE(script.errors.size(), 1);
    QVERIFY2(script.errors.first().contains(script.path), qPrintable(script.errors.first()));
    if (full_disk) {
        QFile earlier(script.path);
        QVERIFY(earlier.open(QIODevice::ReadOnly));
        QCOMPARE(earlier.readAll(), before);
        // Nothing else may remain in the folder, such as a half-written temporary file.
        QCOMPARE(file_names(folder.path()), QStringList{QStringLiteral("figure.png")});
    } else {
        QVERIFY(!QFileInfo::exists(script.path));
    }
}

void PlotExportTest::copyPutsThePlotOnTheClipboard() {
    // Cleared first, so an image from elsewhere cannot satisfy the check.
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
    // The writer of an entry gets the chosen path and returns no value on success or a message on
    // failure. One entry is given for each outcome.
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
        // Separators have no text of their own, so a dash marks their place in the list.
        entries << (action->isSeparator() ? QStringLiteral("—") : action->text());
    }
    QCOMPARE(entries,
             (QStringList{"PNG…", "PDF…", "Copy image", "—", "Spectrum CSV…", "Statistics text…"}));
    spectrum->trigger();
    QCOMPARE(written, QStringList{script.path});
    QCOMPARE(script.filters.last(), QStringLiteral("CSV file (*.csv)"));
    QCOMPARE(script.default_names.last(), QStringLiteral("run_spectrum.csv"));
    failing->trigger();
    // The writer's message is shown unchanged, and being the only one it also proves that the
    // successful entry reported nothing.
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
    // choose_size() blocks until its dialog closes. The timer is set beforehand and fires in the
    // dialog's own event loop, where it collects the label texts and rejects the dialog; otherwise
    // the test would wait for a user.
    QTimer::singleShot(0, &parent, [&texts] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        for (const QLabel* label : dialog->findChildren<QLabel*>()) texts << label->text();
        dialog->reject();
    });
    // A rejected dialog gives no size, the same answer ScriptedDialogs uses for a cancelled one.
    QCOMPARE(dialogs.choose_size(QSize(400, 300), format), std::nullopt);
    QVERIFY(!texts.isEmpty());  // the dialog was shown and read
    const QString all = texts.join(QLatin1Char('\n'));
    QCOMPARE(all.contains(QStringLiteral("vectors")), vector_hint);
    QCOMPARE(all.contains(QStringLiteral("PDF")), vector_hint);
}

QTEST_MAIN(PlotExportTest)
#include "test_plot_export.moc"
