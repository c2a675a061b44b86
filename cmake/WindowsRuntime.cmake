cmake_policy(PUSH)
cmake_policy(SET CMP0057 NEW) # if(IN_LIST)

# Run by `cmake --install` (and so by CPack) on a Windows build: puts Qt's plugins in the folders beside the
# programs where Qt looks for them, and every DLL the programs and plugins load that does not come with Windows
# beside the programs. Packaging.cmake sets LOFTBAY_BINDIR, LOFTBAY_EXECUTABLES, LOFTBAY_QT_PLUGINS
# ("folder:file" each), LOFTBAY_DLL_DIRS and, for a mingw-w64 cross build, LOFTBAY_OBJDUMP.
set(bindir "${CMAKE_INSTALL_PREFIX}/${LOFTBAY_BINDIR}")

set(modules)
foreach(entry IN LISTS LOFTBAY_QT_PLUGINS)
    # The folder is what comes before the first colon; the file keeps its own (C:/...).
    string(FIND "${entry}" ":" colon)
    string(SUBSTRING "${entry}" 0 ${colon} folder)
    math(EXPR start "${colon} + 1")
    string(SUBSTRING "${entry}" ${start} -1 file)
    file(INSTALL "${file}" DESTINATION "${bindir}/${folder}")
    list(APPEND modules "${file}")
endforeach()

if(LOFTBAY_OBJDUMP AND NOT CMAKE_HOST_WIN32)
    # Cross-built: the programs' imports are read with mingw-w64's objdump.
    set(CMAKE_GET_RUNTIME_DEPENDENCIES_PLATFORM windows+pe)
    set(CMAKE_GET_RUNTIME_DEPENDENCIES_TOOL objdump)
    set(CMAKE_GET_RUNTIME_DEPENDENCIES_COMMAND "${LOFTBAY_OBJDUMP}")
endif()
# On a case-sensitive file system (a cross build on Linux) CMake looks for the lower-cased names the programs
# import (qt6core.dll) and misses Qt6Core.dll: what it leaves unresolved is looked for again here, ignoring case,
# and the DLLs found are read for their own imports in turn, until nothing new turns up.
set(found)
set(executables ${LOFTBAY_EXECUTABLES})
set(libraries)
while(executables OR modules OR libraries)
    file(GET_RUNTIME_DEPENDENCIES
        EXECUTABLES ${executables}
        MODULES ${modules}
        LIBRARIES ${libraries}
        DIRECTORIES ${LOFTBAY_DLL_DIRS}
        PRE_EXCLUDE_REGEXES "^api-ms-" "^ext-ms-"
        POST_EXCLUDE_REGEXES ".*[Ss][Yy][Ss][Tt][Ee][Mm]32/.*"
        RESOLVED_DEPENDENCIES_VAR resolved
        UNRESOLVED_DEPENDENCIES_VAR unresolved)
    set(executables)
    set(modules)
    set(libraries)
    foreach(name IN LISTS unresolved)
        string(TOLOWER "${name}" wanted)
        foreach(dir IN LISTS LOFTBAY_DLL_DIRS)
            file(GLOB candidates "${dir}/*.dll" "${dir}/*.DLL")
            foreach(candidate IN LISTS candidates)
                get_filename_component(candidate_name "${candidate}" NAME)
                string(TOLOWER "${candidate_name}" candidate_lower)
                if(candidate_lower STREQUAL wanted)
                    list(APPEND resolved "${candidate}")
                endif()
            endforeach()
        endforeach()
    endforeach()
    foreach(dll IN LISTS resolved)
        if(NOT dll IN_LIST found)
            list(APPEND found "${dll}")
            list(APPEND libraries "${dll}")
        endif()
    endforeach()
endwhile()
# What is found in none of those folders is the system's own (KERNEL32.dll, USER32.dll and the like).
foreach(dll IN LISTS found)
    file(INSTALL "${dll}" DESTINATION "${bindir}" FOLLOW_SYMLINK_CHAIN)
endforeach()
cmake_policy(POP)
