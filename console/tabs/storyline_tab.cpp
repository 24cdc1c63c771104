/*
 * Shows a stored event history as pages of cards under an activity chart, with a day list, filters
 * and a find box. Each change of scope, filter or hidden events leads to fetch_story_data, which
 * reads the widgets on the window thread and hands the reading to a background assembly. That
 * assembly sends back the hidden summary, progress counts and a first page, and ends in take_story
 * or take_failure. Rendering goes through item_count and item_at, which use the whole story when
 * there is one and the first page otherwise. worker_running_ tells the paging code that the page
 * count is not yet known.
 */
#include "tabs/storyline_tab.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <utility>

#include "core/chart_days.h"
#include "core/event_query.h"
#include "core/memory_release.h"
#include "core/slot_guard.h"
#include "core/story_reader.h"
#include "core/storyline_store.h"
#include "logging.h"
#include "widgets/activity_chart_view.h"
#include "widgets/detail_popup.h"
#include "widgets/qt_text.h"
#include "widgets/story_cards.h"
#include "widgets/theme.h"

namespace ombrel {

namespace {

// The braces fill the card's text by position, so the order here must match the field order of
// StoryCardText.
StoryCardText card_text(const StoryItem& item) {
    return {q(item.time), q(item.icon), q(item.text), q(item.color), item.count};
}

}  // namespace

// Rounds up, so a partly filled last page counts. If a page held 50 items, 101 items would give
// (101 + 49) / 50 = 3 pages, and 0 items give 0 pages.
std::size_t story_page_count(std::size_t items) { return (items + STORY_PER_PAGE - 1) / STORY_PER_PAGE; }

// Turns a wheel delta into scroll steps, where a negative step moves towards the top. On Windows
// 120 gives -1, -240 gives 2, and 60 gives 0 because the division drops the fraction. Elsewhere
// the size is ignored and just the sign counts, so a delta of 3 also gives -1.
int story_wheel_units(Platform platform, int delta) {
    if (platform == Platform::Windows)
        return -(delta / 120);  // integer division cuts toward zero
    if (delta > 0)
        return -1;
    if (delta < 0)
        return 1;
    return 0;
}

// Builds the page from top to bottom, then connects the signals and starts the first read. The
// order matters: build_navigation places canvas_ in its row, and fetch_story_data reads the filter
// widgets, so all of them must exist before refresh runs.
StorylineTab::StorylineTab(QWidget* parent, const TabContext& context) : ConsoleTab(parent), context_(context) {
    QWidget* const page = this;
    auto* outer = new QVBoxLayout(page);
    outer->setContentsMargins(10, 10, 10, 10);
    outer->setSpacing(0);

    auto* header = new QHBoxLayout();
    header->setContentsMargins(0, 0, 0, 10);
    auto* title = new QLabel("Narrative Summary of Events", page);
    title->setTextFormat(Qt::PlainText);
    theme::set_look(title, theme::look::PAGE_TITLE);
    header->addWidget(title);
    header->addStretch(1);
    progress_label_ = new QLabel(page);
    progress_label_->setTextFormat(Qt::PlainText);
    theme::set_look(progress_label_, theme::look::PROGRESS);
    header->addWidget(progress_label_);
    show_system_ = new QCheckBox("Show System/Service Activity", page);
    // Set before the toggled signal is connected, so the initial tick does not start a read of its
    // own.
    show_system_->setChecked(true);
    header->addWidget(show_system_);
    outer->addLayout(header);
    chart_ = new ActivityChartView(context_.tasks, page);
    outer->addWidget(chart_);

    canvas_ = new QScrollArea(page);
    canvas_->setFrameShape(QFrame::NoFrame);
    canvas_->setWidgetResizable(true);  // the item area is as wide as the canvas
    canvas_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    canvas_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    canvas_->setObjectName("StoryCanvas");
    item_area_ = new QWidget();
    item_area_->setObjectName("StoryItemArea");
    item_layout_ = new QVBoxLayout(item_area_);
    item_layout_->setContentsMargins(0, 0, 0, 0);
    item_layout_->setSpacing(0);
    canvas_->setWidget(item_area_);
    // A scroll area receives its mouse events on the viewport, so Enter and Leave have to be
    // watched there and not on the canvas itself.
    canvas_->viewport()->installEventFilter(this);
    canvas_->setFocusPolicy(Qt::NoFocus);  // the cards take the keyboard, not their frame
    build_navigation(outer);

    auto* pages = new QHBoxLayout();
    pages->setContentsMargins(0, 10, 0, 10);
    pages->setSpacing(0);
    prev_ = new QPushButton("< Previous", page);
    next_ = new QPushButton("Next >", page);
    page_label_ = new QLabel("Page 1 of 1", page);
    page_label_->setTextFormat(Qt::PlainText);
    theme::set_look(page_label_, theme::look::PAGE_NUMBER);
    for (auto* b : {prev_, next_})
        theme::set_look(b, theme::look::PAGE_BUTTON);
    pages->addStretch(1);
    pages->addWidget(prev_);
    pages->addWidget(page_label_);
    pages->addWidget(next_);
    pages->addSpacing(20);
    page_entry_ = new QSpinBox(page);
    page_entry_->setRange(1, 1);
    page_entry_->setAccessibleName("Page number");
    // The typing field inside a spin box is a separate child widget, so it gets the accessible
    // name too. The lookup may return null, hence the test.
    if (auto* typed = page_entry_->findChild<QLineEdit*>())  // the box's own field
        typed->setAccessibleName("Page number");
    go_to_page_ = new QPushButton("Go to page", page);
    theme::set_look(go_to_page_, theme::look::PAGE_BUTTON);
    pages->addWidget(page_entry_);
    pages->addSpacing(5);
    pages->addWidget(go_to_page_);
    pages->addStretch(1);
    outer->addLayout(pages);
    prev_->setAccessibleName("Previous page");
    next_->setAccessibleName("Next page");

    connect(show_system_, &QCheckBox::toggled, this, guarded([this](bool) { fetch_story_data(); }));
    connect(prev_, &QPushButton::clicked, this, guarded([this](bool) { prev_story_page(); }));
    connect(next_, &QPushButton::clicked, this, guarded([this](bool) { next_story_page(); }));
    connect(chart_, &ActivityChartView::chosen_changed, this, guarded([this] { go_to_chart_day(); }));
    connect(go_to_page_, &QPushButton::clicked, this,
            guarded([this](bool) { go_to_page(static_cast<std::size_t>(page_entry_->value())); }));
    // editingFinished comes on Enter and also when the box loses focus. The focus test lets Enter
    // turn the page, while tabbing or clicking away leaves the page as it is.
    connect(page_entry_, &QSpinBox::editingFinished, this, guarded([this] {
                if (page_entry_->hasFocus())
                    go_to_page(static_cast<std::size_t>(page_entry_->value()));
            }));

    story_page_ = 1;
    refresh();
}

// Chart and story are loaded separately from the same scope, so either may be ready first.
// go_to_chart_day copes with a chart choice that comes before the story.
void StorylineTab::refresh() {
    chart_->load(context_.db_path, context_.scope.range());
    fetch_story_data();
}

// Only a whole story knows its pages; while one is assembled the choice waits for it.
void StorylineTab::go_to_chart_day() {
    // A choice made too early is remembered in chart_day_pending_, and take_story calls this
    // method again once the story is whole. Clearing the choice on the chart also clears the
    // pending flag, so no later jump happens.
    const auto bucket = chart_->chosen();
    chart_day_pending_ = bucket && (!story_ || worker_running_);
    if (!bucket || chart_day_pending_)
        return;
    const auto index = first_story_item_of(*story_, chart_->chart(), *bucket);
    if (!index)
        return;
    // Item indexes start at 0 and pages at 1. With 50 items a page, index 120 would give 120 / 50
    // + 1 = page 3.
    story_page_ = *index / STORY_PER_PAGE + 1;
    render_story_page();
    canvas_->verticalScrollBar()->setValue(0);
}

// The filter and find row above the cards, the hidden line, and the day list
// beside them.
void StorylineTab::build_navigation(QVBoxLayout* outer) {
    // Expects canvas_ to exist already, because the last row built here puts it beside the day
    // list.
    QWidget* const page = this;
    auto* tools = new QHBoxLayout();
    tools->setContentsMargins(0, 0, 0, 8);
    tools->setSpacing(5);
    auto* kind_label = new QLabel("Kind:", page);
    kind_filter_ = new QComboBox(page);
    // This entry carries no data, unlike the kinds added below, and row_filter takes the missing
    // data to mean that no kind is filtered.
    kind_filter_->addItem("All kinds");
    for (const StoryKind& kind : story_kinds())
        kind_filter_->addItem(
            QString::fromUtf8(story_icon_glyph(kind.icon, context_.platform).data()) + " " + kind.name,
            static_cast<int>(kind.icon));
    kind_label->setBuddy(kind_filter_);
    kind_filter_->setAccessibleName("Filter by kind");
    auto* user_label = new QLabel("User:", page);
    user_filter_ = new QLineEdit(page);
    user_filter_->setPlaceholderText("All users");
    user_filter_->setAccessibleName("Filter by user");
    user_filter_->setAccessibleDescription("A user name; Enter applies it, an empty box shows every user");
    user_label->setBuddy(user_filter_);
    auto* find_label = new QLabel("Find:", page);
    find_entry_ = new QLineEdit(page);
    find_entry_->setAccessibleName("Find in storyline");
    find_entry_->setAccessibleDescription("Enter jumps to the next card holding the text");
    find_label->setBuddy(find_entry_);
    find_previous_ = new QPushButton("Find Previous", page);
    find_next_ = new QPushButton("Find Next", page);
    for (auto* b : {find_previous_, find_next_})
        theme::set_look(b, theme::look::PAGE_BUTTON);
    find_status_ = new QLabel(page);
    find_status_->setTextFormat(Qt::PlainText);
    for (QWidget* w : std::initializer_list<QWidget*>{kind_label, kind_filter_, user_label, user_filter_})
        tools->addWidget(w);
    tools->addSpacing(15);
    for (QWidget* w :
         std::initializer_list<QWidget*>{find_label, find_entry_, find_previous_, find_next_, find_status_})
        tools->addWidget(w);
    tools->addStretch(1);
    outer->addLayout(tools);

    hidden_row_ = new QWidget(page);
    auto* hidden = new QHBoxLayout(hidden_row_);
    hidden->setContentsMargins(0, 0, 0, 8);
    hidden_label_ = new QLabel(hidden_row_);
    hidden_label_->setTextFormat(Qt::PlainText);
    theme::set_look(hidden_label_, theme::look::ADDITION_STRONG);
    show_hidden_ = new QPushButton("Show hidden", hidden_row_);
    theme::set_look(show_hidden_, theme::look::PAGE_BUTTON);
    hidden->addWidget(hidden_label_);
    hidden->addSpacing(10);
    hidden->addWidget(show_hidden_);
    hidden->addStretch(1);
    // Stays hidden until show_hidden_summary receives a line to show.
    hidden_row_->hide();
    outer->addWidget(hidden_row_);

    auto* body = new QHBoxLayout();
    body->setSpacing(10);
    day_list_ = new QListWidget(page);
    day_list_->setAccessibleName("Days of the scope");
    day_list_->setAccessibleDescription("Enter turns to the day's first page");
    // The width is measured in digits of the current font, so the list grows with the font size.
    day_list_->setFixedWidth(day_list_->fontMetrics().horizontalAdvance(QString(34, QChar('0'))));
    body->addWidget(day_list_);
    body->addWidget(canvas_, 1);
    outer->addLayout(body, 1);

    // activated is sent for a choice by the user and not for changes made by code, so setting the
    // box from code starts no read.
    connect(kind_filter_, &QComboBox::activated, this, guarded([this](int) { fetch_story_data(); }));
    // Leaving the box also ends the edit, so the text is compared with the name the last read
    // used. Without this, each pass through the box with Tab would start a new assembly.
    connect(user_filter_, &QLineEdit::editingFinished, this, guarded([this] {
                if (user_filter_->text().trimmed() != applied_user_)
                    fetch_story_data();
            }));
    connect(find_entry_, &QLineEdit::returnPressed, this, guarded([this] { find_next(true); }));
    connect(find_next_, &QPushButton::clicked, this, guarded([this](bool) { find_next(true); }));
    connect(find_previous_, &QPushButton::clicked, this, guarded([this](bool) { find_next(false); }));
    // New text makes the running search and the last hit meaningless. With found_ empty, the next
    // find starts from the page shown rather than from the old hit.
    connect(find_entry_, &QLineEdit::textEdited, this, [this](const QString&) {
        find_.cancel();
        found_.reset();
    });
    connect(show_hidden_, &QPushButton::clicked, this, guarded([this](bool) { unhide_all_events(); }));
    // Activation covers the Enter key and the click signal below covers a single click. Where the
    // platform activates on a single click both may arrive, and the second merely goes to the same
    // day again.
    connect(day_list_, &QListWidget::itemActivated, this,
            guarded([this](QListWidgetItem* item) { go_to_day(day_list_->row(item)); }));
    connect(day_list_, &QListWidget::itemClicked, this,
            guarded([this](QListWidgetItem* item) { go_to_day(day_list_->row(item)); }));
}

// Reads the widgets, so it must be called on the window thread. fetch_story_data calls it while
// building the capture list, and the worker gets the finished filter.
StoryRowFilter StorylineTab::row_filter() const {
    StoryRowFilter filter;
    const QVariant kind = kind_filter_->currentData();
    if (kind.isValid())
        filter.kind = static_cast<StoryIcon>(kind.toInt());
    filter.user = user_filter_->text().trimmed().toStdString();
    return filter;
}

QWidget* StorylineTab::search_box() const { return find_entry_; }

StorylineTab::~StorylineTab() {
    // The application-wide filter is in place just while the pointer is over the canvas, so the
    // tab may be destroyed with it still installed. wheel_routed_ records which case applies.
    if (wheel_routed_)
        qApp->removeEventFilter(this);
}

// A story of a million events takes a while to free: it goes off the window thread.
void StorylineTab::retire_story() {
    if (!story_)
        return;
    // A find still running holds the story too; the last holder frees it.
    find_.cancel();
    // found_ is an index into the story being given up and would point at an unrelated item in the
    // next one.
    found_.reset();
    auto old = std::move(story_);
    story_.reset();
    context_.tasks.submit(
        [old = std::move(old)](std::stop_token) mutable {
            // The story is dropped before release_free_memory is called; in the other order its
            // memory would still be in use at that moment.
            old.reset();
            release_free_memory();
        },
        {});
}

// Starts a new assembly from the current widgets and scope. The old story stays on screen until
// the first page or the whole new story replaces it, but worker_running_ already blocks next, go
// to page and the day list. The search is cancelled at once, since its hit would refer to the old
// story.
void StorylineTab::fetch_story_data() {
    log_debug("Fetching story data...");
    StoryOptions options;
    options.platform = context_.platform;
    options.show_system = show_system_->isChecked();
    // The predicate is called from the worker, so it captures its own accounts value instead of
    // reaching through this.
    options.is_system_account = [accounts = context_.accounts](const std::string& user) {
        return is_system_account(accounts, user);
    };
    worker_running_ = true;
    first_page_.clear();
    find_.cancel();
    found_.reset();
    // Kept so that the user box can tell a changed name from a mere loss of focus.
    applied_user_ = user_filter_->text().trimmed();
    progress_label_->setText("Reading events...");
    // Database path, window, options and filter are all captured by value here on the window
    // thread, so the worker neither reads widgets nor sees a scope that changes later.
    assembly_.start(
        [this, db = context_.db_path, window = context_.scope.window(), options = std::move(options),
         filter = row_filter()](std::stop_token stop, const TaskChannel& channel) mutable {
            return run_assembly(stop, channel, db, window, std::move(options), filter);
        },
        [this](Assembled done) {
            take_story(std::move(done.story), done.rows);
            show_days(done.days);
        },
        [this](const QString& error) { take_failure(error.toStdString()); });
}

// Off the window thread: progress and the first page reach the page through
// the channel, only while this assembly is the newest.
StorylineTab::Assembled StorylineTab::run_assembly(std::stop_token stop, const TaskChannel& channel,
                                                   const std::string& db, const QueryWindow& window,
                                                   StoryOptions options, const StoryRowFilter& filter) {
    try {
        // A failure here is logged and the assembly goes on with no hidden filters loaded, so the
        // user sees more events rather than no story.
        options.hidden = load_hidden_filters(db);
    } catch (const std::exception& e) {
        log_error(std::string("Failed to load hidden filters: ") + e.what());
    }
    // Sent before the long read, so the hidden line is up to date while events are still coming
    // in. The summary is worked out here and moves to the window thread by value.
    channel.send([this, summary = summarise_hidden(options.hidden)] { show_hidden_summary(summary); });
    try {
        // Like the hidden filters, the coverage entries are optional: without them the story is
        // still built.
        options.gaps = ledger_entries(db, window.from, window.to);
    } catch (const std::exception& e) {
        log_error(std::string("Failed to read the coverage ledger: ") + e.what());
    }
    // The days are read side by side; the first page arrives as soon as it is final.
    if (filter.active())
        options.keep_row = [filter](const StoryRow& row) { return filter.keeps(row); };
    StoryProgress progress;
    // Both callbacks refer to locals of this method, which holds because they are needed just for
    // the duration of read_story. What they send captures its values by copy or move, since it
    // runs later on the window thread.
    progress.first_page = [&](std::vector<StoryItem> page, std::size_t rows) {
        channel.send([this, page = std::move(page), rows]() mutable { take_first_page(std::move(page), rows); });
    };
    progress.progress = [&](std::size_t rows, std::size_t items) {
        channel.send([this, rows, items] { take_progress(rows, items); });
    };
    ReadStory read = read_story(db, window, std::move(options), STORY_PER_PAGE, progress, stop);
    auto story = std::make_shared<Story>(std::move(read.story));
    // The day list is derived here as well, because walking a long story would hold up the window.
    // It must be done before the story pointer is moved into the result.
    std::vector<StoryDay> days = story_days(*story);
    return {std::move(story), read.rows, std::move(days)};
}

// Puts the first page on screen while the rest is still being read. The old story has to be
// retired before rendering, because item_count and item_at prefer story_ and would show the old
// items again.
void StorylineTab::take_first_page(std::vector<StoryItem> items, std::size_t rows) {
    run_guarded([&] {
        first_page_ = std::move(items);
        retire_story();
        story_page_ = 1;
        render_story_page();
        // Counts one item more than the page holds, as more may follow. If a page held 50 items
        // and came full, 51 would make the label read "Page 1 of 2" instead of "Page 1 of 1".
        take_progress(rows, first_page_.size() + 1);
    });
}

// A message that arrives after the assembly ended is dropped, or it would write a progress text
// that nothing clears. The page label changes just when a first page is held; before that it still
// describes the old story.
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
        // Must be cleared before render_story_page, which otherwise takes the story to have a
        // single page.
        worker_running_ = false;
        log_debug("Story data fetched: " + std::to_string(rows) + " rows");
        progress_label_->clear();
        retire_story();
        story_ = std::move(story);
        first_page_.clear();
        // With no rows read the page number is left alone; render_story_page limits it to the
        // pages there are.
        if (rows > 0)
            story_page_ = 1;
        render_story_page();
        // The flag is cleared before the call, because go_to_chart_day sets it anew from the
        // current state.
        if (std::exchange(chart_day_pending_, false))
            go_to_chart_day();
    });
    emit assembly_finished();
}

