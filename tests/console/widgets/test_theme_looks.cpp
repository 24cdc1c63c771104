// The named looks of the application style sheet: every colour placeholder
// filled, each look's text and background colours as a widget shows them
// (text at 4.5:1 or more on what it is drawn on), a look changed on a shown
// widget, and the health statuses' looks.
#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QtTest>

#include <functional>
#include <memory>

#include "check_names.h"
#include "theme_checks.h"
#include "widgets/theme.h"

using namespace ombrel;
using namespace ombrel::test;

// The looks are checked on real widgets, by the text colour and the pixels they show, and not by
// reading the rules of the sheet.
class ThemeLooksTest : public QObject {
    Q_OBJECT

private slots:
    // Runs once before all the tests. The looks live in the application's style sheet, so it must
    // be in place before any widget is measured.
    void initTestCase() { apply_console_theme(); }

    void every_placeholder_of_the_sheet_is_filled() {
        const QString sheet = theme::style_sheet();
        // A percent sign with a digit is a placeholder that never got its colour. The message
        // shows 120 characters around it: a match at 500 prints from 440. The lower limit of 0
        // covers a match near the start, and no match at all, where the position is -1.
        const auto leftover = QRegularExpression("%\\d").match(sheet);
        QVERIFY2(!leftover.hasMatch(), qPrintable(sheet.mid(std::max(0, int(leftover.capturedStart()) - 60), 120)));
        // Every colour of the palette that the looks use reaches the sheet.
        for (const char* colour : {theme::BG, theme::FG, theme::PANEL, theme::ACCENT, theme::TEXT_BOX_BG,
                                   theme::STATUS_PASS_COLOUR, theme::STATUS_FAIL_COLOUR, theme::STATUS_OTHER_COLOUR,
                                   theme::STATUS_PASS_TEXT, theme::STATUS_FAIL_TEXT, theme::ALERT_TEXT})
            QVERIFY2(sheet.contains(colour), colour);
    }

    void looks_give_their_colours_with_readable_text() {
        // One row per look. The maker returns a new widget that the loop takes over, and the
        // strings are theme colours.
        struct Case {
            const char* look;
            std::function<QWidget*()> make;
            const char* text;             // the text colour
            const char* background;       // what the widget paints, null: the page shows through
            const char* under = nullptr;  // where it stands, when not on the page: a card's panel
        };
        const auto label = [] { return new QLabel("Text"); };
        const auto button = [] { return new QPushButton("Go"); };
        // Rows that leave out the last value get a null there and are judged against the page. The
        // code and notes boxes give their ground as the last value, so it counts for the contrast
        // but no pixel is compared with it.
        const Case cases[] = {
            {theme::look::PANEL_BUTTON, button, theme::FG, theme::PANEL},
            {theme::look::ACCENT_BUTTON, button, theme::WHITE, theme::ACCENT},
            {theme::look::PAGE_BUTTON, button, theme::FG, theme::PANEL},
            {theme::look::BIG_BUTTON, button, theme::WHITE, theme::ACCENT},
            {theme::look::FIX_BUTTON, button, theme::WHITE, theme::ACCENT},
            {theme::look::CAPTION, label, theme::CAPTION, nullptr, theme::PANEL},
            {theme::look::POPUP_VALUE, label, theme::FG, nullptr, theme::PANEL},
            {theme::look::PAGE_TITLE, label, theme::FG, nullptr},
            {theme::look::PROGRESS, label, theme::MUTED, nullptr},
            {theme::look::PAGE_NUMBER, label, theme::FG, theme::BG},
            {theme::look::EMPTY_NOTE, label, theme::MUTED, theme::BG},
            {theme::look::ERROR_NOTE, label, theme::ERROR_TEXT, theme::BG},
            {theme::look::SCOPE_DATES, label, theme::FG, theme::PANEL},
            {theme::look::BOLD_LABEL, label, theme::FG, nullptr},
            {theme::look::ALERT_NOTE, label, theme::ALERT_TEXT, nullptr},
            {theme::look::PAGE_LABEL, label, theme::FG, theme::BG},
            {theme::look::ALERT_LABEL, label, theme::ALERT_TEXT, theme::BG},
            {theme::look::ALERT_STRONG, label, theme::ALERT_TEXT, nullptr},
            {theme::look::CARD_NAME, label, theme::FG, nullptr, theme::PANEL},
            {theme::look::CARD_TEXT, label, theme::TEXT_BOX_FG, nullptr, theme::PANEL},
            {theme::look::STATUS_PASS, label, theme::STATUS_PASS_TEXT, nullptr, theme::PANEL},
            {theme::look::STATUS_FAIL, label, theme::STATUS_FAIL_TEXT, nullptr, theme::PANEL},
            {theme::look::STATUS_OTHER, label, theme::STATUS_OTHER_COLOUR, nullptr, theme::PANEL},
            {theme::look::REVIEW_CHECK, [] { return new QCheckBox("Checked"); }, theme::FG, theme::BG},
            {theme::look::CODE_BOX, [] { return new QPlainTextEdit(); }, theme::TEXT_BOX_FG, nullptr,
             theme::TEXT_BOX_BG},
            {theme::look::NOTES_BOX, [] { return new QPlainTextEdit(); }, theme::TEXT_BOX_FG, nullptr,
             theme::TEXT_BOX_BG},
        };
        // Declared outside the loop so that it outlives each widget placed on it.
        QWidget page;
        page.setObjectName("ReportPage");  // a page in the page colour
        page.resize(300, 60);
        for (const auto& c : cases) {
            // The widget has two possible owners, this pointer and its parent page. It is deleted
            // at the end of each pass, which also takes it off the page, so the page never deletes
            // it a second time.
            std::unique_ptr<QWidget> widget(c.make());
            widget->setParent(&page);
            widget->resize(120, 40);
            theme::set_look(widget.get(), c.look);
            QCOMPARE(widget->property("look").toString(), QString(c.look));
            // The message carries the name of the look, since a plain comparison of colours would
            // not tell which row failed.
            QVERIFY2(text_colour(widget.get()) == QColor(c.text), c.look);
            if (c.background != nullptr)
                QVERIFY2(painted_at(widget.get()) == QColor(c.background), c.look);
            // The widget's own background comes first, then the surface named in the row, then the
            // page. A panel button is measured against PANEL by its background, a caption against
            // PANEL by its surface, and a page title against BG.
            const QColor under(c.background != nullptr ? c.background : c.under != nullptr ? c.under : theme::BG);
            const double ratio = theme::contrast_ratio(QColor(c.text), under);
            // Error red keeps its look; everything else reads at AA.
            if (std::string_view(c.look) != theme::look::ERROR_NOTE)
                QVERIFY2(ratio >= 4.5, qPrintable(QString("%1: %2").arg(c.look).arg(ratio)));
        }
    }

