// The Storyline tab offscreen over a real SQLite file: the empty state,
// paging with day headings on every page, the cards (plain text, badge,
// strip), hide and unhide through the context menu and the popups
// (including a stored set that does not read, and a store that cannot be
// written), the popup texts of single and grouped items, a huge group, the
// system box, wheel routing and the refresh after a change of scope. The
// navigation: the day list, "Go to page", the kind and user filters, find
// next and previous, the hidden line, and the cards by keyboard (arrows,
// Enter, Escape, the Menu key) with their accessible names.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSpinBox>
#include <QtTest>

#include <nlohmann/json.hpp>

#include "console_fakes.h"
#include "core/storyline_store.h"
#include "models/task_runner.h"
#include "ombrel_db.h"
#include "page_waits.h"
#include "recording_runner.h"
#include "tabs/storyline_tab.h"
#include "test_support.h"
#include "theme_checks.h"
#include "time_format.h"
#include "widgets/story_cards.h"

using namespace ombrel;
using namespace ombrel::test;

namespace {

// The source is the same for all events of these tests; a test varies the time, the event id, the
// category and the details.
EventRecord stored(const std::string& ts, const std::string& id, const std::string& category,
                   const std::string& details) {
    EventRecord e;
    e.timestamp = ts;
    e.event_id = id;
    e.category = category;
    e.details = details;
    e.source = "test";
    return e;
}

// The logon of user{n} on the given day of the scope (2025-03-03 .. 09), so
// no two neighbours merge.
EventRecord logon(int n, int day = 3) {
    // Room for the 19 characters of a timestamp and its end. The number n becomes the minute of
    // the day, so 75 gives 01:15:00, and it starts again at 00:00 after 1440.
    char ts[32];
    std::snprintf(ts, sizeof ts, "2025-03-%02d %02d:%02d:00", day, (n / 60) % 24, n % 60);
    return stored(ts, "4624", "Logon Success", "User: user" + std::to_string(n) + " | IP: 10.0.0.1");
}

QStringList texts_of(const std::vector<QLabel*>& labels) {
    QStringList out;
    for (auto* l : labels)
        out << l->text();
    return out;
}

// Searches the whole tree below the widget and returns the first button with exactly this text, or
// null when there is none.
QPushButton* button_in(QWidget* w, const QString& text) {
    for (auto* b : w->findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

// The tab does not hand out its menu, so it is looked for among the visible top-level widgets.
// Hidden menus are passed over, because a closed one can exist for a while before it is deleted.
// Null means that no menu is open.
QMenu* open_menu() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* m = qobject_cast<QMenu*>(w); m != nullptr && m->isVisible())
            return m;
    return nullptr;
}

}  // namespace

// Each test that needs a page makes a Fixture of its own, so no store, scope or recorded dialog
// passes from one test to the next. The usual course is add(), open(), an action on the tab,
// wait() or settled(), and then a look at the cards, the labels and the stored hidden set.
class StorylineTabTest : public QObject {
    Q_OBJECT

    struct Fixture {
        // The order of the members matters: later ones are built from earlier ones and destroyed
        // before them. The folder comes first, as the store path is made from it, and goes last,
        // when nothing uses the store any more.
        TempDir dir;
        std::string db = dir.str("store.db");
        FixedClock clock{from_local_fields(2025, 3, 12, 12, 0, 0)};  // "Previous Week": 2025-03-03 .. 09
        AuditScope scope{clock};
        FakePosixAccounts posix;
        ScriptedPrompter prompter;
        RecordingRunner runner;
        TaskRunner tasks;
        RecordingLauncher launcher;
        DesktopService desktop{launcher, Platform::Linux};
        QWidget window;
        QWidget page;
        // The tab is also a child of page. Being declared last it is deleted first and leaves the
        // page's list of children, so the page does not delete it again.
        std::unique_ptr<StorylineTab> tab;

