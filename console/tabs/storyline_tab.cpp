#include "tabs/storyline_tab.h"

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>

#include "core/event_query.h"
#include "core/memory_release.h"
#include "core/slot_guard.h"
#include "core/story_reader.h"
#include "core/storyline_store.h"
#include "logging.h"
#include "widgets/detail_popup.h"
#include "widgets/story_cards.h"
#include "widgets/theme.h"

namespace ombrel {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

StoryCardText card_text(const StoryItem& item) {
    return {q(item.time), q(item.icon), q(item.text), q(item.color), item.count};
}

}  // namespace

std::size_t story_page_count(std::size_t items) { return (items + STORY_PER_PAGE - 1) / STORY_PER_PAGE; }

int story_wheel_units(Platform platform, int delta) {
    if (platform == Platform::Windows)
        return -(delta / 120);  // integer division cuts toward zero
    if (delta > 0)
        return -1;
    if (delta < 0)
        return 1;
    return 0;
}

StorylineTab::StorylineTab(QWidget* parent, const TabContext& context) : ConsoleTab(parent), context_(context) {
    QWidget* const page = this;
    auto* outer = new QVBoxLayout(page);
    outer->setContentsMargins(10, 10, 10, 10);
    outer->setSpacing(0);

    auto* header = new QHBoxLayout();
    header->setContentsMargins(0, 0, 0, 10);
    auto* title = new QLabel("Narrative Summary of Events", page);
    title->setTextFormat(Qt::PlainText);
    title->setStyleSheet(
        QString("color: %1; font-family: 'Segoe UI'; font-size: 12pt; font-weight: bold;").arg(theme::FG));
    header->addWidget(title);
    header->addStretch(1);
    progress_label_ = new QLabel(page);
    progress_label_->setTextFormat(Qt::PlainText);
    progress_label_->setStyleSheet(
        QString("color: %1; font-family: 'Segoe UI'; font-size: 9pt; padding-right: 10px;").arg(theme::MUTED));
    header->addWidget(progress_label_);
    show_system_ = new QCheckBox("Show System/Service Activity", page);
    show_system_->setChecked(true);
    show_system_->setStyleSheet(QString("QCheckBox { color: %1; background-color: %2; }"
                                        "QCheckBox::indicator { background-color: %3; border: 1px solid %4; }"
                                        "QCheckBox::indicator:checked { background-color: %5; }")
                                    .arg(theme::FG, theme::BG, theme::PANEL, theme::BORDER, theme::ACCENT));
    header->addWidget(show_system_);
    outer->addLayout(header);

    canvas_ = new QScrollArea(page);
    canvas_->setFrameShape(QFrame::NoFrame);
    canvas_->setWidgetResizable(true);  // the item area is as wide as the canvas
    canvas_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    canvas_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    canvas_->setStyleSheet(QString("QScrollArea { background-color: %1; border: none; }").arg(theme::BG));
    item_area_ = new QWidget();
    item_area_->setObjectName("StoryItemArea");
    item_area_->setStyleSheet(QString("#StoryItemArea { background-color: %1; }").arg(theme::BG));
    item_layout_ = new QVBoxLayout(item_area_);
    item_layout_->setContentsMargins(0, 0, 0, 0);
    item_layout_->setSpacing(0);
    canvas_->setWidget(item_area_);
    canvas_->viewport()->installEventFilter(this);
    outer->addWidget(canvas_, 1);

    auto* pages = new QHBoxLayout();
    pages->setContentsMargins(0, 10, 0, 10);
    pages->setSpacing(0);
    prev_ = new QPushButton("< Previous", page);
    next_ = new QPushButton("Next >", page);
    page_label_ = new QLabel("Page 1 of 1", page);
    page_label_->setTextFormat(Qt::PlainText);
    page_label_->setStyleSheet(QString("color: %1; background-color: %2; padding: 0 20px;").arg(theme::FG, theme::BG));
    for (auto* b : {prev_, next_})
        b->setStyleSheet(theme::flat_button(theme::PANEL, theme::FG, "4px 10px"));
    pages->addStretch(1);
    pages->addWidget(prev_);
    pages->addWidget(page_label_);
    pages->addWidget(next_);
    pages->addStretch(1);
    outer->addLayout(pages);

    connect(show_system_, &QCheckBox::toggled, this, guarded([this](bool) { fetch_story_data(); }));
    connect(prev_, &QPushButton::clicked, this, guarded([this](bool) { prev_story_page(); }));
    connect(next_, &QPushButton::clicked, this, guarded([this](bool) { next_story_page(); }));

    story_page_ = 1;
    fetch_story_data();
}

