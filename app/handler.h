#pragma once
// Every handler of the windows runs under RunHandler: a failure that leaves
// it is shown by the default error report and the program goes on. Nothing
// may leave a handler into Qt's event dispatch.
#include <exception>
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

template <class THandler>
void RunHandler(THandler&& handler)
{
    try {
        std::forward<THandler>(handler)();
    } catch (...) {
        HandleException(std::current_exception());
    }
}

// The busy cursor is a state: set or normal, never stacked.
void SetBusyCursor(bool busy);
bool BusyCursor();
