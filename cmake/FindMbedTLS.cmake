# Finds MbedTLS. Prefers the static build that scripts/build-mbedtls.sh installs into
# ZARVOLT_MBEDTLS_PREFIX (its x25519 is several times faster than Debian's), else the
# system's libmbedtls-dev, which ships no CMake or pkg-config file of its own. Defines
# MbedTLS_FOUND, MbedTLS_VERSION and the imported targets MbedTLS::mbedcrypto,
# MbedTLS::mbedx509 and MbedTLS::mbedtls (each links the ones it needs).
# A cross build takes MbedTLS from its own prefix only.
set(zarvolt_mbedtls_default_prefix /opt/zarvolt-mbedtls)
if(CMAKE_CROSSCOMPILING)
    set(zarvolt_mbedtls_default_prefix "")
endif()
set(ZARVOLT_MBEDTLS_PREFIX "${zarvolt_mbedtls_default_prefix}" CACHE PATH
    "MbedTLS built by scripts/build-mbedtls.sh, used when there; empty for the system's")

set(zarvolt_mbedtls_source system)
if(ZARVOLT_MBEDTLS_PREFIX AND EXISTS ${ZARVOLT_MBEDTLS_PREFIX}/include/mbedtls/ssl.h)
    set(zarvolt_mbedtls_source ${ZARVOLT_MBEDTLS_PREFIX})
endif()
# A build folder configured before the prefix appeared (or with another) looks again.
if(NOT "${zarvolt_mbedtls_source}" STREQUAL "${ZARVOLT_MBEDTLS_FOUND_IN}")
    unset(MbedTLS_INCLUDE_DIR CACHE)
    unset(MbedTLS_CRYPTO_LIBRARY CACHE)
    unset(MbedTLS_X509_LIBRARY CACHE)
    unset(MbedTLS_TLS_LIBRARY CACHE)
    set(ZARVOLT_MBEDTLS_FOUND_IN "${zarvolt_mbedtls_source}" CACHE INTERNAL "")
endif()

if(zarvolt_mbedtls_source STREQUAL "system")
    find_path(MbedTLS_INCLUDE_DIR mbedtls/ssl.h)
    find_library(MbedTLS_CRYPTO_LIBRARY mbedcrypto)
    find_library(MbedTLS_X509_LIBRARY mbedx509)
    find_library(MbedTLS_TLS_LIBRARY mbedtls)
else()
    # All four from the prefix, never one of them from the system.
    find_path(MbedTLS_INCLUDE_DIR mbedtls/ssl.h PATHS ${ZARVOLT_MBEDTLS_PREFIX}/include NO_DEFAULT_PATH)
    find_library(MbedTLS_CRYPTO_LIBRARY libmbedcrypto.a PATHS ${ZARVOLT_MBEDTLS_PREFIX}/lib NO_DEFAULT_PATH)
    find_library(MbedTLS_X509_LIBRARY libmbedx509.a PATHS ${ZARVOLT_MBEDTLS_PREFIX}/lib NO_DEFAULT_PATH)
    find_library(MbedTLS_TLS_LIBRARY libmbedtls.a PATHS ${ZARVOLT_MBEDTLS_PREFIX}/lib NO_DEFAULT_PATH)
endif()

if(MbedTLS_INCLUDE_DIR)
    foreach(header build_info.h version.h)
        set(header_path ${MbedTLS_INCLUDE_DIR}/mbedtls/${header})
        if(NOT MbedTLS_VERSION AND EXISTS ${header_path})
            file(STRINGS ${header_path} version_line REGEX "^#define[ \t]+MBEDTLS_VERSION_STRING[ \t]+\"")
            if(version_line MATCHES "\"([0-9.]+)\"")
                set(MbedTLS_VERSION ${CMAKE_MATCH_1})
            endif()
        endif()
    endforeach()
endif()

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(MbedTLS
    REQUIRED_VARS MbedTLS_TLS_LIBRARY MbedTLS_X509_LIBRARY MbedTLS_CRYPTO_LIBRARY MbedTLS_INCLUDE_DIR
    VERSION_VAR MbedTLS_VERSION)

if(MbedTLS_FOUND)
    if(NOT zarvolt_mbedtls_source STREQUAL "system")
        message(STATUS "MbedTLS ${MbedTLS_VERSION}: static, with Everest's x25519, from ${ZARVOLT_MBEDTLS_PREFIX}")
    elseif(CMAKE_CROSSCOMPILING)
        message(STATUS "MbedTLS ${MbedTLS_VERSION}: ${MbedTLS_TLS_LIBRARY}")
    else()
        message(STATUS "MbedTLS ${MbedTLS_VERSION}: the system's (${MbedTLS_TLS_LIBRARY}); scripts/build-mbedtls.sh builds a faster one")
    endif()
endif()

if(MbedTLS_FOUND AND NOT TARGET MbedTLS::mbedtls)
    add_library(MbedTLS::mbedcrypto UNKNOWN IMPORTED)
    set_target_properties(MbedTLS::mbedcrypto PROPERTIES
        IMPORTED_LOCATION ${MbedTLS_CRYPTO_LIBRARY}
        INTERFACE_INCLUDE_DIRECTORIES ${MbedTLS_INCLUDE_DIR})
    add_library(MbedTLS::mbedx509 UNKNOWN IMPORTED)
    set_target_properties(MbedTLS::mbedx509 PROPERTIES
        IMPORTED_LOCATION ${MbedTLS_X509_LIBRARY}
        INTERFACE_LINK_LIBRARIES MbedTLS::mbedcrypto)
    add_library(MbedTLS::mbedtls UNKNOWN IMPORTED)
    set_target_properties(MbedTLS::mbedtls PROPERTIES
        IMPORTED_LOCATION ${MbedTLS_TLS_LIBRARY}
        INTERFACE_LINK_LIBRARIES MbedTLS::mbedx509)
endif()

mark_as_advanced(MbedTLS_INCLUDE_DIR MbedTLS_CRYPTO_LIBRARY MbedTLS_X509_LIBRARY MbedTLS_TLS_LIBRARY)
