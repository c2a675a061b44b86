# Installation layout and packages: on Linux a Debian package (CPack DEB) of the desktop program, loftbay-cli
# and the reference portal, with a desktop entry, icons in the hicolor theme, AppStream metadata and manual
# pages (`scripts/package` builds it into build/packages/); on Windows an NSIS installer of Loftbay.exe and
# loftbay-cli.exe with the Qt libraries they need and a Start-menu entry (the "windows" presets).
include(GNUInstallDirs)

set(CPACK_PACKAGE_NAME loftbay)
set(CPACK_PACKAGE_VENDOR Loftbay)
set(CPACK_PACKAGE_CONTACT "Loftbay <packages@loftbay.app>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop client for file-upload portals")
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)

if(WIN32)
    # The programs, and beside them every DLL they load that does not come with Windows: Qt's, libcurl's, the
    # compiler's run-time libraries; Qt's plugins in the folders where Qt looks for them. Cross-built with
    # mingw-w64 (scripts/windows-sdk) or built with MSVC and vcpkg alike, so the same rules make the folder
    # that runs as it is (cmake --install) and the installer.
    install(TARGETS loftbay loftbay-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    set(LOFTBAY_QT_PLUGINS "platforms:$<TARGET_FILE:Qt6::QWindowsIntegrationPlugin>")
    # The image formats of portal logos besides PNG, which Qt reads itself, where this Qt has them.
    foreach(plugin QJpegPlugin QGifPlugin QICOPlugin)
        if(TARGET Qt6::${plugin})
            list(APPEND LOFTBAY_QT_PLUGINS "imageformats:$<TARGET_FILE:Qt6::${plugin}>")
        endif()
    endforeach()
    if(MSVC)
        # The C++ run-time's DLLs travel with the programs: a computer without the redistributable has none.
        set(CMAKE_INSTALL_SYSTEM_RUNTIME_DESTINATION ${CMAKE_INSTALL_BINDIR})
        include(InstallRequiredSystemLibraries)
    endif()
    set(LOFTBAY_DLL_DIRS)
    foreach(target Qt6::Core CURL::libcurl)
        list(APPEND LOFTBAY_DLL_DIRS "$<TARGET_FILE_DIR:${target}>")
    endforeach()
    if(MINGW)
        foreach(dll libstdc++-6.dll libwinpthread-1.dll)
            execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                            OUTPUT_VARIABLE runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
            get_filename_component(runtime_dir "${runtime}" DIRECTORY)
            list(APPEND LOFTBAY_DLL_DIRS ${runtime_dir})
        endforeach()
        find_program(LOFTBAY_OBJDUMP NAMES x86_64-w64-mingw32-objdump objdump REQUIRED)
    endif()
    # What the install script needs to know, the targets' files among it, then the script itself.
    install(CODE "
        set(LOFTBAY_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
        set(LOFTBAY_EXECUTABLES \"$<TARGET_FILE:loftbay>;$<TARGET_FILE:loftbay-cli>\")
        set(LOFTBAY_QT_PLUGINS \"${LOFTBAY_QT_PLUGINS}\")
        set(LOFTBAY_DLL_DIRS \"${LOFTBAY_DLL_DIRS}\")
        set(LOFTBAY_OBJDUMP \"${LOFTBAY_OBJDUMP}\")
    ")
    install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/WindowsRuntime.cmake)
    install(FILES ${PROJECT_SOURCE_DIR}/resources/licenses/Inter-copyright.txt
                  ${PROJECT_SOURCE_DIR}/resources/licenses/MaterialIcons-copyright.txt
            DESTINATION ${CMAKE_INSTALL_DOCDIR})

    set(CPACK_GENERATOR NSIS)
    set(CPACK_PACKAGE_INSTALL_DIRECTORY Loftbay)
    set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY Loftbay)
    # The Start-menu entry: Loftbay.exe (the target's output name) under the name "Loftbay".
    set(CPACK_PACKAGE_EXECUTABLES Loftbay Loftbay)
    set(CPACK_NSIS_DISPLAY_NAME Loftbay)
    set(CPACK_NSIS_PACKAGE_NAME Loftbay)
    set(CPACK_NSIS_INSTALLED_ICON_NAME "${CMAKE_INSTALL_BINDIR}\\\\Loftbay.exe")
    # A 64-bit installer for a 64-bit program: it installs under "Program Files", not "Program Files (x86)",
    # and runs where no 32-bit Windows layer is installed.
    set(CPACK_NSIS_DEFINES "Target amd64-unicode")
    set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
    set(CPACK_NSIS_MUI_ICON ${PROJECT_SOURCE_DIR}/src/platform/windows/loftbay.ico)
    set(CPACK_NSIS_MUI_UNIICON ${PROJECT_SOURCE_DIR}/src/platform/windows/loftbay.ico)
    set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
    set(CPACK_NSIS_URL_INFO_ABOUT https://loftbay.app/)
    set(CPACK_NSIS_CONTACT packages@loftbay.app)
    include(CPack)
    return()
endif()

if(NOT UNIX OR APPLE)
    return()
endif()

set(LOFTBAY_APP_ID app.loftbay.Loftbay)
set(LOFTBAY_PACKAGING ${PROJECT_SOURCE_DIR}/packaging)

install(TARGETS loftbay loftbay-cli loftbay-portal RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/portal/seeds/ DESTINATION ${CMAKE_INSTALL_DATADIR}/loftbay/seeds)
install(FILES ${LOFTBAY_PACKAGING}/linux/${LOFTBAY_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${LOFTBAY_PACKAGING}/linux/${LOFTBAY_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(DIRECTORY ${LOFTBAY_PACKAGING}/icons/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)

# Manual pages and the changelog go compressed, as Debian wants them; gzip -n keeps the bytes reproducible.
find_program(GZIP_PROGRAM gzip REQUIRED)
set(LOFTBAY_GZ_DIR ${CMAKE_BINARY_DIR}/packaging)
set(LOFTBAY_GZ_FILES)
foreach(source linux/loftbay.1 linux/loftbay-cli.1 linux/changelog)
    get_filename_component(name ${source} NAME)
    set(output ${LOFTBAY_GZ_DIR}/${name}.gz)
    add_custom_command(OUTPUT ${output}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${LOFTBAY_GZ_DIR}
        COMMAND ${GZIP_PROGRAM} -9 -n -c ${LOFTBAY_PACKAGING}/${source} > ${output}
        DEPENDS ${LOFTBAY_PACKAGING}/${source}
        VERBATIM)
    list(APPEND LOFTBAY_GZ_FILES ${output})
endforeach()
# Shell completion, as loftbay-cli prints it.
set(LOFTBAY_COMPLETION_DIR ${CMAKE_BINARY_DIR}/packaging/completion)
set(LOFTBAY_COMPLETION_FILES)
foreach(shell bash zsh fish)
    set(output ${LOFTBAY_COMPLETION_DIR}/${shell})
    add_custom_command(OUTPUT ${output}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${LOFTBAY_COMPLETION_DIR}
        COMMAND $<TARGET_FILE:loftbay-cli> completion ${shell} > ${output}
        DEPENDS loftbay-cli
        VERBATIM)
    list(APPEND LOFTBAY_COMPLETION_FILES ${output})
endforeach()
add_custom_target(loftbay_package_docs ALL DEPENDS ${LOFTBAY_GZ_FILES} ${LOFTBAY_COMPLETION_FILES})
install(FILES ${LOFTBAY_COMPLETION_DIR}/bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME loftbay-cli)
install(FILES ${LOFTBAY_COMPLETION_DIR}/zsh DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions
        RENAME _loftbay-cli)
install(FILES ${LOFTBAY_COMPLETION_DIR}/fish DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d
        RENAME loftbay-cli.fish)
install(FILES ${LOFTBAY_GZ_DIR}/loftbay.1.gz ${LOFTBAY_GZ_DIR}/loftbay-cli.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${LOFTBAY_GZ_DIR}/changelog.gz ${LOFTBAY_PACKAGING}/linux/copyright
              ${PROJECT_SOURCE_DIR}/resources/licenses/Inter-copyright.txt
              ${PROJECT_SOURCE_DIR}/resources/licenses/MaterialIcons-copyright.txt
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/loftbay)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://loftbay.app/)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The fonts the program bundles are inside it; the credential service is what keeps passwords and tokens.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | kwalletmanager")
# One string, the extended description: CPack puts the summary above it and indents its lines.
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Loftbay uploads files and whole folders to the file-upload portal an\n"
    "organisation runs on its own server, in parallel chunks that survive network\n"
    "loss, stops and restarts: a later run sends only what is missing. It also\n"
    "browses and manages the portal's files and wears the portal's branding.\n"
    ".\n"
    "The package holds the desktop program (loftbay), the same client for scripts\n"
    "and servers (loftbay-cli), and a reference portal for trying it out\n"
    "(loftbay-portal).")
include(CPack)
