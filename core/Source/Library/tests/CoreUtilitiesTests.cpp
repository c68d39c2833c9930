/*
 * Tests the safe array helpers, view transition defaults, the class and protocol checks, the size
 * bound on desktop entries, and the storyboard and nib loaders. Failures are read through
 * exceptionOf, whose text starts with the exception's name followed by its reason. The loader
 * tests put entries into shared registries and remove them at the end, so later tests start from
 * empty registries.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/Source/Library/BTArrayOperations.h"
#include "core/Source/Library/BTStoryboardLoader.h"
#include "core/Source/Library/BTTypeChecks.h"
#include "core/Source/Library/BTViewTransition.h"
#include "core/Source/Library/BTXibLoader.h"
#include "core/Source/Library/DesktopEntry.h"
#include "platform/foundation/Exception.h"
#include "platform/testsupport/TestSupport.h"

namespace {

using tw::test::exceptionOf;

// ----- array operations

TEST(ArrayOperations, NotFoundAndValidIndexes) {
  // Both -1 and the largest signed 64-bit value count as not found, while 0 is an ordinary index.
  EXPECT_TRUE(byt_isIndexNotFound(-1));
  EXPECT_TRUE(byt_isIndexNotFound(0x7FFFFFFFFFFFFFFF));
  EXPECT_FALSE(byt_isIndexNotFound(0));
  const std::vector<std::string> v{"a", "b"};
  // An index is valid only when 0 <= index < size. For {"a","b"}, 1 is valid while 2 and -1 are
  // not, and an empty vector has no valid index.
  EXPECT_TRUE(byt_isIndexValid(v, 1));
  EXPECT_FALSE(byt_isIndexValid(v, 2));
  EXPECT_FALSE(byt_isIndexValid(v, -1));
  EXPECT_FALSE(byt_isIndexValid(std::vector<int>{}, 0));
}

TEST(ArrayOperations, LookupsAnswerNullInsteadOfFailing) {
  auto a = std::make_shared<int>(1), b = std::make_shared<int>(2);
  const std::vector<std::shared_ptr<int>> objects{a, b};
  EXPECT_EQ(byt_indexOfObject(objects, b), 1);
  EXPECT_EQ(byt_indexOfObject(objects, std::make_shared<int>(2)), BTNotFound);  // by identity
  EXPECT_EQ(byt_indexOfObject(objects, std::shared_ptr<int>()), BTNotFound);
  EXPECT_EQ(byt_objectAtIndex(objects, 0), a);
  // Out-of-range indexes, including BTNotFound, give nullptr instead of raising.
  EXPECT_EQ(byt_objectAtIndex(objects, 2), nullptr);
  EXPECT_EQ(byt_objectAtIndex(objects, BTNotFound), nullptr);

  const tw::Array values{tw::Value("x"), tw::Value(3)};
  // Values match by value: a freshly built Value(3) is found at 1. A null Value is not found, and
  // an index out of range gives a null Value.
  EXPECT_EQ(byt_indexOfObject(values, tw::Value(3)), 1);
  EXPECT_EQ(byt_indexOfObject(values, tw::Value()), BTNotFound);
  EXPECT_TRUE(byt_objectAtIndex(values, 5).isNull());

  const std::vector<int> ints{4, 5};
  EXPECT_EQ(byt_objectAtIndex(ints, 1), 5);
  // For plain ints the result is an optional, empty on a negative index.
  EXPECT_EQ(byt_objectAtIndex(ints, -3), std::nullopt);
}

TEST(ArrayOperations, TranslatingMovesOneObjectAndRefusesBadIndexes) {
  std::vector<std::string> v{"a", "b", "c"};
  // The object is taken out and reinserted at the target. Moving 0 to 2 in a,b,c gives b,c,a;
  // moving 2 to 0 gives c,a,b. A move onto its own index answers false and changes nothing.
  EXPECT_TRUE(byt_translateObjectFromIndex(v, 0, 2));
  EXPECT_EQ(v, (std::vector<std::string>{"b", "c", "a"}));
  v = {"a", "b", "c"};
  EXPECT_TRUE(byt_translateObjectFromIndex(v, 2, 0));
  EXPECT_EQ(v, (std::vector<std::string>{"c", "a", "b"}));
  EXPECT_FALSE(byt_translateObjectFromIndex(v, 1, 1));
  EXPECT_EQ(v, (std::vector<std::string>{"c", "a", "b"}));

  // rfind(..., 0) == 0 checks that the message begins with the exception name. Index 3 is one past
  // the last of three elements.
  EXPECT_EQ(
      exceptionOf([&] { byt_translateObjectFromIndex(v, 0, 3); }).rfind("NSRangeException", 0), 0u);
  EXPECT_EQ(
      exceptionOf([&] { byt_translateObjectFromIndex(v, -1, 0); }).rfind("NSRangeException", 0),
      0u);
  // Neither refused move touched the vector.
  EXPECT_EQ(v, (std::vector<std::string>{"c", "a", "b"}));
}

// ----- transitions

TEST(ViewTransition, DefaultsToFourTenthsOfASecond) {
  // Without a duration the transition takes 0.4 s. valueForKey exposes the same fields as Values.
  auto t = BTViewTransition::transitionWithAnimation(1, 0);
  EXPECT_EQ(t->animation(), 1);
  EXPECT_EQ(t->direction(), 0);
  EXPECT_DOUBLE_EQ(t->duration(), 0.4);
  auto slow = BTViewTransition::transitionWithAnimation(3, 2, 1.5);
  EXPECT_DOUBLE_EQ(slow->duration(), 1.5);
  EXPECT_EQ(slow->valueForKey("direction"), tw::Value(2));
}

// ----- type checks

class Animal : public tw::Object {};
class Dog : public Animal {};

TEST(TypeChecks, ClassKindAcceptsSubclassesAndNamesBothClassesOtherwise) {
  auto dog = std::make_shared<Dog>();
  // Passing checks return normally for the class itself and for any subclass. A failure names the
  // object's class, or "(null)", and the class that was wanted.
  BTEnsureClassKind<Animal>(dog);
  BTEnsureClassKind<Dog>(dog);
  auto animal = std::make_shared<Animal>();
  EXPECT_EQ(exceptionOf([&] { BTEnsureClassKind<Dog>(animal); }),
            "NSInternalInconsistencyException: `object` (<Animal>) is not of class type `Dog`");
  EXPECT_EQ(exceptionOf([&] { BTEnsureClassKind<Dog>(std::shared_ptr<Animal>()); }),
            "NSInternalInconsistencyException: `object` (<(null)>) is not of class type `Dog`");
}

TEST(TypeChecks, ProtocolConformanceOfObjectsAndNull) {
  auto dog = std::make_shared<Dog>();
  // Any object passes the root protocol, because its check accepts everything.
  BTEnsureProtocolConformance(dog.get(), tw::rootProtocol());
  EXPECT_EQ(exceptionOf([&] { BTEnsureProtocolConformance(nullptr, tw::rootProtocol()); }),
            "NSInternalInconsistencyException: `object` (<(null)>) does not conform to protocol "
            "`NSObject`");
}

// ----- desktop entries

// Another program's file, read while a window waits: an entry is read up to its bound and a
// larger file, however well formed, not at all.
TEST(DesktopEntries, AFileOverTheBoundIsNotRead) {
  tw::test::TempDir dir;
  const std::string head = "[Desktop Entry]\nName=Kitchen Clock\n";
  // The file is head, then size - head.size() - 1 '#' bytes, then '\n', so its length is exactly
  // size. The case at kMaxBytes must be read; the case one byte larger must be refused whole.
  for (const std::uintmax_t size : {tw::DesktopEntry::kMaxBytes, tw::DesktopEntry::kMaxBytes + 1}) {
    SCOPED_TRACE(size);
    const std::filesystem::path path = dir.path() / "clock.desktop";
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        << head << std::string(size - head.size() - 1, '#') << '\n';
    std::string problem;
    const auto entry = tw::DesktopEntry::read(path.string(), &problem);
    if (size <= tw::DesktopEntry::kMaxBytes) {
      ASSERT_TRUE(entry.has_value()) << problem;
      EXPECT_EQ(entry->name, "Kitchen Clock");
    } else {
      EXPECT_FALSE(entry.has_value());
      EXPECT_NE(problem.find("too large"), std::string::npos) << problem;
    }
  }
}

// ----- interface loaders

class FakeController : public tw::Object {};
class OtherController : public tw::Object {};
// owner and order let the nib test tell which top-level object came back and who owned it.
class FakeView : public tw::Object {
 public:
  std::shared_ptr<tw::Object> owner;
  int order = 0;
};

TEST(InterfaceLoaders, AnswerNothingUntilTheApplicationRegistersItsInterfaces) {
  EXPECT_EQ(BTStoryboardLoader::loadController<FakeController>(), nullptr);
  EXPECT_EQ(BTStoryboardLoader::loadInitialControllerFromStoryboard("Main", nullptr), nullptr);
  EXPECT_EQ(BTXibLoader::loadObject<FakeView>(nullptr), nullptr);
}

TEST(InterfaceLoaders, StoryboardsFindControllersByClassNameAndCheckTheirClass) {
  BTStoryboardLoader::Storyboard main;
  // "OtherController" deliberately makes a FakeController so the class check fails. "Broken"
  // raises, so Main's initial controller fails while loading.
  main.controllers["FakeController"] = [] { return std::make_shared<FakeController>(); };
  main.controllers["OtherController"] = [] { return std::make_shared<FakeController>(); };
  main.controllers["Broken"] = []() -> std::shared_ptr<tw::Object> {
    tw::raise(tw::NSInternalInconsistencyException, "cannot decode");
  };
  main.initialControllerIdentifier = "Broken";
  BTStoryboardLoader::registerStoryboard("Main", main);
  // The assertions below rely on Main keeping "Broken" as its initial controller after main is
  // changed and registered again under "FakeController".
  main.initialControllerIdentifier = "FakeController";
  BTStoryboardLoader::registerStoryboard("FakeController", main);

  EXPECT_NE(BTStoryboardLoader::loadControllerFromStoryboard<FakeController>("Main"), nullptr);
  // With no storyboard name, the loader finds the storyboard named after the class; after both are
  // unregistered it answers nullptr again.
  EXPECT_NE(BTStoryboardLoader::loadController<FakeController>(), nullptr);
  // The identifier is right but the controller it makes is of another class.
  EXPECT_EQ(BTStoryboardLoader::loadControllerFromStoryboard<OtherController>("Main"), nullptr);
  // A storyboard without a controller of that identifier answers nil rather than raising.
  EXPECT_EQ(BTStoryboardLoader::loadControllerFromStoryboard<FakeView>("Main"), nullptr);
  EXPECT_EQ(BTStoryboardLoader::loadInitialControllerFromStoryboard("Main", nullptr), nullptr);
  EXPECT_NE(BTStoryboardLoader::loadInitialController<FakeController>(nullptr), nullptr);

  BTStoryboardLoader::unregisterStoryboard("Main");
  BTStoryboardLoader::unregisterStoryboard("FakeController");
  EXPECT_EQ(BTStoryboardLoader::loadController<FakeController>(), nullptr);
}

TEST(InterfaceLoaders, NibsGiveTheFirstTopLevelObjectOfTheClass) {
  BTXibLoader::registerNib("FakeView", [](const std::shared_ptr<tw::Object>& owner) {
    auto first = std::make_shared<FakeView>();
    first->owner = owner;
    first->order = 1;
    auto second = std::make_shared<FakeView>();
    second->order = 2;
    // The first top-level object is not a FakeView, so loadObject<FakeView> skips it and must
    // return order 1 rather than order 2.
    return BTXibLoader::Objects{std::make_shared<OtherController>(), first, second};
  });
  BTXibLoader::registerNib("Broken",
                           [](const std::shared_ptr<tw::Object>&) -> BTXibLoader::Objects {
                             throw std::runtime_error("corrupt nib");
                           });
  auto owner = std::make_shared<FakeController>();
  auto view = BTXibLoader::loadObject<FakeView>(owner);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->order, 1);
  EXPECT_EQ(view->owner, owner);
  // A nib with no object of the wanted class, a nib whose factory throws, and an unknown nib all
  // give nullptr.
  EXPECT_EQ(BTXibLoader::loadObjectFromNib<FakeController>("FakeView", nullptr), nullptr);
  EXPECT_EQ(BTXibLoader::loadObjectFromNib<FakeView>("Broken", owner), nullptr);
  EXPECT_EQ(BTXibLoader::loadObjectFromNib<FakeView>("Missing", owner), nullptr);
  // Removed so the other tests see an empty nib registry.
  BTXibLoader::unregisterNib("FakeView");
  BTXibLoader::unregisterNib("Broken");
}

}  // namespace
