// The console's look in one place: the palette (the settings' COLOR_*
// constants and the few fixed colours the windows use beside them) and the
// style sheets built from it. Widgets take their colours from here, never
// from literals of their own.
#pragma once

#include <QColor>
#include <QString>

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

// Row tags of the Users table.
inline constexpr const char* TAG_DISABLED = "#888888";
inline constexpr const char* TAG_LOCKED = "#ff5f5f";
inline constexpr const char* TAG_NOEXPIRE = "#ff9800";

// The application-wide style sheet: frames, labels, notebook, buttons, tables.
QString style_sheet();
// A flat button in the given colours.
QString flat_button(const char* background, const char* foreground, const char* padding = "3px 6px");
// "#name { background: colour; }": the background of one named widget.
QString named_background(const char* object_name, const char* colour);
// The grey bold caption of the popup ("Raw Details:", header labels).
QString caption_style();

}  // namespace ombrel::theme