        // Two system accounts and one ordinary user: the test of the system box relies on daemon
        // and root being told apart from alice.
        Fixture() {
            init_db(db);
            posix.user_list = {{"root", 0, 0, "root", "/root", "/bin/bash"},
                               {"daemon", 1, 1, "daemon", "/usr/sbin", "/usr/sbin/nologin"},
                               {"alice", 1000, 1000, "Alice", "/home/alice", "/bin/bash"}};
        }
        // Writes to the store only. A page that is already open shows the new events after
        // refresh() and wait().
        void add(const std::vector<EventRecord>& events) { store_pass(db, events, {}); }
        // The logons of users 0 .. count - 1 on the first day, one a minute; the page opened.
        StorylineTab& open_with_logons(int count) {
            std::vector<EventRecord> events;
            for (int n = 0; n < count; ++n)
                events.push_back(logon(n));
            add(events);
            return open();
        }
        // Makes the tab, shows the page and returns when the first story is assembled. Hidden
        // filters and events a test wants to see at the start must be stored before this call.
        StorylineTab& open() {
            TabContext context{.db_path = db,
                               .vault_path = dir.str("vault"),
                               .scope = scope,
                               .accounts = {Platform::Linux, &posix, nullptr},
                               .prompter = prompter,
                               .runner = runner,
                               .platform = Platform::Linux,
                               .window = &window,
                               .logo_path = {},
                               .find_tab = {},
                               .tasks = tasks,
                               .desktop = desktop};
            // A fixed size keeps the canvas smaller than fifty cards, which the wheel test needs
            // to have something to scroll.
            page.resize(900, 700);
            tab = std::make_unique<StorylineTab>(&page, context);
            page.show();
            wait();
            return *tab;
        }
        // Turns the event loop until the assembly has landed. On a timeout the failure is recorded
        // and only this helper returns, so the test's later lines still run.
        void wait() { QTRY_VERIFY_WITH_TIMEOUT(!tab->assembling(), 10000); }
        // Returns the labels inside the headings, of the page now shown only, so that texts_of()
        // can read them.
        std::vector<QLabel*> headings() const {
            std::vector<QLabel*> out;
            for (auto* h : tab->item_area()->findChildren<StoryDayHeading*>())
                out.push_back(h->label());
            return out;
        }
        std::vector<StoryCard*> cards() const { return tab->cards(); }
        QStringList sentences() const {
            QStringList out;
            for (auto* c : cards())
                out << c->sentence_text();
            return out;
        }
        // A key that was never stored reads as "<absent>", which keeps it apart from the "[]" that
        // unhiding leaves behind.
        std::string hidden() const { return get_state(db, STORYLINE_HIDDEN_FILTERS_KEY).value_or("<absent>"); }
    };

private slots:
    void an_empty_scope_shows_the_empty_state() {
        Fixture f;
        // March 10 is the Monday after the scope's last day, March 9, so the store has an event
        // but the story has none.
        f.add({logon(1, 10)});  // outside the scope
        auto& tab = f.open();
        QCOMPARE(tab.page_label()->text(), QString("Page 0 of 0"));
        QVERIFY(!tab.prev_button()->isEnabled());
        QVERIFY(!tab.next_button()->isEnabled());
        const auto labels = tab.item_area()->findChildren<QLabel*>();
        // Exactly one label: neither a heading nor a card is left beside the message.
        QCOMPARE(labels.size(), 1);
        QCOMPARE(labels.front()->text(), QString("No events found for this period."));
    }

    void fifty_items_make_one_page_and_fifty_one_make_two() {
        Fixture f;
        auto& tab = f.open_with_logons(50);
        QCOMPARE(tab.page_label()->text(), QString("Page 1 of 1"));
        QCOMPARE(f.cards().size(), 50u);
        QVERIFY(!tab.next_button()->isEnabled());
        QVERIFY(!tab.prev_button()->isEnabled());

        // The fifty-first item, at 00:50, is the one that needs a second page.
        f.add({logon(50)});
        tab.refresh();
        f.wait();
        QCOMPARE(tab.page_label()->text(), QString("Page 1 of 2"));
        QVERIFY(tab.next_button()->isEnabled());
        // No wait is needed after the click: the story is already assembled, and turning a page
        // only builds other cards from it.
        tab.next_button()->click();
        QCOMPARE(tab.page_label()->text(), QString("Page 2 of 2"));
        QCOMPARE(f.cards().size(), 1u);
        QCOMPARE(f.sentences(), QStringList{"User user50 logged in."});
        QVERIFY(tab.prev_button()->isEnabled());
        QVERIFY(!tab.next_button()->isEnabled());
        tab.next_button()->click();  // nothing beyond the last page
        QCOMPARE(tab.page_label()->text(), QString("Page 2 of 2"));
        tab.prev_button()->click();
        QCOMPARE(tab.page_label()->text(), QString("Page 1 of 2"));
    }

    void a_day_across_two_pages_is_headed_on_both() {
        Fixture f;
        std::vector<EventRecord> events;
        for (int n = 0; n < 30; ++n)
            events.push_back(logon(n, 3));
        for (int n = 0; n < 30; ++n)
            events.push_back(logon(n, 4));
        f.add(events);
        auto& tab = f.open();
        // Sixty items with fifty to a page: the first page has all 30 of March 3 and 20 of March
        // 4. The second has the other 10 and repeats their heading.
        QCOMPARE(texts_of(f.headings()), (QStringList{"  Monday, March 03, 2025  ", "  Tuesday, March 04, 2025  "}));
        tab.next_story_page();
        QCOMPARE(texts_of(f.headings()), QStringList{"  Tuesday, March 04, 2025  "});
        QCOMPARE(f.cards().size(), 10u);
    }

    void cards_show_time_icon_plain_sentence_badge_and_strip() {
        Fixture f;
        // The first two events give the same sentence and follow each other, so they become one
        // card with the time of the first, 09:15, and the badge "2". The names look like HTML and
        // must appear as typed.
        f.add({stored("2025-03-03 09:15:00", "4624", "Logon Success", "User: <img src=x> | IP: 1"),
               stored("2025-03-03 09:20:00", "4624", "Logon Success", "User: <img src=x> | IP: 1"),
               stored("2025-03-03 09:30:00", "4625", "Logon Failed", "User: <b>bob</b>")});
        f.open();
        const auto cards = f.cards();
        QCOMPARE(cards.size(), 2u);
        QCOMPARE(cards[0]->time_text(), QString("09:15"));
        QCOMPARE(cards[0]->icon_text(), QString("[+]"));
        QCOMPARE(cards[0]->sentence_text(), QString("User <img src=x> logged in."));
        QCOMPARE(cards[0]->badge_text(), QString("2"));
        QCOMPARE(cards[0]->strip_color(), QColor("#4caf50"));
        QCOMPARE(cards[1]->sentence_text(), QString("User <b>bob</b> failed to log in."));
        QCOMPARE(cards[1]->icon_text(), QString("[X]"));
        // A card of a single event has no number on its badge.
        QCOMPARE(cards[1]->badge_text(), QString());
        QCOMPARE(cards[1]->strip_color(), QColor("#f44336"));

        // A double click opens the item, a right click offers the menu; the strip reacts to neither.
        auto& tab = *f.tab;
        QSignalSpy activated(cards[1], &StoryCard::activated);
        QSignalSpy menu(cards[1], &StoryCard::context_menu_requested);
        // Two pixels from the left edge is inside the coloured strip, 200 is on the card proper.
        // The same gestures are tried at both places, and only the second may send the signals.
        QTest::mouseDClick(cards[1], Qt::LeftButton, {}, QPoint(2, 5));
        QTest::mouseClick(cards[1], Qt::RightButton, {}, QPoint(2, 5));
        QCOMPARE(activated.count(), 0);
        QCOMPARE(menu.count(), 0);
        QTest::mouseDClick(cards[1], Qt::LeftButton, {}, QPoint(200, 5));
        QCOMPARE(activated.count(), 1);
        QVERIFY(settled(tab));  // the item's events are read off the window thread
        QCOMPARE(tab.last_popup()->windowTitle(), QString("Event Details"));
        QTest::mouseClick(cards[1], Qt::RightButton, {}, QPoint(200, 5));
        QCOMPARE(menu.count(), 1);
        QVERIFY(open_menu() != nullptr);
        // Closed here so that the open menu does not stay over the window for the steps that
        // follow.
        open_menu()->close();
        tab.last_popup()->close();
    }

