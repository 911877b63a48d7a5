#include "form3.h"

#include "form1.h"
#include "handler.h"
#include <qxnntp/nntp/qxnntp.h>
#include "textconv.h"

#include <QSignalBlocker>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

using namespace qx;

TForm3* Form3 = nullptr;

namespace {

// Items 13 pixels high.
class TItemHeight : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QSize s = QStyledItemDelegate::sizeHint(option, index);
        s.setHeight(13);
        return s;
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
    ListBox1 = new QListWidget(Panel1);
    ListBox1->setSelectionMode(QAbstractItemView::SingleSelection);
    ListBox1->setUniformItemSizes(true);
    ListBox1->setItemDelegate(new TItemHeight(ListBox1));
    auto* fill = new QVBoxLayout(Panel1);
    const int inset = Panel1->BevelInset();
    fill->setContentsMargins(inset, inset, inset, inset);
    fill->addWidget(ListBox1);

    resize(kOuterWidth - 8, kOuterHeight - 27);

    // The pick is a change of the selected item. Not of the current one:
    // an item view makes its first item current when it gains the focus,
    // and that must not open a group.
    QObject::connect(ListBox1, &QListWidget::itemSelectionChanged, this, [this] {
        if (!ListBox1->selectedItems().isEmpty())
            RunHandler([this] { ListBox1Click(); });
    });

    FormCreate();
}

void TForm3::FormCreate()
{
    CentreWindow(*this, kOuterWidth, kOuterHeight);
}

void TForm3::SetGroups(const QStringList& groups)
{
    const QSignalBlocker blocker(ListBox1);
    ListBox1->clear();
    ListBox1->addItems(groups);
}

void TForm3::ListBox1Click()
{
    const QList<QListWidgetItem*> selected = ListBox1->selectedItems();
    const int index = selected.isEmpty() ? ListBox1->currentRow() : ListBox1->row(selected.first());
    const std::string name = Form1->QXNNTP1->GroupNameAt(index);
    Form1->Edit1->setText(BytesToText(name));
    Form1->BitBtn1Click();
}
