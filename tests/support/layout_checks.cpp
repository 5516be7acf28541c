/*
 * Inspects a live widget tree and reports layout problems as readable strings. A test first calls
 * settle(), so that geometries are final, and then layout_faults(), which walks the descendants of
 * a root widget, judges labels by their text and controls by their minimum size hint, and compares
 * sibling geometries. Small predicates decide which widgets are left to Qt's own placement. The
 * remaining functions measure how much of a single widget is really visible on screen.
 */
#include "layout_checks.h"

#include <qcustomplot.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QPair>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>

#include "path_label.h"
#include "wrapping_label.h"

namespace layout_checks {

namespace {

// Widgets whose children are their own parts, placed by Qt. The pages of tabs and the content
// of a scrolling column are the window's own, and checked like the rest.
bool is_compound(const QWidget* widget) {
    // QScrollArea is taken out of its base class on purpose: a text or item view counts as one
    // unit, while the content of a QScrollArea is walked like any other widget.
    return qobject_cast<const QComboBox*>(widget) != nullptr ||
           qobject_cast<const QAbstractSpinBox*>(widget) != nullptr ||
           (qobject_cast<const QAbstractScrollArea*>(widget) != nullptr &&
            qobject_cast<const QScrollArea*>(widget) == nullptr) ||
           qobject_cast<const QTabBar*>(widget) != nullptr ||
           qobject_cast<const QLineEdit*>(widget) != nullptr ||
           qobject_cast<const QCustomPlot*>(widget) != nullptr;
}

// Containers that place their children by their own rules: a tab widget (tab bar, corner and
// pages), a scroll area and its viewport (the content may reach beyond what is shown).
bool places_by_own_rules(const QWidget* widget) {
    if (qobject_cast<const QTabWidget*>(widget) != nullptr) return true;
    if (qobject_cast<const QScrollArea*>(widget) != nullptr) return true;
    // The viewport is a plain QWidget, so only its parent tells it apart.
    const auto* area = qobject_cast<const QScrollArea*>(widget->parentWidget());
    return area != nullptr && area->viewport() == widget;
}

// Looks at ancestors strictly between widget and top. A spin box is therefore still checked
// itself, while the line edit within it is skipped.
bool inside_compound(const QWidget* widget, const QWidget* top) {
    for (const QWidget* parent = widget->parentWidget(); parent != nullptr && parent != top;
         parent = parent->parentWidget()) {
        if (is_compound(parent)) return true;
    }
    return false;
}

}  // namespace

void settle(const QWidget& root) {
    // Texts too: a readout set on a timer tick is laid out in the passes after it.
    const auto geometries = [&root] {
        QList<QPair<QRect, QString>> rects;
        for (const QWidget* widget : root.findChildren<QWidget*>()) {
            const auto* label = qobject_cast<const QLabel*>(widget);
            rects << qMakePair(widget->geometry(), label != nullptr ? label->text() : QString());
        }
        return rects;
    };
    // Starts empty, so a tree with descendants needs at least two passes: one to record the state
    // and one to find it unchanged. After 50 passes the function returns even if something still
    // moves.
    QList<QPair<QRect, QString>> before;
    for (int pass = 0; pass < 50; ++pass) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        const auto after = geometries();
        if (after == before) return;
        before = after;
    }
}

QString describe(const QWidget* widget) {
    QString text;
    if (const auto* label = qobject_cast<const QLabel*>(widget)) text = label->text();
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) text = button->text();
    if (const auto* combo = qobject_cast<const QComboBox*>(widget)) text = combo->currentText();
    // The three-argument arg() replaces all markers in one go, so a "%1" inside a widget's text
    // stays as it is. A button named go with the text Start gives QPushButton#go "Start"; kinds
    // without a text read here give empty quotes.
    return QStringLiteral("%1#%2 \"%3\"")
        .arg(QString::fromLatin1(widget->metaObject()->className()), widget->objectName(),
             text.simplified().left(60));
}

bool label_shows_whole_text(const QLabel* label) {
    // The special labels come first because they are QLabels too and would otherwise be measured
    // by the plain rules at the end.
    if (const auto* wrapping = qobject_cast<const WrappingLabel*>(label)) {
        return wrapping->text_fits();
    }
    // A path line may shorten its folder, never the file name.
    if (const auto* path = qobject_cast<const PathLabel*>(label)) {
        const QString shown = path->displayed_text();
        const QStringList lines = shown.split(QLatin1Char('\n'));
        const QFontMetrics metrics = label->fontMetrics();
        for (const QString& line : lines) {
            if (metrics.horizontalAdvance(line) > label->contentsRect().width()) return false;
        }
        // Three lines at a spacing of 15 pixels need a contents height of 45.
        return shown.endsWith(QFileInfo(path->path()).fileName()) &&
               lines.size() * metrics.lineSpacing() <= label->contentsRect().height();
    }
    const QRect area = label->contentsRect();
    // heightForWidth() includes the label's margins, so it is compared with the full height and
    // not with the contents rectangle.
    if (label->wordWrap()) return label->heightForWidth(label->width()) <= label->height();
    // The rectangle may grow beyond area when the text does not fit, which is what the comparison
    // below detects.
    const QRect needed =
        label->fontMetrics().boundingRect(area, int(label->alignment()), label->text());
    return needed.width() <= area.width() && needed.height() <= area.height();
}

