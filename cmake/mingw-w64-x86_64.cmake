# Cross-compiling for Windows x86-64 with Debian's mingw-w64 (the posix threads variant,
# whose libstdc++ has std::thread). Dependencies come from the prefix that
# scripts/build-windows-deps.sh fills; the host system's libraries are never searched.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZARVOLT_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZARVOLT_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZARVOLT_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${ZARVOLT_MINGW}-windres)

set(ZARVOLT_WIN64_PREFIX /opt/zarvolt-win64 CACHE PATH "Cross-built Windows dependencies")
set(CMAKE_FIND_ROOT_PATH /usr/${ZARVOLT_MINGW} ${ZARVOLT_WIN64_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# A program must start on a bare Windows machine: libgcc, libstdc++ and winpthread are
# linked in rather than shipped as DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")

# Tests run under Wine when it is there, through a wrapper that reports a failed
# program's exit status. Debian keeps wine64 outside PATH.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
    find_program(ZARVOLT_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
    if(ZARVOLT_WINE64)
        set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh ${ZARVOLT_WINE64})
    endif()
endif()