    void the_system_box_drops_system_activity() {
        Fixture f;
        // Of the four, the logons of daemon and of root through cron count as system activity. The
        // failed logon of daemon stays although the account is a system one, and alice's logon
        // stays as an ordinary user's.
        f.add({stored("2025-03-03 09:00:00", "4624", "Logon Success", "User: daemon | Exe: /usr/sbin/x"),
               stored("2025-03-03 09:01:00", "4624", "Logon Success", "User: root | Exe: /usr/sbin/cron"),
               stored("2025-03-03 09:02:00", "4625", "Logon Failed", "User: daemon | Exe: /usr/sbin/x"),
               stored("2025-03-03 09:03:00", "4624", "Logon Success", "User: alice | Exe: /usr/sbin/sshd")});
        auto& tab = f.open();
        QCOMPARE(f.cards().size(), 4u);
        tab.show_system()->setChecked(false);  // runs a new assembly
        f.wait();
        QCOMPARE(f.sentences(), (QStringList{"User daemon failed to log in.", "User alice logged in."}));
    }

    void hiding_through_the_menu_stores_the_signature_and_unhide_brings_all_back() {
        Fixture f;
        f.add({stored("2025-03-03 09:00:00", "4624", "Logon Success", "User: alice"),
               stored("2025-03-03 09:01:00", "4647", "Logoff", "User: alice"),
               stored("2025-03-04 09:00:00", "4624", "Logon Success", "User: alice")});
        // An earlier hide that matches nothing in this scope: it must survive the new one, and no
        // card may be missing because of it.
        set_state(f.db, STORYLINE_HIDDEN_FILTERS_KEY, R"(["6005:System startup."])");
        auto& tab = f.open();
        QCOMPARE(f.cards().size(), 3u);
        tab.next_story_page();  // nothing to turn to
        // The signal is sent directly, as the mouse way to it is covered by the test of the cards.
        emit f.cards()[0]->context_menu_requested(QPoint(10, 10));
        QMenu* menu = open_menu();
        QVERIFY(menu != nullptr);
        QVERIFY(!menu->isTearOffEnabled());
        QStringList entries;
        for (auto* a : menu->actions())
            entries << a->text();
        QCOMPARE(entries, (QStringList{"Hide Similar Events", "Unhide All Events"}));
        // trigger() runs the action without closing the menu, unlike a click by the user, so the
        // menu is closed by hand.
        menu->actions()[0]->trigger();
        menu->close();
        f.wait();
        // Both days' logons are gone; the earlier hide is kept.
        QCOMPARE(f.sentences(), QStringList{"User alice logged off."});
        // Compared as parsed JSON, so spacing does not matter, while the order does: the earlier
        // signature first, the new one after it. A signature is the event id, a colon and the
        // card's sentence, which is why one hide takes the logons of both days.
        QCOMPARE(nlohmann::json::parse(f.hidden()),
                 nlohmann::json::parse(R"(["6005:System startup.", "4624:User alice logged in."])"));

        tab.unhide_all_events();
        f.wait();
        // Unhiding empties the whole set, including the signature stored before the page was
        // opened.
        QCOMPARE(f.hidden(), std::string("[]"));
        QCOMPARE(f.cards().size(), 3u);
        QCOMPARE(tab.story_page(), 1u);
        QVERIFY(f.prompter.calls.empty());
    }

    void a_stored_set_that_does_not_read_is_kept_and_the_failure_shown() {
        Fixture f;
        f.add({stored("2025-03-03 09:00:00", "4624", "Logon Success", "User: alice")});
        // The text breaks off and is no valid JSON. The page opens with nothing hidden.
        set_state(f.db, STORYLINE_HIDDEN_FILTERS_KEY, "[\"4647:x\", broken");
        auto& tab = f.open();  // the load fails: nothing is hidden
        QCOMPARE(f.cards().size(), 1u);
        tab.hide_similar_events(tab.story()->item(0));
        f.wait();
        // Compared as raw text because it cannot be parsed. Writing the new signature over it
        // would have lost the "4647:x" that is still readable to a person.
        QCOMPARE(f.hidden(), std::string("[\"4647:x\", broken"));
        QCOMPARE(f.cards().size(), 1u);  // still visible, as the auditor is told
        QCOMPARE(f.prompter.calls.size(), 1u);
        QCOMPARE(f.prompter.calls[0].kind, QString("error"));
        QVERIFY(f.prompter.calls[0].text.startsWith("Failed to save hidden filters: "));
    }

