/*
 * A modal dialog that lists installed applications, read from desktop entries in the standard
 * applications folders. It has a search field that hides rows that don't match, and a Choose
 * button that is enabled only while a visible row is current. Construction scans the folders
 * through installedApplications and stores each entry's file path in its row under kPathRole; the
 * row shows the entry's name. chooseApplication is the entry point: it runs the dialog over the
 * active window with the current path preselected and returns a task that either carries the
 * chosen path or is cancelled.
 */
#include "app/Source/ActionEditor/ApplicationChooser.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QIcon>
#include <QPushButton>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>
#include <set>

#include "core/Source/Library/DesktopEntry.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/tasks/BFTaskCompletionSource.h"

namespace {
// Localizes a key and returns it as a QString.
QString text(const char* key) { return QString::fromStdString(tw::localized(key)); }
// A row's text is the shown name and this role holds the entry's file path, so search works on
// names while selection works on paths.
constexpr int kPathRole = Qt::UserRole + 1;
}  // namespace

ApplicationChooser::ApplicationChooser(QWidget* parent)
    : QDialog(parent), filter_(new QLineEdit), list_(new QListWidget) {
  setObjectName("ApplicationChooser");
  setWindowTitle(text("Choose Application"));
  auto* layout = new QVBoxLayout(this);
  filter_->setObjectName("ApplicationFilter");
  filter_->setPlaceholderText(text("Search"));
  filter_->setClearButtonEnabled(true);
  layout->addWidget(filter_);
  list_->setObjectName("ApplicationList");
  list_->setIconSize(QSize(24, 24));
  list_->setUniformItemSizes(true);
  layout->addWidget(list_, 1);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  buttons->button(QDialogButtonBox::Ok)->setText(text("Choose"));
  buttons->button(QDialogButtonBox::Cancel)->setText(text("Cancel"));
  layout->addWidget(buttons);
  resize(420, 480);

  for (const auto& app : installedApplications(applicationFolders())) {
    auto* item = new QListWidgetItem(QString::fromStdString(app.name), list_);
    const QString icon = QString::fromStdString(app.icon);
    // An icon file is another program's too: a FIFO or a device there would hold the painting.
    if (!icon.isEmpty() && !QFileInfo(icon).isAbsolute())
      item->setIcon(QIcon::fromTheme(icon));
    else if (!icon.isEmpty() && !tw::paths::nonRegularKind(app.icon))
      item->setIcon(QIcon(icon));
    // Selection compares by this path rather than by name, because two entries can show the same
    // name.
    item->setData(kPathRole, QString::fromStdString(app.path));
  }
  auto* ok = buttons->button(QDialogButtonBox::Ok);
  // Choose starts disabled, and each change of the current row recomputes it from selectedPath.
  // Activating a row accepts only when that row is a valid choice.
  ok->setEnabled(false);
  QObject::connect(list_, &QListWidget::currentRowChanged, ok,
                   [this, ok] { ok->setEnabled(selectedPath().has_value()); });
  QObject::connect(list_, &QListWidget::itemActivated, this, [this] {
    if (selectedPath()) accept();
  });
  QObject::connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  QObject::connect(filter_, &QLineEdit::textChanged, this,
                   [this](const QString& text) { applyFilter(text); });
}

// Folders stay in Qt's standard order, which matters because installedApplications lets an earlier
// folder's entry hide a later one with the same id.
std::vector<std::string> ApplicationChooser::applicationFolders() {
  std::vector<std::string> folders;
  for (const QString& folder :
       QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation))
    folders.push_back(folder.toStdString());
  return folders;
}

