// Every message box, question and file dialog of the console goes through a
// Prompter, so tests can answer them. Texts are always shown as plain text.
#pragma once

#include <QString>

class QWidget;

namespace ombrel {

class Prompter {
public:
    virtual ~Prompter() = default;
    virtual void show_error(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void show_warning(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void show_info(QWidget* parent, const QString& title, const QString& text) = 0;
    // A Yes/No question; true for Yes.
    virtual bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) = 0;
    // An OK/Cancel question; true for OK. Closing the box is Cancel.
    virtual bool ask_ok_cancel(QWidget* parent, const QString& title, const QString& text) = 0;
    // A file-save dialog; the empty text when cancelled.
    virtual QString ask_save_path(QWidget* parent, const QString& title, const QString& suggested_name,
                                  const QString& filter) = 0;
};

// The real boxes and dialogs of the toolkit.
class QtPrompter final : public Prompter {
public:
    void show_error(QWidget* parent, const QString& title, const QString& text) override;
    void show_warning(QWidget* parent, const QString& title, const QString& text) override;
    void show_info(QWidget* parent, const QString& title, const QString& text) override;
    bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) override;
    bool ask_ok_cancel(QWidget* parent, const QString& title, const QString& text) override;
    QString ask_save_path(QWidget* parent, const QString& title, const QString& suggested_name,
                          const QString& filter) override;
};

// Shows nothing and answers no (the tools and benchmarks that drive pages
// without anyone at the screen).
class SilentPrompter final : public Prompter {
public:
    void show_error(QWidget*, const QString&, const QString&) override {}
    void show_warning(QWidget*, const QString&, const QString&) override {}
    void show_info(QWidget*, const QString&, const QString&) override {}
    bool ask_yes_no(QWidget*, const QString&, const QString&) override { return false; }
    bool ask_ok_cancel(QWidget*, const QString&, const QString&) override { return false; }
    QString ask_save_path(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
};

}  // namespace ombrel