    void a_store_that_cannot_be_written_shows_the_failed_clear() {
        Fixture f;
        f.add({stored("2025-03-03 09:00:00", "4624", "Logon Success", "User: alice")});
        set_state(f.db, STORYLINE_HIDDEN_FILTERS_KEY, R"(["4624:User alice logged in."])");
        auto& tab = f.open();
        QCOMPARE(f.cards().size(), 0u);
        // The file is made read-only after the page has opened, so the load succeeds and only the
        // later write fails.
        ReadOnlyFile lock(f.db);
        // Where the file cannot be made read-only the write would succeed and the test would prove
        // nothing, so it is skipped.
        if (!lock.ok())
            QSKIP("cannot make the file read-only here");
        tab.unhide_all_events();
        f.wait();
        // The file is given back before the checks read the store again.
        lock.release();
        QCOMPARE(f.prompter.calls.size(), 1u);
        QVERIFY(f.prompter.calls[0].text.startsWith("Failed to clear hidden filters: "));
        QCOMPARE(f.hidden(), std::string(R"(["4624:User alice logged in."])"));
        QCOMPARE(tab.page_label()->text(), QString("Page 0 of 0"));  // still hidden
    }

    void popups_show_one_event_or_the_blocks_of_a_group_and_keep_their_copies() {
        Fixture f;
        // The logoff stands alone. The two logons differ in their addresses but give the same
        // sentence, so they form one item of two events.
        f.add({stored("2025-03-03 09:00:00", "4647", "Logoff", "User: alice | Session: 1"),
               stored("2025-03-03 09:10:00", "4624", "Logon Success", "User: alice | IP: 10.0.0.1"),
               stored("2025-03-03 09:11:00", "4624", "Logon Success", "User: alice | IP: 10.0.0.2, x")});
        auto& tab = f.open();
        emit f.cards()[0]->activated();
        QVERIFY(settled(tab));
        DetailPopup* single = tab.last_popup();
        QVERIFY(single != nullptr);
        QCOMPARE(single->windowTitle(), QString("Event Details"));
        QCOMPARE(single->body()->toPlainText(), QString("User: alice | Session: 1"));
        QStringList header;
        for (auto* l : single->header_panel()->findChildren<QLabel*>())
            header << l->text();
        QCOMPARE(header,
                 (QStringList{"Timestamp:", "2025-03-03 09:00:00", "Event ID:", "4647", "Category:", "Logoff"}));

        emit f.cards()[1]->activated();

        QVERIFY(settled(tab));
        // A QPointer becomes null when the popup is deleted, which is how the test later sees that
        // the button closed it.
        QPointer<DetailPopup> group = tab.last_popup();
        QCOMPARE(group->windowTitle(), QString("Grouped Events (2)"));
        const QString dashes(40, '-');
        const QString body = "[2025-03-03 09:10:00] Event ID: 4624\nUser: alice \n IP: 10.0.0.1\n" + dashes + "\n" +
                             "[2025-03-03 09:11:00] Event ID: 4624\nUser: alice \n IP: 10.0.0.2\nx\n" + dashes + "\n";
        QCOMPARE(group->body()->toPlainText(), body);
        header.clear();
        for (auto* l : group->header_panel()->findChildren<QLabel*>())
            header << l->text();
        QCOMPARE(header, (QStringList{"Event Summary:", "User alice logged in.", "Occurrence Count:", "2",
                                      "Date:", "Monday, March 03, 2025"}));

        // Rebuilt twice meanwhile, the popup still holds its own item.
        tab.refresh();
        f.wait();
        tab.refresh();
        f.wait();
        QCOMPARE(group->body()->toPlainText(), body);
        // Hides by the item the popup holds, not by a position in the story, which has been
        // assembled anew since the popup opened.
        button_in(group, "Hide Similar Events")->click();
        f.wait();
        QVERIFY(group.isNull());  // closed after the button
        QCOMPARE(f.hidden(), std::string(R"(["4624:User alice logged in."])"));
        QCOMPARE(f.sentences(), QStringList{"User alice logged off."});
        single->close();
    }

    void a_huge_group_shows_its_first_blocks_and_counts_the_rest() {
        Fixture f;
        std::vector<EventRecord> events;
        // Equal in every field, time included, and still counted one by one: nothing is dropped as
        // a duplicate, so the badge shows 620.
        for (int i = 0; i < 620; ++i)
            events.push_back(stored("2025-03-05 10:00:00", "4624", "Logon Success", "User: bob"));
        f.add(events);
        auto& tab = f.open();
        QCOMPARE(f.cards().size(), 1u);
        QCOMPARE(f.cards()[0]->badge_text(), QString("620"));
        emit f.cards()[0]->activated();
        QVERIFY(settled(tab));
        const QString body = tab.last_popup()->body()->toPlainText();
        // The text stops after 500 blocks and the last line counts the others, 620 - 500 = 120.
        // The title still gives the full number.
        QCOMPARE(body.count("] Event ID: 4624"), 500);
        QVERIFY(body.endsWith(QString::fromUtf8("\u2026 and 120 more\n")));
        QCOMPARE(tab.last_popup()->windowTitle(), QString("Grouped Events (620)"));
    }

