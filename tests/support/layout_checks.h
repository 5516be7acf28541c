#pragma once

#include <QRect>
#include <QString>
#include <QStringList>

class QLabel;
class QWidget;

// Checks of a window as a user sees it: whether every text is whole, every control as large as
// it asks to be, nothing on top of anything else, and how much of a widget the window shows.
namespace layout_checks {

// Delivers the layout passes that text changes and new sizes set off, until nothing moves.
void settle(const QWidget& root);

// "Class#name "text"" for a failure message.
QString describe(const QWidget* widget);

// Whether the label shows its whole text: on one line within its width, or for a label that
// wraps, on as many lines as its height holds.
bool label_shows_whole_text(const QLabel* label);

// Everything below root that cannot be read or used in full: a label whose text is cut, a
// control smaller than it asks to be, two widgets on top of each other, a widget reaching out
// of the one that holds it, a scrolling column wider than its frame.
QStringList layout_faults(const QWidget* root);

// Whether a widget between the window and this one scrolls its content.
bool scrolls(const QWidget* widget);

// Pixels of rect (in widget's coordinates) that the window shows.
int shown_area(const QWidget* widget, const QRect& rect);

bool wholly_shown(const QWidget* widget);

}  // namespace layout_checks
