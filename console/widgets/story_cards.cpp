/*
 * Paints the storyline's cards and day headings and turns a card's input into signals. One routine
 * works out a card's rectangles, and both the height reported to the layout and the painting rely
 * on it, so the sentence wraps at the same width when measured and when drawn. Keys and clicks
 * change nothing in the card itself; its owner acts on the signals. The found mark comes from
 * outside: it picks the background and, together with the focus, the ring.
 */
#include "widgets/story_cards.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

#include "widgets/theme.h"

namespace ombrel {

namespace {

QFont ui_font(int points, bool bold = false) {
    QFont font("Segoe UI", points);
    font.setBold(bold);
    return font;
}

// Measures a column in zeros of the given font, so it grows with the font and is equal on cards
// with the same fonts, whatever their texts; times and icons line up down the page.
int char_width(const QFont& font, int chars) {
    return QFontMetrics(font).horizontalAdvance(QString(chars, QChar('0')));
}

constexpr int PAD = 5;          // around the sentence
constexpr int RIGHT_EDGE = 10;  // free space right of the badge
constexpr int TEXT_FLAGS = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap;

}  // namespace

QFont story_icon_font(Platform platform) {
    QFont font(platform == Platform::Windows ? "Segoe UI Emoji" : "sans-serif");
    font.setPointSize(12);
    return font;
}

StoryDayHeading::StoryDayHeading(const QString& date, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 10, 0, 0);
    layout->setSpacing(5);
    label_ = new QLabel("  " + date + "  ", this);
    // Without this QLabel guesses the format and would render a text that looks like markup.
    label_->setTextFormat(Qt::PlainText);
    label_->setFont(ui_font(10, true));
    QPalette palette = label_->palette();
    palette.setColor(QPalette::WindowText, QColor(theme::STORY_HEADING));
    label_->setPalette(palette);
    auto* label_row = new QHBoxLayout();
    label_row->setContentsMargins(10, 0, 0, 0);
    label_row->addWidget(label_, 0, Qt::AlignLeft);
    layout->addLayout(label_row);
    auto* line = new QWidget(this);
    line->setFixedHeight(1);
    // A plain child widget leaves its background to its parent, so the rule's Window colour would
    // not be filled in without this.
    line->setAutoFillBackground(true);
    QPalette rule = line->palette();
    rule.setColor(QPalette::Window, QColor(theme::STORY_RULE));
    line->setPalette(rule);
    auto* line_row = new QHBoxLayout();
    line_row->setContentsMargins(10, 0, 10, 0);
    line_row->addWidget(line);
    layout->addLayout(line_row);
}