void StorylineTab::take_failure(const std::string& error) {
    worker_running_ = false;
    progress_label_->clear();
    const std::string text = "Error generating storyline: " + error;
    log_error(text);
    // The page label and the buttons keep their state.
    show_item_area_message(q(text), theme::look::ERROR_NOTE);
    emit assembly_finished();
}

// The whole story takes precedence over the first page. item_at makes the same choice, so an index
// below this count is valid there.
std::size_t StorylineTab::item_count() const { return story_ ? story_->size() : first_page_.size(); }

StoryItem StorylineTab::item_at(std::size_t index) const {
    return story_ ? story_->item(index) : first_page_.at(index);
}

// The children come in the order they were created, which is the order on the page, and day
// headings are left out by type. Callers rely on this: card k shows item page_begin() + k.
std::vector<StoryCard*> StorylineTab::cards() const {
    const auto found = item_area_->findChildren<StoryCard*>(Qt::FindDirectChildrenOnly);
    return {found.begin(), found.end()};
}

// Works in two passes because a layout item does not own its widget. The first pass frees the
// items, including those in the nested layout around each card, and the second deletes the
// headings, cards and labels themselves.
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

void StorylineTab::show_item_area_message(const QString& text, const char* look) {
    clear_item_area();
    auto* label = new QLabel(text, item_area_);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    theme::set_look(label, look);
    item_layout_->addWidget(label);
    item_layout_->addStretch(1);
}

