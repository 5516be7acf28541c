/*
 * Guards the look of the application by its drawn result as well as by its rules. One test
 * compares the selectors of the style sheet with a fixed list; others put widgets into a given
 * state, let the style sheet act on them and read colours or sizes back. The dialog tests grab a
 * whole window as an image and measure the contrast of its texts. The helpers above the test class
 * do the painting and measuring. The style is set up once, in initTestCase(), and the later tests
 * rely on it.
 */
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QFrame>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyleOptionComboBox>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>
#include <algorithm>
#include <cmath>
#include <memory>

#include "app.h"
#include "theme.h"

namespace {

// The selector of every rule, in the order in which precedence between equal selectors is
// decided: a lost or moved rule changes which look wins.
const QStringList EXPECTED_SELECTORS = {
    "QWidget",
    "QWidget#mainBackground",
    "QFrame#hero",
    "QLabel#appTitle",
    "QLabel#appSubtitle",
    "QFrame#recordingHeader",
    "QLabel#recordingLed",
    "QLabel#recordingLed[active=\"true\"]",
    "QLabel#recordingTimer",
    "QLabel#recordingTimer[active=\"true\"]",
    "QFrame#sensorCard",
    "QFrame#plotCard",
    "QFrame#sensorChip",
    "QFrame#liveReadouts",
    "QLabel#plotTitle",
    "QLabel#sensorAValue",
    "QLabel#sensorBValue",
    "QLabel#differenceValue",
    "QFrame#commandBar",
    "QFrame#actionBar",
    "QLabel#commandBarTitle",
    "QLabel#controlHint",
    "QLabel#controlHint[warning=\"true\"]",
    "QLabel#savedPathLabel",
    "QLabel#sensorStatusBar",
    "QLabel#timestampUnknown",
    "QLabel#timestampAvailable",
    "QLabel#timestampMissing",
    "QLabel#roleUnknown",
    "QLabel#roleMaster",
    "QLabel#roleSlave",
    "QLabel#roleBadgeUnknown",
    "QLabel#roleBadgeMaster",
    "QLabel#roleBadgeSlave",
    "QPushButton#roleButton",
    "QPushButton#roleButton:hover",
    "QPushButton#roleButton[active=\"true\"]",
    "QPushButton#roleButton:disabled",
    "QLabel#syncStatus",
    "QLabel#syncStatus[complete=\"true\"]",
    "QLabel#syncStatus[warning=\"true\"]",
    "QFrame#syncWorkflowBox",
    "QLabel#syncSectionTitle",
    "QLabel#wiringRule",
    "QLabel#timestampMetric",
    "QLabel#timestampAlignmentWaiting",
    "QLabel#timestampAlignmentGood",
    "QLabel#timestampAlignmentBad",
    "QPushButton#timestampButton",
    "QPushButton#timestampButton:hover",
    "QPushButton#timestampButton:disabled",
    "QPushButton#syncButtonProminent",
    "QPushButton#syncButtonProminent:hover",
    "QPushButton#syncButtonProminent[callToAction=\"false\"]",
    "QPushButton#syncButtonProminent[callToAction=\"false\"]:enabled:hover",
    "QPushButton#syncButtonProminent:disabled",
    "QPushButton#helpButton",
    "QPushButton#helpButton[compact=\"true\"]",
    "QPushButton#helpButton:hover",
    "QPushButton#recordButton",
    "QPushButton#recordButton:hover",
    "QPushButton#recordButton:disabled",
    "QLabel#sensorTitle",
    "QLabel#serialNumber",
    "QLabel#stateLabel",
    "QLabel#fieldLabel",
    "QLabel#detailLabel",
    "QLabel#noDataLabel",
    "QLabel#footer",
    "QComboBox",
    "QComboBox:hover",
    "QComboBox:disabled",
    "QComboBox QAbstractItemView",
    "QFrame#sensorCard QComboBox",
    "QSpinBox",
    "QSpinBox:hover, QSpinBox:focus",
    "QTabWidget#plotTabs::pane",
    "QTabWidget#sensorTabs::pane",
    "QTabWidget#sensorTabs QTabBar::tab",
    "QTabBar::tab",
    "QTabBar::tab:selected",
    "QTabBar::tab:hover",
    "QLabel#asdStatus",
    "QLabel#cursorReadout",
    "QLineEdit",
    "QLineEdit:hover, QLineEdit:focus",
    "QLineEdit:disabled",
    "QLineEdit#sensorSpacingEdit",
    "QLineEdit#sensorSpacingEdit:focus",
    "QPushButton#deviceButton",
    "QPushButton#deviceButton:hover",
    "QPushButton#deviceButton:disabled",
    "QPushButton#dangerButton",
    "QPushButton#dangerButton:hover",
    "QPushButton#dangerButton:disabled",
    "QPushButton#connectButton",
    "QPushButton#connectButton:hover",
    "QPushButton#connectButton:pressed",
    "QPushButton#connectButton[connected=\"true\"]",
    "QPushButton#connectButton:disabled",
    "QPushButton#secondaryButton",
    "QPushButton#secondaryButton[compact=\"true\"]",
    "QPushButton#secondaryButton:hover",
    "QWidget#mainBackground QScrollBar:vertical",
    "QWidget#mainBackground QScrollBar:horizontal",
    "QWidget#mainBackground QScrollBar::handle:vertical",
    "QWidget#mainBackground QScrollBar::handle:horizontal",
    "QWidget#mainBackground QScrollBar::handle:hover",
    "QWidget#mainBackground QScrollBar::add-line, QWidget#mainBackground QScrollBar::sub-line",
    "QWidget#mainBackground QScrollBar::add-page, QWidget#mainBackground QScrollBar::sub-page",
    "QDialog, QDialog QWidget, QMenu",
};

// A button in the state the sheet selects on, painted into an image. Hover comes from a real
// mouse move, as the style only sees it through the window's enter and leave events.
QImage paint_button(const QString& object_name, const char* property, bool property_value,
                    bool hovered, bool pressed, bool enabled) {
    QWidget host;
    host.resize(300, 100);
    auto* button = new QPushButton(QStringLiteral("DISCONNECT"), &host);
    button->setObjectName(object_name);
    button->setGeometry(10, 10, 160, 40);
    // The style sheet selects on the object name and on this dynamic property. Qt doesn't match
    // the rules again when a property changes, hence the refresh_style() call further down.
    button->setProperty(property, property_value);
    button->setEnabled(enabled);
    host.show();
    if (!QTest::qWaitForWindowExposed(&host)) return {};
    theme::refresh_style(button);
    // The button covers x 10 to 169 and y 10 to 49 of the host. (90, 30) is its middle; (250, 80)
    // is outside it but still in the window, so the pointer is known to be off the button.
    QTest::mouseMove(&host, hovered ? QPoint(90, 30) : QPoint(250, 80));
    // setDown() gives the pressed look without a click, so no release has to follow.
    button->setDown(pressed);
    // The image holds the button alone, so its pixel (0, 0) is the button's own corner and not the
    // host's.
    return button->grab().toImage();
}

// Contrast ratio of two colours as the web's accessibility guidelines define it: 1 for equal
// colours, 21 for black on white.
double contrast(const QColor& a, const QColor& b) {
    const auto luminance = [](const QColor& colour) {
        const auto channel = [](double value) {
            // Turns a stored sRGB value from 0 to 1 into linear light, since the stored values are
            // not proportional to brightness: 0.5 becomes about 0.214. Very dark values use the
            // straight part of the curve.
            return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
        };
        // The weights add up to 1, so white has luminance 1 and black 0. Green counts most because
        // the eye is most sensitive to it.
        return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) +
               0.0722 * channel(colour.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    // The lighter colour goes on top, so the order of the arguments doesn't matter. The 0.05 keeps
    // the divisor above zero: white on black gives 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The contrast of a text as drawn: against the area's most frequent colour (its background),
// the pixel that stands out most (the core of a glyph).
double drawn_text_contrast(const QImage& image, const QRect& area) {
    QHash<QRgb, int> counts;
    // Clipped so that no pixel outside the image is read. If nothing is left, no colour is counted
    // and the result stays 1.0, which the callers treat as too faint.
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        // Counting by colour leaves one entry for each distinct colour, so the contrast is worked
        // out once per colour and not once per pixel.
        for (int x = inside.left(); x <= inside.right(); ++x) ++counts[image.pixel(x, y)];
    }
    QRgb background = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            background = it.key();
        }
    }
    double best = 1.0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        // Smoothed glyph edges are blends of text and background and give lower ratios. Taking the
        // largest picks out the full text colour.
        best = std::max(best, contrast(QColor(it.key()), QColor(background)));
    }
    return best;
}

