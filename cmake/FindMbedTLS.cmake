# Finds MbedTLS (Debian: libmbedtls-dev), which ships no CMake or pkg-config file of
# its own there. Defines MbedTLS_FOUND, MbedTLS_VERSION and the imported targets
# MbedTLS::mbedcrypto, MbedTLS::mbedx509 and MbedTLS::mbedtls (each links the ones it
# needs).
find_path(MbedTLS_INCLUDE_DIR mbedtls/ssl.h)
find_library(MbedTLS_CRYPTO_LIBRARY mbedcrypto)
find_library(MbedTLS_X509_LIBRARY mbedx509)
find_library(MbedTLS_TLS_LIBRARY mbedtls)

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
