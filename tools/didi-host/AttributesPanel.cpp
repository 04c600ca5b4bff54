/*
 * Shows attribute rows from JSON in a four-column table over a QStandardItemModel, and turns a
 * person's edit of a current-value cell into a call of the write callback. reload() replaces every
 * row and update() changes one current value. Both set updating_ while they touch the model, so
 * edited(), which listens to itemChanged, ignores their changes. Each current-value item keeps the
 * last reported value under kShownValueRole. edited() puts the cell back to that value before
 * writing, so the table shows only what the plug-in reports.
 */
#include "AttributesPanel.h"

#include <utility>

#include <QHeaderView>
#include <QLabel>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>

#include <boost/json/value.hpp>

#include "AttributeValueDelegate.h"
#include "QtText.h"

namespace json = boost::json;

namespace {

// The value the plug-in last reported for a current-value cell: an edit is undone to it.
constexpr int kShownValueRole = Qt::UserRole + 2;

}  // namespace

AttributesPanel::AttributesPanel(Write write, QWidget* parent)
    : QWidget(parent), write_(std::move(write)) {
  auto* layout = new QVBoxLayout(this);
  model_ = new QStandardItemModel(0, kColumnCount, this);
  model_->setHorizontalHeaderLabels({QStringLiteral("Attribute"), QStringLiteral("Type"),
                                     QStringLiteral("Current value"),
                                     QStringLiteral("Default value")});
  table_ = new QTableView(this);
  table_->setModel(model_);
  // The table owns the delegate. Only the current-value column gets a combo for listed possible
  // values.
  table_->setItemDelegateForColumn(kCurrent, new AttributeValueDelegate(table_));
  table_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                          QAbstractItemView::SelectedClicked);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setAlternatingRowColors(true);
  table_->verticalHeader()->hide();
  table_->setWordWrap(false);
  // Name, type and default fit their contents at each reload; the current value takes the rest.
  table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  table_->horizontalHeader()->setSectionResizeMode(kCurrent, QHeaderView::Stretch);
  table_->horizontalHeader()->setMinimumSectionSize(80);
  layout->addWidget(table_, 1);
  auto* hint = new QLabel(
      QStringLiteral("Double-click or press F2 on a current value to change it: On/Off for a "
                     "project, the text for a text field, a command for CG3ComingNext "
                     "(#start#duration#Project Field Text#, seconds relative to the clip's "
                     "end when negative)."),
      this);
  hint->setWordWrap(true);
  layout->addWidget(hint);

  // itemChanged fires for every setText or setData on an item, including the panel's own filling
  // and reverting, which is why edited() checks updating_.
  connect(model_, &QStandardItemModel::itemChanged, this,
          [this](QStandardItem* item) { edited(item); });
}

// A person's edit becomes a write to the plug-in; the cell goes back to what the plug-in says
// until the plug-in reports the new value.
void AttributesPanel::edited(QStandardItem* item) {
  // The guard also drops the itemChanged caused by the revert below, because updating_ is set
  // then.
  if (updating_ || item->column() != kCurrent) return;
  const auto* nameItem = model_->item(item->row(), kName);
  if (nameItem == nullptr) return;
  const std::string name = nameItem->text().toStdString();
  const std::string value = item->text().toStdString();
  // Name, value and shown value are read before the revert, because the revert overwrites the
  // item's text.
  const QString shown = item->data(kShownValueRole).toString();
  {
    updating_ = true;
    // Example: the cell shows "Off" and a person picks "On". The text goes back to "Off", write_
    // gets (name, "On"), and the cell reads "On" only once update() brings the plug-in's report.
    item->setText(shown);
    updating_ = false;
  }
  write_(name, value);
}

void AttributesPanel::reload(const json::array& rows) {
  updating_ = true;
  // Clearing the rows deletes the old items, so no pointer to an earlier item stays valid after a
  // reload.
  model_->setRowCount(0);
  for (const auto& value : rows) {
    const auto& row = value.as_object();
    QList<QStandardItem*> items;
    // Missing keys pass a null pointer to textOf.
    auto* name = new QStandardItem(textOf(row.if_contains("name")));
    name->setEditable(false);
    auto* type = new QStandardItem(textOf(row.if_contains("type")));
    type->setEditable(false);
    const QString currentText = textOf(row.if_contains("current"));
    auto* current = new QStandardItem(currentText);
    // The reported value is stored next to the text so that edited() can revert to it.
    current->setData(currentText, kShownValueRole);
    if (const auto* values = row.if_contains("possibleValues"); values && values->is_array()) {
      QStringList list;
      for (const auto& v : values->as_array()) {
        // Entries that are not strings are skipped. If none is left, the empty list makes the
        // delegate offer free text.
        if (v.is_string()) list << qs(std::string(v.get_string()));
      }
      // Without possibleValues the role stays unset and the cell is edited as a line of text.
      current->setData(list, AttributeValueDelegate::kPossibleValuesRole);
    }
    auto* def = new QStandardItem(textOf(row.if_contains("default")));
    def->setEditable(false);
    items << name << type << current << def;
    model_->appendRow(items);
  }
  updating_ = false;
  // The three fixed columns are fitted to the new texts only after the fill. The current-value
  // column stretches over what is left.
  for (const int column : {kName, kType, kDefault}) {
    table_->resizeColumnToContents(column);
  }
}

void AttributesPanel::update(const std::string& name, const std::string& value) {
  const int row = rowOfAttribute(name);
  // A name not in the table is ignored and no row is added.
  if (row < 0) return;
  auto* item = model_->item(row, kCurrent);
  updating_ = true;
  // Text and shown value change together, so a later revert in edited() goes back to this value.
  item->setText(qs(value));
  item->setData(qs(value), kShownValueRole);
  updating_ = false;
}

int AttributesPanel::rowOfAttribute(const std::string& name) const {
  const QString wanted = qs(name);
  for (int row = 0; row < model_->rowCount(); ++row) {
    // Exact, case-sensitive text match. If two rows share a name, the first one wins.
    if (model_->item(row, kName)->text() == wanted) return row;
  }
  return -1;
}
