/*
 * The editor for a file action. A path row shows the last component of the builder's file path,
 * with a browse button. Browsing asks FileOperationActionUtil for a file starting from the current
 * path, and a chosen path goes back into the builder. The builder's path stream then updates the
 * label and allows saving only for a non-empty path.
 */
#include "app/Source/ActionEditor/FileOperationActionEditorView.h"

#include <filesystem>

#include "app/Source/Actions/FileOperationActionUtil.h"
#include "core/Source/Model/BTModelKeys.h"
#include "platform/foundation/Localization.h"
#include "platform/signals/RACSignal.h"

// Returns an empty string for a non-string or empty value. "/x/y/file.txt" gives "file.txt", and
// "/x/y/" has no file name, so its parent "/x/y" gives "y".
QString tw::app::lastPathComponent(const tw::Value& path) {
  if (!path.string() || path.string()->empty()) return QString();
  std::filesystem::path p(*path.string());
  // "/x/y/" names y, as the folder itself.
  if (!p.has_filename()) p = p.parent_path();
  return QString::fromStdString(p.filename().string());
}

FileOperationActionEditorView::FileOperationActionEditorView()
    : filepathValueLabel_(new QLabel), browseButton_(new QPushButton) {
  widget()->setObjectName("FileOperationActionEditorView");
  addPathRow("File:", filepathValueLabel_, browseButton_);
}

void FileOperationActionEditorView::loadViewWithBuilder(
    const std::shared_ptr<BTActionBuilder>& builder) {
  ActionObjectEditorView::loadViewWithBuilder(builder);
  auto weak = weakSelf<FileOperationActionEditorView>();
  QObject::connect(browseButton_, &QPushButton::clicked, browseButton_, [weak] {
    if (auto self = weak.lock()) self->onBrowseFileSelected();
  });
  // This runs for each path value, keeping the label and the save permission in step with the
  // builder.
  builderValues(BTModelKey::kFileFilepathValue)->subscribeNext([weak](const tw::Value& v) {
    auto self = weak.lock();
    if (!self) return;
    self->filepathValueLabel_->setText(tw::app::lastPathComponent(v));
    self->setShouldSave(v.string() && !v.string()->empty());
  });
}

void FileOperationActionEditorView::onBrowseFileSelected() {
  std::weak_ptr<BTActionBuilder> weakBuilder = actionBuilder_;
  // The callback writes back only a string result from a task that was neither cancelled nor
  // failed, and only while the builder still exists.
  FileOperationActionUtil::selectFileInDirectory(std::nullopt, actionBuilder_->fileFilepathValue(),
                                                 std::nullopt)
      ->continueWithBlock([weakBuilder](const BFTaskPtr& task) {
        auto builder = weakBuilder.lock();
        if (!builder || task->isCancelled() || task->error() || !task->result().string()) return;
        builder->setFileFilepathValue(*task->result().string());
      });
}
