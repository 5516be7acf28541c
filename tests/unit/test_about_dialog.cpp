/*
 * Opens the about dialog through the main window's own button and checks that its version texts
 * are right and readable. The application's style sheet is set once before the test, because the
 * dialog has to stay legible under it. The dialog is found as a child of the window, and it must
 * be gone from there after closing.
 */
#include <qcustomplot.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include "about_dialog.h"
#include "main_window.h"
#include "main_window_fixture.h"
#include "serial_connection.h"
#include "theme.h"
#include "version.h"

class AboutDialogTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void aboutButtonShowsTheVersionsReadably();
};

void AboutDialogTest::initTestCase() {
    register_serial_metatypes();
    // The window's dark theme is what makes a dialog's text hard to read.
    qApp->setStyleSheet(QString::fromUtf8(theme::APP_STYLESHEET));
}

void AboutDialogTest::aboutButtonShowsTheVersionsReadably() {
    auto window = test_support::make_portless_window();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    window->about_button->click();
    const QList<AboutDialog*> boxes = window->findChildren<AboutDialog*>();
    QCOMPARE(boxes.size(), 1);
    AboutDialog* about = boxes.constFirst();
    QVERIFY(QTest::qWaitForWindowExposed(about));
    // The live window is not blocked by its own modal loop: the box is open, not exec'd.
    QVERIFY(window->isVisible());

    const QString built = QStringLiteral(QT_VERSION_STR);
    const QString running = QString::fromLatin1(qVersion());
    // The Qt library loaded at run time may differ from the one compiled against; the dialog then
    // has to name both.
    const QString qt = built == running ? running : running + " (built with " + built + ")";
    QCOMPARE(about->versions_text(),
             QStringList({"Qt " + qt, QStringLiteral("QCustomPlot " QCUSTOMPLOT_VERSION_STR),
                          "FFTW " + fftw_library_version()})
                 .join('\n'));
    QVERIFY(fftw_library_version().startsWith(QStringLiteral("fftw-3")));

    // Every text is shown whole, dark on the dialog's light ground.
    bool version_shown = false;
    for (const QLabel* label : about->findChildren<QLabel*>()) {
        version_shown |= label->text().contains(app_version());
        // Lightness runs from 0 for black to 255 for white, so below 80 is dark text.
        QVERIFY2(label->palette().color(label->foregroundRole()).lightness() < 80,
                 qPrintable(label->text()));
        // A label on one line is cut off when narrower than its size hint; a wrapping label may be
        // narrower, as it breaks its text.
        if (!label->wordWrap()) {
            QVERIFY2(label->width() >= label->sizeHint().width(), qPrintable(label->text()));
        }
    }
    QVERIFY(version_shown);
    about->close();
    // Retried while events are processed, since the dialog may be deleted only after close() has
    // returned.
    QTRY_VERIFY(window->findChildren<AboutDialog*>().isEmpty());
}

QTEST_MAIN(AboutDialogTest)
#include "test_about_dialog.moc"