    void a_change_of_scope_reloads_the_story() {
        Fixture f;
        // One event on each side of the change: March 3 is in the previous week only, March 11 in
        // the present week only.
        f.add({logon(1, 3), stored("2025-03-11 08:00:00", "6005", "System Startup", "")});
        auto& tab = f.open();
        QCOMPARE(f.sentences(), QStringList{"User user1 logged in."});
        f.scope.set_name(SCOPE_PRESENT_WEEK);  // 2025-03-10 .. now
        tab.refresh();
        f.wait();
        QCOMPARE(f.sentences(), QStringList{"System startup."});
        QCOMPARE(texts_of(f.headings()), QStringList{"  Tuesday, March 11, 2025  "});
    }

    void a_store_that_fails_shows_the_error_in_red() {
        Fixture f;
        f.add({logon(1)});
        auto& tab = f.open();
        QCOMPARE(tab.page_label()->text(), QString("Page 1 of 1"));
        // The connection is a temporary that closes at the end of the line. With the table gone,
        // the next assembly fails in its query.
        Connection(f.db).exec("DROP TABLE audit_events");
        tab.refresh();
        f.wait();
        const auto labels = tab.item_area()->findChildren<QLabel*>();
        QCOMPARE(labels.size(), 1);
        QVERIFY(labels.front()->text().startsWith("Error generating storyline: "));
        // The theme is applied before the colour is read, so the check shows that the red holds
        // against the console's style sheet.
        apply_console_theme();
        QCOMPARE(text_colour(labels.front()), QColor("red"));
        QCOMPARE(tab.page_label()->text(), QString("Page 1 of 1"));  // kept
    }

    void the_day_list_counts_each_day_and_jumps_to_its_first_page() {
        Fixture f;
        std::vector<EventRecord> events;
        for (int n = 0; n < 60; ++n)
            events.push_back(logon(n, 3));
        for (int n = 0; n < 30; ++n)
            events.push_back(logon(n, 4));
        // These merge, so the story has 60 + 30 + 1 = 91 items on two pages, while the day list
        // counts events and shows 3 for this day.
        for (int k = 0; k < 3; ++k)  // one sentence three times: one item of three events
            events.push_back(logon(7, 5));
        f.add(events);
        auto& tab = f.open();
        QListWidget* days = tab.day_list();
        QCOMPARE(days->count(), 3);
        QCOMPARE(days->item(0)->text(), QString("Monday, March 03, 2025\n60 events"));
        QCOMPARE(days->item(1)->text(), QString("Tuesday, March 04, 2025\n30 events"));
        QCOMPARE(days->item(2)->text(), QString("Wednesday, March 05, 2025\n3 events"));
        // The visible text has a line break between day and count; the text for a screen reader
        // has a comma there.
        QCOMPARE(days->item(2)->data(Qt::AccessibleTextRole).toString(),
                 QString("Wednesday, March 05, 2025, 3 events"));
        QCOMPARE(days->accessibleName(), QString("Days of the scope"));

        // A click on the second day (items 60 to 89) turns to page 2, where
        // the day starts at its 11th card.
        QTest::mouseClick(days->viewport(), Qt::LeftButton, {}, days->visualItemRect(days->item(1)).center());
        QCOMPARE(tab.page_label()->text(), QString("Page 2 of 2"));
        // Page 2 begins with item 50 and the day with item 60, so its first card has index 10 on
        // the page.
        QCOMPARE(f.sentences()[10], QString("User user0 logged in."));
        QCOMPARE(texts_of(f.headings()), (QStringList{"  Monday, March 03, 2025  ", "  Tuesday, March 04, 2025  ",
                                                      "  Wednesday, March 05, 2025  "}));
        // Enter on the first day goes back to page 1, on the third to page 2.
        days->setFocus();
        days->setCurrentRow(0);
        QTest::keyClick(days, Qt::Key_Return);
        QCOMPARE(tab.story_page(), 1u);
        // The third day is item 90, the last card of page 2.
        days->setCurrentRow(2);
        QTest::keyClick(days, Qt::Key_Return);
        QCOMPARE(tab.story_page(), 2u);
        QCOMPARE(f.sentences().last(), QString("User user7 logged in."));
        QVERIFY(f.cards().back()->hasFocus());  // the day's first card has the keyboard
        QCOMPARE(f.cards().back()->badge_text(), QString("3"));

        // "Go to page": the number typed, within the story's pages.
        QCOMPARE(tab.page_entry()->maximum(), 2);
        tab.page_entry()->setValue(1);
        tab.go_to_page_button()->click();
        QCOMPARE(tab.page_label()->text(), QString("Page 1 of 2"));
        // A number beyond the end leads to the last page, and the entry is set to the page really
        // shown.
        tab.go_to_page(99);
        QCOMPARE(tab.page_label()->text(), QString("Page 2 of 2"));
        QCOMPARE(tab.page_entry()->value(), 2);
    }

