# The Apple build: Objective-C++ for the macOS backend, and LoginHelper.app.
# Include from the top-level CMakeLists.txt after project() and before the
# subdirectories; cmake/AppleDefaults.cmake goes before project().

# Enabled here at the top level, above every folder whose targets compile or
# link Objective-C++.
enable_language(OBJCXX)

set(LOGINHELPER_CODESIGN_IDENTITY "" CACHE STRING
  "codesign identity for LoginHelper.app, e.g. 'Developer ID Application: ...' or its SHA-1; empty leaves it unsigned")
set(LOGINHELPER_TEAM_ID "" CACHE STRING
  "Apple team ID named in LoginHelper.app's designated requirement; required with an identity")

# Makes the helper executable `target` a LoginHelper.app bundle with
# bundle/Info.plist and, when an identity is given, signs it after each link.
function(loginhelper_apple_bundle target)
  if(NOT TARGET "${target}")
    message(FATAL_ERROR "loginhelper_apple_bundle: no target named '${target}'")
  endif()
  get_target_property(type "${target}" TYPE)
  if(NOT type STREQUAL "EXECUTABLE")
    message(FATAL_ERROR "loginhelper_apple_bundle: '${target}' is a ${type}, not an executable")
  endif()

  set(bundle_dir "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../bundle")
  set(info_plist "${bundle_dir}/Info.plist")
  set(entitlements "${bundle_dir}/LoginHelper.entitlements")

  # Info.plist names the executable LoginHelper; the output name must match.
  # The bundle goes to the top of the build folder, where other platforms'
  # builds put theirs. Relinking when either file changes re-signs the bundle.
  set_target_properties("${target}" PROPERTIES
    MACOSX_BUNDLE TRUE
    MACOSX_BUNDLE_INFO_PLIST "${info_plist}"
    OUTPUT_NAME LoginHelper
    RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}")
  set_property(TARGET "${target}" APPEND PROPERTY LINK_DEPENDS "${info_plist}" "${entitlements}")

  if(LOGINHELPER_CODESIGN_IDENTITY STREQUAL "")
    return()
  endif()

  # A team ID is ten upper-case letters and digits; checking it also keeps the
  # requirement text below well-formed.
  string(LENGTH "${LOGINHELPER_TEAM_ID}" team_length)
  if(NOT team_length EQUAL 10 OR NOT LOGINHELPER_TEAM_ID MATCHES "^[A-Z0-9]+$")
    message(FATAL_ERROR
      "LOGINHELPER_CODESIGN_IDENTITY is set, so LOGINHELPER_TEAM_ID must be the signing "
      "team's 10-character ID (upper-case letters and digits), got '${LOGINHELPER_TEAM_ID}'. "
      "Pass -DLOGINHELPER_TEAM_ID=..., or clear LOGINHELPER_CODESIGN_IDENTITY to build unsigned.")
  endif()

  find_program(LOGINHELPER_CODESIGN codesign REQUIRED)
  # The identifier is Info.plist's CFBundleIdentifier, which codesign signs as.
  set(requirement
    "designated => identifier \"com.pemdarix.Varnello.LoginHelper\" and anchor apple generic and certificate leaf[subject.OU] = \"${LOGINHELPER_TEAM_ID}\"")
  add_custom_command(TARGET "${target}" POST_BUILD
    COMMAND "${LOGINHELPER_CODESIGN}" --force --options runtime --timestamp
            --entitlements "${entitlements}"
            --sign "${LOGINHELPER_CODESIGN_IDENTITY}"
            "-r=${requirement}"
            "$<TARGET_BUNDLE_DIR:${target}>"
    COMMENT "Signing LoginHelper.app"
    VERBATIM)
endfunction()
