// The console's look in one place: the palette (the settings' COLOR_*
// constants and the few fixed colours the windows use beside them) and the
// style sheets built from it. Widgets take their colours from here, never
// from literals of their own.
#pragma once

#include <QColor>
#include <QPalette>
#include <QString>

class QApplication;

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

// The application-wide style sheet: frames, labels, notebook, buttons,
// tables, text fields, menus and dialogs.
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
// A flat button in the given colours, with the focus ring.
QString flat_button(const char* background, const char* foreground, const char* padding = "3px 6px");
// "#name { background: colour; }": the background of one named widget.
QString named_background(const char* object_name, const char* colour);
// The focus ring of a card painted by hand (the style sheet does not reach it).
QColor focus_colour();
// The grey bold caption of the popup ("Raw Details:", header labels).
QString caption_style();

}  // namespace ombrel::theme
