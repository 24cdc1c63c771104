// The one theme: the contrast rule itself, every text colour of the theme
// on the surfaces it is drawn on (WCAG AA, 4.5:1), and the application
// palette that reaches what the style sheet does not: text fields, menus,
// lists and disabled text.
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

#include "widgets/theme.h"

using namespace ombrel;

class ThemeTest : public QObject {
    Q_OBJECT

private slots:
    void the_contrast_rule() {
        QCOMPARE(theme::contrast_ratio(Qt::black, Qt::white), 21.0);
        QCOMPARE(theme::contrast_ratio(Qt::white, Qt::white), 1.0);
        QCOMPARE(theme::contrast_ratio(QColor("#777777"), Qt::white),
                 theme::contrast_ratio(Qt::white, QColor("#777777")));
        // The old greyed text and storyline times, below AA.
        QVERIFY(theme::contrast_ratio(QColor("#888888"), QColor(theme::TABLE_BG)) < 4.5);
        QVERIFY(theme::contrast_ratio(QColor("#888888"), QColor(theme::PANEL)) < 4.5);
    }

    void text_colours_are_readable_on_their_surfaces_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("surface");
        const auto row = [](const char* name, const char* text, const char* surface) {
            QTest::newRow(name) << QString(text) << QString(surface);
        };
        row("text on the window", theme::FG, theme::BG);
        row("text on panels", theme::FG, theme::PANEL);
        row("table rows", theme::TABLE_FG, theme::TABLE_BG);
        row("table headings", theme::TABLE_FG, theme::HEADING_BG);
        row("text boxes", theme::TEXT_BOX_FG, theme::TEXT_BOX_BG);
        row("buttons", theme::WHITE, theme::ACCENT);
        row("storyline times", theme::MUTED, theme::PANEL);
        row("greyed text on the window", theme::MUTED, theme::BG);
        row("disabled accounts", theme::TAG_DISABLED, theme::TABLE_BG);
        row("locked accounts", theme::TAG_LOCKED, theme::TABLE_BG);
        row("passwords that never expire", theme::TAG_NOEXPIRE, theme::TABLE_BG);
        row("captions", theme::CAPTION, theme::BG);
        row("day headings", theme::STORY_HEADING, theme::BG);
        row("count badges", theme::STORY_BADGE_FG, theme::STORY_BADGE_BG);
    }
    void text_colours_are_readable_on_their_surfaces() {
        QFETCH(QString, text);
        QFETCH(QString, surface);
        const double ratio = theme::contrast_ratio(QColor(text), QColor(surface));
        QVERIFY2(ratio >= 4.5, qPrintable(QString("%1 on %2: %3:1").arg(text, surface).arg(ratio)));
    }

    void the_palette_reaches_fields_menus_and_disabled_controls() {
        theme::apply(*qApp);
        const QPalette p = QApplication::palette();
        for (const auto group : {QPalette::Active, QPalette::Inactive}) {
            QVERIFY(theme::contrast_ratio(p.color(group, QPalette::Text), p.color(group, QPalette::Base)) >= 4.5);
            QVERIFY(theme::contrast_ratio(p.color(group, QPalette::WindowText), p.color(group, QPalette::Window)) >=
                    4.5);
            QVERIFY(theme::contrast_ratio(p.color(group, QPalette::ButtonText), p.color(group, QPalette::Button)) >=
                    4.5);
            QVERIFY(theme::contrast_ratio(p.color(group, QPalette::HighlightedText),
                                          p.color(group, QPalette::Highlight)) >= 4.5);
        }
        // Disabled text is greyed, unlike enabled text, on the same surfaces.
        QVERIFY(p.color(QPalette::Disabled, QPalette::ButtonText) != p.color(QPalette::Active, QPalette::ButtonText));
        QCOMPARE(p.color(QPalette::Disabled, QPalette::Button), p.color(QPalette::Active, QPalette::Button));

        // A text field, a multi-line box and a menu built after the theme take its colours.
        QPlainTextEdit notes;
        notes.ensurePolished();
        QVERIFY(theme::contrast_ratio(notes.palette().color(QPalette::Text), notes.palette().color(QPalette::Base)) >=
                4.5);
        QMenu menu;
        menu.addAction("Hide Similar Events");
        menu.ensurePolished();
        QVERIFY(theme::contrast_ratio(menu.palette().color(QPalette::WindowText),
                                      menu.palette().color(QPalette::Window)) >= 4.5);
        // A disabled button looks disabled: its text is not the enabled text.
        QPushButton on("Generate PDF Report");
        QPushButton off("Generate PDF Report");
        off.setEnabled(false);
        on.ensurePolished();
        off.ensurePolished();
        QVERIFY(off.palette().color(QPalette::Disabled, QPalette::ButtonText) !=
                on.palette().color(QPalette::Active, QPalette::ButtonText));
    }
};

QTEST_MAIN(ThemeTest)
#include "test_theme.moc"
