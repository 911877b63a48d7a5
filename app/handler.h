#pragma once
// Every handler of the windows runs under RunHandler: a failure that leaves
// it is shown by the default error report and the program goes on. Nothing
// may leave a handler into Qt's event dispatch.
#include <exception>
#include <functional>
#include <string>
#include <utility>

#include <QString>

// The default error report's text: the message, with a full stop added when
// its last character sorts after ".".
QString ErrorReportText(const std::string& message);

// The message of a failure (the Exception's message, what() of any other
// standard exception).
std::string FailureMessage(std::exception_ptr failure);

// Shows the default error report for a failure.
void HandleException(std::exception_ptr failure);

// Handlers nest: one runs inside the wait of another. These count them.
void EnterHandler();
void LeaveHandler();
// How many handlers are running (0 outside any).
int HandlerDepth();
// Runs fn once no handler runs any more: now when none runs, else after the
// outermost one has returned.
void AfterHandlers(std::function<void()> fn);
// While set, failures are not reported: the program is ending, and a
// failure of the operation its closing aborted tells nobody anything.
void SetReportsSuppressed(bool v);

template <class THandler>
void RunHandler(THandler&& handler)
{
    EnterHandler();
    try {
        std::forward<THandler>(handler)();
    } catch (...) {
        HandleException(std::current_exception());
    }
    LeaveHandler();
}

// The busy cursor is a state: set or normal, never stacked.
void SetBusyCursor(bool busy);
bool BusyCursor();