// Rebuilds the page from item_count, item_at and story_page_. Callers set story_page_ first and
// may set it too high, since it is clamped here. page_rendered is sent on the empty path as well.
void StorylineTab::render_story_page() {
    const std::size_t n = item_count();
    if (n == 0) {
        show_item_area_message("No events found for this period.", theme::look::EMPTY_NOTE);
        page_label_->setText("Page 0 of 0");
        prev_->setEnabled(false);
        next_->setEnabled(false);
        page_entry_->setRange(1, 1);
        emit page_rendered();
        return;
    }
    // Built while hidden, the page's widgets are shown together in one go
    // rather than one queued show each.
    item_area_->hide();
    clear_item_area();
    // While an assembly runs only its first page is known.
    const std::size_t pages = worker_running_ ? 1 : story_page_count(n);
    // The upper bound is at least 1 here, because the case of no items has already returned.
    story_page_ = std::clamp<std::size_t>(story_page_, 1, pages);
    // Example with 50 items a page, 120 items and page 3: begin is 100 and end is min(120, 150) =
    // 120, so the last page shows 20 cards.
    const std::size_t begin = (story_page_ - 1) * STORY_PER_PAGE;
    const std::size_t end = std::min(n, story_page_ * STORY_PER_PAGE);
    page_label_->setText(QString("Page %1 of %2").arg(story_page_).arg(pages));
    prev_->setEnabled(story_page_ > 1);
    next_->setEnabled(story_page_ < pages);
    // The range goes first, because a spin box cuts a value to its current range. Setting the
    // value from code does not send editingFinished, so this cannot turn the page again.
    page_entry_->setRange(1, static_cast<int>(pages));
    page_entry_->setValue(static_cast<int>(story_page_));

    std::optional<std::string> last_date;
    for (std::size_t i = begin; i < end; ++i) {
        const StoryItem item = item_at(i);
        // last_date starts empty on each page, so the first card gets a day heading even when its
        // day began on the page before. The gap is added between days but not above the first.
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
        // The slots capture the index within the whole story, not the place on the page. The
        // handlers compare it with item_count again, as the items may have changed since the card
        // was built.
        connect(card, &StoryCard::activated, this, guarded([this, i] { on_story_item_click(i); }));
        connect(card, &StoryCard::context_menu_requested, this,
                guarded([this, i](const QPoint& pos) { show_context_menu(pos, i); }));
        connect(card, &StoryCard::step_requested, this, guarded([this, i](int step) { step_from(i, step); }));
        // Restores the mark of the last hit after a page is rebuilt. show_found sets found_ before
        // it turns the page, so a fresh page is marked here too.
        if (found_ && *found_ == i)
            card->set_found(true);
    }
    item_layout_->addStretch(1);
    // Tab runs from the day list through the cards in order, then to the page row.
    QWidget* before = day_list_;
    for (StoryCard* card : cards()) {
        setTabOrder(before, card);
        before = card;
    }
    setTabOrder(before, prev_);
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
    // During an assembly the count covers just the first page, or an old story about to be
    // replaced, so there is no next page to trust.
    if (worker_running_ || story_page_ >= story_page_count(item_count()))
        return;
    ++story_page_;
    render_story_page();
    canvas_->verticalScrollBar()->setValue(0);
}

