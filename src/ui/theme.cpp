/*
 * Holds the style sheet text and makes a single widget match it afresh. The rules pick widgets by
 * class, object name, ancestor, dynamic property and state, so a widget changes its look by
 * getting a new name or property value, followed by refresh_style. Where a colour in the sheet
 * also has a constant in the header, the two are separate literals and have to change together:
 * sensorCard's #58585B is CARD_BACKGROUND, and differenceValue's #8FD3A9 is DIFFERENCE_GREEN. The
 * header has to be included here, since its extern declaration is what lets a const array at
 * namespace scope be seen by other files.
 */
#include "theme.h"

#include <QStyle>
#include <QWidget>

namespace theme {

// One rule per line, in precedence order: later rules of equal specificity win, so the
// connected, active and disabled refinements come after the hover and pressed ones. The white
// text of the first rule is for the dark main window; dialogs and menus keep the platform's light
// surfaces and so get dark text, whatever their parent.
const char APP_STYLESHEET[] = R"QSS(
QWidget { color: #FFFFFF; font-family: "Proxima Nova", Arial, Helvetica, sans-serif; font-size: 10.5pt; }
QWidget#mainBackground { background-color: #242528; }
QFrame#hero { background-color: #30343A; border: 1px solid #4B5057; border-radius: 8px; }
QLabel#appTitle { color: #FFFFFF; font-size: 15pt; font-weight: 700; }
QLabel#appSubtitle { color: #EEEFF0; font-size: 10.5pt; }
QFrame#recordingHeader { background-color: #272A2E; border: 1px solid #555A61; border-radius: 5px; }
QLabel#recordingLed { background-color: #777B81; border: 1px solid #969A9F; border-radius: 6px; }
QLabel#recordingLed[active="true"] { background-color: #E53935; border: 1px solid #FF8A86; }
QLabel#recordingTimer { color: #BFC2C7; font-family: Consolas, monospace; font-size: 9pt; font-weight: 700; }
QLabel#recordingTimer[active="true"] { color: #FFB4B0; }
QFrame#sensorCard { background-color: #58585B; border: 1px solid #6B6B6F; border-radius: 8px; }
QFrame#plotCard { background-color: #58585B; border: 1px solid #6B6B6F; border-radius: 8px; }
QFrame#sensorChip { background-color: #58585B; border: 1px solid #6B6B6F; border-radius: 8px; }
QFrame#liveReadouts { background-color: #58585B; border: none; border-radius: 8px; }
QLabel#plotTitle { color: #EEEFF0; font-size: 12pt; font-weight: 700; }
QLabel#sensorAValue { color: #FAA519; padding-left: 2px; font-weight: 700; }
QLabel#sensorBValue { color: #78A4B1; padding-left: 2px; font-weight: 700; }
QLabel#differenceValue { color: #8FD3A9; padding-left: 2px; font-weight: 700; }
QFrame#commandBar { background-color: #343538; border: 1px solid #5D5E62; border-radius: 6px; }
QFrame#actionBar { background-color: #2D333B; border: 1px solid #58616C; border-radius: 6px; }
QLabel#commandBarTitle { color: #EEEFF0; font-weight: 700; font-size: 9.5pt; }
QLabel#controlHint { color: #BFC2C7; font-size: 8.5pt; }
QLabel#controlHint[warning="true"] { color: #FAA519; font-weight: 700; }
QLabel#savedPathLabel { color: #BFC2C7; font-size: 8.5pt; }
QLabel#sensorStatusBar { background-color: #303134; color: #EEEFF0; border: 1px solid #737478; border-radius: 4px; padding: 5px 9px; font-family: Consolas, monospace; font-size: 8.5pt; }
QLabel#timestampUnknown { color: #BFC2C7; font-size: 9pt; }
QLabel#timestampAvailable { color: #EEEFF0; font-size: 9pt; font-weight: 700; }
QLabel#timestampMissing { color: #FAA519; font-size: 9pt; font-weight: 700; }
QLabel#roleUnknown { color: #BFC2C7; font-size: 9pt; }
QLabel#roleMaster { color: #EEEFF0; font-size: 9pt; font-weight: 700; }
QLabel#roleSlave { color: #EEEFF0; font-size: 9pt; font-weight: 700; }
QLabel#roleBadgeUnknown { background-color: #47484B; color: #BFC2C7; border: 1px solid #77787B; border-radius: 4px; padding: 4px 9px; font-size: 8.5pt; font-weight: 700; }
QLabel#roleBadgeMaster { background-color: #D7D9DC; color: #000000; border: 1px solid #E7E8EA; border-radius: 4px; padding: 4px 9px; font-size: 8.5pt; font-weight: 700; }
QLabel#roleBadgeSlave { background-color: #D7D9DC; color: #000000; border: 1px solid #E7E8EA; border-radius: 4px; padding: 4px 9px; font-size: 8.5pt; font-weight: 700; }
QPushButton#roleButton { background-color: #47484B; color: #FFFFFF; border: 1px solid #77787B; border-radius: 4px; padding: 5px 8px; font-size: 8.5pt; font-weight: 700; }
QPushButton#roleButton:hover { border-color: #FAA519; }
QPushButton#roleButton[active="true"] { background-color: #FAA519; color: #000000; border-color: #FAA519; }
QPushButton#roleButton:disabled { color: #999A9D; border-color: #66676A; }
QLabel#syncStatus { color: #EEEFF0; font-size: 8.5pt; }
QLabel#syncStatus[complete="true"] { color: #78C98A; font-weight: 700; }
QLabel#syncStatus[warning="true"] { color: #FAA519; font-weight: 700; }
QFrame#syncWorkflowBox { background-color: #34373C; border: 1px solid #656A71; border-radius: 7px; }
QLabel#syncSectionTitle { color: #FFFFFF; font-size: 10pt; font-weight: 800; }
QLabel#wiringRule { background-color: #464A50; color: #EEEFF0; border: 1px solid #666B72; border-radius: 4px; padding: 5px 8px; font-size: 8.5pt; font-weight: 700; }
QLabel#timestampMetric { color: #FFFFFF; font-weight: 600; font-size: 9pt; }
QLabel#timestampAlignmentWaiting { color: #BFC2C7; font-weight: 700; font-size: 9pt; }
QLabel#timestampAlignmentGood { color: #78C98A; font-weight: 700; font-size: 9pt; }
QLabel#timestampAlignmentBad { color: #FAA519; font-weight: 700; font-size: 9pt; }
QPushButton#timestampButton { background-color: #47484B; color: #FFFFFF; border: 1px solid #FAA519; border-radius: 4px; padding: 5px 9px; font-size: 8.5pt; font-weight: 700; }
QPushButton#timestampButton:hover { background-color: #5A5B5F; }
QPushButton#timestampButton:disabled { color: #A0A1A4; border-color: #77787B; }
QPushButton#syncButtonProminent { background-color: #FAA519; color: #000000; border: 2px solid #FFD17A; border-radius: 6px; padding: 10px 22px; font-size: 12pt; font-weight: 800; }
QPushButton#syncButtonProminent:hover { background-color: #FFB840; }
QPushButton#syncButtonProminent[callToAction="false"] { background-color: #474A4F; color: #FFFFFF; border: 2px solid #74787E; }
QPushButton#syncButtonProminent[callToAction="false"]:enabled:hover { background-color: #595D63; }
QPushButton#syncButtonProminent:disabled { background-color: #67696D; color: #B5B7BA; border-color: #85878B; }
QPushButton#helpButton { background-color: #474A4F; color: #FFFFFF; border: 1px solid #74787E; border-radius: 4px; padding: 8px 13px; font-weight: 700; }
QPushButton#helpButton[compact="true"] { padding: 6px 13px; }
QPushButton#helpButton:hover { background-color: #595D63; border-color: #979BA1; }
QPushButton#recordButton { background-color: #47484B; color: #FFFFFF; border: 1px solid #77787B; border-radius: 4px; padding: 7px 12px; font-weight: 700; }
QPushButton#recordButton:hover { background-color: #5A5B5F; border-color: #999A9E; }
QPushButton#recordButton:disabled { background-color: #67696D; color: #B5B7BA; border-color: #85878B; }
QLabel#sensorTitle { color: #EEEFF0; font-size: 13pt; font-weight: 700; }
QLabel#serialNumber { background-color: #D7D9DC; color: #000000; border-radius: 4px; padding: 3px 8px; font-size: 9pt; font-weight: 700; }
QLabel#stateLabel { color: #FFFFFF; font-size: 9.5pt; font-weight: 600; }
QLabel#fieldLabel { color: #EEEFF0; font-weight: 600; }
QLabel#detailLabel { color: #BFC2C7; font-size: 9.5pt; }
QLabel#noDataLabel { color: #FAA519; font-size: 9pt; font-weight: 700; }
QLabel#footer { color: #9A9DA2; font-size: 9pt; }
QComboBox { background-color: #FFFFFF; color: #303136; border: 1px solid #EEEFF0; border-radius: 4px; padding: 7px 10px; min-height: 20px; }
QComboBox:hover { border-color: #FAA519; }
QComboBox:disabled { background-color: #D4D5D7; color: #77787B; }
QComboBox QAbstractItemView { background-color: #FFFFFF; color: #303136; selection-background-color: #FAA519; selection-color: #000000; }
QFrame#sensorCard QComboBox { padding: 4px 7px; min-height: 18px; }
QSpinBox { background-color: #FFFFFF; color: #303136; border: 1px solid #EEEFF0; border-radius: 4px; padding: 5px 8px; min-width: 85px; }
QSpinBox:hover, QSpinBox:focus { border-color: #FAA519; }
QTabWidget#plotTabs::pane { background-color: transparent; border: none; }
QTabWidget#sensorTabs::pane { background-color: transparent; border: none; }
QTabWidget#sensorTabs QTabBar::tab { padding-top: 10px; padding-bottom: 10px; }
QTabBar::tab { background-color: #3B3C40; color: #BFC2C7; border: 1px solid #5D5E62; border-bottom: none; border-top-left-radius: 5px; border-top-right-radius: 5px; padding: 7px 22px; font-weight: 700; }
QTabBar::tab:selected { background-color: #58585B; color: #FFFFFF; }
QTabBar::tab:hover { color: #FFFFFF; }
QLabel#asdStatus { color: #BFC2C7; font-size: 9pt; }
QLabel#cursorReadout { background-color: #303134; color: #FFFFFF; border-left: 3px solid #FAA519; border-radius: 3px; padding: 5px 9px; font-family: Consolas, monospace; font-size: 9pt; }
QLineEdit { background-color: #FFFFFF; color: #303136; border: 1px solid #EEEFF0; border-radius: 4px; padding: 7px 10px; min-height: 20px; }
QLineEdit:hover, QLineEdit:focus { border-color: #FAA519; }
QLineEdit:disabled { background-color: #D4D5D7; color: #77787B; }
QLineEdit#sensorSpacingEdit { border: none; padding: 0px 6px; min-height: 0px; font-size: 9pt; }
QLineEdit#sensorSpacingEdit:focus { background-color: #FDE3B5; }
QPushButton#deviceButton { background-color: #47484B; color: #FFFFFF; border: 1px solid #77787B; border-radius: 4px; padding: 7px 10px; font-size: 8.5pt; font-weight: 700; }
QPushButton#deviceButton:hover { background-color: #5A5B5F; border-color: #FAA519; }
QPushButton#deviceButton:disabled { color: #999A9D; border-color: #66676A; }
QPushButton#dangerButton { background-color: #47484B; color: #FFB4AC; border: 1px solid #A95A53; border-radius: 4px; padding: 6px 9px; font-size: 8.5pt; font-weight: 700; }
QPushButton#dangerButton:hover { background-color: #6D403D; }
QPushButton#dangerButton:disabled { color: #999A9D; border-color: #66676A; }
QPushButton#connectButton { background-color: #FAA519; color: #000000; border: none; border-radius: 4px; padding: 9px 18px; font-weight: 700; }
QPushButton#connectButton:hover { background-color: #FFB840; }
QPushButton#connectButton:pressed { background-color: #D89015; }
QPushButton#connectButton[connected="true"] { background-color: #47484B; color: #FFFFFF; border: 1px solid #77787C; }
QPushButton#connectButton:disabled { background-color: #737478; color: #BEBFC1; }
QPushButton#secondaryButton { background-color: #58585B; color: #FFFFFF; border: 1px solid #747579; border-radius: 4px; padding: 8px 14px; font-weight: 700; }
QPushButton#secondaryButton[compact="true"] { padding: 8px 8px; }
QPushButton#secondaryButton:hover { background-color: #6E6E72; border-color: #FAA519; }
QWidget#mainBackground QScrollBar:vertical { background-color: #2B2D31; border: none; width: 12px; margin: 0px; }
QWidget#mainBackground QScrollBar:horizontal { background-color: #2B2D31; border: none; height: 12px; margin: 0px; }
QWidget#mainBackground QScrollBar::handle:vertical { background-color: #9A9DA2; border-radius: 4px; min-height: 32px; margin: 2px; }
QWidget#mainBackground QScrollBar::handle:horizontal { background-color: #9A9DA2; border-radius: 4px; min-width: 32px; margin: 2px; }
QWidget#mainBackground QScrollBar::handle:hover { background-color: #FAA519; }
QWidget#mainBackground QScrollBar::add-line, QWidget#mainBackground QScrollBar::sub-line { width: 0px; height: 0px; border: none; }
QWidget#mainBackground QScrollBar::add-page, QWidget#mainBackground QScrollBar::sub-page { background: none; }
QDialog, QDialog QWidget, QMenu { color: #17191C; }
)QSS";

// Call this after the new name or property value has been set, not before. Which rule then wins is
// decided by specificity first and by position in the sheet second. Take connectButton with
// connected="true": its :hover rule and its [connected="true"] rule each have one class, one name
// and one condition, so the later one wins and the button stays #47484B under the pointer. Once it
// is disabled, the :disabled rule, later still, turns it #737478. Moving a rule within the sheet
// can therefore change the result even though its text stays the same.
void refresh_style(QWidget* widget) {
    // Null is accepted and does nothing, so a caller may pass a pointer that has not been set yet.
    // Without this check the call to style() below would go through a null pointer.
    if (widget == nullptr) {
        // Leaving before the style is touched keeps unpolish and polish a pair: either both run
        // for a widget or neither does.
        return;
    }
    // This is the style in force for the widget, its own if it has one and otherwise the
    // application's. With a style sheet set, it is the Qt style that matches the rules and
    // remembers the outcome for each widget. The pointer is only borrowed, and it is fetched once
    // so that the same style object both drops the old look and applies the new one.
    QStyle* style = widget->style();
    // Has to come first. Setting a dynamic property does not by itself make Qt match the sheet
    // again, so the widget would keep the rules found for its former value. For example,
    // recordingLed would stay at the grey #777B81 after active became "true", instead of turning
    // #E53935. Only this widget is handed to the style; nothing here walks its children, which
    // matters for rules that reach a child through a named ancestor, such as QFrame#sensorCard
    // QComboBox.
    style->unpolish(widget);
    // Matches the rules against the name and property values the widget has at this moment, so
    // when several properties change together, one call after the last of them is enough. Property
    // values are compared as text, which is why a bool property set to true fits [active="true"].
    // If two conditions hold at once, order decides again: a syncStatus label with both complete
    // and warning "true" gets #FAA519, because the warning rule follows the complete rule.
    style->polish(widget);
    // Asks for a repaint from the event loop instead of painting at once, so several refreshes in
    // a row are drawn together. States such as :hover, :pressed and :disabled are followed by Qt
    // itself and need no call to this function. They still obey the same precedence: on
    // syncButtonProminent with callToAction="false", the property rule comes after the plain
    // :hover rule and beats it, so a separate rule with :enabled:hover, which has more conditions
    // and therefore more weight, is needed to turn #474A4F into #595D63 under the pointer.
    widget->update();
}

}  // namespace theme
