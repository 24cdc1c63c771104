// The detail popup: one entry of a console list in full. A header of labelled
// values, the whole text in a read-only scrolling box and, for a storyline
// item, the two hide buttons. Not modal; every call opens a window of its own.
// Escape closes it; the text box has the keyboard first, so the arrows and
// the page keys scroll it.
#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QPlainTextEdit;

namespace ombrel {

using InfoList = std::vector<std::pair<QString, QString>>;

// What the storyline hands along with an item: the actions of its two
// buttons. Each runs and then the popup closes.
struct StoryItemActions {
    std::function<void()> hide_similar_events;
    std::function<void()> unhide_all_events;
};

class DetailPopup final : public QWidget {
    Q_OBJECT
public:
    DetailPopup(QWidget* parent, const QString& title, const InfoList& info_list, const QString& full_details,
                std::optional<StoryItemActions> item);

    QWidget* header_panel() const { return header_; }
    QPlainTextEdit* body() const { return body_; }
    QWidget* button_row() const { return buttons_; }  // null without an item

private:
    QWidget* header_ = nullptr;
    QPlainTextEdit* body_ = nullptr;
    QWidget* buttons_ = nullptr;
    std::optional<StoryItemActions> item_;
};

// Opens a popup over parent and returns at once. The popup deletes itself
// when closed.
DetailPopup* show_detail_popup(QWidget* parent, const QString& title, const InfoList& info_list,
                               const QString& full_details, std::optional<StoryItemActions> item = std::nullopt);

}  // namespace ombrel
