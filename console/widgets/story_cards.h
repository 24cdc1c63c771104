// The storyline's drawn pieces: the day heading (the date with a rule under
// it) and the card of one story item (colour strip, time, icon, sentence and,
// for a merged item, the count badge). Every text is plain text.
#pragma once

#include <QFrame>
#include <QString>
#include <QWidget>

#include "ombrel_config.h"

class QLabel;

namespace ombrel {

// The storyline's own greys: the time and the empty state, the day heading,
// the rule under it and the count badge.
namespace story_colours {
inline constexpr const char* MUTED = "#888888";
inline constexpr const char* HEADING = "#aaaaaa";
inline constexpr const char* RULE = "#555555";
inline constexpr const char* BADGE_BG = "#555555";
inline constexpr const char* BADGE_FG = "#ffffff";
}  // namespace story_colours

// What a card shows.
struct StoryCardText {
    QString time;
    QString icon;
    QString text;
    QString color;
    std::size_t count = 1;
};

class StoryDayHeading final : public QWidget {
    Q_OBJECT
public:
    StoryDayHeading(const QString& date, QWidget* parent);
    QLabel* label() const { return label_; }

private:
    QLabel* label_ = nullptr;
};

class StoryCard final : public QFrame {
    Q_OBJECT
public:
    StoryCard(const StoryCardText& item, Platform platform, QWidget* parent);

    QWidget* strip() const { return strip_; }
    QLabel* time_label() const { return time_; }
    QLabel* icon_label() const { return icon_; }
    QLabel* sentence_label() const { return sentence_; }
    QLabel* badge() const { return badge_; }  // null for a single event

signals:
    // A double click of the first button on the card or any of its texts.
    void activated();
    // A click of the right button there, at this screen position.
    void context_menu_requested(const QPoint& global_pos);

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QWidget* strip_ = nullptr;
    QLabel* time_ = nullptr;
    QLabel* icon_ = nullptr;
    QLabel* sentence_ = nullptr;
    QLabel* badge_ = nullptr;
};

// The icon font: "Segoe UI Emoji" 12 on Windows, "sans-serif" 12 elsewhere.
QFont story_icon_font(Platform platform);

}  // namespace ombrel
