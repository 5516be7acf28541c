#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyleOptionComboBox>
#include <QVBoxLayout>
#include <QtTest>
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
    "QPushButton#syncButtonProminent:disabled",
    "QPushButton#helpButton",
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
    "QTabBar::tab",
    "QTabBar::tab:selected",
    "QTabBar::tab:hover",
    "QLabel#asdStatus",
    "QLabel#cursorReadout",
    "QLineEdit",
    "QLineEdit:hover, QLineEdit:focus",
    "QLineEdit:disabled",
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
    "QPushButton#secondaryButton:hover",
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
    button->setProperty(property, property_value);
    button->setEnabled(enabled);
    host.show();
    if (!QTest::qWaitForWindowExposed(&host)) return {};
    theme::refresh_style(button);
    QTest::mouseMove(&host, hovered ? QPoint(90, 30) : QPoint(250, 80));
    button->setDown(pressed);
    return button->grab().toImage();
}

bool image_has_colour(const QImage& image, const QColor& colour) {
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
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
};

void ThemeTest::initTestCase() { configure_app(*qApp); }

void ThemeTest::sheetKeepsEveryRuleInOrder() {
    const QString sheet = QString::fromUtf8(theme::APP_STYLESHEET);
    QStringList selectors;
    const QRegularExpression rule(QStringLiteral("([^{}]+)\\{[^{}]*\\}"));
    for (auto it = rule.globalMatch(sheet); it.hasNext();) {
        selectors << it.next().captured(1).trimmed();
    }
    QCOMPARE(selectors, EXPECTED_SELECTORS);
}

void ThemeTest::buttonStatesFollowPrecedence_data() {
    QTest::addColumn<QString>("object_name");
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
    QTest::newRow("connected hovered keeps its look")
        << connect << true << true << false << true << QColor("#47484B") << QColor("#FFFFFF")
        << QColor("#77787C");
    QTest::newRow("connected pressed keeps its look")
        << connect << true << true << true << true << QColor("#47484B") << QColor("#FFFFFF")
        << QColor("#77787C");
    QTest::newRow("connected disabled: greyed, border of the connected rule")
        << connect << true << false << false << false << QColor("#737478") << QColor("#BEBFC1")
        << QColor("#77787C");
    QTest::newRow("active role button disabled keeps golden rod")
        << role << true << false << false << false << QColor("#FAA519") << QColor("#999A9D")
        << QColor("#66676A");
    QTest::newRow("role button hovered")
        << role << false << true << false << true << QColor("#47484B") << QColor("#FFFFFF")
        << QColor("#FAA519");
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
    const char* property = object_name == QLatin1String("connectButton") ? "connected" : "active";
    const QImage image =
        paint_button(object_name, property, property_value, hovered, pressed, enabled);
    // Left of the centred text, inside border and corner radius.
    QCOMPARE(image.pixelColor(8, image.height() / 2).name(), background.name());
    QVERIFY2(image_has_colour(image, text), qPrintable(text.name()));
    if (border.isValid()) {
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
    auto* outside = new QComboBox(&other);
    for (QComboBox* combo : {inside, outside}) {
        combo->addItem(QStringLiteral("/dev/ttyUSB0"));
        combo->ensurePolished();
        combo->resize(200, 60);
    }
    // The edit field starts after the 1px border and the left padding.
    const auto field_left = [](QComboBox* combo) {
        QStyleOptionComboBox option;
        option.initFrom(combo);
        option.editable = false;
        return combo->style()
            ->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo)
            .left();
    };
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
    label.setObjectName(QStringLiteral("timestampMetric"));
    label.ensurePolished();
    QCOMPARE(label.palette().color(QPalette::WindowText), QColor("#FFFFFF"));
    label.setObjectName(object_name);
    theme::refresh_style(&label);
    QCOMPARE(label.palette().color(QPalette::WindowText), colour);
    QVERIFY(label.font().bold());
    QCOMPARE(label.font().pointSizeF(), 9.0);
}

QTEST_MAIN(ThemeTest)
#include "test_theme.moc"