// Every text of a shown dialog that falls short of 4.5:1, named with its contrast.
QStringList faint_texts(QWidget& dialog) {
    QStringList faults;
    // One grab serves all widgets. Their rectangles are used directly as image coordinates, which
    // holds at a device pixel ratio of 1.
    const QImage image = dialog.grab().toImage();
    const auto check = [&](const QString& what, double ratio) {
        // A ratio of exactly 4.5 passes. The limit is the one the web accessibility guidelines set
        // for normal text.
        if (ratio < 4.5) faults << QStringLiteral("%1 (%2:1)").arg(what).arg(ratio, 0, 'f', 2);
    };
    for (QWidget* widget : dialog.findChildren<QWidget*>()) {
        // Hidden widgets are not in the image, and those under 8 pixels either way have no room
        // for readable text.
        if (!widget->isVisible() || widget->width() < 8 || widget->height() < 8) continue;
        const QRect area(widget->mapTo(&dialog, QPoint(0, 0)), widget->size());
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            // A label without text, such as one that shows just an icon, has nothing to measure.
            if (label->text().isEmpty()) continue;
            check(label->text().simplified().left(30), drawn_text_contrast(image, area));
        } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
            // Inside the frame, whose outline is no text.
            check(button->text(), drawn_text_contrast(image, area.adjusted(4, 4, -4, -4)));
        } else if (auto* view = qobject_cast<QAbstractItemView*>(widget)) {
            // Icons would stand out like text here; the view draws its texts in these colours.
            const QPalette palette = view->palette();
            check(view->metaObject()->className(),
                  contrast(palette.color(QPalette::Text), palette.color(QPalette::Base)));
        }
    }
    return faults;
}

