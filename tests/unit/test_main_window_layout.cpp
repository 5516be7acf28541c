#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QtTest>
#include <memory>

#include "app.h"
#include "elided_label.h"
#include "main_window.h"
#include "main_window_fixture.h"
#include "serial_connection.h"

// The window at its initial and its minimum size, with the application's own style sheet:
// the gradiometer setup bar sits beside the plot tabs and must never squeeze them away.
class MainWindowLayoutTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void setupBarLeavesTheTabsTheirRoom_data();
    void setupBarLeavesTheTabsTheirRoom();
    void setupBarFollowsItsTextWhileShown();
    void recordingButtonsShowTheirWholeText();
    void elidedLabelKeepsItsWholeText();
};

void MainWindowLayoutTest::initTestCase() {
    register_serial_metatypes();
    configure_app(*qobject_cast<QApplication*>(QCoreApplication::instance()));
}

void MainWindowLayoutTest::setupBarLeavesTheTabsTheirRoom_data() {
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QString>("status");
    const QString longest = QStringLiteral(
        "INVALID: both sensors report MASTER. Follow the wiring: the SCB Sync In sensor must be "
        "Slave.");
    QTest::newRow("initial size, first text") << QSize(1200, 1000) << QString();
    QTest::newRow("initial size, longest text") << QSize(1200, 1000) << longest;
    QTest::newRow("minimum size, longest text") << QSize(960, 780) << longest;
}

void MainWindowLayoutTest::setupBarLeavesTheTabsTheirRoom() {
    QFETCH(QSize, size);
    QFETCH(QString, status);
    auto window = test_support::make_portless_window();
    window->resize(size);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    if (!status.isEmpty()) {
        window->sync_status_label->setText(status);
    }
    QTabBar* tabs = window->plot_tabs->tabBar();
    QTRY_COMPARE(tabs->width(), tabs->sizeHint().width());
    // The sheet draws tab texts bold; each tab must be wide enough for that.
    QFont bold = tabs->font();
    bold.setBold(true);
    for (int i = 0; i < tabs->count(); ++i) {
        const QRect tab = tabs->tabRect(i);
        QVERIFY2(tabs->rect().contains(tab), qPrintable(tabs->tabText(i)));
        QVERIFY2(tab.width() > QFontMetrics(bold).horizontalAdvance(tabs->tabText(i)),
                 qPrintable(tabs->tabText(i)));
    }
    const QRect bar = window->gradiometer_setup_bar->geometry();
    QVERIFY(bar.left() > tabs->geometry().right());
    QVERIFY(bar.right() < window->plot_tabs->width());
    if (!status.isEmpty()) {
        QCOMPARE(window->sync_status_label->text(), status);
    }

    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(1).center());
    QCOMPARE(window->plot_tabs->currentIndex(), 1);
}

// The tab widget skips layout requests that change nothing it places; a corner bar whose text
// grows or shrinks does change it.
void MainWindowLayoutTest::setupBarFollowsItsTextWhileShown() {
    auto window = test_support::make_portless_window();
    window->resize(2400, 1000);  // room for the bar's every text
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QWidget* bar = window->gradiometer_setup_bar;
    const auto settled_width = [&](const QString& text) {
        window->sync_status_label->setText(text);
        window->timestamp_distance_label->setText(QStringLiteral("Distance: 0.5 ms"));
        [&] { QTRY_COMPARE(bar->width(), bar->sizeHint().width()); }();
        return bar->width();
    };
    const int short_width = settled_width(QStringLiteral("Ready."));
    const int long_width =
        settled_width(QStringLiteral("Sync command sent to Sensor B; waiting for confirmation…"));
    QVERIFY2(long_width > short_width,
             qPrintable(QStringLiteral("%1 %2").arg(long_width).arg(short_width)));
    QCOMPARE(settled_width(QStringLiteral("Ready.")), short_width);
    QVERIFY(bar->geometry().left() > window->plot_tabs->tabBar()->geometry().right());
}

void MainWindowLayoutTest::recordingButtonsShowTheirWholeText() {
    auto window = test_support::make_portless_window();
    window->resize(1200, 1000);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    for (QPushButton* button : {window->start_recording_button, window->stop_recording_button}) {
        QVERIFY2(button->width() >= button->sizeHint().width(), qPrintable(button->text()));
    }
}

void MainWindowLayoutTest::elidedLabelKeepsItsWholeText() {
    const QString text = QStringLiteral("Sync role: MASTER (SCB Sync Out)");
    ElidedLabel label(text);
    label.setToolTip(QStringLiteral("own tip"));
    label.resize(label.sizeHint());
    QVERIFY(!label.elided());
    QVERIFY(label.minimumSizeHint().width() < label.sizeHint().width() / 4);

    label.resize(label.sizeHint().width() / 2, label.sizeHint().height());
    QVERIFY(label.elided());
    QVERIFY(label.displayed_text().endsWith(QChar(0x2026)));
    QCOMPARE(label.text(), text);
    QCOMPARE(label.toolTip(), QStringLiteral("own tip"));
}

QTEST_MAIN(MainWindowLayoutTest)
#include "test_main_window_layout.moc"
