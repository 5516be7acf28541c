#include <QApplication>
#include <QCheckBox>
#include <QtTest>
#include <functional>

#include "app.h"
#include "backdrop_check_box.h"

// The box copies a drawing it keeps; what shows must be what a plain check box draws on the same
// colour, in every state it can be put in after its drawing was kept.
class BackdropCheckBoxTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void drawsAsAPlainCheckBox_data();
    void drawsAsAPlainCheckBox();
};

namespace {

const QColor CANVAS(QStringLiteral("#1E1E1E"));

using Change = std::function<void(QCheckBox&)>;

}  // namespace

Q_DECLARE_METATYPE(Change)

namespace {

// A plain canvas with the kept box and a plain one on it, apart.
struct Canvas {
    Canvas() {
        widget.setAutoFillBackground(true);
        QPalette palette = widget.palette();
        palette.setColor(QPalette::Window, CANVAS);
        widget.setPalette(palette);
        widget.resize(240, 60);
        kept.move(10, 10);
        plain.move(130, 10);
        kept.set_backdrop(CANVAS);
        for (QCheckBox* box : {static_cast<QCheckBox*>(&kept), &plain}) box->adjustSize();
        widget.show();
    }
    QImage shown(const QCheckBox& box) { return widget.grab(box.geometry()).toImage(); }

    QWidget widget;
    BackdropCheckBox kept{QStringLiteral("UTC"), &widget};
    QCheckBox plain{QStringLiteral("UTC"), &widget};
};

}  // namespace

void BackdropCheckBoxTest::initTestCase() {
    configure_app(*qobject_cast<QApplication*>(QCoreApplication::instance()));
}

void BackdropCheckBoxTest::drawsAsAPlainCheckBox_data() {
    QTest::addColumn<Change>("change");
    QTest::newRow("unchecked") << Change([](QCheckBox&) {});
    QTest::newRow("checked") << Change([](QCheckBox& box) { box.setChecked(true); });
    QTest::newRow("pressed") << Change([](QCheckBox& box) { box.setDown(true); });
    QTest::newRow("disabled, checked") << Change([](QCheckBox& box) {
        box.setChecked(true);
        box.setEnabled(false);
    });
    QTest::newRow("other text") << Change([](QCheckBox& box) {
        box.setText(QStringLiteral("UTC time"));
        box.adjustSize();
    });
    QTest::newRow("other colour") << Change(
        [](QCheckBox& box) { box.setStyleSheet(QStringLiteral("color: #F5A623;")); });
    // A rule of a sheet that follows the box's name.
    QTest::newRow("renamed") << Change([](QCheckBox& box) {
        box.setStyleSheet(QStringLiteral("#utcAxisBox { spacing: 12px; }"));
        box.setObjectName(QStringLiteral("utcAxisBox"));
        box.style()->unpolish(&box);
        box.style()->polish(&box);
    });
}

void BackdropCheckBoxTest::drawsAsAPlainCheckBox() {
    QFETCH(Change, change);
    Canvas canvas;
    QVERIFY(QTest::qWaitForWindowExposed(&canvas.widget));
    // Kept first as it starts out, then changed.
    QCOMPARE(canvas.shown(canvas.kept), canvas.shown(canvas.plain));
    change(canvas.kept);
    change(canvas.plain);
    QCOMPARE(canvas.shown(canvas.kept), canvas.shown(canvas.plain));
    // Painted again unchanged, it copies what it kept.
    const int redraws = canvas.kept.redraws();
    QCOMPARE(canvas.shown(canvas.kept), canvas.shown(canvas.plain));
    QCOMPARE(canvas.kept.redraws(), redraws);
}

QTEST_MAIN(BackdropCheckBoxTest)
#include "test_backdrop_check_box.moc"
