# QCoro for the Windows SDK built by scripts/windows-sdk: the coroutine headers of Debian's qcoro-qt6-dev, which
# are all the client uses of QCoro (QCoro::Task and QCoro::waitFor are header-only). QCoro6::Core is therefore an
# interface target with no library of its own.
get_filename_component(_qcoro_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)

include(CMakeFindDependencyMacro)
find_dependency(Qt6 COMPONENTS Core)

if(NOT TARGET QCoro6::Core)
    add_library(QCoro6::Core INTERFACE IMPORTED)
    set_target_properties(QCoro6::Core PROPERTIES
        INTERFACE_INCLUDE_DIRECTORIES
            "${_qcoro_prefix}/include/qcoro6;${_qcoro_prefix}/include/qcoro6/qcoro;${_qcoro_prefix}/include/qcoro6/QCoro"
        INTERFACE_LINK_LIBRARIES Qt6::Core
        INTERFACE_COMPILE_FEATURES cxx_std_20)
endif()

foreach(_qcoro_component IN LISTS QCoro6_FIND_COMPONENTS)
    if(NOT _qcoro_component STREQUAL "Core")
        set(QCoro6_FOUND FALSE)
        set(QCoro6_NOT_FOUND_MESSAGE "this SDK carries QCoro's Core headers only, not ${_qcoro_component}")
    endif()
endforeach()

# As QCoro's own macro: coroutines are part of C++20.
macro(qcoro_enable_coroutines)
    set(CMAKE_CXX_STANDARD 20)
    set(CMAKE_CXX_STANDARD_REQUIRED ON)
endmacro()
unset(_qcoro_prefix)
