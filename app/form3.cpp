#include "form3.h"

#include "form1.h"
#include "handler.h"
#include <qxnntp/nntp/qxnntp.h>
#include "readerstate.h"
#include "textconv.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalBlocker>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <algorithm>

using namespace qx;

TForm3* Form3 = nullptr;

namespace {

// Items 13 pixels high, the unread count at the right.
class TGroupItem : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QSize s = QStyledItemDelegate::sizeHint(option, index);
        s.setHeight(13);
        return s;
    }
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const QVariant unread = index.data(TForm3::kUnreadRole);
        if (!unread.isValid()) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        const QString line = opt.text;
        opt.text.clear();
        const QWidget* widget = option.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        // The background, the selection and the focus as for any item.
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
        const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget).adjusted(2, 0, -6, 0);
        const QString count = QString::number(unread.toLongLong());
        const bool selected = opt.state & QStyle::State_Selected;
        painter->save();
        painter->setFont(opt.font);
        painter->setPen(opt.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
        QRect lineRect = textRect;
        lineRect.setRight(textRect.right() - opt.fontMetrics.horizontalAdvance(count) - 12);
        painter->drawText(lineRect, Qt::AlignLeft | Qt::AlignVCenter,
                          opt.fontMetrics.elidedText(line, Qt::ElideRight, lineRect.width()));
        // A group with nothing unread shows its 0 greyed.
        if (!selected && unread.toLongLong() == 0)
            painter->setPen(opt.palette.color(QPalette::PlaceholderText));
        painter->drawText(textRect, Qt::AlignRight | Qt::AlignVCenter, count);
        painter->restore();
    }
};

} // namespace

TForm3::TForm3()
{
    setWindowFlag(Qt::Window);
    setWindowTitle(QStringLiteral("Form3"));
    setFont(InterfaceFont());

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    Panel1 = new TPanel(this);
    outer->addWidget(Panel1);
    Edit1 = new QLineEdit(Panel1);
    Edit1->setPlaceholderText(QStringLiteral("Search groups"));
    Edit1->setClearButtonEnabled(true);
    ListBox1 = new QListWidget(Panel1);
    ListBox1->setSelectionMode(QAbstractItemView::SingleSelection);
    ListBox1->setUniformItemSizes(true);
    ListBox1->setItemDelegate(new TGroupItem(ListBox1));
    ListBox1->setContextMenuPolicy(Qt::CustomContextMenu);
    ListBox1->viewport()->installEventFilter(this);
    BitBtn1 = new QPushButton(QStringLiteral("Subscribe"), Panel1);
    BitBtn1->setAutoDefault(false);
    BitBtn1->setEnabled(false);
    auto* fill = new QVBoxLayout(Panel1);
    const int inset = Panel1->BevelInset();
    fill->setContentsMargins(inset, inset, inset, inset);
    fill->setSpacing(3);
    fill->addWidget(Edit1);
    fill->addWidget(ListBox1, 1);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(BitBtn1);
    fill->addLayout(row);

    GroupMenu1 = new QMenu(this);
    Subscribe1 = GroupMenu1->addAction(QStringLiteral("&Subscribe"));
    Unsubscribe1 = GroupMenu1->addAction(QStringLiteral("&Unsubscribe"));

    resize(kOuterWidth - 8, kOuterHeight - 27);

    // The pick is a change of the selected item. Not of the current one:
    // an item view makes its first item current when it gains the focus,
    // and that must not open a group.
    QObject::connect(ListBox1, &QListWidget::itemSelectionChanged, this, [this] {
        UpdateButton();
        if (PickedGroup() >= 0)
            FPicked = PickedGroup();
        if (!ListBox1->selectedItems().isEmpty())
            RunHandler([this] { ListBox1Click(); });
    });
    QObject::connect(Edit1, &QLineEdit::textChanged, this, [this] { RunHandler([this] { Edit1Change(); }); });
    // Return picks the first group found.
    QObject::connect(Edit1, &QLineEdit::returnPressed, this, [this] {
        if (ListBox1->count() > 0)
            ListBox1->setCurrentRow(0);
    });
    QObject::connect(BitBtn1, &QPushButton::clicked, this, [this] { RunHandler([this] { BitBtn1Click(); }); });
    QObject::connect(ListBox1, &QWidget::customContextMenuRequested, this,
                     [this](const QPoint& pos) { ListBox1ContextPopup(pos); });
    QObject::connect(Subscribe1, &QAction::triggered, this, [this] { RunHandler([this] { Subscribe1Click(); }); });
    QObject::connect(Unsubscribe1, &QAction::triggered, this, [this] { RunHandler([this] { Unsubscribe1Click(); }); });

    FormCreate();
}