bool image_has_colour(const QImage& image, const QColor& colour) {
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // One exact match is enough. Smoothed edge pixels don't count, so the text needs at
            // least one pixel in its full colour.
            if (image.pixelColor(x, y).rgb() == colour.rgb()) return true;
        }
    }
    return false;
}

}  // namespace

class ThemeTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void sheetKeepsEveryRuleInOrder();
    void buttonStatesFollowPrecedence_data();
    void buttonStatesFollowPrecedence();
    void comboBoxesInsideSensorCardsAreCompact();
    void verdictLabelRestylesWhenItsNameChanges_data();
    void verdictLabelRestylesWhenItsNameChanges();
    void dialogTextsStandOutFromTheirBackground_data();
    void dialogTextsStandOutFromTheirBackground();
};

// Qt Test calls this once before the other test functions. None of them sets a style sheet itself,
// so the looks they measure depend on this call.
void ThemeTest::initTestCase() { configure_app(*qApp); }

void ThemeTest::sheetKeepsEveryRuleInOrder() {
    const QString sheet = QString::fromUtf8(theme::APP_STYLESHEET);
    QStringList selectors;
    // Group 1 is the text between the last closing brace and the next opening one. A list such as
    // "QLineEdit:hover, QLineEdit:focus" stays one entry. A comment in front of a rule would be
    // captured with its selector and make the comparison fail.
    const QRegularExpression rule(QStringLiteral("([^{}]+)\\{[^{}]*\\}"));
    for (auto it = rule.globalMatch(sheet); it.hasNext();) {
        selectors << it.next().captured(1).trimmed();
    }
    // The comparison covers order and number too: a rule added to the sheet needs its selector at
    // the same place in the list above.
    QCOMPARE(selectors, EXPECTED_SELECTORS);
}

