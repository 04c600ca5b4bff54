#include "HostWindow.h"

#include <cmath>
#include <optional>
#include <utility>

#include <QApplication>
#include <QBrush>
#include <QColor>
#include <QDateTime>
#include <QDoubleSpinBox>
#include <QFont>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QSplitter>
#include <QStandardItemModel>
#include <QStyle>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "AttributeValueDelegate.h"
#include "platform/MainThread.h"
#include "platform/SerialQueue.h"

namespace json = boost::json;

namespace {

QString qs(const std::string& text) {
  return QString::fromStdString(text);
}

QString textOf(const json::value* value) {
  if (value == nullptr || !value->is_string()) return {};
  return qs(std::string(value->get_string()));
}

// "1:05.3" for 65.3 seconds.
QString clockText(double seconds) {
  const int whole = static_cast<int>(seconds);
  const int tenths = static_cast<int>(std::lround((seconds - whole) * 10)) % 10;
  return QStringLiteral("%1:%2.%3")
      .arg(whole / 60)
      .arg(whole % 60, 2, 10, QLatin1Char('0'))
      .arg(tenths);
}

struct LevelLook {
  const char* name;
  bool problem;
};
LevelLook levelLook(int level) {
  switch (level) {
    case 0:
      return {"Unsupported", true};
    case 1:
      return {"Failure", true};
    case 2:
      return {"Connection", false};
    default:
      return {"Info", false};
  }
}

constexpr int kSliderSteps = 1000;

}  // namespace

// What reports from other threads reach: the window while it lives (GUI thread only).
struct HostWindow::Bridge {
  HostWindow* window = nullptr;
};

struct HostWindow::State {
  std::shared_ptr<DidiHost> host;
  std::unique_ptr<didi::SerialQueue> commands =
      std::make_unique<didi::SerialQueue>("didi-host.commands");

  QLabel* statusDot = nullptr;
  QLabel* statusText = nullptr;
  QTabWidget* tabs = nullptr;
  QTableView* attributeTable = nullptr;
  QStandardItemModel* attributes = nullptr;
  bool updatingAttributes = false;  // the model is being filled, not edited
  QTreeWidget* log = nullptr;

  QDoubleSpinBox* clipLength = nullptr;
  QPushButton* playButton = nullptr;
  QPushButton* stopButton = nullptr;
  QSlider* position = nullptr;
  QLabel* positionText = nullptr;
  QLabel* remainingText = nullptr;
  QLabel* playbackState = nullptr;
  bool clipLoaded = false;
  bool playing = false;

  QWidget* settingsTab = nullptr;
  QTimer* ticker = nullptr;
};

HostWindow::HostWindow() : bridge_(std::make_shared<Bridge>()), state_(std::make_unique<State>()) {
  bridge_->window = this;
  setWindowTitle(QStringLiteral("Didi – reference host"));

  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  auto* statusRow = new QHBoxLayout();
  state_->statusDot = new QLabel(central);
  state_->statusText = new QLabel(QStringLiteral("No plug-in loaded"), central);
  QFont bold = state_->statusText->font();
  bold.setBold(true);
  state_->statusText->setFont(bold);
  statusRow->addWidget(state_->statusDot);
  statusRow->addWidget(state_->statusText, 1);
  layout->addLayout(statusRow);

  auto* splitter = new QSplitter(Qt::Vertical, central);
  state_->tabs = new QTabWidget(splitter);
  splitter->addWidget(state_->tabs);
  buildAttributesTab();
  buildPlaybackTab();
  buildSettingsTab();
  buildLogPanel();
  splitter->addWidget(state_->log->parentWidget());
  splitter->setStretchFactor(0, 3);
  splitter->setStretchFactor(1, 2);
  layout->addWidget(splitter, 1);
  setCentralWidget(central);
  resize(900, 640);

  state_->ticker = new QTimer(this);
  state_->ticker->setInterval(100);
  connect(state_->ticker, &QTimer::timeout, this, [this] {
    refreshStatus();
    refreshPlayback();
  });
  state_->ticker->start();
}

HostWindow::~HostWindow() {
  bridge_->window = nullptr;
  // The command thread has nothing left that waits for this thread (unloadPlugin ran before).
  state_->commands.reset();
}

