#pragma once
// The one way errors reach the user: a message box by default. Tests install their own reporter so
// that nothing blocks.

#include <QApplication>
#include <QString>

#include <functional>

using TErrorReporter = std::function<void(const QString& message)>;

// Installs reporter; an empty one restores the message box. Returns the previous reporter.
TErrorReporter SetErrorReporter(TErrorReporter reporter);
void ReportError(const QString& message);
// The program is on its way out: the message box shows no more (it would hold the way out until a
// click); an installed reporter still hears everything.
void EndMessageBoxes();

// Runs action and reports whatever it throws, so that no exception crosses the event loop.
void RunReportingErrors(const std::function<void()>& action);

// The application object: an exception escaping any handler is reported, never fatal.
class TPlindoApplication : public QApplication {
public:
    TPlindoApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};
