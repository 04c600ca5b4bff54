#pragma once
// The host window's attribute table, live: name, type, current and default value of every
// attribute the plug-in offers. A person edits a current value (On/Off for a project, the text
// of a text field, a command for the coming-next attribute); the edit goes out as a write, and
// the cell shows what the plug-in says until the plug-in reports the new value. GUI thread.
#include <functional>
#include <string>

#include <QWidget>

#include <boost/json/array.hpp>

class QStandardItem;
class QStandardItemModel;
class QTableView;

class AttributesPanel final : public QWidget {
 public:
  enum Column { kName = 0, kType, kCurrent, kDefault, kColumnCount };
  // A person's edit of an attribute's current value; the window writes it through the plug-in.
  using Write = std::function<void(const std::string& name, const std::string& value)>;

  AttributesPanel(Write write, QWidget* parent);

  // Shows these rows (DidiHost::attributeRows) instead of the ones shown.
  void reload(const boost::json::array& rows);
  // The plug-in reports the attribute's current value.
  void update(const std::string& name, const std::string& value);
  // The row of the attribute in the table, or -1.
  int rowOfAttribute(const std::string& name) const;

  QTableView* table() const { return table_; }
  QStandardItemModel* model() const { return model_; }

 private:
  // A cell changed: a person's edit, unless reload() or update() is filling the model.
  void edited(QStandardItem* item);

  const Write write_;
  QStandardItemModel* model_;
  QTableView* table_;
  bool updating_ = false;  // the model is being filled, not edited
};