void StorylineTab::go_to_page(std::size_t page) {
    // The empty case must leave here: std::clamp needs its upper bound to be no less than the
    // lower, and 0 pages would break that.
    if (worker_running_ || item_count() == 0)
        return;
    story_page_ = std::clamp<std::size_t>(page, 1, story_page_count(item_count()));
    render_story_page();
    canvas_->verticalScrollBar()->setValue(0);
}

void StorylineTab::show_days(const std::vector<StoryDay>& days) {
    day_list_->clear();
    for (const StoryDay& day : days) {
        const QString events = day.events == 1 ? QString("1 event") : QString("%1 events").arg(day.events);
        auto* entry = new QListWidgetItem(q(day.date) + "\n" + events, day_list_);
        // The row remembers the story-wide index of the day's first item, and go_to_day reads it
        // back. The list therefore belongs to the story it came with, and take_story runs just
        // before show_days for that reason.
        entry->setData(Qt::UserRole, QVariant::fromValue<qulonglong>(day.first_item));
        entry->setData(Qt::AccessibleTextRole, q(day.date) + ", " + events);
    }
}

void StorylineTab::go_to_day(int row) {
    QListWidgetItem* entry = day_list_->item(row);
    // The row may be missing, and while an assembly runs the stored indexes belong to an earlier
    // story.
    if (entry == nullptr || worker_running_)
        return;
    const auto first = static_cast<std::size_t>(entry->data(Qt::UserRole).toULongLong());
    go_to_page(story_page_of(first, STORY_PER_PAGE));
    focus_item(first);
}