void ThemeTest::buttonStatesFollowPrecedence_data() {
    QTest::addColumn<QString>("object_name");
    // Value of the property that belongs to the button: connected, active or callToAction. The
    // test picks the name from object_name.
    QTest::addColumn<bool>("property_value");
    QTest::addColumn<bool>("hovered");
    QTest::addColumn<bool>("pressed");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QColor>("background");
    QTest::addColumn<QColor>("text");
    QTest::addColumn<QColor>("border");  // invalid: the state has no border to check
    const QString connect = QStringLiteral("connectButton");
    const QString role = QStringLiteral("roleButton");
    QTest::newRow("connect idle") << connect << false << false << false << true << QColor("#FAA519")
                                  << QColor("#000000") << QColor();
    QTest::newRow("connect hovered") << connect << false << true << false << true
                                     << QColor("#FFB840") << QColor("#000000") << QColor();
    QTest::newRow("connect pressed") << connect << false << true << true << true
                                     << QColor("#D89015") << QColor("#000000") << QColor();
    // The connected, hover and pressed selectors are equally specific, so the later one wins. The
    // connected rule stands after the other two and therefore keeps its grey under the mouse;
    // moved ahead of them, it would turn yellow here.
    QTest::newRow("connected hovered keeps its look")
        << connect << true << true << false << true << QColor("#47484B") << QColor("#FFFFFF")
        << QColor("#77787C");
    QTest::newRow("connected pressed keeps its look")
        << connect << true << true << true << true << QColor("#47484B") << QColor("#FFFFFF")
        << QColor("#77787C");
    // The disabled rule comes last and takes over background and text. The border colour is still
    // that of the connected rows above.
    QTest::newRow("connected disabled: greyed, border of the connected rule")
        << connect << true << false << false << false << QColor("#737478") << QColor("#BEBFC1")
        << QColor("#77787C");
    // The disabled rule also follows the active one, and text and border do change. The background
    // has to stay with the active rule, so a background set for the disabled state would break
    // this row.
    QTest::newRow("active role button disabled keeps golden rod")
        << role << true << false << false << false << QColor("#FAA519") << QColor("#999A9D")
        << QColor("#66676A");
    QTest::newRow("role button hovered")
        << role << false << true << false << true << QColor("#47484B") << QColor("#FFFFFF")
        << QColor("#FAA519");
    const QString sync = QStringLiteral("syncButtonProminent");
    QTest::newRow("sync sensors calls to action")
        << sync << true << false << false << true << QColor("#FAA519") << QColor("#000000")
        << QColor("#FFD17A");
    QTest::newRow("sync sensors without a call to action")
        << sync << false << false << false << true << QColor("#474A4F") << QColor("#FFFFFF")
        << QColor("#74787E");
    // The rule for callToAction="false" stands after the plain hover rule and would hide it. That
    // is why this state has a hover selector of its own, which is more specific and wins wherever
    // it stands.
    QTest::newRow("sync sensors without a call to action hovered")
        << sync << false << true << false << true << QColor("#595D63") << QColor("#FFFFFF")
        << QColor("#74787E");
    // That longer hover selector would outrank the disabled rule as well, but it asks for :enabled
    // and so can't match here. Against the shorter callToAction rule, the disabled one wins by
    // coming later.
    QTest::newRow("sync sensors disabled: greyed either way")
        << sync << false << false << false << false << QColor("#67696D") << QColor("#B5B7BA")
        << QColor("#85878B");
}

