/*
 * Provides the class records and the path operations of the framework's plain classes. FolderItem
 * and Array get no newStorage, so only their factories At and Make create them. The named tray,
 * window, iterable and pollable classes get a factory that default-constructs them. Parent and
 * Name work on the stored path string alone. Exists and IsFolder ask the OS backend and turn its
 * system errors into IOException. Every operation first checks its item for nil.
 */
#include "framework/objects.h"

#include "runtime/exception.h"

namespace framework {
namespace {
using runtime::ClassRecord;
using runtime::class_kind::kClass;

constinit ClassRecord folderItemClass{.name = "FolderItem", .kind = kClass};
constinit ClassRecord arrayClass{.name = "Array", .kind = kClass};

// The record is ignored, because each named class's constructor passes its own Lookup() to Object.
template <class T>
runtime::Object* NewPlain(const ClassRecord*) {
  return new T();
}
constinit ClassRecord desktopTrayItemClass{.name = "DesktopTrayItem", .kind = kClass,
                                           .newStorage = &NewPlain<DesktopTrayItem>};
constinit ClassRecord trayItemClass{.name = "TrayItem", .kind = kClass, .newStorage = &NewPlain<TrayItem>};
constinit ClassRecord desktopWindowClass{.name = "DesktopWindow", .kind = kClass,
                                         .newStorage = &NewPlain<DesktopWindow>};
constinit ClassRecord iterableClass{.name = "Iterable", .kind = kClass, .newStorage = &NewPlain<Iterable>};
constinit ClassRecord pollableClass{.name = "_Pollable", .kind = kClass, .newStorage = &NewPlain<Pollable>};

// Raises NilObjectException for nil, which makes it the guard every FolderItem operation begins
// with.
FolderItem& Checked(FolderItem* item) {
  if (!item) runtime::Raise(runtime::NilObjectExceptionClass(), "FolderItem is nil");
  return *item;
}
}  // namespace

const ClassRecord* FolderItem::Lookup() { return &folderItemClass; }
const ClassRecord* Array::Lookup() { return &arrayClass; }
const ClassRecord* DesktopTrayItem::Lookup() { return &desktopTrayItemClass; }
const ClassRecord* TrayItem::Lookup() { return &trayItemClass; }
const ClassRecord* DesktopWindow::Lookup() { return &desktopWindowClass; }
const ClassRecord* Iterable::Lookup() { return &iterableClass; }
const ClassRecord* Pollable::Lookup() { return &pollableClass; }

FolderItem::FolderItem(std::string path) : Object(&folderItemClass), path_(std::move(path)) {}

// Rejects an empty or relative path. Trailing slashes are stripped but a lone root is kept:
// "/usr/" becomes "/usr" and "///" becomes "/".
Ref<FolderItem> FolderItem::At(std::string_view path) {
  if (path.empty() || path.front() != '/')
    runtime::Raise(runtime::InvalidArgumentExceptionClass(), "a FolderItem needs an absolute path");
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return Ref<FolderItem>::Adopt(new FolderItem(std::string(path)));
}

// Nil for the root. For "/a/b" the last slash is at 2, giving "/a". For "/a" it is at 0, giving
// "/".
Ref<FolderItem> Parent(FolderItem* item) {
  const std::string& path = Checked(item).Path();
  if (path == "/") return nullptr;
  std::size_t slash = path.rfind('/');
  return FolderItem::At(slash == 0 ? std::string_view("/") : std::string_view(path).substr(0, slash));
}

// The text after the last slash: "/a/b.txt" gives "b.txt", and "/" gives an empty string.
Ref<String> Name(FolderItem* item) {
  const std::string& path = Checked(item).Path();
  return String::From(std::string_view(path).substr(path.rfind('/') + 1));
}

Array::Array(std::vector<Ref<runtime::Object>> elements) : Object(&arrayClass), elements_(std::move(elements)) {}

Ref<Array> Array::Make(std::vector<Ref<runtime::Object>> elements) {
  return Ref<Array>::Adopt(new Array(std::move(elements)));
}

}  // namespace framework

#include "framework/system_error.h"
#include "os/os.h"

namespace framework {

// Asks the OS backend about the stored path; a SystemError becomes IOException through
// WithSystemErrorsRaised.
bool Exists(FolderItem* item) {
  const std::string& path = Checked(item).Path();
  return WithSystemErrorsRaised([&] { return platform::os::Exists(path); });
}

bool IsFolder(FolderItem* item) {
  const std::string& path = Checked(item).Path();
  return WithSystemErrorsRaised([&] { return platform::os::IsFolder(path); });
}

}  // namespace framework