void StorylineTab::show_hidden_summary(const HiddenSummary& summary) {
    const std::string line = hidden_line(summary);
    hidden_label_->setText(q(line));
    hidden_label_->setAccessibleName(q(line));
    // An empty line means there is nothing to report, so the whole row goes, button included.
    hidden_row_->setVisible(!line.empty());
}

void StorylineTab::find_next(bool forward) {
    const QString text = find_entry_->text();
    if (!story_ || text.isEmpty()) {
        find_.cancel();
        find_status_->setText(text.isEmpty() ? QString() : QString("The story is still being read."));
        return;
    }
    // From the card found last, else from just before (or after) the page shown.
    const std::size_t size = story_->size();
    // Example with 200 items and a page starting at item 50: forward gives 50 + 200 - 1 = 249, and
    // 249 % 200 = 49, the item just before the page. Adding the size keeps the unsigned sum from
    // dropping below zero on the first page. The divisor below is at least 1, so an empty story
    // causes no division by zero.
    const std::size_t from = found_ ? *found_ : forward ? page_begin() + size - 1 : page_begin();
    find_status_->setText("Finding...");
    // A month's story holds a million sentences: they are searched off the
    // window thread, over the story shown when the find started (a new
    // assembly cancels the find with the story).
    find_.start([story = story_, text = text.toStdString(), from = from % std::max<std::size_t>(1, size),
                 forward](std::stop_token) { return find_story_item(*story, text, from, forward); },
                [this](std::optional<std::size_t> hit) { show_found(hit); });
}

