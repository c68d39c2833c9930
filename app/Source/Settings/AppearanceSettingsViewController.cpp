/*
 * Builds the Appearance pane: two check boxes bound to the general settings bundle, and a pop-up
 * whose item tag is written to the time-objects bundle as the stopwatch accuracy. loadView makes
 * the controls. createBindings must run after it, or the pop-up step returns early; it fills the
 * pop-up, watches the stored accuracy, and binds the boxes. Each change made here is followed by a
 * change notification naming its key. showStopwatchAccuracy copies store to pop-up, and
 * onStopwatchAccuracySelectionChange copies pop-up to store.
 */
#include "app/Source/Settings/AppearanceSettingsViewController.h"

#include <utility>

#include "app/Source/Settings/SettingsBindings.h"
#include "app/Source/Settings/SettingsPaneLayout.h"
#include "core/Source/Settings/BTSettingKeys.h"
#include "platform/foundation/Localization.h"
#include "platform/signals/RACObjectSignals.h"
#include "platform/signals/RACSignal.h"

void AppearanceSettingsViewController::loadView() {
  tw::app::SettingsPaneLayout pane;
  pane.addSection(tw::localized("Lists:"));
  animations_ = pane.addCheckBox(tw::localized("Turn off animations"));
  militaryTime_ = pane.addCheckBox(tw::localized("Show alarm times on a 24-hour clock"));
  pane.addSection(tw::localized("Stopwatches:"));
  accuracy_ = pane.addPopUp(tw::localized("Show time in"));
  // activated fires only on a user choice, so the setCurrentIndex in showStopwatchAccuracy does
  // not loop back here; the pop-up as context ends the connection when it goes.
  QObject::connect(accuracy_, &QComboBox::activated, accuracy_,
                   [this](int) { onStopwatchAccuracySelectionChange(accuracy_); });
  setView(pane.finish());
}

void AppearanceSettingsViewController::createBindings() {
  auto provider = settingsProvider();
  const auto general = provider ? provider->generalBundle() : nullptr;
  const auto timeObjects = provider ? provider->timeObjectsBundle() : nullptr;
  setStopwatchAccuracySelectionMenu();
  auto self = std::static_pointer_cast<tw::Object>(shared_from_this());
  if (timeObjects) {
    // Weak, so the subscription does not keep the pane alive.
    std::weak_ptr<AppearanceSettingsViewController> pane =
        std::static_pointer_cast<AppearanceSettingsViewController>(self);
    // The first value is skipped because the pop-up already shows it.
    rac_valuesForKeyPath(timeObjects, tw::settingkeys::kStopwatchAccuracy, self)
        ->skip(1)
        ->subscribeNext([pane](auto&) {
          if (auto strong = pane.lock()) strong->showStopwatchAccuracy();
        });
  }
  if (!general) return;
  std::weak_ptr<BTGeneralBundleSettingsImpl> weak = general;
  const std::pair<std::shared_ptr<tw::SettingsCheckBox>, const char*> rows[] = {
      {animations_, tw::settingkeys::kAnimationsDisabled},
      {militaryTime_, tw::settingkeys::kUseMilitaryTime}};
  for (const auto& row : rows) {
    const char* key = row.second;
    // key points at a constant setting name, so capturing the pointer is enough.
    tw::app::bindCheckBox(row.first, general, key, self)->subscribeNext([weak, key](auto&) {
      if (auto bundle = weak.lock()) bundle->notifySettingsChangedWithKeys(key, nullptr);
    });
  }
}

void AppearanceSettingsViewController::setStopwatchAccuracySelectionMenu() {
  if (!accuracy_) return;
  accuracy_->clear();
  // The data tags are what findData matches against the stored accuracy.
  accuracy_->addItem(QString::fromStdString(tw::localized("Deciseconds (0.0)")), 0);
  accuracy_->addItem(QString::fromStdString(tw::localized("Centiseconds (0.00)")), 1);
  showStopwatchAccuracy();
}

void AppearanceSettingsViewController::showStopwatchAccuracy() {
  auto provider = settingsProvider();
  const auto bundle = provider ? provider->timeObjectsBundle() : nullptr;
  if (!bundle || !accuracy_) return;
  const int index = accuracy_->findData(static_cast<int>(bundle->stopwatchAccuracy()));
  // Example: stored 2 has no item, so findData gives -1; the pop-up sits on its first item after
  // the adds, so 0 is written back and announced.
  if (index >= 0) {
    accuracy_->setCurrentIndex(index);
  } else {
    onStopwatchAccuracySelectionChange(nullptr);
  }
}

void AppearanceSettingsViewController::onStopwatchAccuracySelectionChange(QObject*) {
  auto provider = settingsProvider();
  const auto bundle = provider ? provider->timeObjectsBundle() : nullptr;
  // The index is below zero only while the pop-up is empty.
  if (!bundle || !accuracy_ || accuracy_->currentIndex() < 0) return;
  bundle->setStopwatchAccuracy(accuracy_->currentData().toInt());
  bundle->notifySettingsChangedWithKeys(tw::settingkeys::kStopwatchAccuracy, nullptr);
}
