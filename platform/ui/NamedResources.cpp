/*
 * Looks up colours and icons shipped with the main bundle. colorNamed reads the bundle's
 * Colors.json on its first call, from whichever thread, into a name-to-colour map that later calls
 * share. imageNamed reads the resource named `name` on each call, trying a PNG first and then an
 * SVG.
 */
#include "platform/ui/NamedResources.h"

#include <QImage>
#include <QImageReader>
#include <QPixmap>

#include <map>
#include <mutex>
#include <string>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NoDestructor.h"
#include "platform/foundation/Paths.h"

namespace tw::ui {

namespace {

std::map<std::string, QColor, std::less<>> loadColors() {
  std::map<std::string, QColor, std::less<>> colors;
  auto path = Bundle::main().pathForResource("Colors", "json");
  // A bundle without Colors.json gives no colours, and nothing is logged.
  if (!path) return colors;
  const auto text = paths::readTextFile(*path, nullptr, std::uintmax_t{1024} * 1024);
  auto parsed = text ? Json::parse(*text) : Expected<Value>::failure(text.error());
  const Dictionary* table = parsed ? parsed->dictionary() : nullptr;
  // An unreadable file and a top-level value other than an object both give an empty map and one
  // log line.
  if (!table) {
    logf("Named colours in %@ cannot be read; using none", path->string());
    return colors;
  }
  for (const auto& [name, value] : *table) {
    // Entries that are not strings, or are strings QColor cannot parse, are skipped one by one
    // without a log.
    if (!value.isString()) continue;
    QColor color(QString::fromStdString(*value.string()));
    if (color.isValid()) colors.emplace(name, color);
  }
  return colors;
}

}  // namespace

std::optional<QColor> colorNamed(std::string_view name) {
  static std::once_flag once;
  static tw::NoDestructor<std::map<std::string, QColor, std::less<>>> colors;
  // call_once makes racing first callers load the file once; later calls only read the map.
  std::call_once(once, [] { *colors = loadColors(); });
  // The transparent comparator lets the string_view be looked up without building a std::string.
  auto it = colors->find(name);
  if (it == colors->end()) return std::nullopt;
  return it->second;
}

QIcon imageNamed(std::string_view name) {
  if (auto path = Bundle::main().pathForResource(name, "png")) {
    // Read as the PNG it is: a reader left to guess the format first loads and asks every image
    // format plugin (JPEG, GIF, ICO...), several milliseconds of a start for nothing.
    QImageReader reader(QString::fromStdString(path->string()), "png");
    reader.setAutoDetectImageFormat(false);
    const QImage image = reader.read();
    if (!image.isNull()) return QIcon(QPixmap::fromImage(image));
    logf("The image %@ cannot be read: %@", path->string(), reader.errorString().toStdString());
    // A PNG that exists but cannot be read gives an empty icon; an SVG of the same name is not
    // tried.
    return {};
  }
  if (auto path = Bundle::main().pathForResource(name, "svg"))
    return QIcon(QString::fromStdString(path->string()));
  return {};
}

}  // namespace tw::ui
