# loftbay_add_windows_resources(target [DESCRIPTION text]): gives a Windows program the desktop program's icon
# (id 101), a version block naming the target's file and its manifest. The version is the project's.
set(LOFTBAY_WINDOWS_RESOURCE_DIR ${CMAKE_CURRENT_LIST_DIR})

function(loftbay_add_windows_resources target)
    cmake_parse_arguments(ARG "" "DESCRIPTION" "" ${ARGN})
    set(LOFTBAY_FILE_DESCRIPTION Loftbay)
    if(ARG_DESCRIPTION)
        set(LOFTBAY_FILE_DESCRIPTION ${ARG_DESCRIPTION})
    endif()
    get_target_property(output_name ${target} OUTPUT_NAME)
    if(NOT output_name)
        set(output_name ${target})
    endif()
    set(LOFTBAY_FILE_NAME ${output_name}.exe)
    set(generated ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources)
    configure_file(${LOFTBAY_WINDOWS_RESOURCE_DIR}/loftbay_version.h.in ${generated}/loftbay_version.h @ONLY)
    target_sources(${target} PRIVATE ${LOFTBAY_WINDOWS_RESOURCE_DIR}/loftbay.rc)
    # loftbay_version.h is there for the program's own sources too.
    target_include_directories(${target} PRIVATE ${generated})
    # windres finds the icon and the manifest beside the .rc only when told.
    set_property(SOURCE ${LOFTBAY_WINDOWS_RESOURCE_DIR}/loftbay.rc APPEND PROPERTY
                 INCLUDE_DIRECTORIES ${generated} ${LOFTBAY_WINDOWS_RESOURCE_DIR})
    set_property(SOURCE ${LOFTBAY_WINDOWS_RESOURCE_DIR}/loftbay.rc APPEND PROPERTY
                 OBJECT_DEPENDS ${LOFTBAY_WINDOWS_RESOURCE_DIR}/loftbay.ico
                                ${LOFTBAY_WINDOWS_RESOURCE_DIR}/loftbay.manifest)
    if(MSVC)
        # The manifest is the resource's; the linker's own would be a second one, which the resource compiler
        # refuses (CVT1100).
        target_link_options(${target} PRIVATE /MANIFEST:NO)
    endif()
endfunction()
