# Installing the program, and its packages: a Debian package (`make package`)
# and, on Windows, an NSIS installer. The program finds its modules
# (kiv_network, kiv_keychain, kiv_yaml) and its data folder beside its executable, so
# they are installed together.

# The program's user model id and notification activator, from the one place
# the program itself takes them.
file(STRINGS ${PROJECT_SOURCE_DIR}/src/platform/desktop_notifications.h kiv_id_lines REGEX "^inline constexpr char16_t k")
string(REGEX MATCH "kAppUserModelId\\[\\] = u\"([^\"]+)\"" _ "${kiv_id_lines}")
set(KIV_APP_USER_MODEL_ID ${CMAKE_MATCH_1})
string(REGEX MATCH "kToastActivatorGuid\\[\\] = u\"([^\"]+)\"" _ "${kiv_id_lines}")
set(KIV_TOAST_ACTIVATOR_GUID ${CMAKE_MATCH_1})
if(NOT KIV_APP_USER_MODEL_ID OR NOT KIV_TOAST_ACTIVATOR_GUID)
  message(FATAL_ERROR "the user model id or the activator is not found in src/platform/desktop_notifications.h")
endif()

set(KIV_NOTICES ${PROJECT_SOURCE_DIR}/THIRD-PARTY-NOTICES.txt)

if(WIN32)
  set(KIV_INSTALL_PROGRAM_DIR .)
  install(TARGETS kiv RUNTIME DESTINATION .)
  install(TARGETS kiv_network kiv_keychain kiv_yaml LIBRARY DESTINATION . RUNTIME DESTINATION .)
  # The icon the toasts show (the registration's "IconUri"); the manifest,
  # the version and the icon group are inside kiv.exe (src/runner/resources).
  install(FILES ${PROJECT_SOURCE_DIR}/src/runner/resources/kiv.ico DESTINATION .)
  install(FILES ${KIV_NOTICES} DESTINATION .)
  # The libraries the program and its modules link, then Qt's own with its
  # plug-ins.
  install(FILES $<TARGET_RUNTIME_DLLS:kiv> $<TARGET_RUNTIME_DLLS:kiv_network> $<TARGET_RUNTIME_DLLS:kiv_keychain>
          $<TARGET_RUNTIME_DLLS:kiv_yaml>
          DESTINATION .)
  qt_generate_deploy_app_script(TARGET kiv FILENAME_VARIABLE kiv_deploy_script NO_UNSUPPORTED_PLATFORM_ERROR)
  install(SCRIPT ${kiv_deploy_script})
else()
  # /usr/lib/kiv holds the program and its modules; /usr/bin/kiv points there.
  set(KIV_INSTALL_PROGRAM_DIR lib/kiv)
  install(TARGETS kiv RUNTIME DESTINATION ${KIV_INSTALL_PROGRAM_DIR})
  install(TARGETS kiv_network kiv_keychain kiv_yaml LIBRARY DESTINATION ${KIV_INSTALL_PROGRAM_DIR})
  file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/install)
  file(CREATE_LINK ../${KIV_INSTALL_PROGRAM_DIR}/kiv ${PROJECT_BINARY_DIR}/install/kiv SYMBOLIC)
  install(FILES ${PROJECT_BINARY_DIR}/install/kiv DESTINATION bin)
  # The desktop entry also makes kiv the handler of "kiv:" links, which
  # arrive as the first argument.
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/kiv.desktop DESTINATION share/applications)
  install(FILES ${PROJECT_SOURCE_DIR}/src/runner/resources/kiv.svg DESTINATION share/icons/hicolor/scalable/apps)
  install(FILES ${KIV_NOTICES} DESTINATION share/doc/kiv)
endif()

set(CPACK_PACKAGE_NAME kiv)
set(CPACK_PACKAGE_VENDOR kiv)
set(CPACK_PACKAGE_CONTACT "kiv")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Client for proxy and VPN subscriptions")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_INSTALL_DIRECTORY kiv)
set(CPACK_PACKAGE_EXECUTABLES kiv kiv)
# The values below reach the installer scripts as written.
set(CPACK_VERBATIM_VARIABLES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RELEASE 54)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

# Windows: the installer writes, for the user who installs, the registration the toasts need (the program writes it again when it shows its
# first one) and makes kiv the handler of "kiv:" links, both under
# HKCU\Software\Classes, and removes them when uninstalled.
set(kiv_aumid_key "Software\\Classes\\AppUserModelId\\${KIV_APP_USER_MODEL_ID}")
set(CPACK_NSIS_DISPLAY_NAME kiv)
set(CPACK_NSIS_PACKAGE_NAME kiv)
set(CPACK_NSIS_INSTALLED_ICON_NAME kiv.exe)
set(CPACK_NSIS_MUI_ICON ${PROJECT_SOURCE_DIR}/src/runner/resources/kiv.ico)
set(CPACK_NSIS_MUI_UNIICON ${PROJECT_SOURCE_DIR}/src/runner/resources/kiv.ico)
set(CPACK_NSIS_EXECUTABLES_DIRECTORY .)
set(CPACK_NSIS_MUI_FINISHPAGE_RUN kiv.exe)
set(CPACK_NSIS_EXTRA_INSTALL_COMMANDS "
  WriteRegStr HKCU \"${kiv_aumid_key}\" \"DisplayName\" \"kiv\"
  WriteRegStr HKCU \"${kiv_aumid_key}\" \"IconUri\" \"$INSTDIR\\kiv.ico\"
  WriteRegStr HKCU \"${kiv_aumid_key}\" \"CustomActivator\" \"${KIV_TOAST_ACTIVATOR_GUID}\"
  WriteRegStr HKCU \"Software\\Classes\\kiv\" \"\" \"URL:kiv\"
  WriteRegStr HKCU \"Software\\Classes\\kiv\" \"URL Protocol\" \"\"
  WriteRegStr HKCU \"Software\\Classes\\kiv\\DefaultIcon\" \"\" \"$INSTDIR\\kiv.exe,0\"
  WriteRegStr HKCU \"Software\\Classes\\kiv\\shell\\open\\command\" \"\" '\"$INSTDIR\\kiv.exe\" \"%1\"'
")
set(CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS "
  DeleteRegKey HKCU \"${kiv_aumid_key}\"
  DeleteRegKey HKCU \"Software\\Classes\\kiv\"
")

if(WIN32)
  set(CPACK_GENERATOR NSIS)
else()
  set(CPACK_GENERATOR DEB)
endif()
include(CPack)
