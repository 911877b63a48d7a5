#include "handler.h"

#include "dialogs.h"
#include <qxnntp/platform/exceptions.h>
#include "textconv.h"

#include <QApplication>
#include <QCursor>
#include <vector>

using namespace qx;

QString ErrorReportText(const std::string& message)
{
    std::string text = message;
    if (!text.empty() && static_cast<unsigned char>(text.back()) > static_cast<unsigned char>('.'))
        text += '.';
    return BytesToText(text);
}

std::string FailureMessage(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const Exception& e) {
        return e.Message();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown failure";
    }
}

namespace {
int gHandlerDepth = 0;
std::vector<std::function<void()>> gAfterHandlers;
bool gReportsSuppressed = false;
} // namespace

void EnterHandler()
{
    ++gHandlerDepth;
}

void LeaveHandler()
{
    if (--gHandlerDepth > 0)
        return;
    // Each may run handlers of its own; what they queue runs in this loop.
    while (!gAfterHandlers.empty()) {
        auto fn = std::move(gAfterHandlers.front());
        gAfterHandlers.erase(gAfterHandlers.begin());
        RunHandler(fn);
    }
}

int HandlerDepth()
{
    return gHandlerDepth;
}

void AfterHandlers(std::function<void()> fn)
{
    if (gHandlerDepth == 0)
        RunHandler(fn);
    else
        gAfterHandlers.push_back(std::move(fn));
}

void SetReportsSuppressed(bool v)
{
    gReportsSuppressed = v;
}

void HandleException(std::exception_ptr failure)
{
    if (gReportsSuppressed)
        return;
    try {
        Dialogs().ShowError(ErrorReportText(FailureMessage(failure)));
    } catch (...) {
        // The report itself failed (a test's answer, out of memory): there
        // is nobody left to tell, and Qt must not see the failure.
    }
}

namespace {
bool gBusy = false;
}

void SetBusyCursor(bool busy)
{
    if (busy == gBusy)
        return;
    gBusy = busy;
    if (busy)
        QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    else
        QApplication::restoreOverrideCursor();
}

bool BusyCursor()
{
    return gBusy;
}
