#pragma once
// TForm3, the newsgroup list window: a copy of the server's newsgroup list,
// replaced as a whole by each "Update NewsGroupList". Picking an item opens
// its group in the main window.
//
// The groups subscribed to in the server's .newsrc come first (in bold),
// each line shows how many of its articles are unread (the LIST marks less
// the .newsrc's read marks), and the search box above the list keeps the
// groups whose names hold every word typed. A group is subscribed to or
// unsubscribed from with the button below the list (the group picked) or
// with the list's context menu (the group under the pointer, which a right
// click does not pick); the .newsrc is saved at once.
#include "panel.h"

#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QStringList>
#include <QWidget>
#include <cstdint>
#include <string>
#include <vector>

class TReaderState;

class TForm3 : public QWidget {
public:
    static constexpr int kOuterWidth = 435;
    static constexpr int kOuterHeight = 300;
    // Item data: the group's index in the list given to SetGroups (the
    // component's index), and its unread count.
    static constexpr int kIndexRole = Qt::UserRole;
    static constexpr int kUnreadRole = Qt::UserRole + 1;

    TForm3();

    void FormCreate();
    void ListBox1Click();
    void Edit1Change();         // the search box: the list filtered anew
    void BitBtn1Click();        // "Subscribe" / "Unsubscribe": the group picked
    void Subscribe1Click();     // context menu: the group under the pointer
    void Unsubscribe1Click();
    // The context menu for the item at pos (viewport coordinates); none
    // where there is no item.
    void ListBox1ContextPopup(const QPoint& pos);

    // Replaces the items; the replacement is not a pick by the user, so it
    // runs no ListBox1Click. The .newsrc is the one of the component's
    // server at this time.
    void SetGroups(const QStringList& groups);
    // Reads the subscriptions and read marks again (after articles were
    // marked read elsewhere); the group picked stays picked.
    void UpdateCounts();

    TPanel* Panel1;
    QLineEdit* Edit1;
    QListWidget* ListBox1;
    QPushButton* BitBtn1;
    QMenu* GroupMenu1;
    QAction* Subscribe1;
    QAction* Unsubscribe1;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct TGroup {
        QString Line;     // as the list gives it
        QString NameText; // its first word, shown and searched
        std::string Name; // the same as bytes, for the .newsrc
        int64_t Lo = 0, Hi = 0;
    };

    // The reading state of the server the list came from.
    TReaderState& Reader();
    // Fills ListBox1 from FGroups: filtered, subscribed first, the item of
    // the group picked selected again without a pick.
    void Rebuild();
    // The index into FGroups of the group picked; -1 when none.
    int PickedGroup() const;
    void SetSubscribed(int index, bool subscribed);
    void UpdateButton();

    std::vector<TGroup> FGroups;
    std::string FHost;
    // The group picked last (an index into FGroups), -1 when none: picked
    // again when the search shows it again.
    int FPicked = -1;
    // The group the context menu was opened for.
    int FMenuGroup = -1;
};

extern TForm3* Form3;