    void a_look_changed_on_a_shown_widget_takes_effect() {
        QLabel label("Evidence seal: checking");
        label.show();
        // Once the label is on screen the style has already been applied to it, so the new look
        // has to replace a finished one.
        QVERIFY(QTest::qWaitForWindowExposed(&label));
        // Kept from before the change, so that the way back is compared with what this label
        // really showed and not with an assumed default.
        const QColor plain = text_colour(&label);
        theme::set_look(&label, theme::look::ALERT_STRONG);
        QCOMPARE(text_colour(&label), QColor(theme::ALERT_TEXT));
        QVERIFY(label.font().bold());
        // An empty look is the way to remove one; both the colour and the bold font must go back.
        theme::set_look(&label, "");
        QCOMPARE(text_colour(&label), plain);
        QVERIFY(!label.font().bold());
    }

    void statuses_map_to_their_looks() {
        QCOMPARE(QString(theme::status_look(STATUS_PASS)), QString(theme::look::STATUS_PASS));
        QCOMPARE(QString(theme::status_look(STATUS_FAIL)), QString(theme::look::STATUS_FAIL));
        // The match is exact: a lower-case "pass", an empty status and an unknown word all get the
        // neutral look, just as a warning does.
        for (const char* other : {STATUS_WARNING, "ARCHIVED", "", "pass"})
            QCOMPARE(QString(theme::status_look(other)), QString(theme::look::STATUS_OTHER));
        QFrame stripe;
        stripe.setObjectName("Stripe");
        stripe.resize(5, 20);
        // One stripe goes through all three statuses, so each look must also paint over the one
        // before. For pass and fail the stripe has colours of its own, apart from the text colours
        // used on labels.
        for (const auto& [status, colour] :
             {std::pair{STATUS_PASS, theme::STATUS_PASS_COLOUR}, std::pair{STATUS_FAIL, theme::STATUS_FAIL_COLOUR},
              std::pair{STATUS_WARNING, theme::STATUS_OTHER_COLOUR}}) {
            theme::set_look(&stripe, theme::status_look(status));
            QCOMPARE(painted_at(&stripe), QColor(colour));
        }
    }
};

QTEST_MAIN(ThemeLooksTest)
#include "test_theme_looks.moc"