    void the_kind_and_user_filters_keep_only_the_rows_asked_for() {
        Fixture f;
        // Five different sentences in a row, so nothing merges and the index in "all" is the order
        // in time. Failed logons are 1 and 4; alice has 0, 2 and 4.
        f.add({stored("2025-03-03 09:00:00", "4624", "Logon Success", "User: alice"),
               stored("2025-03-03 09:01:00", "4625", "Logon Failed", "User: bob"),
               stored("2025-03-03 09:02:00", "4647", "Logoff", "User: alice"),
               stored("2025-03-03 09:03:00", "4624", "Logon Success", "User: bob"),
               stored("2025-03-03 09:04:00", "4625", "Logon Failed", "User: alice")});
        auto& tab = f.open();
        QCOMPARE(f.cards().size(), 5u);
        const QStringList all = f.sentences();

        // findText() gives -1 for a missing entry and 0 is "All kinds", so only a number above 0
        // is a real kind.
        const int failed = tab.kind_filter()->findText("[X] Failed logons");
        QVERIFY(failed > 0);
        tab.kind_filter()->setCurrentIndex(failed);
        // setCurrentIndex() does not send activated(), which Qt keeps for a choice by the user;
        // the test sends it to stand for that choice. The same goes for editingFinished() after
        // setText() below.
        emit tab.kind_filter()->activated(failed);
        f.wait();
        QCOMPARE(f.sentences(), (QStringList{all[1], all[4]}));

        // Kind and user together; the user without regard to case.
        tab.user_filter()->setText("ALICE");
        emit tab.user_filter()->editingFinished();
        f.wait();
        // Both filters must hold: of the failed logons 1 and 4, only 4 is alice's.
        QCOMPARE(f.sentences(), QStringList{all[4]});

        tab.kind_filter()->setCurrentIndex(0);  // "All kinds"
        emit tab.kind_filter()->activated(0);
        f.wait();
        QCOMPARE(f.sentences(), (QStringList{all[0], all[2], all[4]}));
        // The day list counts what the filters leave, 3 of the day's 5 events.
        QCOMPARE(tab.day_list()->item(0)->text(), QString("Monday, March 03, 2025\n3 events"));

        tab.user_filter()->setText("nobody");
        emit tab.user_filter()->editingFinished();
        f.wait();
        QCOMPARE(tab.page_label()->text(), QString("Page 0 of 0"));
        QCOMPARE(tab.day_list()->count(), 0);

        tab.user_filter()->clear();
        emit tab.user_filter()->editingFinished();
        f.wait();
        QCOMPARE(f.sentences(), all);
    }

    void find_jumps_to_the_next_and_previous_card_and_highlights_it() {
        Fixture f;
        auto& tab = f.open_with_logons(120);
        // Looks at the cards of the page now shown, so an empty list means no highlight there and
        // says nothing about other pages.
        auto found_cards = [&] {
            QStringList out;
            for (auto* c : f.cards())
                if (c->found())
                    out << c->sentence_text();
            return out;
        };
        // "user7" is in user7, user70..79 (page 1 and 2); from page 1 it finds user7 first.
        tab.find_entry()->setText("USER7");
        QTest::keyClick(tab.find_entry(), Qt::Key_Return);
        QVERIFY(settled(tab));  // the find runs off the window thread
        QCOMPARE(tab.found_item(), std::optional<std::size_t>(7));
        QCOMPARE(tab.story_page(), 1u);
        QCOMPARE(found_cards(), QStringList{"User user7 logged in."});
        // The status counts from 1 while found_item() counts from 0, so item 7 reads as 8.
        QCOMPARE(tab.find_status()->text(), QString("Item 8 of 120"));
        tab.find_next_button()->click();  // user70: page 2, only it highlighted
        QVERIFY(settled(tab));
        // Item 70 lies on the second page of fifty, so the find also turns the page. The highlight
        // moves with it and does not stay on user7.
        QCOMPARE(tab.found_item(), std::optional<std::size_t>(70));
        QCOMPARE(tab.page_label()->text(), QString("Page 2 of 3"));
        QCOMPARE(found_cards(), QStringList{"User user70 logged in."});
        tab.find_previous_button()->click();
        QVERIFY(settled(tab));
        QCOMPARE(tab.found_item(), std::optional<std::size_t>(7));
        QCOMPARE(tab.story_page(), 1u);
        // Backward from the first match goes round to the last one (user79).
        tab.find_previous_button()->click();
        QVERIFY(settled(tab));
        QCOMPARE(tab.found_item(), std::optional<std::size_t>(79));
        QCOMPARE(tab.story_page(), 2u);
        // Forward past the last one goes round to the first.
        tab.find_next_button()->click();
        QVERIFY(settled(tab));
        QCOMPARE(tab.found_item(), std::optional<std::size_t>(7));

        // Items 100 to 119 make up the third page, so this match is the very last card of the
        // story.
        tab.find_entry()->setText("user119");
        tab.find_next(true);
        QVERIFY(settled(tab));
        QCOMPARE(tab.found_item(), std::optional<std::size_t>(119));
        QCOMPARE(tab.page_label()->text(), QString("Page 3 of 3"));
        QCOMPARE(found_cards(), QStringList{"User user119 logged in."});
        tab.find_entry()->setText("nobody at all");
        tab.find_next(true);
        QVERIFY(settled(tab));
        QCOMPARE(tab.find_status()->text(), QString("Not found"));
        QCOMPARE(tab.found_item(), std::optional<std::size_t>(119));  // the last card found stays
    }

    // A find started over one story and a new assembly begun before it
    // lands: the find is dropped with its story and nothing is highlighted.
    void a_find_is_dropped_with_the_story_it_searched() {
        Fixture f;
        auto& tab = f.open_with_logons(120);
        tab.find_entry()->setText("user119");
        tab.find_next(true);
        // Called with no turn of the event loop after find_next(), so the find cannot have
        // delivered its result yet when the new assembly begins.
        tab.refresh();
        QVERIFY(settled(tab));
        // No item is found, and the page has not jumped to page 3, where the match would be.
        QCOMPARE(tab.found_item(), std::optional<std::size_t>());
        QCOMPARE(tab.story_page(), 1u);
        for (auto* c : f.cards())
            QVERIFY(!c->found());
        // Over the new story the same find lands.
        tab.find_next(true);
        QVERIFY(settled(tab));
        QCOMPARE(tab.found_item(), std::optional<std::size_t>(119));
    }