StoryCard::StoryCard(const StoryCardText& item, Platform platform, QWidget* parent)
    : QWidget(parent),
      item_(item),
      strip_(item.color),
      time_font_(ui_font(9)),
      icon_font_(story_icon_font(platform)),
      sentence_font_(ui_font(10)),
      badge_font_(ui_font(8, true)) {
    setCursor(Qt::PointingHandCursor);
    // Focus by Tab as well as by click; without focus keyPressEvent gets nothing.
    setFocusPolicy(Qt::StrongFocus);
    // The texts are painted, not held in labels, so a screen reader has only this name to go by.
    // An empty time is left out together with its comma.
    setAccessibleName(item.time.isEmpty() ? item.text : item.time + ", " + item.text);
    setAccessibleDescription(
        item.count > 1 ? QString("%1 events; Enter opens them, the Menu key hides similar events").arg(item.count)
                       : QString("Enter opens the event, the Menu key hides similar events"));
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// Lays the time and icon out from the left and the badge from the right; the sentence takes what
// remains. With a width of 400, a time of 42 and an icon of 48, x reaches 4 + 5 + 42 + 48 = 99 and
// right is 390, so the sentence starts at 104 and is 390 - 99 - 10 = 281 wide. A badge of 24 moves
// right to 366 and leaves 257.
StoryCard::Geometry StoryCard::geometry(int width, int height) const {
    Geometry g;
    int x = STRIP_WIDTH + 5;
    const int time_w = char_width(time_font_, 6);
    g.time = QRect(x, 0, time_w, height);
    x += time_w;
    const int icon_w = char_width(icon_font_, 3);
    g.icon = QRect(x, 0, icon_w, height);
    x += icon_w;
    int right = width - RIGHT_EDGE;
    if (item_.count > 1) {
        const QFontMetrics m(badge_font_);
        // At least three digits wide, so small counts get badges of one size; longer counts widen
        // it.
        const int badge_w = std::max(char_width(badge_font_, 3), m.horizontalAdvance(badge_text()) + 6);
        const int badge_h = m.height() + 2;
        g.badge = QRect(right - badge_w, (height - badge_h) / 2, badge_w, badge_h);
        right = g.badge.left();
    }
    // The lower bounds keep the rectangle usable on a very narrow card, and when the height passed
    // is 0.
    g.sentence = QRect(x + PAD, PAD, std::max(10, right - x - 2 * PAD), std::max(0, height - 2 * PAD));
    return g;
}

// No width depends on the height, so 0 will do here.
int StoryCard::sentence_width(int width) const { return geometry(width, 0).sentence.width(); }

// Measures with the font and flags paintEvent uses; change them together or lines get cut off. The
// 100000 only leaves the height open. A text 34 high beside an icon of 20 gives 34 + 10 = 44, and
// an empty sentence still leaves room for the icon.
int StoryCard::heightForWidth(int width) const {
    const QRect text =
        QFontMetrics(sentence_font_).boundingRect(QRect(0, 0, sentence_width(width), 100000), TEXT_FLAGS, item_.text);
    const int icon = QFontMetrics(icon_font_).height();
    return std::max(text.height(), icon) + 2 * PAD;
}

QSize StoryCard::sizeHint() const {
    // A card not laid out yet can be so narrow that its sentence would wrap into a very tall hint.
    const int w = std::max(width(), 400);
    return {w, heightForWidth(w)};
}

void StoryCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(found_ ? theme::FOUND_BG : theme::PANEL));
    p.fillRect(QRect(0, 0, STRIP_WIDTH, height()), strip_);
    const Geometry g = geometry(width(), height());
    p.setPen(QColor(theme::MUTED));
    p.setFont(time_font_);
    p.drawText(g.time, Qt::AlignLeft | Qt::AlignVCenter, item_.time);
    p.setPen(QColor(theme::FG));
    p.setFont(icon_font_);
    p.drawText(g.icon, Qt::AlignCenter, item_.icon);
    p.setFont(sentence_font_);
    p.drawText(g.sentence, TEXT_FLAGS, item_.text);
    if (item_.count > 1) {
        p.fillRect(g.badge, QColor(theme::STORY_BADGE_BG));
        p.setPen(QColor(theme::STORY_BADGE_FG));
        p.setFont(badge_font_);
        p.drawText(g.badge, Qt::AlignCenter, badge_text());
    }
    if (hasFocus() || found_) {
        // The focus wins over the found mark: a found card without focus gets the darker ring, so
        // the two can be told apart.
        QPen ring(found_ && !hasFocus() ? QColor(theme::FOCUS).darker(130) : theme::focus_colour());
        ring.setWidth(2);
        p.setPen(ring);
        p.setBrush(Qt::NoBrush);
        // The 2 pixel pen is centred on the outline, so moving it in by 1 keeps the whole ring
        // inside the card.
        p.drawRect(rect().adjusted(1, 1, -1, -1));
    }
}

void StoryCard::set_found(bool found) {
    if (found_ == found)
        return;
    found_ = found;
    update();
}

void StoryCard::keyPressEvent(QKeyEvent* event) {
    // Keys of the number pad carry KeypadModifier, so its Enter must count as plain too.
    const bool plain = event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier;
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (plain) {
                event->accept();
                emit activated();
                return;
            }
            break;
        case Qt::Key_Menu:
            event->accept();
            emit context_menu_requested(mapToGlobal(rect().center()));
            return;
        case Qt::Key_F10:
            if (event->modifiers() == Qt::ShiftModifier) {
                event->accept();
                emit context_menu_requested(mapToGlobal(rect().center()));
                return;
            }
            break;
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_Home:
        case Qt::Key_End:
            if (plain) {
                event->accept();
                const int key = event->key();
                emit step_requested(key == Qt::Key_Up ? -1 : key == Qt::Key_Down ? 1 : key == Qt::Key_Home ? -2 : 2);
                return;
            }
            break;
        default: break;
    }
    // What is not handled above, such as Ctrl+Enter, is left to the base class, which lets it go
    // on to the parent.
    QWidget::keyPressEvent(event);
}

void StoryCard::mouseDoubleClickEvent(QMouseEvent* event) {
    // Accepted even on the strip or for another button, so the parent does not see the click. At x
    // = 3 nothing happens, at x = 4 the card opens.
    event->accept();
    if (event->button() == Qt::LeftButton && event->position().x() >= STRIP_WIDTH)
        emit activated();
}

void StoryCard::mousePressEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() == Qt::RightButton && event->position().x() >= STRIP_WIDTH)
        emit context_menu_requested(event->globalPosition().toPoint());
}

}  // namespace ombrel