// Each folder is walked recursively. A walk error ends that folder's walk, and scanning goes on
// with the next folder. Sorting each folder's files makes it predictable which entry wins when ids
// collide.
std::vector<ApplicationChooser::Application> ApplicationChooser::installedApplications(
    const std::vector<std::string>& folders) {
  namespace fs = std::filesystem;
  std::vector<Application> apps;
  std::set<std::string> seen;
  for (const auto& folder : folders) {
    std::error_code ec;
    std::vector<fs::path> files;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
      if (it->path().extension() == ".desktop") files.push_back(it->path());
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
      // The id of an entry in a sub-folder joins the folder names with dashes.
      std::string id = fs::relative(file, folder, ec).string();
      // For example, "kde/editor.desktop" under a folder becomes the id "kde-editor.desktop".
      std::replace(id.begin(), id.end(), '/', '-');
      if (!seen.insert(id).second) continue;  // the earlier folder's entry hides this one
      std::string problem;
      // A read problem is logged. The entry is then used only if it exists and is marked as
      // listed.
      auto entry = tw::DesktopEntry::read(file.string(), &problem);
      if (!problem.empty())
        tw::log(tw::LogLevel::Error, "Not listing an application entry: " + problem);
      if (!entry || !entry->listed) continue;
      apps.push_back({entry->name, entry->icon, file.string()});
    }
  }
  // The sort is by name, ignoring case. Because it is stable, entries with equal names keep their
  // folder order.
  std::stable_sort(apps.begin(), apps.end(), [](const Application& a, const Application& b) {
    return QString::fromStdString(a.name).compare(QString::fromStdString(b.name),
                                                  Qt::CaseInsensitive) < 0;
  });
  return apps;
}

// Does nothing when no path is given or when no row stores exactly that path.
void ApplicationChooser::selectPath(const std::optional<std::string>& path) {
  if (!path) return;
  const QString wanted = QString::fromStdString(*path);
  for (int row = 0; row < list_->count(); ++row)
    if (list_->item(row)->data(kPathRole).toString() == wanted) {
      list_->setCurrentRow(row);
      list_->scrollToItem(list_->item(row));
      return;
    }
}

// A hidden current row counts as no selection, so a row the search has filtered out can never be
// chosen.
std::optional<std::string> ApplicationChooser::selectedPath() const {
  const QListWidgetItem* item = list_->currentItem();
  if (!item || item->isHidden()) return std::nullopt;
  return item->data(kPathRole).toString().toStdString();
}

// The match is a case-insensitive substring test on the trimmed text: "  edit " matches "Text
// Editor". An empty search shows every row.
void ApplicationChooser::applyFilter(const QString& text) {
  const QString needle = text.trimmed();
  int firstMatch = -1;
  for (int row = 0; row < list_->count(); ++row) {
    QListWidgetItem* item = list_->item(row);
    item->setHidden(!needle.isEmpty() && !item->text().contains(needle, Qt::CaseInsensitive));
    if (firstMatch < 0 && !item->isHidden()) firstMatch = row;
  }
  // A search selects its first match, so Return in the search field chooses it; none selects
  // nothing, and Choose is off. An emptied search keeps the selection.
  if (needle.isEmpty()) return;
  // A row of -1 clears the current item, so selectedPath returns nothing.
  list_->setCurrentRow(firstMatch);
  if (firstMatch >= 0) list_->scrollToItem(list_->item(firstMatch));
}

// The dialog lives on the stack and exec blocks, so the task is already completed when it is
// returned.
BFTaskPtr ApplicationChooser::chooseApplication(const std::optional<std::string>& current) {
  // Over the window the user works in (the action editor).
  ApplicationChooser chooser(QApplication::activeModalWidget() ? QApplication::activeModalWidget()
                                                               : QApplication::activeWindow());
  chooser.selectPath(current);
  auto source = BFTaskCompletionSource::taskCompletionSource();
  // A path results only when the dialog was accepted and a visible row is current; anything else
  // cancels the task.
  const auto chosen = chooser.exec() == QDialog::Accepted ? chooser.selectedPath() : std::nullopt;
  if (chosen)
    source->setResult(tw::Value(*chosen));
  else
    source->cancel();
  return source->task();
}