void ThemeTest::buttonStatesFollowPrecedence() {
    QFETCH(QString, object_name);
    QFETCH(bool, property_value);
    QFETCH(bool, hovered);
    QFETCH(bool, pressed);
    QFETCH(bool, enabled);
    QFETCH(QColor, background);
    QFETCH(QColor, text);
    QFETCH(QColor, border);
    // These names must be the ones the sheet selects on. With a wrong one the rule would not
    // match, and the button would show its plain look.
    const char* property = object_name == QLatin1String("connectButton")         ? "connected"
                           : object_name == QLatin1String("syncButtonProminent") ? "callToAction"
                                                                                 : "active";
    const QImage image =
        paint_button(object_name, property, property_value, hovered, pressed, enabled);
    // Left of the centred text, inside border and corner radius.
    QCOMPARE(image.pixelColor(8, image.height() / 2).name(), background.name());
    // The whole image is searched because the place of the glyphs depends on the font.
    QVERIFY2(image_has_colour(image, text), qPrintable(text.name()));
    if (border.isValid()) {
        // Column 0 at half height is the outline itself, away from the rounded corners.
        QCOMPARE(image.pixelColor(0, image.height() / 2).name(), border.name());
    }
}

void ThemeTest::comboBoxesInsideSensorCardsAreCompact() {
    QFrame card;
    card.setObjectName(QStringLiteral("sensorCard"));
    auto* layout = new QVBoxLayout(&card);
    auto* inside = new QComboBox(&card);
    layout->addWidget(inside);
    QFrame other;
    other.setObjectName(QStringLiteral("commandBar"));
    // This box sits in a frame with another name, so the sensor card rule must not reach it. It
    // serves as the reference for the general look.
    auto* outside = new QComboBox(&other);
    for (QComboBox* combo : {inside, outside}) {
        combo->addItem(QStringLiteral("/dev/ttyUSB0"));
        // The boxes are never shown, so the style sheet has to be applied by hand before anything
        // is measured.
        combo->ensurePolished();
        combo->resize(200, 60);
    }
    // The edit field starts after the 1px border and the left padding.
    const auto field_left = [](QComboBox* combo) {
        QStyleOptionComboBox option;
        option.initFrom(combo);
        // The sheet's padding is seen through the style's own geometry: the left edge of the area
        // in which the current entry is drawn.
        option.editable = false;
        return combo->style()
            ->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo)
            .left();
    };
    // 1 pixel of border plus 7 of padding puts the field at 8 inside the card; outside it is 1 +
    // 10 = 11.
    QCOMPARE(field_left(inside), 1 + 7);
    QCOMPARE(field_left(outside), 1 + 10);
    // Smaller vertical padding and minimum height make the card's box lower.
    QCOMPARE(outside->sizeHint().height() - inside->sizeHint().height(), 2 * (7 - 4));
}

void ThemeTest::verdictLabelRestylesWhenItsNameChanges_data() {
    QTest::addColumn<QString>("object_name");
    QTest::addColumn<QColor>("colour");
    QTest::newRow("waiting") << "timestampAlignmentWaiting" << QColor("#BFC2C7");
    QTest::newRow("good") << "timestampAlignmentGood" << QColor("#78C98A");
    QTest::newRow("bad") << "timestampAlignmentBad" << QColor("#FAA519");
}

void ThemeTest::verdictLabelRestylesWhenItsNameChanges() {
    QFETCH(QString, object_name);
    QFETCH(QColor, colour);
    QLabel label(QStringLiteral("TIMING OK"));
    // The label starts under another name with white text. This shows that the later colour comes
    // from the renaming and not from the first polish.
    label.setObjectName(QStringLiteral("timestampMetric"));
    label.ensurePolished();
    QCOMPARE(label.palette().color(QPalette::WindowText), QColor("#FFFFFF"));
    label.setObjectName(object_name);
    // A new object name alone leaves the old look in place, because the rules were matched when
    // the label was polished. The refresh makes Qt match them again.
    theme::refresh_style(&label);
    QCOMPARE(label.palette().color(QPalette::WindowText), colour);
    // Weight and size must be the same for all three verdicts, so that only the colour changes
    // with the result.
    QVERIFY(label.font().bold());
    QCOMPARE(label.font().pointSizeF(), 9.0);
}