// Marks the hit and scrolls to it, turning the page first if needed. The hit is checked against
// the current story, since it comes from a search that ran in the background.
void StorylineTab::show_found(std::optional<std::size_t> hit) {
    if (!hit || !story_ || *hit >= story_->size()) {
        find_status_->setText("Not found");
        return;
    }
    found_ = hit;
    find_status_->setText(QString("Item %1 of %2").arg(*hit + 1).arg(story_->size()));
    const std::size_t page = story_page_of(*hit, STORY_PER_PAGE);
    if (page != story_page_)
        go_to_page(page);
    const auto shown = cards();
    // Visits each card on the page, so the same pass sets the new mark and clears the previous one
    // when both are on this page.
    for (std::size_t k = 0; k < shown.size(); ++k)
        shown[k]->set_found(page_begin() + k == *hit);
    // If the hit lay before the page shown, the unsigned subtraction would wrap to a huge number
    // and the test below would skip the scrolling.
    const std::size_t at = *hit - page_begin();
    if (at < shown.size())
        canvas_->ensureWidgetVisible(shown[at], 0, 40);
}

// Moves the keyboard focus to an item, turning the page when it lies elsewhere. An index past the
// end is ignored, so step_from may pass index + 1 from the last card.
void StorylineTab::focus_item(std::size_t index) {
    const std::size_t n = item_count();
    if (index >= n)
        return;
    const std::size_t page = story_page_of(index, STORY_PER_PAGE);
    if (page != story_page_) {
        // Other pages cannot be reached until the assembly ends, so the focus stays where it is.
        if (worker_running_)
            return;
        go_to_page(page);
    }
    const auto shown = cards();
    const std::size_t at = index - page_begin();
    if (at >= shown.size())
        return;
    shown[at]->setFocus(Qt::OtherFocusReason);
    canvas_->ensureWidgetVisible(shown[at], 0, 10);
}

