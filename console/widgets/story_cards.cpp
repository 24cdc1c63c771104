#include "story_cards.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "theme.h"

namespace ombrel {

namespace {

QLabel* plain_label(const QString& text, QWidget* parent, const QString& style) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(style);
    return label;
}

// The colour strip takes the clicks that land on it, so they reach no card.
class StoryStrip final : public QWidget {
public:
    StoryStrip(const QString& color, QWidget* parent) : QWidget(parent) {
        setFixedWidth(4);
        setAttribute(Qt::WA_StyledBackground);
        setStyleSheet(QString("background-color: %1;").arg(color));
    }

protected:
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseDoubleClickEvent(QMouseEvent* event) override { event->accept(); }
};

int char_width(const QFont& font, int chars) {
    return QFontMetrics(font).horizontalAdvance(QString(chars, QChar('0')));
}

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
    label_ = plain_label("  " + date + "  ", this,
                         QString("color: %1; background: %2; font-family: 'Segoe UI'; font-size: 10pt; "
                                 "font-weight: bold;")
                             .arg(story_colours::HEADING, theme::BG));
    auto* label_row = new QHBoxLayout();
    label_row->setContentsMargins(10, 0, 0, 0);
    label_row->addWidget(label_, 0, Qt::AlignLeft);
    layout->addLayout(label_row);
    auto* line = new QWidget(this);
    line->setFixedHeight(1);
    line->setAttribute(Qt::WA_StyledBackground);
    line->setStyleSheet(QString("background-color: %1;").arg(story_colours::RULE));
    auto* line_row = new QHBoxLayout();
    line_row->setContentsMargins(10, 0, 10, 0);
    line_row->addWidget(line);
    layout->addLayout(line_row);
}

StoryCard::StoryCard(const StoryCardText& item, Platform platform, QWidget* parent) : QFrame(parent) {
    setObjectName("StoryCard");
    setFrameShape(QFrame::NoFrame);
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QString("#StoryCard { background-color: %1; border: none; }").arg(theme::PANEL));
    setCursor(Qt::PointingHandCursor);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 10, 0);
    layout->setSpacing(0);
    strip_ = new StoryStrip(item.color, this);
    layout->addWidget(strip_);
    layout->addSpacing(5);

    time_ = plain_label(item.time, this,
                        QString("color: %1; font-family: 'Segoe UI'; font-size: 9pt;").arg(story_colours::MUTED));
    time_->setFixedWidth(char_width(time_->font(), 6));
    layout->addWidget(time_);

    icon_ = plain_label(item.icon, this, QString("color: %1;").arg(theme::FG));
    icon_->setFont(story_icon_font(platform));
    icon_->setFixedWidth(char_width(icon_->font(), 3));
    icon_->setAlignment(Qt::AlignCenter);
    layout->addWidget(icon_);

    sentence_ = plain_label(item.text, this,
                            QString("color: %1; font-family: 'Segoe UI'; font-size: 10pt; padding: 5px;").arg(theme::FG));
    sentence_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    sentence_->setWordWrap(true);
    sentence_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    layout->addWidget(sentence_, 1);

    if (item.count > 1) {
        badge_ = plain_label(QString::number(item.count), this,
                             QString("background-color: %1; color: %2; font-family: 'Segoe UI'; font-size: 8pt; "
                                     "font-weight: bold; padding: 1px 3px;")
                                 .arg(story_colours::BADGE_BG, story_colours::BADGE_FG));
        badge_->setAlignment(Qt::AlignCenter);
        badge_->setMinimumWidth(char_width(badge_->font(), 3));
        layout->addWidget(badge_);
    }
}

void StoryCard::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        event->accept();
        emit activated();
        return;
    }
    QFrame::mouseDoubleClickEvent(event);
}

void StoryCard::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) {
        event->accept();
        emit context_menu_requested(event->globalPosition().toPoint());
        return;
    }
    QFrame::mousePressEvent(event);
}

}  // namespace ombrel
