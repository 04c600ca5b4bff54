#pragma once
// The projects table's model: a thin Qt face over the settings page's data source. Rows and
// values come from CG3SettingsViewController (numberOfRowsInTableView, objectValue), edits go
// back to it (setObjectValue); the columns are told apart by their identifiers, which the
// header also offers under kColumnIdentifierRole. Main thread only.
#include <functional>
#include <memory>
#include <string>

#include <QAbstractTableModel>

class CG3SettingsViewController;

class PublishedProjectsModel final : public QAbstractTableModel {
 public:
  static constexpr int kColumnIdentifierRole = Qt::UserRole + 1;

  // The page holds the model; the model holds the page weakly, so that a widget outliving its
  // controller shows an empty table instead of reaching a destroyed one.
  PublishedProjectsModel(std::weak_ptr<CG3SettingsViewController> page, QObject* parent);

  static std::string columnIdentifier(int column);

  // Runs `replaceRows` (which replaces the page's rows) inside a reset of the model, so that
  // the view reads every row again.
  void reload(const std::function<void()>& replaceRows);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;

 private:
  std::weak_ptr<CG3SettingsViewController> page_;
};
