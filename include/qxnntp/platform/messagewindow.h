#pragma once
/// @file
/// Hidden message windows: a handle that messages are posted to and a handler
/// that receives them on the pump's thread. A message posted to a window that
/// has been freed is dropped, so late notifications cannot reach freed memory.
/// Handles are never reused while the process lives.
#include <cstdint>
#include <functional>

namespace qx {

/// The handle of a message window; 0 is never a window.
using HWND = uint32_t;

/// A message as the window's handler receives it.
struct TMessage {
    /// The message number given to PostMessage() or SendMessage().
    uint32_t Msg;
    /// The first parameter, as given (the socket's handle in a socket
    /// notification).
    uint32_t WParam;
    /// The second parameter, as given (the event and the error in a socket
    /// notification).
    uint32_t LParam;
};

/// The base of private message numbers: the components number their own
/// messages from it (the socket component uses WM_USER + 101 and + 102).
constexpr uint32_t WM_USER = 1024;

/// A hidden window: owns a handle and runs its handler for each message
/// that reaches that handle.
///
/// The handle is valid from construction until destruction; messages still
/// queued for it then are dropped. The handler may free the window itself.
class TMessageWindow {
public:
    /// Makes a window whose handler runs on the pump's thread for every
    /// message delivered to Handle(); an empty handler swallows them. Pump
    /// thread only, like the destructor. Raises Exception "Out of window handles" when the
    /// process has used up all 4,294,967,295 handles.
    explicit TMessageWindow(std::function<void(TMessage&)> handler);
    /// Ends the handle: from now on messages to it are dropped.
    ~TMessageWindow();
    /// Not copyable: the handle belongs to one window.
    ///@{
    TMessageWindow(const TMessageWindow&) = delete;
    TMessageWindow& operator=(const TMessageWindow&) = delete;
    ///@}
    /// The window's handle, never 0; it stays the same for the window's life.
    HWND Handle() const { return FHandle; }

private:
    HWND FHandle;
};

/// Queues a message for a window. Thread-safe; false when no live window has
/// that handle. The message is delivered in a later pass of the pump, and
/// dropped if the window has been freed by then.
bool PostMessage(HWND window, uint32_t msg, uint32_t wParam, uint32_t lParam);

/// Delivers a message at once. Pump thread only: runs the window's handler
/// now; false when no live window has that handle. The handler may free its
/// own window.
bool SendMessage(HWND window, uint32_t msg, uint32_t wParam, uint32_t lParam);

/// Whether a live window has that handle (never for 0). Thread-safe.
bool IsWindow(HWND window);

} // namespace qx
