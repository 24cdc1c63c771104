// The console's look in one place: the palette (the settings' COLOR_*
// constants and the few fixed colours the windows use beside them) and the
// style sheets built from it. Widgets take their colours from here, never
// from literals of their own.
#pragma once

#include <QColor>
#include <QPalette>
#include <QString>

#include <string>

class QApplication;
class QWidget;

#include "ombrel_config.h"

namespace ombrel::theme {

inline constexpr const char* BG = COLOR_BG;
inline constexpr const char* FG = COLOR_FG;
inline constexpr const char* ACCENT = COLOR_ACCENT;
inline constexpr const char* PANEL = COLOR_PANEL;
inline constexpr const char* BORDER = COLOR_BORDER;

inline constexpr const char* WHITE = "#ffffff";          // text on the accent
inline constexpr const char* BUTTON_ACTIVE = "#005c99";  // a button under the pointer
inline constexpr const char* TABLE_BG = "#2b2b2b";       // table rows and their empty field
inline constexpr const char* TABLE_FG = "#ffffff";
inline constexpr const char* HEADING_BG = "#3c3f41";   // table headings
inline constexpr const char* CAPTION = "#aaaaaa";      // popup labels and captions
inline constexpr const char* TEXT_BOX_BG = "#1e1e1e";  // text boxes and entries
inline constexpr const char* TEXT_BOX_FG = "#cccccc";
// The keyboard focus: a ring round the control that has it, and the
// storyline card the find box landed on.
inline constexpr const char* FOCUS = "#ffd54f";
inline constexpr const char* FOUND_BG = "#4a4a2a";

// Greyed text: disabled controls, captions of lesser weight, the
// storyline's times. Light enough for 4.5:1 on the panel colour.
inline constexpr const char* MUTED = "#b0b0b0";

// Row tags of the Users table (4.5:1 or more on the table's rows).
inline constexpr const char* TAG_DISABLED = "#9e9e9e";
inline constexpr const char* TAG_LOCKED = "#ff5f5f";
inline constexpr const char* TAG_NOEXPIRE = "#ff9800";

// The compliance tabs' colours: the removal and addition headings of the
// System Changes panes, and what failed.
inline constexpr const char* REMOVAL = "#ff5f5f";
inline constexpr const char* ADDITION = "#ff9800";
inline constexpr const char* ALERT = "#f44336";

// The storyline's day headings, rules and count badges.
inline constexpr const char* STORY_HEADING = "#aaaaaa";
inline constexpr const char* STORY_RULE = "#555555";
inline constexpr const char* STORY_BADGE_BG = "#555555";
inline constexpr const char* STORY_BADGE_FG = "#ffffff";

// The activity chart: its bars, the fail colour of failed logons and vault
// alerts (both 4.5:1 or more on the page), and the hatching of the ledger's gaps.
inline constexpr const char* CHART_BAR = "#4fa3e0";
inline constexpr const char* CHART_FAIL = "#ff6b6b";
inline constexpr const char* CHART_GAP = "#b0b0b0";

// The health statuses' colours: the stripe of a check card, and its status
// line in lighter shades that reach 4.5:1 on the card's panel colour.
inline constexpr const char* STATUS_PASS_COLOUR = "#4caf50";
inline constexpr const char* STATUS_FAIL_COLOUR = "#f44336";
inline constexpr const char* STATUS_OTHER_COLOUR = "#ff9800";
inline constexpr const char* STATUS_PASS_TEXT = "#6cc070";
inline constexpr const char* STATUS_FAIL_TEXT = "#ff8a80";
// Text in the alert's red on the page (4.5:1 or more; the alert colour
// itself is for marks and rows).
inline constexpr const char* ALERT_TEXT = "#ff6b6b";
// Error text on the page.
inline constexpr const char* ERROR_TEXT = "red";

// The looks the application style sheet gives a widget by name (its "look"
// property, set with set_look), so no widget carries a style sheet of its own.
namespace look {
inline constexpr const char* PANEL_BUTTON = "panel-button";        // flat, panel colours
inline constexpr const char* ACCENT_BUTTON = "accent-button";      // flat, the accent with white text
inline constexpr const char* PAGE_BUTTON = "page-button";          // flat, panel colours, wider
inline constexpr const char* BIG_BUTTON = "big-button";            // the report's "Generate" button
inline constexpr const char* FIX_BUTTON = "fix-button";            // a check card's "Fix Now"
inline constexpr const char* CAPTION = "caption";                  // the popup's grey bold captions
inline constexpr const char* POPUP_VALUE = "popup-value";          // the popup's header values
inline constexpr const char* PAGE_TITLE = "page-title";            // "Narrative Summary of Events"
inline constexpr const char* PROGRESS = "progress";                // the storyline's progress line
inline constexpr const char* PAGE_NUMBER = "page-number";          // "Page 1 of 3"
inline constexpr const char* EMPTY_NOTE = "empty-note";            // "No events found for this period."
inline constexpr const char* ERROR_NOTE = "error-note";            // an error in place of a page's content
inline constexpr const char* SCOPE_DATES = "scope-dates";          // the header's scope dates
inline constexpr const char* CODE_BOX = "code-box";                // a monospaced text box
inline constexpr const char* NOTES_BOX = "notes-box";              // a text box for typed notes
inline constexpr const char* REVIEW_CHECK = "review-check";        // a manual check's box
inline constexpr const char* BOLD_LABEL = "bold-label";            // a bold label of the page
inline constexpr const char* ALERT_NOTE = "alert-note";            // a bold line in the alert colour
inline constexpr const char* PAGE_LABEL = "page-label";            // a label on the page's colours
inline constexpr const char* ALERT_LABEL = "alert-label";          // a label in the alert colour on the page
inline constexpr const char* ALERT_STRONG = "alert-strong";        // a bold label in the alert colour
inline constexpr const char* ADDITION_STRONG = "addition-strong";  // a bold label in the addition colour
inline constexpr const char* CARD_NAME = "card-name";              // a check card's name
inline constexpr const char* CARD_TEXT = "card-text";              // a check card's details and notes
inline constexpr const char* STATUS_PASS = "status-pass";          // a check card's stripe, status line
inline constexpr const char* STATUS_FAIL = "status-fail";
inline constexpr const char* STATUS_OTHER = "status-other";
}  // namespace look

// Gives the widget a look of the application style sheet (an empty look:
// none), restyling it when it is already shown.
void set_look(QWidget* widget, const char* look);
// The look of a health status: STATUS_PASS, STATUS_FAIL or STATUS_OTHER.
const char* status_look(const std::string& status);

// The application-wide style sheet: frames, labels, notebook, buttons,
// tables, text fields, menus, dialogs and the named looks.
QString style_sheet();
// The application's palette, so what the style sheet does not reach
// (menus, the file dialog's lists, edit menus, disabled controls) follows
// the same dark colours.
QPalette palette();
// The look of the whole console, set once on the application: the palette
// and the one style sheet.
void apply(QApplication& app);

// The contrast ratio of two colours as WCAG 2 defines it, 1 to 21; text needs
// 4.5 or more (level AA).
double contrast_ratio(const QColor& a, const QColor& b);
// The focus ring of a card painted by hand (the style sheet does not reach it).
QColor focus_colour();

}  // namespace ombrel::theme
