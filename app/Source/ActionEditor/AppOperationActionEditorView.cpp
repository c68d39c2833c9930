/*
 * The editor for an action that launches or quits an application. A pair of radio buttons picks
 * the operation, and a path row shows the chosen application's name next to a browse button. The
 * constructor only builds the widgets; loadViewWithBuilder checks the radio button that matches
 * the builder's operation and wires every handler, so clicks reach the builder only after it has
 * run. Radio clicks go through onFileOperationSelected, which turns the button's tag into an
 * operation type. Browsing opens ApplicationChooser and writes the chosen desktop-entry path back
 * to the builder, whose path stream then refreshes the label and whether the action may be saved.
 */
#include "app/Source/ActionEditor/AppOperationActionEditorView.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QStandardPaths>
#include <filesystem>

#include "app/Source/ActionEditor/ApplicationChooser.h"
#include "app/Source/ActionEditor/FileOperationActionEditorView.h"
#include "app/Source/Actions/FileOperationActionUtil.h"
#include "core/Source/Library/DesktopEntry.h"
#include "core/Source/Model/BTAppOperationActionProtocol.h"
#include "core/Source/Model/BTModelKeys.h"
#include "platform/foundation/Localization.h"
#include "platform/signals/RACSignal.h"

AppOperationActionEditorView::AppOperationActionEditorView()
    : openSelectButton_(new QRadioButton),
      closeSelectButton_(new QRadioButton),
      filepathValueLabel_(new QLabel),
      browseButton_(new QPushButton) {
  widget()->setObjectName("AppOperationActionEditorView");
  openSelectButton_->setText(QString::fromStdString(tw::localized("Launch")));
  closeSelectButton_->setText(QString::fromStdString(tw::localized("Quit")));
  // onFileOperationSelected reads these tags back: 0 sets launch and 1 sets quit.
  openSelectButton_->setProperty("tag", 0);
  closeSelectButton_->setProperty("tag", 1);
  // The group makes the two buttons exclusive, and parenting it to the pane keeps it alive as long
  // as the pane.
  auto* group = new QButtonGroup(widget());
  group->addButton(openSelectButton_);
  group->addButton(closeSelectButton_);
  auto* radios = new QWidget;
  auto* radioLayout = new QHBoxLayout(radios);
  radioLayout->setContentsMargins(0, 0, 0, 0);
  radioLayout->addWidget(openSelectButton_);
  radioLayout->addWidget(closeSelectButton_);
  radioLayout->addStretch(1);
  addRow("Operation:", radios);

  addPathRow("Application:", filepathValueLabel_, browseButton_);
}

void AppOperationActionEditorView::loadViewWithBuilder(
    const std::shared_ptr<BTActionBuilder>& builder) {
  ActionObjectEditorView::loadViewWithBuilder(builder);
  // An operation type that is neither quit nor launch leaves both buttons unchecked.
  if (builder->appOperationType() == BTAppOperationActionProtocol::kAppOperationQuit)
    closeSelectButton_->setChecked(true);
  else if (builder->appOperationType() == BTAppOperationActionProtocol::kAppOperationLaunch)
    openSelectButton_->setChecked(true);
  // Weak handles keep the connections from holding the view alive; once it is gone, every lambda
  // does nothing.
  auto weak = weakSelf<AppOperationActionEditorView>();
  for (QRadioButton* button : {openSelectButton_, closeSelectButton_})
    QObject::connect(button, &QRadioButton::clicked, button, [weak, button] {
      if (auto self = weak.lock()) self->onFileOperationSelected(button);
    });
  QObject::connect(browseButton_, &QPushButton::clicked, browseButton_, [weak] {
    if (auto self = weak.lock()) self->onBrowseFileSelected();
  });
  // This runs for each path value. A non-string value clears the label, and saving is allowed only
  // for a non-empty path string.
  builderValues(BTModelKey::kAppFilepathValue)->subscribeNext([weak](const tw::Value& v) {
    auto self = weak.lock();
    if (!self) return;
    const std::string* path = v.string();
    self->filepathValueLabel_->setText(
        path ? QString::fromStdString(tw::DesktopEntry::displayName(*path)) : QString());
    self->setShouldSave(v.string() && !v.string()->empty());
  });
}

void AppOperationActionEditorView::onFileOperationSelected(QObject* sender) {
  if (!sender) return;
  const QVariant tag = sender->property("tag");
  if (!tag.isValid()) return;
  if (tag.toInt() == 0)
    actionBuilder_->setAppOperationType(BTAppOperationActionProtocol::kAppOperationLaunch);
  else if (tag.toInt() == 1)
    actionBuilder_->setAppOperationType(BTAppOperationActionProtocol::kAppOperationQuit);
}

// Returns the first standard applications location that is not the user's writable one and exists
// as a directory; with none, it falls back to the fixed system folder.
std::string AppOperationActionEditorView::applicationsFolder() {
  const QString own = QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation);
  for (const QString& folder :
       QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation))
    if (folder != own && std::filesystem::is_directory(folder.toStdString()))
      return folder.toStdString();
  return "/usr/share/applications";
}

void AppOperationActionEditorView::onBrowseFileSelected() {
  // Only a string result from a task that was neither cancelled nor failed becomes the new path,
  // and only while the builder still exists.
  std::weak_ptr<BTActionBuilder> weakBuilder = actionBuilder_;
  // Applications are their desktop entries, listed by the names they show in menus.
  ApplicationChooser::chooseApplication(actionBuilder_->appFilepathValue())
      ->continueWithBlock([weakBuilder](const BFTaskPtr& task) {
        auto builder = weakBuilder.lock();
        if (!builder || task->isCancelled() || task->error() || !task->result().string()) return;
        builder->setAppFilepathValue(*task->result().string());
      });
}