// ---- reports from the plug-in (any thread) ----------------------------------------------------

DidiHost::Listener HostWindow::listener() {
  DidiHost::Listener listener;
  const std::weak_ptr<Bridge> bridge = bridge_;
  const auto onGui = [bridge](std::function<void(HostWindow&)> work) {
    // Never waits: the plug-in may be waiting for the main thread itself (a rebuild).
    didi::asyncMain([bridge, work = std::move(work)] {
      if (auto b = bridge.lock(); b && b->window) work(*b->window);
    });
  };
  listener.log = [onGui](const std::string& line, std::int32_t level, bool notify) {
    onGui([=](HostWindow& w) { w.appendLog(line, level, notify); });
  };
  listener.attributesChanged = [onGui](const std::string&) {
    onGui([](HostWindow& w) { w.reloadAttributes(); });
  };
  listener.attributeChanged = [onGui](const std::string& name, const std::string& value,
                                      const std::string&) {
    onGui([=](HostWindow& w) { w.updateAttribute(name, value); });
  };
  return listener;
}

void HostWindow::attach(std::shared_ptr<DidiHost> host) {
  state_->host = std::move(host);
  reloadAttributes();
  refreshStatus();
  const auto plugin = state_->host ? state_->host->plugin() : nullptr;
  auto* layout = static_cast<QVBoxLayout*>(state_->settingsTab->layout());
  // The settings view belongs on the main thread; the host asks for it there.
  auto* page = plugin ? static_cast<QWidget*>(plugin->settingsView()) : nullptr;
  if (page) {
    layout->insertWidget(0, page, 1);
  } else {
    auto* none =
        new QLabel(QStringLiteral("The plug-in offers no settings page."), state_->settingsTab);
    none->setAlignment(Qt::AlignCenter);
    layout->insertWidget(0, none, 1);
  }
  if (plugin) {
    setWindowTitle(
        QStringLiteral("Didi – reference host – %1 %2")
            .arg(qs(plugin->pluginName()), qs(plugin->pluginVersionString().value_or(""))));
  }
}

// ---- commands (the command thread) ------------------------------------------------------------

void HostWindow::runCommand(std::function<void(DidiHost&)> command) {
  auto host = state_->host;
  if (!host || !state_->commands) return;
  state_->commands->async([host, command = std::move(command)] { command(*host); });
}

void HostWindow::setAttributeValue(const std::string& name, const std::string& value) {
  runCommand([name, value](DidiHost& host) {
    if (auto plugin = host.plugin()) plugin->setValue(value, name);
  });
}

void HostWindow::unloadPlugin(std::function<void()> done) {
  auto host = state_->host;
  if (!host || !state_->commands) {
    if (done) done();
    return;
  }
  state_->commands->async([host, done = std::move(done)]() mutable {
    host->saveSettings();
    host->unloadPlugin();
    didi::asyncMain(std::move(done));
  });
}

// ---- attribute table ----------------------------------------------------------------------------

