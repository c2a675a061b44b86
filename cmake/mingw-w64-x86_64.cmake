# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (the posix thread model, for std::thread).
# Programs load the GCC runtime's DLLs (libstdc++-6, libgcc_s_seh-1, libwinpthread-1), as Qt's DLLs do, so that
# one runtime is shared by everything in the process; scripts/windows-sdk puts them beside Qt's.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLET}-windres)

# Libraries are looked for in mingw-w64's own folder and in the SDK built by scripts/windows-sdk (given as
# CMAKE_PREFIX_PATH), never in the Linux system's.
set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLET} ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests run through Wine.
find_program(LOFTBAY_WINE NAMES wine64 wine)
if(LOFTBAY_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${LOFTBAY_WINE})
endif()
