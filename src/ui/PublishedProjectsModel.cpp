/*
 * Implements the projects table model over rows_, with kColumns fixing each column's position,
 * title and identifier. Every cell access turns the index's column into an identifier through
 * columnIdentifier, so data, setData and flags decide by identifier rather than by position. data
 * and setData translate Qt roles into objectValue and setObjectValue, which read and write rows_.
 * setRows either resets the whole model or signals changed rows one by one, and a toggle signals
 * dataChanged and then defaultStateEdited.
 */
#include "ui/PublishedProjectsModel.h"

#include <array>
#include <utility>

#include <QBrush>
#include <QColor>

namespace {

struct Column {
  const char* identifier;
  const char* title;
};
// The array's order is the column order: index 0 is the project name and index 1 the default
// state. columnCount and headerData both read their size and titles from here.
constexpr std::array<Column, 2> kColumns{{
    {PublishedProjectsModel::kProjectNameColumn, "Project"},
    {PublishedProjectsModel::kDefaultStateColumn, "Default state"},
}};

}  // namespace

PublishedProjectsModel::PublishedProjectsModel(QObject* parent) : QAbstractTableModel(parent) {}

std::string PublishedProjectsModel::columnIdentifier(int column) {
  // An index outside the columns gives "", which matches no identifier, so data returns nothing
  // and flags adds no check box.
  if (column < 0 || column >= static_cast<int>(kColumns.size())) return {};
  return kColumns[static_cast<std::size_t>(column)].identifier;
}

void PublishedProjectsModel::setRows(std::vector<Row> rows) {
  // Names are compared position by position. For example, [A, B] becoming [B, A] has the same size
  // but different names, so the model resets; [A, B] with only B's state changed keeps the names
  // and signals row 1 alone.
  const bool sameNames = rows.size() == rows_.size() &&
                         std::equal(rows.begin(), rows.end(), rows_.begin(),
                                    [](const Row& a, const Row& b) { return a.name == b.name; });
  if (!sameNames) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
    return;
  }
  // Whole rows are compared, name and state, so unchanged rows send no signal.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i] == rows_[i]) continue;
    rows_[i] = std::move(rows[i]);
    const int row = static_cast<int>(i);
    emit dataChanged(index(row, 0), index(row, columnCount() - 1));
  }
}

QVariant PublishedProjectsModel::objectValue(const std::string& column, int row) const {
  if (row < 0 || row >= static_cast<int>(rows_.size())) return {};
  const Row& r = rows_[static_cast<std::size_t>(row)];
  if (column == kProjectNameColumn) return QString::fromStdString(r.name);
  // No stored state gives an invalid QVariant, which data reads as "not set".
  if (column == kDefaultStateColumn) return r.defaultState ? QVariant(*r.defaultState) : QVariant();
  return {};
}

void PublishedProjectsModel::setObjectValue(const QVariant& value, const std::string& column,
                                            int row) {
  if (column != kDefaultStateColumn) return;
  if (row < 0 || row >= static_cast<int>(rows_.size())) return;
  Row& r = rows_[static_cast<std::size_t>(row)];
  const bool state = value.toBool();
  // Any edit stores a bool, so only setRows can return a row to having no stored state.
  r.defaultState = state;
  emit dataChanged(index(row, 0), index(row, columnCount() - 1));
  // Copied first: whoever hears the edit may set new rows before it returns.
  const QString name = QString::fromStdString(r.name);
  emit defaultStateEdited(name, state);
}

int PublishedProjectsModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int PublishedProjectsModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(kColumns.size());
}

QVariant PublishedProjectsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const std::string column = columnIdentifier(index.column());
  const QVariant value = objectValue(column, index.row());
  if (column == kProjectNameColumn) {
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) return value;
    return {};
  }
  if (column == kDefaultStateColumn) {
    // No stored state: the reset leaves the project alone, and the row looks unset (neither
    // checked nor unchecked, greyed text).
    const bool set = value.isValid();
    // A stored false counts as set, so it shows Unchecked and "Off" rather than "Not set".
    const bool on = set && value.toBool();
    switch (role) {
      case Qt::CheckStateRole:
        return !set ? Qt::PartiallyChecked : (on ? Qt::Checked : Qt::Unchecked);
      case Qt::DisplayRole:
        return !set ? QStringLiteral("Not set")
                    : (on ? QStringLiteral("On") : QStringLiteral("Off"));
      case Qt::ForegroundRole:
        if (!set) return QBrush(QColor(Qt::gray));
        return {};
      case Qt::ToolTipRole:
        return QStringLiteral(
            "When the Didi resets values to their defaults after connecting: On puts this "
            "project On air, Off takes it off air, Not set leaves it as it is.");
      default:
        return {};
    }
  }
  return {};
}

bool PublishedProjectsModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!index.isValid()) return false;
  QVariant edited = value;
  if (role == Qt::CheckStateRole) {
    // A check box toggle arrives as an int check state: Qt::Checked becomes true, and both
    // Unchecked and PartiallyChecked become false. Roles other than check state and edit are
    // refused.
    edited = value.toInt() == Qt::Checked;
  } else if (role != Qt::EditRole) {
    return false;
  }
  setObjectValue(edited, columnIdentifier(index.column()), index.row());
  return true;
}

Qt::ItemFlags PublishedProjectsModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  // Only the default state column is checkable. No column gets ItemIsEditable, so the view edits
  // by toggling the check box.
  if (columnIdentifier(index.column()) == kDefaultStateColumn) flags |= Qt::ItemIsUserCheckable;
  return flags;
}

QVariant PublishedProjectsModel::headerData(int section, Qt::Orientation orientation,
                                            int role) const {
  if (orientation != Qt::Horizontal || section < 0 ||
      section >= static_cast<int>(kColumns.size())) {
    // Vertical headers and sections outside kColumns get the base class's answer.
    return QAbstractTableModel::headerData(section, orientation, role);
  }
  if (role == Qt::DisplayRole) return QString::fromUtf8(kColumns[section].title);
  // This lets a view find a column by its identifier instead of by its position.
  if (role == kColumnIdentifierRole) return QString::fromUtf8(kColumns[section].identifier);
  return {};
}