void HostWindow::buildAttributesTab() {
  auto* tab = new QWidget(state_->tabs);
  auto* layout = new QVBoxLayout(tab);
  auto* model = new QStandardItemModel(0, kColumnCount, tab);
  model->setHorizontalHeaderLabels({QStringLiteral("Attribute"), QStringLiteral("Type"),
                                    QStringLiteral("Current value"),
                                    QStringLiteral("Default value")});
  auto* table = new QTableView(tab);
  table->setModel(model);
  table->setItemDelegateForColumn(kCurrent, new AttributeValueDelegate(table));
  table->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                         QAbstractItemView::SelectedClicked);
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setSelectionMode(QAbstractItemView::SingleSelection);
  table->setAlternatingRowColors(true);
  table->verticalHeader()->hide();
  table->setWordWrap(false);
  // Name, type and default fit their contents at each reload; the current value takes the rest.
  table->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  table->horizontalHeader()->setSectionResizeMode(kCurrent, QHeaderView::Stretch);
  table->horizontalHeader()->setMinimumSectionSize(80);
  layout->addWidget(table, 1);
  auto* hint = new QLabel(
      QStringLiteral("Double-click or press F2 on a current value to change it: On/Off for a "
                     "project, the text for a text field, a command for CG3ComingNext "
                     "(#start#duration#Project Field Text#, seconds relative to the clip's "
                     "end when negative)."),
      tab);
  hint->setWordWrap(true);
  layout->addWidget(hint);
  state_->attributes = model;
  state_->attributeTable = table;
  state_->tabs->addTab(tab, QStringLiteral("&Attributes"));

  // A person's edit becomes a write to the plug-in; the cell goes back to what the plug-in
  // says until the plug-in reports the new value.
  connect(model, &QStandardItemModel::itemChanged, this, [this](QStandardItem* item) {
    if (state_->updatingAttributes || item->column() != kCurrent) return;
    const auto* nameItem = state_->attributes->item(item->row(), kName);
    if (nameItem == nullptr) return;
    const std::string name = nameItem->text().toStdString();
    const std::string value = item->text().toStdString();
    const QString shown = item->data(Qt::UserRole + 2).toString();
    {
      state_->updatingAttributes = true;
      item->setText(shown);
      state_->updatingAttributes = false;
    }
    setAttributeValue(name, value);
  });
}

void HostWindow::reloadAttributes() {
  auto* model = state_->attributes;
  const auto rows = state_->host ? state_->host->attributeRows() : json::array();
  state_->updatingAttributes = true;
  model->setRowCount(0);
  for (const auto& value : rows) {
    const auto& row = value.as_object();
    QList<QStandardItem*> items;
    auto* name = new QStandardItem(textOf(row.if_contains("name")));
    name->setEditable(false);
    auto* type = new QStandardItem(textOf(row.if_contains("type")));
    type->setEditable(false);
    const QString currentText = textOf(row.if_contains("current"));
    auto* current = new QStandardItem(currentText);
    current->setData(currentText, Qt::UserRole + 2);
    if (const auto* values = row.if_contains("possibleValues"); values && values->is_array()) {
      QStringList list;
      for (const auto& v : values->as_array()) {
        if (v.is_string()) list << qs(std::string(v.get_string()));
      }
      current->setData(list, AttributeValueDelegate::kPossibleValuesRole);
    }
    auto* def = new QStandardItem(textOf(row.if_contains("default")));
    def->setEditable(false);
    items << name << type << current << def;
    model->appendRow(items);
  }
  state_->updatingAttributes = false;
  for (const int column : {kName, kType, kDefault}) {
    state_->attributeTable->resizeColumnToContents(column);
  }
}

void HostWindow::updateAttribute(const std::string& name, const std::string& value) {
  const int row = rowOfAttribute(name);
  if (row < 0) return;
  auto* item = state_->attributes->item(row, kCurrent);
  state_->updatingAttributes = true;
  item->setText(qs(value));
  item->setData(qs(value), Qt::UserRole + 2);
  state_->updatingAttributes = false;
}

int HostWindow::rowOfAttribute(const std::string& name) const {
  const QString wanted = qs(name);
  for (int row = 0; row < state_->attributes->rowCount(); ++row) {
    if (state_->attributes->item(row, kName)->text() == wanted) return row;
  }
  return -1;
}

// ---- playback simulator -------------------------------------------------------------------------

