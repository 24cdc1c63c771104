// The storyline's drawn pieces: the day heading (the date with a rule under
// it) and the card of one story item (colour strip, time, icon, sentence and,
// for a merged item, the count badge). A card paints its texts itself, as
// plain text, so a page of fifty cards is fifty light widgets. A card takes
// the keyboard: Enter opens it, the Menu key or Shift+F10 opens its menu, the
// arrows ask to move to the card before or after; a screen reader reads its
// time and sentence.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

#include "ombrel_config.h"

class QLabel;

namespace ombrel {

// The storyline's own greys: the time and the empty state, the day heading,
// the rule under it and the count badge.

// What a card shows.
struct StoryCardText {
    QString time;
    QString icon;
    QString text;
    QString color;
    std::size_t count = 1;
};

// The icon font: "Segoe UI Emoji" 12 on Windows, "sans-serif" 12 elsewhere.
QFont story_icon_font(Platform platform);

class StoryDayHeading final : public QWidget {
    Q_OBJECT
public:
    StoryDayHeading(const QString& date, QWidget* parent);
    QLabel* label() const { return label_; }

private:
    QLabel* label_ = nullptr;
};

class StoryCard final : public QWidget {
    Q_OBJECT
public:
    StoryCard(const StoryCardText& item, Platform platform, QWidget* parent);

    QString time_text() const { return item_.time; }
    QString icon_text() const { return item_.icon; }
    QString sentence_text() const { return item_.text; }
    // The count as shown on the badge; empty for a single event.
    QString badge_text() const { return item_.count > 1 ? QString::number(item_.count) : QString(); }
    QColor strip_color() const { return strip_; }
    // The card the find box landed on is drawn highlighted.
    void set_found(bool found);
    bool found() const { return found_; }
    // The left edge the strip takes; clicks there reach no handler.
    static constexpr int STRIP_WIDTH = 4;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

signals:
    // A double click of the first button on the card, outside its strip.
    void activated();
    // A click of the right button there, at this screen position (the
    // Menu key and Shift+F10: at the card's middle).
    void context_menu_requested(const QPoint& global_pos);
    // An arrow key: the card before (-1) or after (+1), Home/End: the first
    // (-2) or the last (+2) of the page.
    void step_requested(int step);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct Geometry {
        QRect time, icon, sentence, badge;
    };
    Geometry geometry(int width, int height) const;
    int sentence_width(int width) const;

    StoryCardText item_;
    QColor strip_;
    bool found_ = false;
    QFont time_font_, icon_font_, sentence_font_, badge_font_;
};

}  // namespace ombrel
