#pragma once
// TForm3, the newsgroup list window: a copy of the server's newsgroup list,
// replaced as a whole by each "Update NewsGroupList". Picking an item opens
// its group in the main window.
#include "panel.h"

#include <QListWidget>
#include <QStringList>
#include <QWidget>

class TForm3 : public QWidget {
public:
    static constexpr int kOuterWidth = 435;
    static constexpr int kOuterHeight = 300;

    TForm3();

    void FormCreate();
    void ListBox1Click();

    // Replaces the items; the replacement is not a pick by the user, so it
    // runs no ListBox1Click.
    void SetGroups(const QStringList& groups);

    TPanel* Panel1;
    QListWidget* ListBox1;
};

extern TForm3* Form3;