void ThemeTest::dialogTextsStandOutFromTheirBackground_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("overwrite question") << "question";
    QTest::newRow("start error") << "critical";
    QTest::newRow("port warning") << "warning";
    QTest::newRow("save file dialog") << "file";
    QTest::newRow("context menu") << "menu";
}

// Message boxes, Qt's own file dialog and context menus open over the dark window, parented to
// it, and must not take its white text onto their light surface.
void ThemeTest::dialogTextsStandOutFromTheirBackground() {
    QFETCH(QString, kind);
    QWidget window;
    window.setObjectName(QStringLiteral("mainBackground"));
    window.resize(400, 300);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // An empty file gives the file dialog an entry to list and the overwrite question a real path
    // to show.
    QFile existing(folder.filePath(QStringLiteral("session1_gradiometer.csv")));
    QVERIFY(existing.open(QIODevice::WriteOnly));
    existing.close();

    if (kind == QLatin1String("menu")) {
        // The line edit's own menu: Undo, Cut, Copy, Paste.
        QMenu menu(&window);
        menu.addAction(QStringLiteral("Copy"));
        menu.addAction(QStringLiteral("Paste"));
        // popup() returns at once, whereas exec() would block until the menu closes and leave no
        // chance to grab it.
        menu.popup(window.mapToGlobal(QPoint(20, 20)));
        QVERIFY(QTest::qWaitForWindowExposed(&menu));
        const QImage image = menu.grab().toImage();
        // The menu is measured as a whole, so the result is that of its clearest text. The inset
        // of 4 pixels keeps the frame's outline from being taken for text.
        const double ratio = drawn_text_contrast(image, image.rect().adjusted(4, 4, -4, -4));
        QVERIFY2(ratio >= 4.5, qPrintable(QString::number(ratio)));
        return;
    }
    // The dialog also gets the window as its parent. Declared after the window, it is destroyed
    // first and leaves the parent's list, so it isn't deleted twice.
    std::unique_ptr<QDialog> dialog;
    if (kind == QLatin1String("file")) {
        auto* files = new QFileDialog(&window, QStringLiteral("Start NORV CSV recording"),
                                      folder.path(), QStringLiteral("CSV files (*.csv)"));
        // A native dialog would have no Qt widgets for faint_texts() to walk through.
        files->setOption(QFileDialog::DontUseNativeDialog);
        files->setAcceptMode(QFileDialog::AcceptSave);
        files->selectFile(QStringLiteral("norv_recording_20250131_090507.csv"));
        dialog.reset(files);
    } else {
        const QMessageBox::Icon icon = kind == QLatin1String("question")   ? QMessageBox::Question
                                       : kind == QLatin1String("critical") ? QMessageBox::Critical
                                                                           : QMessageBox::Warning;
        dialog = std::make_unique<QMessageBox>(
            icon, QStringLiteral("Overwrite recording file?"),
            QStringLiteral("This file already exists:\n%1\n\nOverwrite it?")
                .arg(existing.fileName()),
            QMessageBox::Yes | QMessageBox::No, &window);
    }
    // Shown without exec(), so the test goes on while the dialog is open.
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    // The file dialog fills its list once the folder has been read.
    QTest::qWait(200);
    const QStringList faults = faint_texts(*dialog);
    // The failure message lists each faint text with its ratio, so one run shows all of them.
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("; "))));
}

// Widgets need a full QApplication, which this macro creates before the tests run.
QTEST_MAIN(ThemeTest)
#include "test_theme.moc"
