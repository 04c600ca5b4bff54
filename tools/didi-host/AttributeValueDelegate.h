#pragma once
// Edits an attribute's value in the host window's table: a choice among the attribute's
// possible values (On/Off for a project) when it has some, a line of text otherwise (a text
// field's text, a coming-next command). Main thread.
#include <QStyledItemDelegate>

class AttributeValueDelegate final : public QStyledItemDelegate {
 public:
  // The item role that holds an attribute's possible values (a QStringList; none: free text).
  static constexpr int kPossibleValuesRole = Qt::UserRole + 1;

  using QStyledItemDelegate::QStyledItemDelegate;

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const override;
  void setEditorData(QWidget* editor, const QModelIndex& index) const override;
  void setModelData(QWidget* editor, QAbstractItemModel* model,
                    const QModelIndex& index) const override;
};