    void the_hidden_line_counts_the_hidden_kinds_and_names_failed_logons() {
        Fixture f;
        f.add({stored("2025-03-03 09:00:00", "4624", "Logon Success", "User: alice"),
               stored("2025-03-03 09:01:00", "4625", "Logon Failed", "User: bob"),
               stored("2025-03-03 09:02:00", "4647", "Logoff", "User: alice")});
        auto& tab = f.open();
        // Asked relative to the page, so the answer is about the line itself and not about whether
        // the window is on screen.
        QVERIFY(!tab.hidden_label()->isVisibleTo(&f.page));
        QVERIFY(tab.hidden_label()->text().isEmpty());

        tab.hide_similar_events(tab.story()->item(0));
        f.wait();
        QVERIFY(tab.hidden_label()->isVisibleTo(&f.page));
        QCOMPARE(tab.hidden_label()->text(), QString("1 kind of events is hidden."));
        QCOMPARE(f.cards().size(), 2u);

        // Item 0 is another one now: with alice's logon hidden, the story was assembled again and
        // begins with bob's failed logon.
        tab.hide_similar_events(tab.story()->item(0));  // the failed logon
        f.wait();
        QCOMPARE(tab.hidden_label()->text(),
                 QString("2 kinds of events are hidden. Failed logons (4625) are among them."));
        QCOMPARE(tab.hidden_label()->accessibleName(), tab.hidden_label()->text());
        QCOMPARE(f.cards().size(), 1u);

        // Hidden in an earlier console run, the failed logons alone.
        set_state(f.db, STORYLINE_HIDDEN_FILTERS_KEY, R"(["4625:a", "4625:b", "4625:c"])");
        tab.refresh();
        f.wait();
        QCOMPARE(tab.hidden_label()->text(),
                 QString("3 kinds of events are hidden. All of them are failed logons (4625)."));

        tab.show_hidden_button()->click();
        f.wait();
        // The button does the same as unhide_all_events(): the stored set becomes empty and the
        // three events return.
        QCOMPARE(f.hidden(), std::string("[]"));
        QVERIFY(!tab.hidden_label()->isVisibleTo(&f.page));
        QCOMPARE(f.cards().size(), 3u);
    }

    void cards_take_the_keyboard_arrows_enter_escape_and_the_menu_key() {
        Fixture f;
        // Fifty cards on the first page and two on the second, so the keys can be tried across the
        // turn of a page.
        auto& tab = f.open_with_logons(52);
        f.page.activateWindow();
        // These pointers are good for the first page only. Turning a page builds new cards, so the
        // steps after that call f.cards() again.
        auto cards = f.cards();
        QCOMPARE(cards[0]->focusPolicy(), Qt::StrongFocus);
        cards[0]->setFocus();
        QTRY_VERIFY(cards[0]->hasFocus());
        QTest::keyClick(cards[0], Qt::Key_Down);
        QVERIFY(cards[1]->hasFocus());
        QTest::keyClick(cards[1], Qt::Key_Up);
        QVERIFY(cards[0]->hasFocus());
        QTest::keyClick(cards[0], Qt::Key_Up);  // nothing before the first
        QVERIFY(cards[0]->hasFocus());
        // Tab: from the day list through the cards in order, then the page row.
        tab.day_list()->setFocus();
        QTest::keyClick(tab.day_list(), Qt::Key_Tab);
        QVERIFY(cards[0]->hasFocus());
        QTest::keyClick(cards[0], Qt::Key_Tab);
        QVERIFY(cards[1]->hasFocus());
        // Tab from the last card leaves the cards for the page row; it does not turn the page as
        // Down does.
        cards.back()->setFocus();
        QTest::keyClick(cards.back(), Qt::Key_Tab);  // "< Previous" is off on page 1
        QVERIFY(tab.next_button()->hasFocus());
        cards[0]->setFocus();
        // End goes to the last card of the page, index 49, and not to the last item of the story.
        QTest::keyClick(cards[0], Qt::Key_End);
        QVERIFY(f.cards()[49]->hasFocus());
        // Down from the last card of the page turns the page.
        QTest::keyClick(f.cards()[49], Qt::Key_Down);
        QCOMPARE(tab.story_page(), 2u);
        // The keyboard focus goes along with the turn: forward to the first card of the new page,
        // and with Up back to the last card of the one before.
        QVERIFY(f.cards()[0]->hasFocus());
        QTest::keyClick(f.cards()[0], Qt::Key_Up);
        QCOMPARE(tab.story_page(), 1u);
        QVERIFY(f.cards()[49]->hasFocus());

        // Enter opens the item, Escape closes its popup.
        QTest::keyClick(f.cards()[49], Qt::Key_Return);
        // The item's events are read off the window thread, so the popup comes some time after the
        // key; until then last_popup() is null.
        QTRY_VERIFY(tab.last_popup() != nullptr);
        QCOMPARE(tab.last_popup()->windowTitle(), QString("Event Details"));
        QVERIFY(tab.last_popup()->body()->toPlainText().contains("user49"));
        QPointer<DetailPopup> popup = tab.last_popup();
        // The popup has to be on screen before it is sent a key.
        QVERIFY(QTest::qWaitForWindowExposed(popup));
        // Sent to the text box inside, so Escape has to close the popup from there too and not get
        // lost in the text.
        QTest::keyClick(popup->body(), Qt::Key_Escape);
        QTRY_VERIFY(popup.isNull());

        // The Menu key and Shift+F10 open the card's menu.
        for (const auto& [key, modifiers] : std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>>{
                 {Qt::Key_Menu, Qt::NoModifier}, {Qt::Key_F10, Qt::ShiftModifier}}) {
            QTest::keyClick(f.cards()[3], key, modifiers);
            // Looked up right after the key with no wait: the menu is shown without blocking, or
            // the test would not get this far.
            QMenu* menu = open_menu();
            QVERIFY(menu != nullptr);
            QCOMPARE(menu->actions()[0]->text(), QString("Hide Similar Events"));
            menu->close();
            // Waits until the first menu is gone. Otherwise the second round could find it and
            // pass without its own key having opened anything.
            QTRY_VERIFY(open_menu() == nullptr);
        }
    }

