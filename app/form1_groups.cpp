// The main window's Groups menu: the groups subscribed to in the server's
// .newsrc, each with its unread count, one click from being opened.
#include "form1.h"

#include "handler.h"
#include <qxnntp/nntp/qxnntp.h>
#include <qxnntp/platform/exceptions.h>
#include <qxnntp/socket/nthword.h>
#include "readerstate.h"
#include "textconv.h"

#include <unordered_map>
#include <utility>

using namespace qx;

void TForm1::CreateGroupsMenu()
{
    Groups1 = MainMenu1->addMenu(QStringLiteral("&Groups"));
    // Filled as it opens: subscriptions change in the list window, and
    // unread counts with every article read.
    QObject::connect(Groups1, &QMenu::aboutToShow, this, [this] { RunHandler([this] { Groups1Popup(); }); });
}

void TForm1::Groups1Popup()
{
    Groups1->clear();
    TReaderState& reader = AppReader().For(QXNNTP1->Host());
    std::vector<std::string> subscribed;
    for (const std::string& group : reader.Newsrc().Groups())
        if (reader.Newsrc().IsSubscribed(group))
            subscribed.push_back(group);
    if (subscribed.empty()) {
        Groups1->addAction(QStringLiteral("No subscribed groups (subscribe in the newsgroup list)"))->setEnabled(false);
        return;
    }
    // The marks of the last newsgroup list ("name high low status"); a
    // group not in it shows no count.
    std::unordered_map<std::string, std::pair<int64_t, int64_t>> marks;
    for (const std::string& group : subscribed)
        marks.emplace(group, std::make_pair(int64_t(-1), int64_t(-1)));
    for (const std::string& line : QXNNTP1->NewsGroups()) {
        const auto found = marks.find(NthWord(line, ' ', 1));
        int64_t hi = 0, lo = 0;
        if (found != marks.end() && TryStrToInt64(NthWord(line, ' ', 2), hi) && TryStrToInt64(NthWord(line, ' ', 3), lo))
            found->second = {lo, hi};
    }
    for (const std::string& group : subscribed) {
        QString caption = BytesToText(group);
        caption.replace(QLatin1Char('&'), QLatin1String("&&"));
        const auto& [lo, hi] = marks.at(group);
        if (hi >= 0)
            caption += QStringLiteral("\t%1").arg(reader.UnreadCount(group, lo, hi));
        QAction* open = Groups1->addAction(caption);
        QObject::connect(open, &QAction::triggered, this,
                         [this, group] { RunHandler([this, group] { SubscribedGroupClick(group); }); });
    }
}

void TForm1::SubscribedGroupClick(const std::string& group)
{
    Edit1->setText(BytesToText(group));
    BitBtn1Click();
}
