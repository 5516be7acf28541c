/*
 * Builds a modal help window that shows a fixed HTML guide and a Close button. The constructor
 * does all the work: it prepares the text browser's colours and link handling, fills it with the
 * page, and lays it out above the buttons. The address linked at the end of the page comes from
 * the build and is put into the HTML when the dialog is created.
 */
#include "sync_guide_dialog.h"

#include <QColor>
#include <QDialogButtonBox>
#include <QPalette>
#include <QTextBrowser>
#include <QTextDocument>
#include <QVBoxLayout>

#ifndef VANTREL_SYNC_GUIDE_URL
#error "VANTREL_SYNC_GUIDE_URL comes from the build (CMake cache option of the same name)"
#endif
// The macro has to expand to a string literal, because it initialises a char array.
const char SyncGuideDialog::SYNC_GUIDE_URL[] = VANTREL_SYNC_GUIDE_URL;

SyncGuideDialog::SyncGuideDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("User Guide: Sync Two NORV Sensors with SCB"));
    setModal(true);
    setMinimumSize(MINIMUM_WIDTH, MINIMUM_HEIGHT);
    resize(INITIAL_WIDTH, INITIAL_HEIGHT);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 18, 18, 14);
    layout->setSpacing(12);

    guide_browser = new QTextBrowser(this);
    // Web links open in the desktop's browser; without this the text browser would try to load the
    // address itself and leave the guide.
    guide_browser->setOpenExternalLinks(true);
    QPalette palette = guide_browser->palette();
    palette.setColor(QPalette::Base, QColor(0xFF, 0xFF, 0xFF));
    palette.setColor(QPalette::Text, QColor(0x17, 0x19, 0x1C));
    palette.setColor(QPalette::Link, QColor(0x00, 0x5E, 0xA8));
    guide_browser->setPalette(palette);
    // Must come before setHtml: a document's default style sheet applies only to HTML inserted
    // after it is set.
    guide_browser->document()->setDefaultStyleSheet(
        QStringLiteral("body { color: #17191C; background-color: #FFFFFF; }"
                       "h2, h3, p, li { color: #17191C; }"
                       "a { color: #005EA8; text-decoration: underline; }"
                       "code { color: #17191C; background-color: #ECEEF1; }"));
    // The address stands inside a double-quoted attribute, so it is escaped first: a query such as
    // ?a=1&b=2 goes in as ?a=1&amp;b=2, and a quote cannot end the attribute early.
    guide_browser->setHtml(
        QStringLiteral(
            "<h2>Sync Two NORV Sensors with SCB</h2>"
            "<p><b>The physical SCB wiring decides each sensor's role. The roles are not "
            "interchangeable or arbitrary.</b></p>"
            "<ol>"
            "<li>Fully start both sensors. Use identical data rates and environmental "
            "settings.</li>"
            "<li>Connect the sync cable between the two SCBs.</li>"
            "<li>Find the sensor whose SCB has the cable connected to <b>Sync Out</b>. Set that "
            "sensor to <b>MASTER — SYNC OUT</b>.</li>"
            "<li>Find the sensor whose SCB has the cable connected to <b>Sync In</b>. Set that "
            "sensor to <b>SLAVE — SYNC IN</b>. Confirm that scalar magnetic data continues from "
            "this sensor.</li>"
            "<li>Click <b>SYNC SENSORS</b>. Wait for the original sensor message "
            "<code>#Sensors Sync Complete</code>.</li>"
            "<li>Confirm millisecond timestamps, equal sample intervals, zero sample phase, and "
            "exact timestamp pairs before using A−B.</li>"
            "</ol>"
            "<h3>Important</h3>"
            "<ul>"
            "<li>Do not choose Master or Slave based on Sensor A/B, serial number, or "
            "convenience. Follow the SCB cable connectors.</li>"
            "<li>Two Masters are invalid.</li>"
            "<li>If the Sync In sensor reports <code>ISR.Er1</code> or stops producing scalar "
            "data for five seconds, the app protects it by returning it to Master mode.</li>"
            "</ul>"
            "<p><a href=\"%1\">Open the official NORV Gen 2 syncing guide</a></p>")
            .arg(QString::fromUtf8(SYNC_GUIDE_URL).toHtmlEscaped()));
    // Stretch 1 gives the browser the extra height when the dialog grows, while the buttons keep
    // theirs.
    layout->addWidget(guide_browser, 1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // Close has the reject role, so a click on it emits rejected and not accepted.
    QObject::connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // A sheet set on the dialog itself takes precedence over the application's rules, whatever
    // their specificity.
    setStyleSheet(QStringLiteral(
        "QDialog { background-color: #F4F5F7; color: #17191C; }"
        "QTextBrowser { background-color: #FFFFFF; color: #17191C; border: 1px solid #B8BCC2; "
        "border-radius: 5px; padding: 12px; font-size: 10.5pt; }"
        "QPushButton { background-color: #4B4D51; color: #FFFFFF; border: 1px solid #6C6F74; "
        "border-radius: 4px; padding: 7px 15px; min-width: 90px; font-weight: 700; }"
        "QPushButton:hover { background-color: #5C5F64; }"));
}