// Steps of -1 and 1 go to the neighbouring card, across a page border if need be, while -2 and 2
// go to the first and last card of the page. With 120 items, 50 a page and a page starting at 100,
// step 2 gives min(120, 150) - 1 = 119.
void StorylineTab::step_from(std::size_t index, int step) {
    const std::size_t n = item_count();
    switch (step) {
        case -1:
            if (index > 0)
                focus_item(index - 1);
            break;
        case 1: focus_item(index + 1); break;
        case -2: focus_item(page_begin()); break;
        case 2: focus_item(std::min(n, page_begin() + STORY_PER_PAGE) - 1); break;
        default: break;
    }
}

void StorylineTab::report_store_failure(const std::string& text) {
    log_error(text);
    context_.prompter.show_error(context_.window, "Storyline", q(text));
}

// Stores the item's signature as a hidden filter and then reads the story again; the new assembly
// loads the filters from the database, so nothing is removed from the page by hand. Items without
// row ids, such as coverage gaps, have no stored events to hide.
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
    // The event texts are read off the window thread by their row ids. A single event needs one
    // row, while a group is limited to GROUPED_BLOCK_LIMIT, so a very large group does not load in
    // full.
    popup_.start(
        [db = context_.db_path, ids = item.row_ids, limit = item.count == 1 ? std::size_t(1) : GROUPED_BLOCK_LIMIT](
            std::stop_token) { return read_story_events(db, ids, limit); },
        [this, item](const std::vector<StoryEventText>& events) { show_item_popup(item, events); },
        [this](const QString& error) {
            report_store_failure("Failed to read the events of this item: " + error.toStdString());
        });
}

