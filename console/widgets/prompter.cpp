/*
 * Answers the Prompter calls with real Qt dialogs. The messages and questions all pass through
 * run_box, which fixes the text format and the default button in one place; the save dialog goes
 * straight to QFileDialog. Each call blocks until the user responds.
 */
#include "widgets/prompter.h"

#include <QFileDialog>
#include <QMessageBox>

namespace ombrel {

namespace {

// exec runs a nested event loop, so the box can live on the stack and the pressed button comes
// back as the result.
QMessageBox::StandardButton run_box(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
                                    QMessageBox::StandardButtons buttons, QMessageBox::StandardButton default_button) {
    QMessageBox box(icon, title, text, buttons, parent);
    box.setTextFormat(Qt::PlainText);  // error texts come from the store and the OS
    box.setDefaultButton(default_button);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

}  // namespace

void QtPrompter::show_error(QWidget* parent, const QString& title, const QString& text) {
    run_box(parent, QMessageBox::Critical, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

void QtPrompter::show_warning(QWidget* parent, const QString& title, const QString& text) {
    run_box(parent, QMessageBox::Warning, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

void QtPrompter::show_info(QWidget* parent, const QString& title, const QString& text) {
    run_box(parent, QMessageBox::Information, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

// Yes is the default button, so Enter confirms. Any result other than Yes counts as no.
bool QtPrompter::ask_yes_no(QWidget* parent, const QString& title, const QString& text) {
    return run_box(parent, QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) ==
           QMessageBox::Yes;
}

bool QtPrompter::ask_ok_cancel(QWidget* parent, const QString& title, const QString& text) {
    return run_box(parent, QMessageBox::Question, title, text, QMessageBox::Ok | QMessageBox::Cancel,
                   QMessageBox::Ok) == QMessageBox::Ok;
}

// The suggested name goes in the starting directory argument, where Qt takes a file name as the
// preselected file. Cancelling returns a null string, which callers can test with isEmpty.
QString QtPrompter::ask_save_path(QWidget* parent, const QString& title, const QString& suggested_name,
                                  const QString& filter) {
    return QFileDialog::getSaveFileName(parent, title, suggested_name, filter);
}

}  // namespace ombrel
