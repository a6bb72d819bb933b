/*
 * Sends error messages to one replaceable function shared by the whole process, a warning box
 * unless another is installed. Exceptions escaping event handlers reach it through notify and
 * RunReportingErrors.
 */
#include "app/errorreporter.h"

#include <QMessageBox>

#include <exception>

namespace {

bool messageBoxesEnded = false;

void showMessageBox(const QString& message)
{
    if (messageBoxesEnded)
        return;
    QMessageBox box(QMessageBox::Warning, QApplication::applicationDisplayName(), message, QMessageBox::Ok);
    box.exec();
}

TErrorReporter& currentReporter()
{
    // Built on first use, so it does not depend on the order in which static objects are
    // initialised.
    static TErrorReporter reporter = showMessageBox;
    return reporter;
}

}  // namespace

TErrorReporter SetErrorReporter(TErrorReporter reporter)
{
    TErrorReporter previous = currentReporter();
    // Calling an empty std::function would throw, so the box takes its place.
    currentReporter() = reporter ? std::move(reporter) : TErrorReporter(showMessageBox);
    return previous;
}

void ReportError(const QString& message)
{
    currentReporter()(message);
}

void EndMessageBoxes()
{
    messageBoxesEnded = true;
}

void RunReportingErrors(const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::exception& e) {
        ReportError(QString::fromUtf8(e.what()));
    } catch (...) {
        ReportError(QStringLiteral("An unknown error occurred"));
    }
}

TPlindoApplication::TPlindoApplication(int& argc, char** argv) : QApplication(argc, argv) { }

bool TPlindoApplication::notify(QObject* receiver, QEvent* event)
{
    // Stays false when the handler throws.
    bool handled = false;
    RunReportingErrors([&] { handled = QApplication::notify(receiver, event); });
    return handled;
}
