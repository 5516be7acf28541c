/*
 * Drives the sync guide dialog as a user would: opened by its button, clicked on its link, typed
 * into and made smaller. The modal case needs a timer set up before the click, since the click
 * returns only after the dialog has closed. The link case puts a catcher in the place of the
 * system's browser, so no real one starts and the requested address can be compared.
 */
#include <QApplication>
#include <QDesktopServices>
#include <QPushButton>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QtTest>

#include "main_window.h"
#include "main_window_fixture.h"
#include "serial_connection.h"
#include "sync_guide_dialog.h"

// Stands in for the system's web browser.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    // The URL handler calls this by its name as a string, so it must remain a slot named "open"
    // that takes a QUrl.
    void open(const QUrl& url) { opened << url; }
};

class SyncGuideTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void userGuideButtonRunsTheDialogModally();
    void linkOpensTheBrowserAndLeavesTheGuideAlone();
    void guideIsReadOnlyAndKeepsItsMinimumSize();
};

void SyncGuideTest::initTestCase() { register_serial_metatypes(); }

void SyncGuideTest::userGuideButtonRunsTheDialogModally() {
    auto window = test_support::make_portless_window();
    window->show();
    QString seen_class;
    QString seen_title;
    QSize seen_size;
    bool seen_modal = false;
    // The dialog runs its own event loop inside click(), and this timer fires there. Should no
    // modal dialog be open by then, the seen values stay empty and the comparisons below fail.
    QTimer::singleShot(0, window.get(), [&] {
        QWidget* dialog = QApplication::activeModalWidget();
        if (dialog == nullptr) return;
        seen_class = QString::fromLatin1(dialog->metaObject()->className());
        seen_title = dialog->windowTitle();
        seen_size = dialog->size();
        seen_modal = dialog->parentWidget() == window.get();
        // Escape ends the dialog's loop; without it click() would not return.
        QTest::keyClick(dialog, Qt::Key_Escape);
    });
    window->sync_help_button->click();  // returns once the dialog is closed
    QCOMPARE(seen_class, QStringLiteral("SyncGuideDialog"));
    QCOMPARE(seen_title, QStringLiteral("User Guide: Sync Two NORV Sensors with SCB"));
    QCOMPARE(seen_size, QSize(820, 620));
    QVERIFY(seen_modal);
    // The dialog must be deleted after closing, not just hidden, or the window would collect one
    // with each click.
    QVERIFY(window->findChildren<SyncGuideDialog*>().isEmpty());
}

void SyncGuideTest::linkOpensTheBrowserAndLeavesTheGuideAlone() {
    UrlCatcher browser;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &browser, "open");
    SyncGuideDialog dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const QString before = dialog.guide_browser->toHtml();

    const QString link_text = QStringLiteral("Open the official NORV Gen 2 syncing guide");
    QTextCursor cursor = dialog.guide_browser->document()->find(link_text);
    QVERIFY(!cursor.isNull());
    dialog.guide_browser->ensureCursorVisible();
    // Three characters into the link, the cursor's rectangle lies on its text and not on its edge.
    // charFormat() describes the character before the cursor, so it gives the link's format too.
    // cursorRect() uses viewport coordinates, hence the click on the viewport.
    cursor.setPosition(cursor.selectionStart() + 3);
    const QPoint on_link = dialog.guide_browser->cursorRect(cursor).center();
    QTest::mouseClick(dialog.guide_browser->viewport(), Qt::LeftButton, {}, on_link);

    // Taken back before the comparisons, because a failing QCOMPARE leaves the function at once.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    // The address the build was configured with.
    const QUrl configured(QStringLiteral(VANTREL_SYNC_GUIDE_URL));
    QCOMPARE(QString::fromUtf8(SyncGuideDialog::SYNC_GUIDE_URL), configured.toString());
    QCOMPARE(cursor.charFormat().anchorHref(), configured.toString());
    QCOMPARE(browser.opened, QList<QUrl>{configured});
    QVERIFY(dialog.isVisible());
    // Unchanged HTML shows that the browser widget did not follow the link itself.
    QCOMPARE(dialog.guide_browser->toHtml(), before);
}

void SyncGuideTest::guideIsReadOnlyAndKeepsItsMinimumSize() {
    SyncGuideDialog dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const QString text = dialog.guide_browser->toPlainText();
    QVERIFY(text.startsWith(QStringLiteral("Sync Two NORV Sensors with SCB")));
    dialog.guide_browser->setFocus();
    QTest::keyClicks(dialog.guide_browser, QStringLiteral("typed"));
    QCOMPARE(dialog.guide_browser->toPlainText(), text);

    // The size asked for is below the minimum both ways, so the dialog stops at 700 x 520.
    dialog.resize(300, 200);
    QCOMPARE(dialog.size(), QSize(700, 520));
}

QTEST_MAIN(SyncGuideTest)
#include "test_sync_guide.moc"
