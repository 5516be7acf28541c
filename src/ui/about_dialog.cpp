/*
 * Builds a fixed-size dialog with the program's version, a short summary and a table of library
 * versions. The constructor does all the work once: each row of the table becomes both a pair of
 * labels and a line of the stored text, so the two agree. The static version functions need no
 * dialog.
 */
#include "about_dialog.h"

#include <qcustomplot.h>

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>

#include "version.h"

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("About Vantrel"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(22, 18, 22, 14);
    layout->setSpacing(10);

    auto* name = new QLabel(QStringLiteral("Vantrel %1").arg(app_version()), this);
    name->setObjectName(QStringLiteral("aboutTitle"));
    QFont title_font = name->font();
    title_font.setBold(true);
    name->setFont(title_font);
    layout->addWidget(name);
    auto* summary = new QLabel(
        QStringLiteral("Two NORV scalar magnetometers as a gradiometer: exact timestamp pairs, "
                       "their difference and its spectrum, recorded to CSV."),
        this);
    summary->setWordWrap(true);
    // Two lines rather than four: a wrapped label in a fixed-size box takes its narrowest width.
    summary->setMinimumWidth(SUMMARY_WIDTH);
    layout->addWidget(summary);

    // A tab parts name from version because the version may itself hold spaces, as in "5.15.10
    // (built with 5.15.8)". Each row needs its tab: the loop below reads cells 0 and 1.
    const QStringList rows{
        QStringLiteral("Qt\t%1").arg(qt_version_text()),
        QStringLiteral("QCustomPlot\t%1").arg(qcustomplot_version_text()),
        QStringLiteral("FFTW\t%1").arg(fftw_library_version()),
    };
    auto* grid = new QGridLayout();
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(4);
    auto* caption = new QLabel(QStringLiteral("Built with"), this);
    QFont caption_font = caption->font();
    caption_font.setBold(true);
    caption->setFont(caption_font);
    grid->addWidget(caption, 0, 0, 1, 2);
    QStringList lines;
    // Row i goes to grid row i + 1, since the caption fills row 0 across both columns.
    for (int i = 0; i < rows.size(); ++i) {
        const QStringList cells = rows.at(i).split(QLatin1Char('\t'));
        grid->addWidget(new QLabel(cells.at(0), this), i + 1, 0);
        auto* value = new QLabel(cells.at(1), this);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        grid->addWidget(value, i + 1, 1);
        lines << cells.join(QLatin1Char(' '));
    }
    grid->setColumnStretch(1, 1);
    layout->addLayout(grid);
    _versions_text = lines.join(QLatin1Char('\n'));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // Close has the reject role, so the box emits rejected, not accepted, when it is clicked.
    QObject::connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    setSizeGripEnabled(false);
    // The dialog is held at the layout's size hint, so the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

QString AboutDialog::qt_version_text() {
    // The macro is fixed at compile time, while qVersion() asks the Qt library loaded at run time.
    const QString built = QStringLiteral(QT_VERSION_STR);
    const QString running = QString::fromLatin1(qVersion());
    if (built == running) return running;
    return QStringLiteral("%1 (built with %2)").arg(running, built);
}

QString AboutDialog::qcustomplot_version_text() { return QStringLiteral(QCUSTOMPLOT_VERSION_STR); }
