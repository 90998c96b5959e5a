// The framework's plain classes: file items, arrays, and the classes that a
// desktop application's methods name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/class_record.h"
#include "runtime/method_table.h"
#include "runtime/object.h"
#include "runtime/string.h"

namespace framework {

using runtime::Ref;
using runtime::String;

// A location in the file system, present or not: an absolute path.
class FolderItem final : public runtime::Object {
 public:
  static constexpr runtime::FixedString kClassName{"FolderItem"};
  static const runtime::ClassRecord* Lookup();
  // `path` must be absolute; trailing slashes are dropped.
  static Ref<FolderItem> At(std::string_view path);

  const std::string& Path() const noexcept { return path_; }

 private:
  explicit FolderItem(std::string path);
  std::string path_;
};

// The operations on file items; each raises NilObjectException for nil.
Ref<FolderItem> Parent(FolderItem* item);  // nil at the top
bool Exists(FolderItem* item);             // raises IOException on an unexpected failure
bool IsFolder(FolderItem* item);           // a symlink to a folder counts as one
Ref<String> Name(FolderItem* item);        // last path component, extension included

// The framework's one-dimensional array of objects.
class Array final : public runtime::Object {
 public:
  static const runtime::ClassRecord* Lookup();
  static Ref<Array> Make(std::vector<Ref<runtime::Object>> elements);

  // The last index: one less than the number of elements, -1 when empty.
  std::int64_t LastIndex() const noexcept { return static_cast<std::int64_t>(elements_.size()) - 1; }

 private:
  explicit Array(std::vector<Ref<runtime::Object>> elements);
  std::vector<Ref<runtime::Object>> elements_;
};

// Classes a windowless application only names in its methods' signatures.
#define LOGINHELPER_NAMED_CLASS(Type, Name)                         \
  class Type final : public runtime::Object {                       \
   public:                                                          \
    static constexpr runtime::FixedString kClassName{Name};         \
    static const runtime::ClassRecord* Lookup();                    \
    Type() : Object(Lookup()) {}                                    \
  };
LOGINHELPER_NAMED_CLASS(DesktopTrayItem, "DesktopTrayItem")
LOGINHELPER_NAMED_CLASS(TrayItem, "TrayItem")
LOGINHELPER_NAMED_CLASS(DesktopWindow, "DesktopWindow")
LOGINHELPER_NAMED_CLASS(Iterable, "Iterable")
LOGINHELPER_NAMED_CLASS(Pollable, "_Pollable")
#undef LOGINHELPER_NAMED_CLASS

}  // namespace framework