void TForm3::FormCreate()
{
    CentreWindow(*this, kOuterWidth, kOuterHeight);
}

bool TForm3::eventFilter(QObject* watched, QEvent* event)
{
    // A right click opens the context menu only: were the press let
    // through, it would select the item, and so open its group.
    if (watched == ListBox1->viewport()) {
        const QEvent::Type type = event->type();
        if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease ||
            type == QEvent::MouseButtonDblClick) {
            if (static_cast<QMouseEvent*>(event)->button() == Qt::RightButton)
                return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TForm3::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Articles may have been read since the list was filled.
    RunHandler([this] { UpdateCounts(); });
}

TReaderState& TForm3::Reader()
{
    return AppReader().For(FHost);
}

void TForm3::SetGroups(const QStringList& groups)
{
    FHost = Form1->QXNNTP1->Host();
    FPicked = -1;
    FGroups.clear();
    FGroups.reserve(static_cast<std::size_t>(groups.size()));
    for (const QString& line : groups) {
        TGroup g;
        g.Line = line;
        // "name high low status"
        const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (!words.isEmpty())
            g.NameText = words[0];
        g.Name = TextToBytes(g.NameText);
        if (words.size() >= 3) {
            g.Hi = words[1].toLongLong();
            g.Lo = words[2].toLongLong();
        }
        FGroups.push_back(std::move(g));
    }
    {
        const QSignalBlocker blocker(ListBox1);
        ListBox1->clear();
    }
    Rebuild();
}

void TForm3::UpdateCounts()
{
    Rebuild();
}

void TForm3::Edit1Change()
{
    Rebuild();
}

int TForm3::PickedGroup() const
{
    const QList<QListWidgetItem*> selected = ListBox1->selectedItems();
    if (selected.isEmpty())
        return -1;
    const int index = selected.first()->data(kIndexRole).toInt();
    return index >= 0 && index < static_cast<int>(FGroups.size()) ? index : -1;
}

void TForm3::Rebuild()
{
    // The group picked last, also when the search hid it for a while.
    const int picked = PickedGroup() >= 0 ? PickedGroup() : FPicked;
    const QStringList words = Edit1->text().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // Without the .newsrc (it could not be read) the list shows every
    // group as not subscribed and unread.
    TReaderState* reader = nullptr;
    std::exception_ptr failure;
    if (!FGroups.empty()) {
        try {
            reader = &Reader();
        } catch (...) {
            failure = std::current_exception();
        }
    }
    std::vector<int> subscribed, others;
    for (int i = 0; i < static_cast<int>(FGroups.size()); ++i) {
        const TGroup& g = FGroups[static_cast<std::size_t>(i)];
        bool found = true;
        for (const QString& w : words)
            found = found && g.NameText.contains(w, Qt::CaseInsensitive);
        if (!found)
            continue;
        (reader && reader->Newsrc().IsSubscribed(g.Name) ? subscribed : others).push_back(i);
    }

    const QSignalBlocker blocker(ListBox1);
    ListBox1->setUpdatesEnabled(false);
    ListBox1->clear();
    QFont bold = ListBox1->font();
    bold.setBold(true);
    QListWidgetItem* pickedItem = nullptr;
    for (const std::vector<int>* part : {&subscribed, &others}) {
        for (int i : *part) {
            const TGroup& g = FGroups[static_cast<std::size_t>(i)];
            auto* item = new QListWidgetItem(g.Line);
            item->setData(kIndexRole, i);
            const int64_t unread = reader ? reader->UnreadCount(g.Name, g.Lo, g.Hi)
                                          : (g.Hi >= std::max<int64_t>(g.Lo, 1) ? g.Hi - std::max<int64_t>(g.Lo, 1) + 1 : 0);
            item->setData(kUnreadRole, static_cast<qlonglong>(unread));
            if (part == &subscribed)
                item->setFont(bold);
            ListBox1->addItem(item);
            if (i == picked)
                pickedItem = item;
        }
    }
    if (pickedItem) {
        pickedItem->setSelected(true);
        ListBox1->setCurrentItem(pickedItem, QItemSelectionModel::NoUpdate);
        ListBox1->scrollToItem(pickedItem);
    }
    ListBox1->setUpdatesEnabled(true);
    UpdateButton();
    // Reported here, not raised: the list is shown all the same. The state
    // keeps an empty .newsrc for the rest of the run, so this comes once.
    if (failure)
        HandleException(failure);
}

void TForm3::UpdateButton()
{
    const int index = PickedGroup();
    bool subscribed = false;
    if (index >= 0) {
        try {
            subscribed = Reader().Newsrc().IsSubscribed(FGroups[static_cast<std::size_t>(index)].Name);
        } catch (...) {
            // Reported where the list was filled.
        }
    }
    BitBtn1->setEnabled(index >= 0);
    BitBtn1->setText(subscribed ? QStringLiteral("Unsubscribe") : QStringLiteral("Subscribe"));
}

void TForm3::SetSubscribed(int index, bool subscribed)
{
    if (index < 0 || index >= static_cast<int>(FGroups.size()))
        return;
    TReaderState& reader = Reader();
    const std::string& name = FGroups[static_cast<std::size_t>(index)].Name;
    if (subscribed)
        reader.Newsrc().Subscribe(name);
    else
        reader.Newsrc().Unsubscribe(name);
    reader.NewsrcChanged();
    // Rebuilt first: a .newsrc that cannot be written still leaves the
    // subscription in this run, and the list shows it.
    Rebuild();
    reader.SaveNewsrc();
}

void TForm3::BitBtn1Click()
{
    const int index = PickedGroup();
    if (index < 0)
        return;
    SetSubscribed(index, !Reader().Newsrc().IsSubscribed(FGroups[static_cast<std::size_t>(index)].Name));
}

void TForm3::ListBox1ContextPopup(const QPoint& pos)
{
    const QListWidgetItem* item = ListBox1->itemAt(pos);
    if (!item)
        return;
    FMenuGroup = item->data(kIndexRole).toInt();
    bool subscribed = false;
    try {
        subscribed = Reader().Newsrc().IsSubscribed(FGroups[static_cast<std::size_t>(FMenuGroup)].Name);
    } catch (...) {
        // Reported where the list was filled; the menu offers a subscribe.
    }
    Subscribe1->setVisible(!subscribed);
    Unsubscribe1->setVisible(subscribed);
    GroupMenu1->popup(ListBox1->viewport()->mapToGlobal(pos));
}

void TForm3::Subscribe1Click()
{
    SetSubscribed(FMenuGroup, true);
}

void TForm3::Unsubscribe1Click()
{
    SetSubscribed(FMenuGroup, false);
}

void TForm3::ListBox1Click()
{
    const QList<QListWidgetItem*> selected = ListBox1->selectedItems();
    // The item carries the group's index in the component's list; the
    // list window shows it filtered and in another order.
    const int index = selected.isEmpty() ? ListBox1->currentRow() : selected.first()->data(kIndexRole).toInt();
    const std::string name = Form1->QXNNTP1->GroupNameAt(index);
    Form1->Edit1->setText(BytesToText(name));
    Form1->BitBtn1Click();
}
