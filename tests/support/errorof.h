#pragma once
// The message of the exception a call raises, for tests of the socket and
// the component alike.
#include <qxnntp/socket/wirecore.h>

#include <string>

// The message of the exception of kind E that f raises, or a marker.
template <class E = qx::ESockError, class F>
std::string ErrorOf(F&& f)
{
    try {
        f();
    } catch (const E& e) {
        return e.Message();
    }
    return "(nothing raised)";
}
