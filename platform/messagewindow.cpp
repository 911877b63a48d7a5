#include <qxnntp/platform/messagewindow.h>

#include <qxnntp/platform/exceptions.h>
#include <qxnntp/platform/pump.h>

#include <memory>
#include <mutex>
#include <unordered_map>

namespace qx {

namespace {

struct TWindowEntry {
    std::function<void(TMessage&)> Handler;
};

// Live windows by handle. Never destroyed: messages may still be posted
// from other threads while the process ends.
struct TWindowTable {
    std::mutex Lock;
    std::unordered_map<HWND, std::shared_ptr<TWindowEntry>> Live;
    HWND Next = 1;
};

TWindowTable& Windows()
{
    static TWindowTable* table = new TWindowTable;
    return *table;
}

std::shared_ptr<TWindowEntry> Find(HWND window)
{
    TWindowTable& t = Windows();
    std::lock_guard<std::mutex> lock(t.Lock);
    auto it = t.Live.find(window);
    return it == t.Live.end() ? nullptr : it->second;
}

} // namespace

TMessageWindow::TMessageWindow(std::function<void(TMessage&)> handler)
{
    auto entry = std::make_shared<TWindowEntry>();
    entry->Handler = std::move(handler);
    TWindowTable& t = Windows();
    std::lock_guard<std::mutex> lock(t.Lock);
    // Handles count up and are never handed out twice; 0 is never a handle.
    if (t.Next == 0)
        throw Exception("Out of window handles");
    FHandle = t.Next++;
    t.Live.emplace(FHandle, std::move(entry));
}

TMessageWindow::~TMessageWindow()
{
    TWindowTable& t = Windows();
    std::lock_guard<std::mutex> lock(t.Lock);
    t.Live.erase(FHandle);
}

bool PostMessage(HWND window, uint32_t msg, uint32_t wParam, uint32_t lParam)
{
    if (!IsWindow(window))
        return false;
    EventCore().Post([=] { SendMessage(window, msg, wParam, lParam); });
    return true;
}

bool SendMessage(HWND window, uint32_t msg, uint32_t wParam, uint32_t lParam)
{
    // The entry is held for the call, so a handler may free its own window.
    std::shared_ptr<TWindowEntry> entry = Find(window);
    if (!entry)
        return false;
    TMessage m{msg, wParam, lParam};
    if (entry->Handler)
        entry->Handler(m);
    return true;
}

bool IsWindow(HWND window) { return window != 0 && Find(window) != nullptr; }

} // namespace qx