void HostWindow::buildPlaybackTab() {
  auto* tab = new QWidget(state_->tabs);
  auto* layout = new QVBoxLayout(tab);
  auto* form = new QFormLayout();
  state_->clipLength = new QDoubleSpinBox(tab);
  state_->clipLength->setRange(1, 24 * 3600);
  state_->clipLength->setDecimals(1);
  state_->clipLength->setValue(60);
  state_->clipLength->setSuffix(QStringLiteral(" s"));
  form->addRow(QStringLiteral("&Clip length:"), state_->clipLength);
  layout->addLayout(form);

  auto* buttons = new QHBoxLayout();
  state_->playButton = new QPushButton(QStringLiteral("&Play"), tab);
  state_->stopButton = new QPushButton(QStringLiteral("&Stop clip"), tab);
  buttons->addWidget(state_->playButton);
  buttons->addWidget(state_->stopButton);
  buttons->addStretch(1);
  layout->addLayout(buttons);

  state_->position = new QSlider(Qt::Horizontal, tab);
  state_->position->setRange(0, kSliderSteps);
  state_->position->setEnabled(false);
  layout->addWidget(state_->position);
  auto* times = new QHBoxLayout();
  state_->positionText = new QLabel(tab);
  state_->remainingText = new QLabel(tab);
  state_->playbackState = new QLabel(tab);
  times->addWidget(state_->positionText);
  times->addStretch(1);
  times->addWidget(state_->playbackState);
  times->addStretch(1);
  times->addWidget(state_->remainingText);
  layout->addLayout(times);
  auto* hint = new QLabel(
      QStringLiteral("The Didi's playback status (position and remaining) that the plug-in's "
                     "coming-next countdown follows."),
      tab);
  hint->setWordWrap(true);
  layout->addWidget(hint);
  layout->addStretch(1);
  state_->tabs->addTab(tab, QStringLiteral("&Playback"));

  // The clock is thread-safe; the countdown reads it on the global queue.
  connect(state_->playButton, &QPushButton::clicked, this, [this] {
    if (!state_->host) return;
    auto& clock = state_->host->playback();
    if (!state_->clipLoaded || !clock.statusDictionary()) {
      clock.play(state_->clipLength->value());
      state_->clipLoaded = true;
      state_->playing = true;
    } else if (state_->playing) {
      clock.pause();
      state_->playing = false;
    } else {
      clock.resume();
      state_->playing = true;
    }
    refreshPlayback();
  });
  connect(state_->stopButton, &QPushButton::clicked, this, [this] {
    if (!state_->host) return;
    state_->host->playback().clear();
    state_->clipLoaded = false;
    state_->playing = false;
    refreshPlayback();
  });
  connect(state_->position, &QSlider::sliderMoved, this, [this](int step) {
    if (!state_->host || !state_->clipLoaded) return;
    const double length = state_->clipLength->value();
    state_->host->playback().seek(length * step / kSliderSteps);
    refreshPlayback();
  });
  refreshPlayback();
}

void HostWindow::refreshPlayback() {
  auto& s = *state_;
  const auto status = s.host ? s.host->playback().statusDictionary() : std::nullopt;
  const auto number = [&](const char* key) {
    const auto* v = status ? status->if_contains(key) : nullptr;
    return v && v->is_number() ? v->to_number<double>() : 0.0;
  };
  const bool running = status.has_value();
  if (!running && s.clipLoaded) {
    s.playing = false;  // the clip has ended
  }
  const double position = number("position");
  const double remaining = number("remaining");
  const double length = position + remaining;
  s.clipLength->setEnabled(!running);
  s.position->setEnabled(running);
  if (!s.position->isSliderDown()) {
    const QSignalBlocker block(s.position);
    s.position->setValue(length > 0 ? static_cast<int>(position / length * kSliderSteps) : 0);
  }
  s.positionText->setText(QStringLiteral("Position %1").arg(clockText(position)));
  s.remainingText->setText(QStringLiteral("Remaining %1").arg(clockText(remaining)));
  s.playButton->setText(s.playing ? QStringLiteral("&Pause") : QStringLiteral("&Play"));
  s.playbackState->setText(!s.clipLoaded ? QStringLiteral("Nothing playing")
                           : !running    ? QStringLiteral("Clip ended")
                           : s.playing   ? QStringLiteral("Playing")
                                         : QStringLiteral("Paused"));
}

// ---- settings page ------------------------------------------------------------------------------

void HostWindow::buildSettingsTab() {
  auto* tab = new QWidget(state_->tabs);
  auto* layout = new QVBoxLayout(tab);
  auto* buttons = new QHBoxLayout();
  auto* note = new QLabel(
      QStringLiteral("Apply hands the page's settings to the plug-in, which reconnects with "
                     "them, and saves them."),
      tab);
  note->setWordWrap(true);
  auto* apply = new QPushButton(QStringLiteral("Appl&y"), tab);
  buttons->addWidget(note, 1);
  buttons->addWidget(apply);
  layout->addLayout(buttons);
  connect(apply, &QPushButton::clicked, this, [this] {
    runCommand([](DidiHost& host) {
      if (auto plugin = host.plugin()) host.applySettings(plugin->defaultSettings());
    });
  });
  state_->settingsTab = tab;
  state_->tabs->addTab(tab, QStringLiteral("Plug-in &settings"));
}