StorylineTab::~StorylineTab() {
    if (wheel_routed_)
        qApp->removeEventFilter(this);
}

// A story of a million events takes a while to free: it goes off the window thread.
void StorylineTab::retire_story() {
    if (!story_)
        return;
    auto old = std::make_shared<Story>(std::move(*story_));
    story_.reset();
    context_.tasks.submit(
        [old = std::move(old)](std::stop_token) mutable {
            old.reset();
            release_free_memory();
        },
        {});
}

void StorylineTab::fetch_story_data() {
    log_debug("Fetching story data...");
    StoryOptions options;
    options.platform = context_.platform;
    options.show_system = show_system_->isChecked();
    options.is_system_account = [accounts = context_.accounts](const std::string& user) {
        return is_system_account(accounts, user);
    };
    worker_running_ = true;
    first_page_.clear();
    progress_label_->setText("Reading events...");
    assembly_.start(
        [this, db = context_.db_path, window = context_.scope.window(), options = std::move(options)](
            std::stop_token stop, const TaskChannel& channel) mutable {
            return run_assembly(stop, channel, db, window, std::move(options));
        },
        [this](Assembled done) { take_story(std::move(done.story), done.rows); },
        [this](const QString& error) { take_failure(error.toStdString()); });
}

// Off the window thread: progress and the first page reach the page through
// the channel, only while this assembly is the newest.
StorylineTab::Assembled StorylineTab::run_assembly(std::stop_token stop, const TaskChannel& channel,
                                                   const std::string& db, const QueryWindow& window,
                                                   StoryOptions options) {
    try {
        options.hidden = load_hidden_filters(db);
    } catch (const std::exception& e) {
        log_error(std::string("Failed to load hidden filters: ") + e.what());
    }
    try {
        options.gaps = ledger_entries(db, window.from, window.to);
    } catch (const std::exception& e) {
        log_error(std::string("Failed to read the coverage ledger: ") + e.what());
    }
    // The days are read side by side; the first page arrives as soon as it is final.
    StoryProgress progress;
    progress.first_page = [&](std::vector<StoryItem> page, std::size_t rows) {
        channel.send([this, page = std::move(page), rows]() mutable { take_first_page(std::move(page), rows); });
    };
    progress.progress = [&](std::size_t rows, std::size_t items) {
        channel.send([this, rows, items] { take_progress(rows, items); });
    };
    ReadStory read = read_story(db, window, std::move(options), STORY_PER_PAGE, progress, stop);
    return {std::make_shared<Story>(std::move(read.story)), read.rows};
}

void StorylineTab::take_first_page(std::vector<StoryItem> items, std::size_t rows) {
    run_guarded([&] {
        first_page_ = std::move(items);
        retire_story();
        story_page_ = 1;
        render_story_page();
        take_progress(rows, first_page_.size() + 1);
    });
}

void StorylineTab::take_progress(std::size_t rows, std::size_t items) {
    if (!worker_running_)
        return;
    progress_label_->setText(QString("Reading events... %1 read, %2 items").arg(rows).arg(items));
    if (!first_page_.empty()) {
        page_label_->setText(QString("Page 1 of %1").arg(std::max<std::size_t>(1, story_page_count(items))));
    }
}

void StorylineTab::take_story(std::shared_ptr<Story> story, std::size_t rows) {
    run_guarded([&] {
        worker_running_ = false;
        log_debug("Story data fetched: " + std::to_string(rows) + " rows");
        progress_label_->clear();
        retire_story();
        story_.emplace(std::move(*story));
        first_page_.clear();
        if (rows > 0)
            story_page_ = 1;
        render_story_page();
    });
    emit assembly_finished();
}

