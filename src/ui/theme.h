#pragma once

class QWidget;

// Palette of the dark theme with golden-rod accents. Colour texts ("#RRGGBB") so that they
// fit both QColor(theme::GOLDEN_ROD) and style-sheet text.
namespace theme {

inline constexpr const char COOL_GRAY[] = "#58585B";
inline constexpr const char LIGHT_GRAY[] = "#EEEFF0";
inline constexpr const char WHITE[] = "#FFFFFF";
inline constexpr const char GOLDEN_ROD[] = "#FAA519";
inline constexpr const char GOLDEN_ROD_HOVER[] = "#FFB840";
inline constexpr const char GOLDEN_ROD_PRESSED[] = "#D89015";
inline constexpr const char MUTED_TEXT[] = "#BFC2C7";
inline constexpr const char SECONDARY_BLUE[] = "#78A4B1";
inline constexpr const char LED_CONNECTED[] = "#78C98A";
inline constexpr const char LED_PENDING[] = "#FAA519";
inline constexpr const char LED_DISCONNECTED[] = "#C62828";
// The gradiometer difference A − B, wherever it is drawn or written.
inline constexpr const char DIFFERENCE_GREEN[] = "#8FD3A9";

// Backgrounds the style sheet gives the cards, for readouts that paint their own backdrop: the
// sensor and plot cards, and the gradiometer setup bar.
inline constexpr const char CARD_BACKGROUND[] = "#58585B";
inline constexpr const char SETUP_BAR_BACKGROUND[] = "#34373C";

// The application-wide style sheet, applied once at start-up.
extern const char APP_STYLESHEET[];

// Re-applies the sheet to a widget after its object name or a selected property changed.
void refresh_style(QWidget* widget);

}  // namespace theme
