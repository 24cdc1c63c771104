// The Storyline tab: the story items of the scope as cards under day
// headings, 50 to a page, with page turning, the detail popups, and hiding
// similar events. The story is assembled on a worker thread with its own
// connection, reading the scope in batches; the first page is drawn as soon
// as it is known, and a newer assembly stops an older one. Beside the pages
// lie the scope's days (Enter or a click turns to a day's first page), "Go
// to page", the filter by kind and by user, and a find box that jumps to
// the next or previous card holding its text. A line above the cards says
// how many kinds of events are hidden.
#pragma once

#include <QObject>
#include <QPointer>

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/story_navigation.h"
#include "core/storyline.h"
#include "models/task_runner.h"
#include "tabs/console_tab.h"
#include "widgets/detail_popup.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QScrollArea;
class QSpinBox;
class QVBoxLayout;
class QWidget;

namespace ombrel {

class ActivityChartView;
class StoryCard;

inline constexpr std::size_t STORY_PER_PAGE = 50;

// The number of pages of a story: items / 50 rounded up, 0 without items.
std::size_t story_page_count(std::size_t items);

// The units one wheel event scrolls (negative: up). On Windows the delta
// divided by 120 with the sign reversed, cut toward zero; elsewhere one unit
// per event (the wheel's buttons 4 and 5).
int story_wheel_units(Platform platform, int delta);

class StorylineTab final : public ConsoleTab {
    Q_OBJECT
public:
    StorylineTab(QWidget* parent, const TabContext& context);
    ~StorylineTab() override;

    // A change of scope: the chart counts anew, the story is assembled anew.
    void refresh() override;

    // Starts a new assembly (stopping one still running).
    void fetch_story_data();
    void render_story_page();
    void prev_story_page();
    void next_story_page();
    void hide_similar_events(const StoryItem& item);
    void unhide_all_events();
    void on_story_item_click(std::size_t index);
    void show_context_menu(const QPoint& global_pos, std::size_t index);
    void on_mousewheel(int delta);
    // Turns to the page holding the first item of the day (or hour) chosen on the chart.
    void go_to_chart_day();
    // Turns to a page (clamped into the story) and draws it.
    void go_to_page(std::size_t page);
    // Turns to the page of a day of the day list and gives its first card the keyboard.
    void go_to_day(int row);
    // Starts a find of the next (or previous) card holding the find box's
    // text, off the window thread; when found its page is drawn and the card
    // highlighted, else the status reads "Not found". A newer find, or a
    // new story, drops the one running.
    void find_next(bool forward = true);
    // Moves the keyboard to the card of an item, turning the page when it
    // lies on another one.
    void focus_item(std::size_t index);
    QWidget* search_box() const override;

    // State, for the tests and the benchmark.
    bool assembling() const { return worker_running_; }
    // An assembly, a find or the events of a clicked item on their way.
    bool loading() const override { return assembling() || popup_.pending() || find_.pending(); }
    std::size_t story_size() const { return story_ ? story_->size() : 0; }
    const Story* story() const { return story_.get(); }
    std::size_t story_page() const { return story_page_; }
    QCheckBox* show_system() const { return show_system_; }
    QScrollArea* canvas() const { return canvas_; }
    QWidget* item_area() const { return item_area_; }
    QLabel* page_label() const { return page_label_; }
    QLabel* progress_label() const { return progress_label_; }
    QPushButton* prev_button() const { return prev_; }
    QPushButton* next_button() const { return next_; }
    std::vector<StoryCard*> cards() const;
    ActivityChartView* activity_chart() const { return chart_; }
    // The first item of the page shown.
    std::size_t page_begin() const { return (story_page_ - 1) * STORY_PER_PAGE; }
    QListWidget* day_list() const { return day_list_; }
    QSpinBox* page_entry() const { return page_entry_; }
    QPushButton* go_to_page_button() const { return go_to_page_; }
    QComboBox* kind_filter() const { return kind_filter_; }
    QLineEdit* user_filter() const { return user_filter_; }
    QLineEdit* find_entry() const { return find_entry_; }
    QPushButton* find_next_button() const { return find_next_; }
    QPushButton* find_previous_button() const { return find_previous_; }
    QLabel* find_status() const { return find_status_; }
    QLabel* hidden_label() const { return hidden_label_; }
    QPushButton* show_hidden_button() const { return show_hidden_; }
    // The item the find box landed on last.
    std::optional<std::size_t> found_item() const { return found_; }
    // The popup opened last, while it is open.
    DetailPopup* last_popup() const { return last_popup_; }

signals:
    void page_rendered();
    void assembly_finished();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Snapshot;
    struct Assembled {
        std::shared_ptr<Story> story;
        std::size_t rows = 0;
        std::vector<StoryDay> days;
    };
    Assembled run_assembly(std::stop_token stop, const TaskChannel& channel, const std::string& db,
                           const QueryWindow& window, StoryOptions options, const StoryRowFilter& filter);
    void build_navigation(QVBoxLayout* outer);
    StoryRowFilter row_filter() const;
    void show_days(const std::vector<StoryDay>& days);
    void show_hidden_summary(const HiddenSummary& summary);
    void step_from(std::size_t index, int step);
    void show_found(std::optional<std::size_t> hit);
    void take_first_page(std::vector<StoryItem> items, std::size_t rows);
    void take_progress(std::size_t rows, std::size_t items);
    void take_story(std::shared_ptr<Story> story, std::size_t rows);
    void take_failure(const std::string& error);
    void show_item_popup(const StoryItem& item, const std::vector<StoryEventText>& events);
    // Ends the life of the shown story off the window thread (a story of a
    // million events takes a while to free).
    void retire_story();
    std::size_t item_count() const;
    StoryItem item_at(std::size_t index) const;
    void clear_item_area();
    void show_item_area_message(const QString& text, const char* look);
    void report_store_failure(const std::string& text);

    TabContext context_;
    QCheckBox* show_system_ = nullptr;
    ActivityChartView* chart_ = nullptr;
    QScrollArea* canvas_ = nullptr;
    QWidget* item_area_ = nullptr;
    QVBoxLayout* item_layout_ = nullptr;
    QLabel* progress_label_ = nullptr;
    QLabel* page_label_ = nullptr;
    QPushButton* prev_ = nullptr;
    QPushButton* next_ = nullptr;
    QListWidget* day_list_ = nullptr;
    QSpinBox* page_entry_ = nullptr;
    QPushButton* go_to_page_ = nullptr;
    QComboBox* kind_filter_ = nullptr;
    QLineEdit* user_filter_ = nullptr;
    QString applied_user_;
    QLineEdit* find_entry_ = nullptr;
    QPushButton* find_next_ = nullptr;
    QPushButton* find_previous_ = nullptr;
    QLabel* find_status_ = nullptr;
    QWidget* hidden_row_ = nullptr;
    QLabel* hidden_label_ = nullptr;
    QPushButton* show_hidden_ = nullptr;
    std::optional<std::size_t> found_;
    QPointer<DetailPopup> last_popup_;
    bool wheel_routed_ = false;
    bool chart_day_pending_ = false;  // a day chosen while the story was assembled

    std::shared_ptr<const Story> story_;  // the last whole assembly
    std::vector<StoryItem> first_page_;   // the first page while an assembly runs
    std::size_t story_page_ = 1;
    bool worker_running_ = false;
    Task assembly_{context_.tasks, this};
    Task popup_{context_.tasks, this};
    Task find_{context_.tasks, this};
};

}  // namespace ombrel