    void cards_and_controls_have_accessible_names() {
        Fixture f;
        f.add({stored("2025-03-03 09:15:00", "4624", "Logon Success", "User: alice"),
               stored("2025-03-03 09:20:00", "4624", "Logon Success", "User: alice")});
        auto& tab = f.open();
        QCOMPARE(f.cards().size(), 1u);
        // The name of a card is its time and its sentence. The number of events is left to the
        // description, checked below.
        const std::vector<std::pair<QWidget*, QString>> names = {
            {f.cards()[0], "09:15, User alice logged in."}, {tab.find_entry(), "Find in storyline"},
            {tab.kind_filter(), "Filter by kind"},          {tab.user_filter(), "Filter by user"},
            {tab.day_list(), "Days of the scope"},          {tab.page_entry(), "Page number"},
            {tab.prev_button(), "Previous page"},           {tab.next_button(), "Next page"},
        };
        for (const auto& [widget, name] : names)
            QCOMPARE(widget->accessibleName(), name);
        QVERIFY(f.cards()[0]->accessibleDescription().startsWith("2 events"));
        // The cast is there because QCOMPARE wants the same type on both sides.
        QCOMPARE(tab.search_box(), static_cast<QWidget*>(tab.find_entry()));
    }

    void wheel_units_follow_the_platform() {
        // On Windows the angle is divided by 120 and the rest is cut off towards zero, with the
        // sign turned: 240 gives -2, -360 gives 3, and both 60 and -119 give 0. On Linux only the
        // direction counts, so -15 gives a full unit just as a whole notch does.
        QCOMPARE(story_wheel_units(Platform::Windows, 240), -2);
        QCOMPARE(story_wheel_units(Platform::Windows, 120), -1);
        QCOMPARE(story_wheel_units(Platform::Windows, 60), 0);
        QCOMPARE(story_wheel_units(Platform::Windows, -119), 0);
        QCOMPARE(story_wheel_units(Platform::Windows, -360), 3);
        QCOMPARE(story_wheel_units(Platform::Linux, 120), -1);
        QCOMPARE(story_wheel_units(Platform::Linux, -15), 1);
        QCOMPARE(story_wheel_units(Platform::Linux, 0), 0);
        // Pages are rounded up: 50 items fill one, the fifty-first opens the second, and no items
        // give no page.
        QCOMPARE(story_page_count(0), 0u);
        QCOMPARE(story_page_count(50), 1u);
        QCOMPARE(story_page_count(51), 2u);
    }

    void the_wheel_scrolls_the_canvas_only_while_the_pointer_is_over_it() {
        Fixture f;
        auto& tab = f.open_with_logons(50);
        QScrollBar* bar = tab.canvas()->verticalScrollBar();
        // The scroll range exists only after the cards have been laid out; before that every
        // setValue() would stay at 0.
        QTRY_VERIFY(bar->maximum() > 0);
        QWidget* card_text = f.cards()[3];
        QLabel* outside = tab.page_label();  // below the canvas
        // Builds a wheel event at a point in the target and sends it at once, so the bar can be
        // read on the next line. A negative delta turns the wheel towards the user, which scrolls
        // down.
        auto wheel = [&](QWidget* target, int delta) {
            QWheelEvent e(QPointF(5, 5), target->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(target, &e);
        };
        bar->setValue(0);
        // One unit is a tenth of the visible height. It is computed from the viewport, because the
        // layout decides its height and not the test.
        const int unit = tab.canvas()->viewport()->height() / 10;
        // No real pointer moves here, so entering and leaving the canvas are played by sending the
        // two events to the viewport.
        QEvent enter(QEvent::Enter);
        QApplication::sendEvent(tab.canvas()->viewport(), &enter);
        // While the pointer is over the canvas every wheel event of the
        // application scrolls it by one unit a notch.
        wheel(outside, -120);
        QCOMPARE(bar->value(), unit);
        wheel(card_text, -120);
        QCOMPARE(bar->value(), 2 * unit);
        wheel(card_text, 120);
        QCOMPARE(bar->value(), unit);
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(tab.canvas()->viewport(), &leave);
        wheel(outside, -120);
        // After the leave event the same wheel turn that scrolled before has no effect, and the
        // bar stays where the last step put it.
        QCOMPARE(bar->value(), unit);
    }
};

QTEST_MAIN(StorylineTabTest)
#include "test_storyline_tab.moc"