void StorylineTab::take_failure(const std::string& error) {
    worker_running_ = false;
    progress_label_->clear();
    const std::string text = "Error generating storyline: " + error;
    log_error(text);
    // The page label and the buttons keep their state.
    show_item_area_message(q(text), QString("color: red; background-color: %1; padding: 20px 0;").arg(theme::BG));
    emit assembly_finished();
}

std::size_t StorylineTab::item_count() const { return story_ ? story_->size() : first_page_.size(); }

StoryItem StorylineTab::item_at(std::size_t index) const {
    return story_ ? story_->item(index) : first_page_.at(index);
}

std::vector<StoryCard*> StorylineTab::cards() const {
    const auto found = item_area_->findChildren<StoryCard*>(Qt::FindDirectChildrenOnly);
    return {found.begin(), found.end()};
}

void StorylineTab::clear_item_area() {
    while (QLayoutItem* it = item_layout_->takeAt(0)) {
        if (QLayout* nested = it->layout()) {
            while (QLayoutItem* inner = nested->takeAt(0))
                delete inner;
        }
        delete it;
    }
    qDeleteAll(item_area_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
}

void StorylineTab::show_item_area_message(const QString& text, const QString& style) {
    clear_item_area();
    auto* label = new QLabel(text, item_area_);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setStyleSheet(style);
    item_layout_->addWidget(label);
    item_layout_->addStretch(1);
}

void StorylineTab::render_story_page() {
    const std::size_t n = item_count();
    if (n == 0) {
        show_item_area_message("No events found for this period.",
                               QString("color: %1; background-color: %2; font-family: 'Segoe UI'; "
                                       "font-size: 11pt; font-style: italic; padding: 20px;")
                                   .arg(theme::MUTED, theme::BG));
        page_label_->setText("Page 0 of 0");
        prev_->setEnabled(false);
        next_->setEnabled(false);
        emit page_rendered();
        return;
    }
    // Built while hidden, the page's widgets are shown together in one go
    // rather than one queued show each.
    item_area_->hide();
    clear_item_area();
    // While an assembly runs only its first page is known.
    const std::size_t pages = worker_running_ ? 1 : story_page_count(n);
    story_page_ = std::clamp<std::size_t>(story_page_, 1, pages);
    const std::size_t begin = (story_page_ - 1) * STORY_PER_PAGE;
    const std::size_t end = std::min(n, story_page_ * STORY_PER_PAGE);
    page_label_->setText(QString("Page %1 of %2").arg(story_page_).arg(pages));
    prev_->setEnabled(story_page_ > 1);
    next_->setEnabled(story_page_ < pages);

    std::optional<std::string> last_date;
    for (std::size_t i = begin; i < end; ++i) {
        const StoryItem item = item_at(i);
        if (!last_date || *last_date != item.date) {
            if (last_date)
                item_layout_->addSpacing(10);
            item_layout_->addWidget(new StoryDayHeading(q(item.date), item_area_));
            last_date = item.date;
        }
        auto* card = new StoryCard(card_text(item), context_.platform, item_area_);
        auto* holder = new QVBoxLayout();
        holder->setContentsMargins(10, 2, 10, 2);
        holder->addWidget(card);
        item_layout_->addLayout(holder);
        connect(card, &StoryCard::activated, this, guarded([this, i] { on_story_item_click(i); }));
        connect(card, &StoryCard::context_menu_requested, this,
                guarded([this, i](const QPoint& pos) { show_context_menu(pos, i); }));
    }
    item_layout_->addStretch(1);
    item_area_->show();
    emit page_rendered();
}

void StorylineTab::prev_story_page() {
    if (story_page_ <= 1)
        return;
    --story_page_;
    render_story_page();
    canvas_->verticalScrollBar()->setValue(0);
}

void StorylineTab::next_story_page() {
    if (worker_running_ || story_page_ >= story_page_count(item_count()))
        return;
    ++story_page_;
    render_story_page();
    canvas_->verticalScrollBar()->setValue(0);
}

void StorylineTab::report_store_failure(const std::string& text) {
    log_error(text);
    context_.prompter.show_error(context_.window, "Storyline", q(text));
}

void StorylineTab::hide_similar_events(const StoryItem& item) {
    if (item.row_ids.empty())
        return;
    try {
        add_hidden_filter(context_.db_path, item.signature());
    } catch (const std::exception& e) {
        report_store_failure(std::string("Failed to save hidden filters: ") + e.what());
    }
    fetch_story_data();
}

void StorylineTab::unhide_all_events() {
    try {
        clear_hidden_filters(context_.db_path);
    } catch (const std::exception& e) {
        report_store_failure(std::string("Failed to clear hidden filters: ") + e.what());
    }
    fetch_story_data();
}

void StorylineTab::on_story_item_click(std::size_t index) {
    if (index >= item_count())
        return;
    // The popup keeps copies: it outlives every later assembly.
    const StoryItem item = item_at(index);
    if (item.row_ids.empty()) {  // a coverage gap: nothing was stored to show
        last_popup_ = show_detail_popup(context_.window, "Coverage Gap",
                                        {{"Summary", q(item.text)}, {"Date", q(item.date)}, {"Time", q(item.time)}},
                                        q(item.text));
        return;
    }
    popup_.start(
        [db = context_.db_path, ids = item.row_ids, limit = item.count == 1 ? std::size_t(1) : GROUPED_BLOCK_LIMIT](
            std::stop_token) { return read_story_events(db, ids, limit); },
        [this, item](const std::vector<StoryEventText>& events) { show_item_popup(item, events); },
        [this](const QString& error) {
            report_store_failure("Failed to read the events of this item: " + error.toStdString());
        });
}

void StorylineTab::show_item_popup(const StoryItem& item, const std::vector<StoryEventText>& events) {
    QPointer<StorylineTab> self(this);
    StoryItemActions actions{[self, item] {
                                 if (self)
                                     self->hide_similar_events(item);
                             },
                             [self] {
                                 if (self)
                                     self->unhide_all_events();
                             }};
    if (item.count == 1) {
        const StoryEventText event = events.empty() ? StoryEventText{} : events.front();
        last_popup_ = show_detail_popup(
            context_.window, "Event Details",
            {{"Timestamp", q(event.timestamp)}, {"Event ID", q(event.event_id)}, {"Category", q(event.category)}},
            q(event.details), std::move(actions));
        return;
    }
    last_popup_ = show_detail_popup(
        context_.window, QString("Grouped Events (%1)").arg(item.count),
        {{"Event Summary", q(item.text)}, {"Occurrence Count", QString::number(item.count)}, {"Date", q(item.date)}},
        q(grouped_events_body(events, item.count)), std::move(actions));
}

void StorylineTab::show_context_menu(const QPoint& global_pos, std::size_t index) {
    if (index >= item_count())
        return;
    const StoryItem item = item_at(index);
    auto* menu = new QMenu(context_.window);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setTearOffEnabled(false);
    QPointer<StorylineTab> self(this);
    menu->addAction("Hide Similar Events", menu, guarded([self, item](bool) {
                        if (self)
                            self->hide_similar_events(item);
                    }));
    menu->addAction("Unhide All Events", menu, guarded([self](bool) {
                        if (self)
                            self->unhide_all_events();
                    }));
    menu->popup(global_pos);
}

void StorylineTab::on_mousewheel(int delta) {
    const int units = story_wheel_units(context_.platform, delta);
    if (units == 0)
        return;
    QScrollBar* bar = canvas_->verticalScrollBar();
    const int unit = std::max(1, canvas_->viewport()->height() / 10);
    bar->setValue(bar->value() + units * unit);
}

bool StorylineTab::eventFilter(QObject* watched, QEvent* event) {
    if (watched == canvas_->viewport()) {
        if (event->type() == QEvent::Enter && !wheel_routed_) {
            qApp->installEventFilter(this);
            wheel_routed_ = true;
        } else if (event->type() == QEvent::Leave && wheel_routed_) {
            qApp->removeEventFilter(this);
            wheel_routed_ = false;
        }
    }
    // While the pointer is over the canvas, every wheel event of the
    // application scrolls it.
    if (wheel_routed_ && event->type() == QEvent::Wheel) {
        run_guarded([&] { on_mousewheel(static_cast<QWheelEvent*>(event)->angleDelta().y()); });
        return true;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace ombrel
