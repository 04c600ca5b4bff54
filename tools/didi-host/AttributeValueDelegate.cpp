/*
 * Gives the current-value column a combo box when the item's kPossibleValuesRole holds a non-empty
 * string list, and the base delegate's line editor otherwise. setEditorData() and setModelData()
 * recognise the combo by a cast, so any other editor goes to the base class.
 */
#include "AttributeValueDelegate.h"

#include <QComboBox>

QWidget* AttributeValueDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                              const QModelIndex& index) const {
  const QStringList values = index.data(kPossibleValuesRole).toStringList();
  // An absent role converts to an empty QStringList, which means free text.
  if (values.isEmpty()) return QStyledItemDelegate::createEditor(parent, option, index);
  auto* combo = new QComboBox(parent);
  combo->addItems(values);
  return combo;
}

void AttributeValueDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
  if (auto* combo = qobject_cast<QComboBox*>(editor)) {
    combo->setCurrentText(index.data(Qt::EditRole).toString());
    return;
  }
  QStyledItemDelegate::setEditorData(editor, index);
}

void AttributeValueDelegate::setModelData(QWidget* editor, QAbstractItemModel* model,
                                          const QModelIndex& index) const {
  if (auto* combo = qobject_cast<QComboBox*>(editor)) {
    model->setData(index, combo->currentText(), Qt::EditRole);
    return;
  }
  QStyledItemDelegate::setModelData(editor, model, index);
}
