#include "ui/PublishedProjectsModel.h"

#include <array>

#include <QBrush>
#include <QColor>

#include "ui/CG3SettingsViewController.h"

namespace {

struct Column {
  const char* identifier;
  const char* title;
};
constexpr std::array<Column, 2> kColumns{{
    {CG3SettingsViewController::kProjectNameColumn, "Project"},
    {CG3SettingsViewController::kDefaultStateColumn, "Default state"},
}};

}  // namespace

PublishedProjectsModel::PublishedProjectsModel(std::weak_ptr<CG3SettingsViewController> page,
                                               QObject* parent)
    : QAbstractTableModel(parent), page_(std::move(page)) {}

std::string PublishedProjectsModel::columnIdentifier(int column) {
  if (column < 0 || column >= static_cast<int>(kColumns.size())) return {};
  return kColumns[static_cast<std::size_t>(column)].identifier;
}

void PublishedProjectsModel::reload(const std::function<void()>& replaceRows) {
  beginResetModel();
  replaceRows();
  endResetModel();
}

int PublishedProjectsModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  const auto page = page_.lock();
  return page ? page->numberOfRowsInTableView() : 0;
}

int PublishedProjectsModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(kColumns.size());
}

QVariant PublishedProjectsModel::data(const QModelIndex& index, int role) const {
  const auto page = page_.lock();
  if (!page || !index.isValid()) return {};
  const std::string column = columnIdentifier(index.column());
  const QVariant value = page->objectValue(column, index.row());
  if (column == CG3SettingsViewController::kProjectNameColumn) {
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) return value;
    return {};
  }
  if (column == CG3SettingsViewController::kDefaultStateColumn) {
    // No stored state: the reset leaves the project alone, and the row looks unset (neither
    // checked nor unchecked, greyed text).
    const bool set = value.isValid();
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
  const auto page = page_.lock();
  if (!page || !index.isValid()) return false;
  const std::string column = columnIdentifier(index.column());
  QVariant edited = value;
  if (role == Qt::CheckStateRole) {
    edited = value.toInt() == Qt::Checked;
  } else if (role != Qt::EditRole) {
    return false;
  }
  page->setObjectValue(edited, column, index.row());
  emit dataChanged(this->index(index.row(), 0), this->index(index.row(), columnCount() - 1));
  return true;
}

Qt::ItemFlags PublishedProjectsModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  if (columnIdentifier(index.column()) == CG3SettingsViewController::kDefaultStateColumn) {
    flags |= Qt::ItemIsUserCheckable;
  }
  return flags;
}

QVariant PublishedProjectsModel::headerData(int section, Qt::Orientation orientation,
                                            int role) const {
  if (orientation != Qt::Horizontal || section < 0 ||
      section >= static_cast<int>(kColumns.size())) {
    return QAbstractTableModel::headerData(section, orientation, role);
  }
  if (role == Qt::DisplayRole) return QString::fromUtf8(kColumns[section].title);
  if (role == kColumnIdentifierRole) return QString::fromUtf8(kColumns[section].identifier);
  return {};
}
