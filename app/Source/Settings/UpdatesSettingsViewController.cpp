/*
 * The Updates settings pane. loadView builds a check box, a label and a "Check Now" button.
 * viewDidLoad then binds the check box both ways to the updater's automaticallyChecksForUpdates.
 * It also subscribes to lastUpdateCheckDate, so the label is rewritten each time that value
 * changes. Every updater use goes through updater(), which prefers the injected one. lastCheckText
 * turns an optional date into the inner label text.
 */
#include "app/Source/Settings/UpdatesSettingsViewController.h"

#include "app/Source/Settings/SettingsBindings.h"
#include "app/Source/Settings/SettingsPaneLayout.h"
#include "core/Source/Library/BTDateUtility.h"
#include "platform/desktop/DM_SUUpdater.h"
#include "platform/foundation/Localization.h"
#include "platform/signals/RACObjectSignals.h"
#include "platform/signals/RACSignal.h"
#include "platform/ui/NamedResources.h"

UpdatesSettingsViewController::UpdatesSettingsViewController(std::shared_ptr<DM_SUUpdater> updater)
    : updater_(std::move(updater)) {}

std::shared_ptr<DM_SUUpdater> UpdatesSettingsViewController::updater() const {
  // An updater given at construction wins; with none, each call asks for the shared instance
  // afresh.
  return updater_ ? updater_ : DM_SUUpdater::sharedUpdater();
}

std::string UpdatesSettingsViewController::toolbarItemTitle() const {
  return tw::localized("Updates");
}

QIcon UpdatesSettingsViewController::toolbarItemImage() const {
  return tw::ui::imageNamed("IconSettingsUpdates");
}

void UpdatesSettingsViewController::loadView() {
  tw::app::SettingsPaneLayout pane;
  pane.addSection(tw::localized("Software updates:"));
  autoCheck_ = pane.addCheckBox(tw::localized("Check for updates automatically"));
  lastCheck_ = pane.addText();
  checkNow_ = pane.addButton(tw::localized("Check Now"));
  // The button is the connection's context, so the connection ends with the button; the lambda
  // holds a raw this.
  QObject::connect(checkNow_, &QPushButton::clicked, checkNow_,
                   [this] { checkForUpdates(checkNow_); });
  setView(pane.finish());
}

void UpdatesSettingsViewController::viewDidLoad() {
  ViewController::viewDidLoad();
  createBindings();
}

void UpdatesSettingsViewController::createBindings() {
  // shared_from_this needs the pane to be owned by a shared_ptr before the bindings are made.
  auto self = std::static_pointer_cast<tw::Object>(shared_from_this());
  // The updater's own setting: stored by the binding, announced to nobody.
  tw::app::bindCheckBox(autoCheck_, updater(), "automaticallyChecksForUpdates", self);
  std::weak_ptr<UpdatesSettingsViewController> weak =
      std::static_pointer_cast<UpdatesSettingsViewController>(self);
  // Only a weak pointer is captured, so the subscription never keeps the pane alive; once the pane
  // is gone a new date does nothing.
  rac_valuesForKeyPath(updater(), "lastUpdateCheckDate", self)->subscribeNext([weak](auto&) {
    if (auto strong = weak.lock()) strong->refreshLastUpdateCheckUi();
  });
}

std::string UpdatesSettingsViewController::lastCheckText(const std::optional<tw::Date>& date) {
  if (!date) return tw::localized("Never");
  // A date from today gives "Today at " plus its short time; any date neither today nor yesterday
  // gives its short date, " at ", and its short time.
  if (BTDateUtility::isToday(*date))
    return tw::localizedFormat("Today at %@", BTDateUtility::shortTimeString(*date));
  if (BTDateUtility::isYesterday(*date))
    return tw::localizedFormat("Yesterday at %@", BTDateUtility::shortTimeString(*date));
  return tw::localizedFormat("%@ at %@", BTDateUtility::shortDateString(*date),
                             BTDateUtility::shortTimeString(*date));
}

void UpdatesSettingsViewController::refreshLastUpdateCheckUi() {
  // lastCheck_ is a QPointer: it is null before loadView and after the label is destroyed, so a
  // refresh then does nothing.
  if (!lastCheck_) return;
  const std::string text =
      tw::localizedFormat("Last Check: %@", lastCheckText(updater()->lastUpdateCheckDate()));
  lastCheck_->setText(QString::fromStdString(text));
}

void UpdatesSettingsViewController::checkForUpdates(QObject*) {
  // Refreshing at once shows a date the check recorded synchronously; a check completing later
  // reaches the label through the lastUpdateCheckDate subscription.
  updater()->checkForUpdates(nullptr);
  refreshLastUpdateCheckUi();
}
