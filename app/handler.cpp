#include "handler.h"

#include "dialogs.h"
#include "exceptions.h"
#include "textconv.h"

#include <QApplication>
#include <QCursor>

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

void HandleException(std::exception_ptr failure)
{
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
