#pragma once
// Hidden message windows: a handle that messages are posted to and a handler
// that receives them on the pump's thread. A message posted to a window that
// has been freed is dropped, so late notifications cannot reach freed memory.
// Handles are never reused while the process lives.
#include <cstdint>
#include <functional>

namespace qx {

using HWND = uint32_t;

struct TMessage {
    uint32_t Msg;
    uint32_t WParam;
    uint32_t LParam;
};

constexpr uint32_t WM_USER = 1024;

class TMessageWindow {
public:
    // Pump thread only, like the destructor.
    explicit TMessageWindow(std::function<void(TMessage&)> handler);
    ~TMessageWindow();
    TMessageWindow(const TMessageWindow&) = delete;
    TMessageWindow& operator=(const TMessageWindow&) = delete;
    HWND Handle() const { return FHandle; }

private:
    HWND FHandle;
};

// Thread-safe; false when no live window has that handle. The message is
// delivered in a later pass of the pump, and dropped if the window has been
// freed by then.
bool PostMessage(HWND window, uint32_t msg, uint32_t wParam, uint32_t lParam);

// Pump thread only: runs the window's handler now; false when no live window
// has that handle.
bool SendMessage(HWND window, uint32_t msg, uint32_t wParam, uint32_t lParam);

// Thread-safe: whether a live window has that handle.
bool IsWindow(HWND window);

} // namespace qx
