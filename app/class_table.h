// App's method table, declared once: the base's entries, then App's own.
#pragma once

#include <array>
#include <string_view>

#include "app/app.h"
#include "runtime/method_table.h"

namespace app::class_table {

using framework::kDesktopApplicationMethods;
using runtime::InstanceMethod;
using namespace framework::method_flags;

// App's own methods follow the base's, whose entries it repeats unchanged.
inline constexpr std::array<runtime::MethodSpec, 4> kOwnMethods{{
    InstanceMethod<&App::Event_Opening, "%%", kPublicVirtual>("Event_Opening"),
    InstanceMethod<&App::IsEventImplemented, "%b%s", kPrivate>("IsEventImplemented"),
    InstanceMethod<&App::ParentAppFromHelperExecutable, "%o<FolderItem>%", kPrivate>(
        "ParentAppFromHelperExecutable"),
    InstanceMethod<&App::Constructor, "%%", kPublicVirtual>("Constructor"),
}};
// Base entries come first, so each of App's own methods sits at the base's count plus its place in
// kOwnMethods; BuildClassRecord fills method entries and vtable slots by these indices.
inline constexpr auto kMethods = runtime::Concat(kDesktopApplicationMethods, kOwnMethods);

inline constexpr std::uint32_t kMethodCount = kMethods.size();
inline constexpr std::uint32_t kSlotCount = runtime::VirtualCount(kMethods);
inline constexpr std::uint32_t kEventCount = framework::kApplicationEventNames.size();
inline constexpr std::uint32_t kPropertyCount = framework::kApplicationPropertyCount;
inline constexpr std::uint32_t kInterfaceCount = 1;
inline constexpr std::uint32_t kAttributeCount = 1;
// The base's notification handler, found by name and signature, becomes the one method of App's
// interface entry.
inline constexpr std::size_t kNotificationHandlerIndex =
    runtime::IndexOf(kMethods, "_MacOSNotificationReceived", "%%spp");

// With four own methods, this fixes the base at 27 entries and the whole table at 23 virtual
// slots; changing either table stops the build until these figures are updated.
static_assert(kMethodCount == 31 && kSlotCount == 23);
static_assert(framework::kApplicationEventNames[framework::Position(framework::ApplicationEvent::kOpening)] ==
              std::string_view("Opening"));

}  // namespace app::class_table
