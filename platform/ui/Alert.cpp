#include "platform/ui/Alert.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <algorithm>
#include <memory>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Exception.h"
#include "platform/ui/Application.h"

namespace tw::ui {

namespace {

QString toQString(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QMessageBox::Icon iconFor(AlertStyle style) {
  switch (style) {
    case AlertStyle::Informational:
      return QMessageBox::Information;
    case AlertStyle::Critical:
      return QMessageBox::Critical;
    case AlertStyle::Warning:
      break;
  }
  return QMessageBox::Warning;
}

// Qt sizes a message box to its text with only a little room beside the window title, so a
// window manager, which puts its icon and buttons beside the title, cuts the title to a few
// letters. The button row, which spans the box, is given room for the title in a
// bold title-bar font and about nine lines' height more for the icon, the buttons and their
// padding; Qt still widens the box for longer texts and keeps it within the screen.
void leaveRoomForTitle(QMessageBox* box) {
  auto* buttons = box->findChild<QWidget*>(QStringLiteral("qt_msgbox_buttonbox"));
  if (!buttons) return;
  const QString title =
      box->windowTitle().isEmpty() ? QGuiApplication::applicationDisplayName() : box->windowTitle();
  QFont font = QApplication::font("QMdiSubWindowTitleBar");
  font.setBold(true);
  const QFontMetrics metrics(font);
  int width = metrics.horizontalAdvance(title) + 9 * metrics.height();
  if (const QScreen* screen = box->screen())
    width = std::min(width, screen->availableSize().width() / 2);
  buttons->setMinimumWidth(width);
}

constexpr const char* kReplacementKey = "tw_alertReplacementKey";

// The heading takes one line no wider than the box is without it (the room left for the title
// beside the icon), so a long one (a timer's title) is cut rather than widening the box.
void setTexts(QMessageBox* box, const Alert& alert) {
  box->setInformativeText(toQString(alert.informativeText()));
  box->setIcon(iconFor(alert.style()));
  const QString heading = toQString(alert.messageText());
  QString shown = heading;
  auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
  if (label) {
    // The icon's column, its spacing and the label's margins take about 52 pixels beside it; the
    // program's own headings (up to about 360 pixels) are never cut.
    int room = 360;
    if (auto* buttons = box->findChild<QWidget*>(QStringLiteral("qt_msgbox_buttonbox"))) {
      const auto* icon = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_icon_label"));
      room = std::max(room, buttons->minimumWidth() - (icon ? icon->sizeHint().width() : 0) - 52);
    }
    const QFontMetrics metrics = label->fontMetrics();
    if (heading.contains(QLatin1Char('\n')) || metrics.horizontalAdvance(heading.left(room)) > room)
      shown = metrics.elidedText(QString(heading).replace(QLatin1Char('\n'), QLatin1Char(' ')),
                                 Qt::ElideRight, room);
  }
  box->setText(shown);
  if (label) {
    label->setToolTip(shown == heading ? QString() : heading);
    label->setAccessibleName(heading);
  }
}

// The dialog built for one run, with its buttons in the order they were added.
struct Built {
  QMessageBox* box = nullptr;
  std::vector<const QAbstractButton*> buttons;

  Alert::Result chosen() const {
    const QAbstractButton* clicked = box->clickedButton();
    for (std::size_t i = 0; i < buttons.size(); ++i) {
      if (clicked && buttons[i] == clicked) return i;
    }
    return std::nullopt;
  }
};

Built build(const Alert& alert, QWidget* parent) {
  Built built;
  auto* box = new QMessageBox(parent);
  built.box = box;
  // Titles and messages come from the user (timer names, custom messages): never rich text.
  box->setTextFormat(Qt::PlainText);
  leaveRoomForTitle(box);
  setTexts(box, alert);
  if (!alert.replacementKey().empty())
    box->setProperty(kReplacementKey, toQString(alert.replacementKey()));
  // setTextFormat covers the message only; the informative label would still guess at markup.
  // The informative text often names an address or a path the user wants to copy.
  if (auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
    informative->setTextFormat(Qt::PlainText);
    informative->setTextInteractionFlags(Qt::TextSelectableByMouse);
  }

  const auto& titles = alert.buttonTitles();
  std::optional<std::size_t> cancel = alert.cancelButton();
  if (cancel && *cancel >= titles.size()) cancel.reset();
  std::optional<std::size_t> defaultButton;
  for (std::size_t i = 0; i < titles.size() && !defaultButton; ++i) {
    if (i != cancel) defaultButton = i;
  }

  for (std::size_t i = 0; i < titles.size(); ++i) {
    QMessageBox::ButtonRole role = QMessageBox::ActionRole;
    if (i == cancel)
      role = QMessageBox::RejectRole;
    else if (i == defaultButton)
      role = QMessageBox::AcceptRole;
    QString text = toQString(titles[i]);
    text.replace(QLatin1Char('&'), QLatin1String("&&"));
    QPushButton* button = box->addButton(text, role);
    built.buttons.push_back(button);
    if (i == defaultButton) box->setDefaultButton(button);
    if (i == cancel) box->setEscapeButton(button);
  }
  return built;
}

// The open alert `alert` would replace, if any.
QMessageBox* openAlertToReplace(const Alert& alert) {
  if (alert.replacementKey().empty()) return nullptr;
  const QString key = toQString(alert.replacementKey());
  for (QWidget* w : QApplication::topLevelWidgets()) {
    auto* box = qobject_cast<QMessageBox*>(w);
    if (box && box->isVisible() && box->property(kReplacementKey).toString() == key) return box;
  }
  return nullptr;
}

void requireMain(const char* what) {
  if (!isMainThread())
    raise(NSInternalInconsistencyException,
          std::string(what) + " must be called on the main thread");
}

}  // namespace

std::size_t Alert::addButton(std::string title) {
  buttonTitles_.push_back(std::move(title));
  return buttonTitles_.size() - 1;
}

Alert::Result Alert::runModal() const {
  requireMain("tw::ui::Alert::runModal");
  Application::ensure();
  if (QMessageBox* open = openAlertToReplace(*this)) {
    setTexts(open, *this);
    open->raise();
    open->activateWindow();
    return std::nullopt;
  }
  Built built = build(*this, nullptr);
  QPointer<QMessageBox> box = built.box;
  box->setWindowModality(Qt::ApplicationModal);
  box->exec();
  // Someone may have destroyed the dialog under the modal loop.
  if (!box) return std::nullopt;
  Result result = built.chosen();
  delete box.data();
  return result;
}

void Alert::beginSheetModalForWindow(const WindowRef& window, Completion completion) const {
  requireMain("tw::ui::Alert::beginSheetModalForWindow");
  Application::ensure();
  QWidget* parent = window.widget();
  Built built = build(*this, parent);
  QMessageBox* box = built.box;

  // Whichever comes first, the dialog finishing or being destroyed with its window, reports;
  // through the main queue, so the completion never runs inside the dialog's own teardown.
  struct Sheet {
    Built built;
    Completion completion;
    bool reported = false;
    void report(Result result) {
      if (reported) return;
      reported = true;
      if (Completion done = std::move(completion)) onMain([done, result] { done(result); });
    }
  };
  auto sheet = std::make_shared<Sheet>(Sheet{std::move(built), std::move(completion)});
  QObject::connect(box, &QDialog::finished, box, [sheet, box](int) {
    sheet->report(sheet->built.chosen());
    box->deleteLater();
  });
  QObject::connect(box, &QObject::destroyed, [sheet] { sheet->report(std::nullopt); });

  box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
  box->show();
}

}  // namespace tw::ui
