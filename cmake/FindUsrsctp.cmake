# Finds usrsctp (Debian: libusrsctp-dev) through its pkg-config file, falling back to a
# plain search for the header and library. Defines Usrsctp_FOUND, Usrsctp_VERSION and
# the imported target Usrsctp::usrsctp.
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
    pkg_check_modules(PC_Usrsctp QUIET usrsctp)
endif()

find_path(Usrsctp_INCLUDE_DIR usrsctp.h HINTS ${PC_Usrsctp_INCLUDE_DIRS})
find_library(Usrsctp_LIBRARY usrsctp HINTS ${PC_Usrsctp_LIBRARY_DIRS})
set(Usrsctp_VERSION ${PC_Usrsctp_VERSION})

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(Usrsctp
    REQUIRED_VARS Usrsctp_LIBRARY Usrsctp_INCLUDE_DIR
    VERSION_VAR Usrsctp_VERSION)

if(Usrsctp_FOUND AND NOT TARGET Usrsctp::usrsctp)
    add_library(Usrsctp::usrsctp UNKNOWN IMPORTED)
    set_target_properties(Usrsctp::usrsctp PROPERTIES
        IMPORTED_LOCATION ${Usrsctp_LIBRARY}
        INTERFACE_INCLUDE_DIRECTORIES ${Usrsctp_INCLUDE_DIR})
endif()

mark_as_advanced(Usrsctp_INCLUDE_DIR Usrsctp_LIBRARY)