// ---- technical log ------------------------------------------------------------------------------

void HostWindow::buildLogPanel() {
  auto* panel = new QWidget();
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* header = new QHBoxLayout();
  auto* title = new QLabel(QStringLiteral("Technical log"), panel);
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  auto* clear = new QPushButton(QStringLiteral("C&lear log"), panel);
  header->addWidget(title, 1);
  header->addWidget(clear);
  layout->addLayout(header);
  auto* log = new QTreeWidget(panel);
  log->setColumnCount(3);
  log->setHeaderLabels(
      {QStringLiteral("Time"), QStringLiteral("Level"), QStringLiteral("Message")});
  log->setRootIsDecorated(false);
  log->setUniformRowHeights(true);
  log->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
  log->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
  log->header()->setStretchLastSection(true);
  layout->addWidget(log, 1);
  connect(clear, &QPushButton::clicked, log, &QTreeWidget::clear);
  state_->log = log;
}

void HostWindow::appendLog(const std::string& line, int level, bool notify) {
  constexpr int kMaxLines = 5000;
  const auto look = levelLook(level);
  auto* item = new QTreeWidgetItem(
      {QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss.zzz")),
       QStringLiteral("%1 %2").arg(level).arg(QLatin1String(look.name)), qs(line)});
  if (look.problem) {
    const QColor problem(0xb0, 0x1e, 0x1e);
    QFont font = item->font(2);
    font.setBold(true);
    for (int c = 0; c < 3; ++c) {
      item->setForeground(c, problem);
      item->setBackground(c, QColor(0xfd, 0xe8, 0xe6));
      item->setFont(c, font);
    }
  } else if (level == 2) {
    for (int c = 0; c < 3; ++c) item->setForeground(c, QColor(0x1d, 0x4e, 0x89));
  } else {
    for (int c = 0; c < 3; ++c) item->setForeground(c, QColor(0x55, 0x55, 0x55));
  }
  if (notify) {
    item->setIcon(1, style()->standardIcon(QStyle::SP_MessageBoxWarning));
    item->setToolTip(1, QStringLiteral("The plug-in asks that the operator be told."));
  }
  item->setToolTip(2, qs(line));
  state_->log->addTopLevelItem(item);
  while (state_->log->topLevelItemCount() > kMaxLines) delete state_->log->takeTopLevelItem(0);
  state_->log->scrollToItem(item);
}

// ---- status line -----------------------------------------------------------------------------

void HostWindow::refreshStatus() {
  const auto status = state_->host ? state_->host->statusObject() : std::nullopt;
  QColor colour(0xd0, 0x33, 0x2b);
  QString text = QStringLiteral("No plug-in status");
  if (status) {
    const bool connected = status->at("isConnected").as_bool();
    const bool authenticated = status->at("isAuthenticated").as_bool();
    if (connected) colour = authenticated ? QColor(0x2e, 0xa0, 0x43) : QColor(0xe8, 0xa3, 0x17);
    text =
        QStringLiteral("CG server: %1").arg(textOf(status->if_contains("connectionStatusString")));
    const QString version = textOf(status->if_contains("serverVersion"));
    if (connected && !version.isEmpty()) text += QStringLiteral("  (version %1)").arg(version);
  }
  state_->statusDot->setText(QStringLiteral("●"));
  state_->statusDot->setStyleSheet(
      QStringLiteral("color: %1; font-size: 16pt;").arg(colour.name()));
  state_->statusText->setText(text);
}

QTableView* HostWindow::attributeTable() const {
  return state_->attributeTable;
}
QStandardItemModel* HostWindow::attributeModel() const {
  return state_->attributes;
}
QTabWidget* HostWindow::tabs() const {
  return state_->tabs;
}
QTreeWidget* HostWindow::logView() const {
  return state_->log;
}