QStringList layout_faults(const QWidget* root) {
    QStringList faults;
    // Content 420 pixels wide in a viewport of 400 is a fault. This check uses isVisible(), so the
    // window has to be shown for it to count.
    for (const QScrollArea* scroll : root->findChildren<QScrollArea*>()) {
        if (scroll->isVisible() && scroll->widget() != nullptr &&
            scroll->widget()->width() > scroll->viewport()->width()) {
            faults << QStringLiteral("wider than its column: %1 > %2")
                          .arg(scroll->widget()->width())
                          .arg(scroll->viewport()->width());
        }
    }
    // Visibility is taken relative to root, which leaves out the pages of tabs that are not
    // current. Child windows such as dialogs are skipped because their geometry is not in the
    // parent's coordinates.
    const auto shown = [&](const QWidget* widget) {
        return widget->isVisibleTo(root) && !widget->isWindow() && !inside_compound(widget, root);
    };
    for (const QWidget* widget : root->findChildren<QWidget*>()) {
        if (!shown(widget)) continue;
        const QSize least = widget->minimumSizeHint();
        if (const auto* label = qobject_cast<const QLabel*>(widget)) {
            if (!label->text().isEmpty() && !label_shows_whole_text(label)) {
                faults << QStringLiteral("text cut: %1 in %2x%3")
                              .arg(describe(label))
                              .arg(label->width())
                              .arg(label->height());
            }
        } else if (qobject_cast<const QAbstractButton*>(widget) != nullptr ||
                   qobject_cast<const QComboBox*>(widget) != nullptr ||
                   qobject_cast<const QLineEdit*>(widget) != nullptr) {
            // One short dimension is enough: a button of 60x24 whose hint is 72x24 is reported.
            if (widget->width() < least.width() || widget->height() < least.height()) {
                faults << QStringLiteral("squeezed: %1 %2x%3 < %4x%5")
                              .arg(describe(widget))
                              .arg(widget->width())
                              .arg(widget->height())
                              .arg(least.width())
                              .arg(least.height());
            }
        }
        // Only the placement of direct children is skipped here. Tab pages and scrolled content
        // still get their own turn in the outer loop.
        if (is_compound(widget) || places_by_own_rules(widget)) continue;
        // The children this widget places itself.
        QList<const QWidget*> children;
        for (const QObject* object : widget->children()) {
            const auto* child = qobject_cast<const QWidget*>(object);
            if (child != nullptr && shown(child)) children << child;
        }
        for (int i = 0; i < children.size(); ++i) {
            // A child's geometry is in its parent's coordinates, so it can be compared with rect()
            // directly.
            if (!widget->rect().contains(children[i]->geometry())) {
                faults << QStringLiteral("outside %1: %2")
                              .arg(describe(widget), describe(children[i]));
            }
            // Starting at i + 1 reports each pair once. Touching edges are fine: a child covering
            // x 0 to 99 does not intersect one that starts at x 100.
            for (int j = i + 1; j < children.size(); ++j) {
                if (children[i]->geometry().intersects(children[j]->geometry())) {
                    faults << QStringLiteral("overlap: %1 and %2")
                                  .arg(describe(children[i]), describe(children[j]));
                }
            }
        }
    }
    return faults;
}

// Goes up through the top window itself, and any QAbstractScrollArea counts, including text and
// item views. The widget's own type is not considered.
bool scrolls(const QWidget* widget) {
    for (const QWidget* parent = widget->parentWidget(); parent != nullptr;
         parent = parent->parentWidget()) {
        if (qobject_cast<const QAbstractScrollArea*>(parent) != nullptr) return true;
    }
    return false;
}

int shown_area(const QWidget* widget, const QRect& rect) {
    if (!widget->isVisible()) return 0;
    int area = 0;
    // The rectangles of a QRegion do not overlap, so their areas can be summed. A 100x40 widget
    // with its lowest 10 rows scrolled out of view yields 3000 of 4000 pixels.
    for (const QRect& part : widget->visibleRegion().intersected(rect)) {
        area += part.width() * part.height();
    }
    return area;
}

bool wholly_shown(const QWidget* widget) {
    // Without this test an empty widget would pass, as 0 equals 0.
    return shown_area(widget, widget->rect()) == widget->width() * widget->height() &&
           !widget->rect().isEmpty();
}

}  // namespace layout_checks