void StorylineTab::show_item_popup(const StoryItem& item, const std::vector<StoryEventText>& events) {
    // The popup belongs to the window and may outlive this tab, so its actions hold a guarded
    // pointer that turns null when the tab is destroyed.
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
        // The rows may no longer be found when the popup opens; empty fields are then shown
        // instead of reading the front of an empty list.
        const StoryEventText event = events.empty() ? StoryEventText{} : events.front();
        last_popup_ = show_detail_popup(
            context_.window, "Event Details",
            {{"Timestamp", q(event.timestamp)}, {"Event ID", q(event.event_id)}, {"Category", q(event.category)}},
            q(event.details), std::move(actions));
        return;
    }
    // The title and the count use the item's full count, which may be larger than the number of
    // event texts read for the body.
    last_popup_ = show_detail_popup(
        context_.window, QString("Grouped Events (%1)").arg(item.count),
        {{"Event Summary", q(item.text)}, {"Occurrence Count", QString::number(item.count)}, {"Date", q(item.date)}},
        q(grouped_events_body(events, item.count)), std::move(actions));
}

void StorylineTab::show_context_menu(const QPoint& global_pos, std::size_t index) {
    if (index >= item_count())
        return;
    // The menu opens without blocking, and a new assembly may replace the items while it is up.
    // The copy keeps the action tied to the event that was clicked.
    const StoryItem item = item_at(index);
    auto* menu = new QMenu(context_.window);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setTearOffEnabled(false);
    QPointer<StorylineTab> self(this);
    // The menu is the context of the connection, so the action's slot goes away with the menu,
    // which deletes itself on closing.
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
    // One step is a tenth of the visible height, and at least 1 pixel so that a tiny canvas still
    // scrolls. At a height of 600, two steps move 120 pixels; the scroll bar stops the value at
    // its ends.
    const int unit = std::max(1, canvas_->viewport()->height() / 10);
    bar->setValue(bar->value() + units * unit);
}

// Serves two filters: one on the viewport, which notices the pointer entering and leaving, and one
// on the whole application, which is installed in between to catch the wheel. wheel_routed_ keeps
// the two calls paired, so a repeated Enter or Leave changes nothing.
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
        // Swallows the event, so neither the cards nor the scroll area handle the same wheel turn
        // a second time.
        return true;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace ombrel
