#pragma once
// The projects table's model: it owns its rows (a published project's name and its default
// state, none when no state is stored) and paints them; the view only shows them. A toggle of a
// row's default state changes the row and goes out once, as defaultStateEdited, which the page
// hands to the plug-in. The columns are told apart by their identifiers, which the header also
// offers under kColumnIdentifierRole. Main thread only.
#include <optional>
#include <string>
#include <vector>

#include <QAbstractTableModel>

class PublishedProjectsModel final : public QAbstractTableModel {
  Q_OBJECT

 public:
  static constexpr int kColumnIdentifierRole = Qt::UserRole + 1;
  // Column identifiers.
  static constexpr const char* kProjectNameColumn = "projectName";
  static constexpr const char* kDefaultStateColumn = "defaultState";

  struct Row {
    std::string name;
    std::optional<bool> defaultState;
    bool operator==(const Row&) const = default;
  };

  explicit PublishedProjectsModel(QObject* parent = nullptr);

  static std::string columnIdentifier(int column);

  // Replaces the rows: the view reads them all again when the list of names changed, only the
  // changed cells when the names stayed.
  void setRows(std::vector<Row> rows);
  const std::vector<Row>& rows() const { return rows_; }

  // The cell values by column identifier: "projectName" the row's name, "defaultState" its
  // state (none when not stored), anything else none.
  QVariant objectValue(const std::string& column, int row) const;
  // An edit of "defaultState" sets the row's state to the value's boolean meaning and emits
  // defaultStateEdited; any other column ignores it.
  void setObjectValue(const QVariant& value, const std::string& column, int row);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;

 signals:
  void defaultStateEdited(const QString& projectName, bool state);

 private:
  std::vector<Row> rows_;
};
