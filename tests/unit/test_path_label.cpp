/*
 * Checks how a saved file's path is shortened to fit a width: the folder loses its middle to an
 * ellipsis while the prefix and the file name stay whole. The table tests
 * path_label::elide_folder() with a measure that counts characters, so its results do not depend
 * on fonts. The last test then checks PathLabel itself with real font widths.
 */
#include <QApplication>
#include <QtTest>

#include "path_label.h"

namespace {

const QString PREFIX = QStringLiteral("Saved to: ");

// Stands in for font metrics: each character is one unit wide, so the widths in the table can be
// counted by hand.
int characters(const QString& text) { return text.size(); }

}  // namespace

class PathLabelTest : public QObject {
    Q_OBJECT
private slots:
    void folderGivesWayInItsMiddle_data();
    void folderGivesWayInItsMiddle();
    void labelNeverCutsTheFileName();
};

void PathLabelTest::folderGivesWayInItsMiddle_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("width");  // in characters
    QTest::addColumn<QString>("shown");
    // clang-format off
    QTest::newRow("fits whole") << "/home/ana/run_gradiometer.csv" << 39 << "Saved to: /home/ana/run_gradiometer.csv";
    // The prefix takes 10 and the file name with its separator 20, which leaves 8 of 38 for the
    // folder: the ellipsis, 4 characters in front and 3 behind. The odd one goes to the front.
    QTest::newRow("one character short") << "/home/ana/run_gradiometer.csv" << 38 << "Saved to: /hom…ana/run_gradiometer.csv";
    QTest::newRow("both ends of the folder stay") << "/data/field/2025/site-7/run.csv" << 31 << "Saved to: /data/…site-7/run.csv";
    // The prefix alone fills the width. The folder shrinks to the ellipsis and the result is wider
    // than asked.
    QTest::newRow("folder down to the ellipsis") << "/data/field/run.csv" << 10 << "Saved to: …/run.csv";
    QTest::newRow("file name wider than the room stays whole") << "/data/a_very_long_recording_name.csv" << 20 << "Saved to: …/a_very_long_recording_name.csv";
    QTest::newRow("no folder: nothing to shorten") << "run_gradiometer.csv" << 5 << "Saved to: run_gradiometer.csv";
    // Nothing stands before the separator, so no ellipsis appears even though the text is too
    // wide.
    QTest::newRow("file in the root") << "/run.csv" << 5 << "Saved to: /run.csv";
    QTest::newRow("Windows separators") << "C:\\Users\\ana\\Documents\\run.csv" << 29 << "Saved to: C:\\Us…ments\\run.csv";
    // clang-format on
}

void PathLabelTest::folderGivesWayInItsMiddle() {
    QFETCH(QString, path);
    QFETCH(int, width);
    QFETCH(QString, shown);
    QCOMPARE(path_label::elide_folder(PREFIX, path, width, characters), shown);
}

void PathLabelTest::labelNeverCutsTheFileName() {
    PathLabel label;
    const QString path = QStringLiteral("/srv/measurements/%1/run_gradiometer.csv")
                             .arg(QString(40, QLatin1Char('x')));
    // text() keeps the full path whatever the width; only displayed_text() follows the size.
    label.set_path(PREFIX, path);
    QCOMPARE(label.text(), PREFIX + path);
    label.resize(label.sizeHint());
    QCOMPARE(label.displayed_text(), PREFIX + path);

    label.resize(label.minimumSizeHint().width(), label.sizeHint().height());
    QVERIFY(label.minimumSizeHint().width() < label.sizeHint().width() / 2);
    QVERIFY(label.displayed_text().startsWith(PREFIX));
    QVERIFY(label.displayed_text().endsWith(QStringLiteral("…/run_gradiometer.csv")));
}

QTEST_MAIN(PathLabelTest)
#include "test_path_label.moc"
